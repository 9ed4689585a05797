#include "analysis/change_detection.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <limits>
#include <locale>
#include <sstream>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "analysis/analysis.h"
#include "analysis/deviation.h"
#include "platform/log.h"
#include "platform/replace_file.h"
#include "platform/status_message.h"
#include "platform/local_time.h"
#include "render/splat_renderer.h"
#include "scene/scene.h"
#include "scene/splat_store.h"

int32_t compare_reference_kind = 0;
int32_t change_delta_mode = 1;
std::vector<glm::vec3> reference_points;
glm::dvec3 reference_origin{0.0};
uint64_t reference_source_points = 0;
std::string reference_name;
float reference_point_spacing = 0.0f;
PointHash reference_spatial_hash;
ColumnGrid reference_column_grid;
bool compare_auto_requested = false;
bool compare_auto_pending = false;

namespace {

void empty_reference_indexes() {
    reference_spatial_hash.points = nullptr;
    reference_spatial_hash.cells.clear();
    reference_column_grid.points = nullptr;
    reference_column_grid.order.clear();
    reference_column_grid.columns.clear();
}

}  // namespace

void take_compare_reference(std::vector<glm::vec3> positions, const glm::dvec3& origin, uint64_t source_points,
                            const std::string& path) {
    reference_points = std::move(positions);
    reference_origin = origin;
    reference_source_points = source_points;
    reference_name = std::filesystem::path(path).filename().string();
    reference_point_spacing = estimate_point_spacing(reference_points, 4000);
    empty_reference_indexes();
    post_toast("Reference loaded: " + reference_name);
    if (compare_auto_requested) compare_auto_pending = true;
}

bool change_detection_possible() { return !reference_points.empty() && !scene_splats.splats.empty(); }

bool compute_change_detection() {
    compare_auto_pending = false;
    if (!change_detection_possible()) return false;
    const std::vector<SplatRecord>& points = scene_splats.splats;
    const size_t n = points.size();
    const float range_u = deviation_range_m / std::max(1e-6f, metres_per_unit);
    const float c = std::max(1e-4f, 1.5f * reference_point_spacing);
    const bool height = change_delta_mode == 1;
    if (height)
        build_column_grid(reference_column_grid, &reference_points, c);
    else
        build_spatial_hash(reference_spatial_hash, &reference_points, c);
    clear_deviation_colouring();
    deviation_distances.assign(n, std::numeric_limits<float>::quiet_NaN());

    const glm::dvec3 offset = reference_origin - scene_origin;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
            const glm::vec3 q = glm::vec3(glm::dvec3(points[i].position) - offset);
            if (height) {
                float dz = 0.0f;
                if (surface_height_offset(reference_column_grid, q, c, range_u, dz)) deviation_distances[i] = dz;
            } else {
                const uint32_t j = spatial_hash_nearest(reference_spatial_hash, q, nullptr, kNoPoint);
                if (j == kNoPoint) continue;
                const glm::vec3& p = reference_points[j];
                const float d = glm::length(q - p);
                deviation_distances[i] = q.z - p.z < 0.0f ? -d : d;
            }
        }
    });

    color_splats_by_value(main_splat_renderer, deviation_distances, -range_u, range_u, 0.0f);
    value_colouring_active = true;
    value_colouring_from_deviation = false;

    size_t matched = 0;
    double sum = 0.0;
    for (float v : deviation_distances)
        if (!std::isnan(v)) ++matched, sum += v;
    const double mean = matched ? sum / double(matched) * metres_per_unit : 0.0;
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << "[compare] " << matched << " / " << n << " points matched, mean delta " << mean << " m";
    log_line(line.str());
    post_toast("Heatmap computed");
    return true;
}

bool delta_report_available() { return value_colouring_active && !value_colouring_from_deviation; }

bool write_delta_report(const std::string& path) {
    const size_t m = deviation_distances.size();
    const float range_u = deviation_range_m / std::max(1e-6f, metres_per_unit);
    size_t count = 0, beyond = 0;
    double sum = 0.0, sum_abs = 0.0;
    float lo = 1e30f, hi = -1e30f;
    for (float v : deviation_distances) {
        if (std::isnan(v)) continue;
        ++count;
        sum += v;
        sum_abs += std::fabs(v);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        if (std::fabs(v) > range_u) ++beyond;
    }
    // Deviation values are no change report, and with no value there is
    // nothing to report: no file is made then.
    if (!delta_report_available() || count == 0) {
        post_toast("Error: could not write delta report");
        return false;
    }
    const double s = metres_per_unit;
    std::ostringstream out;
    out.imbue(std::locale::classic());
    const std::string stamp = local_time_text("%Y-%m-%d %H:%M:%S");
    char origin[96], ref_origin[96];
    std::snprintf(origin, sizeof origin, "%.3f, %.3f, %.3f", scene_origin.x, scene_origin.y, scene_origin.z);
    std::snprintf(ref_origin, sizeof ref_origin, "%.3f, %.3f, %.3f", reference_origin.x, reference_origin.y,
                  reference_origin.z);
    out << "KORVAN Change Detection Report\n";
    out << "Generated:  " << stamp << "\n";
    out << "Primary:    " << scan_name << "\n";
    out << "Reference:  " << reference_name << "\n";
    out << "Scene origin:     " << origin << "\n";
    out << "Reference origin: " << ref_origin << "\n";
    out << "Delta mode: " << (change_delta_mode == 1 ? "height (vertical column)" : "3D signed") << "\n";
    out << "Range:      +/- " << deviation_range_m << " m\n\n";
    out << "Points compared:   " << count << " / " << m << "\n";
    out << "No-neighbour pts:  " << (m - count) << "\n";
    out << "Mean delta:        " << (sum / double(count)) * s << " m\n";
    out << "Mean |delta|:      " << (sum_abs / double(count)) * s << " m\n";
    out << "Min / max delta:   " << s * lo << " / " << s * hi << " m\n";
    out << "Beyond +/- range:  " << beyond << "  (" << double(beyond) * 100.0 / double(count) << " %)\n";
    out << "Calibration scale: " << s << "\n";
    const std::string text = out.str();

    std::string error;
    ReplacingFile file;
    if (!open_replacing_file(file, path, error) || !write_replacing_file(file, text.data(), text.size()) ||
        !commit_replacing_file(file, error)) {
        log_line("[compare] the delta report was not written: " + (error.empty() ? path : error));
        post_toast("Error: could not write delta report");
        return false;
    }
    post_toast("Delta report saved");
    return true;
}
