#pragma once
// Riding a possessed item in the headset: the rig is put behind the item and
// carried with it every frame (its heading turns the user, never its pitch or
// roll), and the controller sticks fill the navigation record possess reads
// while VR is on (vr_nav_input). Main thread only.

#include <glm/glm.hpp>

#include "present/walk.h"  // NavInput
#include "vr/vr_math.h"

// Heading atan2(y, x) of the possess forward axis under the matrix.
float forward_heading(const glm::mat4& frame);

// The wrist menu's "Possess": stops a running possess, or possesses the
// primary selection and puts the rig behind it; with nothing selected shows
// the notice and changes nothing.
void toggle_vr_possess();
// Once per VR frame after the interaction: carries the rig with the
// possessed item; ends riding when possess ended.
void vr_follow_possessed();

// The navigation record the controllers give possess this frame: zero when
// possess is off; sticks within 0.12 read as 0.
NavInput vr_possess_input(const VrHandInput input[2]);
// Writes vr_possess_input into vr_nav_input.
void write_vr_possess_input(const VrHandInput input[2]);
