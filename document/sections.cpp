#include "document/sections.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "analysis/clash_run.h"
#include "analysis/digitize.h"
#include "analysis/section_json.h"
#include "document/json_forms.h"
#include "document/media_refs.h"
#include "document/part_edit_sections.h"
#include "document/scene_reader.h"
#include "document/tool_sections.h"
#include "platform/json_members.h"
#include "present/presentation.h"
#include "present/saved_view_json.h"
#include "present/saved_views.h"
#include "edit/callouts.h"
#include "edit/explode_json.h"
#include "media/procedures.h"
#include "media/lighting.h"
#include "media/scene_camera_pose.h"
#include "media/scene_cameras.h"
#include "media/sound_sources.h"
#include "render/camera.h"
#include "render/camera_monitors.h"
#include "review/anchor_forms.h"
#include "review/issues.h"
#include "review/records.h"
#include "scene/folders.h"
#include "scene/items.h"
#include "scene/references.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "survey/georef_json.h"

using nlohmann::json;
using Read = DocumentSection::Read;

// [SECTION] Helpers

namespace {

// Reads go through member_or and the *_member readers (json_forms.h): a
// present key of the wrong type raises DocumentValueError on purpose, which
// the reader's caller turns into "Scene load failed" naming the key.

// Each element of a list through read(element), an error naming its position.
template <class F>
void for_each_element(const json& list, F&& read) {
    for (size_t i = 0; i < list.size(); ++i) read_within(json_index(i), [&] { read(list[i]); });
}

// Fresh non-zero ids for records a document left without one.
uint32_t fresh_uid() {
    static std::mt19937 gen{std::random_device{}()};
    uint32_t id = 0;
    while (id == 0) id = gen();
    return id;
}

// [SECTION] Core values: calibration, origin, camera

// metres_per_unit, the scale Known Distance and Geo Align calibrate.
json write_calibration(const SectionContext&) {
    const double m = double(metres_per_unit);
    return std::isfinite(m) && m > 0.0 ? m : 1.0;
}

// A scale that is not a finite positive number (as a float) cannot be used:
// the load says so, naming the key, and the scale stays as it was. Only a
// missing key means the default of one metre per unit; an explicit null is
// refused like any other unusable value.
void read_calibration(const json& value, SectionContext& ctx) {
    const bool present = scene_document.is_object() && scene_document.contains("calibrationScale");
    if (value.is_null() && !present) {
        metres_per_unit = 1.0f;
        return;
    }
    const double d = value.is_number() ? value.get<double>() : 0.0;
    const float f = float(d);
    if (value.is_number() && std::isfinite(d) && std::isfinite(f) && f > 0.0f) {
        metres_per_unit = f;
        return;
    }
    if (ctx.problems) {
        char kept[32];
        std::snprintf(kept, sizeof kept, "%g", double(metres_per_unit));
        ctx.problems->push_back("calibrationScale: expected a finite positive number, found " + value.dump() +
                                "; the scale stays " + kept);
    }
}

// [SECTION] Digitized features ("digitize")

json write_digitize(const SectionContext&) {
    json a = json::array();
    for (const DigitizeFeature& d : digitize_paths) {
        json pts = json::array();
        for (const glm::vec3& p : d.pts) pts.push_back(vec3_to_json(finite_or(p, glm::vec3(0.0f), "digitize.pts")));
        a.push_back(json{{"closed", d.closed}, {"layer", d.layer}, {"name", d.name}, {"pts", pts}, {"visible", d.visible}});
    }
    return a;
}
// The whole list is read before it replaces the features; the feature being
// traced and a vertex being dragged belong to the previous scene.
void read_digitize(const json& value, SectionContext&) {
    std::vector<DigitizeFeature> list;
    for_each_element(array_or_empty(value), [&](const json& e) {
        if (!e.is_object()) throw DocumentValueError("", "an object", e);
        DigitizeFeature d;
        d.name = member_or<std::string>(e, "name", "Feature");
        d.layer = member_or<std::string>(e, "layer", "Layer 0");
        d.closed = member_or<bool>(e, "closed", false);
        d.visible = member_or<bool>(e, "visible", true);
        read_within("pts", [&] {
            for_each_element(array_or_empty(json_member(e, "pts")), [&](const json& p) { d.pts.push_back(vec3_from_json(p)); });
        });
        list.push_back(std::move(d));
    });
    digitize_paths = std::move(list);
    digitize_points.clear();
    digitize_screen_points.clear();
    digitize_selected_point = -1;
    digitize_edit_feature = -1;
}

// [SECTION] Georeference ("georeference", survey/georef_json.h)

json write_georeference(const SectionContext&) { return georeference_to_json(); }

json write_origin(const SectionContext&) { return dvec3_to_json(scene_origin); }
void read_origin(const json& value, SectionContext&) {
    if (!value.is_null()) scene_origin = dvec3_from_json(value);
}

json write_camera(const SectionContext&) {
    return json{{"dir", vec3_to_json(finite_or(main_camera.direction, {0, 0, 1}, "camera.dir"))},
                {"dist", finite_or(double(main_camera.distance), 5.0, "camera.dist")},
                {"target", vec3_to_json(finite_or(main_camera.target, glm::vec3(0.0f), "camera.target"))},
                {"up", vec3_to_json(finite_or(main_camera.up, {0, 1, 0}, "camera.up"))}};
}

glm::vec3 unit_or(glm::vec3 v, glm::vec3 fallback) {
    float len = glm::length(v);
    return (len > 0.0f && std::isfinite(len)) ? v / len : fallback;
}

bool finite3(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void read_camera(const json& value, SectionContext& ctx) {
    if (value.is_null()) return;
    if (!value.is_object()) throw DocumentValueError("", "an object", value);
    ViewportCamera cam = main_camera;
    cam.target = vec3_member(value, "target");
    cam.direction = unit_or(vec3_member_or(value, "dir", {0, 0, 1}), {0, 0, 1});
    cam.up = unit_or(vec3_member_or(value, "up", {0, 1, 0}), {0, 1, 0});
    cam.distance = float_member_or(value, "dist", 5.0f);
    cam.eye = cam.target - cam.direction * cam.distance;
    cam.near = std::max(0.001f * cam.distance, 0.001f);
    cam.far = 100.0f * cam.distance;
    // Each value fits a float, but a far target and a far distance together
    // can still overflow: such a view cannot be drawn, the default one is.
    if (!finite3(cam.eye) || !std::isfinite(cam.near) || !std::isfinite(cam.far)) {
        if (ctx.problems) ctx.problems->push_back("camera: the saved view is out of range; the default view is used");
        return;
    }
    main_camera = cam;
}

// [SECTION] Folders

json write_folders(const SectionContext&) { return folders_to_json()["folders"]; }
void read_folders(const json& value, SectionContext&) {
    std::string error;
    if (!folders_from_json(json{{"folders", array_or_empty(value)}}, false, error))
        throw std::runtime_error("folders: " + error);
}

// [SECTION] Callouts, joints, splines (document/part_edit_sections.h)

json write_callouts(const SectionContext&) { return callouts_to_json(); }
void read_callouts(const json& value, SectionContext&) {
    callouts = callouts_from_value(value);
    // The labels were on when the callouts were made and saved: a reopened
    // scene shows them again.
    if (std::any_of(callouts.begin(), callouts.end(), [](const Callout& c) { return c.visible; }))
        show_labels_and_parts_list = true;
}

json write_joints(const SectionContext&) {
    if (joints.empty()) return json();  // the key appears only with joints
    return joint_to_json();
}
void read_joints(const json& value, SectionContext&) { joints = joints_from_value(value); }

// The pipe and repeat models are not in the document: the spline update
// rebuilds them from the restored uses.
json write_splines(const SectionContext&) { return spline_to_json(); }
void read_splines(const json& value, SectionContext&) { splines = splines_from_value(value); }

// [SECTION] Explodes

json write_explodes(const SectionContext&) { return explodes_to_json(); }
// A damaged list fails the document: keeping the previous scene's explodes
// would put them into this document at its next save.
void read_explodes(const json& value, SectionContext&) {
    const ExplodesRead read = explodes_from_json(value);
    if (!read.ok) throw std::runtime_error("explodes" + read.error);
}

// [SECTION] Procedures

json write_procedures(const SectionContext&) { return procedure_to_json(); }
// A damaged list fails the document, as the explodes do.
void read_procedures(const json& value, SectionContext&) {
    const ProceduresRead read = procedure_from_json(value);
    if (!read.ok) throw std::runtime_error("procedures" + std::string(read.error.rfind("[", 0) == 0 ? "" : ": ") + read.error);
}

// [SECTION] Measurements

const char* const kMeasurementNames[8] = {"Distance", "Angle", "Area", "Circle", "Box", "Cylinder", "Gap", "Plane"};

// A measurement anchor in its document form (review/anchor_forms.h), its
// members' types checked first so a wrongly typed one is named where it
// stands.
MeasAnchor anchor_from_document(const json& e) {
    if (!e.is_null() && !e.is_object()) throw DocumentValueError("", "an object", e);
    (void)member_or<int64_t>(e, "kind", 0);
    (void)member_or<std::string>(e, "object", "");
    (void)member_or<int64_t>(e, "inst", -1);
    (void)vec3_member(e, "local");
    return meas_anchor_from_json(e);
}

json points_to_json(const std::vector<glm::vec3>& pts) {
    json a = json::array();
    for (const glm::vec3& p : pts) a.push_back(vec3_to_json(p));
    return a;
}

json write_measurements(const SectionContext&) {
    json a = json::array();
    for (const MeasResult& m : measurements) {
        json e{{"axis", vec3_to_json(m.axis)},   {"center", vec3_to_json(m.center)},
               {"label", m.label},               {"mode", m.mode},
               {"modeName", m.mode < 8 ? kMeasurementNames[m.mode] : ""},
               {"normal", vec3_to_json(m.normal)}, {"pts", points_to_json(m.pts)},
               {"radius", double(m.radius)},     {"uid", m.uid},
               {"value", double(m.value)},       {"value2", double(m.value2)}};
        if (m.recompute != 0 && m.anchors.size() == m.pts.size()) {
            json anchors = json::array();
            for (const MeasAnchor& an : m.anchors) anchors.push_back(meas_anchor_to_json(an));
            e["anchors"] = anchors;
            e["recompute"] = m.recompute;
        }
        a.push_back(e);
    }
    return a;
}

// The document index of each measurement mapped to its list index (-1
// skipped), so that "measurementRefs" names the same measurements after
// skipped ones; filled by read_measurements, which runs first.
std::vector<int32_t> measurement_list_index;

void read_measurements(const json& value, SectionContext& ctx) {
    std::vector<MeasResult> list;
    measurement_list_index.clear();
    for_each_element(array_or_empty(value), [&](const json& e) {
        measurement_list_index.push_back(-1);
        if (!e.is_object()) throw DocumentValueError("", "an object", e);
        const int64_t mode = member_or<int64_t>(e, "mode", -1);
        if (mode < 0 || mode > 7) {
            if (ctx.problems) ctx.problems->push_back("skipped a measurement of unknown type " + std::to_string(mode));
            return;
        }
        measurement_list_index.back() = int32_t(list.size());
        MeasResult m;
        m.mode = uint32_t(mode);
        m.uid = member_or<uint32_t>(e, "uid", 0);
        if (m.uid == 0) m.uid = fresh_uid();
        m.label = member_or<std::string>(e, "label", "");
        read_within("pts", [&] {
            for_each_element(array_or_empty(json_member(e, "pts")), [&](const json& p) { m.pts.push_back(vec3_from_json(p)); });
        });
        m.value = float_member_or(e, "value", 0.0f);
        m.value2 = float_member_or(e, "value2", 0.0f);
        m.radius = float_member_or(e, "radius", 0.0f);
        m.center = vec3_member(e, "center");
        m.normal = vec3_member(e, "normal");
        m.axis = vec3_member(e, "axis");
        const json& anchors = json_member(e, "anchors");
        if (anchors.is_array() && anchors.size() == m.pts.size()) {
            read_within("anchors", [&] {
                for_each_element(anchors, [&](const json& an) { m.anchors.push_back(anchor_from_document(an)); });
            });
            m.recompute = member_or<int32_t>(e, "recompute", 0);
        }
        list.push_back(std::move(m));
    });
    measurements = std::move(list);
}

// [SECTION] Measurement references

// The angle readout's pair is kept as the document gave it; the volume's
// base plane is mapped past skipped measurements.
json write_measurement_refs(const SectionContext&) {
    return json{{"angleA", angle_readout_a}, {"angleB", angle_readout_b}, {"volumePlane", volume_plane_ref}};
}
void read_measurement_refs(const json& value, SectionContext&) {
    if (!value.is_null() && !value.is_object()) throw DocumentValueError("", "an object", value);
    const json refs = value.is_object() ? value : json::object();
    angle_readout_a = member_or<int32_t>(refs, "angleA", -1);
    angle_readout_b = member_or<int32_t>(refs, "angleB", -1);
    const int64_t plane = member_or<int64_t>(refs, "volumePlane", -1);
    volume_plane_ref = plane >= 0 && plane < int64_t(measurement_list_index.size()) ? measurement_list_index[size_t(plane)] : -1;
}

// [SECTION] Sky ("environment")

json write_environment(const SectionContext& ctx) { return environment_to_json(&ctx.document_folder); }
void read_environment(const json& value, SectionContext& ctx) {
    if (!value.is_null() && !value.is_object()) throw DocumentValueError("", "an object", value);
    environment_from_json(value, &ctx.document_folder);
}

// [SECTION] Lighting and spotlights ("lighting")

json write_lighting(const SectionContext&) { return scene_lighting_to_json(); }
// A document without the key gets a new scene's lighting and no spotlights.
void read_lighting(const json& value, SectionContext&) {
    if (!value.is_null() && !value.is_object()) throw DocumentValueError("", "an object", value);
    scene_lighting_from_json(value);
}

// [SECTION] Sounds and placed cameras ("sounds", "cameras")

// Sounds and cameras name the model they ride on by its place in the
// written "meshes" list, which leaves out the models splines generate; the
// reader maps that place back through document_mesh_models. An item on a
// model the list leaves out is written free-standing at its current pose.
int32_t written_mesh_position(int32_t model) {
    if (model < 0 || size_t(model) >= scene_models.size() || scene_models[size_t(model)].splineUseId != 0) return -1;
    int32_t position = 0;
    for (int32_t i = 0; i < model; ++i)
        if (scene_models[size_t(i)].splineUseId == 0) ++position;
    return position;
}

bool attached_to_part(int32_t model, int32_t node) {
    return model >= 0 && size_t(model) < scene_models.size() && node >= 0 &&
           size_t(node) < scene_models[size_t(model)].hierarchy.size();
}

// The model of a written place; -1 (free-standing) when it maps to nothing.
template <class Item>
void map_read_attachment(Item& item) {
    if (item.attachMesh < 0) return;
    item.attachMesh = model_of_document_mesh(item.attachMesh);
    if (item.attachMesh < 0) item.attachNode = -1;
}

// Element by element, so a wrongly typed key is named with its place.
template <class Item, class Read>
std::vector<Item> read_media_list(const char* key, const json& value, Read&& read) {
    const json& list = array_or_empty(value);
    std::vector<Item> out;
    out.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        try {
            std::vector<Item> one = read(json::array({list[i]}));
            out.push_back(std::move(one.at(0)));
        } catch (const JsonMemberError& e) {
            throw std::runtime_error(key + json_index(i) + "." + e.what());
        }
    }
    return out;
}

// The list with model places of the written "meshes" list; an item whose
// model is not written keeps its current world pose (stand_free) instead.
template <class Item>
json write_riding_items(std::vector<Item> list, void (*stand_free)(Item&),
                        json (*to_json)(const std::vector<Item>&)) {
    for (Item& item : list) {
        const bool attached = attached_to_part(item.attachMesh, item.attachNode);
        const int32_t position = attached ? written_mesh_position(item.attachMesh) : -1;
        if (position < 0) {
            stand_free(item);
            item.attachNode = -1;
        }
        item.attachMesh = position;
    }
    return to_json(list);
}

json write_sounds(const SectionContext&) {
    return write_riding_items<SceneSound>(scene_sounds, [](SceneSound& s) { s.pos = sound_world_position(s); },
                                          sound_to_json);
}
void read_sounds(const json& value, SectionContext&) {
    std::vector<SceneSound> list = read_media_list<SceneSound>("sounds", value, sound_from_json);
    for (SceneSound& s : list) map_read_attachment(s);
    scene_sounds = std::move(list);
    selected_sound = -1;
}

json write_cameras(const SectionContext&) {
    return write_riding_items<SceneCamera>(
        scene_cameras, [](SceneCamera& c) { scene_camera_world_pose(c, c.pos, c.target, c.up); }, scene_cameras_to_json);
}
void read_cameras(const json& value, SectionContext&) {
    std::vector<SceneCamera> list = read_media_list<SceneCamera>("cameras", value, scene_cameras_from_json);
    for (SceneCamera& c : list) map_read_attachment(c);
    scene_cameras = std::move(list);
    release_monitor_targets();
    selected_camera = -1;
}

// [SECTION] Monitor slots ("pip")

// Lenient on purpose: the slots only choose which feeds show, so a damaged
// value turns slots off instead of failing the whole document.
void read_pip(const json& value, SectionContext&) { pip_from_json(value); }
json write_pip(const SectionContext&) { return pip_to_json(); }

json write_clash(const SectionContext&) { return clash_options_to_json(); }
void check_object(const json& value) {
    if (!value.is_null() && !value.is_object()) throw DocumentValueError("", "an object", value);
}

// [SECTION] Review: issues, the next issue number, the review session

// The review readers raise JsonMemberError or a runtime error whose text
// already names the place ("[2].title: expected text, found a number");
// the section's key goes in front so the load failure says where.
template <class F>
void read_review_value(const char* key, F&& read) {
    try {
        read();
    } catch (const DocumentValueError&) {
        throw;
    } catch (const std::exception& e) {
        const std::string what = e.what();
        throw std::runtime_error(std::string(key) + (what.rfind('[', 0) == 0 ? "" : ".") + what);
    }
}

json write_issues(const SectionContext&) { return review_issues_to_json(AnchorForm::document); }
// Replaces the issues whole; the next number passes every issue's number.
void read_issues(const json& value, SectionContext&) {
    read_review_value("issues", [&] {
        std::vector<ReviewIssue> list = review_issues_from_json(value, AnchorForm::document);
        int32_t next = 1;
        for (const ReviewIssue& i : list) next = std::max(next, i.number == INT32_MAX ? i.number : i.number + 1);
        review_issues = std::move(list);
        next_issue_number = next;
        current_issue = -1;
        pending_issue_thumbnail = -1;
        ++review_generation;
    });
}

json write_next_issue(const SectionContext&) { return next_issue_number; }
// Runs after "issues": never below what the issues need.
void read_next_issue(const json& value, SectionContext&) {
    int32_t stored = 1;
    read_review_value("nextIssueNumber", [&] {
        if (!value.is_null()) stored = json_members::to_integer<int32_t>(value, "nextIssueNumber");
    });
    next_issue_number = std::max(next_issue_number, stored);
}

json write_review_session(const SectionContext&) { return review_session_to_json(review_session); }
void read_review_session(const json& value, SectionContext&) {
    read_review_value("reviewSession", [&] {
        ReviewSession session = value.is_null() ? ReviewSession{} : review_session_from_json(value);
        review_session = std::move(session);
        ++review_generation;
    });
}

// [SECTION] Saved views, what recalling one restores, presentation, section tool

json write_views(const SectionContext&) {
    json list = json::array();
    for (const SavedView& v : saved_views) list.push_back(saved_view_to_json(v));
    return list;
}
// The whole list is read before it replaces the views, so a damaged
// element leaves them as they were.
void read_views(const json& value, SectionContext&) {
    const json& list = array_or_empty(value);
    std::vector<SavedView> views;
    views.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        try {
            views.push_back(saved_view_from_json(list[i]));
        } catch (const JsonMemberError& e) {
            throw std::runtime_error("views" + json_index(i) + "." + e.what());
        }
    }
    clear_saved_views();
    saved_views = std::move(views);
}

