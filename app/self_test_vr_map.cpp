// The self-test of the VR mapping (self_test_vr_map.h).

#include "app/self_test_vr_map.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "app/self_test.h"
#include "app/self_test_text.h"
#include "present/present.h"
#include "present/walk.h"
#include "scene/bounds.h"
#include "scene/items.h"
#include "scene/picking.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"
#include "vr/vr.h"
#include "vr/vr_grab.h"
#include "vr/vr_hands.h"
#include "vr/vr_ride.h"
#include "vr/vr_teleport.h"

namespace {

// Goes through self_test_text, so the floats in these lines follow the run's shared precision.
template <class... T>
std::string line(const T&... parts) {
    return self_test_text(parts...);
}

// Appended to the end of a check's line. "BAD" is not one of the words self_test_line_fails looks
// for, so a single bad check fails the run only through the closing "[vr] mapping FAIL".
const char* ok_bad(bool ok) { return ok ? "  ok" : "  BAD"; }
const char* yes_no(bool yes) { return yes ? "yes" : "no"; }
int flag(bool b) { return b ? 1 : 0; }

// Pi / 180: multiply to get radians, divide to get degrees.
constexpr float kDegree = 0.017453292f;

// Scene units in one metre, the factor k of the checks below: 0.01 metres per unit gives 100. The
// lower limit keeps a scale of zero from dividing by zero.
float units_per_metre() { return 1.0f / std::max(1e-6f, metres_per_unit); }

// This and rotate build fresh matrices to be multiplied together; the rightmost factor acts on a
// point first.
glm::mat4 translate(float x, float y, float z) { return glm::translate(glm::mat4(1.0f), glm::vec3(x, y, z)); }
glm::mat4 rotate(float degrees, const glm::vec3& axis) { return glm::rotate(glm::mat4(1.0f), degrees * kDegree, axis); }
// Tracking space has Y up and the scene has Z up, so turns of the user are about kY and turns of a
// model about kZ.
const glm::vec3 kX(1.0f, 0.0f, 0.0f), kY(0.0f, 1.0f, 0.0f), kZ(0.0f, 0.0f, 1.0f);

// Points are carried with w = 1, directions with w = 0.
glm::vec3 point(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }
// The translation drops out but the scale stays, so the length of a transformed unit axis measures
// the rig's scale.
glm::vec3 along(const glm::mat4& m, const glm::vec3& v) { return glm::vec3(m * glm::vec4(v, 0.0f)); }
// The fourth column of a pose is its translation.
glm::vec3 position(const glm::mat4& pose) { return glm::vec3(pose[3]); }
// The scene point on the tracking floor under the head.
glm::vec3 feet(const glm::mat4& rig, const glm::mat4& head) { return point(rig, glm::vec3(head[3].x, 0.0f, head[3].z)); }

// Heading atan2(y, x) of a direction's horizontal part, degrees.
double heading_degrees(const glm::vec3& v) { return std::atan2(double(v.y), double(v.x)) / double(kDegree); }

// Into (-180, 180].
double wrapped_degrees(double a) {
    while (a > 180.0) a -= 360.0;
    while (a <= -180.0) a += 360.0;
    // 190 has become -170 by now, and -180 has become 180. Without this, a small turn across the
    // seam between two headings would read as nearly a full circle.
    return a;
}

// The union of the bounds of the instance's group's primitives, in the
// instance's own frame. False when the group shows nothing.
bool instance_box(const MeshModel& g, int32_t instance, glm::vec3& lo, glm::vec3& hi) {
    // The caller guarantees a valid instance index; only the group and primitive indices are
    // checked here.
    const int32_t group = g.nodes[size_t(instance)].group;
    if (group < 0 || size_t(group) >= g.groupPrimitives.size()) return false;
    // The box starts inside out, so the first primitive's bounds replace both corners. If no
    // primitive is usable the corners stay that way, and the caller must heed the false result.
    lo = glm::vec3(1e30f);
    hi = glm::vec3(-1e30f);
    bool any = false;
    for (int32_t p : g.groupPrimitives[size_t(group)]) {
        if (p < 0 || size_t(p) >= g.primitives.size()) continue;
        lo = glm::min(lo, g.primitives[size_t(p)].boundsMin);
        hi = glm::max(hi, g.primitives[size_t(p)].boundsMax);
        any = true;
    }
    return any;
}

float box_volume(const glm::vec3& lo, const glm::vec3& hi) {
    // Negative extents count as 0, so a box turned inside out has no volume instead of a huge or
    // negative one.
    const glm::vec3 e = glm::max(hi - lo, glm::vec3(0.0f));
    return e.x * e.y * e.z;
}

bool model_loaded(int32_t mi) {
    const SceneMesh* m = model_at(mi);
    // The matrix count is part of the test: after it, instanceMatrix may be indexed with any node
    // index of the model, and scene_models with mi, which the checks do without asking again.
    return m && m->model && m->instanceMatrix.size() >= m->model->nodes.size();
}

// The failed check of a model index the scene does not hold.
VrCheck no_model(const char* check) { return VrCheck{std::string("[vr] ") + check + ": no such model", false, true}; }

// The edited tree node that owns each mesh instance (-1 for none).
std::vector<int32_t> owner_nodes(const SceneMesh& m) {
    // Turns the links around: the hierarchy names an instance for each node, and this list names
    // the node for each instance. It reads the scene's edited hierarchy, not the tree stored in
    // the model, so it follows regrouping.
    std::vector<int32_t> owner(m.model->nodes.size(), -1);
    for (size_t n = 0; n < m.hierarchy.size(); ++n) {
        const int32_t i = m.hierarchy[n].instance;
        // Groups without a mesh and instances outside the model are passed over here, which leaves
        // the unmatched entries at -1.
        if (i >= 0 && size_t(i) < owner.size()) owner[size_t(i)] = int32_t(n);
    }
    return owner;
}

bool blocked(const SceneMesh& m, size_t instance) {
    // The list may be shorter than the model; an instance without an entry counts as not blocked.
    return instance < m.instanceBlocked.size() && m.instanceBlocked[instance];
}

void set_joint(VrHandJoints& h, int joint, float x, float y, float z) { h.joint_pos[joint] = glm::vec3(x, y, z); }

}  // namespace

