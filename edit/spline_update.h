#pragma once
// The per-frame work of the splines' uses, and putting an object on a path.
// An animate use moves its CAD model or part along the spline's path over
// time (once, loop or ping-pong), a ride use keeps it at a fraction of the
// path's length (a slider, or the gizmo: a ridden object dragged off its
// path lands back on it), and a pipe or repeat use keeps its generated model
// in step with the spline, the use and (repeat) the source object. Main
// thread only.
//
//   main loop -> update_splines(dt) -> place_on_spline / build_spline_geometry

#include <cstdint>

#include "scene/items.h"

// What the frame loop tells the update each frame before it runs.
struct SplineUpdateInputs {
    bool presenting = false;  // presentation mode is on
};
extern SplineUpdateInputs spline_update_inputs;

// Presentation mode as the last update saw it: a rising edge restarts the
// "play when presenting" animations.
extern bool spline_presenting_was;
// Clock seconds of the last pipe or repeat rebuild of any use: at most one
// rebuild runs per 0.06 s for the whole scene.
extern double spline_last_build_time;
// The clock the update reads for that spacing, in seconds (a steady clock
// unless a test sets another).
extern double (*spline_clock)();

// Per frame, with the frame time in seconds: does nothing while an import
// runs or a scene load waits for its imports; removes generated models whose
// use is gone; plays animations (one video frame per frame while a video job
// renders), applies changed rides and rebuilds pipes and repeats whose
// inputs changed.
void update_splines(float dt);

// True while some animate use plays on a usable path.
bool spline_animation_running();

// Moves the use's object so that its pivot (or its bottom, with sit) lies on
// the path at arc length s, turned to face along the path when face is on.
// Nothing happens when the object is not in the scene or the path is not
// usable.
void place_on_spline(SceneSpline& spline, const SplineUse& use, float s);

// The arc length an animate use stands at for its time on the path; a
// once-animation that reached its end clears playing.
float spline_animation_distance(SplineUse& use, const SplinePath& path);

// The key of the inputs a pipe or repeat was built from: the spline's path
// key, the use's geometry fields and, for a repeat, the source model's
// index, world matrix, every instance matrix (all 16 floats) and geometry.
uint64_t spline_use_rebuild_key(const SceneSpline& spline, const SplineUse& use);

// Takes the primary selection as the use's object (a CAD model or part that
// no spline generated); with capture_rest also its rotation and its pivot's
// height above its lowest point. False, with the status message "Select a
// CAD part, group or model first", when the selection does not qualify.
bool use_selection_as_object(SplineUse& use, bool capture_rest);

// After the gizmo moved the primary selection: when it is the object of a
// ride use (same model, same node) it goes back onto that spline's path at
// the point nearest its pivot, and the ride follows. Only the first such
// use counts. True when it was put back.
bool ride_selection_along_spline();