json write_view_restore(const SectionContext&) {
    return json{{"camera", view_restore.camera},
                {"section", view_restore.section},
                {"selection", view_restore.selection},
                {"visibility", view_restore.visibility}};
}
void read_view_restore(const json& value, SectionContext&) {
    check_object(value);
    ViewRestore r;
    r.camera = json_members::boolean(value, "camera", true);
    r.visibility = json_members::boolean(value, "visibility", true);
    r.section = json_members::boolean(value, "section", true);
    r.selection = json_members::boolean(value, "selection", false);
    view_restore = r;
}

json write_presentation(const SectionContext&) {
    return json{{"autoSec", presentation.auto_advance_s},
                {"fullscreen", presentation.fullscreen},
                {"measurements", presentation.show_measurements},
                {"pins", presentation.show_pins}};
}
void read_presentation(const json& value, SectionContext&) {
    check_object(value);
    const int32_t seconds = json_members::integer<int32_t>(value, "autoSec", 0);
    const bool pins = json_members::boolean(value, "pins", false);
    const bool measurements = json_members::boolean(value, "measurements", false);
    const bool fullscreen = json_members::boolean(value, "fullscreen", true);
    presentation.auto_advance_s = seconds;
    presentation.show_pins = pins;
    presentation.show_measurements = measurements;
    presentation.fullscreen = fullscreen;
}

