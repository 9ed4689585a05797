#pragma once
// The generated CAD model of a pipe or repeat use of a spline. A pipe (use
// kind 2) or repeat (kind 3) owns at most one entry of scene_models, marked
// with the use's id as its splineUseId; build_spline_geometry makes that
// entry agree with the spline and the use: it builds the tube or the copies,
// uploads them, and replaces the entry's geometry (same index), appends a
// new entry, or removes the old one when nothing can be built. The entry's
// transform is reset on every build: its geometry is in scene coordinates.
// No undo entry is pushed and scene_modified is left alone. Main thread,
// with the OpenGL context current (the upload).

#include <string>

#include "scene/items.h"

// Leaves a one-line result in use.status: "N triangles, L m" for a pipe,
// "N copies, M triangles" for a repeat, or why nothing was built ("spline
// too short", "pick a source object", "source 'X' not in the scene", "the
// object is longer than the spline", "GPU upload failed"; a failed upload
// keeps the old model).
void build_spline_geometry(SceneSpline& spline, SplineUse& use);

// The generated model's name: "Pipe - " or "Repeat - " and the spline's name.
std::string spline_model_name(const SceneSpline& spline, const SplineUse& use);

// The last entry of scene_models the use generated, -1 none.
int32_t spline_model_index(int32_t use_id);
