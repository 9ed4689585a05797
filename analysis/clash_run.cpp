/*
 * Runs a clash check over the visible scene, either part against part or scan points against
 * parts, and leaves the outcome in globals that the report writer reads later. run_clash_check is
 * the entry: it settles the scope, converts the metre options to scene units, clears the old
 * results and calls one of the two run functions, after which finish_run records the options,
 * matrices and time that belong to those results. update_clash_rerun compares the recorded
 * matrices with the present ones and starts another run with the same scope when they differ. A
 * scan run also recolours the splats, and clash_scan_colours_applied remembers that there is
 * something for restore_scan_colours to undo.
 */
#include "analysis/clash_run.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <locale>
#include <map>
#include <sstream>
#include <stdexcept>

#include <GLFW/glfw3.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "analysis/clash.h"
#include "analysis/deviation.h"
#include "analysis/part_distance.h"
#include "analysis/part_geometry.h"
#include "platform/csv_field.h"
#include "platform/log.h"
#include "platform/replace_file.h"
#include "platform/work_progress.h"
#include "render/splat_renderer.h"
#include "scene/mesh_model.h"
#include "scene/point_masks.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/splat_store.h"
#include "scene/transforms.h"

int32_t clash_mode = 0;
int32_t clash_scope = 0;
bool clash_live_rerun = true;
bool clash_list_touching = false;
float clash_clearance_m = 0.01f;
float clash_tolerance_m = 0.001f;
bool clash_ignore_fasteners = false;
std::set<std::pair<std::string, std::string>> clash_ignored_pairs;

std::vector<ClashHit> clash_hits;
double clash_run_seconds = 0.0;
int32_t clash_selected_hit = -1;
int32_t clash_partner_model = -1;
int32_t clash_partner_node = -1;
int32_t clash_ignored_count = 0;
std::vector<std::pair<int32_t, int32_t>> clash_scope_list;
std::vector<glm::mat4> clash_scope_matrices;
bool clash_has_run = false;
int32_t clash_last_mode = 0;
double clash_last_run_time = 0.0;
float clash_run_clearance_m = 0.01f;
float clash_run_tolerance_m = 0.001f;
std::vector<ClashScanPartRow> clash_scan_rows;
int64_t clash_scan_inside = 0;
int64_t clash_scan_near = 0;
float clash_scan_min_gap = 1e30f;
std::vector<float> clash_scan_distances;
bool clash_scan_colours_applied = false;
std::string clash_status;
bool clash_tool_active = false;
std::function<double()> clash_clock = [] { return glfwGetTime(); };

namespace {

using PartKey = std::pair<int32_t, int32_t>;

// A node beyond the end of instanceHidden counts as shown, so a short or empty flag list hides
// nothing.
bool node_shown(const SceneMesh& model, size_t node) {
    return node >= model.instanceHidden.size() || model.instanceHidden[node] == 0;
}

// The part's world matrix, or false when the indices do not name a placed
// instance.
bool scope_part_matrix(int32_t model, int32_t node, glm::mat4& out) {
    const SceneMesh* m = model_at(model);
    // Scope entries are plain index pairs that can outlive what they named, so they are checked on
    // each use. A negative node is refused before the cast to size_t would turn it into a huge
    // index. On false, out is left untouched.
    if (!m || !m->model || node < 0 || size_t(node) >= m->instanceMatrix.size() ||
        size_t(node) >= m->model->nodes.size())
        return false;
    out = part_world_matrix(*m, node);
    return true;
}

void restore_scan_colours() {
    if (!clash_scan_colours_applied) return;
    refresh_splat_colors(main_splat_renderer);
    clash_scan_colours_applied = false;
}

// Called only for a run that succeeded. The matrices are taken here because they are the baseline
// for update_clash_rerun, and the time is taken at the end rather than the start so that a slow
// run is still followed by the full pause.
void finish_run(const std::chrono::steady_clock::time_point& started) {
    clash_has_run = true;
    clash_last_mode = clash_mode;
    clash_run_clearance_m = clash_clearance_m;
    clash_run_tolerance_m = clash_tolerance_m;
    clash_scope_matrices = clash_scope_part_matrices();
    clash_last_run_time = clash_clock();
    // The duration comes from the steady clock, not clash_clock, so replacing that clock does not
    // alter the measured time.
    clash_run_seconds =
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started)
                   .count()) /
        1e9;
}

