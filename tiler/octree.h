#pragma once
// Out-of-core octree build. Each node keeps an evenly spaced subsample of at
// most points_per_node of the points that reach it in its tile and hands the
// rest to its octants through spill files, so memory holds only the node
// list and the open file buffers, whatever the size of the scan.
//
// build_octree() -> Builder::build_root() on the root's records (a root spill
//                   file, or the source file itself read again): counting
//                   passes settle the top levels, then one pass writes their
//                   tiles and the spill files below them (it reports progress)
//                   -> Builder::build() per spill file, in parallel tasks
//                -> number_nodes() (depth-first pre-order ids)
//                -> move_file() per tile (its temporary name, or a leaf's spill
//                   file, to "node_<id>.bin")

#include <algorithm>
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

// The records a split node keeps: those at floor(k * step) of its own
// sequence, k from 0 to the budget (step > 1, so each position is met).
struct KeepRule {
    double step = 0;
    uint64_t budget = 0, kept = 0, next = 0;
    KeepRule() = default;
    KeepRule(uint64_t count, uint32_t per_node)
        : step(static_cast<double>(count) / per_node), budget(per_node) {}
    bool keeps(uint64_t position) {
        if (kept >= budget || position != next) return false;
        ++kept;
        next = static_cast<uint64_t>(static_cast<double>(kept) * step);
        return true;
    }
    // The position of the k-th kept record, or UINT64_MAX past the last.
    uint64_t position(uint64_t k) const {
        return k < budget ? static_cast<uint64_t>(static_cast<double>(k) * step) : UINT64_MAX;
    }
    // The number of kept records before position p: the k of the first kept
    // record at or after it. The positions rise by more than 1 each.
    uint64_t kept_before(uint64_t p) const {
        if (budget == 0) return 0;
        uint64_t k = std::min<uint64_t>(budget, static_cast<uint64_t>(static_cast<double>(p) / step));
        while (k > 0 && position(k - 1) >= p) --k;
        while (k < budget && position(k) < p) ++k;
        return k;
    }
};

// Octant of p in a cell with the given centre: bit 0 x, bit 1 y, bit 2 z set
// on the high side (a point on the centre plane counts as high, NaN as low).
int octant_of(const PointRecord& p, const float centre[3]);
BoundingBox child_cell(const BoundingBox& cell, int octant);

// The root's records, by position: a root spill file, or a source file that
// can be read again in place of one. fill() is called from several threads
// at once.

// The centres of every cell of the top `levels` levels of a build, level d's
// by path: the octants o0 | o1 << 3 | ... of the cells above it, a number
// below 8^d. A record's path there follows from its position alone.
struct CellCentres {
    int levels = 0;
    std::array<std::vector<std::array<float, 3>>, 3> centre;
    uint32_t path(const PointRecord& r) const;
};

class RecordSource {
public:
    virtual ~RecordSource() = default;
    // Writes records first .. first + n - 1, in the run's record layout, to
    // out; false with error set when they cannot all be read.
    virtual bool fill(uint64_t first, size_t n, unsigned char* out, std::string& error) const = 0;
    // The file the records come from, as messages name it.
    virtual std::string name() const = 0;
    // Around each block of records first .. first + n - 1 that the build
    // reads (with fill, paths or place, from any thread): begin_block before
    // the first read, false with error set when they cannot be read;
    // end_block once the block is done with.
    virtual bool begin_block(uint64_t first, size_t n, std::string& error) const {
        (void)first, (void)n, (void)error;
        return true;
    }
    virtual void end_block(uint64_t first, size_t n) const { (void)first, (void)n; }
    // The records that reach each octant of the root's cell `bounds`, past
    // those a root of per_node records keeps (KeepRule), when the source
    // counted them as it was first read: true with totals filled; false
    // when it did not, for this cell and budget.
    virtual bool counted_below_root(const BoundingBox& bounds, uint32_t per_node,
                                    std::array<uint64_t, 8>& totals) const {
        (void)bounds, (void)per_node, (void)totals;
        return false;
    }
    // Before a pass of paths() under new cells; never during one.
    virtual void prepare_paths(const CellCentres& cells) { (void)cells; }
    // The bytes per record that paths() may keep for place(): by default the
    // records themselves.
    virtual size_t kept_bytes(size_t record_size) const { return record_size; }
    // The paths of records first .. first + n - 1 under the cells, into out;
    // `records` has room for n times kept_bytes(record_size), which this one
    // fills and reads.
    virtual bool paths(uint64_t first, size_t n, const CellCentres& cells, uint16_t* out, unsigned char* records,
                       size_t record_size, std::string& error) const;
    // After paths() on the same records: writes record j of them to
    // out[dest[j]] + record_size * next[dest[j]]++, `records` as paths() left it.
    virtual bool place(uint64_t first, size_t n, const uint16_t* dest, size_t* next, unsigned char* const* out,
                       const unsigned char* records, size_t record_size, std::string& error) const;
};

// Builds the tree from the root's records (point_count of them) into out_dir
// and fills nodes in id order. On failure returns false with error set; the
// caller removes what is left.
bool build_octree(RecordSource& root, const BoundingBox& bounds, uint64_t point_count, bool colour,
                  bool intensity, const OctreeLimits& limits, const std::filesystem::path& out_dir,
                  std::vector<TileNode>& nodes, std::string& error,
                  const std::function<void(double)>& progress = {});

// The same from root_spill, which it consumes like every spill file it reads.
bool build_octree(const std::filesystem::path& root_spill, const BoundingBox& bounds, uint64_t point_count,
                  bool colour, bool intensity, const OctreeLimits& limits, const std::filesystem::path& out_dir,
                  std::vector<TileNode>& nodes, std::string& error,
                  const std::function<void(double)>& progress = {});

// Renames source to target, or copies and removes it across volumes.
bool move_file(const std::filesystem::path& source, const std::filesystem::path& target, std::string& error);

// The worker threads the build may use on this machine.
int octree_threads();

}  // namespace tiler
