#include "app/ui/key_taps.h"

#include <vector>

#include <GLFW/glfw3.h>
#include <imgui.h>

namespace {

// Keys pressed since the last UI frame, and those held down for the last
// frame by this code.
std::vector<int> keys_pressed_since_frame;
std::vector<int> keys_held_for_frame;

// The modifiers as the UI backend derives them from the held keys.
void update_key_modifiers(ImGuiIO& io) {
    io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
    io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
    io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
    io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
}

}  // namespace

void note_key_tap(int key, int action) {
    if (action == GLFW_PRESS && key >= 0) keys_pressed_since_frame.push_back(key);
}

void hold_key_taps(ImGuiIO& io, const std::function<bool(int key)>& held_now) {
    constexpr int kKeys = int(sizeof(io.KeysDown) / sizeof(io.KeysDown[0]));
    for (int key : keys_held_for_frame)
        if (key < kKeys) io.KeysDown[key] = held_now(key);
    keys_held_for_frame.clear();
    for (int key : keys_pressed_since_frame)
        if (key < kKeys && !io.KeysDown[key]) {
            io.KeysDown[key] = true;
            keys_held_for_frame.push_back(key);
        }
    keys_pressed_since_frame.clear();
    update_key_modifiers(io);
}

void hold_key_taps_for_frame(GLFWwindow* window) {
    if (!ImGui::GetCurrentContext()) return;
    hold_key_taps(ImGui::GetIO(), [window](int key) { return glfwGetKey(window, key) == GLFW_PRESS; });
}
