// Measurement and analysis calls whose code is not written yet: each does
// nothing. Delete an entry here when its real code lands.

#include "analysis/analysis.h"
#include "analysis/measure_tool.h"

void update_live_clash() {}
void draw_section_panel(int, int) {}
void draw_clash_markers(int, int) {}


bool measure_mode = false;
bool measure_panel_open = false;
bool digitize_mode = false;
bool section_panel_open = false;
bool point_edit_mode = false;
bool point_brush_on = false;

// No clash check yet: nothing collides and no clash result is focused.
std::set<uint64_t> live_clash_parts;
int32_t clash_partner_model = -1;
int32_t clash_partner_node = -1;
float live_clash_tolerance_m = 0.005f;

// No section export or clash tools yet: each run reports that it did
// nothing.
#include "platform/log.h"

int32_t measure_type = 0;
std::vector<ClashHit> clash_hits;
double clash_run_seconds = 0.0;

bool export_section_dxf(const std::string&, int32_t& outlines) {
    outlines = 0;
    return false;
}
bool run_clash_check(bool) {
    log_line("[clash] the clash check is not available in this build");
    return false;
}
bool write_clash_report_csv(const std::string&) { return false; }
