/*
 * Writes small documents into a temporary folder, loads each with load_scene_file and compares the
 * program's global scene state and toast_text with what the text should have produced. Some tests
 * then save the scene, parse the file and compare its JSON, so reader and writer are checked
 * against each other. The state lives in globals, which the fixture resets before and after a
 * test. Results are checked right after the load returns: the documents that load refer to missing
 * files, a rebuilt primitive or no files at all, so no check has to wait for an import to land.
 */
#include "document/scene_reader.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "analysis/digitize.h"
#include "document/document.h"
#include "document/part_edit_sections.h"
#include "document/sections.h"
#include "survey/coord_systems.h"
#include "document/shell_hooks.h"
#include "render/camera.h"
#include "scene/folders.h"
#include "scene/test_support.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// gtest builds a new fixture object for each test, so the folder is new each time, while the
// globals outlive the object and have to be reset by hand.
struct SceneReader : SceneTest {
    // Must stay declared before dir: members are initialised in declaration order, and dir is
    // copied from folder.path.
    const TempDir folder{"korvan_reader_"};
    const fs::path dir = folder.path;
    // The base class goes first, so clear_all has the last word on the globals that both may set.
    // TearDown runs the two in the opposite order.
    void SetUp() override {
        SceneTest::SetUp();
        clear_all();
    }
    void TearDown() override {
        clear_all();
        SceneTest::TearDown();
    }
    // Needs only globals, hence static. It leaves scene_clouds, scene_models, measurements and
    // scene_origin alone, so a test that depends on one of those being empty cannot rely on this
    // function. A new global filled from documents needs a line here or in the base fixture, or
    // its value reaches the next test in the same process.
    static void clear_all() {
        scene_folders.clear();
        callouts.clear();
        explodes.clear();
        scene_path.clear();
        missing_scene_entries.clear();
        load_messages.clear();
        scene_document = json();
        // An empty object and not a null value, as the header promises for a scene without kept
        // keys; scene_document above goes back to null instead.
        kept_scene_keys = json::object();
        refused_documents.clear();
        main_camera = ViewportCamera{};
    }
    // Binary mode keeps the bytes exactly as the test gives them. The stream is a temporary
    // destroyed at the end of its statement, so the file is flushed and closed before the path is
    // returned and loaded. A second call with the same name replaces the file, which the loops
    // over bad.korvan and the repaired v.korvan depend on.
    fs::path write_doc(const std::string& name, const std::string& text) {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // A scene that a refused load must leave exactly as it is.
    void make_previous_scene() {
        // Gives one cloud, named "layer 0", which expect_previous_scene looks for. The values set
        // below all differ from what an empty document would load, so a reset by a refused load
        // cannot go unnoticed.
        make_layers({3});
        scene_origin = glm::dvec3(5.0, 6.0, 7.0);
        scene_folders.push_back({"Old", -1});
        main_camera.target = glm::vec3(9.0f);
        scene_path = "/old/site.korvan";
    }
    // The ASSERT lines guard the [0] accesses that follow them. In a helper they leave only the
    // helper, so the calling test is marked as failed but goes on with its next case.
    void expect_previous_scene() {
        ASSERT_EQ(scene_clouds.size(), 1u);
        EXPECT_EQ(scene_clouds[0].name, "layer 0");
        EXPECT_EQ(scene_origin, glm::dvec3(5.0, 6.0, 7.0));
        ASSERT_EQ(scene_folders.size(), 1u);
        EXPECT_EQ(scene_folders[0].name, "Old");
        EXPECT_EQ(main_camera.target, glm::vec3(9.0f));
        EXPECT_EQ(scene_path, "/old/site.korvan");
    }
};

}  // namespace

