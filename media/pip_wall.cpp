/*
 * Turns the four monitor slots into the feeds to show, works out where a flight to a camera ends,
 * and switches slots. A slot stores its camera's uid, not its index, so every listing looks the
 * camera up again and leaves out a slot whose camera is not found.
 */
#include "media/pip_wall.h"

#include <algorithm>

#include "media/scene_camera_pose.h"
#include "render/camera_monitors.h"
#include "scene/items.h"
#include "scene/scene.h"

std::vector<PipFeed> pip_wall_feeds() {
    std::vector<PipFeed> feeds;
    for (int32_t k = 0; k < 4; ++k) {
        if (!monitor_slots[k].on) continue;
        const int camera = find_scene_camera_by_uid(monitor_slots[k].camera_uid);
        if (camera >= 0) feeds.push_back(PipFeed{k, camera});
    }
    return feeds;
}

CameraFlightGoal scene_camera_flight_goal(int32_t camera) {
    CameraFlightGoal goal;
    // A bad index gives the default goal.
    if (camera < 0 || size_t(camera) >= scene_cameras.size()) return goal;
    glm::vec3 eye, target, up;
    scene_camera_world_pose(scene_cameras[size_t(camera)], eye, target, up);
    goal.target = target;
    goal.direction = target - eye;
    goal.up = up;
    // An eye 0.02 from its target still gets 0.1.
    goal.distance = std::max(0.1f, glm::length(target - eye));
    return goal;
}

bool monitor_slot_shows(int32_t slot, uint32_t camera_uid) {
    return slot >= 0 && slot < 4 && monitor_slots[slot].on && monitor_slots[slot].camera_uid == camera_uid;
}

void toggle_monitor_slot(int32_t slot, uint32_t camera_uid) {
    if (slot < 0 || slot >= 4) return;
    if (monitor_slot_shows(slot, camera_uid)) monitor_slots[slot] = MonitorSlot{};
    else monitor_slots[slot] = MonitorSlot{1, camera_uid};
    scene_modified = true;
}
