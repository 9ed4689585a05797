#include "scene/layers.h"

#include <gtest/gtest.h>

#include "scene/test_support.h"

namespace {

using Layers = SceneTest;

TEST_F(Layers, RemovingALayerClosesItsGap) {
    make_layers({10, 20, 30});
    deleted_point_mask.set(5);
    deleted_point_mask.set(15);
    deleted_point_mask.set(35);
    MeasResult m;
    m.anchors = {{1, 0, -1, {}}, {1, 1, -1, {}}, {1, 2, -1, {1, 2, 3}}, {2, 2, 0, {}}};
    measurements.push_back(m);
    pick_anchor_log.push_back({});
    active_cloud_index = 2;
    const uint32_t stamp = item_stamp;

    remove_cloud(1);
    ASSERT_EQ(scene_clouds.size(), 2u);
    EXPECT_EQ(scene_clouds[0].firstSplat, 0u);
    EXPECT_EQ(scene_clouds[1].firstSplat, 10u);
    EXPECT_EQ(scene_splats.splats.size(), 40u);
    EXPECT_EQ(deleted_point_mask.size(), 40u);
    EXPECT_TRUE(deleted_point_mask.test(5));
    EXPECT_TRUE(deleted_point_mask.test(15));  // old bit 35
    EXPECT_EQ(deleted_point_mask.count(), 2u);
    EXPECT_EQ(item_stamp, stamp + 1);
    EXPECT_EQ(active_cloud_index, 1);
    const auto& a = measurements[0].anchors;
    EXPECT_EQ(a[0].object, 0);
    EXPECT_EQ(a[1].kind, 0u);  // on the removed layer: cleared
    EXPECT_EQ(a[1].object, -1);
    EXPECT_EQ(a[2].object, 1);
    EXPECT_EQ(a[2].local, glm::vec3(1, 2, 3));
    EXPECT_EQ(a[3].object, 2);  // a model anchor is not a cloud's
    EXPECT_TRUE(pick_anchor_log.empty());
}

TEST_F(Layers, ActiveLayerFollowsRemovals) {
    make_layers({1, 1});
    scan_name = "/scans/a.e57";
    active_cloud_index = 1;
    remove_cloud(1);
    EXPECT_EQ(active_cloud_index, 0);
    remove_cloud(0);
    EXPECT_EQ(active_cloud_index, -1);
    EXPECT_TRUE(scan_name.empty());
    const uint32_t stamp = item_stamp;
    scene_modified = false;
    remove_cloud(0);  // invalid: still stamps and marks
    EXPECT_EQ(item_stamp, stamp + 1);
    EXPECT_TRUE(scene_modified);
}

TEST_F(Layers, RemovingAModelRenumbersAnchors) {
    for (int i = 0; i < 3; ++i) scene_models.push_back(make_model({-1}, {true}));
    MeasResult m;
    m.anchors = {{2, 0, 0, {}}, {2, 1, 0, {}}, {2, 2, 0, {}}, {1, 2, -1, {}}};
    measurements.push_back(m);
    remove_model(1);
    const auto& a = measurements[0].anchors;
    EXPECT_EQ(a[0].object, 0);
    EXPECT_EQ(a[1].kind, 0u);
    EXPECT_EQ(a[2].object, 1);
    EXPECT_EQ(a[3].object, 2);
    EXPECT_EQ(scene_models.size(), 2u);
}

TEST_F(Layers, SeveralRemovalsGoHighestIndexFirst) {
    make_layers({1, 2, 3});
    for (int i = 0; i < 2; ++i) scene_models.push_back(make_model({-1}, {true}));
    scene_models[1].name = "keep";
    EXPECT_TRUE(remove_items({{ItemKind::cloud, 0}, {ItemKind::cloud, 2}, {ItemKind::model, 0}, {ItemKind::model, 9}}));
    ASSERT_EQ(scene_clouds.size(), 1u);
    EXPECT_EQ(scene_clouds[0].splatCount, 2u);
    EXPECT_EQ(scene_clouds[0].firstSplat, 0u);
    ASSERT_EQ(scene_models.size(), 1u);
    EXPECT_EQ(scene_models[0].name, "keep");
}

TEST_F(Layers, FindModelByNameSkipsGeneratedModels) {
    for (const char* n : {"Pipe", "Pump", "Pump"}) {
        scene_models.push_back(SceneMesh{});
        scene_models.back().name = n;
    }
    scene_models[1].splineUseId = 4;
    EXPECT_EQ(find_model_by_name("Pump"), 2);
    EXPECT_EQ(find_model_by_name("Pip"), -1);
}

}  // namespace
