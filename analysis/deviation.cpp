/*
 * Measures how far each scan point lies from the nearest visible CAD surface, colours the scan by
 * it and sums up the result overall and per part. run_deviation_check picks the models, builds one
 * distance tree, fills the per-point arrays in parallel and then makes the summary on one thread.
 * Distances per point are in scene units, while settings, statistics and part rows are in metres.
 * The CSV report is written from the stored statistics and rows, so it states the range and
 * tolerance of the last run even if the settings have changed since.
 */
#include "analysis/deviation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <locale>
#include <map>
#include <sstream>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "analysis/analysis.h"
#include "analysis/part_distance.h"
#include "platform/csv_field.h"
#include "platform/log.h"
#include "platform/replace_file.h"
#include "platform/status_message.h"
#include "platform/work_progress.h"
#include "render/splat_renderer.h"
#include "scene/point_masks.h"
#include "scene/scene.h"
#include "scene/splat_store.h"
#include "scene/transforms.h"

float deviation_range_m = 0.5f;
float deviation_tolerance_m = 0.005f;
// Below 0 each visible model takes part; otherwise this is the scene index of the only one
// compared. If that model is hidden, the run finds nothing to compare with.
int32_t deviation_model_index = -1;
bool deviation_unsigned = false;
std::string deviation_csv_path;

// Runs index for index with the splats and the two arrays below. NaN marks a point that has no
// distance, and the summary leaves it out.
std::vector<float> deviation_distances;
std::vector<int32_t> deviation_point_model;
std::vector<int32_t> deviation_point_part;
DeviationStats deviation_stats;
std::vector<DeviationPartRow> deviation_part_rows;
bool value_colouring_active = false;
bool value_colouring_from_deviation = false;

namespace {

// A part's running sums while the summary pass goes through the points.
struct PartSums {
    int64_t points = 0;
    int64_t in_tolerance = 0;
    // Kept in double because a part may gather very many small values, whose digits a float sum
    // would lose.
    double sum_m = 0.0;
    double sum_sq_m = 0.0;
    float max_abs_m = 0.0f;
};

// An empty total gives 0 instead of a division by zero; 1 of 4 gives 25.
double percent(int64_t count, int64_t of) { return of > 0 ? double(count) * 100.0 / double(of) : 0.0; }

// Numbers in the default stream format, whatever the program's locale.
std::ostringstream number_stream() {
    std::ostringstream out;
    // Another locale could print 0.5 as 0,5, and the comma would start a new column in the report.
    out.imbue(std::locale::classic());
    return out;
}

// The scan name fits on its "#" line: each line break becomes one space.
std::string on_one_line(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Drops the first half of a "\r\n" pair so that the pair becomes one space, not two. Two
        // separate "\n" still give two spaces.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += (c == '\r' || c == '\n') ? ' ' : c;
    }
    return out;
}

}  // namespace

// A row without points is divided by 1 and gives 0.
double deviation_row_mean_m(const DeviationPartRow& row) {
    return row.sum_m / double(std::max<int64_t>(row.points, 1));
}

double deviation_row_rms_m(const DeviationPartRow& row) {
    return std::sqrt(row.sum_sq_m / double(std::max<int64_t>(row.points, 1)));
}

// Leaves the statistics and part rows alone, so the report can still be written once the colours
// are gone.
void clear_deviation_colouring() {
    value_colouring_active = false;
    deviation_distances.clear();
    deviation_point_model.clear();
    deviation_point_part.clear();
}