json write_section(const SectionContext&) { return section_box_to_json(section_state); }
// A document without the key switches the section tool off with its defaults.
void read_section(const json& value, SectionContext&) {
    check_object(value);
    // A wrongly typed scalar fails the load naming it ("section.on: ...").
    read_review_value("section", [&] { section_state = value.is_null() ? SectionState{} : section_box_from_json(value); });
}

// A document without the key is not georeferenced.
void read_georeference(const json& value, SectionContext&) {
    check_object(value);
    read_review_value("georeference", [&] { georeference_from_json(value); });
}

// [SECTION] Gravity plane, Known Distance pairs, clash results, training
// results, parts list (document/tool_sections.h)

json write_gravity_plane(const SectionContext&) { return gravity_plane_to_document(); }
void read_gravity_plane(const json& value, SectionContext&) { gravity_plane_from_document(value); }
json write_known_distances(const SectionContext&) { return known_distances_to_document(); }
void read_known_distances(const json& value, SectionContext& ctx) { known_distances_from_document(value, ctx); }
json write_clash_results(const SectionContext&) { return clash_results_to_document(written_mesh_position); }
void read_clash_results(const json& value, SectionContext& ctx) {
    clash_results_from_document(value, ctx, model_of_document_mesh);
}
json write_training_results(const SectionContext&) { return training_results_to_document(); }
void read_training_results(const json& value, SectionContext& ctx) { training_results_from_document(value, ctx); }
json write_parts_list(const SectionContext&) { return parts_list_to_document(); }
void read_parts_list(const json& value, SectionContext&) { parts_list_from_document(value); }

