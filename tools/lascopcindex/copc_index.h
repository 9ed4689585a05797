#pragma once
// Builds a COPC 1.0 file from a LAS or LAZ file of LAS point format 6, 7 or
// 8, or of the older formats 0 to 3, whose records become format 6, or 7
// with colour, as they are read (a plain LAS file's records need no
// decoding).
//
// The points are sorted into an octree over a cube around their bounds:
// each node keeps the first point (in file order) of every cell of a grid
// laid over its cube and hands the rest to its octants, until a node holds
// few enough points to keep them all. Every node becomes one LAZ chunk,
// encoded on any core as soon as the node is complete and kept in a chunk
// store beside the output in the order they were finished. A thread of its
// own copies them into the output in the order of a depth-first walk of the
// tree (a node before its children, these in octant order) as far as the
// nodes are done, so that the same input gives the same bytes on every run
// and little is left to copy once the last node is, and the "copc" info VLR
// (first, at byte 375) and the hierarchy EVLR (one page of 32-byte entries:
// level, x, y, z, offset, byte size, point count, sorted by key) say where
// each node's chunk lies. The input's coordinate system records (WKT,
// GeoTIFF keys) follow the info VLR.
//
// In memory the whole file is decoded at once. On disk the points stream
// through spill files instead, as the tiler builds its tree. The root is
// split on the way in when the header states the points' extent exactly,
// or, for a plain file, once a pass that only reads has measured it; a LAZ
// file whose header is wrong is decoded once into the root's spill file
// (measuring the bounds on the way). A node's octants go to spill files of
// their own (the octants of a node much too large for memory are split on
// its pass as well, so that their own spill files are never written; one
// that receives too few points to be split is put back together in file
// order as the leaf it is), and a node small enough is read back and its
// whole subtree indexed in memory. Both give every node the same points in
// the same order, and so the same file. The spill files, the chunk store
// and the file being written live in a private folder beside the output,
// which is removed at the end whatever happened; the output is put in place
// only when it is complete.

#include <cstdint>
#include <filesystem>
#include <string>

namespace copc {

struct IndexOptions {
    // Cells along a node's edge in the sampling grid (at most 1024).
    uint32_t grid = 64;
    // A node with at most this many points keeps them all.
    uint32_t leaf_points = 20000;
    int max_depth = 20;
    // Stream the points through spill files beside the output, so memory
    // stays flat whatever the file's size.
    bool on_disk = false;
    // On disk: a node of at most this many points is read into memory and
    // its subtree indexed there (at least leaf_points).
    uint32_t memory_points = 1u << 17;
};

// Options of the command line: -tls (terrestrial scans, whose density
// varies greatly, get a finer grid so fewer levels are needed) and -ondisk.
IndexOptions options_for(bool tls, bool on_disk);

// False with error set when the input cannot be indexed (missing, not LAS,
// shorter than its header's point count, a point format other than 0 to 3 and 6 to 8, a scale or offset that is not a finite
// number, a scale of 0, coordinates that are not finite) or the output
// cannot be written; an existing output is then left as it was.
bool build_copc(const std::filesystem::path& input, const std::filesystem::path& output, const IndexOptions& options,
                std::string& error);

}  // namespace copc
