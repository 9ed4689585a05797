#include "document/import_completion.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "document/document.h"
#include "document/scene_reader.h"
#include "import/import.h"
#include "import/import_handover.h"
#include "render/splat_renderer.h"
#include "scene/folders.h"
#include "scene/test_support.h"
#include "tests/support/temp_dir.h"

using nlohmann::json;

namespace {

struct ImportCompletion : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        reset();
    }
    void TearDown() override {
        reset();
        SceneTest::TearDown();
    }
    static void reset() {
        pending_scene_items.clear();
        pending_scene_item_count = 0;
        load_messages.clear();
        scene_folders.clear();
        scene_document = json::object();
        kept_scene_keys = json::object();
        missing_scene_entries.clear();
        scene_path = "/work/site.korvan";
        texture_buffer_limit_query = [] { return int64_t(0); };
    }
    // A document load waiting for the given entries.
    static void pending(std::vector<json> entries) {
        pending_scene_items = std::move(entries);
        pending_scene_item_count = int32_t(pending_scene_items.size());
    }
    static ImportResult cloud_result(const std::string& path, int32_t target, size_t n) {
        ImportResult r;
        r.path = path;
        r.ok = true;
        r.kind = ImportKind::SplatPly;
        r.target = target;
        r.splats = line_of_splats(n);
        return r;
    }
};

}  // namespace

TEST_F(ImportCompletion, ImportsOutsideDocumentsReportTheirOutcome) {
    ImportResult r;
    r.path = "/data/scan.e57";
    r.error = "broken header";
    handle_import_result(r);
    EXPECT_EQ(toast_text, "Import failed: scan: broken header");
    r.cancelled = true;
    handle_import_result(r);
    EXPECT_EQ(toast_text, "Import cancelled");
}

