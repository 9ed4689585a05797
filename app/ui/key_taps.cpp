#include "app/ui/key_taps.h"

#include <cfloat>
#include <utility>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui.h>

namespace {

// Keys pressed since the last UI frame, and those held down for the last
// frame by this code.
std::vector<int> keys_pressed_since_frame;
std::vector<int> keys_held_for_frame;
// Set for one frame by hold_jumped_presses: the keys pressed since the last
// frame wait for the next one, with the press held back.
bool hold_keys_pressed = false;

// The pointer and buttons as the UI saw them in the last frame.
constexpr int kButtons = int(sizeof(ImGuiIO::MouseDown) / sizeof(ImGuiIO::MouseDown[0]));
ImVec2 last_pointer(-FLT_MAX, -FLT_MAX);
bool last_down[kButtons] = {};
// Presses held back from the last frame (bits by button), where they were
// made, and the characters typed with them.
int held_presses = 0;
ImVec2 held_at;
std::vector<ImWchar> held_characters;

bool pointer_known(const ImVec2& p) { return p.x > -FLT_MAX / 2.0f && p.y > -FLT_MAX / 2.0f; }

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
    if (std::exchange(hold_keys_pressed, false)) {
        // Down in this frame as the backend saw them; they are this frame's
        // taps in the next one.
        for (int key : keys_pressed_since_frame)
            if (key < kKeys) io.KeysDown[key] = false;
        update_key_modifiers(io);
        return;
    }
    for (int key : keys_pressed_since_frame)
        if (key < kKeys && !io.KeysDown[key]) {
            io.KeysDown[key] = true;
            keys_held_for_frame.push_back(key);
        }
    keys_pressed_since_frame.clear();
    update_key_modifiers(io);
}

void hold_jumped_presses(ImGuiIO& io) {
    if (held_presses != 0) {
        // The pointer arrived in the last frame: now the press, where it was
        // made, with what was typed before what came since.
        for (int b = 0; b < kButtons; ++b)
            if (held_presses & (1 << b)) io.MouseDown[b] = true;
        io.MousePos = held_at;
        held_presses = 0;
        for (size_t i = 0; i < held_characters.size(); ++i)
            io.InputQueueCharacters.insert(io.InputQueueCharacters.begin() + int(i), held_characters[i]);
        held_characters.clear();
    } else if (pointer_known(io.MousePos) &&
               (!pointer_known(last_pointer) || io.MousePos.x != last_pointer.x || io.MousePos.y != last_pointer.y)) {
        for (int b = 0; b < kButtons; ++b)
            if (io.MouseDown[b] && !last_down[b]) held_presses |= 1 << b;
        if (held_presses != 0) {
            for (int b = 0; b < kButtons; ++b)
                if (held_presses & (1 << b)) io.MouseDown[b] = false;
            held_at = io.MousePos;
            held_characters.assign(io.InputQueueCharacters.begin(), io.InputQueueCharacters.end());
            io.InputQueueCharacters.resize(0);
            hold_keys_pressed = true;
        }
    }
    last_pointer = io.MousePos;
    for (int b = 0; b < kButtons; ++b) last_down[b] = io.MouseDown[b];
}

void hold_key_taps_for_frame(GLFWwindow* window) {
    if (!ImGui::GetCurrentContext()) return;
    hold_jumped_presses(ImGui::GetIO());
    hold_key_taps(ImGui::GetIO(), [window](int key) { return glfwGetKey(window, key) == GLFW_PRESS; });
}
