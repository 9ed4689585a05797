#include "media/scene_camera_pose.h"

#include <cmath>
#include <cstddef>

#include "scene/items.h"
#include "scene/scene.h"
#include "scene/transforms.h"

bool scene_camera_attached(const SceneCamera& camera) {
    if (camera.attachMesh < 0 || size_t(camera.attachMesh) >= scene_models.size()) return false;
    const SceneMesh& model = scene_models[size_t(camera.attachMesh)];
    return camera.attachNode >= 0 && size_t(camera.attachNode) < model.hierarchy.size();
}

void scene_camera_world_pose(const SceneCamera& camera, glm::vec3& eye, glm::vec3& target, glm::vec3& up) {
    eye = camera.pos;
    target = camera.target;
    up = camera.up;
    if (!scene_camera_attached(camera)) return;
    const glm::mat4 w = node_world_matrix(camera.attachMesh, camera.attachNode);
    const glm::mat3 w3(w);
    const glm::vec3 f = w3 * camera.localFwd;
    const glm::vec3 u = w3 * camera.localUp;
    const float fl = glm::length(f);
    const float ul = glm::length(u);
    // A part scaled to nothing has no direction to give; keep the last pose
    // stored at attaching rather than hand NaN to the view.
    if (!(fl > 1e-12f) || !(ul > 1e-12f) || !std::isfinite(fl) || !std::isfinite(ul)) return;
    eye = glm::vec3(w * glm::vec4(camera.localPos, 1.0f));
    target = eye + (f / fl) * camera.aimDist;
    up = u / ul;
}
