/*
 * Moves parts of models along hinge and slider joints, and creates, edits and checks those joints.
 * A joint's value is not stored: joint_value derives it by comparing the node's local matrix with
 * the joint's rest matrix, and set_joint_value writes the pose for a value into the node's edit
 * record. The gizmo drag, the reach solver, the glide and the clearance sweep all go through that
 * pair. Axis and rest are kept in the frame of the node's parent, and angles are in degrees,
 * slides in metres. Joint edits push an undo step before they change anything.
 */
#include "edit/joints.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <imgui.h>

#include "analysis/analysis.h"
#include "analysis/clash.h"
#include "analysis/measurement.h"
#include "analysis/part_geometry.h"
#include "edit/edit.h"
#include "edit/manipulator.h"
#include "platform/status_message.h"
#include "platform/uid.h"
#include "scene/hierarchy.h"
#include "scene/layers.h"
#include "scene/picking.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"
#include "scene/undo.h"

bool joints_drive_dragging = true;
// There is one drag, one glide, one sweep result and one waiting pick at a time; starting another
// replaces what was there.
JointDrag joint_drag;
JointAnimation joint_animation;
JointSweep joint_sweep;
JointPick joint_pick;

namespace {

constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kRadiansPerDegree = 0.017453292f;

// Slider values are metres and geometry is in scene units, so code divides by this to get units:
// 0.5 m at 0.001 m per unit is 500 units. The floor keeps that division finite when the scale is
// zero or negative.
float mpu() { return std::max(1e-6f, metres_per_unit); }

glm::mat4 translation(const glm::vec3& t) { return glm::translate(glm::mat4(1.0f), t); }

// A zero axis falls back to Z, since dividing by its length would give NaN.
glm::vec3 axis_unit(const glm::vec3& a) {
    const float l = glm::length(a);
    return l > 0.0f ? a / l : glm::vec3(0.0f, 0.0f, 1.0f);
}

// The point node_local_matrix turns and scales the node about.
glm::vec3 node_pivot_point(const SceneMesh& m, int32_t node) {
    // A negative node becomes a huge index and fails both range checks, which gives the origin.
    const size_t n = size_t(node);
    glm::vec3 p = n < m.nodePivot.size() ? m.nodePivot[n] : glm::vec3(0.0f);
    if (n < m.nodeEdits.size()) p += m.nodeEdits[n].pivotOffset;
    return p;
}

// Where the node's local point lands in the world, from the edit records, so
// that it is current before the node matrices are refreshed.
glm::vec3 node_point_in_world(const SceneMesh& m, int32_t node, const glm::vec3& local) {
    // Read from right to left: the node's own edit, then its ancestors' edits, then the model's
    // placement.
    return glm::vec3(model_world_matrix(m) * node_chain_matrix(m, node) * node_local_matrix(m, node) *
                     glm::vec4(local, 1.0f));
}

}  // namespace

// ============================================================================
// [SECTION] Model and kinematics
// ============================================================================

int32_t joint_model_index(const Joint& joint) {
    // Joints refer to their model by name, so the index is looked up on each call. A result of 0
    // or more also promises that joint.node is a valid index into that model's nodeEdits, which
    // callers rely on.
    const int32_t m = find_model_by_name(joint.model);
    if (m < 0 || joint.node < 0) return -1;
    if (size_t(joint.node) >= scene_models[size_t(m)].nodeEdits.size()) return -1;
    return m;
}

// The motion away from rest, in the parent's frame. A hinge moves its origin to zero, turns, and
// moves back, so points on the axis stay put. A slider uses the axis as it stands, so the axis
// must have length 1 for the value to be metres. Other types do not move.
glm::mat4 joint_motion_matrix(const Joint& joint, float value) {
    if (joint.type == kJointHinge) {
        return translation(joint.origin) *
               glm::rotate(glm::mat4(1.0f), value * kRadiansPerDegree, axis_unit(joint.axis)) *
               translation(-joint.origin);
    }
    if (joint.type == kJointSlider) return translation(joint.axis * (value / mpu()));
    return glm::mat4(1.0f);
}

float joint_value(const Joint& joint) {
    const int32_t m = joint_model_index(joint);
    if (m < 0 || (joint.type != kJointHinge && joint.type != kJointSlider)) return 0.0f;
    // set_joint_value makes the local matrix motion * rest, so multiplying by the inverse of rest
    // leaves the motion alone.
    const glm::mat4 d = node_local_matrix(scene_models[size_t(m)], joint.node) * glm::inverse(joint.rest);
    if (joint.type == kJointSlider)
        return glm::dot(glm::vec3(d * glm::vec4(joint.origin, 1.0f)) - joint.origin, joint.axis) * mpu();
    const glm::vec3 a = axis_unit(joint.axis);
    // Turns a vector that is square to the axis and measures the angle it went through: after a
    // motion of 30 degrees, w stands 30 degrees from u. Taking out the part along the axis ignores
    // any tilt. The result lies within -180 to 180, so a turn of 200 reads as -160.
    const glm::vec3 u = perpendicular_unit(a);
    glm::vec3 w = glm::mat3(d) * u;
    w -= glm::dot(w, a) * a;
    return std::atan2(glm::dot(glm::cross(u, w), a), glm::dot(u, w)) * kDegreesPerRadian;
}

