#pragma once
// The camera glide: moves main_camera smoothly to a new pose instead of
// jumping. Saved views, training steps, the presenter's "bring everyone
// here", the camera wall and the section panel start one; the main loop
// steps it once per frame. Main thread only.
//
// Anything that takes the camera over stops a glide by clearing active: a
// drag (tick_camera_glide sees it), the wheel before it zooms, gamepads and
// 3D mice, walk and possess starting, a video render, every headset frame.

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

struct ViewportCamera;

struct CameraFlight {
    bool active = false;
    double start_time = 0.0;  // seconds of the window library's clock
    float duration = 0.6f;    // 1.4 when presentation mode was on at the start
    glm::vec3 start_target{0.0f};
    glm::vec3 end_target{0.0f};
    glm::quat start_rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::quat end_rotation{1.0f, 0.0f, 0.0f, 0.0f};  // on the start rotation's side of the sphere
    float start_distance = 1.0f;                     // both at least 0.001
    float end_distance = 1.0f;
};

extern CameraFlight camera_flight;

// Starts (or restarts, from where the camera now is) a glide of main_camera
// towards target, looking along direction with up, at distance.
void start_camera_flight(const glm::vec3& target, const glm::vec3& direction, const glm::vec3& up,
                         float distance);
// The same on a given record and clock, for tests.
void start_camera_flight(CameraFlight& flight, const ViewportCamera& camera, const glm::vec3& target,
                         const glm::vec3& direction, const glm::vec3& up, float distance, double now,
                         bool presenting);

// Once per frame, after navigation input and before the viewport is set.
void tick_camera_glide();
void tick_camera_glide(CameraFlight& flight, ViewportCamera& camera, double now);

// The smoothstep easing (3 - 2t) t^2 of t clamped to [0, 1].
float glide_ease(float t);
// Shortest-path spherical interpolation, linear when the two are closer than
// a cosine of 0.9999999, normalised; a zero-length result is the identity.
glm::quat glide_slerp(const glm::quat& a, const glm::quat& b, float s);
