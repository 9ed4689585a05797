#include "render/camera.h"

#include <glm/gtc/matrix_transform.hpp>

ViewportCamera main_camera;

namespace {
glm::vec2 viewport_size{1.0f, 1.0f};
}

glm::mat4 camera_view(const ViewportCamera& camera) {
    return glm::lookAt(camera.eye, camera.target, camera.up);
}

void set_camera_viewport(float width, float height) {
    viewport_size = {width > 0.0f ? width : 1.0f, height > 0.0f ? height : 1.0f};
}

glm::vec2 camera_viewport() { return viewport_size; }
