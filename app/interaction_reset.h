#pragma once
// Cancelling every tool, panel and pick in progress at once: when a mode is
// switched from the keyboard (V, G, I), by the toolbar, when a saved view is
// applied, when presentation mode starts and when an import is taken over.
// Main thread only.

// Sets panel_fade_start to now (the tool panels fade in again), then closes
// or stops, in this order: the explode and training window, the spline
// panel, spline drawing (no point selected), issue pin placing, the media
// panel, the session panel (asked to close), walk and possess arming, the
// section panel, the measure panel with its measurement in progress,
// digitize, the calibrate tool, point edit mode, and the Export, Compare,
// Video and Clash tool flags (the stored tool mode is kept).
void reset_interaction_state();
void reset_interaction_state_at(double now);