TEST_F(ImportCompletion, TheLastLandedItemReadsTheSections) {
    make_layers({4});
    scene_folders = {{"A", -1}, {"B", -1}, {"C", -1}};
    pending({json{{"name", "North"}, {"_isMesh", false}, {"_file", "/d/n.ply"}},
             json{{"name", "South"}, {"_isMesh", false}, {"_file", "/d/s.ply"}, {"folder", 7},
                  {"visible", false}, {"kind", "points"}, {"pivot", {1.0, 2.0, 3.0}}, {"sidecar", true}},
             json{{"_isMesh", false}, {"_file", "/d/w.ply"}, {"folder", -5}}});

    ImportResult failed;
    failed.path = "/d/n.ply";
    failed.target = 0;
    failed.error = "no such file";
    handle_import_result(failed);
    EXPECT_EQ(pending_scene_item_count, 2);

    ImportResult south = cloud_result("/d/s.ply", 1, 3);
    handle_import_result(south);
    ASSERT_EQ(scene_clouds.size(), 2u);
    const SceneCloud& c = scene_clouds[1];
    EXPECT_EQ(c.name, "South");
    EXPECT_EQ(c.folder, 2) << "clamped to the last folder";
    EXPECT_FALSE(c.visible);
    EXPECT_EQ(c.kind, CloudKind::points);
    EXPECT_TRUE(c.hasPivot);
    EXPECT_EQ(c.pivot, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_TRUE(c.sidecar);
    EXPECT_EQ(pending_scene_item_count, 1);
    EXPECT_NE(toast_text.rfind("Scene loaded", 0), 0u) << "not before the last item";

    ImportResult west = cloud_result("/d/w.ply", 2, 2);
    handle_import_result(west);
    EXPECT_EQ(scene_clouds.back().folder, -1);
    EXPECT_EQ(scene_clouds.back().name, "w") << "no saved name: the import's";
    EXPECT_EQ(pending_scene_item_count, 0);
    EXPECT_TRUE(pending_scene_items.empty());
    EXPECT_EQ(toast_text, "Scene loaded: site.korvan  (1 problem: North: no such file)");
    EXPECT_FALSE(scene_modified);
}

TEST_F(ImportCompletion, AFailedModelImportLeavesTheExistingModelAlone) {
    scene_models.push_back(make_model({-1}, {true}));
    pending({json{{"name", "Pump"}, {"_isMesh", true}, {"_file", "/d/pump.glb"}, {"opacity", 0.25}}});
    ImportResult r;
    r.path = "/d/pump.glb";
    r.ok = true;
    r.kind = ImportKind::Gltf;
    r.target = 0;
    handle_import_result(r);  // adding the model does not happen
    EXPECT_EQ(scene_models[0].name, "model");
    EXPECT_EQ(scene_models[0].opacity, 1.0f);
    EXPECT_EQ(load_messages, (std::vector<std::string>{"Pump: the import added nothing to the scene"}));
    EXPECT_EQ(pending_scene_item_count, 0);
}

TEST_F(ImportCompletion, ResultsOfAnEarlierLoadAreNotTaken) {
    make_layers({2});
    pending({json{{"name", "New"}, {"_isMesh", false}, {"_file", "/d/new.ply"}}});
    ImportResult old = cloud_result("/d/old.ply", 0, 2);
    apply_pending_scene_item(old, 0);
    EXPECT_EQ(pending_scene_item_count, 1);
    EXPECT_EQ(scene_clouds[0].name, "layer 0");
    ImportResult out_of_range = cloud_result("/d/new.ply", 5, 2);
    apply_pending_scene_item(out_of_range, 0);
    EXPECT_EQ(pending_scene_item_count, 1);
}

TEST_F(ImportCompletion, TextureBufferLimitRefusesTheCloud) {
    make_layers({10});
    texture_buffer_limit_query = [] { return int64_t(3 * 12); };  // room for 12 splats
    pending({json{{"name", "Big"}, {"_isMesh", false}, {"_file", "/d/big.ply"}}});
    ImportResult r = cloud_result("/d/big.ply", 0, 3);
    handle_import_result(r);
    EXPECT_EQ(scene_clouds.size(), 1u);
    EXPECT_EQ(main_splat_renderer.store.splats.size(), 10u);
    ASSERT_EQ(load_messages.size(), 1u);
    EXPECT_EQ(load_messages[0],
              "Big: Import failed: scene would exceed the GPU texture-buffer limit (lower the point budget)");
}

TEST_F(ImportCompletion, EntryKeysThisBuildDoesNotReadGoBackWithTheNextSave) {
    const TempDir folder{"korvan_unread_"};
    make_layers({3});
    scene_clouds[0].source = (folder.path / "scan.ply").string();
    SceneMesh model = make_model({-1, 0}, {true, true});
    model.source = (folder.path / "plant.glb").string();
    scene_models.push_back(model);
    const json textures = json::parse(R"([{"mapping": 1, "name": "part 1", "node": 1, "rotation": 0.0,
                                           "tex": {"ref": "media:steel"}, "tile": 1.0, "tint": [1.0, 1.0, 1.0]}])");
    const json tree = json::parse(R"({"children": [[1], [2], []], "groups": ["Added"], "locked": [], "names": {},
                                      "partial": false, "roots": [0]})");
    const json added_node = json::parse(R"({"hidden": true, "index": 2, "name": "Added", "pos": [1.0, 0.0, 0.0],
                                            "rot": [0.0, 0.0, 0.0], "scale": [1.0, 1.0, 1.0]})");
    pending({json{{"name", "Scan"}, {"_isMesh", false}, {"_file", scene_clouds[0].source},
                  {"colourRamp", {{"low", 0.5}}}, {"classes", json::array({2, 6})}},
             json{{"name", "Plant"}, {"_isMesh", true}, {"_file", model.source}, {"textures", textures},
                  {"colour", "teal"}, {"nodeCount", 2}, {"hierarchy", tree}, {"bboxOverride", {{"hi", {1.0, 1.0, 1.0}}, {"lo", {0.0, 0.0, 0.0}}}},
                  {"nodes", json::array({json{{"index", 1}, {"pos", {0.0, 2.0, 0.0}}}, added_node})}}});
    apply_pending_scene_item(cloud_result(scene_clouds[0].source, 0, 3), 0);
    ImportResult m;
    m.path = model.source;
    m.ok = true;
    m.kind = ImportKind::Gltf;
    m.target = 1;
    apply_pending_scene_item(m, 0);
    EXPECT_EQ(scene_models[0].nodeEdits[1].pos, glm::vec3(0.0f, 2.0f, 0.0f)) << "what the reader reads is applied";

    const std::string doc = (folder.path / "site.korvan").string();
    ASSERT_TRUE(save_scene_file(doc, false)) << toast_text;
    json back = json::parse(std::ifstream(doc));
    const json& cloud = back["clouds"][0];
    EXPECT_EQ(cloud["colourRamp"], json::parse(R"({"low": 0.5})"));
    EXPECT_EQ(cloud["classes"], json::parse("[2, 6]"));
    EXPECT_FALSE(cloud.contains("_file")) << "the reader's own keys stay out";
    const json& mesh = back["meshes"][0];
    EXPECT_EQ(mesh["textures"], textures);
    EXPECT_EQ(mesh["hierarchy"], tree);
    EXPECT_EQ(mesh["bboxOverride"]["hi"], json::parse("[1.0, 1.0, 1.0]"));
    ASSERT_EQ(mesh["nodes"].size(), 2u) << mesh["nodes"].dump();
    EXPECT_EQ(mesh["nodes"][0]["pos"], json::parse("[0.0, 2.0, 0.0]"));
    EXPECT_EQ(mesh["nodes"][1], added_node) << "a part the saved tree added keeps its entry";
    EXPECT_EQ(mesh["colour"], "teal") << "a key this build does not read goes back";
}
