/*
 * Finds a landing point by throwing an arc and moves the rig there. Each frame vr_teleport_step
 * decides from the left controller's trigger, or from a two-handed slingshot when hands are
 * tracked, whether the user is aiming, and if so rebuilds the arc. Letting go applies the landing
 * point of the last arc and clears the aim. Arc and landing are kept in tracking space, while hits
 * are tested in world space through the rig.
 */
#include "vr/vr_teleport.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "present/present.h"
#include "present/walk.h"
#include "scene/picking.h"
#include "scene/scene.h"
#include "vr/vr.h"
#include "vr/vr_hands.h"

namespace {

// The arc: 22 ms steps under gravity (9.81 m/s^2 per step as a speed change
// and its extra drop), no hits within the first 0.35 m, at most 140 steps,
// and nothing below 60 m under the floor.
constexpr float kStep = 0.022f;
// 9.81 x 0.022, the speed lost in one step.
constexpr float kSpeedDrop = 0.21582f;
// Half of 9.81 x 0.022 squared. With it the step lands exactly on the parabola instead of drifting
// above it.
constexpr float kExtraDrop = 0.0023740202f;
constexpr float kNoHitPath = 0.35f;
constexpr int kMaxSteps = 140;
constexpr float kLowest = -60.0f;

glm::vec3 transform_point(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }

// The first point along the segment a -> b (world) that hits a CAD surface
// or an occupied scan cell.
bool segment_hit(const glm::vec3& a, const glm::vec3& b, float length, glm::vec3& hit) {
    // Needs a length above zero. The direction is then a unit vector, so the pick distance t can
    // be compared with length.
    const glm::vec3 dir = (b - a) / length;
    if (!scene_models.empty()) {
        float t = 0.0f;
        int32_t model = -1, node = -1;
        if (pick_cad_part(a, dir, t, model, node, false) && t <= length) {
            hit = a + dir * t;
            return true;
        }
    }
    const CollisionVoxels& grid = collision_voxels;
    if (grid.cells.empty() || grid.cell_size <= 0.0f) return false;
    const float c = grid.cell_size;
    // Samples at most half a cell apart, so cells are hard to step over: length 0.22 with cells of
    // 0.1 gives 5 samples, 0.044 apart. The start point is left out, as it was the end of the
    // previous segment.
    const int n = std::max(1, int(std::ceil(length / (0.5f * c))));
    for (int j = 1; j <= n; ++j) {
        const glm::vec3 s = a + (float(j) / float(n)) * (b - a);
        const VoxelCell* cell =
            grid.cells.find(voxel_key(voxel_cell_index(s.x, c), voxel_cell_index(s.y, c), voxel_cell_index(s.z, c)));
        // A cell with a count of 1 is taken as stray and does not stop the arc.
        if (cell && cell->count > 1) {
            hit = glm::vec3(s.x, s.y, cell->top);
            return true;
        }
    }
    return false;
}

// A pose at origin throwing along direction (its -Z).
glm::mat4 throw_pose(const glm::vec3& origin, const glm::vec3& direction) {
    // Only the third and fourth columns are set, which are the two vr_teleport_arc reads; the
    // result is not a proper rotation.
    glm::mat4 pose(1.0f);
    pose[2] = glm::vec4(-direction, 0.0f);
    pose[3] = glm::vec4(origin, 1.0f);
    return pose;
}

void clear_aim() {
    vr_state.teleport_aiming = false;
    vr_state.arc_points.clear();
}

}  // namespace

// Speed is in metres per second of tracking space, so the arc looks the same at table size and at
// life size. An arc that meets neither a surface nor the floor leaves landing_valid false.
void vr_teleport_arc(const glm::mat4& pose, float speed) {
    VrState& v = vr_state;
    v.arc_points.clear();
    v.landing_valid = false;
    const glm::mat4 inv = glm::inverse(v.rig);
    const float c = glm::length(glm::vec3(v.rig[0]));
    ensure_collision_grid();

    glm::vec3 p(pose[3]);
    glm::vec3 vel = -glm::vec3(pose[2]) * speed;
    v.arc_points.push_back(p);
    float travelled = 0.0f;
    bool crossed = false;
    glm::vec3 floor_point(0.0f);
    size_t floor_count = 0;
    for (int step = 1; step <= kMaxSteps; ++step) {
        // Uses the speed from before this step's drop, which the half-step term on the next line
        // relies on.
        glm::vec3 next = p + vel * kStep;
        next.y -= kExtraDrop;
        vel.y -= kSpeedDrop;
        const glm::vec3 a = transform_point(v.rig, p), b = transform_point(v.rig, next);
        const float length = glm::length(b - a);
        travelled += glm::length(next - p);
        glm::vec3 h(0.0f);
        if (travelled > kNoHitPath && length > 1e-6f && segment_hit(a, b, length, h)) {
            // Land a little short of the hit, on the support below it.
            const glm::vec3 dir = (b - a) / length;
            // Backs off 0.15 m, scaled to world units, so the user does not end up inside a wall
            // that was hit.
            const glm::vec3 q = h - dir * (0.15f * c);
            float height = 0.0f;
            glm::vec3 landing = q;
            if (ground_height_below(q, std::max(h.z, q.z) + 0.05f * c, 200.0f * c, height)) {
                landing.z = height;
            } else {
                // No ground was found below, so the landing goes to the tracking floor, straight
                // down from that point.
                glm::vec3 t = transform_point(inv, q);
                t.y = 0.0f;
                landing = transform_point(v.rig, t);
            }
            const glm::vec3 hit_tracking = transform_point(inv, h);
            v.arc_points.push_back(hit_tracking);
            v.landing_point = transform_point(inv, landing);
            // A second piece is drawn from the hit down to the landing, unless the two are within
            // 2 cm.
            if (glm::distance(v.landing_point, hit_tracking) > 0.02f) v.arc_points.push_back(v.landing_point);
            v.landing_valid = true;
            return;
        }
        // The floor crossing is only remembered, and the arc goes on, because a surface below the
        // floor may still be hit and takes precedence.
        if (!crossed && next.y <= 0.0f && p.y > 0.0f) {
            crossed = true;
            // Linear between the two points: from 0.1 above to 0.3 below, the crossing is a
            // quarter of the way.
            floor_point = p + (next - p) * (p.y / (p.y - next.y));
            floor_count = v.arc_points.size();
        }
        v.arc_points.push_back(next);
        p = next;
        if (next.y < kLowest || step == kMaxSteps) break;
    }
    if (crossed) {
        // Nothing was hit, so the points under the floor are dropped and the arc ends at the
        // crossing.
        v.arc_points.resize(floor_count);
        v.arc_points.push_back(floor_point);
        v.landing_point = floor_point;
        v.landing_valid = true;
    }
}

