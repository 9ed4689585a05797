#pragma once
// The measuring overlay over the 3D view: the measurement being placed, the
// digitized features, the cylinder and plane tools' previews, every stored
// measurement with its label, and the section slice's grid. Everything but
// the grid is 2D shapes in the UI's background draw list (behind every
// window), from world points projected with the main camera; the grid is
// GL lines. Reads state and changes none. Main thread, inside the UI frame,
// after the 3D frame.
//
// Window points are pixels, y down; a point whose x is -9000 or less is off
// screen (behind the camera) and every step skips it.

#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <imgui.h>

// The angle at inner vertex i of a path (between the segments back and
// forward, degrees) and that angle seen along Y (xz), Z (xy) and X (yz).
struct VertexAngles {
    float angle = 0.0f, xz = 0.0f, xy = 0.0f, yz = 0.0f;
};
VertexAngles vertex_angles(const std::vector<glm::vec3>& pts, size_t i);

// The polyline through the on-screen points (1.5 px), a 6 px dot on each,
// and the label in a box at the mean of the on-screen points.
void draw_label_polyline(const std::vector<glm::vec2>& points, const std::string& label, ImU32 line_colour,
                         ImU32 dot_colour);
// A circle in space (48 segments) with its disc at a fifth of the alpha
// while the centre is on screen; radius in scene units.
void draw_circle_3d(const glm::vec3& centre, float radius, const glm::vec3& normal, ImU32 colour);
// A cylinder in space centred on its mid-height: side, ends, rims and eight
// side lines; axis unit, lengths in scene units.
void draw_cylinder_3d(const glm::vec3& centre, const glm::vec3& axis, float radius, float height, ImU32 colour);

// draw_measurement_labels (declared in analysis/analysis.h): the whole
// overlay; nothing when width or height is not positive.
