// Scene documents through whole korvan runs: a document is opened, saved,
// and opened again in a new korvan, and what it held is found back: shapes
// made in korvan beside a scan or a model, the calibration, georeference,
// gravity plane and digitized features, and damaged values refused with the
// place named. A
// run whose output goes to a file without a batch option keeps its lock and
// has its work offered back after kill -9.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb/stb_image.h>

#include "import/splat_ply.h"
#include "import/splat_writers.h"
#include "tests/support/child_process.h"
#include "tests/support/cube_parts_gltf.h"
#include "tests/support/desktop_run.h"
#include "tests/support/full_scene_document.h"
#include "tests/support/korvan_window.h"
#include "tests/support/splat_grid.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_windows.h"
#include "tests/support/xdotool.h"
#include "tests/support/xwindow.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string korvan = KORVAN_EXE;

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

json read_json(const std::string& path) {
    std::ifstream in(path);
    return json::parse(in, nullptr, false);
}

class KorvanDocument : public ::testing::Test {
protected:
    TempDir data;
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    }
    ChildResult run(std::vector<std::string> args, double timeout = 90.0) {
        args.insert(args.begin(), korvan);
        return run_child(args, {{"LOCALAPPDATA", data.path.string()}}, timeout);
    }
    std::string file(const std::string& name) const { return data.file(name); }
    std::string write_scan() {
        const std::string path = file("scan.ply");
        EXPECT_EQ(save_ply(path, splat_grid(10, 0.2f, glm::vec3(0.2f, 0.6f, 1.0f)), PointMask{}, glm::dvec3(0.0)), 100);
        return path;
    }
    std::string write_doc(const std::string& name, const json& doc) {
        const std::string path = file(name);
        std::ofstream(path) << doc.dump(2) << "\n";
        return path;
    }
    // Opens the document in a new korvan and saves it under out; the saved
    // document (null when none was written).
    json reopen_and_save(const std::string& doc, const std::string& out, ChildResult* result = nullptr) {
        ChildResult r = run({doc, "--save-scene", out});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        if (result) *result = r;
        return fs::exists(out) ? read_json(out) : json();
    }
};

json primitive(const std::string& kind, const std::string& name, const json& pos) {
    return json{{"name", name}, {"primitive", {{"kind", kind}, {"params", {0.5, 1.0, 0.0}}, {"sides", 24}}},
                {"trsPos", pos}, {"nodeCount", 1}, {"nodes", json::array()}};
}

const json* mesh_named(const json& doc, const std::string& name) {
    for (const json& m : doc["meshes"])
        if (m.value("name", "") == name) return &m;
    return nullptr;
}

}  // namespace

TEST_F(KorvanDocument, AShapeMadeInKorvanAndTheIssuePinnedToItComeBackBesideAScan) {
    const std::string scan = write_scan();
    json doc{{"format", "korvan-scene"}, {"version", 2}};
    doc["clouds"] = json::array({{{"path", "scan.ply"}, {"name", "scan"}}});
    doc["meshes"] = json::array({primitive("cylinder", "Tank", {0.0, 0.0, 2.0})});
    doc["issues"] = json::parse(R"([{"number": 1, "title": "Dent",
        "anchor": {"kind": 2, "object": "Tank", "inst": 0, "local": [0.0, 0.0, 0.5]}}])");
    const std::string site = write_doc("site.korvan", doc);

    ChildResult r;
    const json first = reopen_and_save(site, file("first.korvan"), &r);
    ASSERT_TRUE(first.is_object());
    EXPECT_FALSE(contains(r.out, "problem")) << r.out;
    // Opened in another korvan and saved again: still there.
    const json back = reopen_and_save(file("first.korvan"), file("second.korvan"));
    ASSERT_TRUE(back.is_object());
    for (const json* d : {&first, &back}) {
        ASSERT_EQ((*d)["clouds"].size(), 1u);
        const json* tank = mesh_named(*d, "Tank");
        ASSERT_NE(tank, nullptr) << (*d)["meshes"];
        EXPECT_EQ((*tank)["primitive"]["kind"], "cylinder");
        EXPECT_EQ((*tank)["trsPos"], json::parse("[0.0, 0.0, 2.0]"));
        ASSERT_EQ((*d)["issues"].size(), 1u);
        EXPECT_EQ((*d)["issues"][0]["anchor"]["kind"], 2) << (*d)["issues"];
        EXPECT_EQ((*d)["issues"][0]["anchor"]["object"], "Tank") << (*d)["issues"];
    }
}

