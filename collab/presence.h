#pragma once
// Presence in a live session: each copy sends its camera pose and laser
// pointer (at most 15 poses a second while the camera moves, one a second
// while it rests), keeps the others' as they arrive, follows the presenter's
// camera smoothly when asked (a wall display always, and dragging the camera
// ends following elsewhere), opens the issue the presenter has open, and the
// presenter announces the issue it opens. Main thread only.
//
//   pose message:  {"t": "pose", "id": n, "cam": [target 3, direction 3, up 3, distance], "laser": [x, y, z]?}
//   item message:  {"t": "item", "id": n, "uid": issue uid or 0}

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>
#include <nlohmann/json.hpp>

#include "collab/session.h"

// What the frame tells the presence steps: the laser key (L held in the main
// window while the UI wants neither mouse nor keyboard), the cursor in window
// pixels, and the VR hand pointer.
struct SessionPointerInput {
    bool laser_key = false;
    float cursor_x = 0.0f, cursor_y = 0.0f;
    bool vr_on = false;
    bool vr_pointer_hover = false;
    glm::vec3 vr_pointer_point{0.0f};
};
extern SessionPointerInput session_pointer_input;

// The main camera as 10 numbers: target, view direction, up, distance.
nlohmann::json camera_pose_json();
// Flies every other copy's camera to this one's view.
void bring_everyone_here();
// Makes the participant the presenter, here and on every copy.
void make_presenter(int32_t participant);

// The steps update_session runs after the ops, in this order; now is its
// clock in seconds. session_pose_step returns whether it sent a pose.
void session_laser_step(double now, int width, int height);
void session_following_step();
bool session_pose_step(double now);
void session_current_issue_step();

// The 3D pass (the renderer's scene markers): every other participant with a
// pose that is no wall display as a small camera frustum in its colour, about
// the same size on screen wherever it is, with its laser ray.
void draw_session_presence(int width, int height);
// The segments of one participant's marker seen from viewer_eye (two points
// each): eye to each corner, the frame, the up bar, the laser ray when on.
std::vector<glm::vec3> session_marker_segments(const CollabPeer& peer, const glm::vec3& viewer_eye);

// A received pose of participant `sender` (members already type-checked).
void apply_pose_message(const nlohmann::json& message, int32_t sender);
