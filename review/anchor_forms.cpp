/*
 * Converts measurement anchors to and from two JSON forms, one naming its object and one giving
 * its list index. The writers pick a form by the anchor's kind, and the readers look the object up
 * in scene_clouds or scene_models at the time of the call. Cloud points travel in transformed
 * coordinates, so reading one applies the inverse of a matrix. A reader must therefore run after
 * the scene's objects are in place.
 */
#include "review/anchor_forms.h"

#include <cmath>

#include "platform/json_members.h"
#include "scene/scene.h"
#include "scene/transforms.h"

using nlohmann::json;

namespace {

// Three numbers from a list of exactly three, else (0, 0, 0).
glm::vec3 vec3_or_zero(const json& object, const char* key) {
    return json_members::vec3(object, key, glm::vec3(0.0f), true);
}

bool finite3(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A mesh without a model counts as having no instances, so no inst can match it.
size_t instance_count(const SceneMesh& m) { return m.model ? m.model->nodes.size() : 0; }

}  // namespace

json meas_anchor_to_json(const MeasAnchor& a) {
    // The index is checked for a negative value before the cast, because size_t(-1) would be a
    // huge number. An index past the end falls through to kind 0.
    if (a.kind == 1 && a.object >= 0 && size_t(a.object) < scene_clouds.size()) {
        const SceneCloud& c = scene_clouds[size_t(a.object)];
        return json{{"kind", 1}, {"local", json_members::vec3_json(glm::vec3(c.matrix * glm::vec4(a.local, 1.0f)))}, {"object", c.name}};
    }
    // Only the object index is checked here; inst is written as it is, and the reader decides
    // whether it fits.
    if (a.kind == 2 && a.object >= 0 && size_t(a.object) < scene_models.size())
        return json{{"inst", a.inst}, {"kind", 2}, {"local", json_members::vec3_json(a.local)},
                    {"object", scene_models[size_t(a.object)].name}};
    return json{{"kind", 0}};
}

MeasAnchor meas_anchor_from_json(const json& value) {
    if (!value.is_null() && !value.is_object()) throw JsonMemberError("anchor", "an object", value);
    const int64_t kind = json_members::integer<int64_t>(value, "kind", 0);
    const std::string name = json_members::text(value, "object", "");
    if (kind == 2) {
        const int32_t inst = json_members::integer<int32_t>(value, "inst", -1);
        // Must come before the size_t cast in the loop. It also covers a missing "inst", which
        // reads as -1.
        if (inst < 0) return MeasAnchor{};
        // The first model of that name with enough instances: a same-named
        // model with fewer parts is passed over.
        for (size_t i = 0; i < scene_models.size(); ++i) {
            const SceneMesh& m = scene_models[i];
            if (m.name == name && size_t(inst) < instance_count(m))
                return MeasAnchor{2, int32_t(i), inst, vec3_or_zero(value, "local")};
        }
    } else if (kind == 1) {
        for (size_t i = 0; i < scene_clouds.size(); ++i) {
            // The first cloud with the name settles the result, even when its matrix then turns
            // out to have no inverse.
            if (scene_clouds[i].name != name) continue;
            // The writer put the point through the cloud's matrix, as it does
            // the cloud's pivot; undo it for the cloud as it now stands.
            const glm::vec3 local =
                glm::vec3(glm::inverse(scene_clouds[i].matrix) * glm::vec4(vec3_or_zero(value, "local"), 1.0f));
            if (!finite3(local)) return MeasAnchor{};  // a matrix that cannot be undone
            return MeasAnchor{1, int32_t(i), -1, local};
        }
    }
    return MeasAnchor{};
}

json anchor_to_json(const MeasAnchor& a, const glm::vec3& world) {
    if (a.kind == 2) return json{{"inst", a.inst}, {"kind", 2}, {"layer", a.object}, {"local", json_members::vec3_json(a.local)}};
    // Takes the caller's world point and ignores a.local, so the two must describe the same place.
    if (a.kind == 1) return json{{"kind", 1}, {"layer", a.object}, {"world", json_members::vec3_json(world)}};
    return json{{"kind", 0}};
}

MeasAnchor anchor_from_json(const json& value) {
    if (!value.is_null() && !value.is_object()) throw JsonMemberError("anchor", "an object", value);
    const int64_t kind = json_members::integer<int64_t>(value, "kind", 0);
    const int32_t object = json_members::integer<int32_t>(value, "layer", -1);
    const int32_t inst = json_members::integer<int32_t>(value, "inst", -1);
    if (kind == 2) return MeasAnchor{2, object, inst, vec3_or_zero(value, "local")};
    if (kind == 1) {
        glm::mat4 matrix;
        // The matrix is filled in only for a cloud that exists, so a failed lookup ends here
        // before the inverse is taken.
        if (!world_matrix_of_ref(1, object, -1, matrix)) return MeasAnchor{};
        const glm::vec3 local = glm::vec3(glm::inverse(matrix) * glm::vec4(vec3_or_zero(value, "world"), 1.0f));
        // Inverting a singular matrix divides by a zero determinant, and the infinities or NaNs
        // that result must not enter an anchor.
        if (!finite3(local)) return MeasAnchor{};
        return MeasAnchor{1, object, -1, local};
    }
    return MeasAnchor{};
}
