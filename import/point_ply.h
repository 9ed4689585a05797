#pragma once
// Point PLY files (any PLY without splat properties) into a PointSet within a
// point budget, through our PLY library: x, y, z as float or double; colour
// when "red", "green" and "blue" are all there (8-bit unsigned); intensity
// from the first of "intensity", "scalar_intensity", "scalar_Intensity".
// Runs on the caller's thread.

#include <cstdint>
#include <string>

#include "import/point_set.h"

// budget: largest number of points kept, 0 for all; a smaller budget keeps
// vertices evenly spread over the file (vertex floor(i * N / budget)).
// Vertices with a coordinate that is not finite are left out. Errors: "PLY
// has no vertices", "PLY read failed: " + the library's text.
PointReadResult read_point_ply(const std::string& path, uint64_t budget, PointSet& points);
