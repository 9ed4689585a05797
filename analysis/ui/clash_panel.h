#pragma once
// The Clash tab of the Advanced panel and the view markers of the CAD vs CAD
// results: draw_clash_panel and draw_clash_markers (analysis/analysis.h),
// drawn every frame by the main loop while the Clash tool is open. All the
// state they show and change is the clash run's (analysis/clash_run.h) and
// live clash's (analysis/live_clash.h).

#include <cstdint>

// Makes result index the selected one: part A becomes the primary selection
// and part B the highlighted partner; with fly the camera glides to the
// finding. Nothing for an index out of range.
void select_clash_hit(int32_t index, bool fly);

// The summary line of a CAD vs CAD run: "1 clash", "0 clashes", "2 clashes".
const char* clash_count_suffix(int32_t hard);
