#include "platform/main_window.h"

GLFWwindow* main_window = nullptr;
int window_width = 1280;
int window_height = 800;
