// The MP4 writer: its size, bitrate and stamp rules, files that ffprobe
// reads back as one H.264 High stream, and a file already at the target
// that survives a failed open and a discard byte for byte.

#include "media/video_writer.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;

// A frame of a diagonal gradient that moves with n, so the encoder has work.
std::vector<uint8_t> gradient(int w, int h, int n) {
    // Tightly packed rows, 4 bytes a pixel, which is the stride of width x 4 that write_frame
    // reads.
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
            // Each frame shifts red by 3; the cast wraps at 256, so x = 250 in frame 2 gives 0.
            p[0] = uint8_t(x + n * 3);
            p[1] = uint8_t(y * 2);
            p[2] = uint8_t(x + y);
            p[3] = 0;  // alpha is ignored
        }
    return px;
}

// ffprobe's view of the file's first video stream; null when it fails.
json probe(const std::string& path) {
    // Counting frames makes ffprobe read the whole stream and report nb_read_frames, so the tests
    // see what can be decoded and not just what the header says.
    const ChildResult r = run_child({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v",
                                     "-show_streams", "-show_format", "-of", "json", path});
    if (r.exit_code != 0) return json();
    // With exceptions off, bad output comes back as a discarded value, which the next line turns
    // into null.
    const json j = json::parse(r.out, nullptr, false);
    if (j.is_discarded() || !j.contains("streams") || j["streams"].size() != 1) return json();
    json s = j["streams"][0];
    s["format_duration"] = j["format"].value("duration", "");
    return s;
}

// Each duration is the difference of two truncated start times, so rounding never builds up. At 30
// fps frame 2 starts at 666666 and frame 3 at 1000000, which gives 333334.
TEST(VideoStamps, DurationsAddUpToWholeSeconds) {
    EXPECT_EQ(video_frame_duration(0, 30), 333333);
    EXPECT_EQ(video_frame_duration(1, 30), 333333);
    EXPECT_EQ(video_frame_duration(2, 30), 333334);
    // The end of frame 59 is the start of frame 60: 60 x 10,000,000 / 24 = 25,000,000 units, or
    // 2.5 s.
    EXPECT_EQ(video_frame_time(59, 24) + video_frame_duration(59, 24), 25000000) << "60 frames at 24 fps";
    EXPECT_EQ(video_frame_time(30, 30), 10000000);
    EXPECT_EQ(video_frame_duration(0, 0), 10000000) << "fps 0 counts as 1";
}

TEST(VideoBitrate, AutomaticRateIsHeldToItsRange) {
    struct Case {
        int32_t w, h, fps;
        int64_t want;
    };
    // At 0.2 bits a pixel the first case is inside the range. The second comes to 1,105,920 and is
    // raised to the minimum, the third to 99,532,800 and is cut to the maximum.
    const Case cases[] = {{1920, 1080, 30, 12441600}, {640, 360, 24, 2000000}, {3840, 2160, 60, 80000000}};
    for (const Case& c : cases) EXPECT_EQ(automatic_video_bitrate(c.w, c.h, c.fps), c.want) << c.w << "x" << c.h;
}

TEST(MfVideoWriter, ClosedAndTooSmallWritersRefuse) {
    TempDir dir;
    MfVideoWriter w;
    const std::vector<uint8_t> px = gradient(2, 2, 0);
    EXPECT_FALSE(w.write_frame(px.data()));
    EXPECT_EQ(w.last_error(), "") << "a closed writer leaves the last error empty";
    // No error has been recorded at this point; finish returns false because no path was ever set.
    EXPECT_FALSE(w.finish()) << "a writer that never opened";
    // Width 1 rounds down to 0 and is refused before the temporary file is made, which is why the
    // folder stays empty.
    EXPECT_FALSE(w.open(dir.file("a.mp4"), 1, 64, 30, 0));
    EXPECT_EQ(w.last_error(), "bad video size");
    EXPECT_FALSE(w.is_open());
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.mp4")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "no temporary file is left";
}