// ============================================================================
// The hand builder
// ============================================================================

VrHandJoints synthetic_hand(bool index_extended, bool others_extended, bool thumb_out) {
    // Builds a flat hand with the wrist at the origin, the fingers along -Z and Y up, in metres.
    // The thumb lies on the +X side, next to the index finger.
    VrHandJoints h;
    h.valid = true;
    set_joint(h, 0, 0.0f, 0.0f, -0.05f);  // palm
    set_joint(h, 1, 0.0f, 0.0f, 0.0f);    // wrist
    set_joint(h, 2, 0.03f, 0.0f, -0.02f);
    set_joint(h, 3, 0.05f, 0.0f, -0.04f);
    // Out, the thumb tip is 6.5 cm to the side of the index finger. Otherwise it rests 1.5 cm
    // below that finger and only 5 mm to the side, which is what tells an L from a gun with the
    // thumb down.
    if (thumb_out) {
        set_joint(h, 4, 0.07f, 0.0f, -0.06f);
        set_joint(h, 5, 0.085f, 0.0f, -0.075f);
    } else {
        set_joint(h, 4, 0.035f, -0.01f, -0.08f);
        set_joint(h, 5, 0.025f, -0.015f, -0.1f);
    }
    // Index, middle, ring and little finger: five joints each from joint 6.
    const float side[4] = {0.02f, 0.0f, -0.02f, -0.04f};
    for (int finger = 0; finger < 4; ++finger) {
        // The fingers take joints 6 to 10, 11 to 15, 16 to 20 and 21 to 25, each from its base to
        // its tip.
        const int j = 6 + 5 * finger;
        const float f = side[finger];
        const bool extended = finger == 0 ? index_extended : others_extended;
        set_joint(h, j, f, 0.0f, -0.03f);
        set_joint(h, j + 1, f, 0.0f, -0.09f);
        // The first two joints are the same either way; only the last three bend. For the middle
        // finger the tip is 12.5 cm from the palm when straight and about 3.8 cm when curled.
        if (extended) {
            set_joint(h, j + 2, f, 0.0f, -0.13f);
            set_joint(h, j + 3, f, 0.0f, -0.155f);
            set_joint(h, j + 4, f, 0.0f, -0.175f);
        } else {
            set_joint(h, j + 2, f, -0.03f, -0.11f);
            set_joint(h, j + 3, f, -0.045f, -0.085f);
            set_joint(h, j + 4, f, -0.035f, -0.065f);
        }
    }
    for (float& r : h.joint_radius) r = 0.008f;
    h.palm = glm::translate(glm::mat4(1.0f), h.joint_pos[0]);  // every orientation the identity
    return h;
}

