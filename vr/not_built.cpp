// VR calls whose code is not written yet. Delete an entry here when its
// real code lands.

#include "vr/vr.h"

// No hand pointer picks parts yet, so no hand points at one.
std::vector<std::pair<int32_t, int32_t>> vr_hovered_parts() { return {}; }