// Covers refusals made before any section is looked at: text that does not parse, a document
// without the right "format", and paths that cannot be read as a file. The messages give the bare
// file name, without its folder.
TEST_F(SceneReader, NonDocumentsAreRefusedAndTheSceneStays) {
    make_previous_scene();
    // Each case has its own file name, which is part of the expected message, so a toast left by
    // the case before cannot pass. A "format" of the wrong type (7) counts as no scene file, not
    // as a wrongly typed value. The last case has the right format and fails only because of its
    // comment: the reader accepts strict JSON.
    const std::pair<const char*, const char*> cases[] = {
        {"x.korvan", "hello, not json"},
        {"y.korvan", "[1, 2]"},
        {"z.korvan", R"({"format": "other"})"},
        {"w.korvan", R"({"format": 7})"},
        {"c.korvan", "{\"format\": \"korvan-scene\" /* comment */}"},
    };
    for (const auto& [name, text] : cases) {
        load_scene_file(write_doc(name, text).string());
        EXPECT_EQ(toast_text, std::string("Not a KORVAN scene file: ") + name);
        expect_previous_scene();
    }
    // What is at the path is named: a missing file, or a folder (which is
    // never read as a file).
    load_scene_file((dir / "absent.korvan").string());
    EXPECT_EQ(toast_text, "Cannot open absent.korvan: the file does not exist");
    expect_previous_scene();
    fs::create_directory(dir / "folder.korvan");
    load_scene_file((dir / "folder.korvan").string());
    EXPECT_EQ(toast_text, "Cannot open folder.korvan: it is a folder, not a file");
    expect_previous_scene();
}

TEST_F(SceneReader, WronglyTypedValuesEndTheLoadAndKeepTheScene) {
    // Set up once, ahead of the loop: since no case may change the scene, the damage done by one
    // would also show in the cases after it.
    make_previous_scene();
    const char* cases[] = {
        R"({"format": "korvan-scene", "camera": {"dist": "far"}})",
        R"({"format": "korvan-scene", "origin": [1, "x", 2]})",
        R"({"format": "korvan-scene", "clouds": {}})",
        R"({"format": "korvan-scene", "clouds": [{"name": 5, "path": "a.ply"}]})",
        R"({"format": "korvan-scene", "clouds": [7]})",
        R"({"format": "korvan-scene", "folders": [{"name": 3}]})",
        R"({"format": "korvan-scene", "measurements": [{"mode": 1, "pts": [[1, "a", 3]]}]})",
        R"({"format": "korvan-scene", "measurements": [{"mode": "one"}]})",
        R"({"format": "korvan-scene", "meshes": [{"path": "m.glb", "nodes": [{"hidden": "yes"}]}]})",
        R"({"format": "korvan-scene", "views": 3})",
        R"({"format": "korvan-scene", "callouts": [{"uid": 1}, {"node": "three"}]})",
    };
    for (const char* text : cases) {
        load_scene_file(write_doc("bad.korvan", text).string());
        // rfind with position 0 can match only at the start, so this tests for a prefix. The
        // wording after it is left to AWronglyTypedValueIsNamedWithWhatWasExpected; here the point
        // is that the scene stays.
        EXPECT_EQ(toast_text.rfind("Scene load failed: bad.korvan: ", 0), 0u) << text << " -> " << toast_text;
        expect_previous_scene();
    }
}

TEST_F(SceneReader, DocumentDefaultsReplaceThePreviousProjectsState) {
    make_previous_scene();
    // The version does not decide whether a document loads: missing, old and far newer numbers
    // give the same result.
    for (const char* version : {"", R"(, "version": 1)", R"(, "version": 99)"}) {
        // Set again on each pass because the load before has just reset both; without this the
        // second and third passes would compare defaults with defaults.
        scene_origin = glm::dvec3(5.0);
        main_camera.target = glm::vec3(9.0f);
        load_scene_file(write_doc("s.korvan", std::string(R"({"format": "korvan-scene")") + version + "}").string());
        EXPECT_EQ(toast_text, "Scene loaded: s.korvan") << version;
        EXPECT_EQ(scene_origin, glm::dvec3(0.0)) << "no georeference leaks from the previous project";
        EXPECT_EQ(main_camera.target, ViewportCamera{}.target);
        EXPECT_TRUE(scene_clouds.empty()) << "the previous clouds go even when no cloud is imported";
        EXPECT_TRUE(scene_folders.empty());
        EXPECT_FALSE(scene_modified);
        // Compared as paths and not as text, so the form of the separators does not matter.
        EXPECT_EQ(fs::path(scene_path), dir / "s.korvan");
    }
}

