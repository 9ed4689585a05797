// The quit confirmation against a real (hidden) main window, whose close
// flag is what ends the main loop.

#include "app/ui/toolbar.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "app/ui/shell_state.h"
#include "app/ui/theme.h"
#include "app/ui/toolbar_test_ui.h"
#include "platform/main_window.h"
#include "tests/support/gl_window.h"

namespace {

struct QuitTest : ::testing::Test {
    // Runs after a failed ASSERT or a skip too, so the next test never finds a pointer to a window
    // that is already destroyed.
    void TearDown() override {
        quit_requested = false;
        main_window = nullptr;
    }
};

void draw_frame() {
    draw_toolbar();
    draw_toolbar_confirmations();
}

// The centre of the confirmation's primary (0) or Cancel (1) button.
ImVec2 confirm_button_centre(int which) {
    // Reads the position and size of the last drawn frame, so the dialog has to be drawn before a
    // click is aimed at it.
    ImGuiWindow* w = shown_window("##quitConfirm");
    if (!w) return ImVec2(-100, -100);
    const float h = ImGui::GetFrameHeight();
    // Button 0 is centred 68 px from the window's left edge and button 1 at 196 px, both half a
    // frame height above the 8 px bottom margin.
    return ImVec2(w->Pos.x + 8.0f + 60.0f + float(which) * 128.0f, w->Pos.y + w->Size.y - 8.0f - h * 0.5f);
}

}  // namespace

TEST_F(QuitTest, QuitSetsTheCloseFlagAndCancelDoesNot) {
    struct Case { int button; bool closes; };
    for (const Case c : {Case{1, false}, Case{0, true}}) {
        SCOPED_TRACE(c.button);
        // A new window for each case starts with its close flag clear.
        GlTestWindow w;
        if (!w.ok()) GTEST_SKIP() << "no display";
        main_window = w.window();
        HeadlessUi ui;
        ui_scale = 1.0f;
        quit_requested = true;
        ui.frame(draw_frame);
        ui.frame(draw_frame);
        ASSERT_NE(shown_window("##quitConfirm"), nullptr);
        EXPECT_FALSE(glfwWindowShouldClose(main_window));
        ui.click(confirm_button_centre(c.button), draw_frame);
        EXPECT_FALSE(quit_requested);
        EXPECT_EQ(glfwWindowShouldClose(main_window) == GLFW_TRUE, c.closes);
        ui.frame(draw_frame);
        EXPECT_EQ(shown_window("##quitConfirm"), nullptr);
        // The window dies at the end of this pass.
        main_window = nullptr;
    }
}
