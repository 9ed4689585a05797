#pragma once
// The window of the Spline tool ("##splinePanel", beside the toolbar):
// the drawing prompt or the "Draw new" row, the list of splines, the editor
// of the edited spline (shape, drape, selected point, move all, snap to the
// surface, add points, DXF export, delete) and of its uses (animate, ride,
// pipe, repeat) with the buttons that add uses. spline_panel (edit/edit.h)
// draws it each frame while spline_panel_open is set, after running the
// control point's gizmo. Every field pushes one spline undo entry when its
// edit starts and marks the scene modified when it changes the value,
// unless said otherwise. Main thread, inside the UI frame.

#include <cstdint>
#include <string>

#include "analysis/digitize.h"  // DigitizeFeature
#include "scene/items.h"

// The type picked for "Draw new": 0 smooth, 1 straight, 2 circle or arc.
extern int32_t spline_new_type;

// The use's object as its header shows it: "(nothing yet)", the name with
// " (not loaded)" when no model has it, else the part's name or the model's.
std::string use_object_label(const SplineUse& use);

// Switches the spline's type; a switch to a circle puts its only point at
// the centroid of the former points (the origin without points) with a
// radius of the largest horizontal distance from it, at least 1 m.
void set_spline_type(SceneSpline& spline, int32_t type);

// Moves every control point by d.
void move_spline_points(SceneSpline& spline, const glm::vec3& d);

// Drops each control point onto the surface below it: a ray down from
// 0.05 m above the point, else from 50 m above; without a hit it stays.
void snap_spline_to_surface(SceneSpline& spline);

// The spline's path as one polyline on the layer "Splines", named after the
// spline: every k-th sample (k = max(1, samples / 4000)) and the last one.
DigitizeFeature spline_dxf_polyline(SceneSpline& spline);

// Writes that polyline with scene_origin added to path and says how it went
// in the status message ("Spline DXF written (real-world coordinates)" or
// "Spline DXF: could not write"). True when the file was written.
bool export_spline_dxf(SceneSpline& spline, const std::string& path);

// Adds a use of the kind as one undo step: every kind but a pipe takes the
// primary selection as its object first, and adds nothing (no undo step)
// when that fails. True when the use was added.
bool add_spline_use(SceneSpline& spline, int32_t kind);
