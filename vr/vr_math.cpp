/*
 * Stateless maths for VR poses, eye projections, hand input and frame sizing. Hand input meets at
 * one threshold, 0.6: vr_hand_record shapes tracked-hand strengths so that they fall clearly on
 * either side of it, and vr_input_edges tests controller values against it. Both need the previous
 * frame's record, so the caller must keep it.
 */
#include "vr/vr_math.h"

#include <algorithm>
#include <cmath>

// The quaternion is not normalised here, so q must have unit length or the axes come out scaled
// and skewed.
glm::mat4 vr_pose_matrix(const glm::vec3& p, const glm::vec4& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    glm::mat4 m(1.0f);
    m[0] = glm::vec4(1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0);
    m[1] = glm::vec4(2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0);
    m[2] = glm::vec4(2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0);
    m[3] = glm::vec4(p, 1.0f);
    return m;
}

// The four edges are signed extents at distance 1, which is why n does not scale them. Depth -n
// maps to -1 and -f to 1 after the divide.
glm::mat4 vr_eye_projection_from(float l, float r, float u, float d, float n, float f) {
    glm::mat4 m(0.0f);
    m[0][0] = 2.0f / (r - l);
    m[1][1] = 2.0f / (u - d);
    m[2][0] = (l + r) / (r - l);
    m[2][1] = (u + d) / (u - d);
    m[2][2] = -(f + n) / (f - n);
    m[2][3] = -1.0f;
    m[3][2] = -(2.0f * f * n) / (f - n);
    return m;
}

void vr_input_edges(VrHandInput& now, const VrHandInput& previous) {
    // After a hand-tracked frame the reference is blank: a pinch leaves no release behind, and a
    // button already held counts as a new press.
    const VrHandInput ref = previous.from_hand ? VrHandInput{} : previous;
    now.a_pressed = now.a && !ref.a;
    now.b_pressed = now.b && !ref.b;
    now.stick_click_pressed = now.stick_click && !ref.stick_click;
    now.menu_pressed = now.menu && !ref.menu;
    now.trigger_pressed = now.trigger > 0.6f && !(ref.trigger > 0.6f);
    now.trigger_released = !(now.trigger > 0.6f) && ref.trigger > 0.6f;
    now.squeeze_pressed = now.squeeze > 0.6f && !(ref.squeeze > 0.6f);
    now.squeeze_released = !(now.squeeze > 0.6f) && ref.squeeze > 0.6f;
}

// Full at 12 mm or less, zero from 42 mm; 27 mm gives 0.5.
float pinch_from_distance(float d) { return std::clamp(1.0f - (d - 0.012f) / 0.03f, 0.0f, 1.0f); }

float hand_grab_strength(const VrHandJoints& hand) {
    const glm::vec3 palm(hand.palm[3]);
    auto dist = [&](int joint) { return glm::length(hand.joint_pos[joint] - palm); };
    const float index_curl = std::clamp((0.095f - dist(10)) / 0.035f, 0.0f, 1.0f);
    const float others = (dist(15) + dist(20) + dist(25)) / 3.0f;
    const float other_curl = std::clamp((0.085f - others) / 0.035f, 0.0f, 1.0f);
    // The weaker curl decides, so pointing with the index finger extended is no grab.
    return std::min(index_curl, other_curl);
}

VrHandInput vr_hand_record(const VrHandFeed& feed, const VrHandInput& previous) {
    VrHandInput in;
    in.from_hand = true;
    in.aim_valid = true;
    in.grip = feed.grip;
    in.aim = feed.aim;
    const float raw_trigger = feed.system_gesture ? 0.0f : feed.pinch;
    const float raw_squeeze = feed.grab;
    in.menu = feed.menu;
    in.menu_pressed = in.menu && !previous.menu;
    const bool trigger_was = previous.from_hand && previous.trigger > 0.6f;
    const bool squeeze_was = previous.from_hand && previous.squeeze > 0.6f;
    // Hysteresis keeps a wavering pinch from chattering: it starts above 0.8 and holds until 0.45.
    const bool trigger_on = trigger_was ? raw_trigger > 0.45f : raw_trigger > 0.8f;
    const bool squeeze_on = squeeze_was ? raw_squeeze > 0.45f : raw_squeeze > 0.75f;
    // Keeps the value on the decided side of 0.6: 0.7 while off becomes 0.59, 0.5 while on becomes
    // 0.61.
    in.trigger = trigger_on ? std::max(raw_trigger, 0.61f) : std::min(raw_trigger, 0.59f);
    in.squeeze = squeeze_on ? std::max(raw_squeeze, 0.61f) : std::min(raw_squeeze, 0.59f);
    in.trigger_pressed = trigger_on && !trigger_was;
    in.trigger_released = trigger_was && !trigger_on;
    in.squeeze_pressed = squeeze_on && !squeeze_was;
    in.squeeze_released = squeeze_was && !squeeze_on;
    return in;
}

glm::mat4 vr_knuckle_aim(const glm::vec3& palm, const glm::vec3& knuckle) {
    const glm::vec3 d = knuckle - palm + glm::vec3(0.0f, 0.02f, 0.0f);
    // The pose aims along its -z, so z points backwards.
    const glm::vec3 z = -glm::normalize(d);
    const glm::vec3 x = glm::normalize(glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), z));
    const glm::vec3 y = glm::cross(z, x);
    glm::mat4 m(1.0f);
    m[0] = glm::vec4(x, 0.0f);
    m[1] = glm::vec4(y, 0.0f);
    m[2] = glm::vec4(z, 0.0f);
    m[3] = glm::vec4(knuckle, 1.0f);
    return m;
}

VrLetterbox vr_letterbox(int32_t w, int32_t h, int32_t ew, int32_t eh) {
    VrLetterbox box;
    if (w < 1 || h < 1 || ew < 1 || eh < 1) return box;
    // The smaller ratio fits both sides: 1600 x 800 into 1000 x 1000 gives 0.625, a 1000 x 500 box
    // at y0 250.
    const float k = std::min(float(w) / float(ew), float(h) / float(eh));
    box.width = static_cast<int32_t>(std::trunc(float(ew) * k));
    box.height = static_cast<int32_t>(std::trunc(float(eh) * k));
    box.x0 = (w - box.width) / 2;
    box.y0 = (h - box.height) / 2;
    return box;
}

// The first frame, with no earlier time, gets 0; a long stall counts as 0.1 s.
double vr_frame_dt(double now, double last) { return last > 0.0 ? std::min(now - last, 0.1) : 0.0; }

float vr_restored_render_scale(float saved) { return std::clamp(saved, 0.25f, 1.0f); }
int32_t vr_restored_stride(int32_t saved) { return std::max(1, saved); }
