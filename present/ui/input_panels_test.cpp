// The possess panel and the Input devices window in a headless UI frame, and
// the mapping capture and row texts of unrecognised pads.

#include <cstring>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/theme.h"
#include "app/ui/toolbar.h"
#include "present/input_devices.h"
#include "present/possess.h"
#include "present/ui/input_devices_window.h"
#include "present/ui/possess_panel.h"
#include "tests/support/headless_ui.h"

namespace {

// The UI context, pads, capture and panel flags outlive a test, so they are reset both before and
// after it; a test that stops at a failed ASSERT still leaves nothing for the next.
struct InputPanels : ::testing::Test {
    ImGuiContext* context = nullptr;
    void SetUp() override {
        context = create_headless_ui_context(1280.0f, 800.0f, 1.0f / 60.0f);
        possess = PossessState{};
        gamepads().clear();
        pad_capture = PadCapture{};
        show_input_devices = false;
    }
    void TearDown() override {
        ImGui::DestroyContext(context);
        possess = PossessState{};
        gamepads().clear();
        pad_capture = PadCapture{};
        show_input_devices = false;
    }
    template <class F>
    static void frame(F draw) {
        ImGui::NewFrame();
        draw();
        ImGui::Render();
    }
    // The window drawn in the last frame, or null.
    static ImGuiWindow* drawn(const char* name) {
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        // A window stays findable after it stops being drawn, so the pointer alone proves nothing.
        // ImGui copies Active to WasActive at the next NewFrame, so a window has to be submitted
        // in two successive frames before this finds it.
        return w && w->WasActive ? w : nullptr;
    }
};

TEST_F(InputPanels, ThePossessPanelShowsWhileOpenOrActiveBesideTheToolbar) {
    struct Case {
        bool open, active, shown;
    };
    // The hidden case goes first, before another case has created the window.
    for (const Case c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true}}) {
        possess.panel_open = c.open;
        possess.active = c.active;
        // Drawn twice because drawn() sees a window only from the frame after its first.
        frame(draw_possess_panel);
        frame(draw_possess_panel);
        ImGuiWindow* w = drawn("Possess");
        EXPECT_EQ(w != nullptr, c.shown) << c.open << c.active;
        if (!w) continue;
        EXPECT_FLOAT_EQ(w->Pos.x, toolbar_right);
        EXPECT_FLOAT_EQ(w->Pos.y, 10.0f);
        EXPECT_FLOAT_EQ(w->Size.x, 260.0f * ui_scale);
    }
}

TEST_F(InputPanels, TheInputWindowIsCentredAndListsAnUnrecognisedPad) {
    // With the flag off the panel must not even create its window.
    frame(draw_input_devices_panel);
    EXPECT_EQ(drawn("Input devices"), nullptr);
    show_input_devices = true;
    GamepadState g;
    g.name = "Generic";
    g.guid = "0300";
    gamepads().push_back(g);
    // The first frame measures the content; the second can place the window with its fitted height
    // and makes it visible to drawn().
    frame(draw_input_devices_panel);
    frame(draw_input_devices_panel);
    ImGuiWindow* w = drawn("Input devices");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Size.x, 430.0f * ui_scale);
    // 640 is half of the 1280 wide display; the tolerance of 1 leaves room for rounding to whole
    // pixels.
    EXPECT_NEAR(w->Pos.x + w->Size.x * 0.5f, 640.0f, 1.0f);
    EXPECT_TRUE(pad_maps().count("0300"));  // the mapping rows fetched its map
    // The fixture does not reset the maps, so the entry made here is removed by hand.
    pad_maps().clear();
}

TEST(PadMapping, RowTextsShowTheAxisButtonOrNothing) {
    PadMap m;
    // Everything but this entry is a default, so the cases also pin the default map: row 4 is
    // trigger[0] = 6, and row 12 is button[12 - 6] = 8.
    m.axis[2] = -1;
    char text[32];
    const std::pair<int, const char*> cases[] = {
        {0, "axis 0"}, {1, "axis 1 (inv)"}, {2, "-"}, {4, "button 6"}, {6, "button 0"}, {12, "button 8"}};
    for (const auto& [row, want] : cases) EXPECT_STREQ(pad_map_row_text(m, row, text, sizeof text), want) << row;
}

TEST(PadMapping, ACaptureTakesTheFirstAxisMovedOrButtonHeld) {
    struct Case {
        const char* name;
        int row;
        std::vector<float> axes;
        std::vector<uint8_t> buttons;
        bool done;
        // The -2 in cases that do not finish is never compared; those check that the entry kept
        // its old value.
        int32_t index;
        uint8_t invert;
    };
    // Baseline: all axes at rest at 0 except axis 2 (a trigger axis) at -1.
    const Case cases[] = {
        {"axis moved positive", 0, {0.0f, 0.7f, -1.0f}, {}, true, 1, 0},
        {"axis moved negative", 1, {0.0f, -0.8f, -1.0f}, {}, true, 1, 1},
        {"a resting trigger axis is not a move", 2, {0.0f, 0.2f, -1.0f}, {}, false, -2, 0},
        {"half a move is not enough", 3, {0.5f, 0.0f, -1.0f}, {}, false, -2, 0},
        {"trigger row takes a button", 4, {0.0f, 0.0f, -1.0f}, {0, 0, 1, 1}, true, 2, 0},
        {"button row takes a button", 13, {0.0f, 0.0f, -1.0f}, {0, 0, 0, 0, 0, 1}, true, 5, 0},
        {"axes do not answer a button row", 6, {1.0f, 1.0f, 1.0f}, {0, 0}, false, -2, 0},
    };
    for (const Case& c : cases) {
        PadMap m;
        const PadMap before = m;
        // Armed on pad 0 with axis 2 resting at -1. In the third case that axis has moved by 0 and
        // axis 1 by only 0.2, so nothing is taken; in the fourth a move of exactly 0.5 fails the
        // strict comparison.
        pad_capture = PadCapture{0, c.row, {0.0f, 0.0f, -1.0f}};
        GamepadState g;
        g.raw_axes = c.axes;
        g.raw_buttons = c.buttons;
        EXPECT_EQ(advance_pad_capture(g, m), c.done) << c.name;
        // A finished capture must disarm itself, which shows as a negative pad; an unfinished one
        // must stay armed for the next frame.
        EXPECT_EQ(pad_capture.pad < 0, c.done) << c.name;
        const int32_t got = c.row < 4 ? m.axis[size_t(c.row)] : c.row < 6 ? m.trigger[size_t(c.row - 4)] : m.button[size_t(c.row - 6)];
        const int32_t was = c.row < 4 ? before.axis[size_t(c.row)] : c.row < 6 ? before.trigger[size_t(c.row - 4)] : before.button[size_t(c.row - 6)];
        EXPECT_EQ(got, c.done ? c.index : was) << c.name;
        // Only stick rows have an invert flag; trigger and button rows would index past the four
        // stick entries.
        if (c.done && c.row < 4) {
            EXPECT_EQ(m.invert[size_t(c.row)], c.invert) << c.name;
        }
    }
    // Two of the cases leave the global capture armed until the next one replaces it, so it is
    // reset for the tests that follow.
    pad_capture = PadCapture{};
}

}  // namespace
