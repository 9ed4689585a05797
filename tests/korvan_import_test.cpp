// korvan started with a splat PLY on its command line: the file goes through
// the import job and the hand-over into the scene.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "import/splat_writers.h"
#include "tests/support/child_process.h"
#include "tests/support/desktop_run.h"
#include "tests/support/korvan_window.h"
#include "tests/support/splat_grid.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xwindow.h"
#include "tiler/test_fixtures.h"

namespace {

const std::string korvan = KORVAN_EXE;

bool splat_red(uint32_t p) {
    const int r = int(p >> 16 & 255), g = int(p >> 8 & 255), b = int(p & 255);
    return r > 120 && r > g + 60 && r > b + 60;
}
// Pixels of the splats' red: red well above green and blue.
int red_pixels(const XWindowImage& image) {
    int n = 0;
    for (uint32_t p : image.pixels) n += splat_red(p) ? 1 : 0;
    return n;
}
// Where those pixels lie on average, in fractions of the window's size.
glm::dvec2 red_centre(const XWindowImage& image) {
    glm::dvec2 sum(0.0);
    double n = 0.0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (splat_red(image.pixel(x, y))) {
                sum += glm::dvec2(x, y);
                n += 1.0;
            }
    return n > 0.0 ? sum / n / glm::dvec2(image.width, image.height) : glm::dvec2(-1.0);
}
}  // namespace

TEST(KorvanImport, SplatPlyOnTheCommandLineIsLoadedAndDrawn) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    TempDir data;
    const std::string scan = data.file("scan.ply");
    SplatSet set = splat_grid(20, 0.1f, glm::vec3(1.7f, -1.5f, -1.5f));  // degree-0 coefficients of a strong red
    set.splats[3].opacity = 0.001f;  // culled on the way in
    ASSERT_EQ(save_ply(scan, set, PointMask{}, glm::dvec3(0.0)), 400);
    ChildProcess child({korvan, "--quit-after", "10", scan}, {{"LOCALAPPDATA", data.path.string()}});

    // Once the title counts the splats, the frames show them: the framed
    // square of red splats fills a good part of the view, where the empty
    // scene's backdrop has none of that red.
    std::string title;
    XWindowImage image;
    int red = 0;
    for (int attempt = 0; attempt < 40 && red < 20000; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const unsigned long id = find_window_by_title_prefix("KORVAN v1.7.0");
        if (!id) continue;
        title = window_title(id);
        if (title.find("  |  399 splats  |  ") == std::string::npos) continue;
        image = capture_window(id);
        red = red_pixels(image);
    }
    const char* shots = std::getenv("KORVAN_TEST_SHOTS");
    if (shots && image.width > 0) {
        std::ofstream ppm(std::string(shots) + "/import_scan_ply.ppm", std::ios::binary);
        ppm << "P6\n" << image.width << " " << image.height << "\n255\n";
        for (uint32_t p : image.pixels) ppm << char(p >> 16 & 255) << char(p >> 8 & 255) << char(p & 255);
    }
    EXPECT_NE(title.find("  |  399 splats  |  "), std::string::npos) << title;
    ASSERT_GT(image.width, 0);
    EXPECT_GT(red, 20000) << "the splats are not drawn (" << red << " red pixels of " << image.pixels.size() << ")";
    // The camera framed the cloud: it sits in the middle of the view.
    const glm::dvec2 centre = red_centre(image);
    EXPECT_NEAR(centre.x, 0.5, 0.1);
    EXPECT_NEAR(centre.y, 0.5, 0.1);

    ChildResult r = child.wait(60.0);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[import] culled 1 invisible splats\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Loaded 399 splats from: " + scan + "\n"), std::string::npos) << r.out;
}

TEST(KorvanImport, TheEmptySceneShowsNoneOfTheSplatRed) {
    // The other half of the pixel check above: without a file the same
    // measure stays far below its threshold.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    TempDir data;
    ChildProcess child({korvan, "--quit-after", "6"}, {{"LOCALAPPDATA", data.path.string()}});
    XWindowImage image;
    for (int attempt = 0; attempt < 40 && image.width == 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const unsigned long id = find_window_by_title_prefix("KORVAN v1.7.0");
        if (id && window_title(id).find("FPS") != std::string::npos) image = capture_window(id);
    }
    ASSERT_GT(image.width, 0);
    EXPECT_LT(red_pixels(image), 2000);
    EXPECT_EQ(child.wait(60.0).exit_code, 0);
}

