#include "scene/selection_box.h"

#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "scene/test_support.h"
#include "scene/undo.h"

namespace {

struct SelectionBoxTest : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        undo_stack.clear();
        redo_stack.clear();
        scale_about = kScaleAboutPivot;
    }
    void TearDown() override {
        undo_stack.clear();
        redo_stack.clear();
        scale_about = kScaleAboutPivot;
        SceneTest::TearDown();
    }
};

void expect_mat_near(const glm::mat4& a, const glm::mat4& b, float tol) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(a[c][r], b[c][r], tol) << c << "," << r;
}

TEST_F(SelectionBoxTest, RefusedFactorsChangeNothing) {
    scene_models.push_back(make_model({-1}, {true}));
    select_only(ItemKind::model, 0, -1);
    const float bad[] = {1.0000005f, 1.0f, 0.0f, -2.0f, std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
    for (float f : bad) {
        SCOPED_TRACE(f);
        toast_text.clear();
        EXPECT_FALSE(scale_selection(f, true));
        EXPECT_TRUE(undo_stack.empty());
        EXPECT_TRUE(toast_text.empty());
        EXPECT_EQ(scene_models[0].trsScale, 1.0f);
    }
}

TEST_F(SelectionBoxTest, LockedAndGeneratedItemsAreRefusedWithTheirMessage) {
    // 0 -> 1 -> 2: the grandparent of part 2 is locked.
    scene_models.push_back(make_model({-1, 0, 1}, {true, true, true}));
    scene_models[0].nodeLocked[0] = 1;
    select_only(ItemKind::part, 0, 2);
    EXPECT_FALSE(scale_selection(2.0f, true));
    EXPECT_EQ(toast_text, "That part is locked");
    EXPECT_TRUE(undo_stack.empty());

    scene_models.push_back(make_model({-1}, {true}));
    scene_models[1].splineUseId = 7;
    select_only(ItemKind::model, 1, -1);
    EXPECT_FALSE(scale_selection(2.0f, true));
    EXPECT_EQ(toast_text, "Generated pipe / repeat models follow their spline: scale the source instead");
    toast_text.clear();
    EXPECT_FALSE(scale_selection(2.0f, false));
    EXPECT_TRUE(toast_text.empty());
    EXPECT_TRUE(undo_stack.empty());
}

TEST_F(SelectionBoxTest, ScalingAboutTheBaseKeepsTheFloor) {
    SceneMesh m = make_model({-1}, {true});
    // The unit cube stretched to z 2 .. 6.
    m.baseXf = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 4.0f)) *
               glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, 1.0f, 4.0f));
    scene_models.push_back(m);
    select_only(ItemKind::model, 0, -1);
    scale_about = kScaleAboutBase;
    ASSERT_TRUE(scale_selection(2.0f, true));
    EXPECT_EQ(toast_text, "Scaled x2  (F frames it, Ctrl+Z undoes)");
    glm::vec3 lo, hi;
    ASSERT_TRUE(selection_world_bounds(lo, hi));
    EXPECT_NEAR(lo.z, 2.0f, 1e-4f);
    EXPECT_NEAR(hi.z, 10.0f, 1e-4f);
    EXPECT_EQ(undo_stack.size(), 1u);
    undo();
    ASSERT_TRUE(selection_world_bounds(lo, hi));
    EXPECT_NEAR(hi.z, 6.0f, 1e-4f);
}

TEST_F(SelectionBoxTest, ScalingAboutThePivotKeepsAMovedModelsPivot) {
    SceneMesh m = make_model({-1}, {true});
    m.trsPos = glm::vec3(5.0f, 1.0f, 0.0f);
    m.pivot = glm::vec3(0.5f, 0.0f, 0.0f);
    scene_models.push_back(m);
    select_only(ItemKind::model, 0, -1);
    const glm::vec3 pivot_world = glm::vec3(model_world_matrix(scene_models[0]) * glm::vec4(0.5f, 0.0f, 0.0f, 1.0f));
    ASSERT_TRUE(scale_selection(3.0f, false));
    const glm::vec3 after = glm::vec3(model_world_matrix(scene_models[0]) * glm::vec4(0.5f, 0.0f, 0.0f, 1.0f));
    expect_vec_near(after, pivot_world, 1e-4f);
    EXPECT_NEAR(scene_models[0].trsScale, 3.0f, 1e-5f);
}

TEST_F(SelectionBoxTest, AScaledLayerIsBaked) {
    make_layers({5});
    select_only(ItemKind::cloud, 0, -1);
    scale_about = kScaleAboutCentre;
    ASSERT_TRUE(scale_selection(2.0f, false));
    EXPECT_EQ(undo_stack.size(), 1u);
    // Splats along x from 0 to 4 now run from -2 to 6 about the centre 2.
    EXPECT_NEAR(scene_splats.splats[0].position.x, -2.0f, 1e-4f);
    EXPECT_NEAR(scene_splats.splats[4].position.x, 6.0f, 1e-4f);
    EXPECT_NEAR(scene_splats.splats[0].scale.x, 2.0f, 1e-5f);
}