// Poses the node for a value, within the limits, and takes no undo step. Without update_world the
// edit record is right but the node matrices are old until update_model_nodes runs; this lets a
// solver make many small moves cheaply.
void set_joint_value(const Joint& joint, float value, bool update_world) {
    const int32_t mi = joint_model_index(joint);
    if (mi < 0) return;
    SceneMesh& m = scene_models[size_t(mi)];
    float v = value;
    // The limits are sorted first because lo may have been set above hi, and std::clamp needs them
    // in order.
    if (joint.type == kJointFixed)
        v = 0.0f;
    else if (joint.limited)
        v = std::clamp(v, std::min(joint.lo, joint.hi), std::max(joint.lo, joint.hi));
    const glm::mat4 local = joint_motion_matrix(joint, v) * joint.rest;
    const TrsDegrees trs = decompose_trs_degrees(local);
    NodeEdit& e = m.nodeEdits[size_t(joint.node)];
    const glm::vec3 p = node_pivot_point(m, joint.node);
    e.euler = trs.euler;
    e.scale = trs.s;
    // The edit turns and scales about the pivot, so its position is how far the pivot itself
    // moves. With an identity rest, a pivot at (1, 0, 0) and a 90 degree turn about Z through the
    // origin, the pivot lands on (0, 1, 0) and pos is (-1, 1, 0).
    e.pos = glm::vec3(local * glm::vec4(p, 1.0f)) - p;
    if (update_world) update_model_nodes(m);
    scene_modified = true;
}

// The node's own edit is left out, so the frame stays still while the joint moves. A joint without
// a live model gets the identity.
glm::mat4 joint_parent_frame(const Joint& joint) {
    const int32_t m = joint_model_index(joint);
    if (m < 0) return glm::mat4(1.0f);
    const SceneMesh& model = scene_models[size_t(m)];
    return model_world_matrix(model) * node_chain_matrix(model, joint.node);
}

void joint_world_axis(const Joint& joint, glm::vec3& origin, glm::vec3& direction) {
    const glm::mat4 f = joint_parent_frame(joint);
    origin = glm::vec3(f * glm::vec4(joint.origin, 1.0f));
    // The fourth component 0 keeps translation out of the direction, and normalizing removes scale
    // from the model or the ancestors.
    direction = glm::normalize(glm::vec3(f * glm::vec4(joint.axis, 0.0f)));
}

// Stores a world axis in the parent's frame. The rest matrix is not touched, so a caller that
// changes the axis of a posed joint must also take a new rest. A direction shorter than 1e-9
// becomes Z.
void set_joint_axis_world(Joint& joint, const glm::vec3& point, const glm::vec3& direction) {
    const glm::mat4 inv = glm::inverse(joint_parent_frame(joint));
    joint.origin = glm::vec3(inv * glm::vec4(point, 1.0f));
    const glm::vec3 d = glm::vec3(inv * glm::vec4(direction, 0.0f));
    const float l = glm::length(d);
    joint.axis = l > 1e-9f ? d / l : glm::vec3(0.0f, 0.0f, 1.0f);
}

// Call this after the node has its new parent, with the parent frame saved before the change. The
// matrix a takes old parent coordinates to new ones; applying it to origin, axis and rest alike
// keeps the axis in place in the world and, where a does not scale, keeps the joint's value.
void transform_joint_frame(Joint& joint, const glm::mat4& old_parent_frame) {
    const glm::mat4 a = glm::inverse(joint_parent_frame(joint)) * old_parent_frame;
    joint.origin = glm::vec3(a * glm::vec4(joint.origin, 1.0f));
    joint.axis = glm::normalize(glm::vec3(a * glm::vec4(joint.axis, 0.0f)));
    joint.rest = a * joint.rest;
}