namespace {
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The cache entries of the data folder with the given ending.
int cache_entries(const std::string& data, const std::string& ending) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(data + "/KORVAN/cache")) {
        const std::string name = e.path().filename().string();
        if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) ++n;
    }
    return n;
}
}  // namespace

TEST(KorvanImport, AScanGoesThroughVardoOnceAndThenComesFromTheCache) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    std::error_code ec;
    const std::string scan =
        std::filesystem::weakly_canonical(std::string(KORVAN_TESTDATA) + "/e57/bunnyInt32.e57", ec).string();
    if (!std::filesystem::exists(scan)) GTEST_SKIP() << "no test data at " << scan;
    TempDir data;
    ChildResult first = run_child({korvan, "--quit-after", "10", scan}, {{"LOCALAPPDATA", data.path.string()}}, 90.0);
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    EXPECT_EQ(count(first.out, "[import] converting: "), 1u) << first.out;
    EXPECT_NE(first.out.find("Loaded 30571 splats from: " + scan + "\n"), std::string::npos) << first.out;
    EXPECT_EQ(cache_entries(data.path.string(), ".tiles"), 1);
    EXPECT_EQ(cache_entries(data.path.string(), ".partial"), 0);

    ChildResult second = run_child({korvan, "--quit-after", "10", scan}, {{"LOCALAPPDATA", data.path.string()}}, 90.0);
    ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_EQ(count(second.out, "[import] converting: "), 0u) << second.out;
    EXPECT_NE(second.out.find("[import] using the cached conversion "), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("Loaded 30571 splats from: " + scan + "\n"), std::string::npos) << second.out;
}

TEST(KorvanImport, AnStlFileGoesThroughOstvaneIntoTheCache) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    TempDir data;
    const std::string part = data.file("part.stl");
    std::ofstream(part) << "solid wedge\n"
                           "facet normal 0 0 -1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
                           "facet normal 0 -1 0\nouter loop\nvertex 0 0 0\nvertex 0 0 1\nvertex 1 0 0\nendloop\nendfacet\n"
                           "endsolid wedge\n";
    ChildResult r = run_child({korvan, "--quit-after", "10", part}, {{"LOCALAPPDATA", data.path.string()}}, 90.0);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[import] converting: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ostvane"), std::string::npos) << r.out;
    EXPECT_EQ(cache_entries(data.path.string(), ".glb"), 1);
    EXPECT_EQ(cache_entries(data.path.string(), ".partial.glb"), 0);
    EXPECT_EQ(r.out.find("Import failed"), std::string::npos) << r.out;
}

namespace {

// A GLB file holding one triangle as one part.
void write_triangle_glb(const std::string& path) {
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::string json =
        R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":36}],)"
        R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36}],)"
        R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"nodes":[{"mesh":0,"name":"body"}],)"
        R"("scenes":[{"nodes":[0]}],"scene":0})";
    while (json.size() % 4) json += ' ';
    std::string out;
    auto put = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    put(0x46546C67u);  // "glTF"
    put(2);
    put(uint32_t(12 + 8 + json.size() + 8 + sizeof positions));
    put(uint32_t(json.size()));
    put(0x4E4F534Au);  // "JSON"
    out += json;
    put(uint32_t(sizeof positions));
    put(0x004E4942u);  // "BIN"
    out.append(reinterpret_cast<const char*>(positions), sizeof positions);
    std::ofstream(path, std::ios::binary) << out;
}

}  // namespace