bool run_deviation_check() {
    const auto started = std::chrono::steady_clock::now();
    // The lower bound keeps the divisions by s below away from zero.
    const float s = std::max(1e-6f, metres_per_unit);

    // The visible models, or only the chosen one; included[k] is the scene
    // index of source k.
    std::vector<PartTreeSource> sources;
    std::vector<int32_t> included;
    for (size_t m = 0; m < scene_models.size(); ++m) {
        const SceneMesh& model = scene_models[m];
        if (!model.visible || !model.model) continue;
        if (deviation_model_index >= 0 && static_cast<size_t>(deviation_model_index) != m) continue;
        PartTreeSource source;
        source.model = model.model.get();
        source.world = model_world_matrix(model);
        // The source borrows pointers into the scene's models, so the scene has to stay unchanged
        // while the tree is built from them.
        source.node_matrices = &model.instanceMatrix;
        source.skip_nodes = &model.instanceHidden;  // hidden parts are never the nearest
        sources.push_back(source);
        included.push_back(static_cast<int32_t>(m));
    }
    const size_t n = scene_splats.splats.size();
    // Both refusals come before any result is changed, so the distances of an earlier run stay as
    // they were.
    if (sources.empty()) {
        post_toast("No visible CAD model to compare with");
        return false;
    }
    if (n == 0) {
        post_toast("No scan loaded");
        return false;
    }

    PartDistanceTree tree;
    build_part_distance_tree(tree, sources);
    // At 0.001 metres per unit, a range of 0.5 m becomes 500 units.
    const float range_u = deviation_range_m / s;
    const bool unsigned_distances = deviation_unsigned;

    // The masks have to be current before they are read. They are rebuilt when marked stale or
    // when an edit came after they were last made.
    if (point_masks_dirty || point_masks_generation != edit_generation) update_hidden_points_mask();
    const PointMask& mask = hidden_mask_active ? hidden_point_mask : deleted_point_mask;

    // The start values are what a skipped point keeps: NaN for no distance, and -1 for no model
    // and no part.
    deviation_distances.assign(n, std::numeric_limits<float>::quiet_NaN());
    deviation_point_model.assign(n, -1);
    deviation_point_part.assign(n, -1);

    // Each worker writes only the three slots of its own points.
    const std::vector<SplatRecord>& points = scene_splats.splats;
    const auto clock = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    run_in_slices("[deviation]", "Measuring the scan against the CAD", n, "points", clock, [&](size_t from, size_t to) {
        tbb::parallel_for(tbb::blocked_range<size_t>(from, to), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i) {
                if (mask.test(i)) continue;
                const SurfaceHit hit = closest_surface_point(tree, points[i].position, range_u, unsigned_distances);
                deviation_distances[i] = hit.distance;
                if (hit.source >= 0) {
                    // The tree numbers its own sources, so the number goes through included: with
                    // model 0 hidden, source 0 is scene model 1.
                    deviation_point_model[i] = included[static_cast<size_t>(hit.source)];
                    deviation_point_part[i] = hit.node;
                }
            }
        });
    });

    const float tol_u = deviation_tolerance_m / s;
    color_splats_by_value(main_splat_renderer, deviation_distances, -range_u, range_u, tol_u);
    value_colouring_active = true;
    value_colouring_from_deviation = true;

    DeviationStats stats;
    stats.points_total = static_cast<int64_t>(n);
    stats.range_m = deviation_range_m;
    stats.tolerance_m = deviation_tolerance_m;
    stats.unsigned_distances = unsigned_distances;
    double sum = 0.0, sum_sq = 0.0;
    float lo = 1e30f, hi = -1e30f;
    std::map<std::pair<int32_t, int32_t>, PartSums> parts;
    // Runs on one thread after the measuring, so the sums and the map need no locks and add up in
    // point order.
    for (size_t i = 0; i < n; ++i) {
        const float d = deviation_distances[i];
        if (std::isnan(d)) continue;
        const float m = d * s;
        ++stats.points_compared;
        sum += m;
        sum_sq += double(m) * double(m);
        lo = std::min(lo, m);
        hi = std::max(hi, m);
        // The edges of the band count as within. With a tolerance of 0.005 m, 0.004 is in
        // tolerance, 0.02 is above and -0.02 is below, so each compared point falls into exactly
        // one count.
        const bool within = std::fabs(d) <= tol_u;
        if (within)
            ++stats.in_tolerance;
        else if (d > 0.0f)
            ++stats.above;
        else
            ++stats.below;
        // The first point of a part creates its zeroed sums. The map is ordered by model and part,
        // which gives the rows the order that the stable sort keeps for equal values.
        PartSums& p = parts[{deviation_point_model[i], deviation_point_part[i]}];
        ++p.points;
        p.sum_m += m;
        p.sum_sq_m += double(m) * double(m);
        p.max_abs_m = std::max(p.max_abs_m, std::fabs(m));
        if (within) ++p.in_tolerance;
    }
    // With nothing compared the defaults stay, and the start values of lo and hi never reach the
    // report.
    if (stats.points_compared > 0) {
        stats.mean_m = sum / double(stats.points_compared);
        stats.rms_m = std::sqrt(sum_sq / double(stats.points_compared));
        stats.min_m = lo;
        stats.max_m = hi;
    }

    deviation_part_rows.clear();
    for (const auto& [key, p] : parts) {
        DeviationPartRow row;
        row.model = key.first;
        row.part = key.second;
        row.name = node_display_name(key.first, key.second);
        row.points = p.points;
        row.in_tolerance = p.in_tolerance;
        row.sum_m = p.sum_m;
        row.sum_sq_m = p.sum_sq_m;
        row.max_abs_m = p.max_abs_m;
        deviation_part_rows.push_back(std::move(row));
    }
    // Worst RMS first; equal ones keep (model, part) order.
    std::stable_sort(deviation_part_rows.begin(), deviation_part_rows.end(),
                     [](const DeviationPartRow& a, const DeviationPartRow& b) {
                         // Compares mean squares, which sort the same way as their square roots.
                         return a.sum_sq_m / double(std::max<int64_t>(a.points, 1)) >
                                b.sum_sq_m / double(std::max<int64_t>(b.points, 1));
                     });

    stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    deviation_stats = stats;

    std::ostringstream line = number_stream();
    line << "[deviation] " << stats.points_compared << " / " << stats.points_total << " points within "
         << deviation_range_m << " m of CAD, " << percent(stats.in_tolerance, stats.points_compared) << " % in +-"
         << deviation_tolerance_m << " m, RMS " << stats.rms_m << " m, " << deviation_part_rows.size() << " parts, "
         << stats.seconds << " s";
    log_line(line.str());
    post_toast("Deviation computed");
    return true;
}

