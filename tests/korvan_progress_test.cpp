// Long work tells how far it is: a batch run prints "<tag> <done> / <total>
// <unit>, <N> s left" at most once a second and then its result line, and
// the window shows the progress box while the same work runs from a panel.
// The scene is a block of balls, each within the clearance of its
// neighbours, which a clash check takes a few seconds over.

#include <sched.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/desktop_run.h"
#include "tests/support/korvan_window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_pixels.h"
#include "tests/support/x11_windows.h"
#include "tests/support/xdotool.h"
#include "tests/support/xwindow.h"

namespace fs = std::filesystem;

namespace {

const std::string korvan = KORVAN_EXE;

// k x k x k balls of 0.5 m radius (4,800 triangles, one mesh for all), their
// centres 1.005 m apart: every ball 5 mm from its six neighbours. Returns
// the .gltf path.
std::string write_ball_block_gltf(const std::string& dir, int k) {
    const int stacks = 40, slices = 60;
    std::vector<float> positions;
    for (int i = 0; i <= stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            const double th = M_PI * i / stacks, ph = 2.0 * M_PI * j / slices;
            positions.insert(positions.end(), {float(0.5 * std::sin(th) * std::cos(ph)), float(0.5 * std::cos(th)),
                                               float(0.5 * std::sin(th) * std::sin(ph))});
        }
    std::vector<uint32_t> indices;
    for (int i = 0; i < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            const uint32_t a = uint32_t(i * slices + j), b = uint32_t((i + 1) * slices + j),
                           c = uint32_t((i + 1) * slices + (j + 1) % slices), d = uint32_t(i * slices + (j + 1) % slices);
            indices.insert(indices.end(), {a, c, b, a, d, c});
        }
    std::string bin(reinterpret_cast<const char*>(positions.data()), positions.size() * sizeof(float));
    const size_t index_at = bin.size();
    bin.append(reinterpret_cast<const char*>(indices.data()), indices.size() * sizeof(uint32_t));
    nlohmann::json doc = {
        {"asset", {{"version", "2.0"}}},
        {"buffers", {{{"uri", "balls.bin"}, {"byteLength", bin.size()}}}},
        {"bufferViews",
         {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", index_at}},
          {{"buffer", 0}, {"byteOffset", index_at}, {"byteLength", bin.size() - index_at}}}},
        {"accessors",
         {{{"bufferView", 0}, {"componentType", 5126}, {"count", positions.size() / 3}, {"type", "VEC3"},
           {"min", {-0.5, -0.5, -0.5}}, {"max", {0.5, 0.5, 0.5}}},
          {{"bufferView", 1}, {"componentType", 5125}, {"count", indices.size()}, {"type", "SCALAR"}}}},
        {"meshes", {{{"name", "ball"}, {"primitives", {{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}}}}}},
        {"nodes", nlohmann::json::array()}};
    nlohmann::json children = nlohmann::json::array();
    for (int x = 0; x < k; ++x)
        for (int y = 0; y < k; ++y)
            for (int z = 0; z < k; ++z) {
                children.push_back(doc["nodes"].size());
                doc["nodes"].push_back({{"name", "Ball_" + std::to_string(x) + "_" + std::to_string(y) + "_" +
                                                     std::to_string(z)},
                                        {"mesh", 0},
                                        {"translation", {1.005 * x, 1.005 * y, 1.005 * z}}});
            }
    doc["nodes"].push_back({{"name", "Balls"}, {"children", children}});
    doc["scenes"] = {{{"nodes", {doc["nodes"].size() - 1}}}};
    doc["scene"] = 0;
    std::ofstream(dir + "/balls.bin", std::ios::binary) << bin;
    std::ofstream(dir + "/balls.gltf") << doc.dump();
    return dir + "/balls.gltf";
}

// korvan on two of the processors this test may use, so that the check
// takes about as long on a machine of many cores as on one of few.
std::vector<std::string> on_two_processors(std::vector<std::string> argv) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return argv;
    std::string cpus;
    for (int c = 0, n = 0; c < CPU_SETSIZE && n < 2; ++c)
        if (CPU_ISSET(c, &set)) {
            cpus += (n++ ? "," : "") + std::to_string(c);
        }
    argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", cpus});
    return argv;
}

