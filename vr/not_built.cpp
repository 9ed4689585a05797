// VR calls whose code is not written yet; each reports that VR is not
// available. Delete an entry here when its real code lands.

#include "vr/vr.h"

std::string print_vr_caps() { return "VR is not available in this build"; }
bool vr_frame(int, int) { return false; }
void draw_vr_status_bar(int, int) {}
void capture_window_for_vr(int, int) {}

// No headset session exists, so no hand points at a part.
std::vector<std::pair<int32_t, int32_t>> vr_hovered_parts() { return {}; }
