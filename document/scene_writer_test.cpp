/*
 * Saves small scenes to a temporary folder and checks what a user or a later load would meet: the
 * bytes on disk, the toast text and the scene's global state. Most cases go through
 * save_scene_file, then parse the document or load the sidecar again. A few call the name, copy
 * and commit helpers directly. Step hooks refuse or disturb single file operations, so that
 * failures come at a chosen moment. The scene lives in globals, so the fixture has to reset them
 * around each of its tests.
 */
#include "document/scene_writer.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "document/document.h"
#include "document/json_forms.h"
#include "document/scene_reader.h"
#include "document/sidecars.h"
#include "document/staged_files.h"
#include "import/splat_ply.h"
#include "render/camera.h"
#include "scene/folders.h"
#include "scene/test_support.h"
#include "tests/support/replace_step_hook.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Looks through subfolders too, since sidecars are staged in the data folder and not beside the
// document. A symbolic link ending in .tmp does not count as a leftover; symlink_status judges the
// link itself and not the file it points to. A .old file always counts, so a test that puts one
// there itself cannot use this check.
bool any_tmp_left(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().extension() == ".tmp" && !fs::is_symlink(fs::symlink_status(e.path()))) return true;
        else if (e.path().extension() == ".old") return true;
    return false;
}

// The members are initialized in the order they are declared, and dir is read from folder, so
// folder has to stay first.
struct SceneWriter : SceneTest {
    const TempDir folder{"korvan_writer_"};
    const fs::path dir = folder.path;
    void SetUp() override {
        // The base fixture is set up first and torn down last, so clear_documents runs both times
        // while the base's scene is in place.
        SceneTest::SetUp();
        clear_documents();
    }
    void TearDown() override {
        clear_documents();
        SceneTest::TearDown();
    }
    // Empties the document state that would otherwise pass from one test to the next. A leftover
    // kept key would be copied into the next saved document and break the exact key list, and a
    // leftover missing entry would add a cloud or mesh that the test never made.
    static void clear_documents() {
        scene_folders.clear();
        scene_path.clear();
        callouts.clear();
        joints.clear();
        main_camera = ViewportCamera{};
        scene_document = json();
        kept_scene_keys = json::object();
        missing_scene_entries.clear();
        load_messages.clear();
    }
    // json::parse throws on malformed text, so a broken document fails the test here and not at a
    // later lookup.
    json saved(const fs::path& p) { return json::parse(read_file_bytes(p)); }
    // Marks splats as deleted and counts it as one edit. The generation has to move: a cloud with
    // a sidecar is taken as current while its sidecarGeneration equals edit_generation, so without
    // the increment a second deletion would never reach the disk.
    void delete_splats(std::initializer_list<size_t> which) {
        for (size_t i : which) deleted_point_mask.set(i);
        ++edit_generation;
    }
};

}  // namespace

