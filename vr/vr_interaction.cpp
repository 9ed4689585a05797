/*
 * Runs one frame of headset interaction on a single snapshot of both hands, in a fixed order:
 * stick movement, menu placement, touching and grabbing, hand gestures, teleport, pointer, held
 * grab. The steps communicate through vr_state and through a per-frame pair of grabbed flags,
 * which stops later steps from using a press that already took hold of a part. Movement multiplies
 * the rig on its right side, so offsets are given in tracking space and scale with the rig. While
 * the pointer is on the desktop panel it queues mouse events, which apply_vr_ui_mouse hands to
 * ImGui one per call.
 */
#include "vr/vr_interaction.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>

#include <GLFW/glfw3.h>
#include <glm/gtc/matrix_transform.hpp>
#include <imgui.h>

#include "analysis/measurement.h"
#include "analysis/section.h"
#include "media/procedure_player.h"
#include "media/procedures.h"
#include "platform/status_message.h"
#include "present/present.h"
#include "render/splat_pick.h"
#include "render/splat_renderer.h"
#include "scene/items.h"
#include "scene/picking.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/undo.h"
#include "vr/vr.h"
#include "vr/vr_grab.h"
#include "vr/vr_hands.h"
#include "vr/vr_menu.h"
#include "vr/vr_ride.h"
#include "vr/vr_teleport.h"
#include "vr/xr_session.h"

glm::vec3 vr_pointer_end{0.0f};
bool vr_pointer_hit = false;