TEST_F(SelectionBoxTest, ARotatedModelIsMeasuredAlongItsOwnAxes) {
    SceneMesh m = make_model({-1}, {true});
    m.trsEuler = glm::vec3(0.0f, 0.0f, 30.0f);
    scene_models.push_back(m);
    select_only(ItemKind::model, 0, -1);
    glm::vec3 lo, hi;
    glm::mat3 r;
    ASSERT_TRUE(selection_box(lo, hi, r));
    expect_vec_near(hi - lo, glm::vec3(1.0f), 1e-4f);
    expect_vec_near(r[0], glm::vec3(std::cos(glm::radians(30.0f)), std::sin(glm::radians(30.0f)), 0.0f), 1e-5f);
    glm::vec3 wlo, whi;
    ASSERT_TRUE(selection_world_bounds(wlo, whi));
    EXPECT_GT(whi.x - wlo.x, 1.3f);

    // A collapsed gizmo frame gets the world-aligned box.
    scene_models[0].trsScale = 0.0f;
    ASSERT_TRUE(selection_box(lo, hi, r));
    EXPECT_EQ(r, glm::mat3(1.0f));
}

TEST_F(SelectionBoxTest, SelectionBoxFailsWithoutASelection) {
    glm::vec3 lo, hi;
    glm::mat3 r(2.0f);
    EXPECT_FALSE(selection_box(lo, hi, r));
    EXPECT_EQ(r, glm::mat3(1.0f));
}

TEST_F(SelectionBoxTest, SettingAndResettingAPivotKeepsThePlacement) {
    SceneMesh m = make_model({-1, 0}, {false, true});
    m.trsEuler = glm::vec3(10.0f, 0.0f, 20.0f);
    m.trsScale = 1.5f;
    m.nodeEdits[1].euler = glm::vec3(0.0f, 35.0f, 60.0f);
    m.nodeEdits[1].scale = glm::vec3(2.0f, 1.0f, 0.5f);
    m.nodeEdits[1].pos = glm::vec3(0.3f, 0.0f, 0.0f);
    update_model_nodes(m);
    scene_models.push_back(m);

    select_only(ItemKind::part, 0, 1);
    const glm::mat4 start = node_world_matrix(0, 1);
    set_selection_pivot(glm::vec3(2.0f, -1.0f, 0.5f), false);
    expect_mat_near(node_world_matrix(0, 1), start, 1e-4f);
    EXPECT_NE(scene_models[0].nodeEdits[1].pivotOffset, glm::vec3(0.0f));
    // The gizmo now sits at the chosen point.
    glm::mat4 gizmo, parent;
    glm::vec3 pivot;
    ASSERT_TRUE(item_gizmo_frame(selection, gizmo, parent, pivot));
    expect_vec_near(glm::vec3(gizmo[3]), glm::vec3(2.0f, -1.0f, 0.5f), 1e-4f);
    set_selection_pivot(glm::vec3(0.0f), true);
    expect_mat_near(node_world_matrix(0, 1), start, 1e-4f);
    EXPECT_EQ(scene_models[0].nodeEdits[1].pivotOffset, glm::vec3(0.0f));

    // The same for the whole model, with a base transform that scales.
    scene_models[0].baseXf = glm::scale(glm::mat4(1.0f), glm::vec3(2.0f, 1.0f, 1.0f));
    select_only(ItemKind::model, 0, -1);
    const glm::mat4 model_start = model_world_matrix(scene_models[0]);
    set_selection_pivot(glm::vec3(1.0f, 1.0f, 1.0f), false);
    expect_mat_near(model_world_matrix(scene_models[0]), model_start, 1e-4f);
    ASSERT_TRUE(item_gizmo_frame(selection, gizmo, parent, pivot));
    expect_vec_near(glm::vec3(gizmo[3]), glm::vec3(1.0f), 1e-4f);
    set_selection_pivot(glm::vec3(0.0f), true);
    expect_mat_near(model_world_matrix(scene_models[0]), model_start, 1e-4f);
    EXPECT_EQ(scene_models[0].pivot, glm::vec3(0.0f));
}

TEST_F(SelectionBoxTest, ShowAllUnhidesEverything) {
    make_layers({1});
    scene_clouds[0].visible = false;
    scene_models.push_back(make_model({-1, 0}, {false, true}));
    scene_models[0].visible = false;
    scene_models[0].nodeHidden[0] = 1;
    update_model_nodes(scene_models[0]);
    ASSERT_TRUE(scene_models[0].instanceHidden[0]);
    show_all_items();
    EXPECT_TRUE(scene_clouds[0].visible);
    EXPECT_TRUE(scene_models[0].visible);
    EXPECT_FALSE(scene_models[0].instanceHidden[0]);
    EXPECT_TRUE(point_masks_dirty);
}

}  // namespace
