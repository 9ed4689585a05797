/*
 * Turns the placed cameras into JSON and back, and adds, removes and moves them. An attached
 * camera holds its pose twice, in world space and in its part's frame; set_camera_attachment
 * writes both from one world pose, and adding or moving an attached camera goes through it so the
 * two agree. Monitor slots refer to cameras by uid but the selection is an index, so a removal
 * updates each differently. Adding and removing push their undo step before the list changes;
 * moving pushes none itself.
 */
#include "media/scene_cameras.h"

#include <algorithm>

#include "media/scene_camera_pose.h"
#include "platform/json_members.h"
#include "platform/uid.h"
#include "render/camera.h"
#include "render/camera_monitors.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"
#include "scene/undo.h"

using nlohmann::json;
namespace jm = json_members;

json scene_cameras_to_json(const std::vector<SceneCamera>& cameras) {
    json list = json::array();
    for (const SceneCamera& c : cameras)
        list.push_back(json{{"aimDist", double(c.aimDist)},
                            {"attachMesh", c.attachMesh},
                            {"attachNode", c.attachNode},
                            {"fovY", double(c.fovY)},
                            {"localFwd", jm::vec3_json(c.localFwd)},
                            {"localPos", jm::vec3_json(c.localPos)},
                            {"localUp", jm::vec3_json(c.localUp)},
                            {"name", c.name},
                            {"pos", jm::vec3_json(c.pos)},
                            {"showScan", c.showScan},
                            {"target", jm::vec3_json(c.target)},
                            {"uid", c.uid},
                            {"up", jm::vec3_json(c.up)}});
    return list;
}

std::vector<SceneCamera> scene_cameras_from_json(const json& value) {
    std::vector<SceneCamera> out;
    if (!value.is_array()) return out;
    for (const json& e : value) {
        // Each reader below gets the member's own default as its fallback, so an absent key leaves
        // the field as constructed.
        SceneCamera c;
        c.uid = jm::integer<uint32_t>(e, "uid", 0);
        if (c.uid == 0) c.uid = new_uid();
        c.name = jm::text(e, "name", c.name);
        c.pos = jm::vec3(e, "pos", c.pos, false);
        c.target = jm::vec3(e, "target", c.target, false);
        c.up = jm::vec3(e, "up", c.up, false);
        c.fovY = jm::number(e, "fovY", c.fovY);
        c.showScan = jm::boolean(e, "showScan", c.showScan);
        // The indices are not checked against scene_models here; scene_camera_attached tests them
        // at each use.
        c.attachMesh = jm::integer<int32_t>(e, "attachMesh", c.attachMesh);
        c.attachNode = jm::integer<int32_t>(e, "attachNode", c.attachNode);
        c.localPos = jm::vec3(e, "localPos", c.localPos, false);
        c.localFwd = jm::vec3(e, "localFwd", c.localFwd, false);
        c.localUp = jm::vec3(e, "localUp", c.localUp, false);
        c.aimDist = jm::number(e, "aimDist", c.aimDist);
        out.push_back(std::move(c));
    }
    return out;
}

namespace {

// A NaN length fails the first comparison, so it too ends in the fallback.
glm::vec3 unit_or(const glm::vec3& v, const glm::vec3& fallback) {
    const float length = glm::length(v);
    return length > 1e-12f && std::isfinite(length) ? v / length : fallback;
}

}  // namespace

void set_camera_attachment(SceneCamera& camera, int32_t model, int32_t node, const glm::vec3& eye,
                           const glm::vec3& target, const glm::vec3& up) {
    // The world pose is stored before the attachment test because both outcomes need it: a free
    // camera stands there, and an attached one falls back to it when its part's matrix collapses.
    camera.pos = eye;
    camera.target = target;
    camera.up = up;
    camera.attachMesh = model;
    camera.attachNode = node;
    if (!scene_camera_attached(camera)) {
        camera.attachMesh = -1;
        camera.attachNode = -1;
        return;
    }
    // The inverse takes world space into the part's frame: with the part moved by (10, 0, 0), eye
    // (0, -5, 1) becomes (-10, -5, 1). Directions use the 3x3 part, which leaves the translation
    // out.
    const glm::mat4 inverse = glm::inverse(node_world_matrix(model, node));
    const glm::mat3 inverse3(inverse);
    camera.localPos = glm::vec3(inverse * glm::vec4(eye, 1.0f));
    camera.localFwd = unit_or(inverse3 * (target - eye), glm::vec3(0.0f, 1.0f, 0.0f));
    camera.localUp = unit_or(inverse3 * up, glm::vec3(0.0f, 0.0f, 1.0f));
    // Measured in world units, since scene_camera_world_pose normalises the direction before
    // multiplying; scaling the part does not stretch the aim.
    camera.aimDist = std::max(0.0001f, glm::length(target - eye));
}

int32_t add_scene_camera(int32_t model, int32_t node) {
    push_undo_cameras();
    SceneCamera c;
    c.uid = new_uid();
    c.name = "Camera " + std::to_string(scene_cameras.size() + 1);
    // 57.29578 turns radians into degrees, the unit of fovY.
    c.fovY = camera_fov_y(main_camera, 1.7777778f) * 57.29578f;
    if (model >= 0) set_camera_attachment(c, model, node, main_camera.eye, main_camera.target, main_camera.up);
    else c.pos = main_camera.eye, c.target = main_camera.target, c.up = main_camera.up;
    scene_cameras.push_back(std::move(c));
    clear_selection();
    const int32_t index = int32_t(scene_cameras.size()) - 1;
    select_camera(index);
    scene_modified = true;
    return index;
}

void remove_scene_camera(int32_t index) {
    if (index < 0 || size_t(index) >= scene_cameras.size()) return;
    push_undo_cameras();
    // Read before the erase, because the slots are matched by uid afterwards.
    const uint32_t uid = scene_cameras[size_t(index)].uid;
    scene_cameras.erase(scene_cameras.begin() + index);
    for (MonitorSlot& s : monitor_slots)
        if (s.camera_uid == uid) s = MonitorSlot{};
    // Later cameras shift down by one: with 2 selected, removing 0 leaves 1.
    if (selected_camera == index) selected_camera = -1;
    else if (selected_camera > index) --selected_camera;
    scene_modified = true;
}

void move_scene_camera(SceneCamera& camera, const glm::vec3& point, bool aim_mode) {
    glm::vec3 eye, target, up;
    scene_camera_world_pose(camera, eye, target, up);
    if (aim_mode) {
        target = point;
    } else {
        // The offset needs the old eye, so the aim must move before the eye is overwritten.
        target += point - eye;
        eye = point;
    }
    // Writing pos alone would not move an attached camera, whose pose comes from the local fields.
    if (scene_camera_attached(camera)) {
        set_camera_attachment(camera, camera.attachMesh, camera.attachNode, eye, target, up);
    } else {
        camera.pos = eye;
        camera.target = target;
        camera.up = up;
    }
    scene_modified = true;
}
