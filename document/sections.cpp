#include "document/sections.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>

#include "document/json_forms.h"
#include "render/camera.h"
#include "render/camera_monitors.h"
#include "scene/folders.h"
#include "scene/items.h"
#include "scene/scene.h"

using nlohmann::json;
using Read = DocumentSection::Read;

// [SECTION] Helpers

namespace {

// Read helpers with a default for a missing key. A present key of the wrong
// type raises the library's type_error on purpose: the reader's caller turns
// it into "Scene load failed".
template <class T>
T value_or(const json& object, const char* key, T fallback) {
    const json& v = json_member(object, key);
    if (v.is_null()) return fallback;
    return v.get<T>();
}

const json& array_or_empty(const json& value) {
    static const json empty = json::array();
    if (value.is_null()) return empty;
    if (!value.is_array()) throw std::runtime_error(std::string("expected an array, found ") + value.type_name());
    return value;
}

// Fresh non-zero ids for records a document left without one.
uint32_t fresh_uid() {
    static std::mt19937 gen{std::random_device{}()};
    uint32_t id = 0;
    while (id == 0) id = gen();
    return id;
}

// [SECTION] Core values: calibration, origin, camera

// The scene keeps no calibration scale yet: one metre per scene unit.
json write_calibration(const SectionContext&) { return 1.0; }
void read_calibration(const json& value, SectionContext&) {
    if (!value.is_null()) (void)json_number(value);  // checked for its type; nothing stores it yet
}

json write_origin(const SectionContext&) { return dvec3_to_json(scene_origin); }
void read_origin(const json& value, SectionContext&) {
    if (!value.is_null()) scene_origin = dvec3_from_json(value);
}

json write_camera(const SectionContext&) {
    return json{{"dir", vec3_to_json(main_camera.direction)},
                {"dist", double(main_camera.distance)},
                {"target", vec3_to_json(main_camera.target)},
                {"up", vec3_to_json(main_camera.up)}};
}

glm::vec3 unit_or(glm::vec3 v, glm::vec3 fallback) {
    float len = glm::length(v);
    return (len > 0.0f && std::isfinite(len)) ? v / len : fallback;
}

void read_camera(const json& value, SectionContext&) {
    if (value.is_null()) return;
    if (!value.is_object()) throw std::runtime_error("\"camera\" is not an object");
    ViewportCamera& cam = main_camera;
    cam.target = vec3_from_json(json_member(value, "target"));
    cam.direction = unit_or(vec3_from_json_or(json_member(value, "dir"), {0, 0, 1}), {0, 0, 1});
    cam.up = unit_or(vec3_from_json_or(json_member(value, "up"), {0, 1, 0}), {0, 1, 0});
    cam.distance = float(json_number(value.value("dist", json(5.0))));
    cam.eye = cam.target - cam.direction * cam.distance;
    cam.near = std::max(0.001f * cam.distance, 0.001f);
    cam.far = 100.0f * cam.distance;
}

// [SECTION] Folders

json write_folders(const SectionContext&) { return folders_to_json()["folders"]; }
void read_folders(const json& value, SectionContext&) {
    std::string error;
    if (!folders_from_json(json{{"folders", array_or_empty(value)}}, false, error))
        throw std::runtime_error("folders: " + error);
}

// [SECTION] Callouts

json write_callouts(const SectionContext&) {
    json a = json::array();
    for (const Callout& c : callouts)
        a.push_back(json{{"model", c.model},
                         {"node", c.node},
                         {"number", c.number},
                         {"offset", vec2_to_json(c.offset)},
                         {"text", c.text},
                         {"uid", uint32_t(c.uid)},
                         {"visible", c.visible}});
    return a;
}

// Builds the whole list first, so a damaged element changes nothing; raises
// on a wrongly typed value (a document then fails to load as a whole).
std::vector<Callout> callouts_from_value(const json& value) {
    std::vector<Callout> list;
    for (const json& e : array_or_empty(value)) {
        if (!e.is_object()) throw std::runtime_error("callout is not an object");
        Callout c;
        c.uid = int32_t(value_or<uint32_t>(e, "uid", 0));
        if (c.uid == 0) c.uid = int32_t(fresh_uid());
        c.model = value_or<std::string>(e, "model", "");
        c.node = value_or<int32_t>(e, "node", -1);
        c.text = value_or<std::string>(e, "text", "");
        c.number = value_or<int32_t>(e, "number", 0);
        c.offset = vec2_from_json_or(json_member(e, "offset"), c.offset);
        c.visible = value_or<bool>(e, "visible", true);
        list.push_back(c);
    }
    return list;
}

void read_callouts(const json& value, SectionContext&) { callouts = callouts_from_value(value); }

// [SECTION] Measurements

const char* const kMeasurementNames[8] = {"Distance", "Angle", "Area", "Circle", "Box", "Cylinder", "Gap", "Plane"};

json anchor_to_json(const MeasAnchor& a) {
    if (a.kind == 1 && a.object >= 0 && size_t(a.object) < scene_clouds.size()) {
        const SceneCloud& c = scene_clouds[size_t(a.object)];
        return json{{"kind", 1}, {"local", vec3_to_json(glm::vec3(c.matrix * glm::vec4(a.local, 1.0f)))},
                    {"object", c.name}};
    }
    if (a.kind == 2 && a.object >= 0 && size_t(a.object) < scene_models.size())
        return json{{"inst", a.inst}, {"kind", 2}, {"local", vec3_to_json(a.local)},
                    {"object", scene_models[size_t(a.object)].name}};
    return json{{"kind", 0}};
}

MeasAnchor anchor_from_json(const json& e) {
    MeasAnchor a;
    const uint32_t kind = value_or<uint32_t>(e, "kind", 0);
    const std::string name = value_or<std::string>(e, "object", "");
    const glm::vec3 local = vec3_from_json(json_member(e, "local"));
    if (kind == 2) {
        const int32_t inst = value_or<int32_t>(e, "inst", -1);
        for (size_t i = 0; i < scene_models.size() && inst >= 0; ++i) {
            const SceneMesh& m = scene_models[i];
            if (m.name == name && m.model && size_t(inst) < m.model->nodes.size())
                return MeasAnchor{2, int32_t(i), inst, local};
        }
    } else if (kind == 1) {
        for (size_t i = 0; i < scene_clouds.size(); ++i)
            if (scene_clouds[i].name == name)
                return MeasAnchor{1, int32_t(i), -1,
                                  glm::vec3(glm::inverse(scene_clouds[i].matrix) * glm::vec4(local, 1.0f))};
    }
    return a;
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
            for (const MeasAnchor& an : m.anchors) anchors.push_back(anchor_to_json(an));
            e["anchors"] = anchors;
            e["recompute"] = m.recompute;
        }
        a.push_back(e);
    }
    return a;
}

