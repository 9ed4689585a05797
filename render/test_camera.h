#pragma once
// Tests' camera: the main camera at eye looking at target over a view of the
// given size, +Z up on screen (or +Y when looking straight along Z).
// Header-only.

#include <cmath>

#include <glm/glm.hpp>

#include "render/camera.h"

inline void aim_main_camera(const glm::vec3& eye, const glm::vec3& target, int width, int height) {
    ViewportCamera& c = main_camera;
    c = ViewportCamera{};
    c.eye = eye;
    c.target = target;
    c.distance = glm::length(target - eye);
    c.direction = (target - eye) / c.distance;
    const glm::vec3 up = std::fabs(c.direction.z) > 0.99f ? glm::vec3(0, 1, 0) : glm::vec3(0, 0, 1);
    c.up = glm::normalize(glm::cross(glm::normalize(glm::cross(c.direction, up)), c.direction));
    set_camera_viewport(c, float(width), float(height));
}
