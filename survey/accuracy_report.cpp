/*
 * Turns a table of control points into a georeferencing fit, then into a text report and a file on
 * disk. The solve picks a local origin, subtracts it from the surveyed coordinates, fits the model
 * points to the result and measures how far each set point lands from its survey position. The
 * report formats the table and the solve side by side, matching them by slot, so both must come
 * from the same state of the table. Writing is separate and takes finished text, and no state is
 * kept between calls.
 */
#include "survey/accuracy_report.h"
#include "platform/local_time.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <vector>

GeoAlignSolve solve_geo_align(const CalibrationState& cal, const glm::dvec3& scene_origin,
                              const glm::vec3& vertical) {
    GeoAlignSolve out;
    // The count is clamped because it indexes fixed arrays of kMaxControlPoints slots, here and in
    // the solve's residuals.
    const int32_t count = std::clamp(cal.control_count, 0, kMaxControlPoints);
    out.origin = scene_origin;
    // An exactly zero origin means none has been chosen yet; any other origin is kept, so a solve
    // stays in the frame the scene already uses.
    if (scene_origin == glm::dvec3(0.0)) {
        for (int32_t i = 0; i < count; ++i) {
            const ControlPoint& cp = cal.control_points[size_t(i)];
            if (!cp.set || !cp.enabled) continue;
            const glm::dvec3 p(cp.projected[0], cp.projected[1], cp.projected[2]);
            if (glm::length(p) > 10000.0) {
                // Flooring gives an origin in whole units: (500123.75, 4000456.5, 100.25) becomes
                // (500123, 4000456, 100), leaving (0.75, 0.5, 0.25) for that point.
                out.origin = glm::floor(p);
                break;
            }
        }
    }
    // The subtraction must happen in double before narrowing to float. Near 4000456 neighbouring
    // floats are 0.25 apart, so narrowing first would lose centimetres.
    auto reduced = [&](const ControlPoint& cp) {
        return glm::vec3(glm::dvec3(cp.projected[0], cp.projected[1], cp.projected[2]) - out.origin);
    };
    // Parallel lists: entry j of each belongs to the same control point, though j differs from the
    // slot number once a slot is skipped.
    std::vector<glm::vec3> model, gis;
    std::vector<float> weights;
    for (int32_t i = 0; i < count; ++i) {
        const ControlPoint& cp = cal.control_points[size_t(i)];
        if (!cp.set || !cp.enabled) continue;
        model.push_back(cp.model);
        gis.push_back(reduced(cp));
        weights.push_back(cp.weight);
    }
    out.n = int32_t(model.size());
    if (out.n >= 3)
        out.fit = fit_similarity(model, gis, weights, cal.height_weight);
    else if (out.n == 2 && cal.level_solve)
        out.fit = fit_two_point_level(model[0], model[1], gis[0], gis[1], vertical);
    // Without a valid fit the origin and n are already filled in, while the residuals, k and the
    // RMS figures keep their zero defaults.
    if (!out.fit.valid) return out;

    double planimetric = 0.0, height = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        const ControlPoint& cp = cal.control_points[size_t(i)];
        // Only set is tested here, so a disabled point still gets a residual and can serve as an
        // independent check of the fit.
        if (!cp.set) continue;
        // Fitted minus surveyed: a positive z means the fit puts the point above its surveyed
        // height.
        const glm::vec3 r = out.fit.scale * (out.fit.rotation * cp.model) + out.fit.translation - reduced(cp);
        out.residual[size_t(i)] = r;
        out.has_residual[size_t(i)] = true;
        if (!cp.enabled) continue;
        ++out.k;
        // Weights shape the fit but not these sums; each enabled point counts equally.
        planimetric += double(r.x) * r.x + double(r.y) * r.y;
        height += double(r.z) * r.z;
    }
    if (out.k > 0) {
        out.rms_3d = float(std::sqrt((planimetric + height) / out.k));
        out.rms_xy = float(std::sqrt(planimetric / out.k));
        out.rms_h = float(std::sqrt(height / out.k));
    }
    return out;
}

namespace {

// Output beyond 511 characters is cut off. The arguments go through C varargs, so each must match
// its conversion in fmt.
template <typename... Args>
std::string format(const char* fmt, Args... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

}  // namespace

std::string accuracy_report_text(const CalibrationState& cal, const GeoAlignSolve& solve,
                                 const std::string& generated, const std::string& source, uint32_t epsg) {
    const char* nl = "\r\n";
    std::ostringstream o;
    o << "KORVAN Georeferencing Accuracy Report" << nl;
    o << "Generated: " << generated << nl;
    o << "Source:    " << source << nl;
    o << "CRS:       " << (epsg ? "EPSG:" + std::to_string(epsg) : std::string("local / not set")) << nl;
    o << "Height weight: " << cal.height_weight << nl;
    o << nl << "Control points:" << nl;
    o << "  #  use  wgt   model X/Y/Z                GIS E/N/H"
      << "                       dE       dN       dH       3D (m)" << nl;
    const int32_t count = std::clamp(cal.control_count, 0, kMaxControlPoints);
    for (int32_t i = 0; i < count; ++i) {
        const ControlPoint& cp = cal.control_points[size_t(i)];
        if (!cp.set) continue;
        const glm::vec3 r = solve.residual[size_t(i)];
        // Row numbers are slot numbers from 1, so an unset slot leaves a gap in the numbering.
        o << format("  %d  %-3s  %.1f  (%9.3f,%9.3f,%9.3f)  (%12.3f,%12.3f,%9.3f)  %+8.4f %+8.4f %+8.4f  %8.4f",
                    i + 1, cp.enabled ? "yes" : "no", double(cp.weight), double(cp.model.x), double(cp.model.y),
                    double(cp.model.z), cp.projected[0], cp.projected[1], cp.projected[2], double(r.x),
                    double(r.y), double(r.z), double(glm::length(r)))
          << nl;
    }
    o << nl << "Residuals over " << solve.k << " enabled points:" << nl;
    o << format("  RMS 3D: %.4f m   RMS planimetric: %.4f m   RMS height: %.4f m", double(solve.rms_3d),
                double(solve.rms_xy), double(solve.rms_h))
      << nl;
    o << nl << "Similarity transform (GIS = scale * R * model + t):" << nl;
    o << format("  scale: %.6f", double(solve.fit.scale)) << nl;
    // glm matrices are indexed column first, so R[0][row], R[1][row], R[2][row] reads across one
    // row.
    const glm::mat3& R = solve.fit.rotation;
    for (int row = 0; row < 3; ++row)
        o << format("  R[%d]:  %+9.6f %+9.6f %+9.6f", row, double(R[0][row]), double(R[1][row]),
                    double(R[2][row]))
          << nl;
    // The translation is relative to solve.origin, not to the full projected coordinates.
    const glm::vec3& t = solve.fit.translation;
    o << format("  t:     %+12.3f %+12.3f %+12.3f", double(t.x), double(t.y), double(t.z)) << nl;
    return o.str();
}

// Binary mode keeps the CR LF endings as they are. Flush and close run even after a short write,
// so the handle is released, and a disk error that shows up only when buffered bytes are flushed
// still yields false.
bool write_accuracy_report(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool flushed = std::fflush(f) == 0;
    const bool closed = std::fclose(f) == 0;
    return wrote && flushed && closed;
}

std::string report_local_time() {
    return local_time_text("%Y-%m-%d %H:%M:%S");
}
