/*
 * Drives one selected item by keys or controller and keeps its motion in the shared possess
 * record. Starting measures the item's pose, size and gap to the ground. After that each frame's
 * input goes to one step function, which first checks that the selection still names the driven
 * item, then integrates speed and heading and probes for obstacles and ground with the item
 * hidden. The step rebuilds the whole transform from the starting rotation instead of adding to
 * the last one. The chase camera comes last, because it follows the new position.
 */
#include "present/possess.h"

#include <algorithm>
#include <cmath>

#include <GLFW/glfw3.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "platform/status_message.h"
#include "present/camera_glide.h"
#include "present/walk.h"
#include "render/camera.h"
#include "scene/bounds.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"
#include "scene/undo.h"

double (*possess_clock)() = [] { return glfwGetTime(); };

namespace {

constexpr float kGravity = 9.81f;  // m/s^2
constexpr float kDegree = 0.017453292519943295f;

// Takes degrees and returns radians, so deg(55) is about 0.96.
float deg(float d) { return d * kDegree; }

float sign_of(float v) { return v > 0.0f ? 1.0f : v < 0.0f ? -1.0f : 0.0f; }

// A positive angle turns left as seen from above: (1, 0, 0) by a quarter turn becomes (0, 1, 0).
// The z part passes through unchanged.
glm::vec3 turned_about_z(const glm::vec3& v, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {v.x * c - v.y * s, v.x * s + v.y * c, v.z};
}

// The selection still names the driven item; otherwise possess ends.
bool still_driving() {
    // The steps call this before they move anything, because write_frame writes to the selection
    // and not to possess.target. Without it a changed selection would receive the driven item's
    // pose.
    if (!item_ref_is_valid(selection) || !same_item(selection, possess.target)) {
        stop_possess();
        return false;
    }
    return true;
}

// Writes the new gizmo frame to the selection when it still has one.
void write_frame(const glm::mat4& frame) {
    glm::mat4 gizmo(1.0f), parent(1.0f);
    glm::vec3 pivot(0.0f);
    // Only parent and pivot are used from this call. The gizmo it returns is dropped, since frame
    // is already a complete pose.
    if (!item_gizmo_frame(selection, gizmo, parent, pivot)) return;
    apply_item_transform(selection, frame, parent, pivot);
}

// The body test at the leading edge of the object; a hit stops it there.
void block_horizontal(glm::vec3& d, float low_z, float high_z) {
    // d is this step's displacement in scene units. On a hit its x and y become zero, while z is
    // kept so that climbing and falling go on along a wall.
    const float k = walk_units_per_metre();
    const glm::vec2 h(d.x, d.y);
    // A step without horizontal motion has no direction, and the division below would be by zero.
    if (glm::length(h) <= 0.0f) return;
    const glm::vec2 dir = h / glm::length(h);
    // The probe sits at the edge in the direction of travel, not of the heading, so reversing
    // tests the rear. With half_width 0.5 and a step of 0.1 its centre lies 0.6 ahead of the
    // position.
    const glm::vec3 probe = possess.position + glm::vec3(dir * possess.half_width, 0.0f) + glm::vec3(d.x, d.y, 0.0f);
    const float radius = std::min(0.3f * possess.radius, 0.25f * k);
    if (!walk_body_blocked(probe, glm::vec3(d.x, d.y, 0.0f), radius, low_z, high_z)) return;
    possess.blocked = true;
    possess.hit_time = possess_clock();
    possess.hit_model = collision_hit.model;
    possess.hit_node = collision_hit.node;
    possess.hit_scan = collision_hit.scan;
    possess.hit_point = collision_hit.point;
    possess.speed = 0.0f;
    d.x = d.y = 0.0f;
}

}  // namespace

// ---- Hiding the item from its own probes --------------------------------------

void PossessProbeGuard::restore() {
    // A negative model_ means nothing is held, which makes a second restore, or the destructor
    // after a manual one, do nothing.
    if (model_ < 0) return;
    if (size_t(model_) < scene_models.size()) {
        SceneMesh& m = scene_models[size_t(model_)];
        for (int32_t n : nodes_)
            if (size_t(n) < m.nodeHidden.size()) m.nodeHidden[size_t(n)] = 0;
        // The node flags alone are not enough: the instance flags derived from them must be
        // refreshed too.
        if (!nodes_.empty()) update_model_nodes(m);
        if (model_hidden_) m.visible = true;
    }
    model_ = -1;
    nodes_.clear();
    model_hidden_ = false;
}

