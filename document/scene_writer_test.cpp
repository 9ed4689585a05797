#include "document/scene_writer.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "document/document.h"
#include "document/sidecars.h"
#include "document/staged_files.h"
#include "import/splat_ply.h"
#include "scene/folders.h"
#include "scene/test_support.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool any_tmp_left(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().extension() == ".tmp" || e.path().extension() == ".old") return true;
    return false;
}

struct SceneWriter : SceneTest {
    const TempDir folder{"korvan_writer_"};
    const fs::path dir = folder.path;
    void SetUp() override {
        SceneTest::SetUp();
        scene_folders.clear();
        scene_path.clear();
    }
    void TearDown() override {
        scene_folders.clear();
        scene_path.clear();
        SceneTest::TearDown();
    }
    json saved(const fs::path& p) { return json::parse(read_all(p)); }
    void delete_splats(std::initializer_list<size_t> which) {
        for (size_t i : which) deleted_point_mask.set(i);
        ++edit_generation;
    }
};

}  // namespace

TEST(Sidecars, SafeFileNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"a:b*c", "a_b_c"}, {"", "cloud"}, {"<>:\"/\\|?*", "_________"},
        {std::string("x\0y", 3), "x_y"}, {"Plain name", "Plain name"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
}

TEST(Sidecars, CopyInRangeSkipsDeletedAndKeepsSh) {
    SplatSet store = line_of_splats(6);
    store.sh.resize(6);
    for (size_t i = 0; i < 6; ++i) store.sh[i].half[0] = uint16_t(i);
    store.shDegree = 3;
    PointMask mask;
    mask.resize(3);  // shorter than the store: splats past it count as kept
    mask.set(2);
    SplatSet out = copy_splats_in_range(store, mask, 1, 5);
    ASSERT_EQ(out.splats.size(), 3u);
    EXPECT_EQ(out.splats[0].position.x, 1.0f);
    EXPECT_EQ(out.splats[1].position.x, 3.0f);
    EXPECT_EQ(out.sh[2].half[0], 4);
    EXPECT_EQ(out.shDegree, 3);
}

TEST_F(SceneWriter, EmptySceneWritesEveryKeyButJoints) {
    const fs::path doc = dir / "empty.korvan";
    ASSERT_TRUE(save_scene_file(doc.string(), false));
    const std::string text = read_all(doc);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.substr(0, 10), "{\n  \"app\":") << "2-space indent, keys in byte order";
    json d = json::parse(text);
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> expected = {
        "app", "calibrationScale", "callouts", "camera", "cameras", "clash", "clouds", "digitize",
        "environment", "explodes", "folders", "format", "issues", "lighting", "measurementRefs",
        "measurements", "meshes", "nextIssueNumber", "origin", "pip", "presentation", "procedures",
        "reviewSession", "section", "sounds", "splines", "version", "viewRestore", "views"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(d["format"], "korvan-scene");
    EXPECT_EQ(d["version"], 2);
    EXPECT_EQ(d["clouds"], json::array());
    EXPECT_FALSE(any_tmp_left(dir));
    EXPECT_EQ(toast_text, "Scene saved: empty.korvan");
    EXPECT_EQ(fs::path(scene_path), doc);
}

TEST_F(SceneWriter, DeletedSplatsGoToOneSidecarWrittenOnce) {
    make_layers({10});
    scene_clouds[0].name = "scan a:1";
    scene_clouds[0].source = (dir / "scan.ply").string();
    const fs::path doc = dir / "site.korvan";

    ASSERT_TRUE(save_scene_file(doc.string(), false));
    EXPECT_EQ(toast_text, "Scene saved: site.korvan") << "an unedited cloud writes no sidecar";
    EXPECT_FALSE(fs::exists(dir / "site_data"));

    delete_splats({1, 4, 7});
    ASSERT_TRUE(save_scene_file(doc.string(), false));
    EXPECT_EQ(toast_text, "Scene saved: site.korvan (1 cloud file written)");
    const fs::path sidecar = dir / "site_data" / "scan a_1.ply";
    EXPECT_EQ(load_splat_ply(sidecar.string()).splats.size(), 7u);
    json entry = saved(doc)["clouds"][0];
    EXPECT_EQ(entry["sidecar"], true);
    EXPECT_EQ(entry["path"], "site_data/scan a_1.ply");
    EXPECT_EQ(fs::path(scene_clouds[0].source), sidecar);
    EXPECT_FALSE(scene_modified);
    EXPECT_EQ(saved_generation, edit_generation);

    ASSERT_TRUE(save_scene_file(doc.string(), false));
    EXPECT_EQ(toast_text, "Scene saved: site.korvan") << "the sidecar is current";

    delete_splats({2});
    ASSERT_TRUE(save_scene_file(doc.string(), false));
    EXPECT_EQ(toast_text, "Scene saved: site.korvan (1 cloud file written)");
    EXPECT_EQ(load_splat_ply(sidecar.string()).splats.size(), 6u);
    EXPECT_FALSE(any_tmp_left(dir));
}

TEST_F(SceneWriter, CloudsWithOneSafeNameGetTwoSidecars) {
    make_layers({4, 4});
    scene_clouds[0].name = "a:b";
    scene_clouds[1].name = "a*b";
    scene_clouds[0].splatsTransformed = scene_clouds[1].splatsTransformed = true;
    ASSERT_TRUE(save_scene_file((dir / "s.korvan").string(), false));
    EXPECT_EQ(toast_text, "Scene saved: s.korvan (2 cloud files written)");
    json clouds = saved(dir / "s.korvan")["clouds"];
    EXPECT_EQ(clouds[0]["path"], "s_data/a_b.ply");
    EXPECT_EQ(clouds[1]["path"], "s_data/a_b (2).ply");
}