VrHandJoints turned_hand(const VrHandJoints& hand, float radians_about_x) {
    VrHandJoints h = hand;
    // The wrist is the origin, so the hand turns about it. A positive angle lifts the fingers from
    // -Z towards +Y, and 90 degrees points them straight up.
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), radians_about_x, kX);
    for (glm::vec3& p : h.joint_pos) p = point(turn, p);
    // The palm pose is kept apart from the joints and has to turn with them, or the hand would
    // contradict itself.
    h.palm = turn * h.palm;
    return h;
}

// ============================================================================
// 1. to 3. The rig, the teleport, two hands
// ============================================================================

glm::mat4 vr_check_head_pose() { return translate(0.3f, 1.72f, -0.4f) * rotate(40.0f, kY) * rotate(-15.0f, kX); }
// All three coordinates differ from zero and from each other, so a dropped or swapped axis in the
// rig shows up.
glm::vec3 vr_check_eye() { return glm::vec3(12.0f, -7.0f, 3.0f); }
glm::vec3 vr_check_direction() { return glm::normalize(glm::vec3(-0.6f, 0.8f, -0.3f)); }

// Checks a rig, the matrix from tracking space to the scene: it has to put the given head at the
// eye, facing the wanted heading, upright and at the right scale. It also tests turning on the
// spot. Nothing global is changed.
VrCheck vr_head_check(const glm::mat4& head, const glm::vec3& eye, const glm::vec3& direction,
                      const glm::mat4& rig) {
    const float k = units_per_metre();
    const glm::vec3 h = point(rig, position(head));
    const float landed = glm::length(h - eye);

    // The angle between the two horizontal headings, in double so that
    // acos near 1 does not swamp the 0.05 degree tolerance.
    const glm::vec3 forward = along(rig, -glm::vec3(head[2]));
    const glm::dvec2 a = glm::normalize(glm::dvec2(forward.x, forward.y));
    const glm::dvec2 b = glm::normalize(glm::dvec2(direction.x, direction.y));
    // Rounding can lift the dot product of two equal directions just above 1, where acos gives
    // NaN; the clamp turns that into an angle of 0.
    const double error = std::acos(std::clamp(glm::dot(a, b), -1.0, 1.0)) / double(kDegree);
    // The rig also scales, so a unit step upwards becomes k scene units in z, not 1, and the limit
    // below is a share of k.
    const float up = along(rig, kY).z;
    const float scale = glm::length(along(rig, kX)) / k;

    // A right turn of 30 degrees about the head's place on the floor.
    const float hx = head[3].x, hz = head[3].z;
    // From right to left: bring the head's floor point to the origin, turn, put it back, then
    // apply the rig. Turning about the tracking origin instead would swing the user sideways,
    // which `moved` would show.
    const glm::mat4 rig2 = rig * translate(hx, 0.0f, hz) * rotate(-30.0f, kY) * translate(-hx, 0.0f, -hz);
    const float moved = glm::length(point(rig2, position(head)) - h);
    const double turn =
        wrapped_degrees(heading_degrees(along(rig2, -glm::vec3(head[2]))) - heading_degrees(forward));

    VrCheck c;
    // The turn must be -30 degrees, since headings grow anticlockwise seen from above; adding 30
    // therefore leaves only the error.
    c.pass = landed < 0.0001f && error < 0.05 && up > 0.99f * k && std::fabs(scale - 1.0f) < 1e-5f &&
             moved < 0.0001f && std::fabs(turn + 30.0) < 0.05;
    c.line = line("[vr] head lands ", landed, " from the camera, heading off by ", float(error), " deg, up is +Z ",
                  flag(up > 0.99f * k), ", 1 m = ", scale, " m in the scene; right turn: head moved ", moved,
                  ", heading ", float(turn), " deg (clockwise < 0)");
    return c;
}

VrCheck vr_teleport_check(const glm::mat4& rig, const glm::mat4& head) {
    const float k = units_per_metre();
    // The arc and the jump work on vr_state, so the rig and head have to be stored there first.
    // The rig is left changed by the jump.
    vr_state.rig = rig;
    vr_state.head_pose = head;
    const glm::mat4 hand = translate(0.5f, 1.2f, -0.6f) * rotate(30.0f, kX);  // aimed 30 degrees up
    vr_teleport_arc(hand, 7.0f);
    // The results are copied out before the jump, which is then free to reset the arc.
    const bool valid = vr_state.landing_valid;
    const size_t points = vr_state.arc_points.size();
    const glm::vec3 landing = vr_state.landing_point;
    // Horizontal distance from the hand, which is at x 0.5 and z -0.6. It is in tracking space and
    // so already in metres, without the factor k.
    const float ahead = glm::length(glm::vec2(landing.x - 0.5f, landing.z + 0.6f));
    // The landing point must be taken to the scene with the rig from before the jump, because
    // apply_vr_teleport moves the rig and the same coordinates would then mean another place.
    const glm::vec3 l = point(rig, landing);
    apply_vr_teleport();
    // The user has not moved in the room, so the old head pose under the new rig tells where the
    // feet have landed.
    const float off = glm::length(feet(vr_state.rig, head) - l);

    VrCheck c;
    c.pass = valid && ahead > 1.0f && points > 3 && off < 0.001f * k;
    c.line = line("[vr] teleport arc: ", points, " points, lands ", ahead, " m ahead (stage y ", landing.y,
                  "), feet after the jump ", off / k, " m from it", ok_bad(c.pass));
    return c;
}