TEST(Sidecars, SafeFileNames) {
    // Each pair is a cloud name and the file name expected for it. A forbidden character becomes
    // one underscore, so nine of them give nine, and an empty name falls back to "cloud". The name
    // with a zero byte is built with its length, because a plain literal would end at that byte.
    const std::pair<std::string, std::string> cases[] = {
        {"a:b*c", "a_b_c"}, {"", "cloud"}, {"<>:\"/\\|?*", "_________"},
        {std::string("x\0y", 3), "x_y"}, {"Plain name", "Plain name"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
}

TEST(Sidecars, CopyInRangeSkipsDeletedAndKeepsSh) {
    SplatSet store = line_of_splats(6);
    store.sh.resize(6);
    // Each splat's coefficients carry its own index, so a copy that drops a splat but not its
    // coefficients shows up as a wrong number.
    for (size_t i = 0; i < 6; ++i) store.sh[i].half[0] = uint16_t(i);
    store.shDegree = 3;
    PointMask mask;
    mask.resize(3);  // shorter than the store: splats past it count as kept
    mask.set(2);
    // The range 1 to 5 leaves out its end, so it covers splats 1, 2, 3 and 4. Splat 2 is deleted
    // and 4 lies past the mask's three entries, which leaves 1, 3 and 4; the last of them must
    // still carry the coefficient 4.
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
    const std::string text = read_file_bytes(doc);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.substr(0, 10), "{\n  \"app\":") << "2-space indent, keys in byte order";
    json d = json::parse(text);
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    // The list is exact, so a section that is added, renamed or dropped has to be changed here as
    // well. Byte order puts capitals before small letters, which is why "measurementRefs" comes
    // before "measurements". "joints" is absent because a section that writes null gets no key.
    const std::vector<std::string> expected = {
        "app", "calibrationScale", "callouts", "camera", "cameras", "clash", "clashResults", "clouds", "digitize",
        "environment", "explodes", "folders", "format", "georeference", "gravityPlane", "issues", "knownDistances",
        "lighting", "measurementRefs", "measurements", "meshes", "nextIssueNumber", "origin", "partsList", "pip",
        "presentation", "procedures", "reviewSession", "section", "sounds", "splines", "trainingResults", "version",
        "viewRestore", "views"};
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
    // The cloud's name differs from its file's name on purpose: the sidecar is named after the
    // cloud, with the colon replaced, while the toast shows the name unchanged.
    scene_clouds[0].name = "scan a:1";
    scene_clouds[0].source = (dir / "scan.ply").string();
    const fs::path doc = dir / "site.korvan";

    ASSERT_TRUE(save_scene_file(doc.string(), false));
    EXPECT_EQ(toast_text, "Scene saved: site.korvan") << "an unedited cloud writes no sidecar";
    EXPECT_FALSE(fs::exists(dir / "site_data"));

    // Three of the ten splats go, so the sidecar must hold seven.
    delete_splats({1, 4, 7});
    ASSERT_TRUE(save_scene_file(doc.string(), false));
    EXPECT_EQ(toast_text, "Scene saved: site.korvan (1 cloud file written: points of scan a:1 were deleted in korvan, "
                          "so the cloud is saved as site_data/scan a_1.ply)");
    const fs::path sidecar = dir / "site_data" / "scan a_1.ply";
    EXPECT_EQ(load_splat_ply(sidecar.string()).splats.size(), 7u);
    json entry = saved(doc)["clouds"][0];
    EXPECT_EQ(entry["sidecar"], true);
    EXPECT_EQ(entry["path"], "site_data/scan a_1.ply");
    EXPECT_EQ(fs::path(scene_clouds[0].source), sidecar);
    EXPECT_FALSE(scene_modified);
    EXPECT_EQ(saved_generation, edit_generation);

    // The splats are still marked deleted, but the last save recorded this edit generation for the
    // sidecar, so the cloud counts as current and nothing is written.
    ASSERT_TRUE(save_scene_file(doc.string(), false));
    EXPECT_EQ(toast_text, "Scene saved: site.korvan") << "the sidecar is current";

    // The generation moves on, so the sidecar is out of date. An outdated sidecar does not reserve
    // its name, so the new one replaces the same file instead of becoming "scan a_1 (2).ply". Four
    // of the ten splats are now deleted, which leaves six.
    delete_splats({2});
    ASSERT_TRUE(save_scene_file(doc.string(), false));
    EXPECT_TRUE(toast_text.starts_with("Scene saved: site.korvan (1 cloud file written: ")) << toast_text;
    EXPECT_EQ(load_splat_ply(sidecar.string()).splats.size(), 6u);
    EXPECT_FALSE(any_tmp_left(dir));
}

TEST_F(SceneWriter, CloudsWithOneSafeNameGetTwoSidecars) {
    make_layers({4, 4});
    scene_clouds[0].name = "a:b";
    scene_clouds[1].name = "a*b";
    // Setting the flag alone makes both clouds need a sidecar with no splat deleted, and it
    // selects the "were moved" wording. Both names become "a_b", so the second cloud in the list
    // gets the number.
    scene_clouds[0].splatsTransformed = scene_clouds[1].splatsTransformed = true;
    ASSERT_TRUE(save_scene_file((dir / "s.korvan").string(), false));
    EXPECT_EQ(toast_text, "Scene saved: s.korvan (2 cloud files written into s_data: points of these clouds were moved in "
                          "korvan)");
    json clouds = saved(dir / "s.korvan")["clouds"];
    EXPECT_EQ(clouds[0]["path"], "s_data/a_b.ply");
    EXPECT_EQ(clouds[1]["path"], "s_data/a_b (2).ply");
}

TEST_F(SceneWriter, CopyLeavesTheLiveSceneAlone) {
    make_layers({5});
    scene_clouds[0].source = "/nowhere/scan.ply";
    // Set beforehand so that the later check means something: a normal save would clear it, while
    // a copy returns right after the commit, before any sidecar is adopted or the scene is marked
    // saved.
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
    // This save gives the baseline, a document and a sidecar with seven splats, which the failing
    // save below must leave byte for byte.
    ASSERT_TRUE(save_scene_file(doc.string(), false));
    const fs::path sidecar = dir / "site_data" / "layer 0.ply";
    const std::string old_doc = read_file_bytes(doc), old_sidecar = read_file_bytes(sidecar);

    // The document cannot be written: the folder refuses its temporary file,
    // after the new sidecar was already staged.
    delete_splats({5});
    {
        // Returning false refuses a step. Only the creation of the document's temporary file is
        // refused, so the sidecar's goes through and there is a staged file to clean up. The hook
        // ends with its block, so the next save runs without it.
        ScopedStepHook refuse([&](ReplaceStep step, const std::string&, const std::string& target) {
            return !(step == ReplaceStep::create && fs::path(target) == doc);
        });
        EXPECT_FALSE(save_scene_file(doc.string(), false));
    }
    EXPECT_EQ(toast_text, "Scene save failed: could not write site.korvan");
    EXPECT_EQ(read_file_bytes(doc), old_doc);
    EXPECT_EQ(read_file_bytes(sidecar), old_sidecar);
    EXPECT_TRUE(scene_modified || saved_generation != edit_generation);
    EXPECT_FALSE(any_tmp_left(dir));

    // The data folder cannot be made: its name is taken by a file.
    const fs::path blocked = dir / "blocked";
    // The data folder's name comes from the document's stem, so "blocked.korvan" needs
    // "blocked_data". The error from creating the folder is ignored and shows up only when the
    // sidecar is opened, which is why the toast names the sidecar and not the document.
    std::ofstream(dir / "blocked_data") << "file";
    EXPECT_FALSE(save_scene_file(blocked.string() + ".korvan", false));
    EXPECT_EQ(toast_text, "Scene save failed: could not write layer 0.ply");
    EXPECT_FALSE(fs::exists(blocked.string() + ".korvan"));
}

namespace {

// Stages name with text in dir; the file waits for the commit.
void stage(StagedFiles& staged, const fs::path& target, const std::string& text) {
    ReplacingFile& f = staged.add();
    std::string error;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(open_replacing_file(f, target.string(), error)) << error;
    write_replacing_file(f, text.data(), text.size());
}

}  // namespace

TEST_F(SceneWriter, CommitRenamesInOrderAndStopsAtAFailedRename) {
    std::ofstream(dir / "a") << "old a";
    std::ofstream(dir / "b") << "old b";
    std::ofstream(dir / "doc") << "old doc";
    StagedFiles staged;
    stage(staged, dir / "a", "new a");
    stage(staged, dir / "b", "new b");
    stage(staged, dir / "doc", "new doc");
    std::vector<std::string> renamed;
    // Lets every step pass but the rename onto "b". It also records each attempted rename, the
    // refused one included, so the list shows both the order and where the commit stopped.
    ScopedStepHook fail_b([&](ReplaceStep step, const std::string& temp, const std::string& target) {
        if (step != ReplaceStep::rename) return true;
        // Every file is complete before the first rename.
        EXPECT_EQ(read_file_bytes(temp), "new " + fs::path(target).filename().string());
        renamed.push_back(fs::path(target).filename().string());
        return fs::path(target).filename() != "b";
    });
    std::string error;
    EXPECT_FALSE(commit_staged_files(staged, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(renamed, (std::vector<std::string>{"a", "b"})) << "nothing after the failure is renamed";
    // A rename already done is not undone. This is why the document has to be staged last: it is
    // replaced only when the files it names are in place.
    EXPECT_EQ(read_file_bytes(dir / "a"), "new a");
    EXPECT_EQ(read_file_bytes(dir / "b"), "old b");
    EXPECT_EQ(read_file_bytes(dir / "doc"), "old doc") << "the file that names the others stays old";
    EXPECT_FALSE(any_tmp_left(dir));
}

TEST_F(SceneWriter, CommitRefusesAFolderWhereAFileShouldGo) {
    std::ofstream(dir / "a") << "old a";
    // Both an empty and a filled folder must survive, so the commit may not clear even an empty
    // one out of the way.
    for (bool empty : {true, false}) {
        fs::create_directories(dir / "b");
        if (!empty) std::ofstream(dir / "b" / "keep") << "keep";
        StagedFiles staged;
        stage(staged, dir / "a", "new a");
        stage(staged, dir / "b", "new b");
        std::string error;
        EXPECT_FALSE(commit_staged_files(staged, error));
        EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
        // Unlike a rename that fails midway, a folder at a target is noticed before the first
        // rename, so even the file ahead of it keeps its old content.
        EXPECT_EQ(read_file_bytes(dir / "a"), "old a");
        EXPECT_TRUE(fs::is_directory(dir / "b"));
        EXPECT_EQ(fs::exists(dir / "b" / "keep"), !empty);
        EXPECT_FALSE(any_tmp_left(dir));
        fs::remove_all(dir / "b");
    }
}

TEST_F(SceneWriter, LinksPlantedAtTemporaryNamesAreLeftUntouched) {
    make_layers({6});
    const fs::path doc = dir / "site.korvan";
    std::ofstream(dir / "victim.txt") << "someone else's file";
    const fs::path victim = dir / "victim.txt";
    // The fixed names an older writer used, and every name about to be
    // created for the document and its sidecar.
    fs::create_directories(dir / "site_data");
    fs::create_symlink(victim, dir / "site.korvan.tmp");
    fs::create_symlink(victim, dir / "site_data" / "layer 0.ply.tmp");
    std::vector<fs::path> links = {dir / "site.korvan.tmp", dir / "site_data" / "layer 0.ply.tmp"};
    delete_splats({2});
    {
        ScopedStepHook plant([&](ReplaceStep step, const std::string& temp, const std::string&) {
            // Puts a link at the very name about to be created, so creating it must fail without
            // following the link, and another name must be tried. Two links exist already and
            // planting stops at six, which is four more; after that a free name is left and the
            // save can succeed.
            if (step == ReplaceStep::create && links.size() < 6) {
                fs::create_symlink(victim, temp);
                links.push_back(temp);
            }
            return true;
        });
        ASSERT_TRUE(save_scene_file(doc.string(), false)) << toast_text;
    }
    EXPECT_EQ(read_file_bytes(victim), "someone else's file");
    ASSERT_EQ(links.size(), 6u);
    for (const fs::path& link : links) {
        // symlink_status looks at the link itself, so a link that was replaced by a regular file
        // is caught here.
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link))) << link;
        EXPECT_EQ(fs::read_symlink(link), victim) << link;
    }
    EXPECT_EQ(saved(doc)["format"], "korvan-scene");
    EXPECT_EQ(load_splat_ply((dir / "site_data" / "layer 0.ply").string()).splats.size(), 5u);
}

