#pragma once
// A UI context without a window system, for tests and benchmarks that drive
// the UI library through its IO: a display of the given size, no layout file,
// a fixed time step and a built font atlas, so frames can start right away.
// The caller owns the context and ends it with ImGui::DestroyContext().
// press_headless_item clicks one of its items with the mouse.

#include <imgui.h>
#include <imgui_internal.h>

inline ImGuiContext* create_headless_ui_context(float width, float height, float delta_time) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.IniFilename = nullptr;
    io.DeltaTime = delta_time;
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    return context;
}

// ---- Clicking an item by its id ---------------------------------------------
// frame(mouse, down) runs one whole UI frame with the mouse at that place and
// the left button down or up. The UI's navigation, focused on the item, tells
// where it lies; then the mouse goes there, presses and lets go. Returns
// false when window is null or the item was not drawn.

template <class Frame>
bool press_headless_item(ImGuiWindow* window, ImGuiID id, Frame&& frame, int clicks = 1) {
    if (!window) return false;
    const ImVec2 away(-1000.0f, -1000.0f);
    frame(away, false);  // past the frames in which a new window takes its first focus
    frame(away, false);
    ImGui::SetFocusID(id, window);
    frame(away, false);
    if (GImGui->NavId != id) return false;
    const ImRect r = window->NavRectRel[0];
    if (r.GetWidth() <= 0.0f) return false;
    // The rectangle is kept relative to where the window's content starts.
    const ImVec2 origin = window->DC.CursorStartPos;
    const ImVec2 at(origin.x + r.GetCenter().x, origin.y + r.GetCenter().y);
    frame(ImVec2(at.x + 2.0f, at.y + 1.0f), false);  // a move gives the mouse its hover back
    frame(at, false);
    for (int i = 0; i < clicks; ++i) {
        frame(at, true);
        frame(at, false);
    }
    frame(away, false);
    return true;
}