TEST_F(SceneWriter, CopyLeavesTheLiveSceneAlone) {
    make_layers({5});
    scene_clouds[0].source = "/nowhere/scan.ply";
    scene_modified = true;
    delete_splats({0});
    ASSERT_TRUE(save_scene_file((dir / "autosave.korvan").string(), true));
    EXPECT_TRUE(fs::exists(dir / "autosave_data" / "layer 0.ply"));
    EXPECT_EQ(scene_clouds[0].source, "/nowhere/scan.ply");
    EXPECT_FALSE(scene_clouds[0].sidecar);
    EXPECT_TRUE(scene_modified);
    EXPECT_TRUE(scene_path.empty());
}

TEST_F(SceneWriter, FailedSaveLeavesOldDocumentAndSidecarsAsTheyWere) {
    make_layers({8});
    const fs::path doc = dir / "site.korvan";
    delete_splats({3});
    ASSERT_TRUE(save_scene_file(doc.string(), false));
    const fs::path sidecar = dir / "site_data" / "layer 0.ply";
    const std::string old_doc = read_all(doc), old_sidecar = read_all(sidecar);

    // The document cannot be written: its temporary name is taken by a folder.
    delete_splats({5});
    fs::create_directories(dir / "site.korvan.tmp" / "x");
    EXPECT_FALSE(save_scene_file(doc.string(), false));
    EXPECT_EQ(toast_text, "Scene save failed: could not write site.korvan");
    EXPECT_EQ(read_all(doc), old_doc);
    EXPECT_EQ(read_all(sidecar), old_sidecar);
    EXPECT_TRUE(scene_modified || saved_generation != edit_generation);
    fs::remove_all(dir / "site.korvan.tmp");
    EXPECT_FALSE(any_tmp_left(dir));

    // The data folder cannot be made: its name is taken by a file.
    const fs::path blocked = dir / "blocked";
    std::ofstream(dir / "blocked_data") << "file";
    EXPECT_FALSE(save_scene_file(blocked.string() + ".korvan", false));
    EXPECT_EQ(toast_text, "Scene save failed: could not write layer 0.ply");
    EXPECT_FALSE(fs::exists(blocked.string() + ".korvan"));
}

TEST_F(SceneWriter, CommitRollsBackWhenALaterRenameFails) {
    std::ofstream(dir / "a") << "old a";
    std::ofstream(dir / "a.tmp") << "new a";
    std::ofstream(dir / "b") << "old b";
    std::ofstream(dir / "b.tmp") << "new b";
    fs::create_directories(dir / "b.old" / "keep");  // blocks moving b aside
    std::string error;
    EXPECT_FALSE(commit_staged_files({{(dir / "a.tmp").string(), (dir / "a").string()},
                                      {(dir / "b.tmp").string(), (dir / "b").string()}},
                                     error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(read_all(dir / "a"), "old a");
    EXPECT_EQ(read_all(dir / "b"), "old b");
    EXPECT_FALSE(fs::exists(dir / "a.tmp"));
    EXPECT_FALSE(fs::exists(dir / "a.old"));
}

TEST_F(SceneWriter, CommitRefusesAFolderWhereAFileShouldGo) {
    std::ofstream(dir / "a") << "old a";
    std::ofstream(dir / "a.tmp") << "new a";
    std::ofstream(dir / "b.tmp") << "new b";
    for (bool empty : {true, false}) {
        fs::create_directories(dir / "b");
        if (!empty) std::ofstream(dir / "b" / "keep") << "keep";
        std::ofstream(dir / "a.tmp") << "new a";
        std::ofstream(dir / "b.tmp") << "new b";
        std::string error;
        EXPECT_FALSE(commit_staged_files({{(dir / "a.tmp").string(), (dir / "a").string()},
                                          {(dir / "b.tmp").string(), (dir / "b").string()}},
                                         error));
        EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
        EXPECT_EQ(read_all(dir / "a"), "old a");
        EXPECT_TRUE(fs::is_directory(dir / "b"));
        EXPECT_EQ(fs::exists(dir / "b" / "keep"), !empty);
        EXPECT_FALSE(fs::exists(dir / "a.tmp"));
        EXPECT_FALSE(fs::exists(dir / "b.old"));
        fs::remove_all(dir / "b");
    }
}

TEST_F(SceneWriter, MeshesAndFoldersAreWritten) {
    scene_folders.push_back({"Site", -1});
    SceneMesh m = make_model({-1, 0, 0}, {false, true, true});
    m.source = (dir / "plant.glb").string();
    m.folder = 0;
    m.nodeEdits[1].pos = glm::vec3(1.0f, 2.0f, 3.0f);
    m.nodeHidden[2] = 1;
    scene_models.push_back(m);
    SceneMesh pipe = m;
    pipe.splineUseId = 9;  // rebuilt by its spline, never saved
    scene_models.push_back(pipe);
    ASSERT_TRUE(save_scene_file((dir / "m.korvan").string(), false));
    json d = saved(dir / "m.korvan");
    ASSERT_EQ(d["meshes"].size(), 1u);
    json e = d["meshes"][0];
    EXPECT_EQ(e["path"], "plant.glb");
    EXPECT_EQ(e["folder"], 0);
    EXPECT_EQ(e["nodeCount"], 3);
    EXPECT_EQ(e["nodes"][1]["pos"], json::parse("[1.0, 2.0, 3.0]"));
    EXPECT_EQ(e["nodes"][2]["hidden"], true);
    EXPECT_FALSE(e.contains("hierarchy")) << "the tree is as imported";
    EXPECT_EQ(d["folders"], json::parse(R"([{"name": "Site", "parent": -1}])"));
}
