/*
 * Moves a camera from its present pose to a requested one over a fixed time. Starting a flight
 * stores both poses, and each tick works out the pose afresh from them and the elapsed time, so
 * the frame rate changes the number of steps but not the path. A tick ends the flight on arrival
 * or as soon as it sees a drag. The overloads with fewer parameters apply the same steps to the
 * global flight, main_camera and GLFW's clock.
 */
#include "present/camera_glide.h"

#include <algorithm>
#include <cmath>

#include <GLFW/glfw3.h>

#include "present/present.h"
#include "render/camera.h"

CameraFlight camera_flight;

float glide_ease(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    // The slope is zero at both ends, so the camera sets off and stops gently.
    return (3.0f - 2.0f * t) * t * t;
}

glm::quat glide_slerp(const glm::quat& a, const glm::quat& b_in, float s) {
    glm::quat b = b_in;
    float cosine = glm::dot(a, b);
    if (cosine < 0.0f) {  // the same orientation the short way round
        b = -b;
        cosine = -cosine;
    }
    glm::quat q;
    // Near a zero angle the sine below approaches zero and the division would break down.
    if (cosine > 0.9999999f) {
        q = a * (1.0f - s) + b * s;
    } else {
        float angle = std::acos(std::min(cosine, 1.0f));
        float sine = std::sin(angle);
        q = a * (std::sin((1.0f - s) * angle) / sine) + b * (std::sin(s * angle) / sine);
    }
    float length = glm::length(q);
    // Written as a negated test so that a NaN length also gives the identity.
    if (!(length > 1e-12f)) return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    return q / length;
}

void start_camera_flight(CameraFlight& flight, const ViewportCamera& camera, const glm::vec3& target,
                         const glm::vec3& direction, const glm::vec3& up, float distance, double now,
                         bool presenting) {
    flight.start_target = camera.target;
    flight.start_rotation = look_rotation(camera.direction, camera.up);
    // The lower bound keeps the division and the power in tick_camera_glide defined.
    flight.start_distance = std::max(0.001f, camera.distance);
    flight.end_target = target;
    float dl = glm::length(direction), ul = glm::length(up);
    // A zero-length direction or up cannot be normalised, so the camera's own is kept.
    glm::vec3 d = dl > 0.0f ? direction / dl : camera.direction;
    glm::vec3 u = ul > 0.0f ? up / ul : camera.up;
    flight.end_rotation = look_rotation(d, u);
    // q and -q are the same orientation; the sign with the smaller angle is stored.
    if (glm::dot(flight.start_rotation, flight.end_rotation) < 0.0f) flight.end_rotation = -flight.end_rotation;
    // A distance of 0 (or garbage from a document) still ends at a usable camera.
    flight.end_distance = std::isfinite(distance) ? std::max(0.001f, distance) : flight.start_distance;
    flight.start_time = now;
    flight.duration = presenting ? 1.4f : 0.6f;
    flight.active = true;
}

void start_camera_flight(const glm::vec3& target, const glm::vec3& direction, const glm::vec3& up,
                         float distance) {
    start_camera_flight(camera_flight, main_camera, target, direction, up, distance, glfwGetTime(),
                        presentation.on);
}

void tick_camera_glide(CameraFlight& flight, ViewportCamera& camera, double now) {
    if (!flight.active) return;
    // Checked before any pose is written, so the drag starts from the last frame's camera.
    if (camera.orbiting || camera.panning || camera.fly_looking) {
        flight.active = false;  // a drag takes the camera over where the glide left it
        return;
    }
    double elapsed = flight.duration > 0.0f ? (now - flight.start_time) / flight.duration : 1.0;
    float t = static_cast<float>(std::clamp(elapsed, 0.0, 1.0));
    if (t >= 1.0f) {
        // Land exactly on the end pose, whatever rounding the blend has.
        set_camera_pose(camera, flight.end_target, flight.end_rotation, flight.end_distance);
        flight.active = false;
        return;
    }
    // One eased fraction drives rotation, target and distance, so all three arrive together.
    float s = glide_ease(t);
    glm::quat rotation = glide_slerp(flight.start_rotation, flight.end_rotation, s);
    glm::vec3 target = flight.start_target * (1.0f - s) + flight.end_target * s;
    // Geometric in distance, so zooming in and out feels even.
    float distance = flight.start_distance * std::pow(flight.end_distance / flight.start_distance, s);
    // From distance 1 to 100, s = 0.5 gives 1 * 100^0.5 = 10, where a linear blend would give
    // 50.5.
    set_camera_pose(camera, target, rotation, distance);
}

void tick_camera_glide() { tick_camera_glide(camera_flight, main_camera, glfwGetTime()); }
