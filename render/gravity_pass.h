#pragma once
// The gravity plane in the 3D view: a square patch of the loaded plane,
// centred under the scene and sized from the scene bounds, and the camera
// poses of its orientation file (the centres joined in file order as a path,
// and each centre's up and right vectors as short lines). The plane itself
// lives above the renderer; the frame loop fills gravity_pass_inputs from it
// each frame (fill_gravity_pass_inputs, survey/gravity_plane.h). Drawn by
// draw_scene after the 3D content; nothing while a still or video frame is
// rendered (mesh_pass_inputs.hide_overlays). Main thread, context current.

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
    std::vector<glm::vec3> plane;   // the patch's outline and its grid
    std::vector<glm::vec3> path;    // consecutive camera centres joined
    std::vector<glm::vec3> ups;     // centre to centre + length x unit up
    std::vector<glm::vec3> rights;  // centre to centre + length x unit right
};

// The patch's half size: 0.6 x the bounds' largest extent, 1 for empty
// bounds. The pose lines' length: 0.03 x that extent, at least 0.05.
float gravity_patch_half_size(const glm::vec3& bounds_min, const glm::vec3& bounds_max);
float camera_pose_line_length(const glm::vec3& bounds_min, const glm::vec3& bounds_max);

// The segments for the inputs and the scene bounds. The patch is centred on
// the bounds' centre moved onto the plane along its normal (on the plane's
// point when the bounds are empty), with a border and a 10 x 10 grid; a zero
// normal draws no patch. Up and right lines go with the centre of the same
// index; zero vectors draw nothing.
GravitySegments gravity_segments(const GravityPassInputs& in, const glm::vec3& bounds_min,
                                 const glm::vec3& bounds_max);

// Colours of the drawing, for tests that read it back.
inline constexpr glm::vec4 kGravityPlaneColour{0.30f, 0.62f, 1.0f, 0.85f};
inline constexpr glm::vec4 kCameraPathColour{1.0f, 0.82f, 0.10f, 1.0f};
inline constexpr glm::vec4 kCameraUpColour{0.20f, 1.0f, 0.45f, 1.0f};
inline constexpr glm::vec4 kCameraRightColour{1.0f, 0.28f, 0.28f, 1.0f};

// Draws gravity_pass_inputs with the main camera through the main splat
// renderer's lines: the patch against the scene's depth, the poses on top.
void draw_gravity_pass(int32_t width, int32_t height);
