// Key taps that fall between two UI frames are held for one frame, with
// their modifiers, and then return to what the keyboard says.

#include "app/ui/key_taps.h"

#include <set>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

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

}  // namespace
