#pragma once
// manifest.json of a tile directory: one line of JSON, fixed key order, no
// white space, so it can be compared byte for byte.

#include <filesystem>
#include <string>
#include <vector>

#include "tiler/octree.h"
#include "tiler/source_units.h"

namespace tiler {

inline constexpr const char* kTileFormat = "vardo-tiles-v1";

std::string bounds_json(const BoundingBox& b);
// units: when they convert, a "sourceUnits" member after "hasIntensity"
// says which units of the source the positions were converted from:
// {"horizontal":{"name":"foot","metres":0.3048},"vertical":{...}} (a member
// for each stated unit).
std::string manifest_text(const std::vector<TileNode>& nodes, const BoundingBox& bounds, const double origin[3],
                          bool z_up, bool colour, bool intensity, const SourceUnits* units = nullptr);
// Writes out_dir/manifest.json atomically (temporary file, flushed to disk,
// renamed), so that a failure leaves no manifest at all rather than a short
// one. False with error set when any write, the flush or the rename fails,
// and when a number (origin, bounds) is not finite, which JSON cannot hold.
bool write_manifest(const std::vector<TileNode>& nodes, const BoundingBox& bounds, const double origin[3], bool z_up,
                    bool colour, bool intensity, const std::filesystem::path& out_dir, std::string& error,
                    const SourceUnits* units = nullptr);

}  // namespace tiler