// A wavy sheet of side x side points `spacing` metres apart, as a binary
// point PLY.
std::string write_sheet_ply(const std::string& dir, int side, float spacing = 0.01f) {
    const std::string path = dir + "/sheet.ply";
    std::ofstream out(path, std::ios::binary);
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << side * side
        << "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar green"
           "\nproperty uchar blue\nend_header\n";
    std::string records;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const float p[3] = {spacing * float(i), spacing * float(j),
                                5.0f * spacing * std::sin(0.03f * float(i)) * std::cos(0.02f * float(j))};
            records.append(reinterpret_cast<const char*>(p), sizeof p);
            records += {char(i % 256), char(j % 256), char(100)};
        }
    out << records;
    return path;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Checks the progress lines of one piece of work in a run's output: each
// "<tag> <done> / <total> <unit>, <N> s left" (or "time left unknown"), one
// total, done never falling, and at most one line a second as the lines
// themselves tell it: the k-th line comes at least k seconds after the
// start, and its time left, rounded from elapsed x (total - done) / done,
// bounds the elapsed time from above. The result line `last` (a regular
// expression) comes after them. Returns how many progress lines there were.
size_t check_progress_lines(const std::string& out, const std::string& tag, const std::string& unit,
                            const std::string& last) {
    const std::regex progress("\\[" + tag + "\\] (\\d+) / (\\d+) " + unit + ", (?:(\\d+) s left|time left unknown)");
    const std::regex any_progress("\\[" + tag + "\\] \\d+ / .*");
    const std::regex result(last);
    size_t count = 0;
    uint64_t total = 0, done = 0;
    bool result_seen = false;
    for (const std::string& line : lines_of(out)) {
        if (std::regex_match(line, result)) {
            result_seen = true;
            continue;
        }
        if (!std::regex_match(line, any_progress)) continue;
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, progress)) << "not a progress line: " << line;
        if (m.empty()) continue;
        EXPECT_FALSE(result_seen) << "a progress line after the result: " << line;
        ++count;
        const uint64_t d = std::stoull(m[1]), t = std::stoull(m[2]);
        if (count == 1) total = t;
        EXPECT_EQ(t, total) << line;
        EXPECT_GE(d, done) << line;
        EXPECT_LE(d, t) << line;
        done = d;
        if (m[3].matched && d > 0 && d < t) {
            const double left = std::stod(m[3]);
            const double elapsed_at_most = (left + 0.5) * double(d) / double(t - d);
            EXPECT_GE(elapsed_at_most, double(count) - 1e-6)
                << "line " << count << " came within " << elapsed_at_most << " s of the start: " << line;
        }
    }
    EXPECT_TRUE(result_seen) << "no line " << last << "\n" << out;
    return count;
}

// The block's edge in balls. The sanitizers slow the check some tenfold, so
// their build takes a block of an eighth of the pairs, which lasts as long.
// Likewise the mesh export's sheet of splats: a quarter of them there.
#ifdef __SANITIZE_ADDRESS__
constexpr int kBlockEdge = 4;
constexpr int kMeshSheetSide = 350;
#else
constexpr int kBlockEdge = 8;
constexpr int kMeshSheetSide = 700;
#endif

// The side in points of the sheet the GeoTIFF exports rasterise; the
// sanitizers' build takes a quarter of the points.
#ifdef __SANITIZE_ADDRESS__
constexpr int kSheetSide = 175;
#else
constexpr int kSheetSide = 350;
#endif
// The side of the sheet written out as PTS, whose lines take a second or
// more; the sanitizers slow the writer some tenfold.
#ifdef __SANITIZE_ADDRESS__
constexpr int kPointSheetSide = 350;
#else
constexpr int kPointSheetSide = 700;
#endif

class KorvanProgress : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        balls_ = write_ball_block_gltf(data_.path.string(), kBlockEdge);
    }
    ChildResult run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {korvan};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_child(on_two_processors(argv), {{"LOCALAPPDATA", data_.path.string()}, {"SDL_AUDIODRIVER", "dummy"}}, 240.0);
    }
    std::string file(const std::string& name) const { return (data_.path / name).string(); }

    TempDir data_;
    std::string balls_;
};

