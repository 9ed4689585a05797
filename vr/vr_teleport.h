#pragma once
// Teleport in the headset: a ballistic arc thrown from the hand lands on a
// CAD surface, an occupied cell of the scan collision grid or the tracking
// floor; letting go puts the user's feet there. Controllers aim with the left
// trigger; tracked hands with a slingshot (right pinch pulled back from the
// left palm, the pull setting the speed). Main thread only; the state is
// vr_state's arc fields.

#include <glm/glm.hpp>

#include "vr/vr_math.h"

// Rebuilds vr_state.arc_points, landing_point and landing_valid (tracking
// space) for a hand pose throwing along its -Z at speed metres per second.
void vr_teleport_arc(const glm::mat4& pose, float speed);
// Moves the rig so that the floor point under the head lands on the landing
// point; height, heading and scale stay. Flashes and pulses the left hand.
void apply_vr_teleport();
// The slingshot's throw speed for a pull (metres): 4 to 13 m/s over
// 0.08 to 0.38 m.
float vr_slingshot_speed(float pull);

// The frame's teleport aiming and release. grabbed: each hand touch-grabbed
// this frame.
void vr_teleport_step(const VrHandInput input[2], const VrHandJoints joints[2], const bool grabbed[2]);