namespace {

std::deque<VrUiMouseEvent> ui_mouse_events;
// The (model, mesh instance) the right pointer rests on; -1 when none.
std::pair<int32_t, int32_t> pointer_part{-1, -1};

// A position keeps the button's state: it replaces the newest event when
// that holds the same state, so presses and releases are never merged away
// and the queue stays short.
glm::vec2 last_ui_mouse{0.0f};  // where the pointer last stood on the panel

void send_ui_mouse(float u, float v, bool down) {
    last_ui_mouse = {u, v};
    // Two moves with the button up, a press, a move while held and a release leave three events:
    // up, down, up.
    if (!ui_mouse_events.empty() && ui_mouse_events.back().down == down) ui_mouse_events.back() = {u, v, down};
    else ui_mouse_events.push_back({u, v, down});
}

glm::vec3 translation(const glm::mat4& m) { return glm::vec3(m[3]); }
// An aim pose points along its own -Z axis.
glm::vec3 aim_direction(const VrHandInput& in) { return -glm::vec3(in.aim[2]); }

// Both conditions matter: input can come from a hand whose joints are not valid this frame, and
// joint positions must not be used then.
bool tracked(const VrHands& hands, int h) { return hands.input[h].from_hand && hands.joints[h].valid; }

glm::mat4 translate(const glm::vec3& v) { return glm::translate(glm::mat4(1.0f), v); }

// Touch spheres of a hand (tracking space): a controller's grip, or a
// tracked hand's fingertips, palm and pinch.
struct Sphere {
    glm::vec3 centre;
    float radius;
};
std::vector<Sphere> touch_spheres(const VrHands& hands, int h) {
    // A hand without valid joints falls back to the single grip sphere as well.
    if (!tracked(hands, h)) return {{vr_grip_point(hands.input[h]), 0.045f}};
    const VrHandJoints& j = hands.joints[h];
    std::vector<Sphere> spheres;
    // A joint radius of 5 mm is raised to 6 mm and becomes a 14 mm sphere; one of 10 mm becomes 18
    // mm.
    for (int tip : {5, 10, 15, 20, 25}) spheres.push_back({j.joint_pos[tip], std::max(0.006f, j.joint_radius[tip]) + 0.008f});
    spheres.push_back({vr_palm_point(j), 0.035f});
    spheres.push_back({vr_pinch_point(j), 0.02f});
    return spheres;
}

// What each hand touches, and the touch grabs.
void touch_and_grab(const VrHands& hands, bool near, bool grabbed[2]) {
    VrState& st = vr_state;
    // Length of the rig's X axis, the factor from tracking lengths to scene units. The sphere
    // radii and the search radius are multiplied by it, so touch feels the same at any world
    // scale.
    const float c = glm::length(glm::vec3(st.rig[0]));
    for (int h = 0; h < 2; ++h) {
        // Last frame's part is kept to tell a new contact from a continuing one, since the state
        // is cleared next.
        const int32_t was_model = st.touch_model[h], was_node = st.touch_node[h];
        st.touch_model[h] = st.touch_node[h] = -1;
        const VrHandInput& in = hands.input[h];
        const bool holds = st.grab_mode != 0 && st.grab_hand == h;
        // These hands keep the cleared touch: one without a valid aim, the one holding the grab,
        // the right hand near the menu, and both while possess is active.
        if (!in.aim_valid || possess.active || holds || (h == 1 && near)) continue;
        float best = 1e30f;
        for (const Sphere& s : touch_spheres(hands, h)) {
            const glm::vec3 world(st.rig * glm::vec4(s.centre, 1.0f));
            int32_t model = -1, node = -1;
            float distance = 0.0f;
            // Several spheres may touch different parts; the surface nearest to its sphere's
            // centre decides.
            if (touch_part_at(world, c * s.radius, 0.3f * c, model, node, distance) && distance < best) {
                best = distance;
                st.touch_model[h] = model;
                st.touch_node[h] = node;
            }
        }
        // Pulses only when the touched part changes, so a resting hand does not buzz in each
        // frame.
        if (st.touch_model[h] >= 0 && (st.touch_model[h] != was_model || st.touch_node[h] != was_node))
            vr_hand_source.pulse(h, 0.2f, 0.015f);
        const bool other_holds = st.grab_mode == 1 && st.grab_hand != h;
        // The touch stays recorded even when no grab may start, for example under an open menu. In
        // grab mode 1 the hand that is not holding may still try.
        if (st.touch_model[h] < 0 || !(st.grab_mode == 0 || other_holds) || st.menu_shown) continue;
        // A squeeze is tried first; if it takes nothing, a tracked hand may still grab with its
        // trigger. The flag is set only on success, which leaves a refused press to the later
        // steps.
        if (in.squeeze_pressed && vr_hand_grab(h, false)) grabbed[h] = true;
        else if (tracked(hands, h) && in.trigger_pressed && vr_hand_grab(h, true)) grabbed[h] = true;
    }
}

// Pointing fly and the two-hand frame selection.
void gestures(const HandPose pose[2], bool allowed, double dt) {
    VrState& st = vr_state;
    const float step = float(dt);
    st.thumbs_direction = 0;
    if (allowed && st.grab_mode == 0 && pose[0].gun && pose[1].gun) {
        // A vertical component of 0.7 means within about 45 degrees of straight up or down. Both
        // hands must agree, otherwise there is no flight.
        if (pose[0].direction.y > 0.7f && pose[1].direction.y > 0.7f) st.thumbs_direction = 1;
        else if (pose[0].direction.y < -0.7f && pose[1].direction.y < -0.7f) st.thumbs_direction = -1;
    }
    if (st.thumbs_direction != 0) st.rig = st.rig * translate(glm::vec3(0.0f, float(st.thumbs_direction) * 1.2f * step, 0.0f));

    // Breaking the pose clears the hold time and re-arms the selection, so a new frame has to be
    // held from the start.
    if (!(allowed && st.grab_mode == 0 && st.thumbs_direction == 0 && pose[0].l_shape && pose[1].l_shape)) {
        st.frame_hold = 0.0f;
        st.frame_done = st.frame_valid = false;
        st.framed_parts.clear();
        return;
    }
    // One selection per pose: holding the hands still afterwards does not select again.
    if (st.frame_done) return;
    st.frame_hold += step;
    // Recomputed in each frame of the hold, so the outline and the framed parts follow the hands
    // until the selection is made.
    st.frame_valid = parts_in_hand_frame(st.head_pose, pose[0].l_corner, pose[1].l_corner, st.frame_corners, st.framed_parts);
    if (!st.frame_valid || st.frame_hold <= 0.4f) return;
    std::vector<ItemRef> parts;
    for (const auto& [model, instance] : st.framed_parts) {
        // Framed parts are mesh instances, and several can belong to one part. Instances without a
        // part are dropped and repeated parts are added once.
        const int32_t node = vr_part_of_mesh_node(model, instance);
        if (node < 0) continue;
        const ItemRef ref{ItemKind::part, model, node, item_stamp};
        if (std::none_of(parts.begin(), parts.end(), [&](const ItemRef& r) { return same_item(r, ref); }))
            parts.push_back(ref);
    }
    if (!parts.empty()) {
        // The first part becomes the main selection and the rest go to multi_selection; with three
        // parts that is one and two.
        select_only(ItemKind::part, parts[0].object, parts[0].node);
        multi_selection.assign(parts.begin() + 1, parts.end());
        reveal_selection = true;
        vr_hand_source.pulse(0, 0.6f, 0.06f);
        vr_hand_source.pulse(1, 0.6f, 0.06f);
        post_toast("Selected " + std::to_string(parts.size()) + (parts.size() == 1 ? " part" : " parts"));
    }
    // Set even when the frame held no selectable part, so an empty frame is not retried until the
    // pose is released. Clearing frame_valid also ends the hover report of the framed parts.
    st.frame_done = true;
    st.frame_valid = false;
}

// Two tracked fists fly forwards when pulled apart, backwards when
// pushed together.
void push_pull(const VrHands& hands, const HandPose pose[2], bool allowed, const bool grabbed[2],
               const glm::vec3& forward, double dt) {
    VrState& st = vr_state;
    const VrHandInput* in = hands.input;
    const bool both = tracked(hands, 0) && tracked(hands, 1);
    const float d = glm::length(vr_palm_point(hands.joints[0]) - vr_palm_point(hands.joints[1]));
    const bool touching = st.touch_model[0] >= 0 || st.touch_model[1] >= 0;
    // At least one fist must close in this very frame, so fists that were already shut do not
    // start a flight when another action ends.
    if (!st.push_pull_active && both && allowed && st.grab_mode == 0 && in[0].squeeze > 0.6f && in[1].squeeze > 0.6f &&
        !pose[0].gun && !pose[1].gun && (in[0].squeeze_pressed || in[1].squeeze_pressed) && !grabbed[0] && !grabbed[1] &&
        !touching) {
        st.push_pull_active = true;
        st.push_pull_dist = d;
        // Running fist drags end here; otherwise both would move the rig from the same hand
        // motion.
        st.fist_drag[0] = st.fist_drag[1] = false;
        vr_hand_source.pulse(0, 0.3f, 0.03f);
        vr_hand_source.pulse(1, 0.3f, 0.03f);
    }
    st.push_pull_speed = 0.0f;
    if (!st.push_pull_active) return;
    // Starting needs more than 0.6 of squeeze but holding on needs only 0.4, so a grip wavering
    // around one threshold does not stop and restart the flight.
    if (!(both && in[0].squeeze >= 0.4f && in[1].squeeze >= 0.4f && allowed)) {
        st.push_pull_active = false;
        return;
    }
    // The first 3 cm of change are ignored. Fists that start 0.40 apart and are now 0.53 apart
    // give 0.10, hence a speed of 0.4 x 3 = 1.2; the limit of 3 is reached at 0.28 of change.
    const float e = std::max(0.0f, std::fabs(d - st.push_pull_dist) - 0.03f);
    const float sign = d > st.push_pull_dist ? 1.0f : (d < st.push_pull_dist ? -1.0f : 0.0f);
    st.push_pull_speed = sign * std::min(1.0f, 4.0f * e) * 3.0f;
    st.rig = st.rig * translate(forward * st.push_pull_speed * float(dt));
}

// The world follows a tracked fist.
void fist_drags(const VrHands& hands, const HandPose pose[2], const bool grabbed[2]) {
    VrState& st = vr_state;
    for (int h = 0; h < 2; ++h) {
        // The push and pull step runs earlier in the frame, so its flag is current here and the
        // two never move the rig together.
        if (!tracked(hands, h) || st.two_hand_active || st.push_pull_active || possess.active ||
            (st.grab_mode != 0 && st.grab_hand == h)) {
            st.fist_drag[h] = false;
            continue;
        }
        const VrHandInput& in = hands.input[h];
        const glm::vec3 palm = vr_palm_point(hands.joints[h]);
        // A drag starts only from a fresh squeeze in empty space; a hand touching a part leaves
        // the press to grabbing.
        if (!st.fist_drag[h] && in.squeeze_pressed && !grabbed[h] && st.touch_model[h] < 0 && !st.menu_shown &&
            !pose[h].gun) {
            st.fist_drag[h] = true;
            st.fist_anchor[h] = palm;
        }
        if (!st.fist_drag[h]) continue;
        if (in.squeeze < 0.4f) {
            st.fist_drag[h] = false;
            continue;
        }
        // Shifting by anchor minus palm keeps the gripped world point under the hand: a palm that
        // moved from x 0.10 to 0.15 shifts the rig by -0.05.
        st.rig = st.rig * translate(st.fist_anchor[h] - palm);
        // Palm positions are in tracking space and do not change with the rig, so the anchor must
        // advance or the same movement would be applied again next frame.
        st.fist_anchor[h] = palm;
    }
}

// The desktop panel under the right pointer. True when the
// pointer is on it (the rest of the pointer step is then skipped).
bool pointer_on_desktop_panel(const VrHandInput& right) {
    VrState& st = vr_state;
    if (!st.panel_shown || st.capture_texture == 0) return false;
    // In the panel's own space it is a unit square in the plane z = 0, centred on the origin.
    const glm::mat4 to_panel = glm::inverse(vr_panel_matrix());
    const glm::vec3 o(to_panel * right.aim[3]);
    // The direction is deliberately left unnormalised: t then means the same in panel and tracking
    // space and can be reused for the pointer end below.
    const glm::vec3 d(to_panel * glm::vec4(aim_direction(right), 0.0f));
    // A ray parallel to the panel has no crossing, and the division below would blow up.
    if (std::fabs(d.z) < 1e-6f) return false;
    const float t = -o.z / d.z;
    if (t <= 0.0f) return false;
    const glm::vec3 local = o + t * d;
    const float u = local.x + 0.5f, v = local.y + 0.5f;
    if (u < 0.0f || u > 1.0f || v < 0.0f || v > 1.0f) return false;
    st.pointer_on_panel = true;
    // The button goes down only for a press made on the panel; a trigger already held when the
    // pointer slides onto it stays a plain hover.
    if (right.trigger_pressed) st.panel_button_down = true;
    else if (right.trigger_released && st.panel_button_down) st.panel_button_down = false;
    send_ui_mouse(u, v, st.panel_button_down);
    vr_pointer_end = glm::vec3(st.rig * glm::vec4(translation(right.aim) + t * aim_direction(right), 1.0f));
    return true;
}

// The two points of a distance measurement.
void measure_click(const glm::vec3& o, const glm::vec3& d) {
    VrState& st = vr_state;
    glm::vec3 point(0.0f);
    MeasAnchor hit;
    // A miss changes nothing, so a first point already set waits for the next click.
    if (!pick_ray_hit(o, d, point, hit)) return;
    if (!st.measure_started) {
        st.measure_first = point;
        st.measure_first_hit = hit;
        st.measure_started = true;
    } else {
        MeasResult m = compute_measurement(uint32_t(MeasurementMode::distance), {st.measure_first, point}, metres_per_unit);
        m.anchors = {st.measure_first_hit, hit};
        // The undo record is taken before the measurement is added, so that undo returns to the
        // state without it.
        push_undo_measurements();
        add_measurement(m);
        post_toast("Measured " + m.label);
        st.measure_started = false;
    }
    vr_hand_source.pulse(1, 0.5f, 0.04f);
}

// A trigger click selects the part under the pointer (or
// answers a click step of a playing training).
void select_click(const glm::vec3& o, const glm::vec3& d) {
    VrState& st = vr_state;
    // During a click step the pick counts as an answer, and the selection is left alone here.
    if (procedure_player.playing && current_step_advance() == kAdvanceClick) {
        check_pick_answer(o, d);
    } else {
        float t = 0.0f;
        int32_t model = -1, instance = -1;
        const int32_t node = pick_cad_part(o, d, t, model, instance, false) ? vr_part_of_mesh_node(model, instance) : -1;
        // A click into empty space, or on an instance without a part, clears the selection.
        if (node < 0) {
            clear_selection();
        } else {
            select_only(ItemKind::part, model, node);
            reveal_selection = true;
            vr_hand_source.pulse(1, 0.3f, 0.03f);
        }
    }
    // Applies to both branches: keeping the trigger pulled after a click turns it into a brush
    // stroke with a fresh trail.
    st.brush_active = true;
    st.brush_trail.clear();
}

// The brush adds every part it sweeps over to the selection.
void brush_step(const glm::vec3& o, const glm::vec3& d) {
    VrState& st = vr_state;
    float t = 0.0f;
    int32_t model = -1, instance = -1;
    if (!pick_cad_part(o, d, t, model, instance, false)) return;
    const glm::vec3 p = o + t * d;
    // Points closer than 0.01 at life size are skipped, and beyond 80 points the oldest goes, so a
    // slow or long stroke does not grow the trail without bound.
    if (st.brush_trail.empty() || glm::length(p - st.brush_trail.back()) > 0.01f * vr_life_size()) {
        st.brush_trail.push_back(p);
        if (st.brush_trail.size() > 80) st.brush_trail.erase(st.brush_trail.begin());
    }
    const int32_t node = vr_part_of_mesh_node(model, instance);
    // A part already selected is passed over, so resting on it adds it once and pulses once.
    if (node < 0 || is_item_selected(ItemKind::part, model, node)) return;
    // The main selection moves to the list before the new part takes its place, or the stroke
    // would lose it. Sweeping from A to B leaves B as main and A in the list.
    if (item_ref_is_valid(selection)) multi_selection.push_back(selection);
    select_item(ItemKind::part, model, node);
    vr_hand_source.pulse(1, 0.15f, 0.01f);
}

// The right pointer.
void right_pointer(const VrHands& hands, bool near, const bool grabbed[2]) {
    VrState& st = vr_state;
    const VrHandInput& right = hands.input[1];
    // Cleared before the early returns, so a frame without a usable pointer reports no hit and no
    // hovered part.
    vr_pointer_hit = false;
    pointer_part = {-1, -1};
    st.pointer_on_panel = false;
    if (!right.aim_valid || near || st.two_hand_active) return;
    if (pointer_on_desktop_panel(right)) return;
    // The pointer slid off the panel with the button held. A release at the last panel position
    // keeps the desktop interface from seeing an endless drag.
    if (st.panel_button_down) {
        st.panel_button_down = false;
        send_ui_mouse(last_ui_mouse.x, last_ui_mouse.y, false);
    }
    const float s = vr_life_size();
    const glm::vec3 o(st.rig * right.aim[3]);
    // With w = 0 the rig's translation is left out, and normalising removes its scale, so t below
    // is a distance in scene units.
    const glm::vec3 d = glm::normalize(glm::vec3(st.rig * glm::vec4(aim_direction(right), 0.0f)));
    glm::vec3 splat_point(0.0f);
    uint32_t splat_index = 0;
    // A splat cut away by the section does not count as a hit.
    const bool splat = pick_splat_on_ray(main_splat_renderer, o, d, splat_point, splat_index) &&
                       section_keeps_point(splat_point);
    float t = 0.0f;
    int32_t model = -1, instance = -1;
    const bool cad = !scene_models.empty() && pick_cad_part(o, d, t, model, instance, false);
    // Both hits lie on the same ray, so their distances compare directly and a tie goes to the CAD
    // part: a splat at 2.0 loses to a part at 1.5.
    if (cad && (!splat || glm::dot(splat_point - o, d) >= t)) {
        vr_pointer_end = o + t * d;
        vr_pointer_hit = true;
        pointer_part = {model, instance};
    } else if (splat) {
        vr_pointer_end = splat_point;
        vr_pointer_hit = true;
    } else {
        // Without a hit the beam ends 30 life-size units ahead, so that it still has an end to
        // draw to.
        vr_pointer_end = o + (30.0f * s) * d;
    }

    const VrHandInput& left = hands.input[0];
    // Measuring comes before selecting, so a click in measure mode never changes the selection
    // here.
    if (right.trigger_pressed && st.measure_mode && !grabbed[1]) {
        measure_click(o, d);
    } else if (right.trigger_pressed && !possess.active && !grabbed[1] && st.grab_mode == 0 && !st.slingshot_active &&
               !(tracked(hands, 0) && left.trigger > 0.6f)) {
        select_click(o, d);
    }
    // A click made just above has already set brush_active, so the brush runs in the same frame;
    // the part just selected is then skipped as already selected.
    if ((st.brush_active || right.trigger_pressed) && right.trigger > 0.4f && st.grab_mode == 0 && !st.measure_mode)
        brush_step(o, d);
    // Comes last because it needs this frame's hit and end point.
    vr_pointer_grab_step(hands.input, grabbed[1], vr_pointer_hit, vr_pointer_end);
}

}  // namespace

