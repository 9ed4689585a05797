#include "document/tool_sections.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/clash_run.h"
#include "analysis/gravity_plane_state.h"
#include "document/json_forms.h"
#include "edit/callouts.h"
#include "edit/parts_list.h"
#include "media/procedures.h"
#include "media/training_results.h"
#include "scene/scene.h"
#include "scene/transforms.h"
#include "survey/calibration.h"

using nlohmann::json;

namespace {

json points_json(const std::vector<glm::vec3>& pts) {
    json a = json::array();
    for (const glm::vec3& p : pts) a.push_back(vec3_to_json(p));
    return a;
}

std::vector<glm::vec3> points_member(const json& object, const char* key) {
    std::vector<glm::vec3> out;
    read_within(key, [&] {
        const json& list = array_member(object, key);
        for (size_t i = 0; i < list.size(); ++i)
            read_within(json_index(i), [&] { out.push_back(vec3_from_json(list[i])); });
    });
    return out;
}

void check_object(const json& value) {
    if (!value.is_null() && !value.is_object()) throw DocumentValueError("", "an object", value);
}

// An element of a list that must be an object, its errors placed.
template <class F>
void for_each_object(const json& list, F&& read) {
    for (size_t i = 0; i < list.size(); ++i)
        read_within(json_index(i), [&] {
            if (!list[i].is_object()) throw DocumentValueError("", "an object", list[i]);
            read(list[i], i);
        });
}

}  // namespace

// [SECTION] Gravity plane

json gravity_plane_to_document() {
    const GravityPlaneState& g = gravity_plane;
    return json{{"azimuthDeg", double(g.azimuth_deg)},
                {"cameraCentres", points_json(g.camera_centres)},
                {"cameraRights", points_json(g.camera_rights)},
                {"cameraUps", points_json(g.camera_ups)},
                {"confidenceLevel", g.confidence_level},
                {"confidenceScore", double(g.confidence_score)},
                {"fileName", g.file_name},
                {"fileNormal", vec3_to_json(finite_or(g.file_normal, {0, 0, 1}, "gravityPlane.fileNormal"))},
                {"heightOffset", double(g.height_offset)},
                {"inliers", g.inliers},
                {"loaded", g.loaded},
                {"normal", vec3_to_json(finite_or(g.normal, {0, 0, 1}, "gravityPlane.normal"))},
                {"planePoint", vec3_to_json(g.plane_point)},
                {"residual", double(g.residual)},
                {"seabedFit", double(g.seabed_fit)},
                {"showCameraPoses", g.show_camera_poses},
                {"source", g.source},
                {"tiltDeg", double(g.tilt_deg)},
                {"total", g.total}};
}

void gravity_plane_from_document(const json& value) {
    check_object(value);
    GravityPlaneState g;
    g.loaded = member_or<bool>(value, "loaded", false);
    g.file_name = member_or<std::string>(value, "fileName", "");
    g.normal = vec3_member_or(value, "normal", {0, 0, 1});
    g.file_normal = vec3_member_or(value, "fileNormal", g.normal);
    // A zero normal has no direction to draw or measure against.
    if (glm::length(g.normal) <= 1e-6f) g.normal = {0, 0, 1};
    if (glm::length(g.file_normal) <= 1e-6f) g.file_normal = g.normal;
    g.plane_point = vec3_member(value, "planePoint");
    g.height_offset = float_member_or(value, "heightOffset", 0.0f);
    g.tilt_deg = float_member_or(value, "tiltDeg", 0.0f);
    g.azimuth_deg = float_member_or(value, "azimuthDeg", 0.0f);
    g.seabed_fit = float_member_or(value, "seabedFit", 0.0f);
    g.residual = float_member_or(value, "residual", 0.0f);
    g.inliers = member_or<int32_t>(value, "inliers", 0);
    g.total = member_or<int32_t>(value, "total", 0);
    g.source = member_or<std::string>(value, "source", "unknown").substr(0, 63);
    g.confidence_score = float_member_or(value, "confidenceScore", 0.0f);
    g.confidence_level = member_or<std::string>(value, "confidenceLevel", "---").substr(0, 15);
    g.camera_centres = points_member(value, "cameraCentres");
    g.camera_ups = points_member(value, "cameraUps");
    g.camera_rights = points_member(value, "cameraRights");
    g.show_camera_poses = member_or<bool>(value, "showCameraPoses", false);
    gravity_plane = std::move(g);
}

