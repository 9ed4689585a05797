// Measurement and analysis calls whose code is not written yet: each does
// nothing. Delete an entry here when its real code lands.

#include "analysis/analysis.h"
#include "analysis/measure_tool.h"

void draw_section_panel(int, int) {}


bool measure_mode = false;
bool measure_panel_open = false;
bool digitize_mode = false;
bool section_panel_open = false;
bool point_edit_mode = false;
bool point_brush_on = false;


// No section export or clash tools yet: each run reports that it did
// nothing.
#include "platform/log.h"

int32_t measure_type = 0;

bool export_section_dxf(const std::string&, int32_t& outlines) {
    outlines = 0;
    return false;
}
