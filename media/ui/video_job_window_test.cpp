// The video job in a hidden window: a cancelled MP4 render leaves the file
// that was at the path byte for byte, a finished one replaces it, and the
// camera is back where it started either way.

#define FRAME_TEST_WIDTH 64
// Both sizes are even, so the output that follows the window is exactly 64 x 48.
#define FRAME_TEST_HEIGHT 48
#include <filesystem>
#include <fstream>

#include <glm/gtc/matrix_transform.hpp>

#include "media/ui/video_job.h"
#include "media/video_writer.h"
#include "platform/status_message.h"
#include "render/scene_test_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// Settings and job are globals, so they are reset before and after each test to keep one test from
// changing the next.
struct VideoJobFrame : SceneFrameTest {
    TempDir dir;
    void SetUp() override {
        SceneFrameTest::SetUp();
        video_settings = VideoSettings{};
        video_settings.size = 6;  // the window's size
        video_settings.supersample = false;
        video_settings.duration = 1.0f;
        // One second at 24 fps gives the 24 frames that the tests count.
        video_settings.fps = 24;
    }
    void TearDown() override {
        // A failed ASSERT can leave a render running. It is ended while the base fixture is still
        // up, because freeing the target needs the GL context.
        if (video_job.active) finish_video_job(true);
        video_job = VideoJob{};
        video_settings = VideoSettings{};
        SceneFrameTest::TearDown();
    }
};

TEST_F(VideoJobFrame, ACancelledRenderKeepsTheOldFileAndAFinishedOneReplacesIt) {
    add_model(make_cube_model(), glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 0.5f)));
    const std::string out = dir.file("v.mp4");
    const std::string old = "the video from yesterday";
    // The temporary stream closes at the end of this statement, so the old bytes are on disk
    // before the render starts.
    std::ofstream(out, std::ios::binary) << old;
    const glm::vec3 eye = main_camera.eye;

    ASSERT_TRUE(start_video_job(out, kWidth, kHeight)) << toast_text;
    EXPECT_EQ(video_job.width, 64);
    EXPECT_EQ(video_job.frame_count, 24);
    // Two of the 24 frames are enough to have the writer busy when the cancel comes.
    step_video_job(kWidth, kHeight);
    step_video_job(kWidth, kHeight);
    EXPECT_EQ(video_job.frame, 2);
    finish_video_job(true);
    EXPECT_FALSE(video_job.active);
    EXPECT_EQ(toast_text, "Video render cancelled");
    EXPECT_EQ(read_file_bytes(out), old);
    // Looks at the whole folder, so a leftover temporary file under another name would fail the
    // test as well.
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        EXPECT_EQ(e.path().filename(), "v.mp4") << "the cancelled output is removed";
    EXPECT_NEAR(glm::length(main_camera.eye - eye), 0.0f, 1e-4f);

    ASSERT_TRUE(start_video_job(out, kWidth, kHeight));
    // The bound of 30 is above the 24 frames needed, so a job that never ended would fail the
    // check below instead of hanging.
    for (int i = 0; i < 30 && video_job.active; ++i) step_video_job(kWidth, kHeight);
    EXPECT_FALSE(video_job.active) << "the render ends after its last frame";
    // rfind from position 0 tests for a prefix, since the seconds that follow vary.
    EXPECT_EQ(toast_text.rfind("Video written: 24 frames in ", 0), 0u) << toast_text;
    EXPECT_NE(read_file_bytes(out), old);
    // An MP4 file starts with a four-byte box size followed by the box type "ftyp".
    EXPECT_EQ(read_file_bytes(out).substr(4, 4), "ftyp") << "an MP4 file now";
    EXPECT_NEAR(glm::length(main_camera.eye - eye), 0.0f, 1e-4f);
}

TEST_F(VideoJobFrame, APngSequenceAndAStill) {
    add_model(make_cube_model(), glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 0.5f)));
    video_settings.png_sequence = true;
    // The turntable length is raised to 0.5 s, so 12 frames are expected, not 5.
    video_settings.duration = 0.2f;  // 0.5 s at 24 fps
    ASSERT_TRUE(start_video_job(dir.file("shot.png"), kWidth, kHeight));
    EXPECT_EQ(video_job.base, dir.file("shot"));
    for (int i = 0; i < 20 && video_job.active; ++i) step_video_job(kWidth, kHeight);
    EXPECT_TRUE(std::filesystem::exists(dir.file("shot_00001.png")));
    // The 12th file is the last, and the missing 13th shows that the sequence stops on time.
    EXPECT_TRUE(std::filesystem::exists(dir.file("shot_00012.png")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("shot_00013.png")));

    video_settings.still_path = dir.file("still.png");
    video_settings.still_request = true;
    save_still_if_requested(kWidth, kHeight);
    EXPECT_FALSE(video_settings.still_request);
    EXPECT_EQ(toast_text, "Still saved: still.png (64 x 48)");
    EXPECT_TRUE(std::filesystem::exists(dir.file("still.png")));
    // The target can still be created and the frame drawn here; it is the opening of the file that
    // fails, and its message reaches the toast.
    video_settings.still_path = dir.file("no/such/folder/still.png");
    video_settings.still_request = true;
    save_still_if_requested(kWidth, kHeight);
    EXPECT_EQ(toast_text, "Error: could not render / write the still: cannot write " +
                              dir.file("no/such/folder/still.png") + ": the folder " + dir.file("no/such/folder") +
                              " does not exist");
    EXPECT_FALSE(last_still.ok);
}

TEST_F(VideoJobFrame, ThroughViewsWithoutViewsDoesNotStart) {
    // With no saved views the path length is 0, so the start stops before it makes a target or a
    // file.
    video_settings.mode = 1;
    EXPECT_FALSE(start_video_job(dir.file("v.mp4"), kWidth, kHeight));
    EXPECT_EQ(toast_text, "Save some views first (or use Turntable)");
    EXPECT_FALSE(video_job.active);
}

}  // namespace
