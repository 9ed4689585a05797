// korvan driven by a script: UI screenshots, the batch save and its exit
// codes, and a saved scene that comes back in a second run.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb/stb_image.h>

#include "import/splat_writers.h"
#include "render/thumbnail_block.h"
#include "tests/support/child_process.h"
#include "tests/support/cube_parts_gltf.h"
#include "tests/support/splat_grid.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string korvan = KORVAN_EXE;

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

std::string write_parts_gltf(const std::string& dir, const std::vector<CubePart>& parts) {
    return write_cube_parts_gltf(dir, "parts", parts);
}

std::string write_splat_ply(const std::string& dir) {
    const SplatSet set = splat_grid(10, 0.2f, glm::vec3(0.2f, 0.6f, 1.0f));
    const std::string path = dir + "/scan.ply";
    EXPECT_EQ(save_ply(path, set, PointMask{}, glm::dvec3(0.0)), 100);
    return path;
}

struct Png {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};
Png read_png(const std::string& path) {
    Png p;
    stbi_uc* px = stbi_load(path.c_str(), &p.width, &p.height, &p.channels, 4);
    if (!px) return p;
    p.rgba.assign(px, px + size_t(p.width) * size_t(p.height) * 4);
    stbi_image_free(px);
    return p;
}

// Pixels of the logo's teal in a band of rows near the right edge.
int teal_pixels(const Png& p, int first_row, int rows) {
    int n = 0;
    for (int y = first_row; y < first_row + rows; ++y)
        for (int x = p.width - 160; x < p.width; ++x) {
            const uint8_t* c = p.at(x, y);
            if (c[1] > c[0] + 40 && c[2] > c[0] + 40) ++n;
        }
    return n;
}

json read_json(const std::string& path) {
    std::ifstream in(path);
    return json::parse(in, nullptr, false);
}

class KorvanBatch : public ::testing::Test {
protected:
    TempDir data;
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no display";
    }
    ChildResult run(std::vector<std::string> args, double timeout = 60.0) {
        args.insert(args.begin(), korvan);
        return run_child(args, {{"LOCALAPPDATA", data.path.string()}}, timeout);
    }
    std::string file(const std::string& name) const { return data.file(name); }
};

}  // namespace

TEST_F(KorvanBatch, UiShotOfTheHelpPanelIsAnRgbaPngOfTheFramebufferTopRowFirst) {
    const std::string shot = file("o.png");
    ChildResult r = run({"--ui-shot", shot, "--ui-panel", "help"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "[ui] wrote " + shot + "\n")) << r.out;
    Png png = read_png(shot);
    ASSERT_EQ(png.channels, 4);
    EXPECT_EQ(png.width, 1280);  // the window's framebuffer under the test display
    EXPECT_EQ(png.height, 800);
    // The logo sits at the top right of the window: in the file's first rows.
    EXPECT_GT(teal_pixels(png, 0, 40), 20);
    EXPECT_EQ(teal_pixels(png, png.height - 40, 40), 0);
}

TEST_F(KorvanBatch, UiShotIntoAMissingFolderLogsTheFailureAndExitsWith2) {
    const std::string shot = file("no_such_folder/o.png");
    ChildResult r = run({"--ui-shot", shot, "--ui-panel", "help"});
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "[ui] FAILED " + shot + "\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "[ui] wrote")) << r.out;
}

namespace {
// Pixels near the selection's highlight colour, below the toolbar.
int highlight_pixels(const Png& p) {
    int n = 0;
    for (int y = 80; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const uint8_t* c = p.at(x, y);
            if (std::abs(c[0] - 95) < 40 && std::abs(c[1] - 179) < 40 && std::abs(c[2] - 196) < 40) ++n;
        }
    return n;
}
}  // namespace