TEST(KorvanImport, AModelOpenedThreeTimesGetsNumberedNames) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    TempDir data;
    const std::string pump = data.file("pump.glb");
    write_triangle_glb(pump);
    // The first file on the command line opens the scene, the others are
    // added to it.
    ChildResult r = run_child({korvan, "--quit-after", "10", pump, pump, pump}, {{"LOCALAPPDATA", data.path.string()}}, 60.0);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string tail = ": 1 parts, 1 triangles from: " + pump + "\n";
    const size_t first = r.out.find("[import] Loaded pump" + tail);
    const size_t second = r.out.find("[import] Loaded pump (2)" + tail);
    const size_t third = r.out.find("[import] Loaded pump (3)" + tail);
    ASSERT_NE(first, std::string::npos) << r.out;
    ASSERT_NE(second, std::string::npos) << r.out;
    ASSERT_NE(third, std::string::npos) << r.out;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_EQ(count(r.out, "[import] Loaded pump"), 3u) << r.out;
    EXPECT_EQ(r.out.find("Import failed"), std::string::npos) << r.out;
}

namespace {

// A copy of korvan in a folder of its own, beside a converter of the test's
// making: korvan looks for its converters beside its own program file.
struct KorvanWithConverter {
    TempDir folder;
    std::string exe;

    explicit KorvanWithConverter(const std::string& name, const std::string& script) {
        namespace fs = std::filesystem;
        exe = folder.file("korvan");
        fs::copy_file(korvan, exe);
        // The shipped fonts and samples it would find beside itself.
        const fs::path media = fs::path(korvan).parent_path() / "media";
        std::error_code ec;
        if (fs::exists(media)) fs::create_directory_symlink(media, folder.file("media"), ec);
        const std::string converter = folder.file(name);
        std::ofstream(converter) << "#!/bin/sh\n" << script << "\n";
        fs::permissions(converter, fs::perms::owner_all);
    }
};

}  // namespace

TEST(KorvanImport, ClosingDuringAConversionLeavesNoPartialOutput) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    TempDir data;
    const std::string started = data.file("converter.pid");
    // A converter that begins its output, says where it is, and keeps going.
    KorvanWithConverter k("vardo", "mkdir -p \"$3\"; echo tile > \"$3/n0.bin\"\n"
                                   "echo '{\"event\":\"progress\",\"stage\":\"octree\",\"fraction\":0.25}'\n"
                                   "echo $$ > '" + started + "'\n"
                                   "exec sleep 120");
    const std::string scan = data.file("site.e57");
    std::ofstream(scan) << "not read by the fake converter";
    ChildResult r = run_child({k.exe, "--quit-after", "4", scan}, {{"LOCALAPPDATA", data.path.string()}}, 60.0);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(count(r.out, "[import] converting: "), 1u) << r.out;
    // The converter had its partial folder in the cache when korvan closed.
    const std::string pid = read_text_file(started);
    ASSERT_FALSE(pid.empty()) << r.out;
    // It was ended with korvan, and its output went with it.
    EXPECT_NE(kill(std::stoi(pid), 0), 0);
    EXPECT_EQ(cache_entries(data.path.string(), ".partial"), 0);
    EXPECT_EQ(cache_entries(data.path.string(), ".tiles"), 0);
}

namespace {

std::string bunny_scan() {
    std::error_code ec;
    return std::filesystem::weakly_canonical(std::string(KORVAN_TESTDATA) + "/e57/bunnyInt32.e57", ec).string();
}

// The one ".tiles" entry of the data folder's cache.
std::string tiles_entry(const std::string& data) {
    for (const auto& e : std::filesystem::directory_iterator(data + "/KORVAN/cache"))
        if (e.path().extension() == ".tiles") return e.path().string();
    return {};
}

}  // namespace

TEST(KorvanImport, APointBudgetOfZeroInTheSettingsReadsTheWholeScan) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    const std::string scan = bunny_scan();
    if (!std::filesystem::exists(scan)) GTEST_SKIP() << "no test data at " << scan;
    TempDir data;
    std::filesystem::create_directories(data.path / "KORVAN");
    std::ofstream(data.path / "KORVAN" / "settings.json") << "{\n  \"pointBudget\": 0\n}\n";
    ChildResult r = run_child({korvan, "--quit-after", "10", scan}, {{"LOCALAPPDATA", data.path.string()}}, 90.0);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Import failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Loaded 30571 splats from: " + scan + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[status] Loaded 30571 points from bunnyInt32\n"), std::string::npos) << r.out;
}

