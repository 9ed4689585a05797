#pragma once
// The OpenXR side of VR mode: the one session record, its start and stop,
// the runtime probe, the frame loop that lends each eye its image, the
// controllers, tracked hands and passthrough. Main thread only, with the
// window's GL context current.
//
//   start_vr_session -> (each frame) begin_vr_frame -> acquire/draw/release per
//   eye -> end_vr_frame (always) ... stop_vr_session -> shutdown_vr

#include <cstdint>
#include <string>

#include <glm/glm.hpp>

#include "vr/vr_math.h"

struct GLFWwindow;

// One eye as the renderer sees it.
struct VrEyeView {
    glm::mat4 pose{1.0f};  // the eye in tracking space
    float tan_left = -1.0f, tan_right = 1.0f, tan_up = 1.0f, tan_down = -1.0f;
    int32_t width = 0, height = 0;
};

// Opens the instance, session, tracking space, eye images, controller
// actions, hand trackers and passthrough functions. True at once when a
// session exists. On failure `error` holds the user's message and every
// object made so far is gone.
bool start_vr_session(GLFWwindow* window, std::string& error);
// Asks the runtime to end a running session, then releases everything.
void stop_vr_session();
void shutdown_vr();
// "--vr-caps": the runtime, headset, system and extension lines.
std::string print_vr_caps();
bool vr_session_exists();
std::string vr_runtime_name();

// ---- Frame loop ----
bool begin_vr_frame(double& predicted_seconds);
// Binds the eye's framebuffer to its next image; false (the eye is skipped
// this frame) for a bad index, a failed acquire or an image not ready
// within 100 ms.
bool acquire_vr_eye_image(int eye, uint32_t& framebuffer);
glm::mat4 vr_eye_projection(const VrEyeView& view, float near, float far);
void release_vr_eye_image(int eye);
void end_vr_frame();
int vr_view_count();
VrEyeView vr_view(int i);
bool vr_exit_requested();
bool vr_session_running();

// ---- Controllers ----
VrHandInput vr_hand_input(int hand);
bool vr_hand_is_controller(int hand);
void vr_haptic_pulse(int hand, float amplitude, float seconds);

// ---- Hands ----
VrHandJoints vr_hand_joints(int hand);
bool vr_hand_tracking_on();

// ---- Passthrough ----
bool set_vr_passthrough(bool on);
void set_passthrough_style(float opacity, float r, float g, float b, float a);
bool vr_passthrough_on();
bool vr_passthrough_supported();

// ---- For tests: what the session opened ----
struct VrSessionFacts {
    bool instance = false;
    int64_t swapchain_format = 0;
    int reference_space_type = 0;  // XrReferenceSpaceType
    bool has_hand_tracking = false, has_hand_aim = false, has_passthrough = false;
    bool has_cosmos_profile = false, has_focus3_profile = false, has_hand_data_source = false;
};
VrSessionFacts vr_session_facts();