TEST(MfVideoWriter, WritesOneH264HighStreamOfEvenSize) {
    ASSERT_TRUE(h264_encoder_available());
    TempDir dir;
    const std::string out = dir.file("odd.mp4");
    MfVideoWriter w;
    ASSERT_TRUE(w.open(out, 321, 181, 30, 0)) << w.last_error();
    EXPECT_EQ(w.width(), 320);
    EXPECT_EQ(w.height(), 180);
    // 320 x 180 x 0.2 x 30 is only 345,600 bits per second, so the minimum applies.
    EXPECT_EQ(w.bitrate(), 2000000);
    EXPECT_FALSE(std::filesystem::exists(out)) << "frames go to the temporary file until finish";
    for (int i = 0; i < 15; ++i) {
        // Frames are built at the rounded size, not 321 x 181: the writer steps through rows of
        // 320 pixels, and wider rows would shear the picture.
        const std::vector<uint8_t> px = gradient(320, 180, i);
        ASSERT_TRUE(w.write_frame(px.data())) << w.last_error();
    }
    EXPECT_EQ(w.frames_written(), 15u);
    ASSERT_TRUE(w.finish()) << w.last_error();
    // The writer is closed by now, so this returns true from the empty error and the remembered
    // path alone.
    EXPECT_TRUE(w.finish()) << "finishing again changes nothing";
    const json s = probe(out);
    ASSERT_FALSE(s.is_null());
    EXPECT_EQ(s.value("codec_name", ""), "h264");
    EXPECT_EQ(s.value("profile", ""), "High");
    EXPECT_EQ(s.value("pix_fmt", ""), "yuv420p");
    EXPECT_EQ(s.value("width", 0), 320);
    EXPECT_EQ(s.value("height", 0), 180);
    EXPECT_EQ(s.value("r_frame_rate", ""), "30/1");
    EXPECT_EQ(s.value("nb_read_frames", ""), "15");
    // 15 frames at 30 fps last 0.5 s.
    EXPECT_NEAR(std::stod(s.value("duration", "0")), 0.5, 1e-3);
    int files = 0;
    // The temporary file is made in the target's folder, so a leftover would be counted here.
    for (auto& e : std::filesystem::directory_iterator(dir.path)) files += e.is_regular_file();
    EXPECT_EQ(files, 1) << "the temporary file became the target";
}

TEST(MfVideoWriter, AnOldFileSurvivesAFailedOpenAndADiscard) {
    TempDir dir;
    const std::string out = dir.file("v.mp4");
    const std::string old = "an older video that must stay as it is";
    std::ofstream(out, std::ios::binary) << old;
    {
        MfVideoWriter w;
        // The encoder is looked up after the temporary file is opened, so this failure also
        // exercises the clean-up of a file already begun.
        w.encoder_name = "no-such-encoder";
        EXPECT_FALSE(w.open(out, 64, 64, 30, 0));
        EXPECT_EQ(w.last_error(), "no H.264 encoder (libx264) is available - choose PNG sequence");
        EXPECT_FALSE(w.is_open());
    }
    EXPECT_EQ(read_file_bytes(out), old);
    {
        MfVideoWriter w;
        ASSERT_TRUE(w.open(out, 64, 64, 30, 0)) << w.last_error();
        const std::vector<uint8_t> px = gradient(64, 64, 0);
        ASSERT_TRUE(w.write_frame(px.data()));
        // Copied before the discard, which clears the writer's own path.
        const std::string temp = w.temporary_path();
        EXPECT_TRUE(std::filesystem::exists(temp));
        // After this the writer is no longer open, so its destructor does not finish the video and
        // replace the old file.
        w.discard();
        EXPECT_FALSE(std::filesystem::exists(temp)) << "a discard removes the new output";
        EXPECT_FALSE(w.is_open());
    }
    EXPECT_EQ(read_file_bytes(out), old);
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST(MfVideoWriter, AnAbandonedWriterLeavesAPlayableFile) {
    TempDir dir;
    const std::string out = dir.file("left.mp4");
    {
        // The inner scope ends without a call to finish, so the destructor must flush the encoder,
        // write the trailer and rename the file before probe looks at it.
        MfVideoWriter w;
        ASSERT_TRUE(w.open(out, 64, 48, 24, 0));
        for (int i = 0; i < 3; ++i) {
            const std::vector<uint8_t> px = gradient(64, 48, i);
            ASSERT_TRUE(w.write_frame(px.data()));
        }
    }
    const json s = probe(out);
    ASSERT_FALSE(s.is_null());
    EXPECT_EQ(s.value("nb_read_frames", ""), "3");
    EXPECT_EQ(s.value("r_frame_rate", ""), "24/1");
}

}  // namespace

// The video goes through the atomic writer: a missing folder is named, and
// a link planted at the target is replaced, never written through.
TEST(MfVideoWriter, AMissingFolderIsNamedAndALinkAtTheTargetIsNotFollowed) {
    TempDir dir;
    MfVideoWriter w;
    const std::string missing = dir.file("gone/v.mp4");
    EXPECT_FALSE(w.open(missing, 64, 64, 30, 0));
    // This text comes from opening the temporary file and is kept as it is, without the "failed
    // (0x...)" form of the encoder steps.
    EXPECT_EQ(w.last_error(), "cannot write " + missing + ": the folder " + dir.file("gone") + " does not exist");
    EXPECT_FALSE(std::filesystem::exists(dir.path / "gone"));

    const std::string victim = dir.write("victim.txt", "kept");
    const std::string target = dir.file("v.mp4");
    std::filesystem::create_symlink(victim, target);
    // The same writer is used again after its failed open; open clears the old error, which would
    // otherwise make finish report failure.
    ASSERT_TRUE(w.open(target, 64, 64, 30, 0)) << w.last_error();
    const std::vector<uint8_t> px = gradient(64, 64, 0);
    ASSERT_TRUE(w.write_frame(px.data()));
    ASSERT_TRUE(w.finish()) << w.last_error();
    EXPECT_EQ(read_file_bytes(victim), "kept");
    // symlink_status looks at the path itself without following it, so a link still in place would
    // be seen as one.
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(target)));
    EXPECT_EQ(probe(target).value("nb_read_frames", ""), "1");
}
