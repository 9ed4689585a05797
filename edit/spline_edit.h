#pragma once
// Drawing and editing splines in the 3D view while the Spline tool is open
// (spline_panel_open, edit/edit.h, with the edited spline, its selected
// control point and the drawing flag): new splines are drawn by clicking
// scan and CAD surfaces (or level with the last point over empty space), a
// circle by its centre and a rim point; control points are picked, moved
// with a translation gizmo and inserted on the curve with Ctrl+click; every
// visible spline's path, and the handles while the tool is open, are drawn
// over the scene. Main thread only.
//
//   mouse press -> viewport click dispatcher -> spline_click_in_view
//   spline panel -> spline_control_point_gizmo     scene pass -> draw_spline_overlays

#include <cstddef>
#include <cstdint>

// The spline being drawn was created by this drawing: it is dropped when
// drawing ends with too few points.
extern bool spline_drawing_new;
// The control-point gizmo was in use on the previous frame.
extern bool spline_gizmo_was_using;

// Appends a new spline of the type (0 smooth, 1 straight, 2 circle or arc)
// named "Spline N" or "Circle N" (the first free N), as one undo step, and
// starts drawing it; the selection is cleared.
void add_spline(int32_t type);

// The spline that selected_spline names, or null.
struct SceneSpline;
SceneSpline* edited_spline();

// Where Ctrl+click puts a new control point on the curve at arc length s:
// before the first point that lies further along the path; when that is the
// first point, at the end of a closed spline and at index 1 of an open one;
// at the end when no point lies further.
size_t spline_insert_index(SceneSpline& spline, float s);

// The control point's gizmo (translate, world axes, snap 0.1 with the Snap
// box or Ctrl), drawn on the UI's background draw list while a point is
// selected and nothing is drawn; its first frame of use pushes a spline
// undo entry, a move marks the scene modified. Needs a UI frame and the
// manipulator's BeginFrame. True while it is in use.
bool spline_control_point_gizmo(int width, int height, bool ctrl);

// Paths of the visible splines, on top of everything (the edited one in the
// highlight colour), and while the tool is open a cross at every control
// point. Nothing while a still or video frame is rendered.
void draw_spline_overlays(int width, int height);