namespace {

// Check 3's hands: 0.4 m apart at the start, then twice as far apart about
// a new middle, turned 20 degrees.
const glm::vec3 kLeft0(-0.2f, 1.1f, -0.4f), kRight0(0.2f, 1.1f, -0.4f), kMid1(0.1f, 1.3f, -0.5f);
glm::vec3 kMid0() { return (kLeft0 + kRight0) * 0.5f; }
// Doubles the hand's offset from the old middle, turns it and sets it at the new middle. Each hand
// goes from 0.2 m to 0.4 m away from the middle, so their distance grows from 0.4 to 0.8 m.
glm::vec3 moved_hand(const glm::vec3& hand0) { return kMid1 + along(rotate(20.0f, kY), 2.0f * (hand0 - kMid0())); }

}  // namespace

glm::mat4 vr_two_hand_rig(const glm::mat4& rig) {
    // The 0.4 is the starting distance between the hands and must agree with kLeft0 and kRight0.
    return vr_two_hand_scale(rig, kMid0(), 0.4f, 0.0f, moved_hand(kLeft0), moved_hand(kRight0));
}

VrCheck vr_two_hand_check(const glm::mat4& rig, const glm::mat4& rig_after) {
    const float k = units_per_metre();
    // The scene point that lay midway between the hands must still do so: the new rig at the new
    // middle has to match the old rig at the old middle.
    const float grabbed = glm::length(point(rig_after, kMid1) - point(rig, kMid0()));
    // With the hands twice as far apart, one metre of the room covers half as much of the scene.
    // The ratio is thus 0.5, and the line prints its inverse as a world scale of 2.
    const float ratio = glm::length(along(rig_after, kX)) / glm::length(along(rig, kX));
    // The right hand's new place. It has to meet the scene point that the right hand held before,
    // which exposes a wrong turn that the middle alone would hide.
    const glm::vec3 beside = kMid1 + along(rotate(20.0f, kY), glm::vec3(0.4f, 0.0f, 0.0f));
    const float turned = glm::length(point(rig_after, beside) - point(rig, kMid0() + glm::vec3(0.2f, 0.0f, 0.0f)));

    VrCheck c;
    c.pass = grabbed < 0.001f * k && std::fabs(ratio - 0.5f) < 0.0001f && turned < 0.001f * k;
    c.line = line("[vr] two hands: grabbed point drift ", grabbed / k, " m, world scale x", 1.0f / ratio,
                  ", turned point drift ", turned / k, " m", ok_bad(c.pass));
    return c;
}

// ============================================================================
// 4. to 8. On the model
// ============================================================================

VrCheck vr_riding_check(int32_t mi) {
    if (!model_loaded(mi)) return no_model("riding");
    VrCheck c;
    const float k = units_per_metre();
    SceneMesh& m = scene_models[size_t(mi)];
    // The model and the possession are changed for the test only, so their values are kept for the
    // restoring step below.
    const glm::vec3 pos0 = m.trsPos, euler0 = m.trsEuler;
    const PossessState possess0 = possess;

    // selection_gizmo_frame works on the selection, so the model has to be selected before its
    // frame can be read.
    select_only(ItemKind::model, mi, -1);
    glm::mat4 frame, parent;
    glm::vec3 pivot;
    bool framed = selection_gizmo_frame(frame, parent, pivot);
    const glm::vec3 g = position(frame);
    possess.active = true;
    possess.forward_axis = 0;
    // Sets up a ride by hand: the anchor and heading record where the model is now, and the follow
    // step below compares the model's new frame with them.
    vr_state.riding = true;
    vr_state.ride_anchor = g;
    vr_state.ride_heading = forward_heading(frame);
    const glm::vec3 f = feet(vr_state.rig, vr_state.head_pose);

    m.trsPos += glm::vec3(5.0f * k, 0.0f, 0.0f);
    m.trsEuler.z += 30.0f;
    vr_follow_possessed();
    // True only if the frame could be read both before and after the move.
    framed = selection_gizmo_frame(frame, parent, pivot) && framed;
    const glm::vec3 moved = feet(vr_state.rig, vr_state.head_pose);
    // The rider keeps the same offset from the model, turned along with it: a rider 2 units along
    // +X of the anchor should stand at (1.73, 1) from the model's new place.
    const glm::vec3 expected = position(frame) + along(rotate(30.0f, kZ), f - g);
    // Without a frame the distance is NAN, and as no comparison with NAN holds, the check fails.
    const float off = framed ? glm::length(moved - expected) : NAN;

    // Back where it was; nothing possessed, nothing selected.
    m.trsPos = pos0;
    m.trsEuler = euler0;
    possess = possess0;
    possess.active = false;
    vr_state.riding = false;
    clear_selection();

    c.pass = off < 0.001f * k;
    c.line = line("[vr] riding: rider off by ", off / k, " m after the model moved 5 m and turned 30 deg",
                  ok_bad(c.pass));
    return c;
}