TEST_F(KorvanBatch, SelectPartsReportsAnUnknownNameAndStillSelectsTheKnownPart) {
    const std::string model = write_parts_gltf(data.path.string(), {{"PUMP", -1.5f, 0, 0}, {"SHAFT", 1.5f, 0, 0}});
    ChildResult none = run({"--ui-shot", file("none.png"), "--select-parts", "GEARBOX", model});
    ASSERT_EQ(none.exit_code, 0) << none.out << none.err;
    ChildResult r = run({"--ui-shot", file("shaft.png"), "--select-parts", "SHAFT,GEARBOX", model});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "[select-parts] not found: \"GEARBOX\"\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "[select-parts] available: \"PUMP\" \"SHAFT\"\n")) << r.out;
    // The selected part is drawn highlighted; with nothing selected it is not.
    const int with = highlight_pixels(read_png(file("shaft.png")));
    const int without = highlight_pixels(read_png(file("none.png")));
    EXPECT_GT(with, without + 100) << with << " against " << without;
}

// Near-white text pixels of the name strip at the bottom of the view: the
// selection's name sits right of the centre, the hovered part's left of it.
int strip_text_pixels(const Png& p, bool right_of_centre) {
    int n = 0;
    const int x0 = right_of_centre ? p.width / 2 + 25 : p.width / 2 - 260;
    const int x1 = right_of_centre ? p.width / 2 + 260 : p.width / 2 - 20;
    for (int y = p.height - 34; y < p.height - 4; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* c = p.at(x, y);
            if (c[0] > 190 && c[1] > 190 && c[2] > 190) ++n;
        }
    return n;
}

TEST_F(KorvanBatch, TheNameStripNamesTheSelectedPartAndDrawsNothingWithoutOne) {
    if (!have_display()) GTEST_SKIP() << "no display";
    const std::string model = write_parts_gltf(data.path.string(), {{"PUMP", -1.5f, 0, 0}, {"SHAFT", 1.5f, 0, 0}});
    ASSERT_EQ(run({"--ui-shot", file("none.png"), "--select-parts", "GEARBOX", model}).exit_code, 0);
    ASSERT_EQ(run({"--ui-shot", file("shaft.png"), "--select-parts", "SHAFT", model}).exit_code, 0);
    const Png with = read_png(file("shaft.png"));
    const Png without = read_png(file("none.png"));
    ASSERT_GT(with.width, 0);
    ASSERT_GT(without.width, 0);
    // The picture stays in the build folder for a look.
    std::error_code ec;
    fs::copy_file(file("shaft.png"), fs::path(KORVAN_SHOT_DIR) / "name_strip_selected.png",
                  fs::copy_options::overwrite_existing, ec);
    EXPECT_GT(strip_text_pixels(with, true), 15);
    EXPECT_EQ(strip_text_pixels(without, true), 0);
    EXPECT_EQ(strip_text_pixels(without, false), 0);
}

TEST_F(KorvanBatch, NoShotFrameCountsWhileAConverterKeepsTheImportRunning) {
    // korvan looks for its converters beside itself: a linked copy of it in
    // a folder whose vardo never finishes.
    const std::string bin = file("bin");
    fs::create_directories(bin);
    std::error_code ec;
    fs::create_hard_link(korvan, bin + "/korvan", ec);
    if (ec) fs::copy_file(korvan, bin + "/korvan");
    fs::copy(fs::path(korvan).parent_path() / "media", bin + "/media", fs::copy_options::recursive, ec);
    std::ofstream(bin + "/vardo") << "#!/bin/sh\nexec sleep 30\n";
    fs::permissions(bin + "/vardo", fs::perms::owner_all);
    std::ofstream(file("scan.e57")) << "not a real scan";
    const std::string shot = file("o.png");
    ChildResult r = run_child({bin + "/korvan", "--ui-shot", shot, "--quit-after", "6", file("scan.e57")},
                              {{"LOCALAPPDATA", data.path.string()}}, 60.0);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "[import] converting: ")) << r.out;
    EXPECT_FALSE(contains(r.out, "[ui] ")) << r.out;
    EXPECT_FALSE(fs::exists(shot));
}

