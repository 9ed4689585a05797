#pragma once
// A tile directory written by vardo ("manifest.json" plus one file of raw
// point records per octree node) into a PointSet within a point budget:
// whole levels of the octree are taken from the root down while they fit,
// the first level that does not fit is sampled in proportion to each node's
// count, deeper levels are not read. The chosen tiles are read in parallel,
// each with one read into its own buffer; "y"-up tiles are turned back to
// Z-up ((x, y, z) -> (x, -z, y)).
//
// Runs on the import's load thread; the tile reads use the thread pool and
// each writes only its own range of the PointSet.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "import/point_set.h"

// One manifest node as the reader keeps it, indexed by node id.
struct ManifestNode {
    uint64_t point_count = 0;
    std::string file;
    std::vector<int32_t> children;  // the non-negative entries, in order
    int32_t depth = -1;             // level in the walk from node 0; -1 when not reached
    uint64_t take = 0;              // points read from it
    uint64_t offset = 0;            // where its points start in the PointSet
};

// budget: largest number of points, 0 for all. Fills positions, colours and
// intensities (when the manifest has them), origin (when it has a valid one)
// and source_points. Errors: "missing manifest.json", "unrecognised tile
// manifest", "tile manifest has no nodes", "tile manifest names a file
// outside the tile directory: <name>" (by its name, or through a symbolic
// link once resolved), "a tile file is missing or truncated", "tile manifest
// point counts overflow", "tile manifest has a bad child link: ..." (a node
// naming itself as its child, or a child beyond the last id),
// "manifest.json: JSON nested deeper than 256 levels", or the JSON library's
// text for a member of the wrong type. Points with a coordinate or intensity
// that is not finite are left out and counted in dropped_non_finite. progress, when given, receives finished tiles / selected
// tiles. cancel, when given and set, stops the read before the next tile
// with the error "Cancelled".
PointReadResult read_tile_manifest(const std::string& dir, uint64_t budget, PointSet& points,
                                   std::atomic<float>* progress = nullptr,
                                   const std::atomic<bool>* cancel = nullptr);

// The status line's note for a manifest whose positions vardo converted
// from the source's units ("sourceUnits"): "feet converted to metres" for
// any kind of foot, else the unit's name; empty when nothing was converted.
std::string converted_units_note(const nlohmann::json& manifest);