void apply_vr_teleport() {
    VrState& v = vr_state;
    const glm::vec3 head(v.head_pose[3]);
    // The shift takes the floor point under the head, not the tracking origin, to the landing, so
    // the user stands on the target wherever they are in the room. Heading and scale are
    // unchanged.
    const glm::vec3 p0 = transform_point(v.rig, glm::vec3(head.x, 0.0f, head.z));
    const glm::vec3 p1 = transform_point(v.rig, v.landing_point);
    v.rig = glm::translate(glm::mat4(1.0f), p1 - p0) * v.rig;
    v.flash = 1.0f;
    vr_hand_source.pulse(0, 0.5f, 0.06f);
}

// Pull in metres to speed: 4 at 0.08 or less, 8.5 at 0.23, and 13 from 0.38 on.
float vr_slingshot_speed(float pull) { return 4.0f + 9.0f * std::clamp((pull - 0.08f) / 0.3f, 0.0f, 1.0f); }

void vr_teleport_step(const VrHandInput input[2], const VrHandJoints joints[2], const bool grabbed[2]) {
    VrState& v = vr_state;
    const VrHandInput &l = input[0], &r = input[1];
    const bool left_holds = v.grab_mode != 0 && v.grab_hand == 0;
    if (!l.from_hand) {
        v.slingshot_active = false;
        // Armed only by a press that grabbed nothing, so holding a part with the trigger does not
        // start an aim.
        if (l.trigger_pressed && !grabbed[0]) v.teleport_armed = true;
        if (l.trigger < 0.4f) v.teleport_armed = false;
        if (l.trigger >= 0.4f && v.teleport_armed && l.aim_valid && !v.two_hand_active && !v.menu_shown &&
            !possess.active && l.trigger > 0.6f && !left_holds) {
            vr_teleport_arc(l.aim, 7.0f);
            v.teleport_aiming = true;
            return;
        }
        // Reached once the aim conditions no longer hold: a trigger at 0.8 aims, and easing it to
        // 0.55 jumps. An open menu or a two-hand grab cancels instead. Clearing the aim next makes
        // the jump happen once.
        if (v.teleport_aiming && v.landing_valid && !v.menu_shown && !v.two_hand_active) apply_vr_teleport();
        clear_aim();
        return;
    }

    // The slingshot: a right pinch drawn back from the left palm.
    bool rebuilt = false;
    // Losing either hand cancels the shot without a jump.
    if (!(joints[0].valid && r.from_hand && joints[1].valid)) {
        v.slingshot_active = false;
        clear_aim();
        return;
    }
    const glm::vec3 palm = vr_palm_point(joints[0]), pinch = vr_pinch_point(joints[1]);
    const float d = glm::distance(palm, pinch);
    // The pinch has to start within 12 cm of an open left palm, with neither hand busy; after that
    // it may be drawn out to any distance.
    if (!v.slingshot_active && r.trigger_pressed && !grabbed[1] && !v.two_hand_active && !v.menu_shown &&
        !possess.active && v.grab_mode == 0 && l.trigger <= 0.4f && d < 0.12f) {
        v.slingshot_active = true;
        vr_hand_source.pulse(1, 0.3f, 0.03f);
    }
    if (v.slingshot_active && r.trigger >= 0.4f) {
        if (v.two_hand_active || v.menu_shown || possess.active) {
            v.slingshot_active = false;
        } else if (d > 0.08f) {
            // Thrown from the palm, away from the pinch. The pull is above 0.08 here, so the
            // division by d is well defined.
            vr_teleport_arc(throw_pose(palm, (palm - pinch) / d), vr_slingshot_speed(d));
            v.teleport_aiming = true;
            v.teleport_armed = false;
            rebuilt = true;
        }
    } else if (v.slingshot_active) {
        // On release the pinch must still be drawn out. An aim from the last frame is needed too,
        // and moving the pinch back to the palm has already cleared it.
        if (d > 0.08f && v.teleport_aiming && v.landing_valid) apply_vr_teleport();
        v.slingshot_active = false;
    }
    // A frame that built no arc drops the old one, so it is neither shown nor used later.
    if (!rebuilt) clear_aim();
}
