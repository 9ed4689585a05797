/*
 * Turns window events and per-frame key polling into changes of the shared main_camera. Button,
 * cursor, wheel and key events start, feed and end drags as they arrive, while
 * handle_navigation_input runs once a frame to end fly-look, match the cursor capture to the
 * current mode and advance the flight. The fly_looking flag joins the two: a fly key pressed
 * during a right-button orbit starts fly-look, and from then on the frame step moves the eye by
 * polled keys.
 */
#include "present/navigation_input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "present/camera_glide.h"
#include "present/present.h"
#include "render/camera.h"
#include "scene/bounds.h"
#include "scene/scene.h"

// Kept in the camera record, where the shell's fly hint reads it.
float& fly_speed_factor = main_camera.fly_speed_factor;
glm::vec3 fly_velocity{0.0f};
bool cursor_captured = false;
uint32_t drag_wrap_item_id = 0;

namespace {

bool key_down(GLFWwindow* window, int key) { return glfwGetKey(window, key) == GLFW_PRESS; }

// Shift is left out: it speeds up a flight but does not start one.
bool is_fly_key(int key) {
    return key == GLFW_KEY_W || key == GLFW_KEY_A || key == GLFW_KEY_S || key == GLFW_KEY_D || key == GLFW_KEY_Q ||
           key == GLFW_KEY_E;
}

FlyKeys read_fly_keys(GLFWwindow* window) {
    FlyKeys k;
    k.forward = key_down(window, GLFW_KEY_W);
    k.back = key_down(window, GLFW_KEY_S);
    k.left = key_down(window, GLFW_KEY_A);
    k.right = key_down(window, GLFW_KEY_D);
    k.down = key_down(window, GLFW_KEY_Q);
    k.up = key_down(window, GLFW_KEY_E);
    k.fast = key_down(window, GLFW_KEY_LEFT_SHIFT) || key_down(window, GLFW_KEY_RIGHT_SHIFT);
    return k;
}

void set_cursor_capture(GLFWwindow* window, bool capture) {
    // Setting raw motion where the platform lacks it is a GLFW error, hence the query.
    bool raw = glfwRawMouseMotionSupported() == GLFW_TRUE;
    ImGuiIO* io = ImGui::GetCurrentContext() ? &ImGui::GetIO() : nullptr;
    if (capture) {
        glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
        if (raw) glfwSetInputMode(window, GLFW_RAW_MOUSE_MOTION, GLFW_TRUE);
        // A disabled cursor reports a virtual, unbounded position, so ImGui must not hover or
        // click panels with it.
        if (io) io->ConfigFlags |= ImGuiConfigFlags_NoMouse;
        // The first turn starts from here, not from the last drag's anchor.
        double x = 0.0, y = 0.0;
        glfwGetCursorPos(window, &x, &y);
        main_camera.anchor_x = static_cast<float>(x);
        main_camera.anchor_y = static_cast<float>(y);
    } else {
        // Where raw motion was never supported there is nothing to switch off.
        if (raw) glfwSetInputMode(window, GLFW_RAW_MOUSE_MOTION, GLFW_FALSE);
        glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
        if (io) io->ConfigFlags &= ~ImGuiConfigFlags_NoMouse;
    }
}

}  // namespace

float navigation_speed() {
    // Starts as an inverted box: the first real bounds replace both corners, and if there are none
    // hi.x stays below lo.x, which marks the scene as empty.
    glm::vec3 lo(1e30f), hi(-1e30f);
    if (!scene_clouds.empty()) {
        lo = scene_bounds_cache.min;
        hi = scene_bounds_cache.max;
    }
    for (const SceneMesh& model : scene_models) {
        glm::vec3 a, b;
        model_world_bounds(model, a, b);
        lo = glm::min(lo, a);
        hi = glm::max(hi, b);
    }
    float d = hi.x >= lo.x ? glm::length(hi - lo) : 10.0f;
    // clamp hands NaN back unchanged, and it would then spread into the velocity and the eye.
    if (std::isnan(d)) d = 10.0f;
    // The factor comes after the clamp, so the result can leave [0.5, 500]: a diagonal of 2 gives
    // 0.5, and a factor of 0.02 makes that 0.01.
    return std::clamp(0.1f * d, 0.5f, 500.0f) * fly_speed_factor;
}