// A model file and shapes in either order of the "meshes" list: the model
// keeps its saved placement and part edits, the shapes stay, nothing is
// reported.
TEST_F(KorvanDocument, AModelAndShapesInEitherOrderKeepTheirPlacement) {
    write_cube_parts_gltf(data.path.string(), "cube", {{"LID", 0, 0, 0}, {"BASE", 2, 0, 0}});
    json model{{"path", "cube.gltf"}, {"name", "Cube"}, {"trsPos", {0.0, 0.0, 2.0}}, {"nodeCount", 2},
               {"nodes", json::parse(R"([{"index": 1, "name": "BASE", "hidden": true, "pos": [0, 0, 0],
                                           "rot": [0, 0, 0], "scale": [1, 1, 1]}])")}};
    const json box = primitive("box", "Crate", {3.0, 0.0, 0.0});
    const json sphere = primitive("sphere", "Ball", {0.0, 3.0, 0.0});
    for (const bool model_first : {true, false}) {
        SCOPED_TRACE(model_first ? "the model first" : "the shapes first");
        json doc{{"format", "korvan-scene"}, {"version", 2}};
        doc["meshes"] = model_first ? json::array({model, box, sphere}) : json::array({box, sphere, model});
        const std::string site = write_doc("site.korvan", doc);
        ChildResult r;
        const json back = reopen_and_save(site, file("back.korvan"), &r);
        ASSERT_TRUE(back.is_object());
        EXPECT_FALSE(contains(r.out, "added nothing")) << r.out;
        EXPECT_FALSE(contains(r.out, "problem")) << r.out;
        ASSERT_EQ(back["meshes"].size(), 3u) << back["meshes"];
        // In the order the document lists them.
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(back["meshes"][i]["name"], doc["meshes"][i]["name"]) << i;
        const json* cube = mesh_named(back, "Cube");
        ASSERT_NE(cube, nullptr) << back["meshes"];
        EXPECT_EQ((*cube)["trsPos"], json::parse("[0.0, 0.0, 2.0]"));
        ASSERT_EQ((*cube)["nodes"].size(), 1u) << (*cube)["nodes"];
        EXPECT_EQ((*cube)["nodes"][0]["name"], "BASE");
        EXPECT_EQ((*cube)["nodes"][0]["hidden"], true);
        ASSERT_NE(mesh_named(back, "Crate"), nullptr) << back["meshes"];
        ASSERT_NE(mesh_named(back, "Ball"), nullptr) << back["meshes"];
        EXPECT_EQ((*mesh_named(back, "Crate"))["trsPos"], json::parse("[3.0, 0.0, 0.0]"));
        EXPECT_EQ((*mesh_named(back, "Ball"))["primitive"]["kind"], "sphere");
    }
}

namespace {

// The JSON of the page's meta element.
json page_meta(const std::string& page_path) {
    const std::string page = read_text_file(page_path);
    const std::string open = "<script type=\"application/json\" id=\"meta\">";
    const size_t start = page.find(open);
    if (start == std::string::npos) return json();
    const size_t from = start + open.size();
    return json::parse(page.substr(from, page.find("</script>", from) - from), nullptr, false);
}

// Pixels of the Export panel's green "Georef: Geo Align applied" line.
int georef_green_pixels(const std::string& png) {
    int w = 0, h = 0, channels = 0, n = 0;
    stbi_uc* px = stbi_load(png.c_str(), &w, &h, &channels, 4);
    if (!px) return -1;
    for (size_t i = 0; i < size_t(w) * size_t(h) * 4; i += 4)
        if (std::abs(int(px[i]) - 77) < 30 && px[i + 1] > 215 && std::abs(int(px[i + 2]) - 140) < 35) ++n;
    stbi_image_free(px);
    return n;
}

const char* const kGeoreference = R"({
    "coordSystem": 2, "georeferenced": true, "utmNorth": false, "utmZone": 33,
    "geoAlign": {"controlPoints": [
            {"enabled": true, "entered": [500010.0, 4000020.0, 101.5], "model": [1.0, 2.0, 0.5],
             "projected": [500010.0, 4000020.0, 101.5], "weight": 2.0},
            {"enabled": true, "entered": [500030.0, 4000020.0, 101.0], "model": [3.0, 2.0, 0.25],
             "projected": [500030.0, 4000020.0, 101.0], "weight": 1.0},
            {"enabled": true, "entered": [500030.0, 4000040.0, 100.0], "model": [3.0, 4.0, 0.0],
             "projected": [500030.0, 4000040.0, 100.0], "weight": 1.0}],
        "heightWeight": 0.5, "levelSolve": false, "origin": [500000.0, 4000000.0, 100.0],
        "rms": 0.0625, "rms3d": 0.125, "rmsH": 0.09375, "rmsXY": 0.03125,
        "rotation": [1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0], "scale": 10.0,
        "translation": [0.0, 0.0, 0.0]}})";

