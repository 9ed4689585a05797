#pragma once
// The Calibrate tab of the Advanced window: Known Distance, GIS Reference,
// Geo Align and Gravity Plane, and the overlay that marks the picked points
// above the 3D view. draw_calibrate_panel and draw_calibration_labels
// (survey/survey.h) are called by the shell every frame; both draw nothing
// while calibrate_mode is 0. Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "survey/calibration.h"

// The least-squares scale through the origin of the complete, enabled pairs
// with a raw length above 1e-6: f = sum(real * raw) / sum(raw^2), 0 when
// there is none. count is the number of those pairs (the ones in the
// factor), residual_text the "Residuals: " line and rms the RMS over them.
struct KnownDistanceSummary {
    double factor = 0.0;
    int32_t count = 0;
    std::string residual_text;
    double rms = 0.0;
};
KnownDistanceSummary known_distance_summary(const std::vector<DistancePair>& pairs);

// The Known Distance prompt: "D%d: click point A", "D%d: click point B" or
// "Max 8 pairs".
std::string known_distance_prompt(const std::vector<DistancePair>& pairs);

// The overlay label of a complete pair: "D%d: %.4f u -> %.3f m".
std::string pair_label(size_t index, const DistancePair& pair);

// "Apply Transform": rewrites the scene by the current Geo Align fit, stores
// the local origin in scene_origin, marks the scene georeferenced, resets the
// table and leaves the tool. False (nothing done) while there is no valid fit.
bool geo_align_apply();

// "Export Report...": asks for a path with the text-file save dialog and
// writes the accuracy report of the current fit there; the status message
// says "Accuracy report saved" or "Error: could not write report".
void geo_align_export_report();