// A run that had to stop after clearing the results: nothing is shown, so
// neither the panel nor a report can present the cleared lists as a clean
// result.
bool fail_after_clearing(const char* status) {
    clash_status = status;
    clash_has_run = false;
    return false;
}

// Hands all shown parts to check_clashes in one list, then turns the index pairs it returns back
// into model and node numbers. The lengths come in as scene units; mpu serves only to turn gaps
// back into metres. A hidden part is left out even when it is in the scope.
void run_cad_vs_cad(const std::set<PartKey>& scope, float clearance, float tolerance, float mpu) {
    restore_scan_colours();
    std::vector<ClashPart> parts;
    std::vector<uint8_t> mask;
    for (size_t m = 0; m < scene_models.size(); ++m) {
        const SceneMesh& model = scene_models[m];
        if (!model.visible || !model.model) continue;
        // The smaller count keeps n within both the node list and the matrix list.
        const size_t nodes = std::min(model.model->nodes.size(), model.instanceMatrix.size());
        for (size_t n = 0; n < nodes; ++n) {
            if (!node_shown(model, n)) continue;
            ClashPart p;
            p.model = model.model.get();
            p.modelIndex = int32_t(m);
            p.node = int32_t(n);
            p.world = part_world_matrix(model, int32_t(n));
            parts.push_back(p);
            // The mask must stay parallel to parts, so its byte is added in the same pass as the
            // part. With clash_scope 0 it stays empty.
            if (clash_scope == 1) mask.push_back(scope.count({int32_t(m), int32_t(n)}) ? 1 : 0);
        }
    }
    ClashQuery query;
    query.clearance = clearance;
    query.tolerance = tolerance;
    query.partMask = std::move(mask);
    query.listTouching = clash_list_touching;
    query.maxHits = 5000;
    query.checkContainment = true;
    query.minHitZ = -1e30f;
    query.progressTitle = "Checking the CAD for clashes";
    const std::vector<ClashPairHit> found = check_clashes(parts, query);
    clash_ignored_count = 0;
    for (const ClashPairHit& h : found) {
        // h.a and h.b index parts, so that list must keep its order between the query and this
        // loop.
        const ClashPart& a = parts[size_t(h.a)];
        const ClashPart& b = parts[size_t(h.b)];
        // One fastener in the pair is enough to drop it. The ignored set works on display names,
        // not indices, so ignoring one pair also drops other pairs of parts that carry the same
        // two names.
        const bool fastener =
            clash_ignore_fasteners && (is_fastener_name(node_display_name(a.modelIndex, a.node)) ||
                                       is_fastener_name(node_display_name(b.modelIndex, b.node)));
        if (fastener || clash_ignored_pairs.count(clash_pair_key(a.modelIndex, a.node, b.modelIndex, b.node))) {
            ++clash_ignored_count;
            continue;
        }
        ClashHit hit;
        hit.modelA = a.modelIndex;
        hit.partA = a.node;
        hit.modelB = b.modelIndex;
        hit.partB = b.node;
        hit.hard = h.hard;
        hit.gap = h.gap * mpu;
        hit.point = h.point;
        // In the selection scope, side A is made a part of the scope. If part 7 is selected and
        // the pair arrives as (3, 7) in one model, it is stored as (7, 3); when both are in the
        // scope the order stays. The gap, point and hard flag belong to the pair, so they need no
        // swap.
        if (clash_scope == 1 && !scope.count({hit.modelA, hit.partA})) {
            std::swap(hit.modelA, hit.modelB);
            std::swap(hit.partA, hit.partB);
        }
        clash_hits.push_back(hit);
    }
}

