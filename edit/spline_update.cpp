/*
 * Keeps everything attached to a spline in step with its path. update_splines is the pass that
 * does it: it removes generated models no use claims any more, then moves animated items (kind 0)
 * and ridden items (kind 1) through place_on_spline, and rebuilds generated models (kinds 2 and 3)
 * when spline_use_rebuild_key changes. The two selection functions serve editing: one records the
 * selected item as a use's object, the other snaps a ridden item back to the path. Everything
 * works on the global splines, scene_models and selection.
 */
#include "edit/spline_update.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "edit/spline_models.h"
#include "edit/spline_path.h"
#include "edit/spline_use.h"
#include "import/import.h"
#include "media/media.h"
#include "media/video_settings.h"
#include "platform/status_message.h"
#include "scene/layers.h"
#include "scene/references.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"

namespace {

// A steady clock never runs backwards, so a change of the system time cannot hold up the next
// rebuild.
double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Copies the raw bytes of v, so T must be a plain value without padding or pointers to its
// content; a string has to be appended by its characters.
template <class T>
void append_bytes(std::string& out, const T& v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// -0 and +0 hash alike.
float plain_zero(float v) { return v == 0.0f ? 0.0f : v; }

glm::vec3 face_axis(int32_t axis) {
    switch (std::clamp(axis, 0, 3)) {
        case 1: return {-1.0f, 0.0f, 0.0f};
        case 2: return {0.0f, 1.0f, 0.0f};
        case 3: return {0.0f, -1.0f, 0.0f};
        default: return {1.0f, 0.0f, 0.0f};
    }
}

// Only kinds 2 and 3 own a model. A use switched to another kind stops claiming its id, and its
// model goes at the next update.
bool claimed_by_a_use(int32_t id) {
    for (const SceneSpline& s : splines)
        for (const SplineUse& u : s.uses)
            if (u.id == id && (u.kind == 2 || u.kind == 3)) return true;
    return false;
}

void remove_orphan_models() {
    // Runs from the back so that a removal does not shift the entries still to be visited. Id 0
    // marks a model no spline made.
    for (int32_t i = int32_t(scene_models.size()) - 1; i >= 0; --i) {
        const int32_t id = scene_models[size_t(i)].splineUseId;
        if (id != 0 && !claimed_by_a_use(id)) remove_model(i);
    }
}

}  // namespace

SplineUpdateInputs spline_update_inputs;
bool spline_presenting_was = false;
// Far in the past, so the first build never has to wait.
double spline_last_build_time = -1e9;
double (*spline_clock)() = steady_seconds;

// Puts the item's gizmo frame at arc length s. Nothing moves if the use has no item to place or
// the path is not usable.
void place_on_spline(SceneSpline& spline, const SplineUse& use, float s) {
    ItemRef ref;
    if (!spline_attached_selection(use, ref)) return;
    const SplinePath& path = spline_path(spline);
    if (!path_is_usable(path)) return;
    glm::vec3 p, tangent;
    point_at_path_distance(path, s, p, tangent);
    const glm::mat3 frame = path_frame_at(path, s);
    glm::mat3 r = use.rest;
    if (use.face) {
        // The item's front in its rest pose, flattened to the ground. A front that points straight
        // up or down has no heading left, and +X stands in for it.
        glm::vec3 a = use.rest * face_axis(use.faceAxis);
        a.z = 0.0f;
        const float len = glm::length(a);
        a = len > 1e-6f ? a / len : glm::vec3(1.0f, 0.0f, 0.0f);
        // The turn about Z that takes a onto +X (rows (a.x, a.y, 0), (-a.y, a.x, 0), (0, 0, 1)).
        glm::mat3 q(1.0f);
        q[0] = glm::vec3(a.x, -a.y, 0.0f);
        q[1] = glm::vec3(a.y, a.x, 0.0f);
        // Read from the right: the rest pose, the turn of its front onto +X, then the path frame,
        // which carries +X onto the tangent. With an identity rest and faceAxis 2, +Y is turned to
        // +X and so ends up along the path.
        r = frame * q * use.rest;
    }
    const glm::vec3 up = use.face ? frame[2] : glm::vec3(0.0f, 0.0f, 1.0f);
    // bottom is the height of the gizmo origin over the item's lowest point, so sitting raises the
    // origin by that much. With bottom 2 and lift 0.5 the origin stands 2.5 from the path.
    const float h = (use.sit ? use.bottom : 0.0f) + use.lift;
    glm::mat4 m(r);
    m[3] = glm::vec4(p + h * up, 1.0f);
    glm::mat4 gizmo, parent;
    glm::vec3 pivot;
    if (item_gizmo_frame(ref, gizmo, parent, pivot)) apply_item_transform(ref, m, parent, pivot);
}

// Turns the time into a distance by loop mode. With a duration of 4 and a time of 5, u is 1.25:
// mode 0 stops at the end and clears playing, mode 2 is on its way back at 0.75, and other modes
// start over at 0.25.
float spline_animation_distance(SplineUse& use, const SplinePath& path) {
    float u = float(use.time) / std::max(use.duration, 0.1f);
    if (use.loop == 0) {
        u = std::min(u, 1.0f);
        if (u >= 1.0f) use.playing = false;
    } else if (use.loop == 2) {
        u = std::fmod(u, 2.0f);
        if (u > 1.0f) u = 2.0f - u;
    } else {
        u -= std::floor(u);
    }
    // A closed path stops short of the point where it wraps to its start.
    const float length = path.closed ? path.length * 0.99999f : path.length;
    return u * length;
}

// Reads spline.pathHash as it stands, so spline_path has to run first.
uint64_t spline_use_rebuild_key(const SceneSpline& spline, const SplineUse& use) {
    uint64_t key = spline.pathHash * 1000003ull;
    std::string fields;
    append_bytes(fields, use.kind);
    append_bytes(fields, use.radius);
    append_bytes(fields, use.elbow);
    append_bytes(fields, use.sides);
    append_bytes(fields, use.color);
    append_bytes(fields, use.forward);
    append_bytes(fields, use.spacing);
    append_bytes(fields, use.count);
    append_bytes(fields, uint8_t(use.bend));
    append_bytes(fields, use.start);
    append_bytes(fields, use.zOffset);
    append_bytes(fields, use.node);
    append_bytes(fields, uint64_t(use.object.size()));
    fields += use.object;
    key ^= fnv1a_64(fields);
    if (use.kind != 3) return key;
    const int32_t i = find_model_by_name(use.object);
    // A source that is renamed, removed or moved in the list gives another index, -1 when it is
    // not found, and so another key.
    key = key * 31u + uint64_t(int64_t(i));
    if (i < 0) return key;
    const SceneMesh& source = scene_models[size_t(i)];
    const glm::mat4 world = model_world_matrix(source);
    key ^= fnv1a_64_bytes(&world[0][0], sizeof world);
    // Every float of every placement: a part turned from +a to -a about Z
    // changes only the signs of its off-diagonal terms.
    for (const glm::mat4& m : source.instanceMatrix) {
        float v[16];
        for (int k = 0; k < 16; ++k) v[k] = plain_zero(m[k / 4][k % 4]);
        // Multiplying the old key before mixing makes the order of the placements count.
        key = fnv1a_64_bytes(v, sizeof v) ^ (key * 1000003ull);
    }
    const MeshModel* geometry = source.model.get();
    // Hashes the pointer and not the mesh, so the key notices a replaced model but not an edit
    // inside the same one.
    key ^= fnv1a_64_bytes(&geometry, sizeof geometry);
    return key;
}

bool use_selection_as_object(SplineUse& use, bool capture_rest) {
    // Validity comes first because the later tests index scene_models with the selection. Models
    // made by a spline are refused.
    const bool usable = item_ref_is_valid(selection) &&
                        (selection.kind == ItemKind::model || selection.kind == ItemKind::part) &&
                        scene_models[size_t(selection.object)].splineUseId == 0;
    if (!usable) {
        post_toast("Select a CAD part, group or model first");
        return false;
    }
    use.object = scene_models[size_t(selection.object)].name;
    use.node = selection.kind == ItemKind::part ? selection.node : -1;
    if (capture_rest) {
        glm::mat4 gizmo, parent;
        glm::vec3 pivot;
        if (item_gizmo_frame(selection, gizmo, parent, pivot)) {
            use.rest = glm::mat3(gizmo);
            glm::vec3 lo, hi;
            if (item_world_bounds(selection, lo, hi)) use.bottom = gizmo[3].z - lo.z;
        }
    }
    // Both values force the next update to act: -1 differs from any ride in 0 to 1, and 0 stands
    // for no key built yet.
    use.lastRide = -1.0f;
    use.cachedHash = 0;
    return true;
}

bool ride_selection_along_spline() {
    if (!item_ref_is_valid(selection) ||
        (selection.kind != ItemKind::model && selection.kind != ItemKind::part))
        return false;
    const int32_t node = selection.kind == ItemKind::part ? selection.node : -1;
    for (SceneSpline& spline : splines)
        for (SplineUse& use : spline.uses) {
            if (use.kind != 1 || use.node != node || find_model_by_name(use.object) != selection.object) continue;
            glm::mat4 gizmo, parent;
            glm::vec3 pivot;
            if (!item_gizmo_frame(selection, gizmo, parent, pivot)) return false;
            const SplinePath& path = spline_path(spline);
            if (!path_is_usable(path)) return false;
            const float s = nearest_path_distance(path, glm::vec3(gizmo[3]));
            // Setting both keeps update_splines from placing the item a second time. On a path of
            // length 10, a nearest distance of 4 gives a ride of 0.4.
            use.ride = use.lastRide = s / path.length;
            place_on_spline(spline, use, s);
            return true;
        }
    return false;
}

bool spline_animation_running() {
    for (const SceneSpline& s : splines)
        for (const SplineUse& u : s.uses)
            if (u.kind == 0 && u.playing && path_is_usable(s.path)) return true;
    return false;
}

void update_splines(float dt) {
    // Returns before the presenting flag is stored, so a presentation that starts meanwhile is
    // still noticed as a start afterwards.
    if (import_running(import_manager) || !pending_scene_items.empty()) return;
    remove_orphan_models();
    const double now = spline_clock();
    const bool presentation_start = spline_update_inputs.presenting && !spline_presenting_was;
    spline_presenting_was = spline_update_inputs.presenting;
    // A video renders one frame per pass: animations advance one video frame.
    if (video_job.active) dt = 1.0f / float(std::max(1, video_settings.fps));
    for (SceneSpline& spline : splines) {
        // Needed for every kind: the rebuild key reads the hash and spline_animation_running reads
        // the path this leaves in the spline.
        spline_path(spline);
        for (SplineUse& use : spline.uses) {
            if (use.kind == 0) {
                if (presentation_start && use.present) {
                    use.playing = true;
                    use.time = 0.0;
                }
                if (!use.playing || !path_is_usable(spline_path(spline))) continue;
                use.time += double(dt);
                // The distance may clear playing, yet the item is still placed, so an animation
                // that plays once comes to rest exactly at the end.
                place_on_spline(spline, use, spline_animation_distance(use, spline.path));
            } else if (use.kind == 1) {
                const SplinePath& path = spline_path(spline);
                if (!path_is_usable(path) || use.ride == use.lastRide) continue;
                use.lastRide = use.ride;
                place_on_spline(spline, use, path.length * std::clamp(use.ride, 0.0f, 1.0f));
            } else if (use.kind == 2 || use.kind == 3) {
                // What the Hierarchy changed on the model survives its rebuild.
                const int32_t built = spline_model_index(use.id);
                if (built >= 0) {
                    const SceneMesh& m = scene_models[size_t(built)];
                    use.visible = m.visible;
                    use.opacity = m.opacity;
                    use.folder = m.folder;
                }
                const uint64_t key = spline_use_rebuild_key(spline, use);
                // A missing model is rebuilt under an unchanged key only while the status is
                // empty; with a status text it waits for a change.
                const bool due = key != use.cachedHash || (built < 0 && use.status.empty());
                // now is read once and the build time is shared, so a pass builds at most one
                // model. A use held back keeps its old cachedHash and stays due.
                if (!due || now - spline_last_build_time <= 0.06) continue;
                use.cachedHash = key;
                build_spline_geometry(spline, use);
                spline_last_build_time = now;
            }
        }
    }
}
