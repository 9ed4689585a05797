// korvan renders videos and stills from the command line: an MP4 that
// ffprobe reads as one H.264 High stream of the right size, frame count,
// rate and length; a numbered PNG sequence; a still of the view; and a
// still that does not fit on the disk.

#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb/stb_image.h>

#include "tests/support/child_process.h"
#include "tests/support/cube_parts_gltf.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string korvan = KORVAN_EXE;

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// One unit cube as a glTF model beside its .bin file.
std::string write_cube_gltf(const std::string& dir) { return write_cube_parts_gltf(dir, "cube", {{"CUBE"}}); }

struct KorvanVideo : ::testing::Test {
    TempDir data;
    std::string model;
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        model = write_cube_gltf(data.path.string());
    }
    // Renders and quits: the batch save waits for the render and the still.
    ChildResult run(std::vector<std::string> args) {
        args.insert(args.begin(), korvan);
        args.insert(args.begin() + 1, model);
        args.push_back("--save-scene");
        args.push_back(data.file("after.korvan"));
        return run_child(args, {{"LOCALAPPDATA", data.path.string()}, {"SDL_AUDIODRIVER", "dummy"}}, 240.0);
    }
};

TEST_F(KorvanVideo, RendersAOneSecondMp4) {
    const std::string out = data.file("v.mp4");
    const ChildResult r = run({"--render-video", out, "--video-seconds", "1"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "[video] rendering " + out + " (1920x1080, 30 frames)")) << r.out;
    const ChildResult p = run_child({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format",
                                     "-of", "json", out});
    ASSERT_EQ(p.exit_code, 0) << p.err;
    const json j = json::parse(p.out);
    ASSERT_EQ(j["streams"].size(), 1u);
    const json& s = j["streams"][0];
    EXPECT_EQ(s["codec_name"], "h264");
    EXPECT_EQ(s["profile"], "High");
    EXPECT_EQ(s["width"], 1920);
    EXPECT_EQ(s["height"], 1080);
    EXPECT_EQ(s["nb_read_frames"], "30");
    EXPECT_EQ(s["r_frame_rate"], "30/1");
    EXPECT_NEAR(std::stod(s["duration"].get<std::string>()), 1.0, 1e-3);
    int files = 0;
    for (const auto& e : fs::directory_iterator(data.path))
        files += e.path().extension() == ".part" || e.path().extension() == ".tmp";
    EXPECT_EQ(files, 0) << "no temporary file is left beside the video";
}

TEST_F(KorvanVideo, RendersAPngSequenceAndAStill) {
    const std::string frames = data.file("f.png");
    const std::string still = data.file("s.png");
    const ChildResult r = run({"--render-video", frames, "--video-seconds", "1", "--render-still", still});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "[video] rendering " + frames + " (1920x1080, 30 frames)")) << r.out;
    EXPECT_TRUE(fs::exists(data.file("f_00001.png")));
    EXPECT_TRUE(fs::exists(data.file("f_00030.png")));
    EXPECT_FALSE(fs::exists(data.file("f_00031.png")));
    int w = 0, h = 0, n = 0;
    stbi_uc* px = stbi_load(still.c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr) << "the still was written";
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    std::set<uint32_t> colours;
    for (size_t i = 0; i < size_t(w) * size_t(h) && colours.size() < 2; i += 97)
        colours.insert(uint32_t(px[i * 4]) | uint32_t(px[i * 4 + 1]) << 8 | uint32_t(px[i * 4 + 2]) << 16);
    stbi_image_free(px);
    EXPECT_GE(colours.size(), 2u) << "the still is not one flat colour";
}

}  // namespace

// A full disk: a tmpfs too small for the still. The run fails with its
// FAILED line and the still that was there before stays as it was.
TEST(KorvanStill, AFullDiskFailsTheRunAndKeepsTheEarlierStill) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    TempDir data;
    const fs::path small = data.path / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{small};
    const std::string still = (small / "s.png").string();
    std::ofstream(still) << "the earlier still";
    const std::string model = write_cube_gltf(data.path.string());
    const ChildResult r = run_child({korvan, model, "--render-still", still},
                                    {{"LOCALAPPDATA", data.path.string()}, {"SDL_AUDIODRIVER", "dummy"}}, 120.0);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "[still] FAILED " + still + ": ")) << r.out;
    EXPECT_EQ(read_text_file(still), "the earlier still");
    EXPECT_EQ(std::distance(fs::directory_iterator(small), fs::directory_iterator()), 1) << "no temporary file is left";
}
