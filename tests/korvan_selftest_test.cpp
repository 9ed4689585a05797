// korvan started as a process in self-test mode: the graphics-class check,
// the start-up preset line, the frame-time benchmark on a small scene and on
// an empty one.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "import/splat_writers.h"
#include "tests/support/child_process.h"
#include "tests/support/splat_grid.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string korvan = KORVAN_EXE;

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

// The search resumes one character after each hit, so overlapping hits count: "aa" occurs twice in
// "aaa". The patterns used below cannot overlap themselves.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// 20 x 20 splats in a square.
void write_splats(const std::string& path) {
    // The 400 splats checked here are the same 400 the benchmark line must report.
    ASSERT_EQ(save_ply(path, splat_grid(20, 0.1f, glm::vec3(0.2f, 0.8f, 0.2f)), PointMask{}, glm::dvec3(0.0)), 400);
}

// A GLB holding one part: a quad of two triangles.
void write_quad_glb(const std::string& path) {
    // Four corners of three 4-byte floats take 48 bytes and six 2-byte indices take 12, together
    // the 60 bytes the JSON declares.
    const float positions[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    std::string bin(reinterpret_cast<const char*>(positions), sizeof positions);
    bin.append(reinterpret_cast<const char*>(indices), sizeof indices);
    // Lengths, counts and bounds are written out by hand, so a change to the arrays above needs
    // the same change here.
    std::string json =
        R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":60}],)"
        R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":12}],)"
        R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)"
        R"({"bufferView":1,"componentType":5123,"count":6,"type":"SCALAR"}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],"nodes":[{"mesh":0,"name":"plate"}],)"
        R"("scenes":[{"nodes":[0]}],"scene":0})";
    while (json.size() % 4) json += ' ';
    while (bin.size() % 4) bin += '\0';
    std::string out;
    // Copies the number in the machine's own byte order. GLB is little-endian, so this suits
    // little-endian hosts.
    auto put = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    put(0x46546C67u);  // "glTF"
    put(2);
    // The total covers the 12-byte file header and both chunks, each with 8 bytes of its own
    // header. It is taken after the padding, since GLB chunks must end on a multiple of 4 and the
    // sizes include the filler.
    put(uint32_t(12 + 8 + json.size() + 8 + bin.size()));
    put(uint32_t(json.size()));
    put(0x4E4F534Au);  // "JSON"
    out += json;
    put(uint32_t(bin.size()));
    put(0x004E4942u);  // "BIN"
    out += bin;
    // The temporary stream closes at the end of the statement, so the file is complete before
    // korvan is started on it.
    std::ofstream(path, std::ios::binary) << out;
}

}  // namespace

TEST(KorvanSelfTest, GraphicsClassCheckAndTheStartupPreset) {
    if (!have_display()) GTEST_SKIP() << "no display";
    TempDir data;
    ChildResult r = run_child({korvan, "--gfx-test", "--quit-after", "2"}, {{"LOCALAPPDATA", data.path.string()}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The line breaks in the pattern demand a whole line; the second count then shows that no
    // other "[gfx]" line was printed.
    EXPECT_EQ(count(r.out, "\n[gfx] OK (13 chips)\n"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "[gfx] "), 1u) << r.out;
    // Xvfb draws with Mesa's software rasteriser: an integrated class.
    EXPECT_NE(r.out.find("\n[graphics] Low (auto: integrated graphics: llvmpipe"), std::string::npos) << r.out;
}

TEST(KorvanSelfTest, StoredGraphicsChoiceIsLoggedAsChosen) {
    if (!have_display()) GTEST_SKIP() << "no display";
    TempDir data;
    // An ofstream creates no folders, so the settings folder must exist before the file is
    // written.
    std::filesystem::create_directories(data.file("KORVAN"));
    std::ofstream(data.file("KORVAN/settings.json")) << "{\n  \"graphics\": 1\n}\n";
    ChildResult r = run_child({korvan, "--quit-after", "1"}, {{"LOCALAPPDATA", data.path.string()}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\n[graphics] Medium (chosen)\n"), std::string::npos) << r.out;
}

TEST(KorvanSelfTest, BenchmarkOnASmallSceneCountsItsSplatsAndTriangles) {
    if (!have_display()) GTEST_SKIP() << "no display";
    TempDir data;
    const std::string splats = data.file("square.ply");
    const std::string plate = data.file("plate.glb");
    write_splats(splats);
    write_quad_glb(plate);
    ChildResult r = run_child({korvan, "--bench", "3", "--quit-after", "8", splats, plate},
                              {{"LOCALAPPDATA", data.path.string()}}, 90.0);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, "[bench] "), 1u) << r.out;
    // Timings differ from run to run, so only their form is fixed. The scene's numbers are exact:
    // 400 splats and, from six indices, 2 triangles. The single part may be drawn or skipped,
    // hence 0 or 1.
    const std::regex line(
        "\n\\[bench\\] 10 frames 1920x1080: avg \\d+\\.\\d\\d ms, median \\d+\\.\\d\\d, p95 \\d+\\.\\d\\d "
        "\\(splats 400, triangles 2; parts drawn [01], skipped [01] per frame\\)\n");
    EXPECT_TRUE(std::regex_search(r.out, line)) << r.out;
}

TEST(KorvanSelfTest, BenchmarkOnAnEmptySceneSaysItCannotRunAndExitsWith2) {
    if (!have_display()) GTEST_SKIP() << "no display";
    TempDir data;
    // No --quit-after is passed, so korvan has to end by itself when it finds nothing to measure.
    ChildResult r = run_child({korvan, "--bench", "3", "--bench-inside"}, {{"LOCALAPPDATA", data.path.string()}}, 60.0);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    // The refusal carries the "[selftest]" tag, which lets the next check demand that no "[bench]"
    // line appears at all.
    EXPECT_EQ(count(r.out, "\n[selftest] --bench cannot run: the scene has nothing to draw\n"), 1u) << r.out;
    EXPECT_EQ(r.out.find("[bench] "), std::string::npos) << r.out;
}
