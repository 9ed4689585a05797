#pragma once
// The program's window and what start-up learned about the graphics driver.

#include <string>

struct GLFWwindow;

extern GLFWwindow* main_window;
extern int window_width;   // 1280 until the first framebuffer-size event
extern int window_height;  // 800
extern std::string gl_info_text;  // "OpenGL <version>  |  <renderer>"

// The program's entry: start-up, main loop and shutdown. Returns the exit code.
int korvan_main(int argc, char** argv);

// Reports a fatal start-up error on the error stream (the log) and, unless
// this is a batch run, in a message box. The caller then returns 1.
void show_startup_error(const std::string& message);
