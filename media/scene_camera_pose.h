#pragma once
// Where a placed scene camera stands in the world. A camera attached to a CAD
// part rides along with it: its pose is kept in the part's frame and turned
// into world space through the part's current world matrix, so every move of
// the part (edits, explodes, joints, animations) carries the camera with it.
// Every user of a camera's view takes the pose from here. Main thread only.

#include <glm/glm.hpp>

struct SceneCamera;

// True when attachMesh names a model of scene_models and attachNode one of
// that model's parts; otherwise the camera stands free at pos.
bool scene_camera_attached(const SceneCamera& camera);

// The camera's world eye, its aim point (aimDist ahead along its forward
// direction when attached) and its unit up vector. A free-standing camera
// gives pos, target and up as they are stored. An attached camera whose part
// matrix collapses its forward or up direction (a zero scale) also falls
// back to the stored pos, target and up, so callers never see NaN.
void scene_camera_world_pose(const SceneCamera& camera, glm::vec3& eye, glm::vec3& target, glm::vec3& up);