void fly_camera_step(ViewportCamera& camera, glm::vec3& velocity, const FlyKeys& keys, float speed, float dt) {
    dt = std::clamp(dt, 0.0f, 0.1f);  // a stalled frame must not throw the camera across the scene
    if (!camera.fly_looking) {
        velocity = glm::vec3(0.0f);
        return;
    }
    glm::vec3 input(float(keys.right) - float(keys.left), float(keys.up) - float(keys.down),
                    float(keys.forward) - float(keys.back));
    // W with D gives (1, 0, 1), length 1.41, scaled back to 1. With no keys held the vector is
    // zero and must skip normalize, which would divide by zero.
    if (glm::length(input) > 1.0f) input = glm::normalize(input);
    if (keys.fast) speed *= 4.0f;
    // The share of the remaining gap closed this frame. It stays below 1, so the velocity cannot
    // overshoot, and two frames of 0.05 s close as much as one of 0.1 s, about 55%.
    float blend = 1.0f - std::exp(-8.0f * dt);
    velocity += (input * speed - velocity) * blend;
    // Easing only approaches zero, so this cutoff is what lets a released camera come to rest.
    if (glm::length(velocity) > speed * 0.00001f) move_camera_local(camera, velocity * dt);
}

void handle_navigation_input(GLFWwindow* window, float dt) {
    if (!window) return;
    if (main_camera.fly_looking && glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_RIGHT) != GLFW_PRESS)
        end_camera_drag(main_camera);  // released over a panel or outside the window
    bool capture = main_camera.fly_looking || walk.running;
    // Acts on a change only: capturing again each frame would keep moving the drag anchor to the
    // cursor.
    if (capture != cursor_captured) {
        cursor_captured = capture;
        set_cursor_capture(window, capture);
    }
    float speed = main_camera.fly_looking ? navigation_speed() : 0.0f;
    // Called outside fly-look too, because that call zeroes the velocity and the next flight
    // starts from rest.
    fly_camera_step(main_camera, fly_velocity, read_fly_keys(window), speed, dt);
}

void handle_navigation_input(float dt) { handle_navigation_input(glfwGetCurrentContext(), dt); }

void navigation_mouse_button(int button, bool pressed, float x, float y, bool ui_wants_mouse) {
    if (ui_wants_mouse) return;
    if (pressed) {
        if (button == GLFW_MOUSE_BUTTON_RIGHT) begin_camera_orbit(main_camera, x, y);
        else if (button == GLFW_MOUSE_BUTTON_MIDDLE) begin_camera_pan(main_camera, x, y);
    } else if (button == GLFW_MOUSE_BUTTON_RIGHT || button == GLFW_MOUSE_BUTTON_MIDDLE) {
        end_camera_drag(main_camera);
    }
}

void navigation_cursor_move(float x, float y, bool ui_wants_mouse, bool tool_takes_move) {
    if (walk.running || possess.active) return;
    // In fly-look the cursor is locked, so moves turn the view whatever panel or tool claims them.
    if (main_camera.fly_looking || (!ui_wants_mouse && !tool_takes_move)) drag_camera(main_camera, x, y);
}

void navigation_scroll(float notches, bool ui_wants_mouse) {
    if (walk.running || possess.active) return;
    camera_flight.active = false;
    if (main_camera.fly_looking) {
        // Steps multiply, so equal turns up and down cancel unless a limit cuts in: three notches
        // up give 1.95, three down return to 1.
        fly_speed_factor = std::clamp(fly_speed_factor * std::pow(1.25f, notches), 0.02f, 50.0f);
    } else if (!ui_wants_mouse) {
        zoom_camera(main_camera, notches, 0.15f);
    }
}