void hide_possessed_for_probe(PossessProbeGuard& guard) {
    // A guard that is used again first gives back what it holds, or its record of changed flags
    // would be overwritten.
    guard.restore();
    const ItemRef& t = possess.target;
    if (!possess.active || t.object < 0 || size_t(t.object) >= scene_models.size()) return;
    SceneMesh& m = scene_models[size_t(t.object)];
    guard.model_ = t.object;
    if (t.kind != ItemKind::model) {
        if (t.node < 0 || size_t(t.node) >= m.hierarchy.size() || m.nodeHidden.size() < m.hierarchy.size()) return;
        std::vector<int32_t> stack{t.node};
        while (!stack.empty()) {
            const int32_t n = stack.back();
            stack.pop_back();
            // Only flags switched here are recorded, so a node that was hidden before stays hidden
            // after restore. Its children are still visited.
            if (!m.nodeHidden[size_t(n)]) {
                m.nodeHidden[size_t(n)] = 1;
                guard.nodes_.push_back(n);
            }
            for (int32_t c : m.hierarchy[size_t(n)].children)
                if (c >= 0 && size_t(c) < m.hierarchy.size()) stack.push_back(c);
        }
        if (!guard.nodes_.empty()) update_model_nodes(m);
    } else if (m.visible) {
        m.visible = false;
        guard.model_hidden_ = true;
    }
}

// ---- Taking over and letting go ---------------------------------------------

void start_possess() {
    const float k = walk_units_per_metre();
    multi_selection.clear();
    glm::mat4 gizmo(1.0f), parent(1.0f);
    glm::vec3 pivot(0.0f);
    // This check comes before the undo push, so a failed start leaves no undo entry.
    if (!item_ref_is_valid(selection) || !item_gizmo_frame(selection, gizmo, parent, pivot)) {
        post_toast("Possess: select a CAD part, group or model first");
        return;
    }
    ensure_collision_grid();
    push_undo_selection_move();
    PossessState& p = possess;
    p.active = true;
    p.target = selection;
    p.position = glm::vec3(gizmo[3]);
    // The starting orientation without its translation. The steps put heading, and in flight pitch
    // and bank, in front of it.
    p.base_rotation = gizmo;
    p.base_rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    static const glm::vec3 kAxes[4] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    // forward_axis picks +X, -X, +Y or -Y of the item; an index of 7 is clamped to 3 and gives -Y.
    // The result is flattened to the horizontal, and an axis pointing straight up or down falls
    // back to world +X.
    glm::vec3 f = glm::vec3(p.base_rotation * glm::vec4(kAxes[std::clamp(p.forward_axis, 0, 3)], 0.0f));
    f.z = 0.0f;
    p.start_forward = glm::length(f) > 0.000001f ? glm::normalize(f) : glm::vec3(1.0f, 0.0f, 0.0f);
    p.climb_speed = p.heading = p.speed = p.chase_yaw = 0.0f;
    p.chase_zoom = 1.0f;
    p.chase_orbit = false;
    p.blocked = false;

    glm::vec3 lo(0.0f), hi(0.0f);
    // Without bounds the item counts as a point: half_width and bottom_offset become 0 and the
    // radius takes its minimum of 0.05 m.
    if (!selection_world_bounds(lo, hi)) lo = hi = p.position;
    p.radius = std::max(0.05f * k, glm::length(hi - lo) * 0.5f);
    p.half_width = std::max(hi.x - lo.x, hi.y - lo.y) * 0.5f;
    p.bottom_offset = lo.z - p.position.z;
    p.clearance = 0.0f;
    float g = 0.0f;
    bool found = false;
    {
        // The item has to be hidden here, or the probe could find its own geometry as ground. The
        // block ends the guard's life right after the probe.
        PossessProbeGuard guard;
        hide_possessed_for_probe(guard);
        // Starting 5 cm above the bottom lets an item that stands exactly on a floor still find
        // that floor.
        found = ground_height_below(p.position, lo.z + 0.05f * k, 100.0f * k, g);
    }
    // The gap at the start is kept as the ride height: an item 0.2 above the floor drives on at
    // 0.2. One sunk into the floor gets 0.
    if (found) p.clearance = std::max(0.0f, lo.z - g);
    p.sink_speed = p.pitch = p.bank = 0.0f;
    p.stalled = false;
    p.on_ground = false;

    if (p.mode == PossessMode::Aircraft) {
        PossessProbeGuard guard;
        hide_possessed_for_probe(guard);
        found = ground_height_below(p.position, lo.z + 0.05f * k, 100.0f * k, g);
        guard.restore();
        // Close enough counts as standing: with a radius of 0.62 m the limit is 0.062 m, so a gap
        // of 0.1 m already means airborne.
        p.on_ground = found && (lo.z - g) < std::max(0.05f * k, 0.1f * p.radius);
        // floor_z is the lowest level flight can sink to, and the only one where the probe finds
        // no ground.
        p.floor_z = found ? g : scene_bounds_cache.min.z;
        if (p.on_ground) {
            p.throttle = 0.0f;
            p.speed = 0.0f;
        } else {
            p.throttle = 0.7f;
            p.speed = 0.75f * p.cruise_speed * k;
            // An aircraft started in the air lands on its bottom, not at the height where it was
            // taken over.
            p.clearance = 0.0f;
        }
    }
    // A running glide or drag would compete with the chase camera for the same pose.
    camera_flight.active = false;
    end_camera_drag(main_camera);
}