TEST(KorvanImport, ADamagedCacheEntryIsConvertedAgainAndTheScanLoads) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    const std::string scan = bunny_scan();
    if (!std::filesystem::exists(scan)) GTEST_SKIP() << "no test data at " << scan;
    TempDir data;
    const EnvChanges env{{"LOCALAPPDATA", data.path.string()}};
    ChildResult first = run_child({korvan, "--quit-after", "10", scan}, env, 90.0);
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    const std::string entry = tiles_entry(data.path.string());
    ASSERT_FALSE(entry.empty()) << first.out;

    // As a crash in the middle of writing would leave it: the manifest cut
    // short, and one tile emptied.
    const std::string manifest = read_text_file(entry + "/manifest.json");
    ASSERT_GT(manifest.size(), 40u);
    std::ofstream(entry + "/manifest.json", std::ios::trunc) << manifest.substr(0, manifest.size() / 2);
    ChildResult second = run_child({korvan, "--quit-after", "10", scan}, env, 90.0);
    ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_NE(second.out.find("[cache] removed the unreadable entry " + std::filesystem::path(entry).filename().string() +
                              " (unrecognised tile manifest)"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(count(second.out, "[import] converting: "), 1u) << second.out;
    EXPECT_EQ(second.out.find("Import failed"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("Loaded 30571 splats from: " + scan + "\n"), std::string::npos) << second.out;

    // A tile emptied instead: the same once more, from the entry made again.
    for (const auto& e : std::filesystem::directory_iterator(entry))
        if (e.path().extension() == ".bin") {
            std::ofstream(e.path(), std::ios::trunc);
            break;
        }
    ChildResult third = run_child({korvan, "--quit-after", "10", scan}, env, 90.0);
    ASSERT_EQ(third.exit_code, 0) << third.out << third.err;
    EXPECT_NE(third.out.find("(a tile file is missing or truncated)"), std::string::npos) << third.out;
    EXPECT_EQ(count(third.out, "[import] converting: "), 1u) << third.out;
    EXPECT_NE(third.out.find("Loaded 30571 splats from: " + scan + "\n"), std::string::npos) << third.out;
}

namespace {

// The sample's colours: the vase's glaze is blue well above red and green,
// the plinth a light warm grey.
bool vase_blue(uint32_t p) {
    const int r = int(p >> 16 & 255), g = int(p >> 8 & 255), b = int(p & 255);
    return b > 90 && b > r + 50 && b > g + 20;
}
bool plinth_grey(uint32_t p) {
    const int r = int(p >> 16 & 255), g = int(p >> 8 & 255), b = int(p & 255);
    return r > 100 && r < 200 && std::abs(r - g) < 20 && r >= b && r - b < 35;
}

struct Colour {
    int pixels = 0;
    double mean_y = -1.0;  // in fractions of the height, 0 at the top
};
Colour find_colour(const XWindowImage& image, bool (*match)(uint32_t)) {
    Colour c;
    double sum = 0.0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (match(image.pixel(x, y))) {
                ++c.pixels;
                sum += y;
            }
    if (c.pixels > 0) c.mean_y = sum / c.pixels / image.height;
    return c;
}

void save_shot(const XWindowImage& image, const std::string& name) {
    const char* shots = std::getenv("KORVAN_TEST_SHOTS");
    if (!shots || image.width == 0) return;
    std::ofstream ppm(std::string(shots) + "/" + name + ".ppm", std::ios::binary);
    ppm << "P6\n" << image.width << " " << image.height << "\n255\n";
    for (uint32_t p : image.pixels) ppm << char(p >> 16 & 255) << char(p >> 8 & 255) << char(p & 255);
}

}  // namespace

TEST(KorvanImport, TheOpenedSampleShowsTheVaseUprightOnItsPlinth) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    const std::string sample = (std::filesystem::path(korvan).parent_path() / "media" / "samples" / "QTS.korvan").string();
    ASSERT_TRUE(std::filesystem::exists(sample)) << sample;
    TempDir data;
    // What "Try the sample" does: the sample scene opened in place of the
    // empty one.
    // The sample takes a while to load when the machine is busy: the window
    // stays open long enough for that, and is looked at until it shows.
    ChildProcess child({korvan, "--quit-after", "30", sample}, {{"LOCALAPPDATA", data.path.string()}});
    XWindowImage image;
    Colour blue, grey;
    for (int attempt = 0; attempt < 140 && blue.pixels < 400; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const unsigned long id = find_window_by_title_prefix("KORVAN v1.7.0");
        if (!id || window_title(id).find(" splats  |  ") == std::string::npos) continue;
        image = capture_window(id);
        blue = find_colour(image, vase_blue);
        grey = find_colour(image, plinth_grey);
    }
    save_shot(image, "opened_sample");
    ASSERT_GT(image.width, 0);
    // Seen from the side, the vase's glaze shows, and it stands above the
    // plinth: seen from below, the plinth's underside hides it.
    EXPECT_GT(blue.pixels, 400) << "the vase is not seen (" << grey.pixels << " plinth pixels)";
    EXPECT_GT(grey.pixels, 400);
    EXPECT_LT(blue.mean_y, grey.mean_y) << "the vase is not above its plinth";
    EXPECT_EQ(child.wait(60.0).exit_code, 0);
}


TEST(KorvanImport, RecordsThatAreNotFiniteAreDroppedAndCountedInTheLoadLines) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    TempDir data;
    // Old-Mac line endings (CR only) and a row holding "nan"; a point PLY
    // with an infinite coordinate, added to the scene after it.
    const std::string pts = data.file("site.pts");
    std::ofstream(pts, std::ios::binary) << "4\r1 2 3 10 200 100 50\r4 nan 6 20 200 100 50\r7 8 9 30 200 100 50\r"
                                            "1 5 9 40 200 100 50\r";
    const std::string ply = data.file("more.ply");
    std::ofstream(ply, std::ios::binary) << "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                                            "property float y\nproperty float z\nend_header\n1 1 1\ninf 2 2\n3 3 3\n";
    ChildResult r = run_child({korvan, "--quit-after", "10", pts, ply}, {{"LOCALAPPDATA", data.path.string()}}, 60.0);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Import failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Loaded 3 splats from: " + pts + ", 1 record with non-finite values dropped\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[status] Loaded 3 points from site, 1 record with non-finite values dropped\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[status] Added 2 points from more"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", 1 record with non-finite values dropped\n", r.out.find("[status] Added 2 points from more")),
              std::string::npos)
        << r.out;
}