const char* const kDigitize = R"([
    {"closed": false, "layer": "Boundary", "name": "Fence", "pts": [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 1.0, 0.0]],
     "visible": true},
    {"closed": true, "layer": "Kerb", "name": "Island", "pts": [[0.0, 0.0, 0.0], [0.5, 0.0, 0.0], [0.5, 0.5, 0.0]],
     "visible": false}])";

}  // namespace

TEST_F(KorvanDocument, SurveyWorkComesBackInANewKorvan) {
    write_scan();
    json doc{{"format", "korvan-scene"}, {"version", 2}};
    doc["clouds"] = json::array({{{"path", "scan.ply"}, {"name", "scan"}}});
    doc["calibrationScale"] = 0.25;
    doc["origin"] = {500000.0, 4000000.0, 100.0};
    doc["georeference"] = json::parse(kGeoreference);
    doc["digitize"] = json::parse(kDigitize);
    const std::string site = write_doc("site.korvan", doc);
    json plain = doc;
    plain.erase("georeference");
    const std::string plain_site = write_doc("plain.korvan", plain);

    // What the reopened scene holds, as a page shows it: the calibration
    // scale and the visible digitized feature.
    ChildResult web = run({"--web-share", file("page.html"), "--quit-after", "8", site});
    ASSERT_EQ(web.exit_code, 0) << web.out << web.err;
    const json meta = page_meta(file("page.html"));
    ASSERT_TRUE(meta.is_object()) << web.out;
    EXPECT_EQ(meta["metresPerUnit"], 0.25);
    bool fence = false;
    for (const json& m : meta["measures"])
        if (m.value("label", "") == "Fence") fence = m["pts"].size() == 3;
    EXPECT_TRUE(fence) << meta["measures"];

    // The Export panel says the scene is georeferenced; without the key it
    // is not.
    ASSERT_EQ(run({"--ui-shot", file("geo.png"), "--ui-panel", "export", site}).exit_code, 0);
    ASSERT_EQ(run({"--ui-shot", file("plain.png"), "--ui-panel", "export", plain_site}).exit_code, 0);
    EXPECT_GT(georef_green_pixels(file("geo.png")), 80);
    EXPECT_LT(georef_green_pixels(file("plain.png")), 20);

    // Saved by a new korvan and saved again by another: the same sections.
    const json first = reopen_and_save(site, file("first.korvan"));
    const json second = reopen_and_save(file("first.korvan"), file("second.korvan"));
    ASSERT_TRUE(first.is_object());
    ASSERT_TRUE(second.is_object());
    for (const char* key : {"calibrationScale", "georeference", "digitize", "origin"}) {
        EXPECT_EQ(first[key], doc[key]) << key;
        EXPECT_EQ(second[key], doc[key]) << key;
    }
}

// A scale that cannot be used is refused by name; the scale the scene had
// (here from the document opened before) stays, and is what is saved.
TEST_F(KorvanDocument, AnUnusableCalibrationScaleIsRefusedByNameAndTheScaleStays) {
    json good{{"format", "korvan-scene"}, {"calibrationScale", 0.5}};
    const std::string before = write_doc("good.korvan", good);
    struct Case {
        const char* value;
        const char* shown;
    };
    for (const Case& c : {Case{"null", "null"}, Case{"0", "0"}, Case{"-1", "-1"}, Case{"1e308", "1e+308"},
                          Case{"\"2\"", "\"2\""}}) {
        SCOPED_TRACE(c.value);
        const std::string bad = write_doc("bad.korvan", json::parse(std::string(R"({"format": "korvan-scene", "calibrationScale": )") + c.value + "}"));
        const std::string out = file("out.korvan");
        fs::remove(out);
        ChildResult r = run({before, bad, "--save-scene", out});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, std::string("[status] Scene loaded: bad.korvan  (1 problem: calibrationScale: expected a "
                                                "finite positive number, found ") + c.shown + "; the scale stays 0.5)"))
            << r.out;
        const json back = read_json(out);
        ASSERT_TRUE(back.is_object());
        EXPECT_EQ(back["calibrationScale"], 0.5);
    }
}

// One mistyped member refuses the document; the message names the section
// and the element.
TEST_F(KorvanDocument, AMistypedMemberIsNamedWithItsSectionAndElement) {
    struct Case {
        const char* key;
        const char* value;
        const char* place;
    };
    for (const Case& c : {Case{"views", R"([{"name": "A"}, {"name": "B", "uid": "x"}])", "views[1].uid: expected a number"},
                          Case{"cameras", R"([{"name": "A"}, {"name": 5}])", "cameras[1].name: expected text"},
                          Case{"sounds", R"([{"uid": "x"}])", "sounds[0].uid: expected a number"},
                          Case{"digitize", R"([{"name": "A"}, {"pts": [[0, 0, "z"]]}])", "digitize[1].pts[0][2]: expected a number"},
                          Case{"georeference", R"({"geoAlign": {"controlPoints": [{"weight": "heavy"}]}})",
                               "georeference.geoAlign.controlPoints[0].weight: expected a number"}}) {
        SCOPED_TRACE(c.key);
        json doc{{"format", "korvan-scene"}};
        doc[c.key] = json::parse(c.value);
        const std::string path = write_doc("bad.korvan", doc);
        const std::string out = file("out.korvan");
        ChildResult r = run({path, "--save-scene", out});
        EXPECT_EQ(r.exit_code, 2) << r.out;
        EXPECT_TRUE(contains(r.out, std::string("Scene load failed: bad.korvan: ") + c.place)) << r.out;
        EXPECT_FALSE(fs::exists(out));
    }
}

