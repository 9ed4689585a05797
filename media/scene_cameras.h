#pragma once
// The scene's placed cameras (scene_cameras, scene/items.h): their JSON form
// (the scene document's "cameras" and the collaboration state), attaching
// one to a CAD part with a world pose, and the list edits of the Cameras
// tab. Where a camera stands now is scene_camera_world_pose
// (media/scene_camera_pose.h). Main thread only.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>
#include <nlohmann/json.hpp>

#include "scene/items.h"

// One object per camera with all thirteen keys, model indices as they stand.
nlohmann::json scene_cameras_to_json(const std::vector<SceneCamera>& cameras);
// Each element from the defaults, taking the keys present; the vectors only
// from lists of exactly three numbers. A camera read with uid 0 (or none)
// gets a fresh one, so a monitor slot's uid names exactly one camera. A value
// that is not a list gives an empty list; a present key of the wrong type
// raises JsonMemberError naming it.
std::vector<SceneCamera> scene_cameras_from_json(const nlohmann::json& value);

// Attaches the camera to the part with the world eye, aim point and up: the
// pose is kept in the part's frame (aimDist at least 0.0001) and pos,
// target and up keep the world pose. Indices that name no part leave the
// camera free-standing at that pose.
void set_camera_attachment(SceneCamera& camera, int32_t model, int32_t node, const glm::vec3& eye,
                           const glm::vec3& target, const glm::vec3& up);

// A new camera "Camera <count after adding>" with a fresh uid, the main
// camera's eye, aim and up and its vertical field of view at 16:9; attached
// to the part when model and node name one. Pushes an undo step, appends it,
// clears the item selection, selects it and marks the scene modified.
// Returns its index.
int32_t add_scene_camera(int32_t model, int32_t node);

// Erases the camera (one undo step), turns off every monitor slot that
// showed it; the selection keeps pointing at the same camera, or clears
// when it was this one.
void remove_scene_camera(int32_t index);

// Moves the camera by the handle: in aim mode the aim point goes to point
// and the eye stays; otherwise the eye goes to point and the aim follows by
// the same offset. An attached camera is attached again to its part.
void move_scene_camera(SceneCamera& camera, const glm::vec3& point, bool aim_mode);
