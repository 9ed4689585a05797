#pragma once
// What the shell asks of georeferencing and survey outputs.

void draw_calibrate_panel(int width, int height);
void draw_export_panel(int width, int height);
void draw_calibration_labels(int width, int height);