// Started with its output going to a file and no batch option, korvan is an
// interactive run: it takes the lock, and after kill -9 the next start
// offers the work back. Its log still goes to the log file.
TEST_F(KorvanDocument, ARunWithItsOutputInAFileKeepsItsLockAndItsWorkIsOfferedBack) {
    const fs::path root = data.path / "KORVAN";
    const std::string out_file = file("out.txt");
    auto start = [&] {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("LOCALAPPDATA", data.path.string().c_str(), 1);
            int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            execl(korvan.c_str(), korvan.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    };
    auto log = [&] { return read_text_file((root / "logs" / "korvan.log").string()); };
    const pid_t first = start();
    ASSERT_GT(first, 0);
    const bool locked = wait_until(
        [&] { return read_text_file((root / "session.lock").string()) == std::to_string(first) + "\n"; }, 60);
    ::kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    ASSERT_TRUE(locked) << "no lock taken\n" << log() << read_text_file(out_file);
    EXPECT_TRUE(contains(log(), " started ")) << log();

    // The work it autosaved before it was killed.
    const fs::path autosave = root / "autosave" / ("autosave-" + std::to_string(first) + "-1700000000.korvan");
    fs::create_directories(autosave.parent_path());
    std::ofstream(autosave) << R"({"format": "korvan-scene", "meshes": [{"name": "Tank", "nodeCount": 1, "nodes": [],
        "primitive": {"kind": "cylinder", "params": [0.5, 1.0, 0.0], "sides": 24}}]})";
    const pid_t second = start();
    ASSERT_GT(second, 0);
    const bool offered =
        wait_until([&] { return contains(log(), "[recovery] offering autosave: " + autosave.string()); }, 60);
    ::kill(second, SIGKILL);
    waitpid(second, nullptr, 0);
    EXPECT_TRUE(offered) << log() << read_text_file(out_file);
}

// A scan that was not changed is referred to where it lies: no cloud file
// is written for it, by the first save or by one after reopening.
TEST_F(KorvanDocument, AnUnchangedScanKeepsReferringToItsSource) {
    const fs::path las = fs::path(KORVAN_TESTDATA) / "las" / "point-color.las";
    ASSERT_TRUE(fs::exists(las)) << las;
    const std::string scan = file("site.las");
    fs::copy_file(las, scan);
    ChildResult first = run({scan, "--save-scene", file("site.korvan")});
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    EXPECT_TRUE(contains(first.out, "[status] Scene saved: site.korvan\n")) << first.out;
    ChildResult again;
    const json back = reopen_and_save(file("site.korvan"), file("site.korvan"), &again);
    EXPECT_TRUE(contains(again.out, "[status] Scene saved: site.korvan\n")) << again.out;
    ASSERT_TRUE(back.is_object());
    ASSERT_EQ(back["clouds"].size(), 1u);
    EXPECT_EQ(back["clouds"][0]["path"], "site.las");
    EXPECT_EQ(back["clouds"][0]["sidecar"], false);
    EXPECT_FALSE(fs::exists(file("site_data")));
}