// [SECTION] Known Distance pairs

json known_distances_to_document() {
    json a = json::array();
    for (const DistancePair& p : calibration.pairs)
        a.push_back(json{{"a", vec3_to_json(p.point_a)},
                         {"b", vec3_to_json(p.point_b)},
                         {"enabled", p.enabled},
                         {"hasA", p.has_a},
                         {"hasB", p.has_b},
                         {"realLength", finite_or(double(p.real_length), 1.0, "knownDistances.realLength")}});
    return a;
}

// A pair whose length cannot scale anything, and pairs past the eighth, are
// left out with a problem; the rest replace the pairs.
void known_distances_from_document(const json& value, SectionContext& ctx) {
    const json& list = array_or_empty(value);
    std::vector<DistancePair> pairs;
    for_each_object(list, [&](const json& e, size_t i) {
        DistancePair p;
        p.point_a = vec3_member(e, "a");
        p.point_b = vec3_member(e, "b");
        p.has_a = member_or<bool>(e, "hasA", true);
        p.has_b = member_or<bool>(e, "hasB", true);
        p.enabled = member_or<bool>(e, "enabled", true);
        const double length = member_or<double>(e, "realLength", 1.0);
        const std::string place = "knownDistances" + json_index(i);
        if (!std::isfinite(length) || !std::isfinite(float(length)) || float(length) < 1e-6f) {
            if (ctx.problems)
                ctx.problems->push_back(place + ".realLength: expected a finite positive length; the pair is left out");
            return;
        }
        if (pairs.size() >= kMaxDistancePairs) {
            if (ctx.problems) ctx.problems->push_back(place + ": more than 8 pairs; the pair is left out");
            return;
        }
        p.real_length = float(length);
        pairs.push_back(p);
    });
    calibration.pairs = std::move(pairs);
    calibration.hovered_point = -1;
    calibration.pending_click = {};
    calibration.pending_drag = {};
}

// [SECTION] Clash results

json clash_results_to_document(int32_t (*mesh_place)(int32_t)) {
    json hits = json::array(), rows = json::array();
    if (clash_has_run) {
        for (const ClashHit& h : clash_hits) {
            const int32_t a = mesh_place(h.modelA), b = mesh_place(h.modelB);
            if (a < 0 || b < 0) continue;  // a part of a model the document does not hold
            hits.push_back(json{{"gap", double(h.gap)},
                                {"hard", h.hard != 0},
                                {"meshA", a},
                                {"meshB", b},
                                {"names", {node_display_name(h.modelA, h.partA), node_display_name(h.modelB, h.partB)}},
                                {"nodeA", h.partA},
                                {"nodeB", h.partB},
                                {"point", vec3_to_json(h.point)}});
        }
        for (const ClashScanPartRow& r : clash_scan_rows) {
            const int32_t m = mesh_place(r.model);
            if (m < 0) continue;
            rows.push_back(json{{"inside", r.inside},
                                {"mesh", m},
                                {"minGap", double(r.minGap)},
                                {"near", r.near},
                                {"node", r.part}});
        }
    }
    return json{{"clearance", double(clash_run_clearance_m)},
                {"hits", hits},
                {"ignored", clash_ignored_count},
                {"mode", clash_last_mode},
                {"scanInside", clash_scan_inside},
                {"scanMinGap", double(clash_scan_min_gap)},
                {"scanNear", clash_scan_near},
                {"scanParts", rows},
                {"shown", clash_has_run}};
}

namespace {

// The scene model of a written place holding mesh node `node`, or -1.
int32_t clash_model(int32_t (*model_of)(int32_t), int64_t place, int64_t node) {
    if (place < 0 || place > INT32_MAX || node < 0) return -1;
    const int32_t m = model_of(int32_t(place));
    if (m < 0 || size_t(m) >= scene_models.size() || !scene_models[size_t(m)].model) return -1;
    return uint64_t(node) < scene_models[size_t(m)].model->nodes.size() ? m : -1;
}

}  // namespace

