#include "app/window_events.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "app/main_loop.h"
#include "app/ui/icons.h"
#include "app/ui/shell_state.h"
#include "app/ui/theme.h"
#include "document/document.h"
#include "import/import.h"
#include "platform/main_window.h"
#include "platform/status_message.h"
#include "scene/scene.h"


bool files_dragged_over = false;
bool drag_openable = false;
std::vector<std::string> dragged_names;
double drag_start_time = 0.0;
double drag_end_time = -10.0;
bool drop_target_registered = false;

namespace {

std::string lower_extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool is_scene_document(const std::string& path) { return lower_extension(path) == ".korvan"; }

// The last path component, split at either kind of slash.
std::string file_name_part(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

ImU32 with_alpha(const ImVec4& c, float a) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.x, c.y, c.z, c.w * a)); }

}  // namespace

void on_window_close(GLFWwindow* window) {
    last_input_time = glfwGetTime();
    if (!scene_has_unsaved_changes()) return;  // the window closes and the loop ends
    glfwSetWindowShouldClose(window, GLFW_FALSE);
    quit_requested = true;
}

void on_content_scale(GLFWwindow*, float x_scale, float) {
    last_input_time = glfwGetTime();
    on_display_scale_changed(x_scale);
}

void on_framebuffer_size(GLFWwindow*, int width, int height) {
    window_width = width;
    window_height = height;
    last_input_time = glfwGetTime();
}

bool is_openable_file(const std::string& path) {
    return is_scene_document(path) || classify_import_file(path) != ImportKind::Unsupported;
}

DropPlan plan_drop(const std::vector<std::string>& paths, bool unsaved_changes) {
    DropPlan plan;
    for (const std::string& path : paths) {
        if (is_scene_document(path)) {
            plan.scene = path;
            plan.scene_waits = unsaved_changes;
            return plan;
        }
        if (classify_import_file(path) != ImportKind::Unsupported) plan.imports.push_back(path);
    }
    plan.nothing_supported = plan.imports.empty();
    return plan;
}

void handle_dropped_paths(const std::vector<std::string>& paths) {
    last_input_time = glfwGetTime();
    DropPlan plan = plan_drop(paths, scene_has_unsaved_changes());
    if (!plan.scene.empty()) {
        if (plan.scene_waits) pending_open_path = plan.scene;  // the replace prompt asks first
        else open_file(plan.scene, true);
        return;
    }
    for (const std::string& path : plan.imports) queue_import(import_manager, path, false, -1, 0);
    if (plan.nothing_supported) post_toast("Drop: no supported file (splat / point cloud / CAD)");
}

void on_drop(GLFWwindow*, int count, const char** paths) {
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i)
        if (paths[i] && paths[i][0]) list.emplace_back(paths[i]);  // empty names are skipped
    handle_dropped_paths(list);
}

void drag_enter(const std::vector<std::string>& paths, double now) {
    drag_openable = false;
    dragged_names.clear();
    drag_end_time = -10.0;
    files_dragged_over = true;
    drag_start_time = now;
    for (const std::string& path : paths) {
        if (is_openable_file(path)) drag_openable = true;
        dragged_names.push_back(file_name_part(path));
    }
}

void drag_leave(double now) {
    files_dragged_over = false;
    drag_end_time = now;
}

void drag_drop(const std::vector<std::string>& paths, double now) {
    files_dragged_over = false;
    drag_end_time = now;
    if (!paths.empty()) handle_dropped_paths(paths);
}

float drop_overlay_alpha(double now) {
    if (files_dragged_over) {
        float x = std::clamp(static_cast<float>((now - drag_start_time) / 0.18), 0.0f, 1.0f);
        float u = 1.0f - x;
        return 1.0f - u * u * u;
    }
    float x = std::clamp(static_cast<float>((now - drag_end_time) / 0.2), 0.0f, 1.0f);
    float u = 1.0f - x;
    return u * u * u;
}

std::string dragged_names_line(const std::vector<std::string>& names) {
    std::string line;
    for (size_t i = 0; i < names.size() && i < 3; ++i) line += (i ? ",  " : "") + names[i];
    if (names.size() > 3) line += "  +" + std::to_string(names.size() - 3) + " more";
    return line;
}

void draw_drop_overlay(int width, int height) {
    double now = glfwGetTime();
    float a = drop_overlay_alpha(now);
    if (a <= 0.0f || !ImGui::GetCurrentContext()) return;
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const float w = float(width), h = float(height), s = ui_scale;
    dl->AddRectFilled(ImVec2(0, 0), ImVec2(w, h), IM_COL32(12, 13, 16, int(150.0f * a)));

    // Marching dashes: the frame closes in from 34 to 22 px while fading in,
    // and the dashes run at 40 px per second.
    const ImU32 accent = with_alpha(palette(kPalAccent), a);
    const float m = s * (22.0f + 12.0f * (1.0f - a));
    const float dash = s * 14.0f, period = s * 23.0f, thick = s * 2.5f;
    const float start = m - std::fmod(float(s * 40.0 * now), period);
    const float len_x = w - 2.0f * m, len_y = h - 2.0f * m;
    for (float d = start - m; d < std::max(len_x, len_y); d += period) {
        float d0 = std::max(d, 0.0f), d1 = d + dash;
        if (d1 <= 0.0f) continue;
        if (d0 < len_x) {
            float e = std::min(d1, len_x);
            dl->AddRectFilled(ImVec2(m + d0, m), ImVec2(m + e, m + thick), accent);              // top
            dl->AddRectFilled(ImVec2(w - m - e, h - m - thick), ImVec2(w - m - d0, h - m), accent);  // bottom
        }
        if (d0 < len_y) {
            float e = std::min(d1, len_y);
            dl->AddRectFilled(ImVec2(m, m + d0), ImVec2(m + thick, m + e), accent);              // left
            dl->AddRectFilled(ImVec2(w - m - thick, h - m - e), ImVec2(w - m, h - m - d0), accent);  // right
        }
    }

    ImFont* font = ImGui::GetFont();
    const float title_size = ImGui::GetFontSize() * 2.0f;
    const char* title = drag_openable ? "Drop to open" : "Not a file KORVAN opens";
    ImVec2 ts = font->CalcTextSizeA(title_size, 1e9f, 0.0f, title);
    ImVec2 title_pos((w - ts.x) * 0.5f, h * 0.5f - ts.y * 0.5f);
    dl->AddText(font, title_size, title_pos, IM_COL32(245, 245, 248, int(255.0f * a)), title);

    ImVec2 icon_centre(w * 0.5f, h * 0.5f - 1.6f * title_size);
    if (drag_openable)
        draw_icon_glyph(dl, icon_text(Icon::OpenFolder), icon_centre, s * 54.0f, accent);
    else
        draw_icon_glyph(dl, icon_text(Icon::Blocked), icon_centre, s * 54.0f, IM_COL32(230, 230, 235, int(220.0f * a)));

    std::string second = drag_openable ? dragged_names_line(dragged_names)
                                       : "Scans (E57, LAS, LAZ, PLY, PTS), CAD (STEP, FBX, OBJ, STL, glTF) or .korvan scenes";
    ImVec2 ss = ImGui::CalcTextSize(second.c_str());
    dl->AddText(ImVec2((w - ss.x) * 0.5f, title_pos.y + ts.y + s * 10.0f), IM_COL32(210, 212, 220, int(220.0f * a)),
                second.c_str());
}

void register_drop_target() {
    // X11 gives no drag-enter events through the window library: the drop
    // callback set with the other callbacks is the only road.
    drop_target_registered = false;
}

void unregister_drop_target() { drop_target_registered = false; }
