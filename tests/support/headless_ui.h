#pragma once
// A UI context without a window system, for tests and benchmarks that drive
// the UI library through its IO: a display of the given size, no layout file,
// a fixed time step and a built font atlas, so frames can start right away.
// The caller owns the context and ends it with ImGui::DestroyContext().

#include <imgui.h>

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
