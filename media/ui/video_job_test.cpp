// The video path: its length, the turntable and through-the-views poses,
// the output size and the supersampling factor.

#include "media/ui/video_job.h"

#include <gtest/gtest.h>

#include "present/saved_views.h"

namespace {

// Up is fixed to +Z, so the directions used here must not be vertical.
SavedView view_at(glm::vec3 target, glm::vec3 direction, float distance) {
    SavedView v;
    v.target = target;
    v.direction = direction;
    v.up = {0.0f, 0.0f, 1.0f};
    v.distance = distance;
    return v;
}

TEST(VideoPath, Lengths) {
    struct Case {
        const char* what;
        int32_t mode;
        float turntable, move, hold;
        bool back;
        size_t views;
        float want;
    };
    // With a move of 3 and a hold of 2, three views take 3 * 2 + 2 * 3 = 12 s. Going back adds one
    // move and no hold, which makes 15. A single view has no move, even with the return switched
    // on.
    const Case cases[] = {
        {"turntable", 0, 12.0f, 3, 2, false, 0, 12.0f},
        {"short turntable", 0, 0.2f, 3, 2, false, 0, 0.5f},
        {"three views", 1, 12.0f, 3, 2, false, 3, 12.0f},
        {"three views and back", 1, 12.0f, 3, 2, true, 3, 15.0f},
        {"one view holds", 1, 12.0f, 3, 2, true, 1, 2.0f},
        {"no views", 1, 12.0f, 3, 2, false, 0, 0.0f},
        {"move 0", 1, 12.0f, 0, 0.5f, false, 3, 1.5f},
    };
    for (const Case& c : cases) {
        VideoSettings s;
        s.mode = c.mode;
        s.duration = c.turntable;
        s.move_seconds = c.move;
        s.hold_seconds = c.hold;
        s.return_to_first = c.back;
        EXPECT_FLOAT_EQ(video_duration(s, c.views), c.want) << c.what;
    }
    EXPECT_EQ(video_frame_total(30, 0.5f), 15);
    EXPECT_EQ(video_frame_total(30, 1.0f), 30);
    // Even an empty path counts as one frame.
    EXPECT_EQ(video_frame_total(30, 0.0f), 1);
}

TEST(VideoPath, SupersamplingAndOutputSize) {
    // Doubling 3840 gives 7680, which is over the limit, while 1920 doubles to 3840 and fits.
    EXPECT_EQ(video_supersample_factor(true, 3840, 2160, 4096), 1) << "4K doubled exceeds a 4096 limit";
    EXPECT_EQ(video_supersample_factor(true, 1920, 1080, 4096), 2);
    EXPECT_EQ(video_supersample_factor(false, 1920, 1080, 8192), 1);
    // 2048 doubles to exactly 4096, so a size equal to the limit is still allowed.
    EXPECT_EQ(video_supersample_factor(true, 2048, 1080, 0), 2) << "an unset limit counts as 4096";
    VideoSettings s;
    int32_t w = 0, h = 0;
    video_output_size(s, 1001, 701, w, h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    // Size 6 follows the window, while the default above ignored it. Both sides are rounded down
    // to even numbers.
    s.size = 6;
    video_output_size(s, 1001, 701, w, h);
    EXPECT_EQ(w, 1000) << "an odd window renders one pixel narrower";
    EXPECT_EQ(h, 700);
}

TEST(VideoPath, TheTurntableOrbitsTheTarget) {
    VideoSettings s;
    s.duration = 4.0f;
    s.degrees = 90.0f;
    s.clockwise = false;
    CameraPose saved;
    saved.target = {1.0f, 2.0f, 0.0f};
    saved.distance = 7.0f;
    saved.rotation = look_rotation(glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    // The time equals the duration, so u is 1 and the full 90 degrees are applied.
    const CameraPose half = video_camera_pose_at(s, saved, {}, 4.0f);
    EXPECT_EQ(half.target, saved.target);
    EXPECT_EQ(half.distance, 7.0f);
    // The camera looks along its own -Z, so rotating that vector gives the view direction in the
    // world.
    const glm::vec3 dir = half.rotation * glm::vec3(0.0f, 0.0f, -1.0f);
    EXPECT_NEAR(dir.x, -1.0f, 1e-5f) << "a quarter turn counter-clockwise from +Y looks along -X";
    s.clockwise = true;
    // 99 s is far past the 4 s path and is clamped to its end, giving the same quarter turn the
    // other way.
    const glm::vec3 cw = video_camera_pose_at(s, saved, {}, 99.0f).rotation * glm::vec3(0.0f, 0.0f, -1.0f);
    EXPECT_NEAR(cw.x, 1.0f, 1e-5f) << "clockwise, and held at the end";
}

// The timeline is hold 0 to 2, glide 2 to 5, hold 5 to 7, glide 7 to 10, hold 10 to 12, and with
// the return a last glide from 12 to 15.
TEST(VideoPath, ThroughViewsHoldsGlidesAndReturns) {
    VideoSettings s;
    s.mode = 1;
    s.move_seconds = 3.0f;
    s.hold_seconds = 2.0f;
    const std::vector<SavedView> views = {view_at({0, 0, 0}, {0, 1, 0}, 2.0f), view_at({10, 0, 0}, {1, 0, 0}, 8.0f),
                                          view_at({10, 10, 0}, {0, -1, 0}, 4.0f)};
    const CameraPose saved;
    EXPECT_EQ(video_camera_pose_at(s, saved, views, 1.0f).target, glm::vec3(0.0f)) << "holding the first view";
    // After the first hold 1.5 s of the 3 s move have passed, so e is 0.5: x is half of 10, and
    // the distance is 2 * (8 / 2)^0.5 = 4.
    const CameraPose mid = video_camera_pose_at(s, saved, views, 3.5f);
    EXPECT_NEAR(mid.target.x, 5.0f, 1e-4f) << "half way through the first glide";
    EXPECT_NEAR(mid.distance, 4.0f, 1e-4f) << "distance blends geometrically";
    EXPECT_EQ(video_camera_pose_at(s, saved, views, 11.0f).target, glm::vec3(10, 10, 0)) << "the last 2 s hold view 3";
    s.return_to_first = true;
    // At 15 s the last glide is just complete, with e = 1.
    EXPECT_EQ(video_camera_pose_at(s, saved, views, 15.0f).target, glm::vec3(0.0f)) << "ends on the first view";
    // Without views the saved pose comes back, whatever the other settings say.
    const CameraPose none = video_camera_pose_at(s, saved, {}, 1.0f);
    EXPECT_EQ(none.target, saved.target);
}

}  // namespace