TEST_F(KorvanBatch, SaveSceneWritesTheDocumentLogsItAndExitsWith0) {
    const std::string model = write_parts_gltf(data.path.string(), {{"PUMP", 0, 0, 0}});
    const std::string in = file("in.korvan"), out = file("out.korvan");
    ASSERT_EQ(run({model, "--save-scene", in}).exit_code, 0);
    ChildResult r = run({in, "--save-scene", out});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "[scene] --save-scene wrote " + out + "\n")) << r.out;
    json doc = read_json(out);
    ASSERT_TRUE(doc.is_object()) << read_text_file(out);
    EXPECT_EQ(doc["format"], "korvan-scene");
    ASSERT_EQ(doc["meshes"].size(), 1u);
    EXPECT_EQ(doc["meshes"][0]["path"], "parts.gltf");
}

TEST_F(KorvanBatch, ASaveThatCannotBeWrittenLogsTheFailureAndExitsWith2) {
    // The tests run as root, who may write into any folder: the name is
    // blocked by a file where its folder should be, or by a folder at the
    // document's own name.
    std::ofstream(file("plain.txt")) << "a file, not a folder";
    fs::create_directories(file("taken.korvan/inside"));
    for (const std::string& out : {file("plain.txt/out.korvan"), file("taken.korvan")}) {
        SCOPED_TRACE(out);
        ChildResult r = run({"--save-scene", out});
        EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "[scene] --save-scene FAILED " + out + "\n")) << r.out;
    }
    EXPECT_TRUE(fs::is_directory(file("taken.korvan/inside")));
    EXPECT_EQ(read_text_file(file("plain.txt")), "a file, not a folder");
    for (const auto& e : fs::directory_iterator(data.path))
        EXPECT_NE(e.path().extension(), ".tmp") << "left behind: " << e.path();
}

TEST_F(KorvanBatch, ADocumentThatFailedToLoadIsNotSavedOverAndTheRunExitsWith2) {
    struct Case {
        const char* name;
        const char* text;  // nullptr: the file does not exist
        const char* why;
    };
    const Case cases[] = {
        {"truncated.korvan", "{\"format\": \"korvan-scene\", \"clouds\": [", "Not a KORVAN scene file: truncated.korvan"},
        {"typed.korvan", R"({"format": "korvan-scene", "camera": {"dist": "far"}})",
         "Scene load failed: typed.korvan: camera.dist: expected a number, found text"},
        {"absent.korvan", nullptr, "Cannot open absent.korvan: the file does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string victim = file(c.name);
        if (c.text) std::ofstream(victim, std::ios::binary) << c.text;
        ChildResult r = run({victim, "--save-scene", victim});
        EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "[scene] the batch outputs are not written: " + victim + " was not loaded (" +
                                        c.why + ")\n"))
            << r.out;
        EXPECT_TRUE(contains(r.out, "[scene] --save-scene FAILED " + victim + "\n")) << r.out;
        EXPECT_FALSE(contains(r.out, "--save-scene wrote")) << r.out;
        if (c.text)
            EXPECT_EQ(read_text_file(victim), c.text) << "the damaged document is as it was";
        else
            EXPECT_FALSE(fs::exists(victim));
    }
}

