#include "app/mouse_input.h"

#include <algorithm>
#include <cmath>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "analysis/analysis.h"
#include "app/main_loop.h"
#include "edit/edit.h"
#include "media/media.h"
#include "present/present.h"
#include "render/camera.h"
#include "review/review.h"
#include "scene/selection.h"
#include "survey/survey.h"

bool ui_wants_mouse = false;
bool ui_wants_keyboard = false;
bool ui_popup_open = false;

namespace {

constexpr float kMarkerRadius = 13.0f;  // pins and markers, window pixels

bool video_running() { return video_job.active || video_job.preview_playing; }

// The cursor at a button event: the window's own answer, else (tests
// without a window) the last position the cursor callback saw.
glm::vec2 last_cursor{0.0f};
glm::vec2 cursor_of(GLFWwindow* window) {
    if (!window) return last_cursor;
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(window, &x, &y);
    return {float(x), float(y)};
}

void request(ClickRequest& r, const glm::vec2& pos, bool ctrl = false) {
    r.requested = true;
    r.pos = pos;
    r.ctrl = ctrl;
}

// The nearest issue pin of the issues the list filter lets through.
int32_t pick_issue_pin(float x, float y) {
    std::vector<glm::vec2> pins = issue_pin_positions;
    for (size_t i = 0; i < pins.size(); ++i)
        if (!issue_passes_filter(int32_t(i))) pins[i].x = -10000.0f;
    return nearest_handle(pins, x, y, kMarkerRadius);
}

// A press or release that no earlier handler took goes to the active tool:
// the point edit brush, calibrate, digitize or measure.
void tool_mouse_button(bool press, const glm::vec2& p) {
    if (point_edit_mode && point_brush_on && calibrate_mode == 0) brush_mouse_button(press, p.x, p.y);
    else if (calibrate_mode != 0) calibrate_mouse_button(press, p.x, p.y);
    else if (digitize_mode) digitize_mouse_button(press, p.x, p.y);
    else if (measure_mode) measure_mouse_button(press, p.x, p.y);
}

}  // namespace

bool ui_takes_press_at(const glm::vec2& p) {
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (!g || g->ActiveId != 0 || g->MovingWindow || ui_popup_open) return ui_wants_mouse;
    for (ImGuiWindow* w : g->Windows) {
        // As the UI library finds the window under the pointer; Active
        // still holds what the last frame drew.
        if (!w->Active || w->Hidden || (w->Flags & ImGuiWindowFlags_NoMouseInputs)) continue;
        if (w->OuterRectClipped.Contains(ImVec2(p.x, p.y))) return true;
    }
    return false;
}

int32_t nearest_handle(const std::vector<glm::vec2>& points, float x, float y, float radius) {
    int32_t best = -1;
    float best_d = radius;
    for (size_t i = 0; i < points.size(); ++i) {
        if (points[i].x < -9000.0f) continue;
        float d = glm::length(points[i] - glm::vec2(x, y));
        if (d < best_d) {  // strictly nearer: the first of equals stays
            best_d = d;
            best = int32_t(i);
        }
    }
    return best;
}

int32_t pick_camera_marker(float x, float y) { return nearest_handle(camera_marker_positions, x, y, kMarkerRadius); }

bool is_box_drag(const glm::vec2& start, const glm::vec2& end) { return box_drag_long_enough(start, end); }

