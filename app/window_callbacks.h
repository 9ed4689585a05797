#pragma once
// Registers the main window's callbacks: keys, mouse buttons, cursor, wheel,
// drops, close, content scale and framebuffer size. Called at start-up
// before the UI library's window backend, which chains to them, so each
// event reaches ours first and the UI afterwards.

struct GLFWwindow;

void register_window_callbacks(GLFWwindow* window);

// The UI library reads each key as held or not at the start of its frame,
// so a key pressed and let go between two frames (a quick tap while frames
// are slow) never reaches a text field: Enter would not end a rename.
// Called between the backend's frame start and the UI frame start: keys
// pressed since the last UI frame count as held during this one, and those
// held so for the last frame return to what the keyboard says.
void hold_key_taps_for_frame(GLFWwindow* window);

// Test-only report of the camera, for process tests that drive the real
// cursor: when the environment variable KORVAN_REPORT_CAMERA is set, the
// program logs one line at exit,
//   "[camera] yaw <rad> pitch <rad> distance <units>",
// with yaw the heading of the view about world up +Z (taken from the view's
// right vector, so it is defined for a view straight along Z too) and pitch
// = asin(direction.z). Nothing else changes.
void report_camera_if_asked();