// The origin must stay in double precision: near 1234567 a float has steps of 0.125 and would give
// 1234567.125. The direction and up vectors are given with lengths 2 and 3 and must come back with
// length 1. The eye is not in the document but follows from the rest: target minus direction times
// distance, (1, 2, 3) - (0, 0, -1) * 10 = (1, 2, 13).
TEST_F(SceneReader, CameraAndOriginAreRead) {
    load_scene_file(write_doc("c.korvan", R"({"format": "korvan-scene",
        "origin": [1234567.123456789, -2.5, 3],
        "camera": {"target": [1, 2, 3], "dir": [0, 0, -2], "up": [0, 3, 0], "dist": 10}})")
                        .string());
    EXPECT_EQ(scene_origin, glm::dvec3(1234567.123456789, -2.5, 3.0));
    EXPECT_EQ(main_camera.direction, glm::vec3(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(main_camera.up, glm::vec3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(main_camera.eye, glm::vec3(1.0f, 2.0f, 13.0f));
    EXPECT_FLOAT_EQ(main_camera.near, 0.01f);
    EXPECT_FLOAT_EQ(main_camera.far, 1000.0f);
}

TEST_F(SceneReader, MissingFilesAreReportedAndKeptForTheNextSave) {
    const fs::path doc = write_doc("m.korvan", R"({"format": "korvan-scene",
        "clouds": [{"name": "A", "path": "gone/a.ply", "absPath": "/nowhere/a.ply", "budget": 5},
                   {"name": "B"}],
        "meshes": [{"name": "Pump", "path": "pump.glb"}]})");
    load_scene_file(doc.string());
    // The toast gives the number of problems and only the first of them; the full list is in
    // load_messages.
    EXPECT_EQ(toast_text, "Scene loaded: m.korvan  (3 problems: missing gone/a.ply)");
    // Clouds come before models, each in document order. An entry is named by its "path" and not
    // by "absPath", and one without a path, like cloud B, appears as "?".
    EXPECT_EQ(load_messages, (std::vector<std::string>{"missing gone/a.ply", "missing ?", "missing pump.glb"}));
    // A missing file queues no import. If it were counted, the count would never reach zero and
    // the scene-level sections would not be read.
    EXPECT_EQ(pending_scene_item_count, 0);

    // Neither entry became a cloud, so whatever comes back must have been written from the kept
    // entries, with keys such as "budget" still in them.
    ASSERT_TRUE(save_scene_file(doc.string(), false));
    json back = json::parse(std::ifstream(doc));
    ASSERT_EQ(back["clouds"].size(), 2u);
    EXPECT_EQ(back["clouds"][0]["path"], "gone/a.ply");
    EXPECT_EQ(back["clouds"][0]["budget"], 5);
    EXPECT_EQ(back["clouds"][1]["name"], "B");
    ASSERT_EQ(back["meshes"].size(), 1u);
    EXPECT_EQ(back["meshes"][0]["name"], "Pump");

    // Saved elsewhere, the kept relative path still names the old place.
    fs::create_directories(dir / "other");
    ASSERT_TRUE(save_scene_file((dir / "other" / "copy.korvan").string(), true));
    json moved = json::parse(std::ifstream(dir / "other" / "copy.korvan"));
    // The path is rewritten relative to the new document: gone/a.ply beside m.korvan is
    // ../gone/a.ply when seen from the folder "other".
    EXPECT_EQ(moved["clouds"][0]["path"], "../gone/a.ply");
}

// Loads one document twice, first without a hook to build the box and then with one. The first
// load must report and keep the entry; the second must build the model and drop what the first had
// kept.
TEST_F(SceneReader, PrimitivesAreRebuiltThroughTheShellOrKeptWhenTheyCannotBe) {
    const fs::path doc = write_doc("p.korvan", R"({"format": "korvan-scene",
        "meshes": [{"name": "Box 2", "trsPos": [1, 2, 3],
                    "primitive": {"kind": "box", "params": [2, 3, 4], "sides": 8}}]})");
    // The hooks are global and the lambda below refers to the local vector calls, so the old hooks
    // have to be back in place before this function ends.
    const DocumentShellHooks saved = document_shell_hooks;

    document_shell_hooks.create_mesh_layer = nullptr;
    load_scene_file(doc.string());
    EXPECT_TRUE(scene_models.empty());
    EXPECT_EQ(load_messages, (std::vector<std::string>{"Box 2: could not rebuild this primitive"}));
    ASSERT_EQ(missing_scene_entries.size(), 1u);

    struct Call {
        std::string kind, name;
        glm::vec3 size;
        int32_t sides;
    };
    std::vector<Call> calls;
    // Stands in for the shell: records its arguments and fills in name, primitive, params and
    // sides, returning true for a model that was built. It leaves trsPos alone, so the (1, 2, 3)
    // checked later can only come from the saved entry being applied after the hook.
    document_shell_hooks.create_mesh_layer = [&](const std::string& kind, const glm::vec3& size, int32_t sides,
                                                 const std::string& name, SceneMesh& m) {
        calls.push_back({kind, name, size, sides});
        m.name = name;
        m.primitive = kind;
        m.params = size;
        m.sides = sides;
        return true;
    };
    load_scene_file(doc.string());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "box");
    EXPECT_EQ(calls[0].name, "Box 2");
    EXPECT_EQ(calls[0].size, glm::vec3(2, 3, 4));
    EXPECT_EQ(calls[0].sides, 8);
    ASSERT_EQ(scene_models.size(), 1u);
    EXPECT_EQ(scene_models[0].trsPos, glm::vec3(1, 2, 3)) << "the saved entry is laid over the rebuilt model";
    EXPECT_TRUE(load_messages.empty());
    EXPECT_TRUE(missing_scene_entries.empty());

    ASSERT_TRUE(save_scene_file(doc.string(), false));
    json back = json::parse(std::ifstream(doc));
    // One entry, not two: had the entry kept by the first load stayed behind, the save would write
    // the box once as a model and once as a missing entry.
    ASSERT_EQ(back["meshes"].size(), 1u);
    EXPECT_EQ(back["meshes"][0]["primitive"]["kind"], "box");
    EXPECT_EQ(back["meshes"][0]["primitive"]["sides"], 8);
    document_shell_hooks = saved;
    // clear_all does not empty the models, so the rebuilt box is removed here.
    scene_models.clear();
}

