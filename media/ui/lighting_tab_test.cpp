// The Lighting tab's month arithmetic, picking the nearest spotlight marker
// and the spotlight handle, whose drag over several frames is one undo step.

#include "media/ui/lighting_tab.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "edit/manipulator.h"
#include "media/lighting.h"
#include "media/media.h"
#include "render/camera.h"
#include "scene/test_support.h"
#include "scene/undo.h"

namespace {

// Checks the tab's helpers against worked values: day numbers turned into months and back, marker
// picking from a list of screen positions, and a handle drag played through a headless UI context.
// SpotTools resets the light, marker and undo lists around its tests, because picking and the
// handle work on those globals. The drag test feeds mouse states through gizmo_frame one frame at
// a time, so hover, press, moves and release come in that order.
TEST(LightingTabMonths, MonthChoicesAndTheDaySlider) {
    EXPECT_EQ(month_of_day(1), 0);
    EXPECT_EQ(month_of_day(31), 0);
    EXPECT_EQ(month_of_day(32), 1);
    EXPECT_STREQ(month_name(month_of_day(335)), "Dec");
    EXPECT_STREQ(month_name(month_of_day(334)), "Nov");
    EXPECT_EQ(day_after_month_choice(31, 1), 59) << "31 January to February keeps at most day 28";
    EXPECT_EQ(day_after_month_choice(172, 0), 21) << "21 June to January";
    // Day 45 lies in February, which starts after day 31, so the result is 31 + 31 = 62, or 3
    // March. Unlike a month choice, a day choice is not held to the month's length.
    EXPECT_EQ(day_after_day_choice(45, 31), 62) << "day 31 of February runs into March";
    EXPECT_EQ(day_after_day_choice(45, 1), 32);
}

struct SpotTools : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        spotlights.clear();
        undo_stack.clear();
        redo_stack.clear();
        spot_marker_screen_positions.clear();
        spot_gizmo_in_use = false;
    }
    void TearDown() override {
        spotlights.clear();
        undo_stack.clear();
        spot_marker_screen_positions.clear();
        SceneTest::TearDown();
    }
};

TEST_F(SpotTools, TheNearestMarkerWithinThirteenPixels) {
    spot_marker_screen_positions = {{107.0f, 100.0f}, {-9999.0f, -9999.0f}, {105.0f, 100.0f}, {95.0f, 100.0f}};
    EXPECT_EQ(pick_spot_marker(100.0f, 100.0f), 2) << "5 px beats 7 px; the first of equals wins";
    EXPECT_EQ(pick_spot_marker(100.0f, 113.0f), -1) << "13 px away is too far";
    // This point equals the stored position of marker 1, so its distance is 0 and a distance test
    // alone would pick it.
    EXPECT_EQ(pick_spot_marker(-9999.0f, -9999.0f), -1) << "a light off screen is never picked";
    spot_marker_screen_positions.clear();
    EXPECT_EQ(pick_spot_marker(100.0f, 100.0f), -1);
}

// A headless UI frame with the spotlight handle, as the main loop runs it.
void gizmo_frame(glm::vec2 mouse, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = ImVec2(mouse.x, mouse.y);
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    gizmo::BeginFrame();
    spotlight_gizmo(800, 600);
    ImGui::EndFrame();
}

TEST_F(SpotTools, ADragOverSeveralFramesPushesOneUndoEntry) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800.0f, 600.0f);
    io.IniFilename = nullptr;
    unsigned char* pixels;
    int w, h;
    // NewFrame needs a built font atlas. With no render backend, asking for the pixels is what
    // builds it; they are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

    main_camera = ViewportCamera{};
    main_camera.target = glm::vec3(0.0f);
    main_camera.direction = glm::normalize(glm::vec3(-0.6f, -0.8f, -0.5f));
    // Takes the part of +Z perpendicular to the view direction, so up and direction stay at right
    // angles.
    main_camera.up = glm::normalize(glm::cross(glm::cross(main_camera.direction, glm::vec3(0, 0, 1)), main_camera.direction));
    main_camera.distance = 10.0f;
    main_camera.eye = main_camera.target - main_camera.direction * main_camera.distance;
    set_camera_viewport(main_camera, 800.0f, 600.0f);
    SpotLight l;
    l.pos = {0.0f, 0.0f, 0.0f};
    l.aim = {0.0f, 0.0f, -1.0f};
    spotlights = {l};
    selected_light = 0;

    // The x arm's handle lies along +X from the light on screen.
    const glm::vec2 origin = world_to_screen(main_camera, l.pos, 800, 600);
    // Projecting a point 0.1 along +X serves only to get the arm's direction on screen; the grab
    // point then lies at 60% of the arm's pixel length.
    const glm::vec2 along = world_to_screen(main_camera, glm::vec3(0.1f, 0.0f, 0.0f), 800, 600) - origin;
    const glm::vec2 grab = origin + glm::normalize(along) * (gizmo::kAxisLengthPixels * 0.6f);
    // One frame with the button up comes first, so that the next frame sees a fresh press. The
    // moves then add 6 px a frame up to 48 px, where the button is released.
    gizmo_frame(grab, false);
    gizmo_frame(grab, true);
    for (int i = 1; i <= 8; ++i) gizmo_frame(grab + glm::normalize(along) * (6.0f * float(i)), true);
    gizmo_frame(grab + glm::normalize(along) * 48.0f, false);

    EXPECT_EQ(undo_stack.size(), 1u) << "one drag, one undo entry";
    EXPECT_GT(spotlights[0].pos.x, 0.05f) << "the light moved along x";
    EXPECT_NEAR(spotlights[0].pos.y, 0.0f, 1e-4f);
    EXPECT_EQ(lighting.preset, kLightPresetCustom);
    EXPECT_FALSE(spot_gizmo_in_use);
    ASSERT_FALSE(undo_stack.empty());
    ASSERT_TRUE(undo_stack.back().spotlights);
    EXPECT_EQ((*undo_stack.back().spotlights)[0].pos, glm::vec3(0.0f)) << "the entry holds the list before the drag";

    // An invalid selection drops the handle.
    selected_light = 4;
    gizmo_frame(grab, false);
    EXPECT_EQ(selected_light, -1);
    ImGui::DestroyContext();
}

}  // namespace
