#pragma once
// What the shell asks of georeferencing and survey outputs.

void draw_calibrate_panel(int width, int height);
void draw_export_panel(int width, int height);
void draw_calibration_labels(int width, int height);

// ---- Asked by the shell's keyboard and mouse callbacks ----------------------

#include <cstdint>

// The calibrate tool: 0 off, 1 Known Distance, 2 GIS Reference, 3 Geo Align,
// 4 Gravity Plane.
extern int32_t calibrate_mode;
// Escape: leaves the tool with its picked points, steps, markers and
// selections cleared.
void leave_calibrate_tool();
// Delete: in mode 1 the last point (or pair), in mode 3 the last reference.
void calibrate_delete_last();
// The left button in the view while the tool is on, and cursor moves handed
// to a grabbed handle.
void calibrate_mouse_button(bool press, float x, float y);
void calibrate_cursor_move(float x, float y);