// The document index of each measurement mapped to its list index (-1
// skipped), for "measurementRefs" once a tool keeps such references.
void read_measurements(const json& value, SectionContext& ctx) {
    std::vector<MeasResult> list;
    for (const json& e : array_or_empty(value)) {
        if (!e.is_object()) throw std::runtime_error("a measurement is not an object");
        const int64_t mode = value_or<int64_t>(e, "mode", -1);
        if (mode < 0 || mode > 7) {
            if (ctx.problems) ctx.problems->push_back("skipped a measurement of unknown type " + std::to_string(mode));
            continue;
        }
        MeasResult m;
        m.mode = uint32_t(mode);
        m.uid = value_or<uint32_t>(e, "uid", 0);
        if (m.uid == 0) m.uid = fresh_uid();
        m.label = value_or<std::string>(e, "label", "");
        for (const json& p : array_or_empty(json_member(e, "pts"))) m.pts.push_back(vec3_from_json(p));
        m.value = float(json_number(e.value("value", json(0.0))));
        m.value2 = float(json_number(e.value("value2", json(0.0))));
        m.radius = float(json_number(e.value("radius", json(0.0))));
        m.center = vec3_from_json(json_member(e, "center"));
        m.normal = vec3_from_json(json_member(e, "normal"));
        m.axis = vec3_from_json(json_member(e, "axis"));
        const json& anchors = json_member(e, "anchors");
        if (anchors.is_array() && anchors.size() == m.pts.size()) {
            for (const json& an : anchors) m.anchors.push_back(anchor_from_json(an));
            m.recompute = value_or<int32_t>(e, "recompute", 0);
        }
        list.push_back(std::move(m));
    }
    measurements = std::move(list);
}

// [SECTION] Sections whose records are not kept yet
// These write their empty forms so that every document has every key; their
// owners replace the rows when the records exist. The lists below do exist
// but are only filled by tools that are not built: a non-empty one is
// refused rather than written as empty, so nothing is silently dropped.

json empty_array(const SectionContext&) { return json::array(); }
json empty_object(const SectionContext&) { return json::object(); }

