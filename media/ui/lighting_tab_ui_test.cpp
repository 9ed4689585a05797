// The Lighting tab and the Video tab drawn in a UI context without a window
// system: a preset button applies its preset, every state of both tabs
// draws without upsetting the UI library, and the media panel's tab row
// stays whole when a tab scrolls.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/ui/toolbar_test_ui.h"
#include "media/lighting.h"
#include "media/media.h"
#include "media/ui/lighting_tab.h"
#include "media/video_settings.h"
#include "present/present.h"
#include "scene/test_support.h"

namespace {

struct LightingTabUi : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        lighting = LightingSettings{};
        spotlights.clear();
        light_place_mode = 0;
        ui_scale = 1.0f;
    }
    void TearDown() override {
        lighting = LightingSettings{};
        spotlights.clear();
        light_place_mode = 0;
        video_tool_open = false;
        video_job = VideoJob{};
        SceneTest::TearDown();
    }
};

// The tab alone in a window 400 wide at the top left corner.
void tab_window() {
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(400.0f, 1400.0f));
    ImGui::Begin("##lightingTest", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
    draw_lighting_tab();
    ImGui::End();
}

TEST_F(LightingTabUi, ThePresetButtonsApplyTheirPreset) {
    HeadlessUi ui(1280.0f, 1500.0f);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float avail = 400.0f - 2.0f * style.WindowPadding.x;
    const float w = (avail - 12.0f) / 4.0f;
    const float y = style.WindowPadding.y + 14.0f;
    auto centre = [&](int i) { return ImVec2(style.WindowPadding.x + float(i) * (w + 4.0f) + w * 0.5f, y); };
    ui.click(centre(2), tab_window);
    EXPECT_EQ(lighting.preset, 2) << "Studio";
    EXPECT_TRUE(lighting.ao);
    ui.click(centre(0), tab_window);
    EXPECT_EQ(lighting.preset, 0) << "Headlight";
    EXPECT_FALSE(lighting.sun);
    EXPECT_TRUE(scene_modified);
}

TEST_F(LightingTabUi, EveryStateDraws) {
    HeadlessUi ui(1280.0f, 1500.0f);
    ui.frame(tab_window);
    lighting.sun = true;
    lighting.useTime = true;
    lighting.visibility = 60.0f;
    spotlights.resize(4);
    light_place_mode = 3;
    ui.frame(tab_window);
    spotlights.resize(1);
    light_place_mode = 1;
    ui.frame(tab_window);
    ui_theme = 1;
    ui.frame(tab_window);
    ui_theme = 0;
    EXPECT_EQ(lighting.preset, 0) << "drawing alone changes nothing";
    EXPECT_EQ(spotlights.size(), 1u);

    video_tool_open = true;
    ui.frame([] { draw_video_panel(1280, 800); });
    video_settings.mode = 1;
    ui.frame([] { draw_video_panel(1280, 800); });
    video_settings = VideoSettings{};
    video_job.active = true;
    video_job.frame = 3;
    video_job.frame_count = 30;
    video_job.factor = 2;
    ui.frame([] { draw_video_panel(1280, 800); });
    EXPECT_NE(shown_window("##advancedPanel"), nullptr);
}

// In a window too short for the Lighting tab the panel scrolls: its scroll
// bar must not take the room of the tab row, whose Audio tab stays whole
// and takes a click at its right end.
TEST_F(LightingTabUi, TheMediaPanelsTabRowStaysWholeWhenTheTabScrolls) {
    HeadlessUi ui(1280.0f, 260.0f);
    media_panel_open = true;
    media_panel_tab = kMediaTabLighting;
    const auto draw = [] { media_panel(1280, 260); };
    for (int i = 0; i < 3; ++i) ui.frame(draw);
    ImGuiWindow* panel = shown_window("##mediaPanel");
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->ScrollbarY) << "the tab should scroll in a window this short";
    const float room = panel->InnerRect.GetWidth() - 2.0f * ImGui::GetStyle().WindowPadding.x;
    EXPECT_LE(panel->ContentSize.x, room + 0.5f) << "the rows are wider than the panel shows";
    ui.click(ImVec2(panel->InnerClipRect.Max.x - 6.0f, panel->Pos.y + ImGui::GetStyle().WindowPadding.y + 10.0f),
             draw);
    EXPECT_EQ(media_panel_tab, kMediaTabAudio);
    media_panel_open = false;
    media_panel_tab = kMediaTabSky;
}

}  // namespace
