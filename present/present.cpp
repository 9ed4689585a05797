#include "present/present.h"

PresentationState presentation;
WalkState walk;
PossessState possess;
bool show_input_devices = false;
int32_t tool_mode = 0;
bool export_tool_open = false;
bool compare_tool_open = false;
bool video_tool_open = false;
bool clash_tool_open = false;