// Works in two passes. The parallel one writes only slot i of the three per-point arrays, so it
// needs no locks; the serial one then does the counting, colouring and grouping by part. Both
// early failures return before any colour is changed.
bool run_cad_vs_scan(const std::set<PartKey>& scope, float clearance, float tolerance, float mpu) {
    ScenePartSources parts;
    for (size_t m = 0; m < scene_models.size(); ++m) {
        const SceneMesh& model = scene_models[m];
        if (!model.visible || !model.model) continue;
        std::vector<uint8_t> skip(model.model->nodes.size(), 0);
        bool any = false;
        for (size_t n = 0; n < skip.size(); ++n) {
            skip[n] = (!node_shown(model, n) || (clash_scope == 1 && !scope.count({int32_t(m), int32_t(n)}))) ? 1 : 0;
            any = any || skip[n] == 0;
        }
        // A model with every node skipped is not offered, so an empty source list below means
        // there is nothing to measure against.
        if (any) add_scene_part_source(parts, int32_t(m), std::move(skip));
    }
    const std::vector<PartTreeSource>& sources = parts.sources;
    const std::vector<int32_t>& source_model = parts.models;

    const std::vector<SplatRecord>& points = scene_splats.splats;
    if (points.empty()) return fail_after_clearing("No scan loaded");
    if (sources.empty()) return fail_after_clearing("No visible CAD in scope");

    PartDistanceTree tree;
    build_part_distance_tree(tree, sources);
    const size_t n = points.size();
    // NaN doubles as the mark for a point that was not counted. The second pass tests it before
    // using model[i] and node[i], which are still -1 for such points.
    std::vector<float> distance(n, std::numeric_limits<float>::quiet_NaN());
    std::vector<int32_t> model(n, -1), node(n, -1);
    const PointMask& mask = active_point_mask();
    run_in_slices("[clash]", "Checking the scan against the CAD", n, "points", glfwGetTime, [&](size_t from, size_t to) {
        tbb::parallel_for(tbb::blocked_range<size_t>(from, to), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i) {
                if (mask.test(i)) continue;
                const glm::vec3& p = points[i].position;
                // A point within a part's boxes may lie deeper inside than the clearance, so its
                // search is practically unlimited. Elsewhere only a surface within the clearance
                // matters, and the short limit saves work. Inside distances are negative: with a
                // clearance of 0.01, a point 0.5 deep has -0.5 and passes the test below.
                const float limit = point_in_part_boxes(tree, p) ? 1e30f : clearance;
                const SurfaceHit hit = closest_surface_point(tree, p, limit, false);
                // NaN needs its own test because comparing it with the clearance is false and
                // would let it through. A negative source must not reach the lookup in
                // source_model.
                if (std::isnan(hit.distance) || hit.distance > clearance || hit.source < 0) continue;
                distance[i] = hit.distance;
                model[i] = source_model[size_t(hit.source)];
                node[i] = hit.node;
            }
        });
    });

    // Points that are not counted keep the colour they are given here.
    std::vector<uint8_t> colours = build_splat_colors(main_splat_renderer);
    clash_scan_inside = clash_scan_near = 0;
    clash_scan_min_gap = 1e30f;
    std::map<PartKey, ClashScanPartRow> rows;
    for (size_t i = 0; i < n; ++i) {
        const float d = distance[i];
        if (std::isnan(d)) continue;
        // When the buffer does not reach this point's four bytes, c is null and the point is still
        // counted. Only the first three bytes are overwritten; the fourth stays as built.
        uint8_t* c = 4 * i + 3 < colours.size() ? &colours[4 * i] : nullptr;
        // The first point of a part creates its row and later ones find it again.
        ClashScanPartRow& row = rows.try_emplace({model[i], node[i]}, ClashScanPartRow{model[i], node[i]}).first->second;
        // Shallow penetration still counts as near: with a tolerance of 0.001, a distance of
        // -0.0005 is near and -0.002 is inside.
        if (d < -tolerance) {
            if (c) c[0] = 235, c[1] = 40, c[2] = 40;
            ++clash_scan_inside;
            ++row.inside;
        } else {
            // Green rises from 120 at the surface to 230 at the clearance: a distance of 0.005
            // with a clearance of 0.01 gives t = 0.5 and green 175. A zero clearance takes t = 1
            // instead of dividing by zero. The clamp matters when the tolerance exceeds the
            // clearance, since a near point can then have a ratio above 1.
            const float t = std::clamp(clearance > 0.0f ? std::fabs(d) / clearance : 1.0f, 0.0f, 1.0f);
            if (c) c[0] = 255, c[1] = uint8_t(120.0f + 110.0f * t), c[2] = 30;
            ++clash_scan_near;
            ++row.near;
        }
        row.minGap = std::min(row.minGap, d * mpu);
        clash_scan_min_gap = std::min(clash_scan_min_gap, d * mpu);
    }
    clash_scan_distances = std::move(distance);
    upload_splat_colors(main_splat_renderer, colours);
    main_splat_renderer.color_override = true;
    value_colouring_active = false;
    clash_scan_colours_applied = true;
    for (const auto& [key, row] : rows) clash_scan_rows.push_back(row);
    // Parts with the most points inside come first, then those with the smallest gap. The map
    // delivered the rows by model and node, and the stable sort keeps that order for full ties.
    std::stable_sort(clash_scan_rows.begin(), clash_scan_rows.end(),
                     [](const ClashScanPartRow& a, const ClashScanPartRow& b) {
                         if (a.inside != b.inside) return a.inside > b.inside;
                         return a.minGap < b.minGap;
                     });
    return true;
}

}  // namespace

