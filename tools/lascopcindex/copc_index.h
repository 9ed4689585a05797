#pragma once
// Builds a COPC 1.0 file from a LAZ file of LAS point format 6, 7 or 8.
//
// The points are sorted into an octree over a cube around their bounds:
// each node keeps at most one point per cell of a grid laid over its cube
// and hands the rest to its octants, until a node holds few enough points
// to keep them all. Every node with points becomes one LAZ chunk; the
// "copc" info VLR (first, at byte 375) and the hierarchy EVLR (one page of
// 32-byte entries: level, x, y, z, offset, byte size, point count) say
// where each node's chunk lies.

#include <cstdint>
#include <filesystem>
#include <string>

namespace copc {

struct IndexOptions {
    // Cells along a node's edge in the sampling grid.
    uint32_t grid = 64;
    // A node with at most this many points keeps them all.
    uint32_t leaf_points = 20000;
    int max_depth = 20;
};

// Options of the command line: -tls (terrestrial scans, whose density
// varies greatly, get a finer grid so fewer levels are needed) and -ondisk
// (accepted; the points are held in memory either way).
IndexOptions options_for(bool tls);

bool build_copc(const std::filesystem::path& input, const std::filesystem::path& output, const IndexOptions& options,
                std::string& error);

}  // namespace copc
