/*
 * Calls take_pin_click directly in place of the frame loop. A test arms pin_mode, leaves a click
 * in viewport_requests.pin_click, passes a view size and then looks at the issues, the mode and
 * the pending flag.
 */
#include "review/pin_click.h"

#include <gtest/gtest.h>

#include "present/present.h"
#include "present/viewport_click.h"
#include "render/camera.h"
#include "review/issues.h"
#include "review/records.h"
#include "present/viewport_test_scene.h"
#include "scene/test_support.h"

namespace {

// Picking wired as the program wires it; the camera looks from z = -5 at
// the cube's face z = -0.5.
struct PinClick : ViewportTest {
    void SetUp() override {
        ViewportTest::SetUp();
        clear_review_state();
        add_model(cube_model(glm::vec3(0.0f)));
    }
    void TearDown() override {
        pin_mode = false;
        clear_review_state();
        ViewportTest::TearDown();
    }
    static void click_at(float x, float y) { viewport_requests.pin_click = ClickRequest{true, {x, y}, false}; }
};

TEST_F(PinClick, AClickOnTheCubeMakesAnAnchoredIssueAndDisarms) {
    pin_mode = true;
    click_at(400.0f, 300.0f);
    ASSERT_TRUE(take_pin_click(kViewWidth, kViewHeight));
    ASSERT_EQ(review_issues.size(), 1u);
    EXPECT_EQ(review_issues[0].title, "Issue 1");
    EXPECT_NEAR(review_issues[0].pos.z, -0.5f, 1e-3f);
    // Kind 2 is what a hit on the model gives; take_pin_click treats kind 1, a scan, differently
    // when selecting.
    EXPECT_EQ(review_issues[0].anchor.kind, 2u);
    EXPECT_EQ(review_issues[0].anchor.object, 0);
    EXPECT_FALSE(pin_mode);
    EXPECT_FALSE(viewport_requests.pin_click.requested);
}

TEST_F(PinClick, AMissKeepsPinningArmedAndAViewWithoutSizeWaits) {
    pin_mode = true;
    click_at(2.0f, 2.0f);
    // A width of 0 returns before the request is cleared, so the next call still finds this click.
    EXPECT_FALSE(take_pin_click(0, kViewHeight));
    EXPECT_TRUE(viewport_requests.pin_click.requested);
    // The miss uses up the click but not the mode.
    EXPECT_FALSE(take_pin_click(kViewWidth, kViewHeight));
    EXPECT_TRUE(review_issues.empty());
    EXPECT_TRUE(pin_mode);
    EXPECT_FALSE(take_pin_click(kViewWidth, kViewHeight));  // nothing pending
}

}  // namespace
