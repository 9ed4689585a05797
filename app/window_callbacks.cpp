#include "app/window_callbacks.h"

#include <cmath>
#include <cstdio>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "app/keyboard.h"
#include "app/main_loop.h"
#include "app/mouse_input.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/key_taps.h"
#include "app/window_events.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "render/camera.h"

namespace {

// The UI's answers as of the start of the last UI frame (the UI library
// sets them in its frame start); before the first frame there are none.
void read_ui_wants() {
    if (!ImGui::GetCurrentContext()) return;
    ImGuiIO& io = ImGui::GetIO();
    ui_wants_mouse = io.WantCaptureMouse;
    ui_wants_keyboard = io.WantCaptureKeyboard;
    // The UI library counts an open menu or popup as wanting the keyboard
    // only when it is modal.
    ui_popup_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

// While a dialog draws its own frames, the scene is left alone.
bool dialog_blocks() {
    if (!modal_dialog_open) return false;
    last_input_time = glfwGetTime();
    return true;
}

}  // namespace

void register_window_callbacks(GLFWwindow* window) {
    glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
        if (dialog_blocks()) return;
        note_key_tap(key, action);
        read_ui_wants();
        on_key(w, key, scancode, action, mods);
    });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
        if (dialog_blocks()) return;
        read_ui_wants();
        on_mouse_button(w, button, action, mods);
    });
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
        if (dialog_blocks()) return;
        read_ui_wants();
        on_cursor_move(w, x, y);
    });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double x, double y) {
        if (dialog_blocks()) return;
        read_ui_wants();
        on_scroll(w, x, y);
    });
    glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
        if (dialog_blocks()) return;
        on_drop(w, count, paths);
    });
    glfwSetWindowCloseCallback(window, on_window_close);
    glfwSetWindowContentScaleCallback(window, on_content_scale);
    glfwSetFramebufferSizeCallback(window, on_framebuffer_size);
    register_drop_target();
}

void report_camera_if_asked() {
    if (!env_is_set("KORVAN_REPORT_CAMERA")) return;
    const glm::vec3 d = main_camera.direction;
    // The heading of the view's right vector, a quarter turn on: the view's
    // heading, and still defined while the view looks straight along +Z.
    const glm::vec3 r = glm::cross(d, main_camera.up);
    double yaw = std::atan2(double(r.y), double(r.x)) + M_PI / 2.0;
    if (yaw > M_PI) yaw -= 2.0 * M_PI;
    char line[160];
    std::snprintf(line, sizeof line, "[camera] yaw %.6f pitch %.6f distance %.6f", yaw,
                  std::asin(std::fmax(-1.0f, std::fmin(1.0f, d.z))), main_camera.distance);
    log_line(line);
}
