#pragma once
// The media panel's Cameras tab and the camera tools of the 3D view: the
// list of placed cameras with their monitor buttons, the two ways to add a
// camera, the frustum markers (drawn only while the Cameras tab is open),
// the move handle of the selected camera (its eye, or in Rotate mode its
// aim point), and the picture-in-picture wall of live feeds at the top
// right whose feeds fly the main view to their camera when clicked.
// Main thread, inside the UI frame (markers in the scene pass).
//
// camera_marker_positions, camera_gizmo, pip_wall_panel and the marker
// drawing are declared in media/media.h.

#include <cstdint>

// The camera handle was dragged in the previous frame.
extern bool camera_gizmo_in_use;

void draw_cameras_tab();