VrCheck vr_arc_above_check(int32_t mi, RigForPose rig_for_pose) {
    if (!model_loaded(mi)) return no_model("arc from 3 m above the model");
    VrCheck c;
    const float k = units_per_metre();
    glm::vec3 lo, hi;
    model_world_bounds(scene_models[size_t(mi)], lo, hi);
    const glm::vec3 centre = (lo + hi) * 0.5f;
    // The eye is 3 m above the model's top and 1.6 m above the user's floor, so that floor floats
    // 1.4 m above the model and the arc has to drop below it to land.
    const float eye_z = hi.z + 3.0f * k;
    const glm::mat4 head = translate(0.0f, 1.6f, 0.0f);
    vr_state.rig = rig_for_pose(head, glm::vec3(centre.x, centre.y, eye_z), kX);
    vr_state.head_pose = head;

    vr_teleport_arc(translate(0.2f, 1.3f, -0.3f) * rotate(10.0f, kX), 7.0f);
    const bool valid = vr_state.landing_valid;
    // Read after the arc was traced with this same rig, so the point needs no correction for a
    // jump.
    const glm::vec3 l = point(vr_state.rig, vr_state.landing_point);
    float surface = -1e30f;
    // Looks for a surface starting 5 cm above the landing point, so that a point lying exactly on
    // the surface is not lost to rounding. This confirms the landing independently of the arc.
    const bool found = valid && ground_height_below(l, l.z + 0.05f * k, 0.3f * k, surface);

    c.pass = valid && found && std::fabs(surface - l.z) < 0.06f * k;
    c.line = line("[vr] arc from 3 m above the model: ", valid ? "lands" : "no landing", " ",
                  (eye_z - 1.6f * k - l.z) / k, " m below your floor, on a surface ", yes_no(c.pass), ok_bad(c.pass));
    return c;
}

VrCheck vr_hand_inside_check(int32_t mi) {
    if (!model_loaded(mi)) return no_model("hand inside a part");
    VrCheck c;
    const SceneMesh& m = scene_models[size_t(mi)];
    const MeshModel& g = *m.model;
    const size_t count = g.nodes.size();
    // Spreads the samples over the model instead of taking the first few: 25 instances give a step
    // of 2 and at most 13 samples.
    const size_t step = std::max<size_t>(1, count / 10);
    int samples = 0, found = 0;
    for (size_t i = 0; i < count && samples < 20; i += step) {
        if (blocked(m, i)) continue;
        glm::vec3 lo, hi;
        glm::mat4 w;
        if (!instance_box(g, int32_t(i), lo, hi) || !mesh_node_world_matrix(m, int32_t(i), w)) continue;
        // Counted before the search, so each early exit from here on is a miss and makes the check
        // fail; the instances skipped above do not count.
        ++samples;
        // The middle of the part's box, taken to the scene. It need not lie inside the solid
        // itself, which is why boxes are compared and not surfaces.
        const glm::vec3 p = point(w, (lo + hi) * 0.5f);
        const auto [fm, fn] = find_part_at_point(p, 0.0f);
        if (!model_loaded(fm)) continue;
        const SceneMesh& other = scene_models[size_t(fm)];
        glm::vec3 flo, fhi;
        glm::mat4 fw;
        if (fn < 0 || size_t(fn) >= other.model->nodes.size() || !instance_box(*other.model, fn, flo, fhi) ||
            !mesh_node_world_matrix(other, fn, fw))
            continue;
        // Brought into the found part's own frame, where its box is aligned with the axes and a
        // comparison of coordinates is enough.
        const glm::vec3 q = point(glm::inverse(fw), p);
        const bool inside = glm::all(glm::greaterThanEqual(q, flo - 0.001f)) &&
                            glm::all(glm::lessThanEqual(q, fhi + 0.001f));
        const bool same = fm == mi && size_t(fn) == i;
        // Parts may overlap, so another part is accepted if its box is no larger than the sampled
        // one, such as a bolt inside a housing. The factor forgives rounding between equal boxes.
        const bool no_larger = box_volume(lo, hi) * 1.0001f >= box_volume(flo, fhi);
        // Different parts with the same instance matrix count as one place, whatever their size.
        const bool same_place = m.instanceMatrix[i] == other.instanceMatrix[size_t(fn)];
        if (inside && (same || no_larger || same_place)) ++found;
    }
    // A model that offers nothing to sample fails instead of passing unseen.
    c.pass = samples > 0 && found == samples;
    c.line = line("[vr] hand inside a part: ", found, " of ", samples, " found the part around the point",
                  ok_bad(c.pass));
    return c;
}

