#pragma once
// Taking hold of CAD parts and of the world in the headset. A touch grab
// (grip, fist or pinch on a part) or a pointer grab (right grip on the
// selection) makes the item follow the hand rigidly, or through its joints
// when joints drive it; letting go commits the move's one undo step, springs
// jointed parts back, or checks a training placement. Both hands taking the
// world scale and turn the scene about them. In a live session an item
// another participant holds is refused, and a held item claims its lock as a
// gizmo drag does. Main thread only; the state is vr_state's grab fields.
//
//   touch:   vr_hand_grab (h, by pinch)        pointer: vr_pointer_grab_step
//   each frame after the pointer: vr_grab_hold_step (follows or releases)
//   world:   vr_two_hand_grab_step -> vr_two_hand_scale

#include <cstdint>

#include <glm/glm.hpp>

#include "scene/item_ref.h"
#include "vr/vr_math.h"

// A touch grab with hand h (0 left, 1 right) of the part vr_state.touch_*
// names for it, or the hand-over of the item the other hand holds. True when
// the hand took something. Refused while possessing, for a locked part, an
// item without a gizmo frame or, in a live session, one another participant holds.
bool vr_hand_grab(int hand, bool by_pinch);

// Sets up the joint drag of a grabbed part: nothing for a model or with
// joints not driving drags; a part on a fixed joint with no moving joint
// above is pinned. For a joint drag or a pin, the selection-move undo step
// this grab pushed is replaced by a part-tree step of the model.
void begin_vr_joint_grab(const ItemRef& item, const glm::mat4& gizmo, const glm::vec3& world_point);
// Turns or slides the grab's joints so that the grab point follows the
// target gizmo matrix; nothing unless a joint drag runs.
void drive_vr_joint_grab(const glm::mat4& target_gizmo);

// The rig of a two-hand world grab: the world point under the start midpoint
// stays under the current midpoint, the world scale changes by start distance
// over current distance (kept within [0.05 s, 1000 s] units per tracking
// metre) and the world turns with the hands' axis about tracking +Y.
glm::mat4 vr_two_hand_scale(const glm::mat4& rig0, const glm::vec3& mid0, float dist0, float angle0,
                            const glm::vec3& left, const glm::vec3& right);

// The pointer grab on the right squeeze_pressed: the playing training
// target under the right ray (mode 2) or the primary selection (mode 1).
// right_grabbed: the right hand touch-grabbed this frame; pointer_hit and
// pointer_end: where the right pointer rests (world).
void vr_pointer_grab_step(const VrHandInput input[2], bool right_grabbed, bool pointer_hit,
                          const glm::vec3& pointer_end);
// While a grab runs: follows the holding hand, or releases the grab when its
// held value drops to 0.4, its input is lost or the item is gone.
void vr_grab_hold_step(const VrHandInput input[2]);
// Ends a running grab as a release does (leaving VR, a lost lock).
void release_vr_grab();

// The two-hand world grab, start and hold. grabbed: each hand touch-grabbed
// this frame. Controllers start it with both squeezes, tracked hands with
// both pinches away from parts, no slingshot and the wrist menu hidden.
void vr_two_hand_grab_step(const VrHandInput input[2], const VrHandJoints joints[2], const bool grabbed[2]);