// The window's background behind the box, the balls' shaded grey.
bool background(uint32_t p) { return std::abs(red(p) - 26) + std::abs(green(p) - 26) + std::abs(blue(p) - 28) <= 6; }
bool ball_grey(uint32_t p) { return red(p) > 90 && std::abs(red(p) - blue(p)) < 20; }
// The theme's accent, which fills the box's bar.
bool bar_colour(uint32_t p) { return std::abs(red(p) - 96) + std::abs(green(p) - 180) + std::abs(blue(p) - 197) <= 45; }

// While the progress box shows, the middle of the view is the window's
// background and the box's bar (bottom centre, 300 pixels wide) is in the
// theme's accent.
bool progress_box_shown(const XWindowImage& image) {
    const PixelBox middle = {image.width / 2 - 40, image.height / 2 - 40, image.width / 2 + 40, image.height / 2 + 40};
    const PixelBox bar = {image.width / 2 - 150, image.height - 45, image.width / 2 + 150, image.height - 20};
    return count_pixels(image, middle, background) > 6000 && count_pixels(image, bar, bar_colour) > 300;
}

// Pressed and let go a few frames apart: a scan's frames are slow.
void press_slowly(unsigned long w, int x, int y) {
    move_pointer(w, x, y);
    pause_frames(w);
    xdo({"mousedown", "1"});
    pause_frames(w);
    xdo({"mouseup", "1"});
}

// Whether the window's pixel at (x, y) is near the colour.
bool pixel_near(unsigned long w, int x, int y, int r, int g, int b) {
    const uint32_t p = capture_window(w).pixel(x, y);
    return std::abs(red(p) - r) + std::abs(green(p) - g) + std::abs(blue(p) - b) <= 24;
}

}  // namespace

// --clash over CAD parts: the pair tests report as they go, then the
// report's line.
TEST_F(KorvanProgress, BatchClashOfTheCadReportsItsPairsAtMostOnceASecond) {
    const ChildResult r = run({balls_, "--clash", file("c.csv"), "--clash-clearance", "0.3", "--save-scene",
                               file("o.korvan")});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const size_t lines = check_progress_lines(r.out, "clash", "pairs",
                                              "\\[clash\\] wrote " + file("c.csv") + " \\(0 hard, \\d+ clearance, .* s\\)");
    EXPECT_GE(lines, 1u) << "the check took over a second and told nothing\n" << r.out;
}

// "Run check" in the Clash tab: the box shows the check's bar while it
// runs, on the window's background as no frame of the scene is drawn
// meanwhile, and goes when it is done; the log has the lines a batch run
// prints.
TEST_F(KorvanProgress, TheClashTabsRunShowsTheProgressBoxWhileItRuns) {
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    // The clearance that makes the check take its seconds, saved with the scene.
    const std::string scene = file("balls.korvan");
    ASSERT_EQ(run({balls_, "--clash", file("c.csv"), "--clash-clearance", "0.3", "--save-scene", scene}).exit_code, 0);
    XDisplay x;
    ASSERT_TRUE(x.ok());
    DesktopRun window(on_two_processors({korvan, scene, "--ui-panel", "adv"}),
                      {{"LOCALAPPDATA", data_.path.string()}, {"SDL_AUDIODRIVER", "dummy"}});
    const unsigned long w = wait_for_titled_window(x, window.pid(), "1 mesh", 60);  // taskset runs korvan in its place
    ASSERT_NE(w, 0u) << "no window showing the balls";
    const std::string log = (data_.path / "KORVAN/logs/korvan.log").string();
    // The balls fill the middle of the view, where the box hides them.
    const auto balls_shown = [](const XWindowImage& image) {
        const PixelBox middle = {image.width / 2 - 40, image.height / 2 - 40, image.width / 2 + 40, image.height / 2 + 40};
        return count_pixels(image, middle, ball_grey) > 3000;
    };
    XWindowImage image;
    ASSERT_TRUE(wait_until([&] { return balls_shown(image = capture_window(w)); }, 60)) << "no balls drawn";
    EXPECT_FALSE(progress_box_shown(image));
    EXPECT_EQ(read_text_file(log).find("[clash] wrote"), std::string::npos);

    // "Run check", the last row of the Clash tab, pressed and let go a few
    // frames apart: the frames of this scene on two processors are slow.
    move_pointer(w, 98, 295);
    pause_frames(w);
    xdo({"mousedown", "1"});
    pause_frames(w);
    xdo({"mouseup", "1"});
    EXPECT_TRUE(wait_until([&] { return progress_box_shown(image = capture_window(w)); }, 60)) << "no progress box";
    // Done: the box goes and the balls are back.
    EXPECT_TRUE(wait_until([&] { return balls_shown(image = capture_window(w)) && !progress_box_shown(image); }, 120));
    const std::string text = read_text_file(log);
    EXPECT_TRUE(std::regex_search(text, std::regex("\\[clash\\] \\d+ / \\d+ pairs, \\d+ s left"))) << text;
}

