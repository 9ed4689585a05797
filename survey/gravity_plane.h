#pragma once
// The program-wide gravity plane: the true vertical of a capture read from a
// photogrammetry orientation JSON file, with the file's camera poses. A
// reference only; it never moves the scene. Geo Align's two-point fit takes
// its vertical from it, the tilt measurements their plane, and the 3D view
// draws it. Never saved; lasts while the program runs. Main thread only.

#include <string>

#include <glm/glm.hpp>

#include "analysis/gravity_plane_state.h"

struct GravityPassInputs;

// Reads the file into a fresh record and, only when the whole file was read,
// puts it in place of gravity_plane (loaded, height offset 0, the display
// and camera flags kept). On any failure (unreadable file, bad JSON, a
// required key missing or of the wrong type) gravity_plane is left exactly
// as it was and the result is false.
bool read_gravity_plane_json(const std::string& path);

// The same parse without touching gravity_plane; false on failure.
bool parse_gravity_plane_json(const std::string& path, GravityPlaneState& out);

// The working normal turned a quarter turn: a unit vector at right angles
// to the old normal ((0,0,1) gives (-1,0,0), (0,1,0) gives (0,0,-1)).
glm::vec3 gravity_normal_rotated_90(const glm::vec3& normal);

// Unit normal and the point of the effective plane (plane point + normal x
// height offset).
glm::vec3 gravity_plane_unit_normal();
glm::vec3 gravity_plane_point();

// "Clear Plane": unloaded, no file name, no camera poses, poses hidden; the
// normals, plane point and figures stay.
void clear_gravity_plane();

// What the 3D view draws of gravity_plane this frame: the effective plane
// while one is loaded, and the camera poses while "Show Camera Poses" is on
// and the file had camera centres. The frame loop calls it before drawing.
void fill_gravity_pass_inputs(GravityPassInputs& in);