void stop_possess() {
    // The item stays where it was driven; only the motion ends.
    if (!possess.active) return;
    possess.active = false;
    possess.chase_orbit = false;
    possess.speed = 0.0f;
}

void reset_possess_drive_state() {
    possess.speed = possess.climb_speed = possess.sink_speed = 0.0f;
    possess.throttle = 0.0f;
    possess.blocked = possess.chase_orbit = false;
}

// ---- Input ---------------------------------------------------------------------

void possess_key_input(const PossessKeys& keys, float dt) {
    if (!possess.active) return;
    auto clamp1 = [](float v) { return std::clamp(v, -1.0f, 1.0f); };
    auto key = [](bool held) { return held ? 1.0f : 0.0f; };
    const NavInput& n = nav_input;
    const bool brake = keys.space || n.brake;
    if (possess.mode != PossessMode::Aircraft) {
        const bool fast = keys.left_shift || keys.right_shift || n.boost;
        const float lift = clamp1(key(keys.e) - key(keys.q) + n.lift);
        const float steer = clamp1(key(keys.a) - key(keys.d) + n.turn);
        const float drive = clamp1(key(keys.w) - key(keys.s) + n.drive);
        step_possess_drive(dt, drive, steer, lift, fast, brake);
        return;
    }
    // Positive pitch raises the nose, so S pulls up by default. The swap affects the keys alone,
    // not the controller's pitch.
    float p = key(keys.s) - key(keys.w);
    if (possess.w_pulls_up) p = -p;
    const float throttle_in = clamp1(std::max(key(keys.left_shift), key(keys.right_shift)) -
                                     std::max(key(keys.left_ctrl), key(keys.right_ctrl)) + n.throttle);
    // Rudder is positive to the right while nav_input.turn is positive to the left, as in the
    // steering above, hence the minus.
    const float rudder_in = clamp1(key(keys.e) - key(keys.q) - n.turn);
    const float pitch_in = clamp1(n.pitch + p);
    const float roll_in = clamp1(key(keys.d) - key(keys.a) + n.roll);
    step_possess_flight(dt, pitch_in, roll_in, rudder_in, throttle_in, brake);
}

