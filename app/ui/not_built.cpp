// The Advanced window's tools whose panels are not written yet: while one of
// them is the current tool, the window shows the tab row and says that the
// tool is not there. Delete an entry here when its panel lands.

#include <imgui.h>

#include "analysis/analysis.h"
#include "app/ui/advanced_tabs.h"
#include "media/media.h"
#include "survey/survey.h"

namespace {

void draw_unavailable_tool(ToolMode mode) {
    advanced_panel_header(advanced_panel_width(mode));
    ImGui::TextDisabled("The %s tool is not available in this build.", advanced_tab_label(mode));
    ImGui::End();
}

}  // namespace

void draw_calibrate_panel(int, int) {
    if (calibrate_mode != 0) draw_unavailable_tool(ToolMode::Calibrate);
}
