// Bodies of the shell pieces declared in not_built.h.

#include "app/not_built.h"

#include <GLFW/glfw3.h>

#include "app/command_line.h"
#include "app/main_loop.h"
#include "app/shell.h"
#include "app/theme.h"
#include "platform/log.h"

bool show_input_devices = false;
int32_t tool_mode = 0;
bool point_cloud_mode = false;
bool export_tool_open = false;
bool compare_tool_open = false;
bool video_tool_open = false;
bool clash_tool_open = false;

// The performance panel, the graphics presets and the self-test frame live
// in app/performance_panel.cpp, app/graphics_presets.cpp and app/self_test.cpp.