TEST_F(SceneReader, SectionsRoundTripThroughAFile) {
    scene_folders = {{"Site", -1}, {"Pumps", 0}};
    Callout c;
    c.uid = 77;
    c.model = "pump";
    c.text = "";
    c.offset = glm::vec2(5.0f, 6.0f);
    c.visible = false;
    callouts.push_back(c);
    MeasResult m;
    m.mode = 3;
    // 0.1f has no exact decimal short form, and the points are compared for equality below, so the
    // document has to carry enough digits to restore the same float.
    m.pts = {glm::vec3(1.0f), glm::vec3(2.0f, 0.1f, 0.0f)};
    m.label = "Ø 2 m";
    m.radius = 2.0f;
    m.uid = 9;
    measurements.push_back(m);
    scene_origin = glm::dvec3(100.25, 0.0, 0.0);
    main_camera.target = glm::vec3(1.0f, 2.0f, 3.0f);
    main_camera.distance = 4.0f;
    const fs::path doc = dir / "r.korvan";
    ASSERT_TRUE(save_scene_file(doc.string(), false));

    // Emptied before loading, so the checks below cannot pass on values left over from before the
    // save.
    scene_folders.clear();
    callouts.clear();
    measurements.clear();
    scene_origin = glm::dvec3(0.0);
    main_camera = ViewportCamera{};
    load_scene_file(doc.string());
    EXPECT_EQ(toast_text, "Scene loaded: r.korvan");
    ASSERT_EQ(scene_folders.size(), 2u);
    EXPECT_EQ(scene_folders[1].name, "Pumps");
    EXPECT_EQ(scene_folders[1].parent, 0);
    ASSERT_EQ(callouts.size(), 1u);
    EXPECT_EQ(callouts[0].uid, 77);
    EXPECT_EQ(callouts[0].offset, glm::vec2(5.0f, 6.0f));
    EXPECT_FALSE(callouts[0].visible);
    ASSERT_EQ(measurements.size(), 1u);
    EXPECT_EQ(measurements[0].pts, m.pts);
    EXPECT_EQ(measurements[0].label, "Ø 2 m");
    EXPECT_EQ(measurements[0].uid, 9u);
    EXPECT_EQ(scene_origin, glm::dvec3(100.25, 0.0, 0.0));
    EXPECT_EQ(main_camera.target, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(main_camera.distance, 4.0f);
}

// An unknown mode is a problem with one entry, not a wrong type, so the load goes on: mode 9 is
// left out and the third entry moves up to index 1. That entry has two anchors for three points;
// the anchors are dropped as a whole and its recompute of 1 becomes 0.
TEST_F(SceneReader, UnknownMeasurementKindsAreSkippedWithAProblem) {
    load_scene_file(write_doc("k.korvan", R"({"format": "korvan-scene", "measurements": [
        {"mode": 0, "uid": 1}, {"mode": 9}, {"mode": 7, "uid": 3,
         "pts": [[0,0,0],[1,1,1],[2,2,2]], "anchors": [{"kind": 0}, {"kind": 0}], "recompute": 1}]})")
                        .string());
    ASSERT_EQ(measurements.size(), 2u);
    EXPECT_EQ(measurements[1].uid, 3u);
    EXPECT_TRUE(measurements[1].anchors.empty()) << "fewer anchors than points: none";
    EXPECT_EQ(measurements[1].recompute, 0);
    EXPECT_EQ(toast_text, "Scene loaded: k.korvan  (1 problem: skipped a measurement of unknown type 9)");
}