// Each hand is read once, so all steps of the frame see the same presses and joints.
VrHands vr_current_hands() {
    VrHands hands;
    for (int h = 0; h < 2; ++h) {
        hands.input[h] = vr_hand_source.input(h);
        hands.joints[h] = vr_hand_source.joints(h);
    }
    return hands;
}

void update_vr_interaction(double dt) { run_vr_interaction(vr_current_hands(), dt); }

void run_vr_interaction(const VrHands& hands, double dt) {
    VrState& st = vr_state;
    const VrHandInput& left = hands.input[0];
    const VrHandInput& right = hands.input[1];
    const float step = float(dt);
    const glm::vec3 f = vr_head_forward(st.head_pose);
    // Forward turned a quarter about the vertical: looking along (0, 0, -1) gives a right of (1,
    // 0, 0).
    const glm::vec3 r(-f.z, 0.0f, f.x);
    const glm::vec3 head = translation(st.head_pose);

    // 1-5: speed, the possess record, walking, snap turn and flying.
    const float speed = st.speed_factor * 1.5f * (left.squeeze > 0.5f ? 4.0f : 1.0f);
    write_vr_possess_input(hands.input);
    if (!possess.active) {
        if (glm::length(left.stick) > 0.15f) st.rig = st.rig * translate((r * left.stick.x + f * left.stick.y) * speed * step);
        if (std::fabs(right.stick.x) > 0.7f && !st.turn_latched) {
            // The latch allows one turn per push of the stick. It opens again below 0.3, well
            // under the 0.7 that triggers, so a trembling stick does not turn twice.
            st.turn_latched = true;
            const glm::vec3 h(head.x, 0.0f, head.z);
            const float angle = -(right.stick.x > 0.0f ? 1.0f : -1.0f) * glm::radians(30.0f);
            // Moving to the head, turning and moving back makes the head the pivot; turning about
            // the tracking origin would sweep the user sideways through the scene.
            st.rig = st.rig * translate(h) * glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0.0f, 1.0f, 0.0f)) * translate(-h);
        }
        if (std::fabs(right.stick.y) > 0.25f) st.rig = st.rig * translate(glm::vec3(0.0f, right.stick.y * speed * step, 0.0f));
    }
    // Outside the possess check, so a stick released while possess is active also opens the latch.
    if (std::fabs(right.stick.x) < 0.3f) st.turn_latched = false;

    // 6: the left controller's Y undoes, its stick click redoes.
    if (!left.from_hand) {
        if (left.b_pressed) {
            undo();
            vr_hand_source.pulse(0, 0.4f, 0.04f);
        }
        if (left.stick_click_pressed) {
            redo();
            vr_hand_source.pulse(0, 0.4f, 0.04f);
        }
    }

    // 7-8: the wrist menu's place and whether the right hand is near it.
    HandPose pose[2];
    // A hand that is not tracked keeps the default pose, in which no gesture is set.
    for (int h = 0; h < 2; ++h)
        if (tracked(hands, h)) pose[h] = vr_hand_pose(hands.joints[h]);
    place_vr_menu(left, hands.joints[0], pose[0].gun, dt);
    bool near = glfwGetTime() < st.menu_ready_time;
    if (!near && st.menu_open > 0.5f && right.aim_valid) {
        // A tracked hand is measured from its index fingertip, a controller from its aim origin.
        // Within 25 cm of the menu the right hand neither touches parts nor points.
        const glm::vec3 point = tracked(hands, 1) ? hands.joints[1].joint_pos[10] : translation(right.aim);
        near = glm::length(point - translation(st.menu_pose)) <= 0.25f;
    }

    // 9-12: touching, grabbing, the menu's buttons and the two-hand grab.
    update_vr_touch_tree();
    // Fresh each frame and filled by the grab steps below, so it must be passed on to the later
    // steps in this order.
    bool grabbed[2] = {false, false};
    touch_and_grab(hands, near, grabbed);
    // Hovering the menu also blocks the pointer this frame, even when the hand is farther away
    // than the limit above.
    if (update_vr_menu_hover(right, hands.joints[1])) near = true;
    vr_two_hand_grab_step(hands.input, hands.joints, grabbed);

    // 13-15: hand gestures.
    const bool allowed = !st.two_hand_active && !st.menu_shown && !possess.active;
    gestures(pose, allowed, dt);
    push_pull(hands, pose, allowed, grabbed, f, dt);
    fist_drags(hands, pose, grabbed);

    // 16-19: teleport, the Parent click, the pointer and the held grab.
    vr_teleport_step(hands.input, hands.joints, grabbed);
    if (!right.from_hand && right.stick_click_pressed) select_parent_group();
    // Runs after the grab steps, since a trigger press they used must not also select or measure.
    right_pointer(hands, near, grabbed);
    vr_grab_hold_step(hands.input);

    // 20-24: the brush's end, A and B, the pointer's report, trails, flash.
    if (right.trigger < 0.4f || near || st.two_hand_active) {
        // Ended only after the pointer step, so a stroke is not cut before its last frame is
        // handled.
        st.brush_active = false;
        st.brush_trail.clear();
    }
    // If both buttons are pressed at once, A wins and the view steps forwards.
    if (right.a_pressed || right.b_pressed) vr_step_view(right.a_pressed ? 1 : -1);
    st.pointer_hover = vr_pointer_hit && !st.pointer_on_panel && !near;
    st.pointer_point = vr_pointer_end;
    for (int h = 0; h < 2; ++h) {
        std::vector<glm::vec3>& trail = st.fingertip_trails[h];
        if (!hands.joints[h].valid) {
            trail.clear();
            continue;
        }
        // The newest point stands at the front, so cutting to 14 drops the oldest. Losing the
        // joints empties the trail, which avoids a line across the gap.
        trail.insert(trail.begin(), hands.joints[h].joint_pos[10]);
        if (trail.size() > 14) trail.resize(14);
    }
    // Fades by 3 per second: a flash of 1 is gone after a third of a second.
    st.flash = std::max(0.0f, st.flash - 3.0f * step);
}