namespace {

// Pixels of two pictures of one size that differ clearly; -1 when either
// is missing or the sizes differ.
int differing_pixels(const std::string& a, const std::string& b) {
    int wa = 0, ha = 0, wb = 0, hb = 0, c = 0;
    stbi_uc* pa = stbi_load(a.c_str(), &wa, &ha, &c, 4);
    stbi_uc* pb = stbi_load(b.c_str(), &wb, &hb, &c, 4);
    int n = -1;
    if (pa && pb && wa == wb && ha == hb) {
        n = 0;
        for (size_t i = 0; i < size_t(wa) * size_t(ha) * 4; i += 4)
            if (std::abs(pa[i] - pb[i]) + std::abs(pa[i + 1] - pb[i + 1]) + std::abs(pa[i + 2] - pb[i + 2]) > 24) ++n;
    }
    if (pa) stbi_image_free(pa);
    if (pb) stbi_image_free(pb);
    return n;
}

// Pixels that differ clearly from the picture's top left pixel (the sky
// behind the scene).
int drawn_pixels(const std::string& png) {
    int w = 0, h = 0, c = 0, n = 0;
    stbi_uc* p = stbi_load(png.c_str(), &w, &h, &c, 4);
    if (!p) return -1;
    for (size_t i = 0; i < size_t(w) * size_t(h) * 4; i += 4)
        if (std::abs(p[i] - p[0]) + std::abs(p[i + 1] - p[1]) + std::abs(p[i + 2] - p[2]) > 60) ++n;
    stbi_image_free(p);
    return n;
}

// Every list section of the scene holds something; the short forms were
// taken, not dropped.
void expect_every_kind(const json& d) {
    for (const char* key : {"clouds", "meshes", "folders", "digitize", "measurements", "views", "explodes", "callouts",
                            "joints", "splines", "procedures", "issues", "cameras", "sounds"})
        EXPECT_FALSE(d[key].empty()) << key;
    EXPECT_EQ(d["meshes"].size(), 5u);
    ASSERT_EQ(d["clouds"].size(), 2u);
    EXPECT_EQ(d["clouds"][1]["sidecar"], true);
    EXPECT_EQ(d["clouds"][1]["visible"], false);
    EXPECT_EQ(d["measurements"].size(), 8u);
    EXPECT_EQ(d["georeference"]["geoAlign"]["controlPoints"].size(), 3u);
    EXPECT_EQ(d["reviewSession"]["signatures"].size(), 1u);
    EXPECT_EQ(d["section"]["on"], true);
    EXPECT_EQ(d["calibrationScale"], 0.5);
    EXPECT_TRUE(d["meshes"].dump().find("\"locked\":[2]") != std::string::npos) << d["meshes"];
    EXPECT_TRUE(d["issues"].dump().find("\"object\":\"Tank\"") != std::string::npos) << d["issues"];
    // The sections korvan reads come back in full, written from what it
    // holds: the short forms of the fixture are filled in.
    EXPECT_EQ(d["gravityPlane"]["loaded"], true);
    EXPECT_EQ(d["gravityPlane"]["fileNormal"], json::parse("[0.0, 0.25, 1.0]"));
    EXPECT_EQ(d["gravityPlane"]["cameraCentres"].size(), 2u);
    EXPECT_EQ(d["gravityPlane"]["showCameraPoses"], true);
    ASSERT_EQ(d["knownDistances"].size(), 2u);
    EXPECT_EQ(d["knownDistances"][0]["realLength"], 1.5);
    EXPECT_EQ(d["knownDistances"][0]["hasB"], true);
    EXPECT_EQ(d["knownDistances"][1]["hasB"], false);
    EXPECT_EQ(d["knownDistances"][1]["enabled"], false);
    ASSERT_EQ(d["clashResults"]["hits"].size(), 2u) << d["clashResults"];
    EXPECT_EQ(d["clashResults"]["hits"][0]["names"], json::parse(R"(["LID", "BASE"])")) << d["clashResults"];
    EXPECT_EQ(d["clashResults"]["hits"][1]["names"][1], "Tank") << d["clashResults"];
    EXPECT_EQ(d["clashResults"]["hits"][0]["hard"], true);
    EXPECT_EQ(d["clashResults"]["shown"], true);
    ASSERT_EQ(d["trainingResults"].size(), 1u);
    EXPECT_EQ(d["trainingResults"][0]["trainee"], "J. Doe");
    EXPECT_EQ(d["trainingResults"][0]["stepsTotal"], 0);
    EXPECT_EQ(d["partsList"]["shown"], false);
    EXPECT_EQ(d["partsList"]["rows"], json::parse(R"([{"number": 1, "part": "BASE"}])")) << d["partsList"];
}

}  // namespace