bool run_clash_check(bool keepScope) {
    const auto started = std::chrono::steady_clock::now();
    // Without keepScope, a run over all parts empties the list, so finish_run then records no
    // matrices.
    if (!keepScope) clash_scope_list = clash_scope == 1 ? clash_scope_from_selection() : decltype(clash_scope_list){};
    if (clash_scope == 1 && clash_scope_list.empty()) {
        clash_status = "Select a CAD part, group or model first";
        return false;
    }
    // The floor keeps the divisions below away from zero and negative scales. With 0.001 metres
    // per unit, a clearance of 0.01 m becomes 10 units.
    const float mpu = std::max(1e-6f, metres_per_unit);
    const float clearance = clash_clearance_m / mpu;
    const float tolerance = clash_tolerance_m / mpu;

    clash_status.clear();
    clash_hits.clear();
    clash_scan_rows.clear();
    clash_scan_distances.clear();
    clash_selected_hit = -1;
    clash_partner_model = clash_partner_node = -1;
    // A set, because the runs look up part after part in it; duplicates in the list collapse.
    const std::set<PartKey> scope(clash_scope_list.begin(), clash_scope_list.end());

    if (clash_mode == 0)
        run_cad_vs_cad(scope, clearance, tolerance, mpu);
    else if (!run_cad_vs_scan(scope, clearance, tolerance, mpu))
        return false;
    finish_run(started);
    return true;
}

std::vector<std::pair<int32_t, int32_t>> clash_scope_from_selection() {
    std::vector<PartKey> out;
    if (!item_ref_is_valid(selection)) return out;
    const SceneMesh* m = model_at(selection.object);
    if (!m || !m->model) return out;
    if (selection.kind == ItemKind::model) {
        for (size_t n = 0; n < m->model->nodes.size(); ++n) out.push_back({selection.object, int32_t(n)});
    } else if (selection.kind == ItemKind::part) {
        // selection.node indexes the hierarchy, while the result holds instance numbers. An item
        // with a negative instance adds nothing itself and contributes only through its children.
        if (selection.node < 0 || size_t(selection.node) >= m->hierarchy.size()) return out;
        const ModelTreeNode& item = m->hierarchy[size_t(selection.node)];
        std::vector<int32_t> instances;
        if (item.instance >= 0) instances.push_back(item.instance);
        for (int32_t child : item.children) collect_subtree_instances(*m, child, instances);
        for (int32_t i : instances) out.push_back({selection.object, i});
    }
    return out;
}

// As stale entries are dropped, position i here need not be entry i of the scope list. The result
// is meant to be compared with another result of this function.
std::vector<glm::mat4> clash_scope_part_matrices() {
    std::vector<glm::mat4> out;
    out.reserve(clash_scope_list.size());
    glm::mat4 w;
    for (const PartKey& k : clash_scope_list)
        if (scope_part_matrix(k.first, k.second, w)) out.push_back(w);
    return out;
}