TEST_F(KorvanBatch, WhatThisBuildDoesNotReadComesBackFromOpenAndSave) {
    const std::string model = write_parts_gltf(data.path.string(), {{"PUMP", 0, 0, 0}, {"SHAFT", 2, 0, 0}});
    const std::string scan = write_splat_ply(data.path.string());
    const std::string first = file("first.korvan");
    ASSERT_EQ(run({scan, model, "--save-scene", first}).exit_code, 0);
    json doc = read_json(first);
    ASSERT_TRUE(doc.is_object()) << read_text_file(first);

    // What a fuller build wrote: sections of subsystems this one lacks, a
    // key nobody knows, and entry keys this build does not read.
    const json kept = json::parse(R"({
        "digitize": [{"closed": false, "layer": "Kerb", "name": "Edge", "pts": [[0, 0, 0], [1, 0, 0]], "visible": true}],
        "presentation": {"autoSec": 5, "fullscreen": false, "measurements": true, "pins": true},
        "clash": {"clearance": 0.05, "ignoreFasteners": true, "ignoredPairs": [], "tolerance": 0.002},
        "calibrationScale": 0.25,
        "surveyNotes": {"crew": "B"}
    })");
    for (auto it = kept.begin(); it != kept.end(); ++it) doc[it.key()] = it.value();
    // Review records this build reads, written back in their full form.
    doc["issues"] = json::parse(R"([{"number": 1, "title": "Leak"}])");
    doc["reviewSession"] = json::parse(R"({"title": "Site walk"})");
    doc["lighting"] = json::parse(R"({"preset": 2, "visibility": 60.0})");
    // Saved views this build reads, written back in their full form.
    doc["views"] = json::parse(R"([{"name": "Front", "camera": {"dist": 3}}, {"name": "Side", "uid": 12},
                                    {"name": "Top", "selection": {"kind": 1, "name": "a"}}])");
    doc["clouds"][0]["classes"] = {2, 6};
    doc["meshes"][0]["textures"] = json::parse(R"([{"mapping": 0, "node": -1, "rotation": 0.0,
        "tex": {"ref": "media:steel"}, "tile": 1.0, "tint": [1.0, 1.0, 1.0]}])");
    doc["meshes"][0]["bboxOverride"] = json::parse(R"({"hi": [1.0, 1.0, 1.0], "lo": [0.0, 0.0, 0.0]})");
    std::ofstream(first) << doc.dump(2) << "\n";

    const std::string second = file("second.korvan");
    ChildResult r = run({first, "--save-scene", second});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    json back = read_json(second);
    ASSERT_TRUE(back.is_object()) << read_text_file(second);
    for (auto it = kept.begin(); it != kept.end(); ++it) EXPECT_EQ(back[it.key()], it.value()) << it.key();
    ASSERT_EQ(back["issues"].size(), 1u);
    EXPECT_EQ(back["issues"][0]["title"], "Leak");
    EXPECT_EQ(back["issues"][0]["number"], 1);
    EXPECT_EQ(back["nextIssueNumber"], 2);
    EXPECT_EQ(back["reviewSession"]["title"], "Site walk");
    EXPECT_EQ(back["reviewSession"].size(), 18u);
    // The lighting is read and written back in its full form.
    EXPECT_EQ(back["lighting"]["preset"], 2);
    EXPECT_EQ(back["lighting"]["visibility"], 60.0);
    EXPECT_EQ(back["lighting"]["spots"], json::array());
    ASSERT_EQ(back["views"].size(), 3u);
    EXPECT_EQ(back["views"][0]["name"], "Front");
    EXPECT_EQ(back["views"][0]["camera"]["dist"], 3.0);
    EXPECT_EQ(back["views"][1]["uid"], 12);
    EXPECT_EQ(back["views"][2]["selection"]["name"], "a");
    EXPECT_EQ(back["clouds"][0]["classes"], doc["clouds"][0]["classes"]);
    EXPECT_EQ(back["meshes"][0]["textures"], doc["meshes"][0]["textures"]);
    EXPECT_EQ(back["meshes"][0]["bboxOverride"], doc["meshes"][0]["bboxOverride"]);
}

TEST_F(KorvanBatch, DeviationWithoutSaveSceneSaysSoWritesNothingAndExitsWith2) {
    const std::string model = write_parts_gltf(data.path.string(), {{"PUMP", 0, 0, 0}});
    ChildResult r = run({model, "--deviation", file("d.csv")});
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_EQ(r.err, "[command line] --deviation is written with the scene: add --save-scene PATH (nothing was written)\n");
    EXPECT_FALSE(fs::exists(file("d.csv")));
}