namespace {

// A survey of 41 x 21 points on a 100 by 50 unit rectangle that rises by
// 10 units across it, starting at (1000, 2000, 100) units, with the given
// coordinate system records.
std::string write_survey_las(const TempDir& dir, const std::string& name, uint8_t minor, uint8_t format,
                             uint16_t encoding, const std::vector<tiler::testing::LasFixtureVlr>& vlrs) {
    tiler::testing::LasFixture f;
    f.minor = minor;
    f.format = format;
    f.global_encoding = encoding;
    f.vlrs = vlrs;
    for (int i = 0; i <= 40; ++i)
        for (int j = 0; j <= 20; ++j)
            f.points.push_back({100000 + 250 * i, 200000 + 250 * j, 10000 + 25 * i, 100, {}});
    const std::string path = dir.file(name + ".las");
    tiler::testing::write_bytes(path, tiler::testing::make_las(f));
    return path;
}

std::vector<unsigned char> geokey_bytes(const std::vector<uint16_t>& keys) {
    std::vector<unsigned char> b(keys.size() * 2);
    std::memcpy(b.data(), keys.data(), b.size());
    return b;
}

}  // namespace

TEST(KorvanImport, AScanInFeetIsConvertedToMetresAndTheStatusLineSaysSo) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    TempDir data;
    const std::string feet_wkt =
        R"(COMPD_CS["Oregon ft + NAVD88 ft",PROJCS["NAD83 / Oregon GIC Lambert ft",GEOGCS["NAD83",)"
        R"(UNIT["degree",0.0174532925199433]],PROJECTION["Lambert_Conformal_Conic_2SP"],UNIT["foot",0.3048],)"
        R"(AUTHORITY["EPSG","2992"]],VERT_CS["NAVD88 height ft",VERT_DATUM["NAVD88",2005],UNIT["foot",0.3048]]])";
    const std::string metres_wkt =
        R"(PROJCS["WGS 84 / UTM zone 33N",GEOGCS["WGS 84",UNIT["degree",0.0174532925199433]],)"
        R"(PROJECTION["Transverse_Mercator"],UNIT["metre",1],AUTHORITY["EPSG","32633"]])";
    struct Case {
        std::string las;
        double metres_per_unit;
    };
    const Case cases[] = {
        {write_survey_las(data, "wkt_feet", 4, 6, 1u << 4,
                          {{"LASF_Projection", 2112, tiler::testing::fixture_bytes(feet_wkt)}}),
         0.3048},
        {write_survey_las(data, "keys_us_feet", 2, 1, 0,
                          {{"LASF_Projection", 34735,
                            geokey_bytes({1, 1, 0, 3, 3072, 0, 1, 2992, 3076, 0, 1, 9003, 4099, 0, 1, 9003})}}),
         1200.0 / 3937.0},
        {write_survey_las(data, "wkt_metres", 4, 6, 1u << 4,
                          {{"LASF_Projection", 2112, tiler::testing::fixture_bytes(metres_wkt)}}),
         1.0},
    };
    for (const Case& c : cases) {
        const std::string stem = std::filesystem::path(c.las).stem().string();
        const std::string doc = data.file(stem + ".korvan");
        ChildResult r = run_child({korvan, c.las, "--save-scene", doc}, {{"LOCALAPPDATA", data.path.string()}}, 90.0);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const std::string loaded = "[status] Loaded 861 points from " + stem;
        const size_t at = r.out.find(loaded);
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        if (c.metres_per_unit != 1.0)
            EXPECT_EQ(line, loaded + ", feet converted to metres");
        else
            EXPECT_EQ(line, loaded);
        // The scene's origin is the first point's, in metres.
        const nlohmann::json scene = nlohmann::json::parse(read_text_file(doc));
        ASSERT_TRUE(scene.contains("origin")) << scene.dump();
        EXPECT_DOUBLE_EQ(scene["origin"][0].get<double>(), std::floor(1000.0 * c.metres_per_unit)) << stem;
        EXPECT_DOUBLE_EQ(scene["origin"][1].get<double>(), std::floor(2000.0 * c.metres_per_unit)) << stem;
        EXPECT_DOUBLE_EQ(scene["origin"][2].get<double>(), std::floor(100.0 * c.metres_per_unit)) << stem;
    }
}

