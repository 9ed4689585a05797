// Navigation and presentation calls whose code is not written yet: each does
// nothing. Delete an entry here when its real code lands.

#include "platform/log.h"
#include "present/present.h"

void register_raw_input_devices(GLFWwindow*) {}
void read_input_settings() {}
void report_gamepad_connections(float) {}
void possess_key_input(float) {}

void draw_input_devices_panel() {}
void draw_possess_panel() {}

void stop_possess() { log_line("[present] possess mode is not available in this build"); }
void reset_possess_drive_state() {}