template <class List>
json refuse_unsaved_list(const List& list, const char* key) {
    if (!list.empty()) throw std::runtime_error(std::string("the \"") + key + "\" section cannot be saved in this build");
    return json::array();
}
json write_explodes(const SectionContext&) { return refuse_unsaved_list(explodes, "explodes"); }
json write_splines(const SectionContext&) { return refuse_unsaved_list(splines, "splines"); }
json write_cameras(const SectionContext&) { return refuse_unsaved_list(scene_cameras, "cameras"); }
json write_sounds(const SectionContext&) { return refuse_unsaved_list(scene_sounds, "sounds"); }
json write_joints(const SectionContext&) {
    if (joints.empty()) return json();  // the key appears only with joints
    return refuse_unsaved_list(joints, "joints");
}

// [SECTION] Monitor slots ("pip")

// Lenient on purpose: the slots only choose which feeds show, so a damaged
// value turns slots off instead of failing the whole document.
void read_pip(const json& value, SectionContext&) { pip_from_json(value); }
json write_pip(const SectionContext&) { return pip_to_json(); }

json write_clash(const SectionContext&) {
    return json{{"clearance", 0.01}, {"ignoreFasteners", false}, {"ignoredPairs", json::array()}, {"tolerance", 0.001}};
}
json write_environment(const SectionContext&) { return json{{"brightness", 1.0}, {"rotation", 0.0}, {"sky", ""}}; }
json write_measurement_refs(const SectionContext&) { return json{{"angleA", -1}, {"angleB", -1}, {"volumePlane", -1}}; }
json write_next_issue(const SectionContext&) { return 1; }
json write_presentation(const SectionContext&) {
    return json{{"autoSec", 0}, {"fullscreen", true}, {"measurements", false}, {"pins", false}};
}
json write_view_restore(const SectionContext&) {
    return json{{"camera", true}, {"section", true}, {"selection", false}, {"visibility", true}};
}

// Reads nothing: the state is not kept yet. A present value is still checked
// for the container it must be, so a damaged document is caught.
void read_ignored_array(const json& value, SectionContext&) { (void)array_or_empty(value); }
void read_ignored(const json&, SectionContext&) {}

}  // namespace

json callouts_to_json() { return write_callouts(SectionContext{}); }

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

void callouts_from_json(const json& value) {
    try {
        callouts = callouts_from_value(value);
    } catch (const std::exception&) {
        // A damaged message leaves the callouts exactly as they were.
    }
}

// [SECTION] The table

const std::vector<DocumentSection>& document_sections() {
    static const std::vector<DocumentSection> table = {
        // Restored before the imports: sections that name models and parts.
        {"folders", write_folders, Read::before_imports, read_folders},
        {"splines", write_splines, Read::before_imports, read_ignored_array},
        {"explodes", write_explodes, Read::before_imports, read_ignored_array},
        {"joints", write_joints, Read::before_imports, read_ignored_array},
        {"callouts", write_callouts, Read::before_imports, read_callouts},
        {"procedures", empty_array, Read::before_imports, read_ignored_array},
        // Restored once every cloud and model exists, in this order.
        {"calibrationScale", write_calibration, Read::after_imports, read_calibration},
        {"origin", write_origin, Read::after_imports, read_origin},
        {"camera", write_camera, Read::after_imports, read_camera},
        {"digitize", empty_array, Read::after_imports, read_ignored_array},
        {"measurements", write_measurements, Read::after_imports, read_measurements},
        {"measurementRefs", write_measurement_refs, Read::after_imports, read_ignored},
        {"views", empty_array, Read::after_imports, read_ignored_array},
        {"section", empty_object, Read::after_imports, read_ignored},
        {"issues", empty_array, Read::after_imports, read_ignored_array},
        {"nextIssueNumber", write_next_issue, Read::after_imports, read_ignored},
        {"reviewSession", empty_object, Read::after_imports, read_ignored},
        {"viewRestore", write_view_restore, Read::after_imports, read_ignored},
        {"environment", write_environment, Read::after_imports, read_ignored},
        {"lighting", empty_object, Read::after_imports, read_ignored},
        {"cameras", write_cameras, Read::after_imports, read_ignored_array},
        {"sounds", write_sounds, Read::after_imports, read_ignored_array},
        {"pip", write_pip, Read::after_imports, read_pip},
        {"presentation", write_presentation, Read::after_imports, read_ignored},
        {"clash", write_clash, Read::after_imports, read_ignored},
    };
    return table;
}
