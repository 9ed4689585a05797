#pragma once
// The hands' work in one VR frame: locomotion, the wrist menu, touching and
// grabbing parts, the two-hand world grab, hand gestures, teleport, the
// right-hand pointer with the desktop panel, selection, the brush and
// measuring, the controller buttons and the fingertip trails, in that
// order; later steps see what earlier ones did in the same frame.
//
//   vr_frame: begin frame -> update_vr_interaction (dt) -> vr_follow_possessed
//   UI frame: ImGui_ImplGlfw_NewFrame -> apply_vr_ui_mouse -> ImGui::NewFrame
// Main thread only.

#include <glm/glm.hpp>

#include "vr/vr_math.h"

// Both hands' controller records and tracked joints, 0 left, 1 right.
struct VrHands {
    VrHandInput input[2];
    VrHandJoints joints[2];
};
// The hands this frame from vr_hand_source (the session's unless a test
// puts its own there).
VrHands vr_current_hands();

// Where the right pointer ends (world) and whether it rests on a scene
// surface there.
extern glm::vec3 vr_pointer_end;
extern bool vr_pointer_hit;

// One frame of interaction with vr_current_hands; dt in seconds (at most 0.1).
void update_vr_interaction(double dt);
// The same with given hands (what update_vr_interaction runs). The grabs
// read vr_hand_source themselves, so the two must agree.
void run_vr_interaction(const VrHands& hands, double dt);

// Mouse events the right pointer sends to the UI through the desktop panel,
// as fractions of the display (u right, v up from the bottom) and the left
// button's state, oldest first.
struct VrUiMouseEvent {
    float u = 0.0f, v = 0.0f;
    bool down = false;
};
// Hands the oldest pending event to the UI as if it were the real mouse:
// position (u x display width, (1 - v) x display height), left button.
// Called after the window backend's new-frame step and before the UI's new
// frame. Nothing without a UI context or a pending event; while VR is off
// the pending events are dropped.
void apply_vr_ui_mouse();
// The events not yet handed on.
int vr_ui_mouse_pending();