TEST_F(KorvanBatch, DeviationWritesTheReportOfTheLoadedScanAndModel) {
    const std::string model = write_parts_gltf(data.path.string(), {{"PUMP", 0, 0, 0}, {"SHAFT", 40, 0, 0}});
    const std::string scan = write_splat_ply(data.path.string());
    ChildResult r = run({scan, model, "--deviation", file("d.csv"), "--deviation-range", "20", "--save-scene",
                         file("s.korvan")});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "[deviation] 100 / 100 points within 20 m of CAD, ")) << r.out;
    EXPECT_TRUE(contains(r.out, "[scene] --deviation wrote " + file("d.csv") + "\n")) << r.out;
    std::ifstream in(file("d.csv"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 15u) << read_text_file(file("d.csv"));
    EXPECT_EQ(lines[0], "# KORVAN scan-vs-CAD deviation");
    EXPECT_EQ(lines[1], "# scan,\"" + scan + "\"");
    EXPECT_EQ(lines[3], "# range_m,20");
    EXPECT_EQ(lines[5], "# points_compared,100,100");
    for (size_t i = 0; i < 13; ++i) EXPECT_EQ(lines[i].rfind("# ", 0), 0u) << lines[i];
    EXPECT_EQ(lines[13], "model,part,points,mean_m,rms_m,max_abs_m,in_tolerance_pct");
    // Every point is nearest the pump; the shaft, 40 m away, has no row.
    EXPECT_NE(lines[14].find(",\"PUMP\",100,"), std::string::npos) << lines[14];
}

TEST_F(KorvanBatch, ASavedSceneComesBackInTheNextRun) {
    const std::string model = write_parts_gltf(data.path.string(), {{"PUMP", 0, 0, 0}, {"SHAFT", 2, 0, 0}});
    const std::string scan = write_splat_ply(data.path.string());
    const std::string first = file("first.korvan");
    ChildResult r1 = run({scan, model, "--save-scene", first});
    ASSERT_EQ(r1.exit_code, 0) << r1.out << r1.err;

    // The user's day: the model went into a folder and the camera moved.
    json doc = read_json(first);
    ASSERT_TRUE(doc.is_object()) << read_text_file(first);
    ASSERT_EQ(doc["clouds"].size(), 1u);
    ASSERT_EQ(doc["meshes"].size(), 1u);
    doc["folders"] = json::array({{{"name", "Props"}, {"parent", -1}}});
    doc["meshes"][0]["folder"] = 0;
    doc["camera"] = {{"dir", {0.6, 0.0, -0.8}}, {"dist", 7.5}, {"target", {1.0, 2.0, 0.5}}, {"up", {0.0, 0.0, 1.0}}};
    std::ofstream(first) << doc.dump(2) << "\n";

    // A second process opens it and saves what it restored.
    const std::string second = file("second.korvan");
    ChildResult r2 = run({first, "--save-scene", second});
    ASSERT_EQ(r2.exit_code, 0) << r2.out << r2.err;
    EXPECT_TRUE(contains(r2.out, "Loaded 100 splats from: " + scan + "\n")) << r2.out;
    json back = read_json(second);
    ASSERT_TRUE(back.is_object()) << read_text_file(second);
    EXPECT_EQ(back["clouds"], doc["clouds"]);
    EXPECT_EQ(back["meshes"], doc["meshes"]);
    EXPECT_EQ(back["folders"], doc["folders"]);
    for (const char* key : {"dir", "target", "up"})
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(back["camera"][key][i].get<double>(), doc["camera"][key][i].get<double>(), 1e-5) << key;
    EXPECT_NEAR(back["camera"]["dist"].get<double>(), 7.5, 1e-5);
}

TEST_F(KorvanBatch, TheSkyPanelSetUpChoosesBlueSkyAndTheSaveKeepsIt) {
    const std::string out = file("s.korvan");
    ChildResult r = run({"--ui-panel", "sky", "--save-scene", out});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    json doc = read_json(out);
    ASSERT_TRUE(doc.is_object()) << read_text_file(out);
    EXPECT_EQ(doc["environment"]["sky"], (json{{"ref", "proc:blue"}}));
    EXPECT_EQ(doc["environment"]["brightness"], 1.0);
    EXPECT_EQ(doc["environment"]["rotation"], 0.0);
}

namespace {

// The pixels of a "thumbPng" value; empty when it is no PNG.
std::vector<uint8_t> png_pixels_of(const json& thumb, int& width, int& height) {
    const std::vector<uint8_t> bytes = base64_decode(thumb.get<std::string>());
    int channels = 0;
    stbi_uc* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 4);
    if (!px) return {};
    std::vector<uint8_t> out(px, px + size_t(width) * size_t(height) * 4);
    stbi_image_free(px);
    return out;
}

