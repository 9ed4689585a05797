#pragma once
// Gaussian-splat PLY files into SplatSets. One vertex is one splat with float
// properties x y z, f_dc_0..2, opacity (logit), scale_0..2 (natural log),
// rot_0..3 (w x y z) and optionally f_rest_0..K-1 (K = 9, 24 or 45: SH
// degree 1, 2, 3; channel-major in the file, channel-fastest in SplatSH).
// An optional header line "comment tarnwick_origin X Y Z" gives the
// georeferenced origin the positions are relative to.
//
// load_splat_ply() -> header -> fast body reader (binary little-endian, all
//   floats, vertex first) -> else the general reader of our PLY library
//
// All readers run on the caller's thread (the fast path's conversion fans out
// over the thread pool) and touch no shared state. Log lines go to standard
// output, problems to standard error, details indented by two spaces.

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "import/ply_file.h"
#include "scene/splat.h"

// Vertex property name -> byte offset inside the vertex record, for the float
// properties only (offsets count every property before them).
using PlyOffsets = std::unordered_map<std::string, size_t>;

// Reads a splat PLY. origin, when given, is set to zero and then to the
// file's origin comment. Returns an empty set (no splats, degree 0) when
// nothing could be read through the fast path and the file cannot be opened;
// failures of the general reader (a missing or non-float property, a
// truncated or unreadable file) propagate as PlyError.
SplatSet load_splat_ply(const std::string& path, glm::dvec3* origin = nullptr);

// The fast body reader: `file` stands just past "end_header"; count and
// stride describe the vertex records (the vertex element comes first in the
// body). Empty on a short body or a missing required float property.
SplatSet read_splat_ply_fast(std::FILE* file, uint64_t count, size_t stride, const PlyOffsets& offsets);

// Any PLY our library reads (ASCII, either byte order); the splat properties
// must be floats. Empty when there is no vertex element; PlyError otherwise.
SplatSet read_splat_ply_general(const std::string& path);

// The positions of every vertex of a PLY (for Compare references), with the
// origin comment. Empty on any failure (logged).
std::vector<glm::vec3> read_ply_positions(const std::string& path, glm::dvec3* origin = nullptr);

// What the splat readers take from a parsed header.
struct SplatHeaderScan {
    bool fast = false;  // binary little-endian, vertex first, N > 0, stride > 0, no list property in it
    uint64_t count = 0;
    size_t stride = 0;
    PlyOffsets offsets;
    bool has_origin = false;
    glm::dvec3 origin{0.0};
};
SplatHeaderScan scan_splat_header(const PlyFile& header);

// The SH layout of K consecutive f_rest properties: 9 -> 1, 24 -> 2, 45 -> 3,
// anything else 0.
int32_t sh_degree_for_rest_count(int rest_count);
