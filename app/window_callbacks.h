#pragma once
// Registers the main window's callbacks: keys, mouse buttons, cursor, wheel,
// drops, close, content scale and framebuffer size. Called at start-up
// before the UI library's window backend, which chains to them, so each
// event reaches ours first and the UI afterwards.

struct GLFWwindow;

void register_window_callbacks(GLFWwindow* window);

// Test-only report of the camera, for process tests that drive the real
// cursor: when the environment variable KORVAN_REPORT_CAMERA is set, the
// program logs one line at exit,
//   "[camera] yaw <rad> pitch <rad> distance <units>",
// with yaw the heading of the view about world up +Z (taken from the view's
// right vector, so it is defined for a view straight along Z too) and pitch
// = asin(direction.z). Nothing else changes.
void report_camera_if_asked();
