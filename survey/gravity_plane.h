#pragma once
// The program-wide gravity plane: the true vertical of a capture read from a
// photogrammetry orientation JSON file, with the file's camera poses. A
// reference only; it never moves the scene. Geo Align's two-point fit takes
// its vertical from it, the tilt measurements their plane, and the 3D view
// draws it. Never saved; lasts while the program runs. Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

struct GravityPlaneState {
    bool loaded = false;
    std::string file_name;                  // after the path's last '/' or '\'
    glm::vec3 normal{0.0f, 0.0f, 1.0f};     // working normal ("Rotate 90°")
    glm::vec3 file_normal{0.0f, 0.0f, 1.0f};  // as read ("Reset Normal")
    glm::vec3 plane_point{0.0f};
    float height_offset = 0.0f;             // along the normal
    float tilt_deg = 0.0f, azimuth_deg = 0.0f;
    float seabed_fit = 0.0f, residual = 0.0f;
    int32_t inliers = 0, total = 0;
    std::string source;                     // at most 63 characters
    float confidence_score = 0.0f;
    std::string confidence_level = "---";   // at most 15 characters
    std::vector<glm::vec3> camera_centres, camera_ups, camera_rights;
    bool show_camera_poses = false;
    bool parse_failed = false;              // the last "Browse JSON..." read failed
};
extern GravityPlaneState gravity_plane;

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