TEST_F(SceneReader, CalloutMessagesKeepTheListWhenDamaged) {
    // A uid of 0 or a missing one is replaced by a new non-zero uid, different for each callout.
    // An offset counts only with exactly two numbers: [5, 6] is taken, while [10] and [1, 2, 3]
    // both give the default (70, -50).
    callouts_from_json(json::parse(R"([{"uid": 0, "offset": [10]}, {"offset": [5, 6]}, {"uid": 4, "offset": [1, 2, 3]}])"));
    ASSERT_EQ(callouts.size(), 3u);
    EXPECT_NE(callouts[0].uid, 0);
    EXPECT_NE(callouts[1].uid, 0);
    EXPECT_NE(callouts[0].uid, callouts[1].uid);
    EXPECT_EQ(callouts[0].offset, glm::vec2(70.0f, -50.0f));
    EXPECT_EQ(callouts[1].offset, glm::vec2(5.0f, 6.0f));
    EXPECT_EQ(callouts[2].offset, glm::vec2(70.0f, -50.0f));
    // The first entry is good and the second is not; uid 9 must not appear either, so the new list
    // has to be read completely before it replaces the old one.
    callouts_from_json(json::parse(R"([{"uid": 9}, {"node": "three"}])"));
    ASSERT_EQ(callouts.size(), 3u) << "a damaged message changes nothing";
    EXPECT_EQ(callouts[2].uid, 4);
    // An empty array is a valid message and does clear the list, unlike the damaged one above.
    // Written back, no callouts give an empty array and not null.
    callouts_from_json(json::array());
    EXPECT_TRUE(callouts.empty());
    EXPECT_EQ(callouts_to_json(), json::array());
}

TEST_F(SceneReader, AWronglyTypedValueIsNamedWithWhatWasExpected) {
    // Keys are joined with dots and indices count from 0, so measurements[0].pts[1][1] is the
    // second coordinate of the second point. The second entry of a list is often the bad one, to
    // show that the index is a real position. The folders section words its message in its own
    // way. The file a.ply does not exist, but the type error is reported in its place.
    const std::pair<const char*, const char*> cases[] = {
        {R"("camera": {"dist": "far"})", "camera.dist: expected a number, found text"},
        {R"("origin": [1, "x", 2])", "origin[1]: expected a number, found text"},
        {R"("clouds": {})", "clouds: expected an array, found an object"},
        {R"("clouds": [{"path": "a.ply"}, {"name": 5}])", "clouds[1].name: expected text, found a number"},
        {R"("clouds": [7])", "clouds[0]: expected an object, found a number"},
        {R"("clouds": [{"visible": "yes"}])", "clouds[0].visible: expected true or false, found text"},
        {R"("clouds": [{"pivot": [0, null, 0]}])", "clouds[0].pivot[1]: expected a number, found null"},
        {R"("folders": [{"name": 3}])", "folders: the name of folder 0 must be text, not number"},
        {R"("measurements": [{"mode": 1, "pts": [[0, 0, 0], [1, "a", 3]]}])",
         "measurements[0].pts[1][1]: expected a number, found text"},
        {R"("measurements": [{"mode": "one"}])", "measurements[0].mode: expected a number, found text"},
        {R"("meshes": [{"path": "m.glb", "nodes": [{"hidden": "yes"}]}])",
         "meshes[0].nodes[0].hidden: expected true or false, found text"},
        {R"("meshes": [{"primitive": {"sides": "many"}}])", "meshes[0].primitive.sides: expected a number, found text"},
        {R"("meshes": [{"path": "m.glb", "bboxOverride": {"hi": [1, 2, "3"]}}])",
         "meshes[0].bboxOverride.hi[2]: expected a number, found text"},
        {R"("meshes": [{"path": "m.glb", "bboxOverride": true}])",
         "meshes[0].bboxOverride: expected an object, found a boolean"},
        {R"("meshes": [{"path": "m.glb", "nodeCount": "3"}])", "meshes[0].nodeCount: expected a number, found text"},
        {R"("meshes": [{"path": "m.glb", "parts": [{"index": 1, "name": 4}]}])",
         "meshes[0].parts[0].name: expected text, found a number"},
        {R"("views": 3)", "views: expected an array, found a number"},
        {R"("lighting": [1])", "lighting: expected an object, found an array"},
        {R"("callouts": [{"uid": 1}, {"node": "three"}])", "callouts[1].node: expected a number, found text"},
    };
    for (const auto& [body, message] : cases) {
        load_scene_file(write_doc("bad.korvan", std::string(R"({"format": "korvan-scene", )") + body + "}").string());
        EXPECT_EQ(toast_text, std::string("Scene load failed: bad.korvan: ") + message) << body;
        // The JSON library puts "json.exception" into its own error texts; none of that may reach
        // the user.
        EXPECT_EQ(toast_text.find("json.exception"), std::string::npos) << toast_text;
    }
}

