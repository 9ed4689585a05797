#pragma once
// Moving what the scene holds into a new frame when its origin changes.
//
// Scene coordinates are real-world coordinates minus scene_origin. When an
// import gives the scene another origin (the first point file sets it), the
// models, primitives, measurements, pins, views, sections, splines, cameras,
// sounds, spotlights, digitized features and the main camera go with it:
// each keeps its real-world place, so that a model opened before its scan
// lines up with it exactly as one opened after it does. Main thread only.

#include <glm/glm.hpp>

// Moves every placed thing from the frame of origin `from` to that of `to`:
// scene positions change by from - to. A thing that lies farther than
// 50,000 scene units from `to` in real-world terms keeps its scene
// coordinates, as a model added to the scene then keeps its own (it is not
// in the scan's coordinate system). Does not change scene_origin itself, nor
// the clouds (the import that sets the origin brings its own).
void move_scene_to_origin(const glm::dvec3& from, const glm::dvec3& to);