// A document without the key shows no clash results. Findings on parts the
// scene no longer has are left out with one problem naming how many.
void clash_results_from_document(const json& value, SectionContext& ctx, int32_t (*model_of)(int32_t)) {
    check_object(value);
    std::vector<ClashHit> hits;
    std::vector<ClashScanPartRow> rows;
    size_t dropped = 0;
    const bool shown = member_or<bool>(value, "shown", false);
    const int32_t mode = member_or<int32_t>(value, "mode", 0);
    const float clearance = float_member_or(value, "clearance", 0.01f);
    const float tolerance = float_member_or(value, "tolerance", 0.001f);
    const int32_t ignored = member_or<int32_t>(value, "ignored", 0);
    const int64_t inside = member_or<int64_t>(value, "scanInside", 0);
    const int64_t near = member_or<int64_t>(value, "scanNear", 0);
    const float min_gap = float_member_or(value, "scanMinGap", 1e30f);
    read_within("hits", [&] {
        for_each_object(array_member(value, "hits"), [&](const json& e, size_t) {
            ClashHit h;
            const int64_t node_a = member_or<int64_t>(e, "nodeA", -1), node_b = member_or<int64_t>(e, "nodeB", -1);
            h.modelA = clash_model(model_of, member_or<int64_t>(e, "meshA", -1), node_a);
            h.modelB = clash_model(model_of, member_or<int64_t>(e, "meshB", -1), node_b);
            h.partA = int32_t(std::clamp<int64_t>(node_a, -1, INT32_MAX));
            h.partB = int32_t(std::clamp<int64_t>(node_b, -1, INT32_MAX));
            h.hard = member_or<bool>(e, "hard", false) ? 1 : 0;
            h.gap = float_member_or(e, "gap", 0.0f);
            h.point = vec3_member(e, "point");
            if (h.modelA < 0 || h.modelB < 0) ++dropped;
            else hits.push_back(h);
        });
    });
    read_within("scanParts", [&] {
        for_each_object(array_member(value, "scanParts"), [&](const json& e, size_t) {
            ClashScanPartRow r;
            const int64_t node = member_or<int64_t>(e, "node", -1);
            r.model = clash_model(model_of, member_or<int64_t>(e, "mesh", -1), node);
            r.part = int32_t(std::clamp<int64_t>(node, -1, INT32_MAX));
            r.inside = member_or<int64_t>(e, "inside", 0);
            r.near = member_or<int64_t>(e, "near", 0);
            r.minGap = float_member_or(e, "minGap", 1e30f);
            if (r.model < 0) ++dropped;
            else rows.push_back(r);
        });
    });
    if (dropped > 0 && ctx.problems)
        ctx.problems->push_back("clashResults: " + std::to_string(dropped) + " finding" + (dropped == 1 ? "" : "s") +
                                " on parts this scene does not have left out");
    clash_has_run = shown && mode >= 0 && mode <= 1;
    clash_last_mode = mode >= 0 && mode <= 1 ? mode : 0;
    clash_hits = clash_has_run ? std::move(hits) : std::vector<ClashHit>{};
    clash_scan_rows = clash_has_run ? std::move(rows) : std::vector<ClashScanPartRow>{};
    clash_run_clearance_m = clearance;
    clash_run_tolerance_m = tolerance;
    clash_ignored_count = ignored;
    clash_scan_inside = inside;
    clash_scan_near = near;
    clash_scan_min_gap = min_gap;
    // The per-point distances and the scan's clash colours are not kept:
    // the scan shows its own colours until the check runs again.
    clash_scan_distances.clear();
    clash_scan_colours_applied = false;
    clash_selected_hit = -1;
    clash_partner_model = clash_partner_node = -1;
    clash_scope_list.clear();
    clash_scope_matrices.clear();
    clash_status.clear();
}

// [SECTION] Training results

json training_results_to_document() {
    load_training_results();
    json a = json::array();
    for (const TrainingResult& r : training_results)
        if (std::any_of(procedures.begin(), procedures.end(), [&](const Procedure& p) { return p.name == r.procedure; }))
            a.push_back(training_result_to_json(r));
    return a;
}