VrCheck vr_touch_check(int32_t mi) {
    if (!model_loaded(mi)) return no_model("touch");
    VrCheck c;
    const float k = units_per_metre();
    vr_touch_built_time = -1.0;  // the next update rebuilds the index
    update_vr_touch_tree();
    glm::vec3 lo, hi;
    model_world_bounds(scene_models[size_t(mi)], lo, hi);
    const glm::vec3 centre = (lo + hi) * 0.5f;
    // A ray straight down from well above the model finds a real surface height to test against,
    // as the top of the bounds need not have a surface under the centre.
    const glm::vec3 from(centre.x, centre.y, hi.z + 10.0f * k);
    float distance = 1e30f;
    int32_t hit_model = -1, hit_node = -1;
    if (!pick_cad_part(from, -kZ, distance, hit_model, hit_node, false)) {
        c.line = "[vr] touch: no surface under the model's centre";
        return c;
    }
    // The ray direction has unit length, so the hit distance can be subtracted from the height
    // directly.
    const float hz = from.z - distance;
    int32_t tm = -1, tn = -1;
    float td = 0.0f;
    // 5 mm above the surface is within the 1 cm given here, so this must touch.
    const bool near_touch =
        touch_part_at(glm::vec3(centre.x, centre.y, hz + 0.005f * k), 0.01f * k, 0.3f * k, tm, tn, td);
    // The opposite case: 2 m above the highest point nothing is near, so a search that always
    // finds something is caught.
    const bool far_touch =
        touch_part_at(glm::vec3(centre.x, centre.y, hi.z + 2.0f * k), 0.01f * k, 0.3f * k, tm, tn, td);
    c.pass = near_touch && !far_touch;
    c.line = line("[vr] touch: 5 mm above a surface ", near_touch ? "touches" : "misses", ", 2 m above the model ",
                  far_touch ? "touches (wrong)" : "touches nothing", ok_bad(c.pass));
    return c;
}

VrCheck vr_hand_over_check(int32_t mi) {
    VrCheck c;
    // Until two parts are found the check counts as not run, and the verdict leaves it out: a
    // model with a single part is no failure.
    c.ran = false;
    if (!model_loaded(mi)) return c;
    const SceneMesh& m = scene_models[size_t(mi)];
    const std::vector<int32_t> owner = owner_nodes(m);
    int32_t p = -1, q = -1;
    for (size_t i = 0; i < owner.size(); ++i) {
        const int32_t node = owner[i];
        // Only unblocked instances owned by a leaf qualify. The first becomes P, and the next one
        // with a different owner becomes Q.
        if (blocked(m, i) || node < 0 || !m.hierarchy[size_t(node)].children.empty()) continue;
        if (p < 0) p = int32_t(i);
        else if (owner[size_t(p)] != node) {
            q = int32_t(i);
            break;
        }
    }
    if (q < 0) return c;
    c.ran = true;

    // The right hand holds P.
    vr_state.grab_mode = 1;
    vr_state.grab_hand = 1;
    // The held item is named by its tree node, while touch_node below holds an instance index.
    // vr_hand_grab has to match the two, and the test would be wrong if either were swapped.
    vr_state.grab_item = ItemRef{ItemKind::part, mi, owner[size_t(p)], item_stamp};
    // The left hand touches Q: it must not take it.
    vr_state.touch_model[0] = mi;
    vr_state.touch_node[0] = q;
    // Done while P is still held by the right hand; the takeover below relies on that hold having
    // survived this attempt.
    const bool took_other = vr_hand_grab(0, false);
    // The left hand touches P: it takes it over.
    vr_state.touch_node[0] = p;
    const bool took_held = vr_hand_grab(0, false);
    // Taking the part is not enough: the hold must now belong to hand 0 and still be active.
    const bool moved_over = took_held && vr_state.grab_hand == 0 && vr_state.grab_mode != 0;

    vr_state.grab_mode = 0;  // released
    vr_state.touch_model[0] = vr_state.touch_node[0] = -1;
    c.pass = !took_other && moved_over;
    c.line = line("[vr] hand-over: touching another part ", took_other ? "took it (wrong)" : "does nothing",
                  ", touching the held part takes it to the left hand ", yes_no(moved_over), ok_bad(c.pass));
    return c;
}