// A saved view in its full JSON form with every member away from its
// default; the numbers are exact in single precision.
json full_view(int n, const std::string& picture) {
    const double k = n;
    return {
        {"camera", {{"dir", {0.0, -0.5, -0.75}}, {"dist", 4.5 + k}, {"target", {k, 2.0, -0.5}}, {"up", {0.0, 0.0, 1.0}}}},
        {"lighting", nullptr},
        {"name", "View " + std::to_string(n) + " \xC3\xA9tage"},
        {"section",
         {{"crop", true}, {"cropCenter", {0.5, 0.25, k}}, {"cropEuler", {0.0, 0.0, 30.0}}, {"cropSize", {1.5, 2.5, 3.0}},
          {"cyl", n == 2}, {"cylAxis", {0.0, 0.0, 1.0}}, {"cylCenter", {1.0, 1.0, 0.0}}, {"cylHeight", 2.0},
          {"cylRadius", 0.75}, {"editMode", true}, {"plane", n == 3}, {"planeDist", 0.125}, {"planeFlip", true},
          {"planeNormal", {1.0, 0.0, 0.0}}}},
        {"sectionTool",
         {{"boxCentre", {1.0, 0.0, 0.0}}, {"boxEuler", {0.0, 45.0, 0.0}}, {"boxSize", {3.0, 2.0, 1.0}},
          {"capColour", {0.25, 0.5, 0.75}}, {"caps", false}, {"d", 0.5}, {"mode", 1}, {"normal", {0.0, 1.0, 0.0}},
          {"on", true}, {"outline", false}, {"p0", {0.0, 0.5, 0.0}}, {"scan", 1}, {"sliceBand", 0.0625}}},
        {"selection", {{"kind", 2}, {"name", "parts.gltf"}, {"part", n}}},
        {"thumbPng", picture},
        {"uid", 4000 + n},
        {"visibility",
         {{{"hiddenNodes", json::array()}, {"mesh", false}, {"name", "scan.ply"}, {"opacity", 1.0}, {"visible", n != 1}},
          {{"hiddenNodes", {1}}, {"mesh", true}, {"name", "parts.gltf"}, {"opacity", 0.5}, {"visible", true}}}},
    };
}

}  // namespace

TEST_F(KorvanBatch, SavedViewsAndPresentationOptionsComeBackInASecondProcess) {
    const std::string model = write_parts_gltf(data.path.string(), {{"PUMP", 0, 0, 0}, {"SHAFT", 2, 0, 0}});
    const std::string scan = write_splat_ply(data.path.string());
    const std::string first = file("first.korvan");
    ChildResult r1 = run({scan, model, "--save-scene", first});
    ASSERT_EQ(r1.exit_code, 0) << r1.out << r1.err;
    json doc = read_json(first);
    ASSERT_TRUE(doc.is_object()) << read_text_file(first);

    // Three views, the first two with pictures of their own.
    json views = json::array();
    for (int n = 1; n <= 3; ++n) {
        ThumbnailBlock picture;
        picture.width = 6;
        picture.height = 4;
        for (uint32_t i = 0; i < picture.width * picture.height; ++i)
            for (uint8_t c : {uint8_t(40 * n), uint8_t(i * 9), uint8_t(255 - i), uint8_t(255)}) picture.pixels.push_back(c);
        views.push_back(full_view(n, n < 3 ? encode_png_base64(picture) : std::string()));
    }
    doc["views"] = views;
    doc["presentation"] = {{"autoSec", 20}, {"fullscreen", false}, {"measurements", true}, {"pins", true}};
    doc["viewRestore"] = {{"camera", false}, {"section", false}, {"selection", true}, {"visibility", false}};
    std::ofstream(first) << doc.dump(2) << "\n";

    const std::string second = file("second.korvan");
    ChildResult r2 = run({first, "--save-scene", second});
    ASSERT_EQ(r2.exit_code, 0) << r2.out << r2.err;
    json back = read_json(second);
    ASSERT_TRUE(back.is_object()) << read_text_file(second);
    EXPECT_EQ(back["presentation"], doc["presentation"]);
    EXPECT_EQ(back["viewRestore"], doc["viewRestore"]);
    ASSERT_EQ(back["views"].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        json got = back["views"][i], want = views[i];
        // The pictures come back as the same pixels (the encoder may differ).
        int w0 = 0, h0 = 0, w1 = 0, h1 = 0;
        if (want["thumbPng"] == "") {
            EXPECT_EQ(got["thumbPng"], "") << i;
        } else {
            const std::vector<uint8_t> a = png_pixels_of(want["thumbPng"], w0, h0);
            const std::vector<uint8_t> b = png_pixels_of(got["thumbPng"], w1, h1);
            ASSERT_FALSE(a.empty());
            EXPECT_EQ(b, a) << i;
            EXPECT_EQ(std::make_pair(w1, h1), std::make_pair(w0, h0)) << i;
        }
        got.erase("thumbPng");
        want.erase("thumbPng");
        EXPECT_EQ(got, want) << i << "\n" << got.dump() << "\n" << want.dump();
    }
}

