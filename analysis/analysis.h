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

// ---- Services the scene model calls ----------------------------------------

#include <glm/glm.hpp>

// True when the point survives the active section (inside the section box,
// or on the kept side of the plane); always true when sections are off.
bool section_keeps_point(const glm::vec3& point);

// Switches the scan-to-CAD deviation colouring off and empties its per-point
// distances; called whenever the splat store changes.
void clear_deviation_colouring();

// Puts the point edit's scope back to the whole scene (after the last layer
// is removed).
void reset_point_edit_scope();