// ============================================================================
// 9. to 12. Hands and the frame
// ============================================================================

VrCheck vr_poses_check(const HandPose& open, const HandPose& fist, const HandPose& gun, const HandPose& thumb_down) {
    VrCheck c;
    // Both guns must be seen as one, but only the spread thumb makes an L. The limits of 0.45 and
    // 0.36 leave a gap between the two readings. A dot product above 0.99 keeps the aim within
    // about 8 degrees of -Z.
    c.pass = !open.gun && !fist.gun && gun.gun && gun.l_shape && gun.thumb_spread > 0.45f && thumb_down.gun &&
             !thumb_down.l_shape && thumb_down.thumb_spread < 0.36f &&
             glm::dot(thumb_down.direction, glm::vec3(0.0f, 0.0f, -1.0f)) > 0.99f;
    c.line = line("[vr] poses: open hand gun ", flag(open.gun), ", fist gun ", flag(fist.gun), ", finger gun ",
                  flag(gun.gun), " (L ", flag(gun.l_shape), ", thumb ", gun.thumb_spread, "), thumb down ",
                  thumb_down.thumb_spread, ok_bad(c.pass));
    return c;
}

VrCheck vr_pointing_up_check(const HandPose& up, const HandPose& open) {
    VrCheck c;
    // The finger must rise by more than about 44 degrees, the angle whose sine is 0.7. The open
    // hand guards against taking any straight index finger for pointing.
    c.pass = up.finger_gun && up.direction.y > 0.7f && !open.finger_gun;
    c.line = line("[vr] pointing up: point ", flag(up.finger_gun), ", direction up ", up.direction.y,
                  ", open hand point ", flag(open.finger_gun), ok_bad(c.pass));
    return c;
}

VrCheck vr_fist_check(float l_grip, float fist_grip) {
    VrCheck c;
    // An L already has three curled fingers, so this makes sure that they alone do not read as a
    // grab.
    c.pass = l_grip < 0.3f && fist_grip > 0.8f;
    c.line = line("[vr] fist: an L reads ", l_grip, ", a fist ", fist_grip, ok_bad(c.pass));
    return c;
}

FrameCounts vr_frame_counts(int32_t mi, RigForPose rig_for_pose) {
    FrameCounts counts;
    if (!model_loaded(mi)) return counts;
    glm::vec3 lo, hi;
    model_world_bounds(scene_models[size_t(mi)], lo, hi);
    const glm::vec3 centre = (lo + hi) * 0.5f;
    // The larger horizontal side. Standing that far from the centre leaves at least half of it
    // between the user and the model's box.
    const float w = std::max(hi.x - lo.x, hi.y - lo.y);
    const glm::vec3 e(0.0f, 1.6f, 0.0f);
    const glm::mat4 head = translate(e.x, e.y, e.z);
    // The user stands back by w, looking along +X.
    vr_state.rig = rig_for_pose(head, glm::vec3(centre.x - w, centre.y, centre.z), kX);
    vr_state.head_pose = head;
    // The corners are given relative to the eye and moved to tracking space here; only the number
    // of parts is kept.
    auto frame = [&](const glm::vec3& a, const glm::vec3& b) {
        glm::vec3 corners[4];
        std::vector<std::pair<int32_t, int32_t>> parts;
        parts_in_hand_frame(head, e + a, e + b, corners, parts);
        return parts.size();
    };
    // A frame 0.4 m to each side at 0.4 m ahead opens 45 degrees each way, so at distance w it
    // reaches w to each side of the centre and takes in the model's full width.
    counts.wide = frame({0.4f, 0.4f, -0.4f}, {-0.4f, -0.4f, -0.4f});
    counts.right_half = frame({0.4f, 0.4f, -0.4f}, {0.0f, -0.4f, -0.4f});
    // A thin strip high up: at distance w its lower edge is 0.875 w above the centre, where a flat
    // model has nothing to select.
    counts.sky = frame({0.4f, 0.4f, -0.4f}, {-0.4f, 0.35f, -0.4f});
    return counts;
}