// The trial read of a document that is then refused leaves the survey
// work of the open scene as it was.
TEST_F(SceneReader, ARefusedDocumentKeepsTheOpenScenesSurveyWork) {
    // Gives each checked global a value the refused document would change: 0.5 against 2, system 2
    // against 1, one path against an empty list.
    load_scene_file(write_doc("good.korvan", R"({"format": "korvan-scene", "calibrationScale": 0.5,
        "georeference": {"georeferenced": true, "coordSystem": 2, "utmZone": 31},
        "digitize": [{"name": "Fence", "pts": [[0, 0, 0], [1, 0, 0]]}]})").string());
    ASSERT_EQ(toast_text, "Scene loaded: good.korvan");
    // Everything here can be read except views[1].uid, so the sections that are in order may well
    // have been read by the time the error turns up.
    load_scene_file(write_doc("bad.korvan", R"({"format": "korvan-scene", "calibrationScale": 2,
        "georeference": {"coordSystem": 1}, "digitize": [],
        "views": [{"name": "A"}, {"uid": "x"}]})").string());
    EXPECT_EQ(toast_text, "Scene load failed: bad.korvan: views[1].uid: expected a number, found text");
    EXPECT_EQ(metres_per_unit, 0.5f);
    EXPECT_TRUE(georeferenced);
    EXPECT_EQ(coord_system, 2);
    EXPECT_EQ(utm_zone, 31);
    ASSERT_EQ(digitize_paths.size(), 1u);
    EXPECT_EQ(digitize_paths[0].name, "Fence");
}

// A refusal is recorded with its path and the toast's text, for wrongly typed values and for files
// that are no document at all. New records go to the end, and a successful load removes the record
// of that path only.
TEST_F(SceneReader, ARefusedDocumentIsRecordedUntilItLoads) {
    const fs::path doc = write_doc("v.korvan", R"({"format": "korvan-scene", "camera": {"dist": "far"}})");
    load_scene_file(doc.string());
    ASSERT_EQ(refused_documents.size(), 1u);
    EXPECT_EQ(fs::path(refused_documents[0].path), doc);
    EXPECT_EQ(refused_documents[0].reason, toast_text);
    load_scene_file(write_doc("n.korvan", "not json").string());
    ASSERT_EQ(refused_documents.size(), 2u);
    EXPECT_EQ(refused_documents[1].reason, "Not a KORVAN scene file: n.korvan");

    // Repairs the file at the same path; the record of n.korvan, which is still broken, has to
    // stay.
    write_doc("v.korvan", R"({"format": "korvan-scene"})");
    load_scene_file(doc.string());
    ASSERT_EQ(refused_documents.size(), 1u);
    EXPECT_EQ(fs::path(refused_documents[0].path), dir / "n.korvan");
}