void home_camera_view() {
    camera_flight.active = false;
    glm::vec3 lo, hi;
    if (scene_bounds(lo, hi)) frame_camera_from_above(main_camera, lo, hi);
    else reset_camera(main_camera);
}

bool navigation_key(GLFWwindow* window, int key, bool pressed) {
    if (!pressed) return false;
    if (is_fly_key(key)) {
        bool right_held = window && glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_RIGHT) == GLFW_PRESS;
        if (!right_held || !(main_camera.orbiting || main_camera.fly_looking)) return false;
        // The press only switches the mode; the movement itself comes from the keys polled in
        // handle_navigation_input.
        if (!main_camera.fly_looking) begin_camera_fly_look(main_camera);
        return true;
    }
    switch (key) {
    case GLFW_KEY_HOME:
        home_camera_view();
        return true;
    case GLFW_KEY_PAGE_DOWN:
        step_saved_view(+1);
        return true;
    case GLFW_KEY_PAGE_UP:
        step_saved_view(-1);
        return true;
    default:
        return false;
    }
}

std::string fly_hint_text() {
    char text[160];
    std::snprintf(text, sizeof text, "FLY  speed x%.2f   WASD move  Q/E down/up  Shift fast  scroll speed",
                  fly_speed_factor);
    return text;
}

void draw_hint_bar(const char* text, int width, int height) {
    if (!ImGui::GetCurrentContext() || !text) return;
    ImVec2 size = ImGui::CalcTextSize(text);
    float x = (float(width) - size.x) * 0.5f;
    float y = float(height) - size.y - 60.0f;
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    draw->AddRectFilled(ImVec2(x - 10.0f, y - 5.0f), ImVec2(x + size.x + 10.0f, y + size.y + 5.0f),
                        IM_COL32(0, 0, 0, 0xAA), 4.0f);
    draw->AddText(ImVec2(x, y), IM_COL32(255, 255, 255, 0xE6), text);
}

glm::vec2 wrapped_cursor_position(float x, float y, float w, float h) {
    // In a tiny window the landing spots fall back into the edge zones: at width 5, a cursor at 2
    // would jump to 1.
    if (w <= 8.0f || h <= 8.0f) return {x, y};
    // Each landing spot lies outside the opposite edge's zone, so a jump does not bounce back next
    // frame. At width 800, 2 goes to 796 while the right zone starts at 797, and 797 goes to 3.
    auto wrap = [](float v, float size) {
        if (v <= 2.0f) return size - 4.0f;
        if (v >= size - 3.0f) return 3.0f;
        return v;
    };
    return {wrap(x, w), wrap(y, h)};
}

void wrap_cursor_during_value_drag(GLFWwindow* window) {
    uint32_t id = drag_wrap_item_id;
    if (id == 0 || !window || !ImGui::GetCurrentContext()) return;
    if (ImGui::GetActiveID() != id || ImGui::TempInputIsActive(id) ||
        glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_LEFT) != GLFW_PRESS) {
        drag_wrap_item_id = 0;
        return;
    }
    double x = 0.0, y = 0.0;
    int w = 0, h = 0;
    glfwGetCursorPos(window, &x, &y);
    glfwGetWindowSize(window, &w, &h);
    glm::vec2 to = wrapped_cursor_position(float(x), float(y), float(w), float(h));
    // Compared as floats, since the double position could differ from its rounded copy without any
    // wrap.
    if (to.x == float(x) && to.y == float(y)) return;
    glfwSetCursorPos(window, to.x, to.y);
    // Both positions, so the jump does not count as drag movement.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = io.MousePosPrev = ImVec2(to.x, to.y);
}

void update_mouse_look_cursor(GLFWwindow* window) { wrap_cursor_during_value_drag(window); }
