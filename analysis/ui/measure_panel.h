#pragma once
// The Measure panel beside the toolbar while the Measure tool is on: the mode
// buttons, the measurement being placed with Finish, Undo and Clear, the
// section slice's controls in Circle mode, the cylinder and plane tools in
// their modes, Geo Ref angles between stored measurements, the list of
// results and the calibration by a known distance. Its buttons call the
// actions of analysis/measure_tool.h. Main thread, inside the UI frame.

#include <glm/glm.hpp>

// draw_measure_panel (declared in analysis/analysis.h): the panel; nothing
// while the tool is off. width and height are not used.

// One row of three coloured drag fields "##x", "##y", "##z" for a vector,
// after the label; true when a field changed it.
bool vec3_edit_row(const char* label, glm::vec3& v, float speed);
