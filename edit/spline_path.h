#pragma once
// The sampled path of a spline and the queries on it. A spline (scene/items.h)
// is a few control points with a type (0 smooth centripetal Catmull-Rom,
// 1 straight runs with round corners, 2 circle or arc) and shape values; its
// SplinePath is a dense polyline with arc lengths and unit tangents, cached
// in the spline until one of its inputs changes, and optionally draped onto
// the scan and CAD surfaces below it. Scene units, Z up. Main thread only.
//
// Nothing here fails: degenerate input gives an empty path of length 0 and
// the queries answer with fallbacks; callers test path_is_usable before
// placing objects on a path.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "scene/items.h"

// The spline's cached path, rebuilt first when the key of its inputs has
// changed or the cached path is not usable (so a degenerate path is rebuilt
// on every call). The reference lives until the next call for this spline
// or a change of the spline list.
const SplinePath& spline_path(SceneSpline& spline);

// The key of the spline's sampling inputs: every shape value and the exact
// bytes of every control point and of the normal, in order; a draped
// spline's key also follows edit_generation and item_stamp.
uint64_t spline_path_key(const SceneSpline& spline);

// A new path of the spline at the given sample spacing (at least 1e-4), not
// draped.
SplinePath resample_spline_path(const SceneSpline& spline, float spacing);

// The raw points of the three types.
std::vector<glm::vec3> sample_smooth_path(const SceneSpline& spline, float spacing);
std::vector<glm::vec3> sample_straight_path(const SceneSpline& spline, float spacing);
std::vector<glm::vec3> sample_arc_path(const SceneSpline& spline, float spacing);
// One point of a centripetal Catmull-Rom span from p1 to p2, u in [0, 1).
glm::vec3 catmull_rom_point(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2, const glm::vec3& p3,
                            float u);

// Drops samples within 1e-6 of the last kept one, then fills s, length and
// the tangents (central differences, wrapping on a closed path).
void finish_path_samples(SplinePath& path);

// Position and unit tangent at arc length s: clamped to the ends of an open
// path, wrapped on a closed one.
void point_at_path_distance(const SplinePath& path, float s, glm::vec3& pos, glm::vec3& tangent);

// The frame at arc length s: columns tangent, side (left) and up. A vertical
// tangent takes its side from nearby samples, else +Y.
glm::mat3 path_frame_at(const SplinePath& path, float s);

// Arc length of the point of the polyline nearest p (0 and a distance of
// 1e30 for a path of fewer than 2 samples); distance may be null.
float nearest_path_distance(const SplinePath& path, const glm::vec3& p, float* distance = nullptr);
