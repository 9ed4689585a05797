#include "scene/cloud_transform.h"

#include <gtest/gtest.h>

#include "scene/test_support.h"

namespace {

using CloudTransform = SceneTest;

TEST_F(CloudTransform, ChangeThresholdsAreStrict) {
    struct Case {
        glm::vec3 pos;
        glm::vec3 euler;
        float scale;
        bool changed;
    };
    for (Case c : {Case{{5e-8f, 0, 0}, {0, 0, 0}, 1.0f, false}, Case{{2e-7f, 0, 0}, {0, 0, 0}, 1.0f, true},
                   Case{{0, 0, 0}, {0, 0, 5e-6f}, 1.0f, false}, Case{{0, 0, 0}, {0, 2e-5f, 0}, 1.0f, true},
                   Case{{0, 0, 0}, {0, 0, 0}, 1.0000005f, false}, Case{{0, 0, 0}, {0, 0, 0}, 1.00001f, true}}) {
        SceneCloud cl;
        cl.editPos = c.pos;
        cl.editEuler = c.euler;
        cl.editScale = c.scale;
        EXPECT_EQ(cloud_transform_changed(cl), c.changed);
        if (!c.changed) {
            EXPECT_EQ(edit_transform_matrix(cl), glm::mat4(1.0f));
        }
    }
}

TEST_F(CloudTransform, TurnsAboutThePivotWhenOneIsSet) {
    SceneCloud cl;
    cl.boundsMin = {-1, -1, 0};
    cl.boundsMax = {1, 1, 0};
    cl.hasPivot = true;
    cl.pivot = {1, 0, 0};
    cl.matrix = compose_trs_degrees({10, 0, 0}, {0, 0, 0}, {1, 1, 1});  // pivot sits at (11, 0, 0)
    cl.editEuler = {0, 0, 90};
    glm::mat4 m = edit_transform_matrix(cl);
    expect_vec_near(glm::vec3(m * glm::vec4(11, 0, 0, 1)), {11, 0, 0}, 1e-5f);  // the pivot stays
    expect_vec_near(glm::vec3(m * glm::vec4(12, 0, 0, 1)), {11, 1, 0}, 1e-5f);
}

TEST_F(CloudTransform, BakeScalesOnceAndIsANoOpTheSecondTime) {
    make_layers({4, 3});
    SplatSet before = main_splat_renderer.store;
    for (SplatRecord& s : before.splats) s.opacity = 0.25f;
    set_splats(main_splat_renderer, before);
    scene_clouds[1].editScale = 2.0f;
    scene_clouds[1].editPos = {0, 0, 1};
    const uint32_t gen = edit_generation;

    bake_cloud_transform(1);
    const SplatSet& after = main_splat_renderer.store;
    EXPECT_EQ(edit_generation, gen + 1);
    EXPECT_TRUE(scene_clouds[1].splatsTransformed);
    EXPECT_TRUE(point_masks_dirty);
    EXPECT_FALSE(cloud_transform_changed(scene_clouds[1]));
    // Layer 1 holds x = 0, 1, 2 at y = 1: centre (1, 1, 0), scaled by 2, lifted by 1.
    for (int i = 0; i < 3; ++i) {
        const SplatRecord& s = after.splats[4 + size_t(i)];
        expect_vec_near(s.position, {2.0f * float(i) - 1.0f, 1.0f, 1.0f}, 1e-5f);
        EXPECT_EQ(s.scale, glm::vec3(2.0f));
        EXPECT_EQ(s.opacity, 0.25f);
        EXPECT_EQ(s.color, before.splats[4 + size_t(i)].color);
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(after.splats[size_t(i)].position, before.splats[size_t(i)].position);
    expect_vec_near(scene_clouds[1].boundsMin, {-1, 1, 1}, 1e-5f);

    SplatSet once = main_splat_renderer.store;
    scene_modified = false;
    bake_cloud_transform(1);
    EXPECT_TRUE(scene_modified);
    EXPECT_EQ(edit_generation, gen + 1);
    for (size_t i = 0; i < once.splats.size(); ++i) EXPECT_EQ(main_splat_renderer.store.splats[i].position, once.splats[i].position);
}

TEST_F(CloudTransform, BakeTurnsSplatRotations) {
    make_layers({2});
    scene_clouds[0].editEuler = {0, 0, 90};
    bake_cloud_transform(0);
    glm::vec4 q = main_splat_renderer.store.splats[0].rotation;  // x y z w
    const float h = std::sqrt(0.5f);
    EXPECT_NEAR(q.z, h, 1e-5f);
    EXPECT_NEAR(q.w, h, 1e-5f);
    // The layer's matrix now carries the whole turn.
    expect_vec_near(glm::vec3(scene_clouds[0].matrix * glm::vec4(1.5f, 0, 0, 1)), {0.5f, 1.0f, 0.0f}, 1e-5f);
}

TEST_F(CloudTransform, EmptyLayerAndInvalidIndexOnlyMarkModified) {
    make_layers({0});
    scene_clouds[0].editScale = 3.0f;
    const uint32_t gen = edit_generation;
    bake_cloud_transform(0);
    bake_cloud_transform(7);
    EXPECT_TRUE(scene_modified);
    EXPECT_EQ(edit_generation, gen);
}

TEST_F(CloudTransform, EditFromMatrix) {
    struct Case {
        glm::mat4 m;
        float scale;
        glm::vec3 euler;
    };
    glm::mat4 s8(8.0f);
    s8[3][3] = 1.0f;
    for (Case c : {Case{s8, 8.0f, {0, 0, 0}}, Case{compose_trs_degrees({1, 2, 3}, {0, 0, 30}, {1, 1, 1}), 1.0f, {0, 0, 30}}}) {
        reset_scene_globals();
        make_layers({5});
        scene_clouds[0].bakedScale = scene_clouds[0].editScale = 1.5f;
        ASSERT_TRUE(set_cloud_transform_from_matrix(0, c.m, false));
        EXPECT_NEAR(scene_clouds[0].editScale, c.scale * 1.5f, 1e-5f);
        expect_vec_near(scene_clouds[0].editEuler, c.euler, 1e-3f);
        // The pending edit reproduces M on the layer's points.
        glm::vec3 p = main_splat_renderer.store.splats[3].position;
        expect_vec_near(glm::vec3(edit_transform_matrix(scene_clouds[0]) * glm::vec4(p, 1)),
                        glm::vec3(c.m * glm::vec4(p, 1)), 1e-4f);
    }
}

TEST_F(CloudTransform, MirroringMatrixIsRefusedAndChangesNothing) {
    make_layers({5});
    glm::mat4 mirror(1.0f);
    mirror[0][0] = -1.0f;
    glm::mat4 flat(1.0f);
    flat[2][2] = 0.0f;
    for (const glm::mat4& m : {mirror, flat, glm::mat4(-2.0f)}) {
        toast_text.clear();
        SceneCloud before = scene_clouds[0];
        EXPECT_FALSE(set_cloud_transform_from_matrix(0, m, true));
        EXPECT_FALSE(toast_text.empty());
        EXPECT_EQ(scene_clouds[0].editScale, before.editScale);
        EXPECT_EQ(scene_clouds[0].editEuler, before.editEuler);
        EXPECT_EQ(scene_clouds[0].editPos, before.editPos);
        EXPECT_FALSE(scene_clouds[0].splatsTransformed);
    }
}

TEST_F(CloudTransform, SetAndBakeFoldsTheMatrixIn) {
    make_layers({3});
    glm::mat4 m = compose_trs_degrees({0, 0, 5}, {0, 0, 0}, {1, 1, 1});
    ASSERT_TRUE(set_cloud_transform_from_matrix(0, m, true));
    EXPECT_FALSE(cloud_transform_changed(scene_clouds[0]));
    expect_vec_near(main_splat_renderer.store.splats[2].position, {2, 0, 5}, 1e-5f);
}

}  // namespace