// The Export tab's "Export FBX...": the surface, its texture and the files
// are made while the box shows how far the export is (a bar of 300 accent
// pixels is one filled to a twentieth at least), and the files are written.
// How long the export takes depends on the processors, so its console
// lines are left to the clash's tests, which share their code.
TEST_F(KorvanProgress, TheMeshExportShowsTheProgressBoxWhileItRuns) {
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    const std::string scan = write_sheet_ply(data_.path.string(), kMeshSheetSide);
    const std::string fbx = file("sheet.fbx");
    XDisplay x;
    ASSERT_TRUE(x.ok());
    // On every processor: a scan's frames on two would take seconds each.
    DesktopRun window({korvan, scan, "--ui-panel", "export"},
                      {{"LOCALAPPDATA", data_.path.string()}, {"SDL_AUDIODRIVER", "dummy"},
                       {"KORVAN_DIALOG_ANSWERS", fbx}});
    const unsigned long w =
        wait_for_titled_window(x, window.pid(), std::to_string(kMeshSheetSide * kMeshSheetSide) + " splats", 60);
    ASSERT_NE(w, 0u) << "no window showing the scan";
    const std::string log = (data_.path / "KORVAN/logs/korvan.log").string();
    XWindowImage image;
    // The Export tab's "Mesh (FBX)" header; once open, the panel reaches
    // down over the black behind the scan (its background over black), and
    // its "Export FBX..." button.
    ASSERT_TRUE(wait_until([&] { return pixel_near(w, 200, 312, 50, 88, 96); }, 60)) << "no Mesh (FBX) header";
    const auto section_open = [&] { return pixel_near(w, 200, 530, 12, 13, 15); };
    EXPECT_FALSE(section_open());
    press_slowly(w, 124, 312);
    ASSERT_TRUE(wait_until(section_open, 30)) << "the Mesh (FBX) section did not open";
    press_slowly(w, 105, 475);
    EXPECT_TRUE(wait_until([&] { return progress_box_shown(image = capture_window(w)); }, 60)) << "no progress box";
    EXPECT_TRUE(wait_until([&] { return fs::exists(fbx) && !progress_box_shown(capture_window(w)); }, 120));
    const std::string text = read_text_file(log);
    EXPECT_NE(text.find("[status] Mesh exported: "), std::string::npos) << text;
}


