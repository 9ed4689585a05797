// The self-tests of splines (self_test_models.h): the list of splines and
// their uses, and the check that pipes, repeats, animation, riding, sitting
// upright on the curve and draping land where the curve says.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/self_test.h"
#include "app/self_test_text.h"
#include "app/self_test_models.h"
#include "edit/edit.h"
#include "edit/spline_models.h"
#include "edit/spline_path.h"
#include "edit/spline_use.h"
#include "platform/uid.h"
#include "scene/bounds.h"
#include "scene/items.h"
#include "scene/layers.h"
#include "scene/picking.h"
#include "scene/scene.h"
#include "scene/transforms.h"

namespace {

template <class... T>
std::string text(const T&... parts) {
    return self_test_text(parts...);
}

// The draw repeats when the narrowed 32-bit value is 0, so a caller gets a usable id without
// checking for one.
int32_t fresh_id() {
    // Ids name a use's generated model, where 0 means none.
    int32_t id = 0;
    while (id == 0) id = int32_t(new_uid());
    return id;
}

SceneSpline new_spline(const char* name, int32_t type, std::vector<glm::vec3> points) {
    SceneSpline s;
    s.uid = fresh_id();
    s.name = name;
    s.type = type;
    s.pts = std::move(points);
    return s;
}

SplineUse new_use(int32_t kind) {
    SplineUse u;
    u.id = fresh_id();
    u.kind = kind;
    return u;
}

// The first model's first node of that name, -1 when none.
int32_t node_named(const std::string& name) {
    // Only model 0 is searched, the same model whose name the test puts into its uses, so the
    // index fits that name. A result of -1 put into a use's node makes object_distance measure the
    // whole model instead of a part.
    if (scene_models.empty()) return -1;
    const SceneMesh& m = scene_models[0];
    for (int32_t n = 0; n < int32_t(m.hierarchy.size()); ++n)
        if (m.hierarchy[size_t(n)].name == name) return n;
    return -1;
}

// Where the use's object stands (its gizmo frame) from a point of the path.
float object_distance(const SplineUse& use, const glm::vec3& point) {
    // Each failed lookup returns 1e9, far beyond the 0.05 m limits of the final verdict, so an
    // object that cannot be found counts as a failure and not as a distance of zero.
    const int32_t mi = find_model_by_name(use.object);
    if (mi < 0) return 1e9f;
    const SceneMesh& m = scene_models[size_t(mi)];
    if (use.node >= int32_t(m.hierarchy.size())) return 1e9f;
    const ItemRef ref = use.node < 0 ? ItemRef{ItemKind::model, mi, -1, item_stamp}
                                     : ItemRef{ItemKind::part, mi, use.node, item_stamp};
    glm::mat4 gizmo, parent;
    glm::vec3 pivot;
    if (!item_gizmo_frame(ref, gizmo, parent, pivot)) return 1e9f;
    // Column 3 of the gizmo matrix is its translation, so this measures from the gizmo's origin,
    // not from the centre of the object's bounds.
    return glm::distance(glm::vec3(gizmo[3]), point);
}

// The fraction is of the path's length, not of its control points: 0.25 on a 100 m path asks for
// the point 25 m along. Both outputs start with fixed values, so they are defined whatever the
// lookup does.
glm::vec3 path_point(SceneSpline& spline, float fraction, glm::vec3* tangent = nullptr) {
    const SplinePath& path = spline_path(spline);
    glm::vec3 p(0.0f), t(1.0f, 0.0f, 0.0f);
    point_at_path_distance(path, fraction * path.length, p, t);
    if (tangent) *tangent = t;
    return p;
}

// The distance to the first CAD surface straight below the point, -1 for none.
float distance_down(const glm::vec3& from) {
    float t = 0.0f;
    int32_t model = -1, node = -1;
    // The direction has unit length, so the hit parameter t is also the distance in scene units.
    // Callers must test for a negative result before using it.
    if (!pick_cad_part(from, glm::vec3(0.0f, 0.0f, -1.0f), t, model, node, false)) return -1.0f;
    return t;
}

// The repeats are judged by their status text alone, so rewording that status without this search
// word would fail the test.
bool holds_copies(const std::string& status) { return status.find("copies") != std::string::npos; }

glm::vec3 horizontal_unit(glm::vec3 v) {
    v.z = 0.0f;
    const float len = glm::length(v);
    // A vertical or zero vector has no horizontal direction and gives zero instead of a division
    // by zero. Its dot product is then 0, which reads as 90 degrees and fails the facing check.
    return len > 1e-12f ? v / len : glm::vec3(0.0f);
}

}  // namespace