// The argument order does not matter: parts named "plate" and "arm" give ("arm", "plate") either
// way, so one set entry covers both.
std::pair<std::string, std::string> clash_pair_key(int32_t modelA, int32_t nodeA, int32_t modelB, int32_t nodeB) {
    std::string a = node_display_name(modelA, nodeA);
    std::string b = node_display_name(modelB, nodeB);
    // std::string's comparison is byte-wise over the common length, then by
    // length; equal names give (b, a), the same pair.
    if (a < b) return {std::move(a), std::move(b)};
    return {std::move(b), std::move(a)};
}

// The name is taken by value because it is lowered in place. Only A to Z change, whatever the
// locale, so bytes of non-ASCII characters stay as they are; "M8 BOLT" becomes "m8 bolt" and
// matches.
bool is_fastener_name(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    static const char* const words[] = {"bolt", "screw", "nut", "washer", "stud", "rivet", "dowel", "circlip", "pin"};
    for (const char* w : words)
        if (name.find(w) != std::string::npos) return true;
    return false;
}

bool update_clash_rerun() {
    // These cheap tests come first, so the matrices are built only when a re-run is possible.
    if (!clash_tool_active || !clash_live_rerun || !clash_has_run || clash_scope != 1 ||
        clash_mode != clash_last_mode)
        return false;
    if (clash_clock() - clash_last_run_time < 0.16) return false;
    const std::vector<glm::mat4> now = clash_scope_part_matrices();
    // A different count means a scope part vanished or came back and is treated as movement. It
    // also ends the loop condition at once, so i stays within both lists. The matrices are
    // compared exactly, so even a tiny change counts.
    bool moved = now.size() != clash_scope_matrices.size();
    for (size_t i = 0; !moved && i < now.size(); ++i) moved = now[i] != clash_scope_matrices[i];
    return moved && run_clash_check(true);
}

// The source keeps a pointer to its skip flags, and push_back on a deque leaves earlier elements
// where they are, which a vector of sources' flags would not guarantee for its own elements. The
// source also points at the model's instanceMatrix, so the scene models must stay in place while
// it is used.
void add_scene_part_source(ScenePartSources& out, int32_t m, std::vector<uint8_t> skip) {
    const SceneMesh& model = scene_models[size_t(m)];
    out.skips.push_back(std::move(skip));
    PartTreeSource s;
    s.model = model.model.get();
    s.world = model_world_matrix(model);
    s.node_matrices = &model.instanceMatrix;
    s.skip_nodes = &out.skips.back();
    out.sources.push_back(s);
    out.models.push_back(m);
}

void clear_clash_results() {
    // This alone stops the automatic re-run; the options, the scope list and the recorded matrices
    // are kept.
    clash_has_run = false;
    clash_hits.clear();
    clash_scan_rows.clear();
    clash_scan_distances.clear();
    clash_selected_hit = -1;
    clash_partner_model = clash_partner_node = -1;
    restore_scan_colours();
}

namespace {

// The double of the float's shortest decimal form: 0.05f is written as 0.05,
// not as 0.05000000074505806, and reads back as the same float.
double as_written(float value) {
    // 32 characters are ample for the shortest form of any float, so the conversion cannot run out
    // of room.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    double out = double(value);
    std::from_chars(text, end, out);
    return out;
}

}  // namespace

nlohmann::json clash_options_to_json() {
    nlohmann::json pairs = nlohmann::json::array();
    for (const auto& p : clash_ignored_pairs) pairs.push_back(nlohmann::json::array({p.first, p.second}));
    return nlohmann::json{{"clearance", as_written(clash_clearance_m)},
                          {"tolerance", as_written(clash_tolerance_m)},
                          {"ignoreFasteners", clash_ignore_fasteners},
                          {"ignoredPairs", std::move(pairs)}};
}