glm::vec3 perpendicular_unit(const glm::vec3& v) {
    // Crossing with X fails for a vector along X, so Y is used once x reaches 0.9: (1, 0, 0) gives
    // (0, 0, 1). The input is expected to have unit length.
    const glm::vec3 h = std::fabs(v.x) < 0.9f ? glm::vec3(1.0f, 0.0f, 0.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
    return glm::normalize(glm::cross(v, h));
}

int32_t find_joint_of_node(int32_t model, int32_t node) {
    if (model < 0 || size_t(model) >= scene_models.size() || joints.empty()) return -1;
    const std::string& name = scene_models[size_t(model)].name;
    // The first match wins, whatever its type; fixed joints are found too.
    for (size_t j = 0; j < joints.size(); ++j)
        if (joints[j].node == node && joints[j].model == name) return int32_t(j);
    return -1;
}

// Collects the movable joints that carry a node, nearest first, by walking up its parents. Nodes
// without a joint are passed over. A fixed joint ends the walk, so joints above it are not used to
// move the part.
std::vector<int32_t> joint_chain_of_node(int32_t model, int32_t node) {
    std::vector<int32_t> chain;
    if (model < 0 || size_t(model) >= scene_models.size() || node < 0) return chain;
    const SceneMesh& m = scene_models[size_t(model)];
    // The step bound keeps a corrupted parent loop from hanging the caller.
    for (size_t steps = 0; node >= 0 && size_t(node) < m.hierarchy.size() && steps <= m.hierarchy.size(); ++steps) {
        const int32_t j = find_joint_of_node(model, node);
        if (j >= 0 && joints[size_t(j)].type == kJointFixed) break;
        if (j >= 0) chain.push_back(j);
        node = m.hierarchy[size_t(node)].parent;
    }
    return chain;
}

// Expects a valid model and node, since both are indexed without a check. The present pose becomes
// value 0, and the index of the new joint is returned.
int32_t create_joint(int32_t model, int32_t node, int32_t type) {
    push_undo_joints(model);
    const SceneMesh& m = scene_models[size_t(model)];
    Joint j;
    j.uid = int32_t(new_uid());
    j.model = m.name;
    j.node = node;
    j.nodeName = m.hierarchy[size_t(node)].name;
    j.type = type;
    j.name = node_name_or_number(m, node) +
             (type == kJointHinge ? " hinge" : type == kJointSlider ? " slider" : " fixed");
    j.axis = glm::vec3(0.0f, 0.0f, 1.0f);
    j.origin = glm::vec3(0.0f);
    j.limited = true;
    // A slider starts with 0 to 1 metre, the other types with -90 to 90 degrees.
    j.lo = type == kJointSlider ? 0.0f : -90.0f;
    j.hi = type == kJointSlider ? 1.0f : 90.0f;
    j.home = 0.0f;
    j.rest = node_local_matrix(m, node);
    const ItemRef part{ItemKind::part, model, node, item_stamp};
    glm::mat4 gizmo(1.0f), parent(1.0f);
    glm::vec3 pivot(0.0f);
    // The axis is set through the joint's model name and node, so those must already be filled in.
    // It goes along world Z through the gizmo's position; without a gizmo frame the local Z axis
    // through the parent's origin remains.
    if (item_gizmo_frame(part, gizmo, parent, pivot))
        set_joint_axis_world(j, glm::vec3(gizmo[3]), glm::vec3(0.0f, 0.0f, 1.0f));
    joints.push_back(j);
    scene_modified = true;
    return int32_t(joints.size()) - 1;
}

// ============================================================================
// [SECTION] Drag and reach
// ============================================================================

bool joint_gizmo_drag(const glm::mat4& view, const glm::mat4& projection, bool snap, bool blocked) {
    // Runs once per frame. While idle it places the gizmo on the selected part; when the gizmo is
    // grabbed it saves the start; while held it poses the joints; on release it ends the drag. A
    // part with its own movable joint moves that joint only, and any other part pulls on the
    // joints above it.
    JointDrag& d = joint_drag;
    const ItemRef ref = selection;
    if (!item_ref_is_valid(ref) || ref.kind != ItemKind::part) {
        d.active = false;
        return false;
    }
    const int32_t m = ref.object, n = ref.node;
    const int32_t j = find_joint_of_node(m, n);
    const bool own = j >= 0 && joints[size_t(j)].type != kJointFixed;
    const bool hinge = own && joints[size_t(j)].type == kJointHinge;

    // Rebuilt only while idle: during a drag the gizmo library moves this matrix, and rebuilding
    // it would throw the drag away.
    if (!d.active) {
        if (own) {
            glm::vec3 o, a;
            joint_world_axis(joints[size_t(j)], o, a);
            glm::vec3 x = perpendicular_unit(a);
            // The ring's zero follows the part.
            if (hinge) x = glm::mat3(glm::rotate(glm::mat4(1.0f), joint_value(joints[size_t(j)]) * kRadiansPerDegree, a)) * x;
            // The joint axis is the gizmo's Z column, which is why the operations below are Z only
            // in local mode.
            d.gizmo = glm::mat4(glm::vec4(x, 0.0f), glm::vec4(glm::cross(a, x), 0.0f), glm::vec4(a, 0.0f),
                                glm::vec4(o, 1.0f));
        } else {
            glm::mat4 gizmo(1.0f), parent(1.0f);
            glm::vec3 pivot(0.0f);
            d.gizmo = glm::mat4(1.0f);
            if (item_gizmo_frame(ref, gizmo, parent, pivot)) d.gizmo[3] = glm::vec4(glm::vec3(gizmo[3]), 1.0f);
        }
    }

    const gizmo::OPERATION op = hinge ? gizmo::ROTATE_Z : own ? gizmo::TRANSLATE_Z : gizmo::TRANSLATE;
    const gizmo::MODE mode = own ? gizmo::LOCAL : gizmo::WORLD;
    // Snap steps are 5 degrees for a hinge and 0.01 m otherwise, which is 10 units at 0.001 m per
    // unit.
    const float step = hinge ? 5.0f : 0.01f / mpu();
    const float steps[3] = {step, step, step};

    bool changed = false, in_use = false;
    // Manipulate changes the matrix in place, so the drag's start must be copied before the call
    // or its first movement would be lost.
    const glm::mat4 before = d.gizmo;
    // When blocked, in_use stays false, so a running drag ends below.
    if (!blocked) {
        gizmo::SetOrthographic(false);
        gizmo::SetDrawlist(ImGui::GetBackgroundDrawList());
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        gizmo::SetRect(0.0f, 0.0f, display.x, display.y);
        changed = gizmo::Manipulate(glm::value_ptr(view), glm::value_ptr(projection), op, mode,
                                    glm::value_ptr(d.gizmo), nullptr, snap ? steps : nullptr);
        in_use = gizmo::IsUsing();
    }

    if (in_use && !d.active) {
        d.active = true;
        d.start = before;
        push_undo_model_tree(m);  // the whole drag is one undo step
        d.chain = own ? std::vector<int32_t>{j} : joint_chain_of_node(m, n);
        d.startValues.clear();
        // These values are the base for the whole drag and also the pose that a spring-back
        // returns to.
        for (int32_t c : d.chain) d.startValues.push_back(joint_value(joints[size_t(c)]));
        const SceneMesh& model = scene_models[size_t(m)];
        // The gizmo's start position in the part's own coordinates, so the same spot on the part
        // can be followed while the joints move.
        d.grab = glm::vec3(glm::inverse(model_world_matrix(model) * node_chain_matrix(model, n) *
                                        node_local_matrix(model, n)) *
                           glm::vec4(glm::vec3(d.start[3]), 1.0f));
    }

    if (d.active && changed && !d.chain.empty()) {
        if (own) {
            // The movement since the start in the gizmo's own axes: the first column holds the
            // cosine and sine of the turn, and the last column's z holds the slide. It is added to
            // the start value, not to the present one, so rounding does not build up: 30 degrees
            // plus a turn of 20 sets 50.
            const glm::mat4 motion = glm::inverse(d.start) * d.gizmo;
            const float v = hinge ? std::atan2(motion[0][1], motion[0][0]) * kDegreesPerRadian
                                  : motion[3][2] * mpu();
            set_joint_value(joints[size_t(d.chain[0])], d.startValues[0] + v, true);
        } else {
            solve_joint_chain_reach(m, d.chain, n, d.grab, glm::vec3(d.gizmo[3]), 16);
        }
        scene_modified = true;
    }

    if (!in_use && d.active) {
        d.active = false;
        // The parts glide back to where they began, so the drag leaves nothing to undo and its
        // step is dropped.
        if (spring_back) {
            animate_joints_to(d.chain, d.startValues);
            if (!undo_stack.empty()) undo_stack.pop_back();
        }
    }
    return in_use;
}

// Cyclic coordinate descent: each joint in turn takes the value that brings the grabbed point
// nearest to the target while the others hold still, and the rounds repeat until it is close
// enough. Limits apply at each step, so an unreachable target ends with a remainder. Returns that
// distance in scene units.
float solve_joint_chain_reach(int32_t model, const std::vector<int32_t>& chain, int32_t node,
                              const glm::vec3& grab, const glm::vec3& target, int32_t iterations) {
    SceneMesh& m = scene_models[size_t(model)];
    // 0.1 mm to stop and 0.001 mm as the shortest usable arm, both in scene units.
    const float tol = 0.0001f / mpu(), eps = 0.000001f / mpu();
    glm::vec3 p = node_point_in_world(m, node, grab);
    for (int32_t it = 0; it < iterations; ++it) {
        for (int32_t c : chain) {
            if (c < 0 || size_t(c) >= joints.size()) continue;
            const Joint& joint = joints[size_t(c)];
            glm::vec3 o, a;
            joint_world_axis(joint, o, a);
            // Taken again for each joint because the one before has just moved the part.
            p = node_point_in_world(m, node, grab);
            const float cur = joint_value(joint);
            if (joint.type == kJointHinge) {
                glm::vec3 pv = p - o, tv = target - o;
                // A hinge can only turn the point within the plane square to its axis, so both
                // arms lose their part along it before the angle is taken.
                pv -= glm::dot(pv, a) * a;
                tv -= glm::dot(tv, a) * a;
                // With the point or the target on the axis there is no angle to find, so the hinge
                // is left as it is.
                if (glm::length(pv) >= eps && glm::length(tv) >= eps)
                    set_joint_value(joint, cur + std::atan2(glm::dot(glm::cross(pv, tv), a), glm::dot(pv, tv)) *
                                                     kDegreesPerRadian,
                                    false);
            } else if (joint.type == kJointSlider) {
                // Only the distance along the axis can be closed: with 1 m per unit and a target 2
                // units further along the axis, the value grows by 2.
                set_joint_value(joint, cur + glm::dot(target - p, a) * mpu(), false);
            }
        }
        p = node_point_in_world(m, node, grab);
        if (glm::length(p - target) < tol) break;
    }
    // The steps above skip the node matrices, as node_point_in_world reads the edit records. One
    // refresh at the end is enough.
    update_model_nodes(m);
    return glm::length(node_point_in_world(m, node, grab) - target);
}

// ============================================================================
// [SECTION] Animation
// ============================================================================

void animate_joints_to(const std::vector<int32_t>& indices, const std::vector<float>& targets) {
    animate_joints_to_at(indices, targets, pose_animation_clock());
}

// Replaces a glide that is still running and starts from where the joints stand now. Indices and
// targets are paired by position, and extras in the longer list are ignored.
void animate_joints_to_at(const std::vector<int32_t>& indices, const std::vector<float>& targets, double now) {
    JointAnimation& a = joint_animation;
    a.running = false;
    a.entries.clear();
    a.startTime = now;
    for (size_t i = 0; i < indices.size() && i < targets.size(); ++i) {
        const int32_t j = indices[i];
        // A dead index still gets an entry, starting at 0, which the tick then passes over.
        const float start = j >= 0 && size_t(j) < joints.size() ? joint_value(joints[size_t(j)]) : 0.0f;
        a.entries.push_back({targets[i], start, j});
    }
    a.running = !a.entries.empty();
}

void tick_joint_animation() { tick_joint_animation_at(pose_animation_clock()); }

void tick_joint_animation_at(double now) {
    JointAnimation& a = joint_animation;
    if (!a.running) return;
    if (drag_in_progress) {
        a.running = false;  // a new drag cancels the glide
        return;
    }
    // The last frame lands exactly on the targets, whatever the clock's rounding.
    const double elapsed = now - a.startTime;
    const double t = elapsed >= kJointAnimationSeconds - 1e-9 ? 1.0 : std::clamp(elapsed / kJointAnimationSeconds, 0.0, 1.0);
    // Fast at first and slow at the end: half the time gives 1 - 0.5 * 0.5 * 0.5 = 0.875 of the
    // way.
    const float e = float(1.0 - (1.0 - t) * (1.0 - t) * (1.0 - t));
    // Each value is worked out from the stored start, so the path does not depend on the frame
    // rate. Indices are checked again because joints may have been removed since the glide began.
    for (const JointAnimationEntry& en : a.entries)
        if (en.joint >= 0 && size_t(en.joint) < joints.size())
            set_joint_value(joints[size_t(en.joint)], en.start + (en.target - en.start) * e, true);
    if (t >= 1.0) a.running = false;
}

// ============================================================================
// [SECTION] Sweep clearance
// ============================================================================

void sweep_joint_clearance(int32_t j, int32_t steps) {
    // Moves the real part through its range, looks for crossings with other parts at each
    // position, and then puts the part back. It blocks until done and leaves its result in
    // joint_sweep.
    if (j < 0 || size_t(j) >= joints.size() || steps < 1) return;
    const Joint joint = joints[size_t(j)];
    const int32_t mi = joint_model_index(joint);
    if (mi < 0 || joint.type == kJointFixed) return;

    // The check must leave the part exactly as it found it, even one posed
    // outside its limits, and must not count as an edit.
    const NodeEdit edit_before = scene_models[size_t(mi)].nodeEdits[size_t(joint.node)];
    const bool modified_before = scene_modified;

    // Without limits a hinge sweeps the full turn and a slider 0 to 1 m.
    float a = -180.0f, b = 180.0f;
    if (joint.limited) {
        a = joint.lo;
        b = joint.hi;
    } else if (joint.type == kJointSlider) {
        a = 0.0f;
        b = 1.0f;
    }

    const SceneMesh& model = scene_models[size_t(mi)];
    std::vector<int32_t> moving;
    collect_subtree_instances(model, joint.node, moving);
    // Flags by instance index, so the inner loop can ask about a part without searching the list.
    std::vector<uint8_t> is_moving(model.model ? model.model->nodes.size() : 0, 0);
    std::vector<uint8_t> is_ignored(is_moving.size(), 0);
    for (int32_t k : moving)
        if (k >= 0 && size_t(k) < is_moving.size()) is_moving[size_t(k)] = 1;
    const int32_t parent = model.hierarchy[size_t(joint.node)].parent;
    // Leaves out the parts that share the joint's parent node, which often touch at the joint
    // itself. The moving parts are under that parent too, so they are excluded here.
    if (joint_sweep.ignoreParent && parent >= 0) {
        std::vector<int32_t> under_parent;
        collect_subtree_instances(model, parent, under_parent);
        for (int32_t k : under_parent)
            if (k >= 0 && size_t(k) < is_ignored.size() && !is_moving[size_t(k)]) is_ignored[size_t(k)] = 1;
    }

    // This is a setting stored among the results, so it is carried over the reset.
    const bool ignore_parent = joint_sweep.ignoreParent;
    joint_sweep = JointSweep{};
    joint_sweep.ignoreParent = ignore_parent;
    joint_sweep.uid = joint.uid;
    joint_sweep.positions = steps + 1;
    // Eight paths for each moving part, one per box corner, each with one point per position.
    joint_sweep.tracks.assign(moving.size() * 8, {});

    const float tol = live_clash_tolerance_m / mpu();
    // For each still part, the lowest and highest value at which it was hit. Gaps are not kept:
    // hits at 10 and at 40 give 10 to 40.
    std::map<std::pair<int32_t, int32_t>, std::pair<float, float>> hit_ranges;

    for (int32_t s = 0; s <= steps; ++s) {
        // Both ends are included: from -90 to 90 in 36 steps, s = 18 gives 0.
        const float v = float(s) * (b - a) / float(steps) + a;
        set_joint_value(joint, v, true);
        const SceneMesh& jm = scene_models[size_t(mi)];

        // Starts inside out, so the first part's box replaces it; it ends as the box around all
        // moving parts.
        glm::vec3 box_lo(1e30f), box_hi(-1e30f);
        for (size_t k = 0; k < moving.size(); ++k) {
            glm::vec3 lo, hi;
            part_bounds_in_world(jm, moving[k], lo, hi);
            box_lo = glm::min(box_lo, lo);
            box_hi = glm::max(box_hi, hi);
            // The bits of c choose the corner: c = 5 takes the high x, the low y and the high z.
            for (int c = 0; c < 8; ++c)
                joint_sweep.tracks[8 * k + size_t(c)].push_back(
                    glm::vec3(c & 1 ? hi.x : lo.x, c & 2 ? hi.y : lo.y, c & 4 ? hi.z : lo.z));
        }

        std::vector<ClashPart> parts;
        std::vector<uint8_t> mask;
        for (size_t i = 0; i < scene_models.size(); ++i) {
            const SceneMesh& other = scene_models[i];
            if (!other.visible || !other.model) continue;
            const size_t count = std::min(other.model->nodes.size(), other.instanceMatrix.size());
            for (size_t k = 0; k < count; ++k) {
                if (k < other.instanceHidden.size() && other.instanceHidden[k]) continue;
                // Moving parts go in without a box test and are marked 1. Still parts are marked 0
                // and go in only if their box meets the box of the moving parts, which spares the
                // exact test for the rest. mask and parts must grow together, as entry i of one
                // describes entry i of the other.
                const bool own_model = int32_t(i) == mi;
                if (own_model && is_moving[k]) {
                    mask.push_back(1);
                } else if (own_model && is_ignored[k]) {
                    continue;
                } else {
                    glm::vec3 lo, hi;
                    part_bounds_in_world(other, int32_t(k), lo, hi);
                    if (glm::any(glm::greaterThan(lo, box_hi)) || glm::any(glm::lessThan(hi, box_lo))) continue;
                    mask.push_back(0);
                }
                parts.push_back({other.model.get(), int32_t(i), int32_t(k), part_world_matrix(other, int32_t(k))});
            }
        }
        if (parts.size() <= moving.size()) continue;

        for (const StillPartHit& h : crossings_with_moving_parts(parts, mask, tol)) {
            const ClashPart& still = parts[size_t(h.still)];
            const auto key = std::make_pair(still.modelIndex, still.node);
            auto found = hit_ranges.find(key);
            if (found == hit_ranges.end())
                hit_ranges.emplace(key, std::make_pair(v, v));
            else
                found->second = {std::min(found->second.first, v), std::max(found->second.second, v)};
        }
    }

    SceneMesh& back = scene_models[size_t(mi)];
    // Copies the saved record back as a whole; going through set_joint_value would clamp the pose
    // to the limits.
    back.nodeEdits[size_t(joint.node)] = edit_before;
    update_model_nodes(back);
    scene_modified = modified_before;

    for (const auto& [key, range] : hit_ranges) {
        const SceneMesh& other = scene_models[size_t(key.first)];
        const int32_t tree_node = other.model->nodes[size_t(key.second)].treeNode;
        JointSweepHit hit;
        // A part without a tree node is reported by its model's name.
        hit.name = tree_node < 0 ? other.name : node_name_or_number(other, tree_node);
        hit.from = range.first;
        hit.to = range.second;
        joint_sweep.hits.push_back(hit);
    }
}

// ============================================================================
// [SECTION] Joint edits and viewport picks
// ============================================================================

namespace {

// The live joint at index j and its model, or false.
bool live_joint(int32_t j, int32_t& model) {
    if (j < 0 || size_t(j) >= joints.size()) return false;
    model = joint_model_index(joints[size_t(j)]);
    return model >= 0;
}

// The motion at 0 is the identity, so rest becomes the present pose and the joint then reads 0.
// Needed after the axis has changed, because the old rest would give a value measured about the
// old axis.
void retake_rest(Joint& joint, int32_t model) {
    joint.rest = node_local_matrix(scene_models[size_t(model)], joint.node) *
                 glm::inverse(joint_motion_matrix(joint, 0.0f));
}

void reset_joint_pick() { joint_pick = JointPick{}; }

// Hangs the joint's node under the clicked part without moving the joint's axis in the world. A
// part under the joint's own node is refused, since parenting to it would close a loop in the
// tree.
void attach_pick(int32_t m, const glm::vec3& origin, const glm::vec3& direction) {
    Joint& joint = joints[size_t(joint_pick.joint)];
    float distance = 0.0f;
    int32_t hit_model = -1, instance = -1;
    const bool hit = pick_cad_part(origin, direction, distance, hit_model, instance, true);
    if (!hit || hit_model != m) {
        post_toast("Pick a part of the same model");
        return;
    }
    SceneMesh& model = scene_models[size_t(m)];
    const int32_t t = model.model && instance >= 0 && size_t(instance) < model.model->nodes.size()
                          ? model.model->nodes[size_t(instance)].treeNode
                          : -1;
    if (t < 0 || node_is_under(model, t, joint.node)) {
        post_toast("Pick another part of the same model (not one it carries)");
        return;
    }
    push_undo_joints(m);
    // Must be read before the node is reparented; afterwards the joint already answers with the
    // new parent's frame.
    const glm::mat4 old_frame = joint_parent_frame(joint);
    reparent_node(model, joint.node, t, -1);
    update_model_nodes(model);
    transform_joint_frame(joint, old_frame);
    scene_modified = true;
    post_toast("Now moves with " + node_name_or_number(model, t));
}

}  // namespace

bool joint_picking() { return joint_pick.mode != 0; }

void cancel_joint_picking() { reset_joint_pick(); }

void start_joint_pick(int32_t mode, int32_t joint) {
    // Drops any points gathered by an earlier pick.
    joint_pick = JointPick{};
    joint_pick.mode = mode;
    joint_pick.joint = joint;
}

// Takes one click of the waiting pick. Mode 4 attaches the part and ends after one click, hit or
// miss. The others gather points: three on a circle for mode 1, two along a line for mode 2, one
// otherwise, which moves the axis and keeps its direction.
void joint_pick_click(const glm::vec3& origin, const glm::vec3& direction) {
    int32_t m = -1;
    if (!live_joint(joint_pick.joint, m)) return reset_joint_pick();
    if (joint_pick.mode == 4) {
        attach_pick(m, origin, direction);
        return reset_joint_pick();
    }
    glm::vec3 point(0.0f);
    if (!pick_ray_point(origin, direction, point)) return;  // a miss keeps waiting
    std::vector<glm::vec3>& pts = joint_pick.points;
    pts.push_back(point);
    const size_t needed = joint_pick.mode == 1 ? 3 : joint_pick.mode == 2 ? 2 : 1;
    if (pts.size() < needed) return;

    // The undo step waits for the last point, so a pick given up halfway leaves none.
    push_undo_joints(m);
    Joint& joint = joints[size_t(joint_pick.joint)];
    glm::vec3 o, a;
    joint_world_axis(joint, o, a);
    if (joint_pick.mode == 1) {
        const MeasResult r = compute_measurement(uint32_t(MeasurementMode::circle), pts, 1.0f);
        const float l = glm::length(r.normal);
        if (l > 0.5f) set_joint_axis_world(joint, r.center, r.normal / l);  // on a line the axis stays
    } else if (joint_pick.mode == 2) {
        const glm::vec3 dv = pts[1] - pts[0];
        // Two clicks on the same spot give no direction, so the axis stays.
        if (glm::length(dv) > 1e-6f) set_joint_axis_world(joint, pts[0], dv / glm::length(dv));
    } else {
        set_joint_axis_world(joint, pts[0], a);
    }
    retake_rest(joint, m);
    reset_joint_pick();
    scene_modified = true;
}

void rename_joint(int32_t j, const std::string& name) {
    int32_t m = -1;
    // An unchanged name adds no undo step.
    if (!live_joint(j, m) || joints[size_t(j)].name == name) return;
    push_undo_joints(m);
    joints[size_t(j)].name = name;
    scene_modified = true;
}

void set_joint_type(int32_t j, int32_t type) {
    int32_t m = -1;
    if (!live_joint(j, m) || joints[size_t(j)].type == type) return;
    push_undo_joints(m);
    Joint& joint = joints[size_t(j)];
    joint.rest = node_local_matrix(scene_models[size_t(m)], joint.node);  // the present pose becomes 0
    joint.type = type;
    // Limits that only make sense in the other unit start over; limits the
    // user set within a few units stay.
    if (type == kJointSlider && joint.lo < -10.0f) {
        // A hinge's -90 to 90 becomes 0 to 1, while limits of -5 to 5 are kept as they are.
        joint.lo = 0.0f;
        joint.hi = 1.0f;
    } else if (type == kJointHinge && joint.hi <= 1.0f) {
        joint.lo = -90.0f;
        joint.hi = 90.0f;
    }
    scene_modified = true;
}

// Turns the axis about its present origin; direction is in world space and need not have unit
// length. The present pose becomes 0.
void set_joint_axis_direction(int32_t j, const glm::vec3& direction) {
    int32_t m = -1;
    if (!live_joint(j, m)) return;
    push_undo_joints(m);
    Joint& joint = joints[size_t(j)];
    glm::vec3 o, a;
    joint_world_axis(joint, o, a);
    set_joint_axis_world(joint, o, direction);
    retake_rest(joint, m);
    scene_modified = true;
}

// May leave lo above hi; set_joint_value sorts them when it clamps.
void set_joint_limit_here(int32_t j, bool upper) {
    int32_t m = -1;
    if (!live_joint(j, m)) return;
    push_undo_joints(m);
    Joint& joint = joints[size_t(j)];
    (upper ? joint.hi : joint.lo) = joint_value(joint);
    scene_modified = true;
}

// The part stays where it is, but home and the limits are now counted from this pose: zeroing at
// 30 turns limits of -90 to 90 into what used to be -60 to 120.
void zero_joint_here(int32_t j) {
    int32_t m = -1;
    if (!live_joint(j, m)) return;
    push_undo_joints(m);
    joints[size_t(j)].rest = node_local_matrix(scene_models[size_t(m)], joints[size_t(j)].node);
    scene_modified = true;
}

void set_joint_home_here(int32_t j) {
    int32_t m = -1;
    if (!live_joint(j, m)) return;
    push_undo_joints(m);
    joints[size_t(j)].home = joint_value(joints[size_t(j)]);
    scene_modified = true;
}

void move_joint_home(int32_t j) {
    int32_t m = -1;
    if (!live_joint(j, m)) return;
    // Saves the model's tree, not the joints, because only the node's pose changes.
    push_undo_model_tree(m);
    set_joint_value(joints[size_t(j)], joints[size_t(j)].home, true);
}

// Needs only a valid index, so a joint whose model is gone can be removed too. Later joints move
// down by one, and a waiting pick follows: removing joint 1 turns a pick for joint 3 into one for
// joint 2.
void remove_joint(int32_t j) {
    if (j < 0 || size_t(j) >= joints.size()) return;
    push_undo_joints(find_model_by_name(joints[size_t(j)].model));
    joints.erase(joints.begin() + j);
    // A waiting pick keeps pointing at the joint it was started for.
    if (joint_pick.joint == j)
        reset_joint_pick();
    else if (joint_pick.joint > j)
        --joint_pick.joint;
    scene_modified = true;
}

// Puts ignoreParent back to its default as well, unlike a new sweep, which keeps it.
void clear_joint_sweep() { joint_sweep = JointSweep{}; }
