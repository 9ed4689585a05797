#include "app/ui/toast.h"

#include <algorithm>
#include <cmath>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/theme.h"
#include "edit/edit.h"

ToastLayout toast_layout(double age, int width, int height, float scale, float dock_height) {
    ToastLayout l;
    if (age >= 3.0) return l;
    double t = std::min(4.0 * age, 1.0);
    double p = std::pow(1.0 - t, 3.0);  // slide still to go: 1 at the start, 0 from 0.25 s
    double fade = std::min(2.0 * (3.0 - age), 1.0);
    l.visible = true;
    l.alpha = static_cast<float>(fade * (1.0 - p));
    l.center_x = width * 0.5f;
    l.center_y = static_cast<float>(height - 50.0 - dock_height + 18.0 * scale * p);
    return l;
}

float toast_wrap_width(int width, float scale) {
    return std::max(120.0f, std::min(0.5f * float(width), 600.0f * scale));
}

void draw_toast(int width, int height) {
    if (toast_text.empty()) return;
    ToastLayout l = toast_layout(glfwGetTime() - toast_time, width, height, ui_scale, explode_dock_height);
    if (!l.visible) {
        toast_text.clear();
        return;
    }
    ImGui::SetNextWindowPos(ImVec2(l.center_x, l.center_y), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowBgAlpha(0.75f * l.alpha);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav;
    ImGui::Begin("##toast", nullptr, flags);
    // A long message (an import error names its file and the fault) wraps
    // in the middle of the window, clear of the panels at its sides, and
    // is drawn over any panel.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + toast_wrap_width(width, ui_scale));
    ui_text_colored(ImVec4(1.0f, 1.0f, 1.0f, l.alpha), "%s", toast_text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::End();
}
