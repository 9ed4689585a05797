// korvan opens a splat PLY named on its command line and, once the view has
// stayed still for 1.2 s after the import, leaves the file's recent-list
// picture in the data folder's "thumbs".

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "import/splat_writers.h"
#include "tests/support/child_process.h"
#include "tests/support/splat_grid.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string korvan = KORVAN_EXE;

// The picture's file name, worked out here from the path's bytes: 64-bit
// FNV-1a with korvan's offset basis, as 16 hex digits.
std::string picture_name(const std::string& path) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (unsigned char b : path) h = (h ^ b) * 0x100000001B3ull;
    char name[32];
    std::snprintf(name, sizeof name, "%016" PRIx64 ".png", h);
    return name;
}

// Width and height from a PNG's header chunk; 0 x 0 when it is not one.
std::pair<uint32_t, uint32_t> png_size(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char head[24] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    if (!in || head[1] != 'P' || head[2] != 'N' || head[3] != 'G') return {0, 0};
    auto be = [&](int at) { return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 | head[at + 3]; };
    return {be(16), be(20)};
}

using Clock = std::chrono::steady_clock;

}  // namespace

TEST(KorvanThumbnail, ASplatPlyGetsItsPictureOnceTheViewHasSettled) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    TempDir data;
    const std::string scan = data.file("site.ply");
    ASSERT_EQ(save_ply(scan, splat_grid(20, 0.1f, glm::vec3(0.2f, 0.8f, 0.3f)), PointMask{}, glm::dvec3(0.0)), 400);
    const std::string picture = data.file("KORVAN/thumbs/") + picture_name(scan);
    const std::string log = data.file("KORVAN/logs/korvan.log");

    // The log file lets the test see when the import ended while korvan runs.
    ChildProcess child({korvan, "--quit-after", "8", scan}, {{"LOCALAPPDATA", data.path.string()}, {"KORVAN_FORCE_LOG", "1"}});
    Clock::time_point loaded{}, pictured{};
    bool saw_loaded = false, saw_picture = false;
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < give_up && !(saw_loaded && saw_picture)) {
        if (!saw_loaded && read_text_file(log).find("Loaded 400 splats from: " + scan) != std::string::npos) {
            saw_loaded = true;
            loaded = Clock::now();
        }
        if (!saw_picture && fs::exists(picture)) {
            saw_picture = true;
            pictured = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ChildResult r = child.wait(60.0);
    // korvan's own output, the sanitizers' reports included, goes to the log.
    const std::string text = read_text_file(log);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err << text;
    ASSERT_TRUE(saw_loaded) << text;
    ASSERT_TRUE(saw_picture) << text;
    const double after = std::chrono::duration<double>(pictured - loaded).count();
    // 1.2 s of quiet after the import, less what two 5 ms polls can blur.
    EXPECT_GE(after, 1.2 - 0.02) << text;
    EXPECT_LT(after, 5.0) << text;
    EXPECT_EQ(png_size(picture), (std::pair<uint32_t, uint32_t>{320, 180}));
    EXPECT_NE(text.find("[thumbs] " + picture + " for " + scan), std::string::npos) << text;
    // One picture, and no temporary file left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(data.file("KORVAN/thumbs")), {}), 1);
}