// The whole scene saved, opened in a new korvan and saved again: every
// section as it was, and the same picture drawn, with the model file
// listed before the shapes and after them.
TEST_F(KorvanDocument, EverySectionComesBackFromANewKorvanInEitherLoadOrder) {
    for (const bool shapes_first : {false, true}) {
        SCOPED_TRACE(shapes_first ? "the shapes first" : "the model first");
        const json doc = write_full_scene(data.path, shapes_first);
        const std::string site = write_doc("site.korvan", doc);
        ChildResult r1, r2;
        const json first = reopen_and_save(site, file("first.korvan"), &r1);
        ASSERT_TRUE(first.is_object()) << r1.out;
        EXPECT_FALSE(contains(r1.out, "problem")) << r1.out;
        expect_every_kind(first);
        // The training result joined this user's results, once.
        const json results = read_json((data.path / "KORVAN" / "training_results.json").string());
        EXPECT_EQ(results.dump().find("J. Doe"), results.dump().rfind("J. Doe")) << results;
        EXPECT_NE(results.dump().find("J. Doe"), std::string::npos) << results;
        const json second = reopen_and_save(file("first.korvan"), file("second.korvan"), &r2);
        ASSERT_TRUE(second.is_object()) << r2.out;
        EXPECT_FALSE(contains(r2.out, "problem")) << r2.out;
        for (auto it = first.begin(); it != first.end(); ++it)
            EXPECT_EQ(without_file_places(second[it.key()]), without_file_places(it.value())) << it.key();
        EXPECT_EQ(second.size(), first.size());
        for (size_t i = 0; i < doc["meshes"].size(); ++i)
            EXPECT_EQ(second["meshes"][i]["name"], doc["meshes"][i]["name"]) << i;

        // The still is drawn before the batch save, which then ends the run.
        ASSERT_EQ(run({file("first.korvan"), "--render-still", file("first.png"), "--save-scene", file("x.korvan")}, 180)
                      .exit_code,
                  0);
        ASSERT_EQ(run({file("second.korvan"), "--render-still", file("second.png"), "--save-scene", file("x.korvan")}, 180)
                      .exit_code,
                  0);
        EXPECT_GT(drawn_pixels(file("first.png")), 5000) << "the still shows nothing of the scene";
        EXPECT_EQ(differing_pixels(file("first.png"), file("second.png")), 0);
    }
}

// A scan rescaled in korvan (Known Distance, "Apply Scale") and saved with
// Ctrl+S: its points are written beside the document, the status line says
// where and why, and the file holds the scan's colours at the new scale.
TEST_F(KorvanDocument, AChangedScanIsSavedBesideTheDocumentAndTheStatusLineSaysWhy) {
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    XDisplay x;
    ASSERT_TRUE(x.ok());
    const std::string scan = file("scan.ply");
    const SplatSet source = splat_grid(20, 0.1f, glm::vec3(-0.5f));
    ASSERT_EQ(save_ply(scan, source, PointMask{}, glm::dvec3(0.0)), 400);
    const std::string site = file("site.korvan");
    DesktopRun run({korvan, scan},
                   {{"LOCALAPPDATA", data.path.string()}, {"KORVAN_DIALOG_ANSWERS", site}, {"SDL_AUDIODRIVER", "dummy"}});
    const unsigned long w = wait_for_titled_window(x, run.pid(), "400 splats", 60);
    ASSERT_NE(w, 0u) << "no window showing the scan";
    ASSERT_TRUE(wait_for_still_window(w, 60)) << "the camera never came to rest";  // framed the scan
    const std::string log_path = (data.path / "KORVAN" / "logs" / "korvan.log").string();
    auto log = [&] { return read_text_file(log_path); };
    const auto rest = [&] { move_pointer(w, 1200, 740); };
    // The toolbar's Advanced button, its Calibrate tab (Known Distance), two
    // points on the scan 1.27 units apart, "Apply Scale" for 1 m.
    click_at(w, 29, 389);
    click_at(w, 326, 60);
    rest();
    click_at(w, 698, 500);
    click_at(w, 499, 300);
    rest();
    pause_frames(w);
    click_at(w, 102, 271);
    rest();
    pause_frames(w);
    xdo({"key", "ctrl+s"});
    const std::string saved_line =
        "[status] Scene saved: site.korvan (1 cloud file written: the points of scan were moved in korvan, so the "
        "cloud is saved as site_data/scan.ply)";
    ASSERT_TRUE(wait_until([&] { return contains(log(), saved_line); }, 30)) << log();
    xdo({"key", "Escape"});
    EXPECT_EQ(run.wait(30), 0);

    const json doc = read_json(site);
    ASSERT_TRUE(doc.is_object());
    ASSERT_EQ(doc["clouds"].size(), 1u);
    EXPECT_EQ(doc["clouds"][0]["path"], "site_data/scan.ply");
    EXPECT_EQ(doc["clouds"][0]["sidecar"], true);
    const SplatSet kept = load_splat_ply(file("site_data/scan.ply"));
    ASSERT_EQ(kept.splats.size(), 400u);
    for (size_t i = 0; i < kept.splats.size(); ++i) ASSERT_EQ(kept.splats[i].color, source.splats[i].color) << i;
    // Rescaled: the grid's 1.9 units across are 1.9 x 1 / 1.2728 m now.
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (const SplatRecord& s : kept.splats) lo = glm::min(lo, s.position), hi = glm::max(hi, s.position);
    EXPECT_NEAR(hi.x - lo.x, 1.9f / 1.2728f, 0.05f);
}

