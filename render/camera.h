#pragma once
// The camera of the 3D view.

#include <glm/glm.hpp>

struct ViewportCamera {
    glm::vec3 target{0.0f};
    glm::vec3 direction{0.0f, 0.0f, 1.0f};  // unit, from the eye towards the target
    glm::vec3 up{0.0f, 1.0f, 0.0f};
    float distance = 5.0f;
    glm::vec3 eye = target - distance * direction;
    float near_plane = 0.01f;
    float far_plane = 1000.0f;
    bool orbiting = false;
    bool panning = false;
    bool fly_looking = false;
    float fly_speed_factor = 1.0f;  // 0.02 to 50
    bool explicit_matrices = false; // the view is driven by explicit matrices (VR)
};

extern ViewportCamera main_camera;

// Look-at matrix from eye, target and up.
glm::mat4 camera_view(const ViewportCamera& camera);

// The viewport size used for aspect ratio, framing and zoom; values of 0 or
// less are stored as 1.
void set_camera_viewport(float width, float height);
glm::vec2 camera_viewport();
