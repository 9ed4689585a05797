// Presentation mode on a fake clock: jumping to a view by number, stepping,
// and the auto-advance loop, which waits for a glide to end.

#include "present/presentation.h"

#include <gtest/gtest.h>

#include "present/camera_glide.h"
#include "present/saved_views.h"
#include "scene/test_support.h"

namespace {

double fake_now = 0.0;
double fake_clock() { return fake_now; }

// Each test starts with no views, a fresh presentation state and the fake clock at 100 s.
struct Presentation : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        clear_saved_views();
        presentation = PresentationState{};
        // Keeps entering from touching the window.
        presentation.fullscreen = false;
        presentation_clock = fake_clock;
        fake_now = 100.0;
        camera_flight.active = false;
    }
    void TearDown() override {
        // Must come before the state is reset, since exit returns at once when presentation.on is
        // false.
        exit_presentation_mode();
        clear_saved_views();
        presentation = PresentationState{};
        SceneTest::TearDown();
    }
    void add_views(int n) {
        for (int i = 0; i < n; ++i) add_saved_view();
        // Forces the no-current-view case, whatever adding the views left as the index.
        current_view_index = -1;
    }
};

}  // namespace

TEST_F(Presentation, ADigitBeyondTheListGoesToTheLastViewAndNoneDoesNothing) {
    go_to_view(0);  // key 1 with no views
    EXPECT_EQ(current_view_index, -1);
    add_views(3);
    // Index 6 is clamped to 2, the last of three views.
    go_to_view(7 - 1);  // key 7
    EXPECT_EQ(current_view_index, 2);
}

TEST_F(Presentation, EnteringGoesToTheCurrentOrFirstViewAndStepsWrap) {
    add_views(3);
    enter_presentation_mode();
    EXPECT_TRUE(presentation.on);
    EXPECT_EQ(current_view_index, 0);
    step_presentation_view(-1);
    EXPECT_EQ(current_view_index, 2);
    step_presentation_view(+1);
    EXPECT_EQ(current_view_index, 0);
    exit_presentation_mode();
    EXPECT_FALSE(presentation.on);
}

TEST_F(Presentation, AutoAdvanceLoopsAndWaitsForTheGlide) {
    add_views(4);
    presentation.auto_advance_s = 5;
    enter_presentation_mode();
    std::vector<int> seen = {current_view_index};
    for (int frame = 0; frame < 260; ++frame) {  // 26 s in tenths
        fake_now += 0.1;
        camera_flight.active = false;           // every glide ends within the frame
        const int before = current_view_index;
        tick_presentation_auto_advance();
        if (current_view_index != before) seen.push_back(current_view_index);
    }
    // Five intervals of 5 s fit into 26 s, giving five steps after the starting view. The spare
    // second absorbs the rounding of the summed tenths, which can delay a step by a frame.
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 0, 1}));

    // While a glide runs nothing steps, however long it takes.
    camera_flight.active = true;
    const int held = current_view_index;
    fake_now += 60.0;
    tick_presentation_auto_advance();
    EXPECT_EQ(current_view_index, held);
    camera_flight.active = false;
    // The timer is 60 s overdue by now, so the step comes on the first tick after the glide.
    tick_presentation_auto_advance();
    EXPECT_NE(current_view_index, held);
}

TEST_F(Presentation, AutoAdvanceNeedsTwoViews) {
    add_views(1);
    presentation.auto_advance_s = 5;
    enter_presentation_mode();
    const double changed = presentation.last_view_time;
    fake_now += 30.0;
    tick_presentation_auto_advance();
    // The index would stay 0 even if the single view were applied again, so the test watches the
    // time stamp, which go_to_view would move from 100 to 130.
    EXPECT_EQ(presentation.last_view_time, changed);
}
