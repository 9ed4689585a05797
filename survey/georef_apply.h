#pragma once
// Rewriting the whole scene by a georeference or a scale: every splat,
// cloud, model, the main camera, the crop tools and the Calibrate tool's
// picked points. After a Geo Align fit one scene unit is one metre and scene
// coordinates are GIS coordinates minus scene_origin (set by the caller).
// Neither operation changes metres_per_unit or records an undo snapshot.
// Both set scene_modified first, even when they then change nothing. Main
// thread only; the splat store is replaced by a transformed copy.

#include "survey/similarity_fit.h"

// x -> scale * R * x + t for points, R for directions, scale for lengths.
// An invalid fit only sets scene_modified.
void apply_georef_transform(const SimilarityFit& fit);

// x -> factor * x about the scene origin. A factor not above 0, or exactly
// 1, only sets scene_modified. Control points keep their coordinates.
void apply_known_distance_scale(float factor);