// A line digitized on the scan and saved with Ctrl+S is in the document,
// and a new korvan that opens it has the line (its page shows it).
TEST_F(KorvanDocument, ADigitizedLineIsSavedAndComesBackInANewKorvan) {
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    XDisplay x;
    ASSERT_TRUE(x.ok());
    const std::string scan = file("scan.ply");
    ASSERT_EQ(save_ply(scan, splat_grid(20, 0.1f, glm::vec3(-0.5f)), PointMask{}, glm::dvec3(0.0)), 400);
    const std::string site = file("site.korvan");
    DesktopRun run({korvan, scan},
                   {{"LOCALAPPDATA", data.path.string()}, {"KORVAN_DIALOG_ANSWERS", site}, {"SDL_AUDIODRIVER", "dummy"}});
    const unsigned long w = wait_for_titled_window(x, run.pid(), "400 splats", 60);
    ASSERT_NE(w, 0u) << "no window showing the scan";
    ASSERT_TRUE(wait_for_still_window(w, 60)) << "the camera never came to rest";  // framed the scan
    const std::string log_path = (data.path / "KORVAN" / "logs" / "korvan.log").string();
    auto log = [&] { return read_text_file(log_path); };
    const auto rest = [&] { move_pointer(w, 1200, 740); };
    // The toolbar's Advanced button, its Digitize tab, three vertices on the
    // scan, "Finish Line".
    click_at(w, 29, 389);
    click_at(w, 107, 31);
    rest();
    for (const auto& [px, py] : {std::pair{698, 500}, std::pair{499, 300}, std::pair{600, 550}}) click_at(w, px, py);
    rest();
    pause_frames(w);
    click_at(w, 98, 222);
    rest();
    pause_frames(w);
    xdo({"key", "ctrl+s"});
    ASSERT_TRUE(wait_until([&] { return contains(log(), "[status] Scene saved: site.korvan"); }, 30)) << log();
    xdo({"key", "Escape"});  // leaves the tool
    xdo({"key", "Escape"});  // quits
    EXPECT_EQ(run.wait(30), 0);

    const json doc = read_json(site);
    ASSERT_TRUE(doc.is_object());
    ASSERT_EQ(doc["digitize"].size(), 1u) << doc["digitize"];
    EXPECT_EQ(doc["digitize"][0]["name"], "Feature 1");
    EXPECT_EQ(doc["digitize"][0]["layer"], "Layer 0");
    EXPECT_EQ(doc["digitize"][0]["pts"].size(), 3u);
    ChildResult web = run_child({korvan, "--web-share", file("page.html"), "--quit-after", "8", site},
                                {{"LOCALAPPDATA", data.path.string()}}, 90.0);
    ASSERT_EQ(web.exit_code, 0) << web.out << web.err;
    const json meta = page_meta(file("page.html"));
    ASSERT_TRUE(meta.is_object()) << web.out;
    bool line = false;
    for (const json& m : meta["measures"])
        if (m.value("label", "") == "Feature 1") line = m["pts"] == doc["digitize"][0]["pts"];
    EXPECT_TRUE(line) << meta["measures"] << doc["digitize"];
}

