#pragma once
// The arithmetic of the headset code that needs no runtime: pose and
// projection matrices, controller edges, hand pinch and grab with their
// hysteresis, the mirror letterbox, the frame step and the restored splat
// quality. Pure functions; the tests call them directly.

#include <cstdint>

#include <glm/glm.hpp>

// Rotation of the unit quaternion (x, y, z, w) in the upper 3x3, the
// position in the last column.
glm::mat4 vr_pose_matrix(const glm::vec3& position, const glm::vec4& quaternion_xyzw);

// An OpenGL frustum (clip depth -1..1) from the tangents of the four
// field-of-view angles (left and down negative).
glm::mat4 vr_eye_projection_from(float tan_left, float tan_right, float tan_up, float tan_down, float near,
                                 float far);

// One controller's analogue and button state with its edges against a
// reference record.
struct VrHandInput {
    bool aim_valid = false;
    glm::mat4 aim{1.0f};
    glm::mat4 grip{1.0f};
    float trigger = 0.0f, squeeze = 0.0f;
    glm::vec2 stick{0.0f};
    bool a = false, b = false, stick_click = false, menu = false;
    bool a_pressed = false, b_pressed = false, stick_click_pressed = false, menu_pressed = false;
    bool trigger_pressed = false, trigger_released = false, squeeze_pressed = false, squeeze_released = false;
    bool from_hand = false;
};

// The edges of `now` against the previous record: a previous record built
// from hand tracking counts as a neutral one. Values cross at 0.6 (0.6
// itself is not pressed).
void vr_input_edges(VrHandInput& now, const VrHandInput& previous);

// One hand's tracked joints in tracking space.
struct VrHandJoints {
    bool valid = false;
    glm::vec3 joint_pos[26]{};
    float joint_radius[26]{};
    glm::mat4 palm{1.0f};
    float pinch = 0.0f, grab = 0.0f;
    bool system_gesture = false;
};

// Pinch from the index-to-thumb tip distance in metres: 1 at 1.2 cm or
// closer, 0 from 4.2 cm.
float pinch_from_distance(float metres);
// Grab from the finger tips' distances to the palm: the smaller of the
// index curl and the mean curl of the other three.
float hand_grab_strength(const VrHandJoints& hand);

// The values a bare hand feeds the synthetic controller record this frame.
struct VrHandFeed {
    float pinch = 0.0f, grab = 0.0f;
    bool system_gesture = false;
    bool menu = false;
    glm::mat4 aim{1.0f}, grip{1.0f};
};
// Rebuilds the synthetic record of a tracked hand with the trigger (pinch:
// on above 0.8, off at 0.45) and squeeze (grab: on above 0.75, off at
// 0.45) hysteresis against the previous record.
VrHandInput vr_hand_record(const VrHandFeed& feed, const VrHandInput& previous);
// The synthetic ray when the runtime gives no aim: from the index knuckle,
// pointing from the palm centre through the knuckle 2 cm higher.
glm::mat4 vr_knuckle_aim(const glm::vec3& palm, const glm::vec3& knuckle);

// Where the left eye lands in a window W x H: letterboxed, centred.
struct VrLetterbox {
    int32_t x0 = 0, y0 = 0, width = 0, height = 0;
};
VrLetterbox vr_letterbox(int32_t window_width, int32_t window_height, int32_t eye_width, int32_t eye_height);

// The frame step: min(now - last, 0.1) after the first frame, 0 on it.
double vr_frame_dt(double now, double last_frame_time);

// The splat quality put back when VR ends.
float vr_restored_render_scale(float saved);
int32_t vr_restored_stride(int32_t saved);