// A document without the object leaves the clash options as they are.
void read_clash(const json& value, SectionContext&) {
    check_object(value);
    read_review_value("clash", [&] { clash_options_from_json(value); });
}

}  // namespace

json pip_to_json() {
    json a = json::array();
    for (const MonitorSlot& s : monitor_slots) a.push_back(json{{"camUid", s.camera_uid}, {"on", s.on != 0}});
    return a;
}

void pip_from_json(const json& value) {
    for (MonitorSlot& s : monitor_slots) s = MonitorSlot{};
    if (!value.is_array()) return;
    for (size_t i = 0; i < 4 && i < value.size(); ++i) {
        const json& e = value[i];
        const json& on = json_member(e, "on");
        const json& uid = json_member(e, "camUid");
        MonitorSlot s;
        s.on = on.is_boolean() && on.get<bool>() ? 1 : 0;
        if (uid.is_number_unsigned() && uid.get<uint64_t>() <= UINT32_MAX) s.camera_uid = uint32_t(uid.get<uint64_t>());
        else if (uid.is_number_integer() && uid.get<int64_t>() >= 0 && uid.get<int64_t>() <= int64_t(UINT32_MAX))
            s.camera_uid = uint32_t(uid.get<int64_t>());
        monitor_slots[i] = s;
    }
}

