#pragma once
// Out-of-core octree build. Each node keeps an evenly spaced subsample of at
// most points_per_node of the points that reach it in its tile and hands the
// rest to its octants through spill files, so memory holds only the node
// list and the open file buffers, whatever the size of the scan.
//
// build_octree() -> Builder::build() on the root (the pass that reports progress)
//                   -> Builder::build() per octant, in parallel tasks
//                -> number_nodes() (depth-first pre-order ids)
//                -> move_file() per tile (its temporary name to "node_<id>.bin")

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tiler/point_record.h"

namespace tiler {

struct TileNode {
    int32_t id = 0;
    int32_t parent = -1;
    std::array<int32_t, 8> children = {-1, -1, -1, -1, -1, -1, -1, -1};
    BoundingBox bounds{{0, 0, 0}, {0, 0, 0}};
    uint64_t point_count = 0;
    std::string file;  // "node_<id>.bin"
};

struct OctreeLimits {
    uint32_t points_per_node = 100000;
    int32_t max_depth = 12;
};

// Octant of p in a cell with the given centre: bit 0 x, bit 1 y, bit 2 z set
// on the high side (a point on the centre plane counts as high, NaN as low).
int octant_of(const PointRecord& p, const float centre[3]);
BoundingBox child_cell(const BoundingBox& cell, int octant);

// Builds the tree from root_spill (point_count records) into out_dir and
// fills nodes in id order. Consumes every spill file it reads. On failure
// returns false with error set; the caller removes what is left.
bool build_octree(const std::filesystem::path& root_spill, const BoundingBox& bounds, uint64_t point_count,
                  bool colour, bool intensity, const OctreeLimits& limits, const std::filesystem::path& out_dir,
                  std::vector<TileNode>& nodes, std::string& error,
                  const std::function<void(double)>& progress = {});

// Renames source to target, or copies and removes it across volumes.
bool move_file(const std::filesystem::path& source, const std::filesystem::path& target, std::string& error);

// The worker threads the build may use on this machine.
int octree_threads();

}  // namespace tiler