// Framed parts come first, then touched ones, then the pointed one. A part reached in several ways
// appears several times, so callers must accept duplicates.
std::vector<std::pair<int32_t, int32_t>> vr_hovered_parts() {
    const VrState& st = vr_state;
    std::vector<std::pair<int32_t, int32_t>> parts;
    if (st.frame_valid) parts = st.framed_parts;
    for (int h = 0; h < 2; ++h)
        if (st.touch_model[h] >= 0) parts.emplace_back(st.touch_model[h], st.touch_node[h]);
    if (pointer_part.first >= 0) parts.push_back(pointer_part);
    return parts;
}

void apply_vr_ui_mouse() {
    if (!vr_state.on) ui_mouse_events.clear();  // what VR mode left behind is not the user's mouse
    if (!ImGui::GetCurrentContext() || ui_mouse_events.empty()) return;
    // One event per call: a press and its release applied together would leave only the release in
    // the ImGui state, and the click would be lost.
    const VrUiMouseEvent e = ui_mouse_events.front();
    ui_mouse_events.pop_front();
    ImGuiIO& io = ImGui::GetIO();
    // The panel's v grows upwards while ImGui's y grows downwards, so v = 1 maps to y = 0.
    io.MousePos = ImVec2(e.u * io.DisplaySize.x, (1.0f - e.v) * io.DisplaySize.y);
    io.MouseDown[0] = e.down;
}

int vr_ui_mouse_pending() { return int(ui_mouse_events.size()); }
