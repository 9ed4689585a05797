// Key taps that fall between two UI frames are held for one frame, with
// their modifiers, and then return to what the keyboard says; a press of a
// pointer that jumped waits a frame, so the item under it takes it.

#include "app/ui/key_taps.h"

#include <set>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/ui/imgui_compat.h"
#include "app/ui/text_helpers.h"
#include "tests/support/headless_ui.h"

namespace {

struct KeyTaps : testing::Test {
    void SetUp() override { create_headless_ui_context(800.0f, 600.0f, 1.0f / 60.0f); }
    void TearDown() override { ImGui::DestroyContext(); }
    std::set<int> down;  // the keys the keyboard holds now
    void frame() {
        hold_key_taps(ImGui::GetIO(), [this](int key) { return down.count(key) > 0; });
    }
};

TEST_F(KeyTaps, ATapBetweenFramesIsHeldForOneFrameWithItsModifier) {
    ImGuiIO& io = ImGui::GetIO();
    // Ctrl+A pressed and let go before the next frame: the backend saw both.
    note_key_tap(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS);
    note_key_tap(GLFW_KEY_A, GLFW_PRESS);
    note_key_tap(GLFW_KEY_A, GLFW_RELEASE);
    frame();
    EXPECT_TRUE(io.KeysDown[GLFW_KEY_A]);
    EXPECT_TRUE(io.KeysDown[GLFW_KEY_LEFT_CONTROL]);
    EXPECT_TRUE(io.KeyCtrl) << "Ctrl+A would reach the UI as a plain A";
    frame();
    EXPECT_FALSE(io.KeysDown[GLFW_KEY_A]);
    EXPECT_FALSE(io.KeyCtrl);

    // A key still held stays down after its frame; a repeat is no new tap.
    down = {GLFW_KEY_ENTER};
    note_key_tap(GLFW_KEY_ENTER, GLFW_PRESS);
    note_key_tap(GLFW_KEY_ENTER, GLFW_REPEAT);
    frame();
    frame();
    EXPECT_TRUE(io.KeysDown[GLFW_KEY_ENTER]);
}

// A Hierarchy row with its eye toggle over its right end, as the panel
// draws it, and a text field below, in frames fed as the main loop feeds
// them: the pointer and buttons as the window system says, then the holds.
ImVec2 item_centre() {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    return ImVec2((a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f);
}

struct JumpedPress : KeyTaps {
    bool visible = true;
    int row_clicks = 0;
    bool ctrl_at_row_click = false;
    char text[32] = {};
    ImVec2 row, eye, field;  // the centres of the row, the eye and the text field
    void ui_frame(ImVec2 pointer, bool down, const char* typed = "", int tapped_key = -1) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = pointer;
        io.MouseDown[0] = down;
        for (const char* c = typed; *c; ++c) io.AddInputCharacter(static_cast<unsigned>(*c));
        if (tapped_key >= 0) {
            io.KeysDown[tapped_key] = true;
            note_key_tap(tapped_key, GLFW_PRESS);
        }
        hold_jumped_presses(io);
        frame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::Begin("Hierarchy", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::TreeNodeEx("##row", ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen |
                                       ImGuiTreeNodeFlags_SpanAvailWidth | kTreeNodeAllowOverlap,
                          "scan");
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left) && !pointer_on_visibility_toggle()) {
            ++row_clicks;
            ctrl_at_row_click = io.KeyCtrl;
        }
        row = item_centre();
        visibility_toggle(visible);
        eye = item_centre();
        ImGui::InputText("##name", text, sizeof text);
        field = item_centre();
        ImGui::End();
        ImGui::EndFrame();
        if (tapped_key >= 0) io.KeysDown[tapped_key] = false;  // let go before the next frame
    }
};

TEST_F(JumpedPress, ATapOnTheEyeStraightFromElsewhereTogglesTheEyeNotTheRow) {
    const ImVec2 away(250, 190);
    ui_frame(away, false);
    ui_frame(away, false);
    // Pointer jumps onto the eye and presses and lets go before the next frame.
    ui_frame(eye, true);
    ui_frame(eye, false);
    ui_frame(eye, false);
    EXPECT_FALSE(visible) << "the eye did not take the tap";
    EXPECT_EQ(row_clicks, 0) << "the row under the eye took the tap";

    // A press where the pointer already was is not held back: the second tap
    // toggles as it is let go, in the next frame.
    ui_frame(eye, true);
    ui_frame(eye, false);
    EXPECT_TRUE(visible);
    EXPECT_EQ(row_clicks, 0);

    // Ctrl tapped with a jumped press on the row's label comes with it.
    ui_frame(ImVec2(250, 190), false);
    ui_frame(row, true, "", GLFW_KEY_LEFT_CONTROL);
    ui_frame(row, false);
    ui_frame(row, false);
    EXPECT_EQ(row_clicks, 1);
    EXPECT_TRUE(ctrl_at_row_click) << "the Ctrl of a Ctrl+click reached the UI a frame before the click";
}

TEST_F(JumpedPress, WhatIsTypedWithAJumpedPressReachesTheFieldItActivates) {
    ui_frame(ImVec2(250, 190), false);
    ui_frame(ImVec2(250, 190), false);
    // The tap on the field and the first letters fall between the same two
    // frames; more letters come in the next frame.
    ui_frame(field, true, "ab");
    ui_frame(field, false, "cd");
    ui_frame(field, false);
    EXPECT_STREQ(text, "abcd") << "letters typed with the press were lost or reordered";
}

}  // namespace