namespace {

// The spread of the brightness of the lit pixels in the middle of the view,
// where the framed cloud lies (the toolbar and the logo stay outside).
double lit_brightness_spread(const XWindowImage& image, int* lit) {
    double sum = 0.0, sum2 = 0.0;
    int n = 0;
    for (int y = image.height * 15 / 100; y < image.height * 85 / 100; ++y)
        for (int x = image.width * 20 / 100; x < image.width * 80 / 100; ++x) {
            const uint32_t p = image.pixel(x, y);
            const double l = 0.299 * double(p >> 16 & 255) + 0.587 * double(p >> 8 & 255) + 0.114 * double(p & 255);
            if (l <= 120.0) continue;
            sum += l;
            sum2 += l * l;
            ++n;
        }
    *lit = n;
    if (n == 0) return 0.0;
    const double mean = sum / n;
    return std::sqrt(std::max(0.0, sum2 / n - mean * mean));
}

}  // namespace

// A scan with neither colour nor intensity is shaded by its surfaces, so
// its shape shows instead of one flat grey.
TEST(KorvanImport, AScanWithoutColourIsShadedSoItsShapeShows) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    const std::string scan = bunny_scan();
    if (!std::filesystem::exists(scan)) GTEST_SKIP() << "no test data at " << scan;
    TempDir data;
    // Ended once its window has been looked at (the child goes with the object).
    ChildProcess child({korvan, "--quit-after", "180", scan}, {{"LOCALAPPDATA", data.path.string()}});
    XWindowImage image;
    int lit = 0;
    for (int attempt = 0; attempt < 750 && lit < 20000; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const unsigned long id = find_window_by_title_prefix("KORVAN v1.7.0");
        if (!id || window_title(id).find("  |  30571 splats  |  ") == std::string::npos) continue;
        image = capture_window(id);
        lit_brightness_spread(image, &lit);
    }
    save_shot(image, "uncoloured_scan");
    ASSERT_GT(lit, 20000) << "the scan is not drawn";
    // One flat grey spreads by a few levels at its soft edges only; the lit
    // surfaces of the bunny by several times that.
    EXPECT_GT(lit_brightness_spread(image, &lit), 18.0);
}