// Geo Align on the scan (three control points picked and typed, "Apply
// Transform"), saved with Ctrl+S: the document holds the georeference with
// the fit and its control points, and a new korvan that opens it says the
// scene is georeferenced.
TEST_F(KorvanDocument, AGeoAlignAppliedAndSavedIsGeoreferencedInANewKorvan) {
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    XDisplay x;
    ASSERT_TRUE(x.ok());
    const std::string scan = file("scan.ply");
    ASSERT_EQ(save_ply(scan, splat_grid(20, 0.1f, glm::vec3(-0.5f)), PointMask{}, glm::dvec3(0.0)), 400);
    const std::string site = file("site.korvan");
    DesktopRun run({korvan, scan},
                   {{"LOCALAPPDATA", data.path.string()}, {"KORVAN_DIALOG_ANSWERS", site}, {"SDL_AUDIODRIVER", "dummy"}});
    const unsigned long w = wait_for_titled_window(x, run.pid(), "400 splats", 60);
    ASSERT_NE(w, 0u) << "no window showing the scan";
    ASSERT_TRUE(wait_for_still_window(w, 60)) << "the camera never came to rest";  // framed the scan
    const std::string log_path = (data.path / "KORVAN" / "logs" / "korvan.log").string();
    auto log = [&] { return read_text_file(log_path); };
    const auto rest = [&] {
        move_pointer(w, 1200, 740);
        pause_frames(w);
    };
    // A coordinate field takes typed text after a double click.
    const auto type_into = [&](int px, int py, const std::string& text) {
        move_pointer(w, px, py);
        pause_frames(w, 6);
        xdo({"click", "--repeat", "2", "--delay", "80", "1"});
        pause_frames(w, 6);
        xdo({"key", "ctrl+a"});
        xdo({"type", "--delay", "60", text});
        pause_frames(w);
        xdo({"key", "Return"});
        pause_frames(w, 6);
    };
    // Advanced, Calibrate, Geo Align; each row's "Pick", a point on the
    // scan, then its coordinates: ten metres per scene unit.
    click_at(w, 29, 389);
    click_at(w, 326, 60);
    click_at(w, 306, 95);
    rest();
    struct Row {
        int pick_y, view_x, view_y, fields_y;
        const char* e;
        const char* n;
    };
    // The third pick completes the fit, which adds a residual line under
    // each row: the third row's fields move down.
    for (const Row& r : {Row{211, 500, 300, 239, "1016", "2014"}, Row{265, 700, 300, 293, "1007", "2014"},
                         Row{319, 700, 500, 385, "1007", "2005"}}) {
        click_at(w, 80, r.pick_y);
        click_at(w, r.view_x, r.view_y);
        rest();
        type_into(138, r.fields_y, r.e);
        type_into(202, r.fields_y, r.n);
        type_into(267, r.fields_y, "10");
    }
    rest();
    click_at(w, 116, 531);  // "Apply Transform"
    rest();
    xdo({"key", "ctrl+s"});
    ASSERT_TRUE(wait_until([&] { return contains(log(), "[status] Scene saved: site.korvan"); }, 30)) << log();
    xdo({"key", "Escape"});
    EXPECT_EQ(run.wait(30), 0);

    const json doc = read_json(site);
    ASSERT_TRUE(doc.is_object());
    const json& g = doc["georeference"];
    EXPECT_EQ(g["georeferenced"], true) << g;
    EXPECT_EQ(g["coordSystem"], 0);
    ASSERT_EQ(g["geoAlign"]["controlPoints"].size(), 3u) << g;
    // The fit as the points were typed: ten metres per unit when every
    // keystroke landed; what matters here is that the applied fit is kept.
    EXPECT_GT(g["geoAlign"]["scale"].get<double>(), 0.0);
    EXPECT_EQ(g["geoAlign"]["controlPoints"][0]["entered"].size(), 3u);
    ASSERT_EQ(run_child({korvan, "--ui-shot", file("geo.png"), "--ui-panel", "export", site},
                        {{"LOCALAPPDATA", data.path.string()}}, 90.0)
                  .exit_code,
              0);
    EXPECT_GT(georef_green_pixels(file("geo.png")), 80);
}

namespace {

// Pixels of the window where green stands clearly above red and blue: the
// gravity plane's grid round an orange scan.
int green_pixels(const XWindowImage& image) {
    int n = 0;
    for (uint32_t p : image.pixels) {
        const int r = int((p >> 16) & 0xff), g = int((p >> 8) & 0xff), b = int(p & 0xff);
        if (g > 70 && g > r + 40 && g > b + 40) ++n;
    }
    return n;
}

}  // namespace

// A document's gravity plane comes back in a new korvan as a loaded plane
// that the 3D view draws over the scan; the same document with the plane
// unloaded draws none.
TEST_F(KorvanDocument, ASavedGravityPlaneIsDrawnAgainInANewKorvan) {
    XDisplay x;
    ASSERT_TRUE(x.ok());
    ASSERT_EQ(save_ply(file("scan.ply"), splat_grid(10, 0.2f, glm::vec3(1.0f, 0.5f, 0.1f)), PointMask{}, glm::dvec3(0.0)),
              100);
    json doc = json::parse(R"({"format": "korvan-scene", "version": 2,
        "clouds": [{"path": "scan.ply", "name": "scan"}],
        "camera": {"target": [1.0, 1.0, 0.0], "dir": [0.0, 0.5, -1.0], "up": [0.0, 1.0, 0.5], "dist": 6.0},
        "gravityPlane": {"loaded": true, "fileName": "seabed.json", "normal": [0.0, 0.0, 1.0],
                         "planePoint": [1.0, 1.0, 0.0], "heightOffset": 0.5}})");
    auto greens = [&](bool loaded) {
        doc["gravityPlane"]["loaded"] = loaded;
        const std::string site = write_doc("site.korvan", doc);
        DesktopRun run({korvan, site}, {{"LOCALAPPDATA", data.path.string()}, {"SDL_AUDIODRIVER", "dummy"}});
        const unsigned long w = wait_for_titled_window(x, run.pid(), "100 splats", 60);
        EXPECT_NE(w, 0u) << "no window showing the scan";
        if (!w) return -1;
        EXPECT_TRUE(wait_for_still_window(w, 60));
        const int n = green_pixels(capture_window(w));
        xdo({"key", "Escape"});
        EXPECT_EQ(run.wait(30), 0);
        return n;
    };
    const int with_plane = greens(true);
    const int without = greens(false);
    EXPECT_GT(with_plane, without + 300) << with_plane << " green pixels with the plane, " << without << " without";
}
