// Measurement and analysis calls whose code is not written yet: each does
// nothing. Delete an entry here when its real code lands.

#include "analysis/analysis.h"

void update_live_clash() {}
void refresh_measurements() {}
void draw_digitize_panel(int, int) {}
void draw_compare_panel(int, int) {}
void draw_clash_panel(int, int) {}
void draw_section_panel(int, int) {}
void draw_measure_panel(int, int) {}
void draw_edit_panel(int, int) {}
void draw_measurement_labels(int, int) {}
void draw_clash_markers(int, int) {}

// No section tool yet, so sections are off and every point is kept.
bool section_keeps_point(const glm::vec3&) { return true; }
// No deviation colouring or point edit scope exists yet: nothing to reset.
void clear_deviation_colouring() {}
void reset_point_edit_scope() {}
