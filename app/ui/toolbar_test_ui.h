#pragma once
// Test helpers for the toolbar, Help and import box tests: a UI context
// without a window system, driven through its input state as the backends
// would drive it, and a fresh data folder so that settings writes land in
// the test's own file.

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/theme.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_data_folder.h"

struct HeadlessUi {
    explicit HeadlessUi(float width = 1280.0f, float height = 800.0f) {
        // Long frames: two clicks a few frames apart are never a double click.
        create_headless_ui_context(width, height, 0.25f);
        forget_ui_scale_base();
    }
    ~HeadlessUi() { ImGui::DestroyContext(); }
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    template <typename Draw>
    void frame(Draw draw) {
        ImGui::NewFrame();
        draw();
        ImGui::Render();
    }
    // Move there, press, release: the UI library reports the click on the
    // release frame. Windows take hover from the frame before, and a new
    // auto-sized window first shows a frame later, hence two frames before
    // the press; one more after lets popups opened by the click appear.
    template <typename Draw>
    void click(ImVec2 at, Draw draw) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame(draw);
        frame(draw);
        io.MouseDown[0] = true;
        frame(draw);
        io.MouseDown[0] = false;
        frame(draw);
        frame(draw);
    }
};

// A window drawn in the last frame.
inline ImGuiWindow* shown_window(const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w && w->Active ? w : nullptr;  // Active lasts until the next frame starts
}