// The section DXF batch step: a plane through one closed box writes its one
// outline; the saved scene opened again with a plane beside every model
// writes nothing, says FAILED and exits with 2.
TEST_F(KorvanBatch, SectionDxfWritesTheOutlineOfTheCutBoxAndFailsBesideIt) {
    // glTF is Y up: the box's centre lands at scene y = 0.2, so y = 0.5 cuts it.
    const std::string model = write_parts_gltf(data.path.string(), {{"BOX", 0, 0, -0.2f}});
    const std::string dxf = file("out.dxf"), scene = file("s.korvan");
    ChildResult r = run({model, "--section", "y", "0.5", "--section-dxf", dxf, "--save-scene", scene});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "[section] wrote " + dxf + " (1 outlines)")) << r.out;
    const std::string text = read_text_file(dxf);
    EXPECT_TRUE(contains(text, "SECTION_CAD")) << text;
    EXPECT_TRUE(contains(text, "AC1009")) << text;

    const std::string none = file("none.dxf");
    ChildResult beside = run({scene, "--section", "y", "40", "--section-dxf", none, "--save-scene", file("t.korvan")});
    EXPECT_EQ(beside.exit_code, 2) << beside.out << beside.err;
    EXPECT_TRUE(contains(beside.out, "[section] FAILED " + none + " (0 outlines)")) << beside.out;
    EXPECT_FALSE(fs::exists(none));
}

