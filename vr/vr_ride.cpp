/*
 * Lets the user ride behind a possessed item and steer it with the controllers. toggle_vr_possess
 * places the rig and records the item's position and heading; vr_follow_possessed then moves the
 * rig by the change since that record and renews it. The sticks and triggers are turned into a
 * navigation record separately, without touching the rig.
 */
#include "vr/vr_ride.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "platform/status_message.h"
#include "present/input_devices.h"
#include "present/possess.h"
#include "present/present.h"
#include "present/walk.h"
#include "scene/selection.h"
#include "scene/transforms.h"
#include "vr/vr.h"

namespace {

glm::vec3 forward_axis() {
    static const glm::vec3 kAxes[4] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    // The clamp keeps an index outside 0 to 3 from reading past the table.
    return kAxes[std::clamp(possess.forward_axis, 0, 3)];
}

// Fails when the selection is gone or has no frame. Parent and pivot are only there because the
// call fills them.
bool possessed_frame(glm::mat4& frame) {
    glm::mat4 parent(1.0f);
    glm::vec3 pivot(0.0f);
    return item_ref_is_valid(selection) && item_gizmo_frame(selection, frame, parent, pivot);
}

// A stick axis with its dead zone: 0 within 0.12.
float stick(float value) { return std::fabs(value) <= 0.12f ? 0.0f : value; }

}  // namespace

float forward_heading(const glm::mat4& frame) {
    // The w of 0 drops the translation, so only the direction counts. An axis turned to world +Y
    // gives a quarter turn, about 1.571.
    const glm::vec3 w(frame * glm::vec4(forward_axis(), 0.0f));
    return std::atan2(w.y, w.x);
}

void toggle_vr_possess() {
    VrState& v = vr_state;
    if (possess.active) {
        stop_possess();
        v.riding = false;
        return;
    }
    if (!item_ref_is_valid(selection) || selection.kind == ItemKind::cloud) {
        post_toast("Possess: select a CAD part or model first (pinch / trigger on it)");
        return;
    }
    start_possess();  // says why when it does not start
    glm::mat4 frame(1.0f);
    // Starting may have been refused, so the rig and flags are changed only once possess runs and
    // a frame is available.
    if (!possess.active || !possessed_frame(frame)) return;
    const float s = walk_units_per_metre();
    const glm::vec3 anchor(frame[3]);
    const float h = forward_heading(frame);
    // The reference for the first vr_follow_possessed; without it the first carry would jump.
    v.ride_anchor = anchor;
    v.ride_heading = h;
    v.riding = true;
    v.measure_mode = false;
    // Behind the item by 2.5 m beyond its half size, at its height plus the
    // user's real head height.
    const float back = 2.5f * s + possess.half_width;
    const glm::vec3 eye(anchor.x - back * std::cos(h), anchor.y - back * std::sin(h), anchor.z + s * v.head_pose[3].y);
    v.rig = vr_rig_for_pose(v.head_pose, eye, glm::vec3(std::cos(h), std::sin(h), 0.0f));
    v.table_mode = false;
}

void vr_follow_possessed() {
    VrState& v = vr_state;
    if (!v.riding) return;
    glm::mat4 frame(1.0f);
    if (!possess.active || !possessed_frame(frame)) {
        v.riding = false;
        return;
    }
    const glm::vec3 anchor(frame[3]);
    const float h = forward_heading(frame);
    // Read right to left: bring the old anchor to the origin, turn by the heading change, move to
    // the new anchor. Since only the change is applied, moves the user makes in between are kept.
    // A heading that wraps from pi to -pi differs by a full turn, which is the same rotation.
    glm::mat4 carry = glm::translate(glm::mat4(1.0f), anchor);
    carry = glm::rotate(carry, h - v.ride_heading, glm::vec3(0.0f, 0.0f, 1.0f));
    carry = glm::translate(carry, -v.ride_anchor);
    // Multiplied from the left, because the carry is a motion in world space.
    v.rig = carry * v.rig;
    v.ride_anchor = anchor;
    v.ride_heading = h;
}

NavInput vr_possess_input(const VrHandInput input[2]) {
    NavInput n;
    if (!possess.active) return n;
    const VrHandInput &l = input[0], &r = input[1];
    // The dead zone cuts without rescaling: 0.12 reads as 0 and 0.13 stays 0.13.
    const float lx = stick(l.stick.x), ly = stick(l.stick.y), rx = stick(r.stick.x), ry = stick(r.stick.y);
    if (possess.mode == PossessMode::Aircraft) {
        n.pitch = possess.w_pulls_up ? ly : -ly;
        n.roll = lx;
        n.turn = -rx;  // yaw, positive to the left
        n.throttle = ry;
    } else {
        n.drive = ly;
        n.turn = -lx;  // steering, positive to the left
        n.lift = ry;
        n.boost = l.squeeze > 0.6f;
    }
    n.brake = l.trigger > 0.6f;
    return n;
}

void write_vr_possess_input(const VrHandInput input[2]) { vr_nav_input = vr_possess_input(input); }
