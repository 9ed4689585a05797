#pragma once
// Joints of CAD parts: a hinge turns its node about an axis, a slider moves
// it along one, a fixed joint welds it to the part it hangs on and ends a
// chain. A joint drives its node's own edit record (node_local_matrix); what
// hangs below the node moves with it, and the joint moves with what is above.
// Main thread only.
//
//   joints[j]  --joint_model_index-->  scene_models[m], node
//   value v    --set_joint_value--->   node local = joint_motion_matrix(v) x rest
//   node pose  --joint_value------->   v (never stored)
//
// Units: a hinge value is degrees, a slider value metres; axis and origin
// are scene units in the joint's parent frame (model world x the node's
// ancestor chain), so a joint deeper in a chain follows the joints above it.
// mpu below is max(1e-6, metres_per_unit).
//
// Also here: the joint drag of the selected part (ring, arrow or a reach
// through the chain above it), the glide of joints to target values, the
// sweep of one joint through its range with the clash check, and the edits
// the Joint section of the selection panel makes, with its viewport picks
// (edit/ui/joint_section.h draws the section and the overlays).

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "scene/items.h"

struct SceneMesh;

inline constexpr int32_t kJointHinge = 0;
inline constexpr int32_t kJointSlider = 1;
inline constexpr int32_t kJointFixed = 2;

// ---- Model and kinematics -------------------------------------------------------

// The model the joint lives on (found by name, never by index), or -1 when the
// joint is inert: no such model, node < 0, or node beyond its edit records.
// An inert joint reads 0, cannot be driven and has an identity parent frame.
int32_t joint_model_index(const Joint& joint);
// The motion at a value in the parent frame: hinge T(o) R(v degrees about the
// axis, counter-clockwise seen from its tip) T(-o); slider T(axis x v / mpu);
// fixed (or any other type) identity.
glm::mat4 joint_motion_matrix(const Joint& joint, float value);
// The value read back from the node's pose; hinge in (-180, 180]. 0 for an
// inert or fixed joint.
float joint_value(const Joint& joint);
// Drives the node to the value (fixed: 0; limited: clamped to
// [min(lo, hi), max(lo, hi)]): node local = motion(v) x rest, written into the
// edit record with its pivot kept. Refreshes the model's node matrices when
// update_world is set. Sets scene_modified. Nothing for an inert joint.
void set_joint_value(const Joint& joint, float value, bool update_world);
// Model world x the node's ancestor chain; identity for an inert joint.
glm::mat4 joint_parent_frame(const Joint& joint);
// The axis in the world: a point on it and its unit direction.
void joint_world_axis(const Joint& joint, glm::vec3& origin, glm::vec3& direction);
// Stores a world axis in the parent frame; a direction that vanishes there
// becomes (0, 0, 1). Rest is left alone.
void set_joint_axis_world(Joint& joint, const glm::vec3& point, const glm::vec3& direction);
// Re-expresses origin, axis and rest after the node moved under another
// parent keeping its world pose; old_parent_frame is joint_parent_frame from
// before the move.
void transform_joint_frame(Joint& joint, const glm::mat4& old_parent_frame);
// A unit vector at right angles to v: v x X when |v.x| < 0.9, else v x Y. The
// direction hinge angles are measured from.
glm::vec3 perpendicular_unit(const glm::vec3& v);
// The first joint on that node of that model (by the model's name); -1 none.
int32_t find_joint_of_node(int32_t model, int32_t node);
// The joints that move the node: its own first, then its ancestors', nearest
// first, stopping at (without) the first fixed joint.
std::vector<int32_t> joint_chain_of_node(int32_t model, int32_t node);
// A new joint on a part, one undo step: named after the part with " hinge",
// " slider" or " fixed", limits -90..90 (a slider 0..1 m), rest = the node's
// present local matrix, the axis vertical through the part's pivot when its
// gizmo frame can be formed. Returns its index in joints.
int32_t create_joint(int32_t model, int32_t node, int32_t type);

// ---- Drag and reach ------------------------------------------------------------------

// Dragging the selected part works its joints instead of moving it freely,
// while this is on and joint_chain_of_node of the part is not empty.
extern bool joints_drive_dragging;

struct JointDrag {
    bool active = false;
    glm::mat4 gizmo{1.0f};  // the matrix the manipulator edits
    glm::mat4 start{1.0f};  // gizmo at the drag's start
    std::vector<int32_t> chain;
    std::vector<float> startValues;
    glm::vec3 grab{0.0f};   // grabbed point in the node's own frame
};
extern JointDrag joint_drag;

