// The empty-scene backdrop: when it draws and when it gives way, its fade,
// the sample's robust bounds, the load taken from its future (also one that
// throws), and backdrop_settled with and without the sample.

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "render/scene_test_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// The sorted x values are 0 to 100, so the expected 2 and 98 are the 2nd and 98th percentiles, and
// y follows at twice that. The z values run from -100 to 0 and are cut less deeply: -99 and -1 are
// the 1st and 99th percentiles.
TEST(BackdropBounds, RobustQuantilesOverOpaqueSplats) {
    SplatSet set;
    for (int i = 0; i < 101; ++i) {
        SplatRecord s;
        s.position = {float(i), float(2 * i), float(-i)};
        s.opacity = 0.9f;
        set.splats.push_back(s);
    }
    SplatRecord faint;
    faint.position = glm::vec3(1000.0f);
    faint.opacity = 0.5f;  // not above 0.5: left out
    set.splats.push_back(faint);
    glm::vec3 low, high;
    backdrop_sample_bounds(set, low, high);
    EXPECT_EQ(low, glm::vec3(2.0f, 4.0f, -99.0f));
    EXPECT_EQ(high, glm::vec3(98.0f, 196.0f, -1.0f));

    // With no splat above the opacity limit both corners become zero, overwriting what the first
    // call left in low and high.
    SplatSet faint_only;
    faint_only.splats.push_back(faint);
    backdrop_sample_bounds(faint_only, low, high);
    EXPECT_EQ(low, glm::vec3(0.0f));
    EXPECT_EQ(high, glm::vec3(0.0f));
}

// The aspect 1.25 already counts as narrow, and below it the shift no longer depends on the
// aspect.
TEST(BackdropFraming, WideWindowsShiftRightNarrowOnesUp) {
    EXPECT_EQ(backdrop_projection_shift(1.6f), glm::vec3(0.47f, 0.03f, 0.0f));
    EXPECT_EQ(backdrop_projection_shift(1.25f), glm::vec3(0.0f, 0.48f, 0.0f));
    EXPECT_EQ(backdrop_projection_shift(0.8f), glm::vec3(0.0f, 0.48f, 0.0f));
}

class Backdrop : public SceneFrameTest {
protected:
    void SetUp() override {
        SceneFrameTest::SetUp();
        // A skip in the base SetUp only leaves that function, so this one has to stop by itself.
        if (IsSkipped()) return;
        backdrop_inputs.wanted = true;
        backdrop_inputs.clock = [this] { return now_; };
    }
    // The stub only has to exist: the tests that use it replace start_sample_load, so nothing here
    // parses it. The temporary stream closes at the end of its statement, before the folder is
    // handed over.
    void with_sample_file() {
        std::ofstream(folder_ / "QTS.ply") << "ply\n";
        backdrop_inputs.sample_folder = folder_.string();
    }
    // One frame at the given time.
    void frame_at(double t) {
        // The backdrop reads its time through the clock lambda, so now_ must be set before the
        // frame is drawn.
        now_ = t;
        draw_frame();
    }

    double now_ = 100.0;
    TempDir temp_;
    // Initialised from temp_, which must therefore stay declared above it.
    const std::filesystem::path& folder_ = temp_.path;
};

// A grid of ten columns and five rows (i / 10 is an integer division) whose z climbs from 0.1 to
// 0.59, so every splat lies above z = 0. Red far above green and blue lets a test find the sample
// by pixel colour.
SplatSet sample_set() {
    SplatSet s;
    for (int i = 0; i < 50; ++i) {
        SplatRecord r;
        r.position = {0.02f * float(i % 10) - 0.1f, 0.02f * float(i / 10), 0.1f + 0.01f * float(i)};
        r.scale = glm::vec3(0.05f);
        r.opacity = 0.9f;
        r.color = glm::vec3(1.5f, -1.0f, -1.0f);
        s.splats.push_back(r);
    }
    return s;
}

TEST_F(Backdrop, AnEmptySceneShowsTheFloorAndFadesIn) {
    frame_at(100.0);
    EXPECT_TRUE(backdrop_state.shown);
    // The first frame counts as 0.1 s of a 1.1 s fade-in, about 0.091.
    EXPECT_NEAR(backdrop_state.fade, 0.1f / 1.1f, 1e-5f);
    EXPECT_EQ(scene_pass_stats.clears, 0u) << "the scene pass stops after the backdrop";
    // Looking down at the floor, the top corner shows the backdrop's base
    // colour (0.075, 0.08, 0.09), not the empty scene's grey (0.1).
    expect_rgb(at(0, kHeight - 1), {19, 20, 23, 255}, 3, "backdrop background");
    for (double t = 100.1; t < 101.3; t += 0.1) frame_at(t);
    EXPECT_FLOAT_EQ(backdrop_state.fade, 1.0f);

    // No longer wanted (an import started): fades out over 0.45 s.
    backdrop_inputs.wanted = false;
    frame_at(101.4);
    EXPECT_TRUE(backdrop_state.shown);
    // One 0.1 s step takes off 0.222 and leaves 0.778; four more steps bring it to zero, which the
    // loop below covers.
    EXPECT_NEAR(backdrop_state.fade, 1.0f - 0.1f / 0.45f, 1e-4f);
    for (double t = 101.5; t < 102.0; t += 0.1) frame_at(t);
    EXPECT_FALSE(backdrop_state.shown);
    EXPECT_EQ(scene_pass_stats.clears, 1u) << "the empty scene is drawn again";
}