// Each result the per-user list does not hold yet joins it, in document
// order; a trial read changes nothing on disk.
void training_results_from_document(const json& value, SectionContext& ctx) {
    const json& list = array_or_empty(value);
    std::vector<TrainingResult> read;
    for (size_t i = 0; i < list.size(); ++i) {
        TrainingResult r;
        if (training_result_from_json(list[i], r)) read.push_back(std::move(r));
        else if (ctx.problems)
            ctx.problems->push_back("trainingResults" + json_index(i) + ": not a training result; left out");
    }
    load_training_results();
    size_t added = 0;
    for (TrainingResult& r : read) {
        const json form = training_result_to_json(r);
        const bool held = std::any_of(training_results.begin(), training_results.end(),
                                      [&](const TrainingResult& t) { return training_result_to_json(t) == form; });
        if (held) continue;
        training_results.push_back(std::move(r));
        ++added;
    }
    if (added > 0 && !ctx.trial && !save_training_results() && ctx.problems)
        ctx.problems->push_back("trainingResults: could not write " + training_results_path());
}

// [SECTION] Parts list

json parts_list_to_document() {
    json rows = json::array();
    for (const Callout* c : parts_list_rows()) rows.push_back(json{{"number", c->number}, {"part", callout_name(*c)}});
    return json{{"rows", rows}, {"shown", show_labels_and_parts_list}};
}

// Without the key the callouts decide, as they always did.
void parts_list_from_document(const json& value) {
    check_object(value);
    if (value.is_null()) return;
    (void)array_member(value, "rows");
    show_labels_and_parts_list = member_or<bool>(value, "shown", show_labels_and_parts_list);
}

// [SECTION] Check-run state

struct ToolSectionsState {
    GravityPlaneState gravity;
    std::vector<DistancePair> pairs;
    int32_t hovered = -1;
    CalibrationPick click, drag;
    bool clash_shown = false;
    int32_t clash_mode_shown = 0, clash_ignored = 0, clash_selected = -1, partner_model = -1, partner_node = -1;
    std::vector<ClashHit> hits;
    std::vector<ClashScanPartRow> rows;
    float clearance = 0.0f, tolerance = 0.0f, min_gap = 0.0f;
    int64_t inside = 0, near = 0;
    std::vector<float> distances;
    bool colours = false;
    std::vector<std::pair<int32_t, int32_t>> scope;
    std::vector<glm::mat4> scope_matrices;
    std::string status;
    std::vector<TrainingResult> results;
    bool labels = false;
};

std::shared_ptr<ToolSectionsState> capture_tool_sections() {
    load_training_results();
    auto s = std::make_shared<ToolSectionsState>();
    s->gravity = gravity_plane;
    s->pairs = calibration.pairs;
    s->hovered = calibration.hovered_point;
    s->click = calibration.pending_click;
    s->drag = calibration.pending_drag;
    s->clash_shown = clash_has_run;
    s->clash_mode_shown = clash_last_mode;
    s->clash_ignored = clash_ignored_count;
    s->clash_selected = clash_selected_hit;
    s->partner_model = clash_partner_model;
    s->partner_node = clash_partner_node;
    s->hits = clash_hits;
    s->rows = clash_scan_rows;
    s->clearance = clash_run_clearance_m;
    s->tolerance = clash_run_tolerance_m;
    s->min_gap = clash_scan_min_gap;
    s->inside = clash_scan_inside;
    s->near = clash_scan_near;
    s->distances = clash_scan_distances;
    s->colours = clash_scan_colours_applied;
    s->scope = clash_scope_list;
    s->scope_matrices = clash_scope_matrices;
    s->status = clash_status;
    s->results = training_results;
    s->labels = show_labels_and_parts_list;
    return s;
}

void restore_tool_sections(const ToolSectionsState& s) {
    gravity_plane = s.gravity;
    calibration.pairs = s.pairs;
    calibration.hovered_point = s.hovered;
    calibration.pending_click = s.click;
    calibration.pending_drag = s.drag;
    clash_has_run = s.clash_shown;
    clash_last_mode = s.clash_mode_shown;
    clash_ignored_count = s.clash_ignored;
    clash_selected_hit = s.clash_selected;
    clash_partner_model = s.partner_model;
    clash_partner_node = s.partner_node;
    clash_hits = s.hits;
    clash_scan_rows = s.rows;
    clash_run_clearance_m = s.clearance;
    clash_run_tolerance_m = s.tolerance;
    clash_scan_min_gap = s.min_gap;
    clash_scan_inside = s.inside;
    clash_scan_near = s.near;
    clash_scan_distances = s.distances;
    clash_scan_colours_applied = s.colours;
    clash_scope_list = s.scope;
    clash_scope_matrices = s.scope_matrices;
    clash_status = s.status;
    training_results = s.results;
    show_labels_and_parts_list = s.labels;
}
