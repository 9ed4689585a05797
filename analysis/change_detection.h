#pragma once
// Change detection: the scan in the scene against an earlier scan of the same
// place, the reference cloud. Every scene point gets the signed difference to
// the reference (Height mode: vertical offset from the reference surface; 3D
// mode: distance to the nearest reference point, negative when the scene
// point is lower), kept in deviation_distances, and the scan is coloured by
// it; a text report sums it up.
//
//   import done -> take_compare_reference -> (compare_auto_pending) ->
//   compute_change_detection -> deviation_distances, colours, "[compare]" log line
//   -> write_delta_report
//
// The reference keeps its own frame: scene point p matches reference
// position p - (reference_origin - scene_origin), worked in double precision.
// Main thread only; the per-point loop runs on the parallel workers and
// returns when done.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "analysis/point_grids.h"
#include "scene/picking.h"

extern int32_t compare_reference_kind;  // 0 the reference cloud, 1 the CAD (deviation panel)
extern int32_t change_delta_mode;       // 1 Height (default), 0 3D
extern std::vector<glm::vec3> reference_points;  // in the reference's own frame
extern glm::dvec3 reference_origin;
extern uint64_t reference_source_points;  // before the point budget
extern std::string reference_name;        // file name without its folder
extern float reference_point_spacing;     // median neighbour spacing
extern PointHash reference_spatial_hash;  // 3D mode, rebuilt by every computation
extern ColumnGrid reference_column_grid;  // Height mode, likewise
extern bool compare_auto_requested;       // "--reference": compare once the reference is in
extern bool compare_auto_pending;         // a requested comparison waits for the imports

// The import completion step's hand-over of a finished reference import:
// takes the positions, origin, source count and file name, estimates the
// spacing, empties both indexes, sets the status "Reference loaded: <name>"
// and, when compare_auto_requested, compare_auto_pending.
void take_compare_reference(std::vector<glm::vec3> positions, const glm::dvec3& origin, uint64_t source_points,
                            const std::string& path);

// The scene store has points and a reference is loaded.
bool change_detection_possible();

// One computation in the current mode with the range deviation_range_m:
// fills deviation_distances (NaN where the reference has no data), colours
// the scan, sets value_colouring_active and clears
// value_colouring_from_deviation, logs "[compare] <matched> / <n> points
// matched, mean delta <m> m" and sets the status "Heatmap computed". Clears
// compare_auto_pending. False (nothing changed but the pending flag) when
// change_detection_possible() is not true.
bool compute_change_detection();

// The scan shows change-detection colours: the delta report describes them.
bool delta_report_available();

// Writes the "KORVAN Change Detection Report" of deviation_distances. False
// with the status "Error: could not write delta report", and no file
// created, when the colours do not come from change detection, no value
// exists or the file cannot be written; else the status "Delta report
// saved".
bool write_delta_report(const std::string& path);