TEST_F(Backdrop, ContentPresentationAndHeadsetsHideItAtOnce) {
    for (double t = 100.0; t < 101.5; t += 0.1) frame_at(t);
    ASSERT_FLOAT_EQ(backdrop_state.fade, 1.0f);
    // An ordinary fade-out would still stand near 0.78 after one frame, so the 0 expected below
    // proves a cut.
    backdrop_inputs.presentation_on = true;
    frame_at(101.6);
    EXPECT_FALSE(backdrop_state.shown);
    EXPECT_EQ(backdrop_state.fade, 0.0f);
    backdrop_inputs.presentation_on = false;
    frame_at(101.7);
    EXPECT_TRUE(backdrop_state.shown);
    set_scene_splats({splat({0, 0, 0}, {1, 0, 0})});
    frame_at(101.8);
    EXPECT_FALSE(backdrop_state.shown);
    EXPECT_EQ(backdrop_state.fade, 0.0f) << "hidden in the same frame, not faded out";
}

TEST_F(Backdrop, SettledWithoutASampleFileAfterTwoSeconds) {
    // The fade is complete after about 1.1 s, yet settling also waits for 2 s from the first
    // frame: 101.9 is too early, 102.1 is late enough.
    for (double t = 100.0; t <= 101.9; t += 0.1) frame_at(t);
    EXPECT_FLOAT_EQ(backdrop_state.fade, 1.0f);
    EXPECT_FALSE(backdrop_settled()) << "within 2 s of the start";
    frame_at(102.1);
    EXPECT_TRUE(backdrop_settled());
}

TEST_F(Backdrop, APendingLoadKeepsItUnsettledAndTheSampleIsFramed) {
    with_sample_file();
    std::promise<std::pair<SplatSet, SplatSet>> promise;
    std::string asked;
    // A promise gives out its future once, so a second start of the load would throw and fail the
    // test.
    backdrop_inputs.start_sample_load = [&](const std::string& path) {
        asked = path;
        return promise.get_future();
    };
    // These frames run past the 2 s wait, leaving the pending load as the reason for not being
    // settled.
    for (double t = 100.0; t <= 102.5; t += 0.1) frame_at(t);
    EXPECT_EQ(std::filesystem::path(asked).filename(), "QTS.ply");
    EXPECT_FALSE(backdrop_settled()) << "a started load not yet taken";
    EXPECT_EQ(backdrop_splat_renderers[0], nullptr);

    SplatSet sample = sample_set();
    SplatSet mirrored = sample;
    for (SplatRecord& r : mirrored.splats) r.position.z = -r.position.z;
    promise.set_value({sample, mirrored});
    frame_at(102.6);
    // ASSERT rather than EXPECT, since the pointers are dereferenced next.
    ASSERT_NE(backdrop_splat_renderers[0], nullptr);
    ASSERT_NE(backdrop_splat_renderers[1], nullptr);
    EXPECT_EQ(backdrop_splat_renderers[0]->splat_count, 50);
    EXPECT_TRUE(backdrop_splat_renderers[1]->depth_tested);
    // The mirror hangs below the sample's floor: z' = -z + 2 low.z.
    glm::vec3 low, high;
    backdrop_sample_bounds(sample, low, high);
    // The loader supplies z already negated and the renderer adds the offset. With low.z = 0.1,
    // the first splat goes from 0.1 to -0.1 and back to 0.1: a point on the floor meets its own
    // reflection.
    EXPECT_NEAR(backdrop_splat_renderers[1]->store.splats[0].position.z, -0.1f + 2.0f * low.z, 1e-6f);
    EXPECT_TRUE(backdrop_settled());
    frame_at(102.7);
    // The backdrop's base colour has no more red than green, so a margin of 40 counts only pixels
    // tinted by the sample.
    int reddish = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (at(x, y).r > at(x, y).g + 40) ++reddish;
    EXPECT_GT(reddish, 0) << "the red sample is drawn";
}

TEST_F(Backdrop, ALoadThatThrowsIsLoggedAndTheFloorIsShown) {
    with_sample_file();
    std::promise<std::pair<SplatSet, SplatSet>> promise;
    // The future is ready, with its exception, before the first frame asks for it; the two
    // captured frames cover both starting the load and taking it.
    promise.set_exception(std::make_exception_ptr(std::runtime_error("broken sample")));
    backdrop_inputs.start_sample_load = [&](const std::string&) { return promise.get_future(); };
    testing::internal::CaptureStdout();
    frame_at(100.0);
    frame_at(100.1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[backdrop] the sample scan could not be loaded: broken sample"), std::string::npos) << log;
    EXPECT_TRUE(backdrop_state.shown);
    EXPECT_EQ(backdrop_splat_renderers[0], nullptr);
    // A failed load that has been taken no longer holds back settling once the 2 s are over.
    for (double t = 100.2; t <= 102.3; t += 0.1) frame_at(t);
    EXPECT_TRUE(backdrop_settled());
}

TEST_F(Backdrop, OpeningAFileHidesItForGood) {
    frame_at(100.0);
    EXPECT_TRUE(backdrop_state.shown);
    // The inputs still say wanted, so the hidden state below comes from this call alone.
    hide_empty_scene_backdrop();
    frame_at(100.1);
    EXPECT_FALSE(backdrop_state.shown);
}

}  // namespace