// A damaged "explodes" ends the load: the previous scene keeps its own
// explodes, so they cannot slip into the new document at its next save.
TEST_F(SceneReader, DamagedExplodesEndTheLoadAndKeepThePreviousOnes) {
    // Neither make_previous_scene nor its check covers explodes, so the old one is added and
    // compared separately here.
    make_previous_scene();
    explodes.resize(1);
    explodes[0].name = "Old explode";
    load_scene_file(write_doc("e.korvan", R"({"format": "korvan-scene",
        "explodes": [{"model": "pump"}, {"model": "pump", "name": 12}]})").string());
    EXPECT_EQ(toast_text, "Scene load failed: e.korvan: explodes[1].name: expected text, found a number");
    expect_previous_scene();
    ASSERT_EQ(explodes.size(), 1u);
    EXPECT_EQ(explodes[0].name, "Old explode");

    // A good list replaces them and is written back as read.
    load_scene_file(write_doc("g.korvan", R"({"format": "korvan-scene", "explodes": [{"applied": 0.5,
        "depth": 1, "dir": 2, "lines": false, "mode": 0, "model": "pump", "name": "Lid off", "node": 3,
        "nodes": [], "offsets": [[4, 0.0, 1.5, 0.0]], "pinned": true, "spread": 2.0, "uid": 77}]})").string());
    EXPECT_EQ(toast_text, "Scene loaded: g.korvan");
    ASSERT_EQ(explodes.size(), 1u);
    EXPECT_EQ(explodes[0].name, "Lid off");
    // Each offset is written as a node number followed by three coordinates: [4, 0.0, 1.5, 0.0] is
    // stored under 4 as (0, 1.5, 0).
    EXPECT_EQ(explodes[0].offsets.at(4), glm::vec3(0.0f, 1.5f, 0.0f));
    const fs::path out = dir / "saved.korvan";
    ASSERT_TRUE(save_scene_file(out.string(), false));
    const json back = json::parse(std::ifstream(out));
    // Compares parsed values and not file text, so spacing and the order of keys do not matter,
    // and 2 equals 2.0.
    EXPECT_EQ(back["explodes"], json::parse(std::ifstream(dir / "g.korvan"))["explodes"]);
}