// [SECTION] The table

const std::vector<DocumentSection>& document_sections() {
    static const std::vector<DocumentSection> table = {
        // Restored before the imports: sections that name models and parts.
        {"folders", write_folders, Read::before_imports, read_folders},
        {"splines", write_splines, Read::before_imports, read_splines},
        {"explodes", write_explodes, Read::before_imports, read_explodes},
        {"joints", write_joints, Read::before_imports, read_joints},
        {"callouts", write_callouts, Read::before_imports, read_callouts},
        {"procedures", write_procedures, Read::before_imports, read_procedures},
        // Restored once every cloud and model exists, in this order.
        {"calibrationScale", write_calibration, Read::after_imports, read_calibration},
        {"origin", write_origin, Read::after_imports, read_origin},
        {"camera", write_camera, Read::after_imports, read_camera},
        {"georeference", write_georeference, Read::after_imports, read_georeference},
        {"gravityPlane", write_gravity_plane, Read::after_imports, read_gravity_plane},
        {"knownDistances", write_known_distances, Read::after_imports, read_known_distances},
        {"digitize", write_digitize, Read::after_imports, read_digitize},
        {"measurements", write_measurements, Read::after_imports, read_measurements},
        {"measurementRefs", write_measurement_refs, Read::after_imports, read_measurement_refs},
        {"views", write_views, Read::after_imports, read_views},
        {"section", write_section, Read::after_imports, read_section},
        {"issues", write_issues, Read::after_imports, read_issues},
        {"nextIssueNumber", write_next_issue, Read::after_imports, read_next_issue},
        {"reviewSession", write_review_session, Read::after_imports, read_review_session},
        {"viewRestore", write_view_restore, Read::after_imports, read_view_restore},
        {"environment", write_environment, Read::after_imports, read_environment},
        {"lighting", write_lighting, Read::after_imports, read_lighting},
        {"cameras", write_cameras, Read::after_imports, read_cameras},
        {"sounds", write_sounds, Read::after_imports, read_sounds},
        {"pip", write_pip, Read::after_imports, read_pip},
        {"presentation", write_presentation, Read::after_imports, read_presentation},
        {"clash", write_clash, Read::after_imports, read_clash},
        {"clashResults", write_clash_results, Read::after_imports, read_clash_results},
        {"trainingResults", write_training_results, Read::after_imports, read_training_results},
        {"partsList", write_parts_list, Read::after_imports, read_parts_list},
    };
    return table;
}

const DocumentSection* document_section(const std::string& key) {
    for (const DocumentSection& s : document_sections())
        if (key == s.key) return &s;
    return nullptr;
}