// One frame of the joint drag of the selected part (one part selected, its
// chain not empty): a ring about its own hinge (5 degree snap), an arrow
// along its own slider (1 cm snap), else a free move handle (1 cm snap) that
// pulls the chain above it. One undo step per drag; with spring_back the
// joints glide back when it ends and the drag leaves no undo step. blocked:
// no manipulator at all. Returns whether the manipulator is in use. Needs a
// UI frame and the manipulator's BeginFrame.
bool joint_gizmo_drag(const glm::mat4& view, const glm::mat4& projection, bool snap, bool blocked);

// Cyclic coordinate descent: moves the chain's joints (within their limits)
// so that the node's local point grab comes as near the world point target as
// they allow, for at most iterations passes or until within 0.1 mm. Returns
// the remaining distance in scene units.
float solve_joint_chain_reach(int32_t model, const std::vector<int32_t>& chain, int32_t node,
                              const glm::vec3& grab, const glm::vec3& target, int32_t iterations);

// ---- Animation ---------------------------------------------------------------------------

struct JointAnimationEntry {
    float target = 0.0f;
    float start = 0.0f;
    int32_t joint = -1;
};
struct JointAnimation {
    bool running = false;
    double startTime = 0.0;  // pose_animation_clock seconds
    std::vector<JointAnimationEntry> entries;
};
extern JointAnimation joint_animation;
inline constexpr double kJointAnimationSeconds = 0.35;

// Glides the joints to the targets (pairs up to the shorter list) in 0.35 s
// with the ease 1 - (1 - t)^3; replaces a running glide. The _at forms take
// the clock's time (pose_animation_clock, scene/undo.h), for tests.
void animate_joints_to(const std::vector<int32_t>& indices, const std::vector<float>& targets);
void animate_joints_to_at(const std::vector<int32_t>& indices, const std::vector<float>& targets, double now);
// One frame of the glide; a drag in progress (drag_in_progress) ends it where
// the joints are.
void tick_joint_animation_at(double now);

// ---- Sweep clearance -------------------------------------------------------------------------

struct JointSweepHit {
    std::string name;
    float from = 0.0f;  // lowest and highest value at which the part was hit
    float to = 0.0f;
};
struct JointSweep {
    int32_t uid = 0;  // the swept joint
    // Eight polylines per moving mesh instance: its box corners at every step.
    std::vector<std::vector<glm::vec3>> tracks;
    std::vector<JointSweepHit> hits;  // in (model, instance) order
    int32_t positions = 0;            // steps + 1; 0 no result
    bool ignoreParent = true;         // parts under the joint's parent are not tested
};
extern JointSweep joint_sweep;

// Runs joint j through its range (its limits as stored, else -180..180
// degrees or 0..1 m) in steps + 1 positions, checks at each what its subtree
// hits harder than live_clash_tolerance_m, and records the hits and the
// corner tracks in joint_sweep. The node's edit record and scene_modified are
// put back exactly as they were. Nothing for an inert or fixed joint.
void sweep_joint_clearance(int32_t joint, int32_t steps);

// ---- Joint edits of the Joint section and its viewport picks --------------------------------

// The pick the Joint section waits for: mode 0 none, 1 three rim points,
// 2 two points on the axis, 3 a point the axis passes through, 4 the part
// to hang the joint's node under.
struct JointPick {
    int32_t mode = 0;
    int32_t joint = -1;
    std::vector<glm::vec3> points;
};
extern JointPick joint_pick;
void start_joint_pick(int32_t mode, int32_t joint);

// Each edit below takes one undo step and marks the scene modified; j must
// index joints and its joint must be live.
void rename_joint(int32_t j, const std::string& name);
// The present pose becomes value 0; a slider whose lo is below -1 gets 0..1,
// a hinge whose hi is at most 1 gets -90..90.
void set_joint_type(int32_t j, int32_t type);
// The X, Y and Z buttons: the axis turns about its present world origin and
// the present pose reads 0.
void set_joint_axis_direction(int32_t j, const glm::vec3& direction);
void set_joint_limit_here(int32_t j, bool upper);  // "Min here" / "Max here"
void zero_joint_here(int32_t j);                   // "Zero here"
void set_joint_home_here(int32_t j);               // "Set home"
void move_joint_home(int32_t j);                   // "Home": a tree undo step
void remove_joint(int32_t j);                      // "Remove joint"
// "Clear sweep": joint_sweep back to its defaults (ignoreParent on).
void clear_joint_sweep();
