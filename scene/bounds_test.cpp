#include "scene/bounds.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "scene/scene_hooks.h"
#include "scene/test_support.h"

namespace {

using Bounds = SceneTest;

TEST_F(Bounds, TrimmedCloudBounds) {
    struct Case {
        uint32_t count;
        uint32_t outliers;  // 1 km out in x; the other points lie in [0, 1)
        bool outlier_kept;
    };
    // Below 200 points the box is exact; from 200 on 0.5 % per side is cut
    // (k = 50 of 10,000, so 40 outliers go and 60 do not).
    for (Case c : {Case{150, 1, true}, Case{10000, 40, false}, Case{10000, 60, true}, Case{199, 1, true},
                   Case{200, 1, false}}) {
        reset_scene_globals();
        make_layers({c.count});
        SplatSet s = scene_splats;
        for (uint32_t i = 0; i < c.count; ++i)
            s.splats[i].position.x = i < c.outliers ? 1000.0f : float(i) / float(c.count);
        replace_scene_splats(SplatSet(s));
        update_cloud_bounds(scene_clouds[0]);
        const glm::vec3 hi = scene_clouds[0].boundsMax;
        EXPECT_EQ(hi.x == 1000.0f, c.outlier_kept) << c.count << " points, " << c.outliers << " outliers";
        EXPECT_LT(scene_clouds[0].boundsMin.x, 1.0f);
    }
}

TEST_F(Bounds, LargeCloudIsSampledWithAStride) {
    // 2,000,000 points give a stride of 2: odd points are never visited.
    make_layers({2000000});
    SplatSet s = scene_splats;
    for (size_t i = 0; i < s.splats.size(); ++i) s.splats[i].position = glm::vec3(i % 2 ? 5e6f : 1.0f, 0, 0);
    replace_scene_splats(SplatSet(s));
    update_cloud_bounds(scene_clouds[0]);
    EXPECT_EQ(scene_clouds[0].boundsMax.x, 1.0f);
}

TEST_F(Bounds, DeletedPointsAreSkippedAndAllDeletedKeepsTheBox) {
    make_layers({100});
    deleted_point_mask.set(99);
    update_cloud_bounds(scene_clouds[0]);
    EXPECT_EQ(scene_clouds[0].boundsMax.x, 98.0f);
    deleted_point_mask.set_range(0, 100);
    update_cloud_bounds(scene_clouds[0]);
    EXPECT_EQ(scene_clouds[0].boundsMax.x, 98.0f);
    scene_clouds[0].splatCount = 200;  // runs past the store
    update_cloud_bounds(scene_clouds[0]);
    EXPECT_EQ(scene_clouds[0].boundsMax, glm::vec3(0.0f));
}

// The boxes handed to the bounds hook (the main camera's zoom limits).
std::vector<BoundsBox> boxes_handed_on;
void record_bounds(const BoundsBox& box) { boxes_handed_on.push_back(box); }

TEST_F(Bounds, HiddenItemsLeaveTheVisibleBoxButStayInTheCache) {
    make_layers({5});
    scene_models.push_back(make_model({-1}, {true}));
    scene_models[0].trsPos = {0, 0, 100};
    boxes_handed_on.clear();
    scene_hooks.bounds_changed = record_bounds;
    update_scene_bounds_cache();
    scene_hooks.bounds_changed = nullptr;
    EXPECT_EQ(scene_bounds_cache.max.z, 100.5f);
    ASSERT_EQ(boxes_handed_on.size(), 1u);  // the camera's zoom limits follow the new box
    EXPECT_EQ(boxes_handed_on[0].max, scene_bounds_cache.max);
    EXPECT_EQ(boxes_handed_on[0].min, scene_bounds_cache.min);
    EXPECT_GT(glm::length(boxes_handed_on[0].max - boxes_handed_on[0].min), 0.0f);
    scene_clouds[0].visible = false;
    scene_models[0].visible = false;
    glm::vec3 lo, hi;
    EXPECT_FALSE(scene_bounds(lo, hi));
    EXPECT_EQ(scene_radius(), 1.0f);
    update_scene_bounds_cache();
    EXPECT_EQ(scene_bounds_cache.max.z, 100.5f);
    EXPECT_EQ(scene_bounds_cache.min.x, -0.5f);
    EXPECT_TRUE(scene_bounds_cached(lo, hi));  // a cloud exists, so the cache counts
}

TEST_F(Bounds, EmptySceneKeepsTheCache) {
    scene_bounds_cache.min = glm::vec3(-3.0f);
    scene_bounds_cache.max = glm::vec3(3.0f);
    boxes_handed_on.clear();
    scene_hooks.bounds_changed = record_bounds;
    update_scene_bounds_cache();
    scene_hooks.bounds_changed = nullptr;
    EXPECT_EQ(scene_bounds_cache.max, glm::vec3(3.0f));
    EXPECT_TRUE(boxes_handed_on.empty());  // nothing was recomputed
}

TEST_F(Bounds, ModelBoundsAndPivots) {
    // Root group 0 with parts 1 (at the origin) and 2 moved by +4 in x.
    SceneMesh m = make_model({-1, 0, 0}, {false, true, true});
    place_model_node(*m.model, 1, glm::translate(glm::mat4(1.0f), glm::vec3(4, 0, 0)));
    update_model_bounds(m, false);
    EXPECT_TRUE(m.boundsValid);
    EXPECT_EQ(m.boundsMax.x, 4.5f);
    EXPECT_EQ(m.nodePivot[0], glm::vec3(2, 0, 0));
    EXPECT_EQ(m.nodePivot[2], glm::vec3(4, 0, 0));
    EXPECT_TRUE(m.nodeHasGeometry[0]);
    // Moving part 2 further with keep_pivots keeps the group's effective pivot.
    place_model_node(*m.model, 1, glm::translate(glm::mat4(1.0f), glm::vec3(8, 0, 0)));
    update_model_bounds(m, true);
    EXPECT_EQ(m.nodePivot[0], glm::vec3(4, 0, 0));
    EXPECT_EQ(m.nodePivot[0] + m.nodeEdits[0].pivotOffset, glm::vec3(2, 0, 0));
}

TEST_F(Bounds, UnsavedChanges) {
    EXPECT_FALSE(scene_has_unsaved_changes());  // empty scene
    make_layers({10});
    scene_modified = true;
    EXPECT_TRUE(scene_has_unsaved_changes());
    scene_modified = false;
    edit_generation = saved_generation;
    EXPECT_FALSE(scene_has_unsaved_changes());
    edit_generation = saved_generation + 3;  // a deletion, then its undo
    EXPECT_FALSE(scene_has_unsaved_changes());
    deleted_point_mask.set(4);
    EXPECT_TRUE(scene_has_unsaved_changes());
}

}  // namespace
