/*
 * Checks how layers enter and leave the scene and how references follow. Each test builds small
 * layers or models in the scene globals, runs one import or removal, and compares the globals
 * afterwards: splat ranges, mask bits, anchors, the stamp and the active layer. Splat counts
 * differ between layers where a wrong offset or a wrong survivor has to show up in the numbers.
 */
#include "scene/layers.h"

#include <gtest/gtest.h>

#include "import/import.h"
#include "scene/test_support.h"

namespace {

using Layers = SceneTest;

// The default path has two dots, so the expected name site.old shows that only the last extension
// is dropped.
ImportResult splat_result(size_t n, glm::dvec3 origin, const std::string& path = "/scans/site.old.ply") {
    ImportResult r;
    r.path = path;
    r.kind = ImportKind::SplatPly;
    r.ok = true;
    r.splats = line_of_splats(n);
    r.origin = origin;
    r.source_points = n;
    return r;
}

TEST_F(Layers, OriginRuleAndMessageSuffix) {
    struct Case {
        double distance;
        bool shifted;
    };
    // The cases lie on both sides of the 50,000 limit, plus equal origins, where the shift is zero
    // and no suffix may appear.
    for (Case c : {Case{49999.0, true}, Case{50001.0, false}, Case{0.0, false}}) {
        // All cases run inside one test, so the globals must be cleared by hand between them.
        reset_scene_globals();
        make_layers({4});
        scene_origin = glm::dvec3(1000.0, 0.0, 0.0);
        ImportResult r = splat_result(3, scene_origin + glm::dvec3(0.0, c.distance, 0.0));
        add_imported_cloud(r);
        ASSERT_EQ(scene_clouds.size(), 2u);
        const SceneCloud& added = scene_clouds[1];
        // Splat 5 is the second new one, after the 4 of the existing layer. Its y shows the shift:
        // 49,999 when the cloud is moved into the scene's frame, 0 when it keeps its own origin.
        const float y = main_splat_renderer.store.splats[5].position.y;
        const std::string suffix = " (own origin: georeference differs from the scene)";
        const bool has_suffix = toast_text.size() >= suffix.size() &&
                                toast_text.compare(toast_text.size() - suffix.size(), suffix.size(), suffix) == 0;
        if (c.distance > 50000.0) {
            EXPECT_EQ(y, 0.0f);
            EXPECT_TRUE(has_suffix) << toast_text;
            EXPECT_EQ(added.origin, r.origin);
        } else {
            EXPECT_EQ(y, float(c.distance));
            EXPECT_FALSE(has_suffix) << toast_text;
            EXPECT_EQ(added.origin, scene_origin);  // its coordinates now are the scene's
        }
        EXPECT_EQ(toast_text.rfind("Added 3 splats from site.old", 0), 0u) << toast_text;
        EXPECT_EQ(added.firstSplat, 4u);
        EXPECT_EQ(added.splatCount, 3u);
        EXPECT_EQ(active_cloud_index, 1);
        EXPECT_EQ(deleted_point_mask.size(), 7u);
    }
}

TEST_F(Layers, GpuLimitRefusesAtTheBoundary) {
    struct Case {
        size_t incoming;
        bool accepted;
    };
    // 600 + 400 splats fill the limit of 1,000 exactly and are accepted; one more is refused.
    for (Case c : {Case{400, true}, Case{401, false}}) {
        reset_scene_globals();
        texture_buffer_limit_query = [] { return int64_t(3000); };  // 1,000 splats of 3 texels
        make_layers({600});
        ImportResult r = splat_result(c.incoming, glm::dvec3(0.0));
        const uint32_t stamp = item_stamp, gen = edit_generation;
        add_imported_cloud(r);
        EXPECT_EQ(scene_clouds.size(), c.accepted ? 2u : 1u);
        // Adding a layer at the end renumbers nothing, so older references stay valid and the
        // stamp must not move in either case.
        EXPECT_EQ(item_stamp, stamp);
        if (!c.accepted) {
            EXPECT_EQ(toast_text, "Scene too large for GPU texture buffer");
            // A refused import leaves the store and edit_generation as they were.
            EXPECT_EQ(main_splat_renderer.store.splats.size(), 600u);
            EXPECT_EQ(edit_generation, gen);
        }
    }
}

TEST_F(Layers, AppendPadsColourBlocksAndNamesUniquely) {
    make_layers({2});
    ImportResult r = splat_result(2, glm::dvec3(0.0), "C:\\scans\\site.old.ply");
    r.splats.shDegree = 1;
    r.splats.sh.resize(2);
    // Marks the second incoming splat; after the 2 existing splats it must land at index 3.
    r.splats.sh[1].half[0] = 9;
    add_imported_cloud(r);
    ImportResult again = splat_result(1, glm::dvec3(0.0), "/other/site.old.e57");
    again.kind = ImportKind::ConvertedScan;
    add_imported_cloud(again);
    const SplatSet& s = main_splat_renderer.store;
    // The first layer and the last import bring no colour blocks, yet there must be one block per
    // splat, with zeros for the padded ones.
    ASSERT_EQ(s.sh.size(), s.splats.size());
    EXPECT_EQ(s.sh[3].half[0], 9);
    EXPECT_EQ(s.sh[0].half[0], 0);
    EXPECT_EQ(s.shDegree, 1);
    EXPECT_EQ(scene_clouds[1].name, "site.old");
    // Folder and extension differ from the first import, but the stripped names are equal, so the
    // second one gets a number.
    EXPECT_EQ(scene_clouds[2].name, "site.old (2)");
    EXPECT_STREQ(scene_clouds[2].kind, "points");
    EXPECT_EQ(scene_clouds[2].kind, kCloudKindPoints);
}

TEST_F(Layers, RemovingALayerClosesItsGap) {
    make_layers({10, 20, 30});
    // One bit in each layer, which cover splats 0 to 9, 10 to 29 and 30 to 59.
    deleted_point_mask.set(5);
    deleted_point_mask.set(15);
    deleted_point_mask.set(35);
    MeasResult m;
    // One anchor on each layer, and a model anchor that shares index 2 with the last layer, to
    // show that the kind is compared too.
    m.anchors = {{1, 0, -1, {}}, {1, 1, -1, {}}, {1, 2, -1, {1, 2, 3}}, {2, 2, 0, {}}};
    measurements.push_back(m);
    pick_anchor_log.push_back({});
    active_cloud_index = 2;
    const uint32_t stamp = item_stamp;

    remove_cloud(1);
    ASSERT_EQ(scene_clouds.size(), 2u);
    EXPECT_EQ(scene_clouds[0].firstSplat, 0u);
    EXPECT_EQ(scene_clouds[1].firstSplat, 10u);
    EXPECT_EQ(main_splat_renderer.store.splats.size(), 40u);
    EXPECT_EQ(deleted_point_mask.size(), 40u);
    EXPECT_TRUE(deleted_point_mask.test(5));
    EXPECT_TRUE(deleted_point_mask.test(15));  // old bit 35
    // Bit 15 was set before the removal as well, so the count is needed to prove that the removed
    // layer's own bit is gone.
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
    // The active layer was the removed last one, so the index drops to the new last layer.
    EXPECT_EQ(active_cloud_index, 0);
    remove_cloud(0);
    EXPECT_EQ(active_cloud_index, -1);
    EXPECT_TRUE(scan_name.empty());
    const uint32_t stamp = item_stamp;
    // The earlier removals set the flag, so it is cleared to show that the invalid call sets it
    // again.
    scene_modified = false;
    remove_cloud(0);  // invalid: still stamps and marks
    EXPECT_EQ(item_stamp, stamp + 1);
    EXPECT_TRUE(scene_modified);
}

TEST_F(Layers, RemovingAModelRenumbersAnchors) {
    for (int i = 0; i < 3; ++i) scene_models.push_back(make_model({-1}, {true}));
    MeasResult m;
    // The last anchor is on a cloud and must keep object 2 although a model below that index goes.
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
    // Sorted, the indices are 9, 2, 0, 0: model 9 does not exist and is skipped, cloud 2 goes
    // before cloud 0, and the layer of 2 splats remains. Removing cloud 0 first would leave index
    // 2 past the end.
    EXPECT_TRUE(remove_items({{kItemCloud, 0}, {kItemCloud, 2}, {kItemModel, 0}, {kItemModel, 9}}));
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
    // Index 1 has the same name but a nonzero splineUseId, so the search goes on to index 2.
    EXPECT_EQ(find_model_by_name("Pump"), 2);
    // A prefix of an existing name is no match.
    EXPECT_EQ(find_model_by_name("Pip"), -1);
}

}  // namespace