void possess_key_input(float dt) {
    if (!possess.active) return;
    PossessKeys keys;
    // Without a current context the keys stay released and nav_input alone drives.
    if (GLFWwindow* window = glfwGetCurrentContext()) {
        auto held = [window](int k) { return glfwGetKey(window, k) == GLFW_PRESS; };
        keys.w = held(GLFW_KEY_W);
        keys.s = held(GLFW_KEY_S);
        keys.a = held(GLFW_KEY_A);
        keys.d = held(GLFW_KEY_D);
        keys.q = held(GLFW_KEY_Q);
        keys.e = held(GLFW_KEY_E);
        keys.space = held(GLFW_KEY_SPACE);
        keys.left_shift = held(GLFW_KEY_LEFT_SHIFT);
        keys.right_shift = held(GLFW_KEY_RIGHT_SHIFT);
        keys.left_ctrl = held(GLFW_KEY_LEFT_CONTROL);
        keys.right_ctrl = held(GLFW_KEY_RIGHT_CONTROL);
    }
    possess_key_input(keys, dt);
}

// ---- Ground and aerial --------------------------------------------------------

void step_possess_drive(float dt, float drive, float steer, float lift, bool fast, bool brake) {
    if (!possess.active || !still_driving()) return;
    PossessState& p = possess;
    const float k = walk_units_per_metre();
    const bool ground = p.mode == PossessMode::Ground;
    const float top = p.top_speed * k * (fast ? 2.5f : 1.0f);
    float wanted = top * drive;
    if (drive < 0.0f) wanted *= 0.5f;
    // The rates are multiples of the top speed per second. The clamp below limits the change per
    // step and cannot overshoot the wanted speed.
    const float rate = brake ? 4.0f : drive == 0.0f ? 0.8f : 1.2f;
    // On the ground the brake overrides the drive input. In the aerial mode it only raises the
    // rate at which the wanted speed is reached.
    if (ground && brake) wanted = 0.0f;
    p.speed += std::clamp(wanted - p.speed, -rate * top * dt, rate * top * dt);

    // A car turns in proportion to its speed up to 30 percent of the top: at 3 m/s top, 0.45 m/s
    // gives 27.5 degrees per second and 0.9 m/s the full 55. At rest the sign is 0, in reverse it
    // flips.
    const float turn_rate =
        ground ? sign_of(p.speed) * std::clamp(std::fabs(p.speed) / std::max(0.000001f, 0.3f * top), 0.0f, 1.0f) *
                     deg(55.0f)
               : deg(70.0f);
    p.heading += turn_rate * steer * dt;

    const glm::vec3 forward = turned_about_z(p.start_forward, p.heading);
    glm::vec3 d = forward * p.speed * dt;
    if (!ground) {
        p.climb_speed += std::clamp(top * lift - p.climb_speed, -2.0f * top * dt, 2.0f * top * dt);
        d.z += p.climb_speed * dt;
    }

    {
        PossessProbeGuard guard;
        hide_possessed_for_probe(guard);
        p.blocked = false;
        const float bottom = p.position.z + p.bottom_offset;
        // The ground band starts 0.3 m above the bottom, so lower kerbs pass under it and are
        // climbed by the ground following below. This test must come before the move, since it
        // cuts d.
        block_horizontal(d, bottom + (ground ? 0.3f * k : 0.0f), bottom + std::max(0.8f * p.radius, 0.4f * k));
        p.position += d;
        if (ground && p.follow_ground) {
            float g = 0.0f;
            // Searching from 0.5 m above the bottom finds a step up as well as a drop. The height
            // closes 12 dt of its gap, 40 percent at 1/30 s, and the cap at 1 prevents overshoot
            // in a long frame. Without ground the height stays.
            if (ground_height_below(p.position, p.position.z + p.bottom_offset + 0.5f * k, 20.0f * k, g))
                p.position.z += (p.clearance + g - p.bottom_offset - p.position.z) * std::min(1.0f, 12.0f * dt);
        }
    }
    glm::mat4 frame = glm::translate(glm::mat4(1.0f), p.position) *
                      glm::rotate(glm::mat4(1.0f), p.heading, glm::vec3(0.0f, 0.0f, 1.0f)) * p.base_rotation;
    write_frame(frame);
    update_chase_camera(dt, forward);
}

// ---- Aircraft -----------------------------------------------------------------