// All members are read into locals and the options are assigned only at the end, so an exception
// leaves the current options unchanged.
void clash_options_from_json(const nlohmann::json& value) {
    if (value.is_null()) return;
    if (!value.is_object()) throw std::runtime_error("expected an object");
    auto number = [&](const char* key, float fallback) {
        const auto it = value.find(key);
        if (it == value.end() || it->is_null()) return fallback;
        if (!it->is_number()) throw std::runtime_error(std::string(key) + ": expected a number");
        return it->get<float>();
    };
    const float clearance = number("clearance", 0.01f);
    const float tolerance = number("tolerance", 0.001f);
    bool fasteners = false;
    if (const auto it = value.find("ignoreFasteners"); it != value.end() && !it->is_null()) {
        if (!it->is_boolean()) throw std::runtime_error("ignoreFasteners: expected true or false");
        fasteners = it->get<bool>();
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    if (const auto it = value.find("ignoredPairs"); it != value.end() && !it->is_null()) {
        if (!it->is_array()) throw std::runtime_error("ignoredPairs: expected an array");
        for (size_t i = 0; i < it->size(); ++i) {
            const nlohmann::json& e = (*it)[i];
            // An element of the wrong shape is passed over, while a pair with a wrong value type
            // stops the load: ["a"] is skipped and ["a", 3] throws. The index in the message
            // counts from zero.
            if (!e.is_array() || e.size() != 2) continue;
            if (!e[0].is_string() || !e[1].is_string())
                throw std::runtime_error("ignoredPairs[" + std::to_string(i) + "]: expected two texts");
            pairs.emplace_back(e[0].get<std::string>(), e[1].get<std::string>());
        }
    }
    clash_clearance_m = clearance;
    clash_tolerance_m = tolerance;
    clash_ignore_fasteners = fasteners;
    clash_ignored_pairs.clear();
    clash_ignored_pairs.insert(pairs.begin(), pairs.end());
}

// Builds the whole report in memory before the file is opened.
bool write_clash_report_csv(const std::string& path) {
    std::ostringstream out;
    // The classic locale fixes the decimal point and leaves out digit grouping; a decimal comma
    // would split a number into two columns.
    out.imbue(std::locale::classic());
    out.precision(6);
    out << "# KORVAN clash report\n# clearance_m," << clash_run_clearance_m << "\n# tolerance_m,"
        << clash_run_tolerance_m << "\n";
    auto model_name = [](int32_t m) {
        const SceneMesh* model = model_at(m);
        return write_csv_field(model ? model->name : std::string());
    };
    // Uses the mode of the finished run, not clash_mode, which may have been switched since.
    if (clash_last_mode == 0) {
        out << "type,model_a,part_a,model_b,part_b,gap_m,x,y,z\n";
        for (const ClashHit& h : clash_hits) {
            out << (h.hard ? "hard" : "clearance") << "," << model_name(h.modelA) << ","
                << write_csv_field(node_display_name(h.modelA, h.partA)) << "," << model_name(h.modelB) << ","
                << write_csv_field(node_display_name(h.modelB, h.partB)) << "," << h.gap;
            // Coordinates need more digits than gaps because the scene origin is added: 500000.125
            // would print as 500000 with six. The point is widened to double before the addition
            // so the sum keeps its small digits. The precision goes back to 6 afterwards for the
            // next row's gap.
            out.precision(12);
            const glm::dvec3 p = glm::dvec3(h.point) + scene_origin;
            out << "," << p.x << "," << p.y << "," << p.z << "\n";
            out.precision(6);
        }
    } else {
        out << "# scan_points_inside," << clash_scan_inside << "\n# scan_points_within_clearance,"
            << clash_scan_near << "\n";
        out << "model,part,points_inside,points_within_clearance,min_gap_m\n";
        for (const ClashScanPartRow& r : clash_scan_rows)
            out << model_name(r.model) << "," << write_csv_field(node_display_name(r.model, r.part)) << ","
                << r.inside << "," << r.near << "," << r.minGap << "\n";
    }
    // Through the atomic writer: a failed write keeps the earlier report.
    const std::string text = out.str();
    std::string error;
    ReplacingFile file;
    if (open_replacing_file(file, path, error)) {
        write_replacing_file(file, text.data(), text.size());
        if (commit_replacing_file(file, error)) return true;
    }
    log_line("[clash] the report was not written: " + error);
    return false;
}
