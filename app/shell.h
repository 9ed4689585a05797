#pragma once
// The program's entry and what start-up learned about the graphics driver.
// The window itself is platform/main_window.h.

#include <string>

// The program's entry: start-up, main loop and shutdown. Returns the exit code.
int korvan_main(int argc, char** argv);

// Reports a fatal start-up error on the error stream (the log) and, unless
// this is a batch run, in a message box. The caller then returns 1.
void show_startup_error(const std::string& message);
