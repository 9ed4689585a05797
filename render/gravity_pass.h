#pragma once
// The gravity plane in the 3D view: a grid of the loaded plane through its
// point (the height offset applied), sized from the scene bounds, with its
// normal arrow; and the camera poses of its orientation file (the centres
// joined in file order as a path, and each centre's up and right vectors as
// short ticks). All on top of the scene, and drawn in stills and video
// frames too: the plane is the reference the pictures are about. The plane
// itself lives above the renderer; the frame loop fills gravity_pass_inputs
// from it each frame (fill_gravity_pass_inputs, survey/gravity_plane.h).
// Drawn with the scene's overlay lines, after the edit tool's shapes. Main
// thread, context current.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

struct GravityPassInputs {
    bool plane_shown = false;   // a gravity plane is loaded
    glm::vec3 point{0.0f};      // a point on the effective plane
    glm::vec3 normal{0.0f, 0.0f, 1.0f};  // its unit normal
    bool poses_shown = false;   // "Show Camera Poses" is on
    std::vector<glm::vec3> camera_centres, camera_ups, camera_rights;
};
extern GravityPassInputs gravity_pass_inputs;

// The segments (two points each) of one frame's drawing.
struct GravitySegments {
    std::vector<glm::vec3> plane;   // the plane's grid
    std::vector<glm::vec3> arrow;   // its normal arrow
    std::vector<glm::vec3> path;    // consecutive camera centres joined
    std::vector<glm::vec3> ups;     // centre to centre + length x up
    std::vector<glm::vec3> rights;  // centre to centre + length x right
};

// The grid's half size: 0.6 x the bounds' largest extent, at least 1. The
// pose ticks' length: 0.01 x that extent, at least 0.05.
float gravity_patch_half_size(const glm::vec3& bounds_min, const glm::vec3& bounds_max);
float camera_pose_line_length(const glm::vec3& bounds_min, const glm::vec3& bounds_max);

// The segments for the inputs and the scene bounds. The grid (11 lines each
// way) is centred on the plane's point, its arrow a quarter of the half size
// long; a zero normal draws no plane. Up and right ticks go with the centre
// of the same index, the vectors as the file gives them.
GravitySegments gravity_segments(const GravityPassInputs& in, const glm::vec3& bounds_min,
                                 const glm::vec3& bounds_max);

// Colours of the drawing, for tests that read it back.
inline constexpr glm::vec4 kGravityPlaneColour{0.2f, 0.9f, 0.3f, 0.45f};
inline constexpr glm::vec4 kGravityArrowColour{0.3f, 1.0f, 0.4f, 1.0f};
inline constexpr glm::vec4 kCameraPathColour{1.0f, 0.8f, 0.2f, 0.6f};
inline constexpr glm::vec4 kCameraUpColour{0.3f, 1.0f, 0.4f, 0.5f};
inline constexpr glm::vec4 kCameraRightColour{1.0f, 0.3f, 0.3f, 0.5f};

// Draws gravity_pass_inputs with the main camera through the main splat
// renderer's lines, on top of the scene.
void draw_gravity_pass(int32_t width, int32_t height);
