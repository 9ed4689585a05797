#pragma once
// Geo Align's solve from the control-point table (the local origin, the fit,
// each point's residual and the RMS figures) and the plain-text accuracy
// report that documents it. Recomputed from the table whenever asked;
// nothing is cached. Main thread only.

#include <array>
#include <cstdint>
#include <string>

#include <glm/glm.hpp>

#include "survey/calibration.h"
#include "survey/similarity_fit.h"

struct GeoAlignSolve {
    // Local origin: scene_origin, or while that is zero the floored
    // projected triple of the first set, enabled slot whose length is above
    // 10000 (large projected coordinates), else zero.
    glm::dvec3 origin{0.0};
    int32_t n = 0;         // set, enabled slots below the count: the solve's input
    SimilarityFit fit;     // three or more points, or two with the level solve
    // Per slot while the fit is valid and the slot is set: scale R model + t
    // minus (projected - origin), in single precision.
    std::array<glm::vec3, kMaxControlPoints> residual{};
    std::array<bool, kMaxControlPoints> has_residual{};
    int32_t k = 0;         // enabled points in the RMS figures
    float rms_3d = 0.0f, rms_xy = 0.0f, rms_h = 0.0f;
};

// vertical: the two-point fit's vertical (the gravity plane's unit normal
// when one is loaded, else +Z).
GeoAlignSolve solve_geo_align(const CalibrationState& cal, const glm::dvec3& scene_origin,
                              const glm::vec3& vertical);

// The report text, lines ending in CR LF. generated is the local time as
// "%Y-%m-%d %H:%M:%S"; epsg 0 names no frame.
std::string accuracy_report_text(const CalibrationState& cal, const GeoAlignSolve& solve,
                                 const std::string& generated, const std::string& source, uint32_t epsg);

// Writes text to path in one go; false when the file cannot be opened, a
// write fails or the close fails.
bool write_accuracy_report(const std::string& path, const std::string& text);

// The local time now as "%Y-%m-%d %H:%M:%S".
std::string report_local_time();