// The Export panel's GeoTIFF buttons and its volume: the raster and its
// file are made while the box shows how far they are, and the files are
// written (the index map takes the DSM's road); then "Compute Volume"
// rasterises the same way, and its figures are shown. The sheet's points lie 40 cm apart, so
// that every splat reaches some hundreds of cells of 5 cm and the raster
// takes its seconds.
TEST_F(KorvanProgress, TheGeoTiffExportsAndTheVolumeShowTheProgressBoxWhileTheyRun) {
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    const std::string scan = write_sheet_ply(data_.path.string(), kSheetSide, 0.4f);
    const struct {
        const char* button;
        int x, y;
        std::string file;
        const char* status;
    } exports[] = {
        {"Export Orthomosaic...", 130, 166, file("o.tif"), "[status] Orthomosaic: "},
        {"Export DSM...", 250, 166, file("d.tif"), "[status] DSM: "},
    };
    std::string answers;
    for (const auto& e : exports) answers += e.file + "\n";
    XDisplay x;
    ASSERT_TRUE(x.ok());
    DesktopRun window({korvan, scan, "--ui-panel", "export"},
                      {{"LOCALAPPDATA", data_.path.string()}, {"SDL_AUDIODRIVER", "dummy"},
                       {"KORVAN_DIALOG_ANSWERS", answers}});
    const unsigned long w =
        wait_for_titled_window(x, window.pid(), std::to_string(kSheetSide * kSheetSide) + " splats", 60);
    ASSERT_NE(w, 0u) << "no window showing the scan";
    const std::string log = (data_.path / "KORVAN/logs/korvan.log").string();
    for (const auto& e : exports) {
        SCOPED_TRACE(e.button);
        EXPECT_FALSE(progress_box_shown(capture_window(w)));
        press_slowly(w, e.x, e.y);
        EXPECT_TRUE(wait_until([&] { return progress_box_shown(capture_window(w)); }, 60)) << "no progress box";
        EXPECT_TRUE(wait_until([&] { return fs::exists(e.file) && !progress_box_shown(capture_window(w)); }, 120));
        EXPECT_TRUE(wait_until([&] { return read_text_file(log).find(e.status) != std::string::npos; }, 30))
            << read_text_file(log);
    }

    // The Volume header opens over the Point Cloud header's place; once the
    // volume is computed its figures push that header further down.
    const auto header_at = [&](int py) {
        const uint32_t p = capture_window(w).pixel(200, py);
        return std::abs(red(p) - 50) + std::abs(green(p) - 88) + std::abs(blue(p) - 96) <= 24;
    };
    ASSERT_TRUE(header_at(262)) << "no Volume header";
    press_slowly(w, 124, 262);
    ASSERT_TRUE(wait_until([&] { return header_at(513); }, 30)) << "the Volume section did not open";
    press_slowly(w, 118, 488);
    EXPECT_TRUE(wait_until([&] { return progress_box_shown(capture_window(w)); }, 60)) << "no progress box for the volume";
    EXPECT_TRUE(wait_until([&] { return !header_at(513) && !progress_box_shown(capture_window(w)); }, 120))
        << "no volume shown";
}

// The Point Cloud section's "Export PTS...": the lines are written while the
// box shows how many points are out, and the file holds them all.
TEST_F(KorvanProgress, ThePtsExportShowsTheProgressBoxWhileItRuns) {
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    const std::string scan = write_sheet_ply(data_.path.string(), kPointSheetSide);
    const std::string pts = file("sheet.pts");
    XDisplay x;
    ASSERT_TRUE(x.ok());
    DesktopRun window({korvan, scan, "--ui-panel", "export"},
                      {{"LOCALAPPDATA", data_.path.string()}, {"SDL_AUDIODRIVER", "dummy"},
                       {"KORVAN_DIALOG_ANSWERS", pts}});
    const int points = kPointSheetSide * kPointSheetSide;
    const unsigned long w = wait_for_titled_window(x, window.pid(), std::to_string(points) + " splats", 60);
    ASSERT_NE(w, 0u) << "no window showing the scan";
    const std::string log = (data_.path / "KORVAN/logs/korvan.log").string();
    // The "Point Cloud" header; once open, its text line stands where the
    // Mesh (FBX) header was, on the panel's background.
    ASSERT_TRUE(wait_until([&] { return pixel_near(w, 200, 287, 50, 88, 96); }, 60)) << "no Point Cloud header";
    press_slowly(w, 124, 287);
    ASSERT_TRUE(wait_until([&] { return !pixel_near(w, 200, 312, 50, 88, 96); }, 30)) << "the section did not open";
    press_slowly(w, 105, 331);
    EXPECT_TRUE(wait_until([&] { return progress_box_shown(capture_window(w)); }, 60)) << "no progress box";
    EXPECT_TRUE(wait_until([&] { return fs::exists(pts) && !progress_box_shown(capture_window(w)); }, 120));
    EXPECT_TRUE(wait_until([&] {
        return read_text_file(log).find("[status] " + std::to_string(points) + " points exported to PTS") !=
               std::string::npos;
    }, 30)) << read_text_file(log);
    std::ifstream in(pts);
    std::string count;
    std::getline(in, count);
    EXPECT_EQ(count, std::to_string(points));
}
