#pragma once
// The self-test of the VR mapping (--vr-map-test): made-up head and hand
// poses fed to the headset's own operations (the rig, the teleport arc and
// jump, the two-hand world grab, riding a possessed model, the part and
// touch queries, the hand-over of a held part, the hand gestures and the
// two-hand frame), each result compared with the value worked out by hand.
// It never talks to an OpenXR runtime and runs within one frame.
//
//   checks 1 to 3 (rig, teleport, two hands) always; 4 to 12 on the first
//   CAD model when there is one -> "[vr] mapping OK" or "[vr] mapping FAIL"
//
// Tracking space is metric, +Y up, -Z forward; the scene is +Z up. k is the
// scene units per metre, 1 / max(1e-6, metres_per_unit); distances the lines
// print in "m" are scene distances divided by k. Each check measures from
// the values it is given, so a test can hand it wrong ones. Afterwards the
// model is back where it was, possess is off, the selection is empty and
// vr_state is a default-constructed VrState again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "vr/vr_math.h"

struct HandPose;

// ---- The hand builder ------------------------------------------------------------

// One tracked hand in its own frame (metres; -Z along the fingers, +X to
// the thumb side, a curl bends towards -Y): the 26 joints in the hand
// tracking order (palm, wrist, thumb metacarpal to tip, then metacarpal to
// tip of the index, middle, ring and little finger), every radius 0.008,
// the palm pose a pure translation, valid set. The middle, ring and little
// finger share one choice.
VrHandJoints synthetic_hand(bool index_extended, bool others_extended, bool thumb_out);
// Every joint position (and the palm) turned by the angle in radians about +X.
VrHandJoints turned_hand(const VrHandJoints& hand, float radians_about_x);

// ---- The checks ------------------------------------------------------------------

// The rig builder checks 1, 5 and 12 use: vr_rig_for_pose unless a test
// hands a wrong one.
using RigForPose = glm::mat4 (*)(const glm::mat4& head, const glm::vec3& eye, const glm::vec3& direction);

// One check's outcome: the line it prints (empty when it prints none) and
// whether it passed. A check that did not run (a skipped hand-over) has ran
// false and does not count towards the verdict.
struct VrCheck {
    std::string line;
    bool pass = false;
    bool ran = true;
};

// The head pose, camera eye and direction of check 1.
glm::mat4 vr_check_head_pose();
glm::vec3 vr_check_eye();
glm::vec3 vr_check_direction();

// 1. The rig puts the head at the eye, looking along the direction's
// heading, +Y to +Z, 1 m to k; a 30 degree right turn about the head keeps
// the head in place. The line carries no verdict word.
VrCheck vr_head_check(const glm::mat4& head, const glm::vec3& eye, const glm::vec3& direction,
                      const glm::mat4& rig);

// 2. A 7 m/s arc from a hand aimed 30 degrees up, then the jump, with the
// rig and head pose given (stored in vr_state first): a valid arc of more
// than 3 points landing more than 1 m ahead, the feet on the landing point
// after the jump.
VrCheck vr_teleport_check(const glm::mat4& rig, const glm::mat4& head);

// 3. The two-hand grab of check 3's hands: rig_after is what the two-hand
// scale gave for rig. The grabbed point stays under the hands' middle, the
// world scale halves and a point beside it turns with the hands.
VrCheck vr_two_hand_check(const glm::mat4& rig, const glm::mat4& rig_after);
// The two-hand scale of check 3's hands applied to rig.
glm::mat4 vr_two_hand_rig(const glm::mat4& rig);

// 4. to 8. on a CAD model (an index of scene_models) with the rig and head
// in vr_state.
// 4. The model, possessed and ridden, moves 5 m along +X and turns 30
// degrees; the feet must turn and move with it. Moves the model back,
// leaves possess off and clears the selection.
VrCheck vr_riding_check(int32_t model);
// 5. An arc thrown from 3 m above the model lands on one of its surfaces.
// Leaves the rig of that pose in vr_state.
VrCheck vr_arc_above_check(int32_t model, RigForPose rig_for_pose);
// 6. The centres of up to 20 sampled mesh instances each find a part
// around them that holds them.
VrCheck vr_hand_inside_check(int32_t model);
// 7. A point 5 mm above the surface under the model's centre touches it; a
// point 2 m above the model touches nothing. Without a surface under the
// centre the line says so and the check fails.
VrCheck vr_touch_check(int32_t model);
// 8. With the right hand holding one leaf part, the left hand touching
// another takes nothing, touching the held one takes it over. Without two
// leaf parts the check does not run and prints nothing. Releases the grab.
VrCheck vr_hand_over_check(int32_t model);

// 9. to 11. judge readings of the built hands.
// 9. The open hand, the fist, the finger gun and the thumb-down hand.
VrCheck vr_poses_check(const HandPose& open, const HandPose& fist, const HandPose& gun, const HandPose& thumb_down);
// 10. The finger gun turned to point up, and the open hand.
VrCheck vr_pointing_up_check(const HandPose& pointing_up, const HandPose& open);
// 11. The grip amounts of the L hand and of the fist.
VrCheck vr_fist_check(float l_grip, float fist_grip);

// 12. The parts three two-hand frames select with the user standing back
// from the model: wide, right half and sky.
struct FrameCounts {
    size_t wide = 0, right_half = 0, sky = 0;
};
// Places the rig (left in vr_state) and spans the three frames.
FrameCounts vr_frame_counts(int32_t model, RigForPose rig_for_pose);
FrameCounts vr_frame_counts(int32_t model);
VrCheck vr_frame_select_check(const FrameCounts& counts);

// ---- The run ---------------------------------------------------------------------

// The printed lines of the checks that ran, then "[vr] mapping OK" when
// every check that ran passed, else "[vr] mapping FAIL".
std::vector<std::string> vr_map_verdict_lines(const std::vector<VrCheck>& checks);

// Every check in order on the open scene, and the verdict.
std::vector<std::string> vr_map_test_lines(RigForPose rig_for_pose);
std::vector<std::string> vr_map_test_lines();

// Its place in the self-test order: disarms the option, logs the lines.
void vr_map_test_step();
