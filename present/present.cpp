/*
 * Defines the shared possess state and the tool flags, which start with Digitize current and every
 * tool closed.
 */
#include "present/present.h"

PossessState possess;
bool possess_flash_hits = true;
bool show_input_devices = false;
ToolMode tool_mode = ToolMode::Digitize;
bool export_tool_open = false;
bool compare_tool_open = false;
bool video_tool_open = false;
bool clash_tool_open = false;
bool pin_mode = false;
