// Survey calls whose code is not written yet: each does nothing. Delete an
// entry here when its real code lands.

#include "survey/survey.h"

void draw_calibrate_panel(int, int) {}
void draw_export_panel(int, int) {}
void draw_calibration_labels(int, int) {}

int32_t calibrate_mode = 0;
// The tool cannot be started yet; leaving it only switches it off.
void leave_calibrate_tool() { calibrate_mode = 0; }
void calibrate_delete_last() {}
void calibrate_mouse_button(bool, float, float) {}
void calibrate_cursor_move(float, float) {}
