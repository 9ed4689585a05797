#pragma once
// The program-wide gravity plane: the true vertical of a capture read from a
// photogrammetry orientation JSON file (survey/gravity_plane.h reads it),
// with the file's camera poses. A reference only; it never moves the scene.
// The tilt measurements take it as their reference plane. Never saved.
// Main thread only.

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
// The measure tool's name for the same record.
inline GravityPlaneState& gravity_plane_state = gravity_plane;