// Follows one large document through load, save, load and save again, then through opening
// something else. The sections in "kept" must come back equal. Two of them, calibrationScale and
// digitize, do reach the scene, as ARefusedDocumentKeepsTheOpenScenesSurveyWork shows, so their
// values are written here in the form a save gives them.
TEST_F(SceneReader, SectionsThisBuildDoesNotReadComeBackUnchanged) {
    // Sections of subsystems not built yet, an unknown key, and values
    // other than the empty forms this build would write.
    const json kept = json::parse(R"({
        "calibrationScale": 0.25,
        "clash": {"clearance": 0.05, "ignoreFasteners": true, "ignoredPairs": [["a", "b"]], "tolerance": 0.002},
        "digitize": [{"closed": true, "layer": "Kerb", "name": "Edge", "pts": [[0, 0, 0], [1, 0, 0]], "visible": true}],
        "measurementRefs": {"angleA": 0, "angleB": -1, "volumePlane": -1},
        "presentation": {"autoSec": 5, "fullscreen": false, "measurements": true, "pins": true},
        "viewRestore": {"camera": false, "section": true, "selection": true, "visibility": false},
        "surveyNotes": {"crew": "B", "weather": ["dry"]}
    })");
    json doc = kept;
    doc["format"] = "korvan-scene";
    doc["version"] = 3;
    doc["folders"] = json::parse(R"([{"name": "Site", "parent": -1}])");
    // Read by this build and written back in their full forms.
    doc["section"] = json::parse(R"({"on": true, "d": 0.5})");
    doc["views"] = json::parse(R"([{"name": "Front", "camera": {"dist": 3}}])");
    doc["issues"] = json::parse(R"([{"number": 3, "title": "Leak", "comments": [{"body": "seen twice"}]}])");
    // Deliberately higher than the one after issue 3: the stored counter has to come back as 6 and
    // not be worked out again from the issues as 4.
    doc["nextIssueNumber"] = 6;
    doc["reviewSession"] = json::parse(R"({"title": "Site walk", "approvers": [{"name": "A. Ng"}]})");
    doc["lighting"] = json::parse(R"({"preset": 2, "spots": [{"on": false}]})");
    doc["cameras"] = json::parse(R"([{"uid": 7, "name": "Gate", "pos": [1, 2, 3]}])");
    doc["sounds"] = json::parse(R"([{"uid": 9, "ref": "hum"}])");
    doc["joints"] = json::parse(R"([{"type": 1, "nodeName": "lid"}])");
    doc["splines"] = json::parse(R"([{"uid": 2, "pts": [[0, 0, 0], [0, 1, 0]]}])");
    const fs::path in = write_doc("full.korvan", doc.dump(2));
    load_scene_file(in.string());
    EXPECT_EQ(toast_text, "Scene loaded: full.korvan");

    // A section this build reads writes what the scene now holds.
    scene_folders[0].name = "Renamed";
    const fs::path out = dir / "saved.korvan";
    ASSERT_TRUE(save_scene_file(out.string(), false));
    json back = json::parse(std::ifstream(out));
    for (auto it = kept.begin(); it != kept.end(); ++it) EXPECT_EQ(back[it.key()], it.value()) << it.key();
    EXPECT_EQ(back["folders"][0]["name"], "Renamed");
    // The lighting is read: written back with every key and a uid for the spot.
    EXPECT_EQ(back["lighting"].size(), 24u);
    EXPECT_EQ(back["lighting"]["preset"], 2);
    ASSERT_EQ(back["lighting"]["spots"].size(), 1u);
    EXPECT_EQ(back["lighting"]["spots"][0]["on"], false);
    EXPECT_NE(back["lighting"]["spots"][0]["uid"], 0);
    EXPECT_EQ(back["section"]["on"], true);
    EXPECT_EQ(back["section"]["d"], 0.5);
    EXPECT_EQ(back["section"].size(), 13u);
    ASSERT_EQ(back["views"].size(), 1u);
    EXPECT_EQ(back["views"][0]["name"], "Front");
    EXPECT_EQ(back["views"][0]["camera"]["dist"], 3.0);
    ASSERT_EQ(back["issues"].size(), 1u);
    EXPECT_EQ(back["issues"][0]["title"], "Leak");
    EXPECT_EQ(back["issues"][0]["comments"][0]["body"], "seen twice");
    EXPECT_EQ(back["nextIssueNumber"], 6);
    EXPECT_EQ(back["reviewSession"]["approvers"][0]["name"], "A. Ng");
    EXPECT_EQ(back["reviewSession"].size(), 18u);
    // The document said 3: a save writes its own version number and does not pass on the one it
    // read.
    EXPECT_EQ(back["version"], 2);
    // Cameras and sounds are read: every key written, the uids kept.
    ASSERT_EQ(back["cameras"].size(), 1u);
    EXPECT_EQ(back["cameras"][0].size(), 13u);
    EXPECT_EQ(back["cameras"][0]["uid"], 7);
    EXPECT_EQ(back["cameras"][0]["pos"], json::parse("[1.0, 2.0, 3.0]"));
    ASSERT_EQ(back["sounds"].size(), 1u);
    EXPECT_EQ(back["sounds"][0].size(), 12u);
    EXPECT_EQ(back["sounds"][0]["ref"], "hum");
    EXPECT_EQ(back["sounds"][0]["uid"], 9);
    // Joints and splines are read: every key written, the uids kept or given.
    ASSERT_EQ(back["joints"].size(), 1u);
    EXPECT_EQ(back["joints"][0].size(), 13u);
    EXPECT_EQ(back["joints"][0]["nodeName"], "lid");
    EXPECT_EQ(back["joints"][0]["type"], 1);
    // The joint had no uid in the document, so it must have been given one on the way; the spline
    // below had uid 2 and keeps it.
    EXPECT_NE(back["joints"][0]["uid"], 0);
    ASSERT_EQ(back["splines"].size(), 1u);
    EXPECT_EQ(back["splines"][0].size(), 14u);
    EXPECT_EQ(back["splines"][0]["uid"], 2);
    EXPECT_EQ(back["splines"][0]["pts"], json::parse("[[0.0, 0.0, 0.0], [0.0, 1.0, 0.0]]"));

    // Saved again from what it wrote: still the same.
    load_scene_file(out.string());
    // The second round reads what the first one wrote, which shows a key that is written in a form
    // the reader does not keep.
    ASSERT_TRUE(save_scene_file(out.string(), false));
    json again = json::parse(std::ifstream(out));
    for (auto it = kept.begin(); it != kept.end(); ++it) EXPECT_EQ(again[it.key()], it.value()) << it.key();

    // A scene that no longer comes from the document keeps none of it.
    open_file((dir / "scan.ply").string(), true);
    ASSERT_TRUE(save_scene_file((dir / "fresh.korvan").string(), false));
    json fresh = json::parse(std::ifstream(dir / "fresh.korvan"));
    // An unknown key disappears altogether, while sections this build writes itself are still
    // there in their empty or default form: no views and a scale of 1.
    EXPECT_FALSE(fresh.contains("surveyNotes"));
    EXPECT_EQ(fresh["views"], json::array());
    EXPECT_EQ(fresh["calibrationScale"], 1.0);
}
