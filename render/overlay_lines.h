#pragma once
// The line overlays the scene pass draws last: the scan points a moving
// part runs into, boxes of the selected scan layers and the point-cloud
// edit tool's crop box, clip plane and crop cylinder. Each overlay is a list of segments (two world points each) in
// one colour, drawn through the main splat renderer's line drawing, on top.
//
// The segment builders are plain functions of their inputs.

#include <array>
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

// The 12 edges of a box whose corner k takes x from bit 0, y from bit 1 and
// z from bit 2 of k (bit clear = minimum side).
std::vector<glm::vec3> box_edge_segments(const std::array<glm::vec3, 8>& corners);

// The corners of an axis-aligned box in that order.
std::array<glm::vec3, 8> box_corners(const glm::vec3& min, const glm::vec3& max);

// Two unit vectors at right angles to the unit normal n: u = n x h with
// h = +X when |n.y| >= threshold, else +Y; v completes the frame.
void plane_axes(const glm::vec3& n, float threshold, glm::vec3& u, glm::vec3& v);

// An 11 x 11 line grid of half-size e about p in the plane of n (22 segments).
std::vector<glm::vec3> plane_grid_segments(const glm::vec3& p, const glm::vec3& n, float e, float threshold);

// A cylinder of two 32-segment rings joined by 8 lines (72 segments).
std::vector<glm::vec3> cylinder_segments(const glm::vec3& centre, const glm::vec3& axis, float radius, float height);

// The largest extent of the scene bounds cache, 0 without a scene.
float scene_largest_extent();

// The three axis segments of a cross of half-size 0.004 x |p - eye| on
// each point (six points per point), about the same size on screen.
std::vector<glm::vec3> clash_point_crosses(const std::vector<glm::vec3>& points, const glm::vec3& eye);

// Draws the overlays that are due this frame (the scene pass's last step):
// the live clash points (scene_pass_inputs.live_clash_points, also while
// overlays are hidden), the selected layers' boxes, and the edit tool's shapes while
// scene_pass_inputs.point_edit_mode is on; neither while
// mesh_pass_inputs.hide_overlays is set.
void draw_scene_overlay_lines(int32_t width, int32_t height);