bool write_deviation_report_csv(const std::string& path) {
    const DeviationStats& st = deviation_stats;
    std::ostringstream out = number_stream();
    out << "# KORVAN scan-vs-CAD deviation\n";
    // Quoting alone would not do here: a line break inside the quotes would still carry the name
    // beyond its "#" line.
    out << "# scan," << write_csv_field(on_one_line(scan_name)) << "\n";
    out << "# tolerance_m," << st.tolerance_m << "\n";
    out << "# range_m," << st.range_m << "\n";
    out << "# signed," << (st.unsigned_distances ? "no" : "yes (+ = scan proud of CAD surface)") << "\n";
    out << "# points_compared," << st.points_compared << "," << st.points_total << "\n";
    out << "# in_tolerance_pct," << percent(st.in_tolerance, st.points_compared) << "\n";
    out << "# above_pct," << percent(st.above, st.points_compared) << "\n";
    out << "# below_pct," << percent(st.below, st.points_compared) << "\n";
    out << "# mean_m," << st.mean_m << "\n";
    out << "# rms_m," << st.rms_m << "\n";
    out << "# min_m," << st.min_m << "\n";
    out << "# max_m," << st.max_m << "\n";
    out << "model,part,points,mean_m,rms_m,max_abs_m,in_tolerance_pct\n";
    for (const DeviationPartRow& row : deviation_part_rows) {
        // When model_at finds no model the name is left empty. The part's name was stored with the
        // row and does not depend on the scene any more.
        const SceneMesh* model = model_at(row.model);
        out << write_csv_field(model ? model->name : std::string()) << "," << write_csv_field(row.name) << ","
            << row.points << "," << deviation_row_mean_m(row) << "," << deviation_row_rms_m(row) << ","
            << row.max_abs_m << "," << percent(row.in_tolerance, row.points) << "\n";
    }
    const std::string text = out.str();

    std::string error;
    ReplacingFile file;
    if (!open_replacing_file(file, path, error) || !write_replacing_file(file, text.data(), text.size()) ||
        !commit_replacing_file(file, error)) {
        // The chain above stops at its first failure, and the commit comes last. The write step
        // takes no error text, so the path is logged when that text is empty.
        log_line("[deviation] the report was not written: " + (error.empty() ? path : error));
        return false;
    }
    return true;
}