namespace {

// The glTF as one GLB: its JSON without the buffer's file name, then its
// binary chunk, each padded to four bytes.
std::string write_glb(const std::string& gltf_path, const std::string& glb_path) {
    json doc = read_json(gltf_path);
    const std::string bin_path = fs::path(gltf_path).replace_extension(".bin").string();
    std::string bin = read_text_file(bin_path);
    doc["buffers"][0].erase("uri");
    std::string text = doc.dump();
    while (text.size() % 4) text += ' ';
    while (bin.size() % 4) bin += '\0';
    auto u32 = [](std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    std::string glb;
    u32(glb, 0x46546C67);  // "glTF"
    u32(glb, 2);
    u32(glb, uint32_t(12 + 8 + text.size() + 8 + bin.size()));
    u32(glb, uint32_t(text.size()));
    u32(glb, 0x4E4F534A);  // "JSON"
    glb += text;
    u32(glb, uint32_t(bin.size()));
    u32(glb, 0x004E4942);  // "BIN"
    glb += bin;
    std::ofstream(glb_path, std::ios::binary) << glb;
    return glb_path;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(KorvanBatch, ClashDeviationAndCompareRunFromTheCommandLine) {
    const std::string gltf = write_parts_gltf(data.path.string(), {{"PUMP", 0, 0, 0}, {"SHAFT", 0.5f, 0, 0}});
    const std::string model = write_glb(gltf, file("boxes.glb"));
    const std::string scan = write_splat_ply(data.path.string());
    const std::string scene = file("s.korvan");
    ChildResult first = run({scan, model, "--save-scene", scene});
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;

    const std::string clash = file("c.csv"), deviation = file("d.csv"), out = file("o.korvan");
    ChildResult r = run({scene, "--clash", clash, "--clash-clearance", "0.01", "--deviation", deviation, "--reference",
                         scan, "--save-scene", out});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "[clash] wrote " + clash + " (1 hard, 0 clearance, ")) << r.out;
    const std::string report = read_text_file(clash);
    EXPECT_EQ(report.rfind("# KORVAN clash report\n# clearance_m,0.01\n# tolerance_m,0.001\n"
                           "type,model_a,part_a,model_b,part_b,gap_m,x,y,z\nhard,\"boxes\",\"PUMP\",\"boxes\",\"SHAFT\",0,",
                           0),
              0u)
        << report;
    EXPECT_TRUE(contains(r.out, "[deviation] ")) << r.out;
    EXPECT_TRUE(contains(r.out, "[scene] --deviation wrote " + deviation + "\n")) << r.out;

    // The reference is the scan itself: every point matches, with no change.
    ASSERT_EQ(count_of(r.out, "[compare] "), 1u) << r.out;
    const size_t at = r.out.find("[compare] 100 / 100 points matched, mean delta ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const double mean = std::atof(r.out.c_str() + at + std::string("[compare] 100 / 100 points matched, mean delta ").size());
    EXPECT_LT(std::fabs(mean), 1e-4) << r.out;
    const size_t loaded = r.out.find("Reference loaded: scan.ply");
    ASSERT_NE(loaded, std::string::npos) << r.out;
    EXPECT_LT(loaded, at);

    // The clearance given on the command line is saved with the scene.
    const json saved = read_json(out);
    EXPECT_EQ(saved["clash"]["clearance"], 0.01) << saved["clash"].dump();
}

// The benchmark line's triangle count: every model's triangles, the
// generated ones included; -1 without the line.
long long bench_triangles(const std::string& out) {
    const size_t at = out.find("[bench] ");
    if (at == std::string::npos) return -1;
    const size_t t = out.find("triangles ", at);
    if (t == std::string::npos) return -1;
    return std::atoll(out.c_str() + t + 10);
}

TEST_F(KorvanBatch, APipeIsRebuiltFromItsSplineWhenTheSceneIsReopened) {
    // A scene of one spline with a pipe along it and nothing else, so every
    // triangle the benchmark counts is the pipe's.
    const std::string first = file("pipe.korvan");
    std::ofstream(first) << R"({"format": "korvan-scene", "version": 2, "splines": [{"name": "Duct", "type": 1,
        "uid": 41, "pts": [[0, 0, 0], [2, 0, 0], [2, 2, 0]], "uses": [{"kind": 2, "uid": 500, "sides": 12,
        "radius": 0.1, "elbow": 0.3}]}]})";
    const std::string second = file("pipe2.korvan");
    ChildResult r1 = run({first, "--bench", "10", "--save-after", "5", "--save-scene", second});
    ASSERT_EQ(r1.exit_code, 0) << r1.out << r1.err;
    const long long built = bench_triangles(r1.out);
    ASSERT_GT(built, 0) << r1.out;
    const json saved = read_json(second);
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["meshes"], json::array()) << "the pipe is not stored";
    ASSERT_EQ(saved["splines"].size(), 1u);
    ASSERT_EQ(saved["splines"][0]["uses"].size(), 1u);
    EXPECT_EQ(saved["splines"][0]["uses"][0]["uid"], 500);

    // Reopened from what was saved: the pipe is back, the same size.
    const std::string third = file("pipe3.korvan");
    ChildResult r2 = run({second, "--bench", "10", "--save-after", "5", "--save-scene", third});
    ASSERT_EQ(r2.exit_code, 0) << r2.out << r2.err;
    EXPECT_EQ(bench_triangles(r2.out), built) << r2.out;
    EXPECT_TRUE(contains(r2.out, "[bench] ")) << r2.out;
    EXPECT_EQ(read_json(third)["meshes"], json::array());
}