FrameCounts vr_frame_counts(int32_t mi) { return vr_frame_counts(mi, vr_rig_for_pose); }

VrCheck vr_frame_select_check(const FrameCounts& n) {
    VrCheck c;
    // Needs a model with more than ten parts in view. The half frame must hold some of them but
    // not all, which shows that the frame's edges really cut.
    c.pass = n.wide > 10 && n.right_half >= 1 && n.right_half < n.wide && n.sky == 0;
    c.line = line("[vr] frame select: wide ", n.wide, " parts, right half ", n.right_half, ", sky ", n.sky,
                  ok_bad(c.pass));
    return c;
}

// ============================================================================
// The run
// ============================================================================

std::vector<std::string> vr_map_verdict_lines(const std::vector<VrCheck>& checks) {
    std::vector<std::string> lines;
    bool all = true;
    for (const VrCheck& c : checks) {
        // A check that did not run adds neither a line nor a verdict.
        if (!c.ran) continue;
        if (!c.line.empty()) lines.push_back(c.line);
        // Counts even for a check with an empty line, so a failure cannot vanish for want of text.
        all = all && c.pass;
    }
    lines.push_back(std::string("[vr] mapping ") + (all ? "OK" : "FAIL"));
    return lines;
}

// Runs the checks in order on the shared vr_state. The rig function is a parameter, so the same
// checks can be run against another one.
std::vector<std::string> vr_map_test_lines(RigForPose rig_for_pose) {
    std::vector<VrCheck> checks;
    const glm::mat4 head = vr_check_head_pose();
    const glm::mat4 rig = rig_for_pose(head, vr_check_eye(), vr_check_direction());
    checks.push_back(vr_head_check(head, vr_check_eye(), vr_check_direction(), rig));
    vr_state.rig = rig;
    vr_state.head_pose = head;
    // The jump changes vr_state.rig, so the two-hand check starts from the rig after it. That
    // check only compares before with after, so it holds for any start.
    checks.push_back(vr_teleport_check(vr_state.rig, vr_state.head_pose));
    checks.push_back(vr_two_hand_check(vr_state.rig, vr_two_hand_rig(vr_state.rig)));

    // Without a loaded first model only the three checks above run, which is why an empty scene
    // still gets a verdict. The hand poses are skipped with the rest, though they do not read the
    // model.
    if (model_loaded(0)) {
        checks.push_back(vr_riding_check(0));
        checks.push_back(vr_arc_above_check(0, rig_for_pose));
        checks.push_back(vr_hand_inside_check(0));
        checks.push_back(vr_touch_check(0));
        checks.push_back(vr_hand_over_check(0));

        const HandPose open = vr_hand_pose(synthetic_hand(true, true, true));
        const HandPose fist = vr_hand_pose(synthetic_hand(false, false, false));
        // Kept as joints, not only as a pose, because it is used again turned upwards and for the
        // grip strength.
        const VrHandJoints gun_hand = synthetic_hand(true, false, true);
        const HandPose gun = vr_hand_pose(gun_hand);
        const HandPose thumb_down = vr_hand_pose(synthetic_hand(true, false, false));
        checks.push_back(vr_poses_check(open, fist, gun, thumb_down));
        checks.push_back(vr_pointing_up_check(vr_hand_pose(turned_hand(gun_hand, 90.0f * kDegree)), open));
        checks.push_back(
            vr_fist_check(hand_grab_strength(gun_hand), hand_grab_strength(synthetic_hand(false, false, false))));
        checks.push_back(vr_frame_select_check(vr_frame_counts(0, rig_for_pose)));
    }
    // Clears the rig, the ride, the touches and the grab that the checks left in the shared state,
    // so that nothing of the test reaches a later VR session.
    vr_state = VrState{};
    return vr_map_verdict_lines(checks);
}

std::vector<std::string> vr_map_test_lines() { return vr_map_test_lines(vr_rig_for_pose); }

void vr_map_test_step() {
    // Disarmed first, so the test runs on one pass only, whatever its result. log_lines then notes
    // a failure for the exit code if the verdict says FAIL.
    disarm_self_test("--vr-map-test");
    log_lines(vr_map_test_lines());
}
