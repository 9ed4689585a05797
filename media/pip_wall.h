#pragma once
// The picture-in-picture wall's contents: which feeds show, in slot order,
// and where clicking one flies the main view. The panel itself is drawn by
// pip_wall_panel (media/media.h). Main thread only.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

// A slot that is on and names an existing camera (the first with its uid).
struct PipFeed {
    int32_t slot = 0;    // 0..3
    int32_t camera = 0;  // index into scene_cameras
};
std::vector<PipFeed> pip_wall_feeds();

// Where flying to a camera ends: the orbit target at its aim point, looking
// from its eye, with its up, at the distance max(0.1, |aim - eye|).
struct CameraFlightGoal {
    glm::vec3 target{0.0f};
    glm::vec3 direction{0.0f, 1.0f, 0.0f};
    glm::vec3 up{0.0f, 0.0f, 1.0f};
    float distance = 0.1f;
};
CameraFlightGoal scene_camera_flight_goal(int32_t camera);

// The Cameras tab's monitor button k (0..3) for the camera: turns the slot
// off when it shows this camera, else puts the camera on it. Marks the
// scene modified.
void toggle_monitor_slot(int32_t slot, uint32_t camera_uid);
// The slot is on and shows the camera.
bool monitor_slot_shows(int32_t slot, uint32_t camera_uid);