void step_possess_flight(float dt, float pitch_in, float roll_in, float rudder_in, float throttle_in, bool brake) {
    if (!possess.active || !still_driving()) return;
    PossessState& p = possess;
    const float k = walk_units_per_metre();
    const float g = kGravity * k;
    const float v_ref = std::max(0.1f, p.cruise_speed) * k;
    const float v_stall = 0.4f * v_ref;

    p.throttle = std::clamp(p.throttle + throttle_in * 0.6f * dt, 0.0f, 1.0f);
    // Thrust and drag cancel at full throttle, level, at cruise speed. Drag grows with the square,
    // so a quarter throttle holds half of it. Climbing costs speed and diving gains it.
    float a = 0.6f * g * p.throttle - 0.6f * g * (p.speed / v_ref) * (p.speed / v_ref) - g * std::sin(p.pitch);
    if (p.on_ground) a -= brake ? 0.6f * g : 0.04f * g;
    else if (brake) a -= 0.25f * g;
    p.speed = std::max(0.0f, p.speed + a * dt);

    // Lift fades in from 60 percent of the stall speed: with a cruise of 20 m/s stall is 8, so 4.8
    // m/s gives 0, 6.4 gives 0.5 and 8 gives 1.
    const float lift = std::clamp((p.speed - 0.6f * v_stall) / (0.4f * v_stall), 0.0f, 1.0f);
    p.stalled = !p.on_ground && p.speed < v_stall;

    if (!p.on_ground) {
        p.bank += deg(p.roll_rate) * roll_in * dt;
        if (roll_in == 0.0f) p.bank -= std::min(1.0f, 0.8f * dt) * p.bank;
        p.bank = std::clamp(p.bank, -deg(80.0f), deg(80.0f));
        // Pitch control weakens with lift but keeps 30 percent, while missing lift drops the nose.
        // Without lift, full up still loses 30 - 9 = 21 degrees per second.
        p.pitch += (0.7f * lift + 0.3f) * pitch_in * deg(30.0f) * dt - (1.0f - lift) * deg(30.0f) * dt;
        p.pitch = std::clamp(p.pitch, -deg(70.0f), deg(70.0f));
        // The turn rate of a banked turn, g tan(bank) / speed: 30 degrees at 20 m/s is about 0.28
        // rad/s before turn_strength. The minimum speed keeps the division bounded.
        const float yaw_rate = std::clamp(std::tan(p.bank) * (-g) / std::max(0.3f * v_ref, p.speed) *
                                                  p.turn_strength * lift -
                                              rudder_in * deg(20.0f),
                                          -1.5f, 1.5f);
        p.heading += yaw_rate * dt;
    } else {
        p.bank -= std::min(1.0f, 6.0f * dt) * p.bank;
        p.heading -= std::clamp(roll_in + rudder_in, -1.0f, 1.0f) * deg(50.0f) *
                     std::clamp(p.speed / (0.15f * v_ref), 0.0f, 1.0f) * dt;
        // The nose lifts only from stall speed on; below it the pitch settles back to level.
        if (p.speed >= v_stall && pitch_in > 0.0f) p.pitch += pitch_in * deg(15.0f) * dt;
        else p.pitch -= std::min(1.0f, 4.0f * dt) * p.pitch;
        p.pitch = std::clamp(p.pitch, 0.0f, deg(15.0f));
    }

    const glm::vec3 forward = turned_about_z(p.start_forward, p.heading);
    if (!p.on_ground) {
        // sink_speed is negative downwards. It builds up while lift is missing and decays once
        // lift returns.
        p.sink_speed -= (1.0f - lift) * g * dt;
        p.sink_speed -= std::min(1.0f, 3.0f * lift * dt) * p.sink_speed;
    } else {
        p.sink_speed = 0.0f;
    }
    glm::vec3 d = p.speed * dt * (forward * std::cos(p.pitch) + glm::vec3(0.0f, 0.0f, std::sin(p.pitch))) +
                  glm::vec3(0.0f, 0.0f, p.sink_speed * dt);

    {
        PossessProbeGuard guard;
        hide_possessed_for_probe(guard);
        p.blocked = false;
        const float bottom = p.position.z + p.bottom_offset;
        const float rise = std::max(d.z, 0.0f);
        // Taken before the body test, because a hit sets the speed to 0 and the crash check needs
        // the speed of impact.
        const bool was_fast = p.speed > 0.25f * v_ref || !p.on_ground;
        block_horizontal(d, bottom + std::min(0.3f * p.radius, 0.3f * k) + rise,
                         bottom + std::max(0.8f * p.radius, 0.4f * k) + rise);
        if (p.blocked && was_fast) {
            p.throttle = 0.0f;
            p.crash_time = p.hit_time;
        }
        p.position += d;

        const float low = p.position.z + p.bottom_offset;
        float ground_z = 0.0f;
        // The start is raised by this step's fall, so ground crossed within one step is still
        // found: a 1 m drop searches from 1.5 m above the new bottom.
        const bool found = ground_height_below(p.position, low + 0.5f * k + std::max(-d.z, 0.0f), 1000.0f * k, ground_z);
        const float level = (found ? std::max(ground_z, p.floor_z) : p.floor_z) + p.clearance;
        p.altitude = std::max(0.0f, (low - level) / k);
        // Between 2 and 5 cm the state stays as it is, which keeps on_ground from flickering. At 2
        // cm or less the item is set down on the level.
        if (low > level + 0.02f * k) {
            if (p.on_ground && low > level + 0.05f * k) p.on_ground = false;
        } else {
            if (!p.on_ground) {
                // The vertical speed includes both the flight path and the sinking. Any one of the
                // three limits makes the landing hard.
                const bool hard = d.z / std::max(dt, 0.0001f) < -0.12f * v_ref || p.pitch < -deg(12.0f) ||
                                  std::fabs(p.bank) > deg(25.0f);
                if (hard) {
                    p.crash_time = p.hit_time = possess_clock();
                    p.speed = 0.0f;
                    p.throttle = 0.0f;
                    p.hit_model = -1;
                    p.hit_scan = false;
                }
                p.on_ground = true;
                p.bank = 0.0f;
                p.pitch = std::max(0.0f, p.pitch);
                p.sink_speed = 0.0f;
            }
            p.position.z = level - p.bottom_offset;
        }
    }
    const glm::vec3 right = glm::normalize(glm::vec3(p.start_forward.y, -p.start_forward.x, 0.0f));
    // Bank is applied first, then pitch, then heading. The bank and pitch axes are therefore those
    // of the start, not the turned ones.
    glm::mat4 frame = glm::translate(glm::mat4(1.0f), p.position) *
                      glm::rotate(glm::mat4(1.0f), p.heading, glm::vec3(0.0f, 0.0f, 1.0f)) *
                      glm::rotate(glm::mat4(1.0f), p.pitch, right) *
                      glm::rotate(glm::mat4(1.0f), p.bank, p.start_forward) * p.base_rotation;
    write_frame(frame);
    update_chase_camera(dt, forward);
}

