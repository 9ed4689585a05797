#pragma once
// The UI library reads each key as held or not at the start of its frame,
// so a key pressed and let go between two frames (a quick tap while frames
// are slow) never reaches the UI: Enter would not end a rename, and Ctrl+A
// would not select a field's text. Whoever draws UI frames calls
// hold_key_taps_for_frame between the backend's frame start and the UI
// frame start: the keys pressed since its last call count as held during
// this frame, and those held so for the last frame return to what the
// keyboard says. The main loop and the own file browser's loop both do.
//
// Presses of a pointer that jumped get the same care. The UI library gives
// a press on two overlapping items (a Hierarchy row and the eye toggle on
// it) to the one the pointer hovered in the frame before; a pointer that
// jumps and presses between two frames (a tap on a touch screen, a remote
// desktop) would be judged by where it came from, and the row would take a
// tap on its eye. Such a press is held back one frame: the UI first sees the
// pointer arrive, then the press where it was made. What was typed since the
// last frame waits with it, so it still reaches what the press activates.
// Main thread.

#include <functional>

struct GLFWwindow;
struct ImGuiIO;

// From a key callback: a press (GLFW_PRESS) of the key since the last frame.
void note_key_tap(int key, int action);

// Before ImGui::NewFrame, on the current UI context, with the window's keys.
void hold_key_taps_for_frame(GLFWwindow* window);

// The same on the given io, with the keys held now as held_now says.
void hold_key_taps(ImGuiIO& io, const std::function<bool(int key)>& held_now);

// Holds back a press of a pointer that moved since the last frame (see
// above), on the given io as the backend filled it for this frame; called
// before hold_key_taps. hold_key_taps_for_frame calls both.
void hold_jumped_presses(ImGuiIO& io);