void on_mouse_button(GLFWwindow* window, int button, int action, int mods) {
    last_input_time = glfwGetTime();
    const bool press = action == GLFW_PRESS;
    const bool ctrl = (mods & GLFW_MOD_CONTROL) != 0;
    const glm::vec2 p = cursor_of(window);
    BoxSelection& box = viewport_requests.box;

    // A box selection ends wherever the button comes up, over a panel too.
    if (button == GLFW_MOUSE_BUTTON_LEFT && !press && box.armed) {
        box.armed = false;
        box.end = p;
        if (is_box_drag(box.start, box.end)) box.finished = true;
        else request(viewport_requests.click, box.start, box.ctrl);
        return;
    }
    if (press ? ui_takes_press_at(p) : ui_wants_mouse) return;

    if (button == GLFW_MOUSE_BUTTON_RIGHT || button == GLFW_MOUSE_BUTTON_MIDDLE) {
        navigation_mouse_button(button, press, p.x, p.y, false);
        if (button == GLFW_MOUSE_BUTTON_RIGHT && press) request(viewport_requests.orbit_pivot, p);
    }
    if (video_running()) return;

    if (walk.armed && button == GLFW_MOUSE_BUTTON_LEFT && press) {
        walk_click = {true, p};
        return;
    }
    if (walk.running) return;
    if (possess.active) {
        if (button == GLFW_MOUSE_BUTTON_RIGHT) {
            possess.chase_orbit = press;
            possess.chase_cursor_x = p.x;
            possess.chase_cursor_y = p.y;
        }
        return;
    }
    if (button == GLFW_MOUSE_BUTTON_LEFT && press && current_step_advance() == kAdvanceClick) {
        request(viewport_requests.procedure_click, p);
        return;
    }
    if (presentation.on || button != GLFW_MOUSE_BUTTON_LEFT) return;

    const bool on_gizmo = gizmo_hovered || drag_in_progress;
    if (press && !pin_mode && no_modal_tool_active() && !on_gizmo) {
        if (int32_t pin = pick_issue_pin(p.x, p.y); pin >= 0) return go_to_issue(pin);
        if (int32_t light = pick_spot_marker(p.x, p.y); light >= 0) return select_light(light);
        if (int32_t cam = pick_camera_marker(p.x, p.y); cam >= 0) return select_camera(cam);
        if (int32_t sound = pick_sound_marker(p.x, p.y); sound >= 0) return select_sound(sound);
        if (spline_panel_open) return request(viewport_requests.spline_click, p, ctrl);
        box.armed = true;
        box.finished = false;
        box.ctrl = ctrl;
        box.start = box.end = p;
        return;
    }
    if (press && pin_mode) return request(viewport_requests.pin_click, p);
    tool_mouse_button(press, p);
}

void walk_mouse_look(float x, float y) {
    if (walk.recentre) {
        walk.recentre = false;
    } else {
        walk.yaw -= 0.0025f * (x - walk.last_x);
        walk.pitch = std::clamp(walk.pitch - 0.0025f * (y - walk.last_y), -1.45f, 1.45f);
    }
    walk.last_x = x;
    walk.last_y = y;
}

void on_cursor_move(GLFWwindow*, double xd, double yd) {
    last_input_time = glfwGetTime();
    const float x = float(xd), y = float(yd);
    last_cursor = {x, y};
    if (video_running()) return;
    if (walk.running) return walk_mouse_look(x, y);
    if (possess.active && possess.chase_orbit) {
        possess.chase_yaw += 0.3f * (x - float(possess.chase_cursor_x));
        possess.chase_pitch = std::clamp(possess.chase_pitch + 0.2f * (y - float(possess.chase_cursor_y)), -10.0f, 80.0f);
        possess.chase_cursor_x = x;
        possess.chase_cursor_y = y;
        return;
    }
    if (!main_camera.fly_looking) {
        if (ui_wants_mouse) return;
        if (calibrate_mode != 0) calibrate_cursor_move(x, y);
        else analysis_tool_cursor_move(x, y);
    }
    // Every drag is the camera's own business from here: orbit, pan or fly-look.
    navigation_cursor_move(x, y, false, false);
}

void on_scroll(GLFWwindow*, double, double y_offset) {
    last_input_time = glfwGetTime();
    if (video_running()) return;
    const float y = float(y_offset);
    if (possess.active) {
        possess.chase_zoom = std::clamp(possess.chase_zoom * std::pow(0.88f, y), 0.2f, 8.0f);
        return;
    }
    if (walk.running) {
        walk.speed_factor = std::clamp(walk.speed_factor * std::pow(1.2f, y), 0.25f, 10.0f);
        return;
    }
    // Stops a flight, changes the fly speed while flying, else zooms unless
    // the wheel turned over a panel.
    navigation_scroll(y, ui_wants_mouse);
}
