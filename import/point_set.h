#pragma once
// The points of one point import before they become splats, and the outcome
// of a point reader. Filled by the point PLY and point text readers and by
// the tile directory reader; read by splats_from_points.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

struct PointSet {
    std::vector<glm::vec3> positions;  // relative to origin
    std::vector<uint32_t> colors;      // empty, or one per position: red in the low byte, then green, blue, 255 on top
    std::vector<float> intensities;    // empty, or one per position, as stored in the source
    glm::dvec3 origin{0.0};            // local origin of the positions
    uint64_t source_points = 0;        // points the source holds, before any sampling
    // Records of the source left out because a value they carry (a
    // coordinate, an intensity or a colour) is not a finite number. A point
    // PLY counts them in source_points (every vertex), a point text file
    // does not (its usable rows).
    uint64_t dropped_non_finite = 0;
    // What the converter did to the source's units, for the status line
    // ("feet converted to metres"); empty when the positions are as stored.
    std::string units_note;
};

struct PointReadResult {
    bool ok = false;
    std::string error;  // empty unless the read failed
};