TEST_F(SceneWriter, AnExistingOldFileOfTheUsersIsNeverTouched) {
    const fs::path doc = dir / "site.korvan";
    std::ofstream(doc) << "{}";
    // This is a name a replacing step might pick for the file it sets aside. The document already
    // exists, so the save really does replace something.
    std::ofstream(dir / "site.korvan.old") << "the user's own backup";
    ASSERT_TRUE(save_scene_file(doc.string(), false));
    EXPECT_EQ(read_file_bytes(dir / "site.korvan.old"), "the user's own backup");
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
    // The copy is made after the edits, so only the spline id sets it apart from the model that is
    // saved.
    pipe.splineUseId = 9;  // rebuilt by its spline, never saved
    scene_models.push_back(pipe);
    ASSERT_TRUE(save_scene_file((dir / "m.korvan").string(), false));
    json d = saved(dir / "m.korvan");
    ASSERT_EQ(d["meshes"].size(), 1u);
    json e = d["meshes"][0];
    EXPECT_EQ(e["path"], "plant.glb");
    EXPECT_EQ(e["folder"], 0);
    EXPECT_EQ(e["nodeCount"], 3);
    // Only changed nodes are listed, so a position in this array is not a node number; "index"
    // ties each entry to its node. Here entry 0 is node 1 and entry 1 is node 2.
    ASSERT_EQ(e["nodes"].size(), 2u) << "node 0 is as imported";
    EXPECT_EQ(e["nodes"][0]["index"], 1);
    EXPECT_EQ(e["nodes"][0]["pos"], json::parse("[1.0, 2.0, 3.0]"));
    EXPECT_EQ(e["nodes"][1]["index"], 2);
    EXPECT_EQ(e["nodes"][1]["hidden"], true);
    EXPECT_FALSE(e.contains("hierarchy")) << "the tree is as imported";
    EXPECT_EQ(d["folders"], json::parse(R"([{"name": "Site", "parent": -1}])"));
}

