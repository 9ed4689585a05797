#pragma once
// The program's one window and the size of its framebuffer. Start-up makes
// the window, the framebuffer-size events keep the size up to date, and the
// main loop's shutdown clears the pointer after destroying it. Main thread
// only.

struct GLFWwindow;

extern GLFWwindow* main_window;  // null before start-up and after shutdown
extern int window_width;         // 1280 until the first framebuffer-size event
extern int window_height;        // 800