// ============================================================================
// --spline-list
// ============================================================================

std::vector<std::string> spline_list_lines() {
    // Forty rounds with a 70 ms sleep block the calling thread for at least 2.8 s, while the
    // splines are updated with a zero time step. Lengths, statuses and model counts are read only
    // afterwards.
    for (int i = 0; i < 40; ++i) {
        update_splines(0.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(70));
    }
    std::vector<std::string> lines;
    for (SceneSpline& s : splines) {
        std::string line = text("[spline] '", s.name, "' ", s.pts.size(), " pts, ", spline_path(s).length, " m, uses");
        for (const SplineUse& u : s.uses) line += text(" ", u.kind, "(", u.status, ")");
        lines.push_back(line);
    }
    size_t generated = 0;
    for (const SceneMesh& m : scene_models) generated += m.splineUseId != 0 ? 1 : 0;
    lines.push_back(text("[spline] models ", scene_models.size(), " (", generated, " generated)"));
    return lines;
}

// ============================================================================
// --spline-test
// ============================================================================

std::vector<std::string> spline_test_lines() {
    std::vector<std::string> lines;
    if (scene_models.empty()) return lines;
    glm::vec3 lo, hi;
    model_world_bounds(scene_models[0], lo, hi);
    // The name is copied because building a use can add to scene_models, and a reference into that
    // vector could then dangle.
    const std::string model_name = scene_models[0].name;
    const glm::vec3 c = 0.5f * (lo + hi);
    // The curve's control points lie 5 m above the model's top, so a ray cast down from just above
    // the curve meets the pipe before the model.
    const float top = hi.z, bottom = lo.z, z = top + 5.0f;
    // The first two arguments are offsets from the model's centre, but the height is absolute.
    auto at = [&](float dx, float dy, float height) { return glm::vec3(c.x + dx, c.y + dy, height); };

    // 1. The smooth test curve. Splines are reached by index: the list grows.
    splines.push_back(new_spline("Test curve", 0, {at(-40, -20, z), at(-10, 10, z), at(20, -5, z), at(45, 15, z)}));
    const size_t curve = splines.size() - 1;
    lines.push_back(text("[spl] smooth curve ", spline_path(splines[curve]).length, " m"));

    // 2. A pipe along it, measured by a ray from above its middle.
    SplineUse pipe = new_use(2);
    pipe.radius = 0.5f;
    splines[curve].uses.push_back(pipe);
    // The stored use is built, not the local one, because push_back made a copy. The status is
    // therefore read back from the list, while the local copy still serves for its id.
    build_spline_geometry(splines[curve], splines[curve].uses.back());
    const std::string pipe_status = splines[curve].uses.back().status;
    bool pipe_found = false;
    for (const SceneMesh& m : scene_models) pipe_found = pipe_found || m.splineUseId == pipe.id;
    float h = -1.0f;
    if (pipe_found) {
        const float t = distance_down(path_point(splines[curve], 0.5f) + glm::vec3(0.0f, 0.0f, 3.0f));
        // The ray starts 3 m above the curve. With a radius of 0.5 the pipe's top is hit after 2.5
        // m, so h is 0.5. A hit below the curve makes h negative, and no hit leaves it at -1.
        if (t >= 0.0f) h = 3.0f - t;
    }
    lines.push_back(text("[spl] pipe: ", pipe_status, ", a ray from above hits its top ", h, " m above the curve"));

    // 3. A rigid repeat of the container along a straight run.
    const int32_t container = node_named("Container");
    splines.push_back(new_spline("Straight run", 1, {at(-30, -60, bottom), at(30, -60, bottom)}));
    SplineUse rigid = new_use(3);
    rigid.object = model_name;
    rigid.node = container;
    splines.back().uses.push_back(rigid);
    build_spline_geometry(splines.back(), splines.back().uses.back());
    const std::string rigid_status = splines.back().uses.back().status;
    lines.push_back(text("[spl] repeat Container (node ", container, ") rigid: ", rigid_status));

    // 4. The same repeat bent round a ring.
    SceneSpline ring = new_spline("Ring", 2, {at(0, 80, z)});
    ring.radius = 25.0f;
    SplineUse bent = rigid;
    // Generated models are matched to their use by id, so the copied use needs its own, or the two
    // repeats could not be told apart.
    bent.id = fresh_id();
    bent.bend = true;
    bent.status.clear();
    bent.cachedHash = 0;
    ring.uses.push_back(bent);
    splines.push_back(std::move(ring));
    build_spline_geometry(splines.back(), splines.back().uses.back());
    const std::string bent_status = splines.back().uses.back().status;
    lines.push_back(text("[spl] repeat Container bent round a 25 m circle: ", bent_status));

    // 5. The aircraft animated along the curve, two seconds of four.
    SplineUse animate = new_use(0);
    animate.object = model_name;
    animate.node = node_named("Aircraft");
    animate.duration = 4.0f;
    animate.playing = true;
    splines[curve].uses.push_back(animate);
    // Two steps of 1 s out of a duration of 4 s should bring the object to fraction 0.5, the point
    // it is measured against.
    update_splines(1.0f);
    update_splines(1.0f);
    const float d1 = object_distance(animate, path_point(splines[curve], 0.5f));
    // The playing flag must be cleared on the stored use, found by id, since the local one is only
    // a copy. Otherwise later updates with a real time step would keep moving the aircraft.
    for (SplineUse& u : splines[curve].uses)
        if (u.id == animate.id) u.playing = false;
    lines.push_back(text("[spl] animate Aircraft 2 s of 4: ", d1, " m off the curve's half-way point"));

    // 6. The fork lifter riding at a quarter of the curve.
    SplineUse ride = new_use(1);
    ride.object = model_name;
    ride.node = node_named("Fork_Lifter");
    ride.ride = 0.25f;
    splines[curve].uses.push_back(ride);
    const size_t ride_index = splines[curve].uses.size() - 1;
    // A zero step is enough here, as the place comes from the ride fraction and not from elapsed
    // time.
    update_splines(0.0f);
    const float d2 = object_distance(ride, path_point(splines[curve], 0.25f));
    lines.push_back(text("[spl] ride Fork_Lifter at 25 %: ", d2, " m off the curve"));

    // 7. Sitting on the curve, facing along it with its +Y.
    float gap = 1e9f, angle = 180.0f;
    {
        // The gap and angle start at values that fail the verdict, so if any lookup below fails
        // the test fails too. The reference r holds only while nothing is added to this spline's
        // uses.
        SplineUse& r = splines[curve].uses[ride_index];
        ItemRef item;
        glm::mat4 gizmo, parent;
        glm::vec3 pivot, b_lo, b_hi;
        if (spline_attached_selection(r, item) && item_gizmo_frame(item, gizmo, parent, pivot) &&
            item_world_bounds(item, b_lo, b_hi)) {
            const glm::mat3 rest(gizmo);
            // The lift is the height of the gizmo's origin above the object's lowest point. With
            // the origin at 12.0 and the bottom at 10.8 it is 1.2, and raising the origin that far
            // above the curve puts the bottom on it.
            r.lift = gizmo[3].z - b_lo.z;
            r.rest = rest;
            r.face = true;
            r.faceAxis = 2;
            r.lastRide = -1.0f;  // the changed orientation is applied on the next update
            update_splines(0.0f);
            ItemRef again;
            if (spline_attached_selection(splines[curve].uses[ride_index], again) &&
                item_gizmo_frame(again, gizmo, parent, pivot) && item_world_bounds(again, b_lo, b_hi)) {
                glm::vec3 tangent;
                const glm::vec3 p = path_point(splines[curve], 0.25f, &tangent);
                const glm::vec3 rest_y = rest * glm::vec3(0.0f, 1.0f, 0.0f);
                // The gizmo times the inverse of rest is the turn made since the rest orientation
                // was taken. Applied to the resting +Y, it gives where the front points now.
                const glm::vec3 front = glm::mat3(gizmo) * glm::inverse(rest) * rest_y;
                gap = b_lo.z - p.z;
                // Both directions are flattened first, so the curve's slope does not count as a
                // facing error.
                const float dot = glm::dot(horizontal_unit(front), horizontal_unit(tangent));
                // Rounding can push the dot product of two unit vectors slightly past 1, where
                // acos would give NaN, hence the clamp. The factor turns radians into degrees.
                angle = std::acos(std::clamp(dot, -1.0f, 1.0f)) * 57.29578f;
            }
        }
    }
    lines.push_back(text("[spl] sit on the curve: bottom ", gap, " m from the curve, +Y front off the curve by ",
                         angle, " deg"));

    // 8. Draped 0.2 above the surfaces below.
    splines[curve].drape = true;
    splines[curve].drapeOffset = 0.2f;
    // The hash is zeroed after the drape settings change, so that the path is not taken from the
    // cache of the undraped curve.
    splines[curve].pathHash = 0;
    const SplinePath& draped_path = spline_path(splines[curve]);
    const size_t count = draped_path.samples.size();
    // Long paths are thinned to limit the number of rays: 120 samples give a stride of 2 and 60
    // tests. Below 100 samples the stride is 1 and each one is tested.
    const size_t stride = std::max<size_t>(1, count / 50);
    int tested = 0, draped = 0;
    for (size_t i = 0; i < count; i += stride) {
        ++tested;
        // The ray starts 0.1 above the sample, so a drape offset of 0.2 should give a hit at 0.3.
        // Distances from about 0.25 to 0.35 are accepted.
        const float t = distance_down(draped_path.samples[i].pos + glm::vec3(0.0f, 0.0f, 0.1f));
        if (t >= 0.0f && std::fabs(t - 0.3f) <= 0.05f) ++draped;
    }
    // Draping is switched off and the hash zeroed again, so the curve left in the scene returns to
    // its undraped path. The draped_path reference is not used past this point.
    splines[curve].drape = false;
    splines[curve].pathHash = 0;
    lines.push_back(text("[spl] draped: ", draped, " of ", tested, " samples 0.2 m above the surface below"));
    // The test's splines and uses stay in the scene, so it is marked as modified.
    scene_modified = true;

    // The drape check needs 80 % of the samples, rounded down: 57 tested need 45. Requiring tested
    // above 0 keeps an empty path from passing as 0 of 0.
    const bool ok = pipe_found && std::fabs(h - 0.5f) < 0.02f && holds_copies(rigid_status) &&
                    holds_copies(bent_status) && d1 < 0.05f && d2 < 0.05f && std::fabs(gap) < 0.05f &&
                    angle < 1.0f && tested > 0 && draped >= 8 * tested / 10;
    lines.push_back(std::string("[spl] ") + (ok ? "OK" : "FAIL"));
    return lines;
}

// ============================================================================
// The steps in the fixed order
// ============================================================================

void spline_list_step() {
    disarm_self_test("--spline-list");
    log_lines(spline_list_lines());
}

void spline_test_step() {
    // Returning before the disarm leaves the test armed, so a later call can still run it once a
    // model is there.
    if (scene_models.empty()) return;  // waits for a CAD model
    disarm_self_test("--spline-test");
    log_lines(spline_test_lines());
}