namespace {

// Every number of a document, with its place, that is not finite or is null.
void collect_bad_numbers(const json& v, const std::string& where, std::vector<std::string>& bad) {
    // The JSON library writes NaN and infinity as null, so in a document read back from text a
    // null is the trace of such a number. The place is built up on the way down, for example
    // ".clouds[0].pivot[1] is null".
    if (v.is_null()) bad.push_back(where + " is null");
    if (v.is_number_float() && !std::isfinite(v.get<double>())) bad.push_back(where + " is not finite");
    if (v.is_object())
        for (auto it = v.begin(); it != v.end(); ++it) collect_bad_numbers(it.value(), where + "." + it.key(), bad);
    if (v.is_array())
        for (size_t i = 0; i < v.size(); ++i) collect_bad_numbers(v[i], where + "[" + std::to_string(i) + "]", bad);
}

}  // namespace

TEST_F(SceneWriter, HostileValuesAreSavedAsFiniteDefaultsAndTheDocumentReadsBack) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float big = std::numeric_limits<float>::max();
    make_layers({4, 4});
    scene_clouds[0].source = "/nowhere/a.ply";
    scene_clouds[1].source = "/nowhere/b.ply";
    // A pivot taken through a huge matrix overflows in the product.
    scene_clouds[0].hasPivot = true;
    scene_clouds[0].pivot = glm::vec3(1e30f);
    // 1e30 times 1e30 is 1e60, far past the float limit of about 3.4e38, so finite inputs give an
    // infinite pivot only while the document is being built.
    scene_clouds[0].matrix = glm::mat4(1e30f);
    scene_clouds[1].hasPivot = true;
    scene_clouds[1].pivot = glm::vec3(nan, 0.0f, 0.0f);
    // Finite as a double but far too large for a float, so it must come through the save and the
    // load without being narrowed.
    scene_origin = glm::dvec3(1e308, -1e308, 0.0);
    main_camera.target = glm::vec3(big, 0.0f, 0.0f);
    main_camera.direction = glm::vec3(nan);
    main_camera.up = glm::vec3(0.0f, inf, 0.0f);
    main_camera.distance = big;  // its far plane, 100 times the distance, overflows when read
    MeasResult m;
    m.mode = 0;
    m.pts = {glm::vec3(nan), glm::vec3(1.0f)};
    m.value = inf;
    m.radius = -inf;
    m.center = glm::vec3(big, big, big);
    measurements.push_back(m);
    Callout c;
    c.uid = 5;
    c.offset = glm::vec2(nan, 1.0f);
    callouts.push_back(c);
    SceneMesh model = make_model({-1, 0}, {true, true});
    model.source = (dir / "plant.glb").string();
    model.trsScale = nan;
    model.opacity = inf;
    // One bad element is enough: the whole matrix is expected back as the identity.
    model.baseXf[3][0] = nan;
    model.trsPos = glm::vec3(-inf);
    model.nodeEdits[1].scale = glm::vec3(inf);
    model.nodeEdits[1].pos = glm::vec3(nan);
    scene_models.push_back(model);

    const fs::path doc = dir / "hostile.korvan";
    ASSERT_TRUE(save_scene_file(doc.string(), false)) << toast_text;
    const std::string text = read_file_bytes(doc);
    json d = json::parse(text);
    std::vector<std::string> bad;
    collect_bad_numbers(d, "", bad);
    EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
    EXPECT_EQ(d["camera"]["dir"], json::parse("[0.0, 0.0, 1.0]")) << "each field takes its own default";
    EXPECT_EQ(d["camera"]["up"], json::parse("[0.0, 1.0, 0.0]"));
    EXPECT_EQ(d["origin"][0], 1e308) << "finite values stay as they are";
    EXPECT_EQ(d["meshes"][0]["trsScale"], 1.0);
    EXPECT_EQ(d["meshes"][0]["opacity"], 1.0);
    ASSERT_EQ(d["meshes"][0]["nodes"].size(), 1u);
    EXPECT_EQ(d["meshes"][0]["nodes"][0]["index"], 1);
    EXPECT_EQ(d["meshes"][0]["nodes"][0]["scale"], json::parse("[1.0, 1.0, 1.0]"));
    EXPECT_EQ(d["meshes"][0]["nodes"][0]["pos"], json::parse("[0.0, 0.0, 0.0]"));
    EXPECT_EQ(d["meshes"][0]["baseXf"], mat4_to_json(glm::mat4(1.0f)));
    EXPECT_EQ(d["clouds"][0]["pivot"], json::parse("[0.0, 0.0, 0.0]"));
    EXPECT_EQ(d["measurements"][0]["value"], 0.0);
    EXPECT_EQ(d["callouts"][0]["offset"], vec2_to_json(Callout{}.offset));

    // What the writer wrote, the reader takes: the document loads, and the
    // view that would overflow when drawn comes back as the default one.
    scene_clouds.clear();
    scene_models.clear();
    measurements.clear();
    callouts.clear();
    // The lists were emptied first, so whatever the checks below find must have come from the
    // file.
    load_scene_file(doc.string());
    // rfind with position 0 matches only at the start, so the toast may go on after the file name.
    EXPECT_EQ(toast_text.rfind("Scene loaded: hostile.korvan", 0), 0u) << toast_text;
    EXPECT_TRUE(std::isfinite(main_camera.far) && std::isfinite(main_camera.eye.x)) << main_camera.far;
    EXPECT_EQ(scene_origin, glm::dvec3(1e308, -1e308, 0.0));
    ASSERT_EQ(measurements.size(), 1u);
    // The largest float is still finite, so it is kept and not replaced by a default. Only the
    // camera, whose far plane would overflow, is reset on load.
    EXPECT_EQ(measurements[0].center, glm::vec3(big));
    ASSERT_EQ(callouts.size(), 1u);
    EXPECT_EQ(callouts[0].offset, Callout{}.offset);
}