namespace {

// Measures between two points of the survey of write_survey_las with the
// Measure tool, as a user does, saves the scene (Ctrl+S) and returns the
// stored distance; -1, with a failure that names the step, when that did
// not happen.
double measured_distance(const std::string& las) {
    const auto failed = [&](const char* step) {
        ADD_FAILURE() << las << ": " << step;
        return -1.0;
    };
    XDisplay x;
    if (!x.ok()) return failed("no X display");
    TempDir data;  // a data folder of its own: nothing to recover from the run before
    const std::string doc = las + ".korvan";
    DesktopRun run({korvan, las}, {{"LOCALAPPDATA", data.path.string()}, {"KORVAN_DIALOG_ANSWERS", doc},
                                   {"SDL_AUDIODRIVER", "dummy"}});
    const unsigned long w = wait_for_titled_window(x, run.pid(), "861 splats", 90);
    if (w == 0) return failed("no window showing the survey");
    if (!wait_for_still_window(w, 120)) return failed("the view never came to rest");  // framed the survey
    if (!click_and_settle(w, 29, 119)) return failed("the Measure Tool did not open");
    // Two points on the survey, framed in the middle of the view.
    if (!click_and_settle(w, 560, 430)) return failed("the first point was not drawn");
    if (!click_and_settle(w, 700, 400)) return failed("the second point was not drawn");
    if (!click_and_settle(w, 84, 122)) return failed("the panel's Finish changed nothing");
    move_pointer(w, 1200, 700);
    pause_frames(w);
    xdo({"key", "ctrl+s"});
    if (!wait_until([&] { return std::filesystem::exists(doc) && std::filesystem::file_size(doc) > 0; }, 60))
        return failed("Ctrl+S saved no document");
    pause_ms(500);  // the writer has closed the file
    const nlohmann::json scene = nlohmann::json::parse(read_text_file(doc), nullptr, false);
    if (!scene.is_object()) return failed("the saved document is no JSON");
    if (!scene.contains("measurements") || scene["measurements"].size() != 1)
        return failed(("the document holds no single measurement: " + scene.value("measurements", nlohmann::json::array()).dump()).c_str());
    return scene["measurements"][0]["value"].get<double>();
}

}  // namespace

// The same survey in feet and in metres, measured at the same places in the
// view (which frames each whole): the length in feet is 0.3048 of the other.
TEST(KorvanImport, AMeasuredLengthOfAScanInFeetIsInMetres) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    TempDir data;
    const std::string feet = write_survey_las(
        data, "feet", 4, 6, 1u << 4,
        {{"LASF_Projection", 2112, tiler::testing::fixture_bytes(R"(PROJCS["Oregon ft",UNIT["foot",0.3048]])")}});
    const std::string metres = write_survey_las(
        data, "metres", 4, 6, 1u << 4,
        {{"LASF_Projection", 2112, tiler::testing::fixture_bytes(R"(PROJCS["UTM 33N",UNIT["metre",1]])")}});
    const double in_feet_file = measured_distance(feet);
    const double in_metres_file = measured_distance(metres);
    ASSERT_GT(in_feet_file, 0.0) << "no measurement of the survey in feet was saved";
    ASSERT_GT(in_metres_file, 0.0) << "no measurement of the survey in metres was saved";
    EXPECT_NEAR(in_feet_file / in_metres_file, 0.3048, 0.01) << in_feet_file << " m against " << in_metres_file;
}