// ---- Chase camera -------------------------------------------------------------

void update_chase_camera(float dt, const glm::vec3& forward) {
    const PossessState& p = possess;
    const float k = walk_units_per_metre();
    const glm::vec3 f = turned_about_z(forward, deg(p.chase_yaw));
    const float pitch = deg(p.chase_pitch);
    // A positive chase_pitch looks down from above and behind.
    glm::vec3 d = f * std::cos(pitch) - glm::vec3(0.0f, 0.0f, std::sin(pitch));
    if (glm::length(d) <= 0.0f) return;
    d = glm::normalize(d);
    glm::vec3 right(d.y, -d.x, 0.0f);
    right = glm::length(right) > 0.0f ? glm::normalize(right) : glm::vec3(1.0f, 0.0f, 0.0f);
    const glm::vec3 up = glm::cross(right, d);
    // Closes 6 dt of the remaining gap, 20 percent at 1/30 s; from 1/6 s on it arrives in one
    // step.
    const float s = std::min(1.0f, 6.0f * dt);
    const ViewportCamera& c = main_camera;
    const glm::vec3 wanted_target(p.position.x, p.position.y, p.position.z + 0.3f * p.radius);
    const glm::vec3 target = c.target + (wanted_target - c.target) * s;
    const float distance = c.distance + (std::max(1.5f * k, 3.0f * p.radius) * p.chase_zoom - c.distance) * s;
    const glm::quat rotation =
        glm::normalize(glm::slerp(look_rotation(c.direction, c.up), look_rotation(d, up), s));
    set_camera_pose(target, rotation, distance);
}
