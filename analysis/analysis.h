#pragma once
// What the shell asks of measurement and analysis.

// Per-frame steps.
void update_live_clash();
void refresh_measurements();

// Panels and overlays.
void draw_digitize_panel(int width, int height);
void draw_compare_panel(int width, int height);
void draw_clash_panel(int width, int height);
void draw_section_panel(int width, int height);
void draw_measure_panel(int width, int height);
void draw_edit_panel(int width, int height);
void draw_measurement_labels(int width, int height);
void draw_clash_markers(int width, int height);
