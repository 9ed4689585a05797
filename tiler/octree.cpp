#include "tiler/octree.h"

#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "tiler/events.h"

namespace tiler {

namespace fs = std::filesystem;

int octant_of(const PointRecord& p, const float c[3]) {
    return (p.x >= c[0] ? 1 : 0) | (p.y >= c[1] ? 2 : 0) | (p.z >= c[2] ? 4 : 0);
}

BoundingBox child_cell(const BoundingBox& cell, int octant) {
    BoundingBox b;
    for (int a = 0; a < 3; ++a) {
        const float c = cell.centre(a);
        if (octant & (1 << a)) {
            b.min[a] = c;
            b.max[a] = cell.max[a];
        } else {
            b.min[a] = cell.min[a];
            b.max[a] = c;
        }
    }
    return b;
}

bool move_file(const fs::path& source, const fs::path& target, std::string& error) {
    std::error_code ec;
    fs::rename(source, target, ec);
    if (!ec) return true;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        std::error_code ignored;
        fs::remove(source, ignored);
        return true;
    }
    error = "cannot move '" + narrow(source) + "' to '" + narrow(target) + "': " + ec.message();
    return false;
}

int octree_threads() { return tbb::info::default_concurrency(); }

uint32_t CellCentres::path(const PointRecord& r) const {
    uint32_t p = static_cast<uint32_t>(octant_of(r, centre[0][0].data()));
    if (levels > 1) p |= static_cast<uint32_t>(octant_of(r, centre[1][p].data())) << 3;
    if (levels > 2) p |= static_cast<uint32_t>(octant_of(r, centre[2][p].data())) << 6;
    return p;
}

bool RecordSource::paths(uint64_t first, size_t n, const CellCentres& cells, uint16_t* out, unsigned char* records,
                         size_t record_size, std::string& error) const {
    if (!fill(first, n, records, error)) return false;
    for (size_t j = 0; j < n; ++j) {
        PointRecord r;
        std::memcpy(&r.x, records + j * record_size, 12);  // every layout starts with the position
        out[j] = static_cast<uint16_t>(cells.path(r));
    }
    return true;
}

namespace {

// Copies n records of rs bytes from `from` to `to`, record j to the slot
// next[dest[j]]++ (counted in records); the size is fixed per call, so
// each copy is a few moves.
template <size_t RS, typename Dest>
void copy_records(size_t n, const unsigned char* from, const Dest* dest, size_t* next, unsigned char* to) {
    for (size_t j = 0; j < n; ++j) std::memcpy(to + RS * next[dest[j]]++, from + j * RS, RS);
}

template <typename Dest>
void copy_records_by_dest(size_t rs, size_t n, const unsigned char* from, const Dest* dest, size_t* next,
                          unsigned char* to) {
    switch (rs) {
        case 12: return copy_records<12>(n, from, dest, next, to);
        case 16: return copy_records<16>(n, from, dest, next, to);
        default: return copy_records<20>(n, from, dest, next, to);
    }
}

// The same, record j to the slot next[dest[j]]++ of the area out[dest[j]].
template <size_t RS>
void copy_records_to(size_t n, const unsigned char* from, const uint16_t* dest, size_t* next,
                     unsigned char* const* out) {
    for (size_t j = 0; j < n; ++j) std::memcpy(out[dest[j]] + RS * next[dest[j]]++, from + j * RS, RS);
}

}  // namespace

bool RecordSource::place(uint64_t, size_t n, const uint16_t* dest, size_t* next, unsigned char* const* out,
                         const unsigned char* records, size_t record_size, std::string&) const {
    switch (record_size) {
        case 12: copy_records_to<12>(n, records, dest, next, out); break;
        case 16: copy_records_to<16>(n, records, dest, next, out); break;
        default: copy_records_to<20>(n, records, dest, next, out); break;
    }
    return true;
}

namespace {

// What the root's writing pass may hold in its destinations' buffers.
constexpr size_t kGatherBytes = size_t(16) << 20;
// Below the root, a node's tile and its children's gather their records
// into writes of this size (the spill files below them, up to 64, keep the
// small default).
constexpr size_t kTileBuffer = size_t(256) << 10;

// A spill file as the root's records.
class SpillSource : public RecordSource {
public:
    explicit SpillSource(size_t record_size) : rs_(record_size) {}
    bool open(const fs::path& path) { return file_.open(path); }
    bool fill(uint64_t first, size_t n, unsigned char* out, std::string& error) const override {
        if (file_.read_at(first * rs_, out, n * rs_)) return true;
        error = "unexpected end of '" + narrow(file_.path()) + "'";
        return false;
    }
    std::string name() const override { return narrow(file_.path()); }

private:
    size_t rs_;
    ReadAtFile file_;
};

// While the tree is built in parallel its final pre-order ids are unknown,
// so nodes carry a build key, and tiles a temporary name, until the end.
struct BuildNode {
    uint32_t key = 0;
    fs::path file;  // where its tile is, when not under the temporary name: a leaf's spill file
    BoundingBox bounds;
    uint64_t count = 0;  // records in this node's own tile
    std::array<std::unique_ptr<BuildNode>, 8> children;
};

class Builder {
public:
    Builder(bool colour, bool intensity, const OctreeLimits& limits, const fs::path& out_dir,
            const std::function<void(double)>& progress)
        : colour_(colour), intensity_(intensity), limits_(limits), dir_(out_dir), progress_(progress) {}

    fs::path temp_tile(uint32_t key) const { return dir_ / ("_tile_" + std::to_string(key) + ".bin"); }
    uint32_t new_key() { return next_key_++; }

    void fail(const std::string& message) {
        std::lock_guard lock(mutex_);
        if (error_.empty()) error_ = message;  // the first failure explains the rest
        failed_ = true;
    }
    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

    // Builds node (its key and bounds set) from spill, then its subtree.
    // Octant counts, when given, count the spill file's records per octant
    // of the node's cell, those the node keeps among them.
    using OctantCounts = std::array<uint64_t, 8>;
    void build(BuildNode& node, const fs::path& spill, uint64_t count, int depth,
               const OctantCounts* octants = nullptr);
    // Builds the root (its key and bounds set) from its records, then its
    // subtree; source_name is what messages call the records' file, and
    // consumed, when given, is removed once it has been read.
    void build_root(BuildNode& root, RecordSource& source, uint64_t count, const std::string& source_name,
                    const fs::path* consumed);

private:
    bool is_leaf(uint64_t count, int depth) const {
        return count <= limits_.points_per_node || depth >= limits_.max_depth;
    }
    // Below the root: builds node and its children in one pass over its
    // spill file, then the grandchildren's subtrees.
    void build_two_levels(BuildNode& node, const fs::path& spill, uint64_t count, int depth,
                          const OctantCounts* octants);

private:
    bool colour_, intensity_;
    OctreeLimits limits_;
    fs::path dir_;
    std::function<void(double)> progress_;
    std::atomic<uint32_t> next_key_{0};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::string error_;
};

void Builder::build(BuildNode& node, const fs::path& spill, uint64_t count, int depth, const OctantCounts* octants) {
    if (failed()) return;
    const fs::path tile = temp_tile(node.key);
    if (is_leaf(count, depth)) {
        // The spill file is the tile already; it takes the tile's name once
        // its id is known.
        node.file = spill;
        node.count = count;
        if (depth == 0 && progress_) progress_(1.0);
        return;
    }
    if (depth > 0) return build_two_levels(node, spill, count, depth, octants);
    SpillSource source(record_size(colour_, intensity_));
    if (!source.open(spill)) return fail("cannot open '" + narrow(spill) + "' or '" + narrow(tile) + "'");
    build_root(node, source, count, narrow(spill), &spill);
}

}  // namespace

// A split node's records would go to its octants' spill files, and each
// octant would read them back to split them again. Instead one reading
// pass counts what each octant receives, which settles each child's own
// split; the next pass sends every record straight to the node's tile, a
// child's tile, or a grandchild's spill file, in file order. The files
// hold exactly what the two levels built one after the other would have
// written, with a level of spill files never written or read.
void Builder::build_two_levels(BuildNode& node, const fs::path& spill, uint64_t count, int depth,
                               const OctantCounts* octants) {
    const fs::path tile = temp_tile(node.key);
    // The spill file is read where it is mapped, sparing a copy of every
    // record on each of the two passes.
    MappedFile in;
    OutFile out;
    if (!in.open(spill) || !out.open(tile, kTileBuffer))
        return fail("cannot open '" + narrow(spill) + "' or '" + narrow(tile) + "'");
    const size_t rs = record_size(colour_, intensity_);
    if (!in.holds(0, count * rs)) return fail("unexpected end of '" + narrow(spill) + "'");
    const uint32_t per_node = limits_.points_per_node;
    const float centre[3] = {node.bounds.centre(0), node.bounds.centre(1), node.bounds.centre(2)};
    constexpr size_t kBlock = size_t(1) << 14;
    const size_t block_n = static_cast<size_t>(std::min<uint64_t>(kBlock, count));
    const unsigned char* block = nullptr;  // the records of the block at hand
    auto octant_at = [&](const unsigned char* rec, const float* c) {
        PointRecord r;
        std::memcpy(&r.x, rec, 4);
        std::memcpy(&r.y, rec + 4, 4);
        std::memcpy(&r.z, rec + 8, 4);
        return octant_of(r, c);
    };
    // Calls f(record, index) for every record of the spill file, in order,
    // and after each block block_done(), which may end the pass.
    auto each_record = [&](const auto& f, const auto& block_done) {
        for (uint64_t i = 0; i < count;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, count - i));
            in.load(i * rs, n * rs);
            block = in.data() + i * rs;
            for (size_t j = 0; j < n; ++j) f(block + j * rs, i + j);
            const bool go_on = block_done();
            in.release(i * rs, n * rs);
            i += n;
            if (!go_on || failed()) return false;
        }
        return true;
    };

    // When the counts of the node's octants, its own records among them,
    // leave every child a leaf, the children need no count of their own:
    // each takes whatever reaches it, and a child that nothing reaches once
    // the node has kept its own is dropped at the end.
    bool all_leaves = octants != nullptr;
    for (size_t o = 0; o < 8 && all_leaves; ++o) all_leaves = is_leaf((*octants)[o], depth + 1);
    std::array<uint64_t, 8> octant_total{};
    if (all_leaves) octant_total = *octants;
    else {
        KeepRule own(count, per_node);
        if (!each_record(
                [&](const unsigned char* rec, uint64_t i) {
                    if (!own.keeps(i)) ++octant_total[static_cast<size_t>(octant_at(rec, centre))];
                },
                [] { return true; }))
            return;
    }

    struct Child {
        BuildNode* node = nullptr;
        bool leaf = true;
        KeepRule keep;
        uint64_t seen = 0;
        float centre[3] = {0, 0, 0};
        OutFile tile;
        std::array<std::unique_ptr<OutFile>, 8> spills;
        std::array<fs::path, 8> spill_paths;
        std::array<uint64_t, 8> spill_count{};
    };
    std::array<Child, 8> children;
    for (size_t o = 0; o < 8; ++o) {
        if (octant_total[o] == 0) continue;
        auto child = std::make_unique<BuildNode>();
        child->key = new_key();
        child->bounds = child_cell(node.bounds, static_cast<int>(o));
        Child& c = children[o];
        c.node = child.get();
        c.leaf = is_leaf(octant_total[o], depth + 1);
        if (!c.leaf) c.keep = KeepRule(octant_total[o], per_node);
        for (int a = 0; a < 3; ++a) c.centre[a] = child->bounds.centre(a);
        node.children[o] = std::move(child);
        const fs::path child_tile = temp_tile(c.node->key);
        if (!c.tile.open(child_tile, kTileBuffer)) return fail("cannot create '" + narrow(child_tile) + "'");
    }

    KeepRule own(count, per_node);
    bool opened = true;
    // A failed write leaves a file short: stop at the end of the block
    // rather than stream the rest into a full disk.
    auto files_ok = [&] {
        if (!opened) return false;
        if (!out.ok()) {
            fail(out.error());
            return false;
        }
        for (Child& c : children) {
            if (!c.node) continue;
            if (!c.tile.ok()) {
                fail(c.tile.error());
                return false;
            }
            for (auto& f : c.spills)
                if (f && !f->ok()) {
                    fail(f->error());
                    return false;
                }
        }
        return true;
    };
    // Each block is sorted by destination (0 the node's tile, 1 + o child
    // o's tile, 9 + 8 o + o2 its octant o2's spill file), keeping file order
    // within each, so that every destination gets one write per block.
    constexpr size_t kDests = 1 + 8 + 64;
    std::vector<uint8_t> dest(block_n);
    std::vector<unsigned char> sorted(block_n * rs);
    std::array<size_t, kDests> at{};
    uint64_t first = 0;
    auto send_block = [&] {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, count - first));
        std::array<size_t, kDests> n_dest{};
        for (size_t j = 0; j < n; ++j) ++n_dest[dest[j]];
        for (size_t d = 0, sum = 0; d < kDests; ++d) {
            at[d] = sum;
            sum += n_dest[d];
        }
        copy_records_by_dest(rs, n, block, dest.data(), at.data(), sorted.data());
        for (size_t d = 0, begin = 0; d < kDests; begin += n_dest[d], ++d) {
            if (n_dest[d] == 0) continue;
            const unsigned char* from = sorted.data() + begin * rs;
            const size_t bytes = n_dest[d] * rs;
            if (d == 0) {
                out.write(from, bytes);
                continue;
            }
            Child& c = children[d <= 8 ? d - 1 : (d - 9) / 8];
            if (d <= 8) {
                c.tile.write(from, bytes);
                continue;
            }
            const size_t o2 = (d - 9) % 8;
            if (!c.spills[o2]) {
                c.spill_paths[o2] = dir_ / ("_spill_" + std::to_string(c.node->key) + "_" + std::to_string(o2) + ".bin");
                c.spills[o2] = std::make_unique<OutFile>();
                if (!c.spills[o2]->open(c.spill_paths[o2])) {
                    fail("cannot create '" + narrow(c.spill_paths[o2]) + "'");
                    opened = false;
                    return false;
                }
            }
            c.spills[o2]->write(from, bytes);
            c.spill_count[o2] += n_dest[d];
        }
        first += n;
        return files_ok();
    };
    const bool read_all = each_record([&](const unsigned char* rec, uint64_t i) {
        const size_t j = static_cast<size_t>(i - first);
        if (own.keeps(i)) {
            dest[j] = 0;
            return;
        }
        const size_t o = static_cast<size_t>(octant_at(rec, centre));
        Child& c = children[o];
        const uint64_t position = c.seen++;
        if (c.leaf || c.keep.keeps(position)) {
            dest[j] = static_cast<uint8_t>(1 + o);
            return;
        }
        dest[j] = static_cast<uint8_t>(9 + 8 * o + static_cast<size_t>(octant_at(rec, c.centre)));
    }, send_block);
    if (!read_all || !opened) return;
    in.close();
    if (!out.close()) return fail(out.error());
    for (Child& c : children) {
        if (!c.node) continue;
        if (!c.tile.close()) return fail(c.tile.error());
        for (auto& f : c.spills)
            if (f && !f->close()) return fail(f->error());
        c.spills = {};
    }
    std::error_code ec;
    if (!fs::remove(spill, ec) || ec)
        return fail("cannot remove '" + narrow(spill) + "': " + (ec ? ec.message() : "it is gone"));
    node.count = own.kept;
    std::vector<unsigned char>().swap(sorted);
    std::vector<uint8_t>().swap(dest);
    for (size_t o = 0; o < 8; ++o) {
        Child& c = children[o];
        if (!c.node || c.seen > 0) continue;
        const fs::path empty = temp_tile(c.node->key);
        if (!fs::remove(empty, ec) || ec)
            return fail("cannot remove '" + narrow(empty) + "': " + (ec ? ec.message() : "it is gone"));
        c.node = nullptr;
        node.children[o].reset();
    }

    tbb::task_group group;
    for (Child& c : children) {
        if (!c.node) continue;
        c.node->count = c.leaf ? c.seen : c.keep.kept;
        for (int o2 = 0; o2 < 8; ++o2) {
            const uint64_t n = c.spill_count[static_cast<size_t>(o2)];
            if (n == 0) continue;
            auto grandchild = std::make_unique<BuildNode>();
            grandchild->key = new_key();
            grandchild->bounds = child_cell(c.node->bounds, o2);
            BuildNode* g = grandchild.get();
            c.node->children[static_cast<size_t>(o2)] = std::move(grandchild);
            group.run([this, g, path = c.spill_paths[static_cast<size_t>(o2)], n, depth] { build(*g, path, n, depth + 2); });
        }
    }
    group.wait();
}

// The root's records are read several times over, but only the last pass
// writes: the first passes count how many records reach each node of the
// levels below, level by level, which settles those nodes' own splits; the
// last pass sends every record straight to its tile in the top levels, or
// to the spill file of a node below them, in file order. The files hold
// exactly what the levels built one after another would have written.
//
// Each pass goes through the records in blocks, and each block level by
// level in parallel chunks: a node's records of one chunk follow those of
// the chunks before, so once every chunk has counted its arrivals at each
// node of a level, each chunk knows the position of its records in their
// node's sequence, and so which of them the node keeps.
void Builder::build_root(BuildNode& root, RecordSource& source, uint64_t count, const std::string& source_name,
                         const fs::path* consumed) {
    const size_t rs = record_size(colour_, intensity_);
    // What the source keeps of each record between paths() and place(): a
    // LAS record with many extra bytes makes the blocks shorter, so that a
    // block's buffer stays within 16 MB.
    const size_t kept = source.kept_bytes(rs);
    const size_t stride = std::max(rs, kept);
    const size_t block_records = std::clamp<size_t>((size_t(16) << 20) / stride, 1024, size_t(1) << 18);
    const size_t chunk_n = std::min<size_t>(size_t(1) << 14, block_records / 4);
    const size_t block_n = static_cast<size_t>(std::min<uint64_t>(block_records, count));
    const size_t max_chunks = (block_n + chunk_n - 1) / chunk_n;
    // Only a source that keeps records for place(), and the root that is a
    // leaf, need a block of records of their own.
    std::vector<unsigned char> buf(kept > 0 || is_leaf(count, 0) ? block_n * stride : 0);
    auto fill_block = [&](uint64_t first, size_t n) {
        tbb::parallel_for(size_t(0), (n + chunk_n - 1) / chunk_n, [&](size_t c) {
            const size_t from = c * chunk_n, m = std::min(chunk_n, n - from);
            std::string err;
            if (!source.fill(first + from, m, buf.data() + from * rs, err)) fail(err);
        });
        return !failed();
    };

    if (is_leaf(count, 0)) {
        const fs::path tile = temp_tile(root.key);
        OutFile out;
        if (!out.open(tile, 0)) return fail("cannot open '" + source_name + "' or '" + narrow(tile) + "'");
        for (uint64_t i = 0; i < count; i += block_n) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(block_n, count - i));
            std::string err;
            if (!source.begin_block(i, n, err)) return fail(err);
            const bool filled = fill_block(i, n);
            source.end_block(i, n);
            if (!filled) return;
            if (!out.write(buf.data(), n * rs)) return fail(out.error());
        }
        if (!out.close()) return fail(out.error());
        root.count = count;
        if (progress_) progress_(1.0);
        return;
    }

    // The nodes of the top levels: level 0 the root, each further level the
    // children of the split nodes of the one above. A node of depth d is
    // known by its path, the octants o0 | o1 << 3 | ... of the cells above
    // it, a number below 8^d. Two levels: a third would take one more pass
    // over every record, which costs more than writing and reading the spill
    // files below the second level, whose nodes then build side by side
    // (the first level's count is often the source's own, taken as it was
    // first read).
    constexpr int kLevels = 2;
    constexpr size_t kMaxPaths = 64;  // 8^kLevels
    struct Plan {
        BuildNode* node = nullptr;
        int depth = 0;
        uint32_t path = 0;
        uint64_t count = 0;
        bool leaf = true;
        KeepRule keep;
    };
    std::vector<Plan> plan;
    std::array<std::vector<int32_t>, kLevels> at_path;  // per depth and path: the plan index, or -1
    for (int d = 0; d < kLevels; ++d) at_path[static_cast<size_t>(d)].assign(size_t(1) << (3 * d), -1);
    auto add_plan = [&](BuildNode* n, uint64_t c, int depth, uint32_t path) {
        Plan p;
        p.node = n;
        p.depth = depth;
        p.path = path;
        p.count = c;
        p.leaf = is_leaf(c, depth);
        if (!p.leaf) p.keep = KeepRule(c, limits_.points_per_node);
        at_path[static_cast<size_t>(depth)][path] = static_cast<int32_t>(plan.size());
        plan.push_back(p);
    };
    add_plan(&root, count, 0, 0);
    // The centres of every cell of the top levels, whether or not a node
    // takes it, and of the level below them, whose octants the writing pass
    // counts.
    static_assert(kLevels <= 3, "paths hold three octants");
    CellCentres cells_of;
    auto& centres = cells_of.centre;
    {
        std::vector<BoundingBox> cells{root.bounds};
        for (int d = 0; d < std::min(kLevels + 1, 3); ++d) {
            auto& cd = centres[static_cast<size_t>(d)];
            cd.resize(cells.size());
            for (size_t i = 0; i < cells.size(); ++i)
                for (int a = 0; a < 3; ++a) cd[i][static_cast<size_t>(a)] = cells[i].centre(a);
            std::vector<BoundingBox> below(cells.size() * 8);
            for (size_t i = 0; i < cells.size(); ++i)
                for (int o = 0; o < 8; ++o) below[i | static_cast<size_t>(o) << (3 * d)] = child_cell(cells[i], o);
            cells = std::move(below);
        }
    }

    constexpr uint16_t kOpen = 0xFFFF, kDone = 0xFFFE, kMissing = 0xFFFD;
    // Set when a record reaches a cell where none did while they were
    // counted: the file changed between the passes.
    std::atomic<bool> changed{false};
    std::vector<uint16_t> paths(block_n), dest(block_n);
    // Per chunk and path of a level: the records that arrive, then the
    // position in the node's sequence of the first of them.
    std::array<std::vector<uint64_t>, kLevels + 1> arrivals;
    std::array<std::vector<uint64_t>, kLevels> seen;  // per path: the node's records in the blocks so far
    int levels = 1;  // the levels settled so far

    // The paths of a block's records, all of them open; a source that needs
    // the records for them leaves them in buf.
    auto path_block = [&](uint64_t first, size_t n) {
        tbb::parallel_for(size_t(0), (n + chunk_n - 1) / chunk_n, [&](size_t c) {
            const size_t from = c * chunk_n, m = std::min(chunk_n, n - from);
            std::string err;
            if (!source.paths(first + from, m, cells_of, paths.data() + from, buf.data() + from * kept, rs, err))
                return fail(err);
            std::fill(dest.begin() + static_cast<std::ptrdiff_t>(from),
                      dest.begin() + static_cast<std::ptrdiff_t>(from + m), kOpen);
        });
        return !failed();
    };

    // Runs the levels over one block: each record ends at its node's tile
    // (dest = plan index), or below the last level, where it is counted in
    // arrivals[levels] (dest = kDone) or, when `spill_base` is set, goes to
    // the spill destination spill_base + its path there.
    // With dest_counts, each chunk also counts its records per destination
    // there (dests of them per chunk) once they are all settled.
    auto walk_block = [&](size_t n, int spill_base, size_t* dest_counts = nullptr, size_t dests = 0) {
        const size_t chunks = (n + chunk_n - 1) / chunk_n;
        auto count_dests = [&](size_t c, size_t begin, size_t end) {
            size_t* counts = dest_counts + c * dests;
            std::fill(counts, counts + dests, 0);
            for (size_t j = begin; j < end; ++j) ++counts[dest[j]];
        };
        arrivals[0].assign(chunks, 0);
        for (size_t c = 0; c < chunks; ++c) arrivals[0][c] = std::min(chunk_n, n - c * chunk_n);
        for (int d = 0; d < levels; ++d) {
            const size_t P = size_t(1) << (3 * d), below = P * 8;
            const uint32_t mask = static_cast<uint32_t>(P - 1), below_mask = static_cast<uint32_t>(below - 1);
            std::vector<uint64_t>& arr = arrivals[static_cast<size_t>(d)];
            const std::vector<int32_t>& nodes = at_path[static_cast<size_t>(d)];
            for (size_t k = 0; k < P; ++k) {
                if (nodes[k] < 0) continue;
                uint64_t& s = seen[static_cast<size_t>(d)][k];
                for (size_t c = 0; c < chunks; ++c) {
                    const uint64_t a = arr[c * P + k];
                    arr[c * P + k] = s;
                    s += a;
                }
            }
            const bool last = d + 1 == levels;
            std::vector<uint64_t>& next_arr = arrivals[static_cast<size_t>(d) + 1];
            next_arr.assign(chunks * below, 0);
            tbb::parallel_for(size_t(0), chunks, [&](size_t c) {
                std::array<uint64_t, kMaxPaths / 8> pos, kk, next;
                std::array<uint16_t, kMaxPaths / 8> tile;
                for (size_t k = 0; k < P; ++k) {
                    // No node: no record reached this cell when they were counted.
                    if (nodes[k] < 0) {
                        pos[k] = kk[k] = next[k] = 0;
                        tile[k] = kMissing;
                        continue;
                    }
                    const Plan& p = plan[static_cast<size_t>(nodes[k])];
                    pos[k] = arr[c * P + k];
                    // A leaf keeps every record: its next kept position is always the next one.
                    kk[k] = p.leaf ? 0 : p.keep.kept_before(pos[k]);
                    next[k] = p.leaf ? 0 : p.keep.position(kk[k]);
                    tile[k] = static_cast<uint16_t>(nodes[k]);
                }
                std::array<uint64_t, kMaxPaths> counted{};  // not the shared array, which neighbours write too
                uint16_t* dst = dest.data();
                const uint16_t* pth = paths.data();
                const size_t begin = c * chunk_n, end = std::min(n, begin + chunk_n);
                // The split root meets every record, record j at position pos[0] + j - begin:
                // all go down but the few it keeps.
                auto below_root = [&](size_t j) {
                    const uint32_t child = pth[j] & below_mask;
                    if (!last) {
                        ++counted[child];
                    } else if (spill_base < 0) {
                        ++counted[child];
                        dst[j] = kDone;
                    } else {
                        dst[j] = static_cast<uint16_t>(spill_base + static_cast<int>(child));
                    }
                };
                if (d == 0) {
                    for (size_t j = begin; j < end; ++j) below_root(j);
                    const Plan& p = plan[0];
                    const uint64_t last_pos = pos[0] + (end - begin);
                    for (uint64_t q = next[0]; q < last_pos; q = p.keep.position(++kk[0])) {
                        const size_t j = begin + static_cast<size_t>(q - pos[0]);
                        if (!last || spill_base < 0) --counted[pth[j] & below_mask];
                        dst[j] = 0;
                    }
                    std::copy_n(counted.begin(), below, next_arr.begin() + static_cast<std::ptrdiff_t>(c * below));
                    if (last && dest_counts) count_dests(c, begin, end);
                    return;
                }
                for (size_t j = begin; j < end; ++j) {
                    if (dst[j] != kOpen) continue;
                    const uint32_t path = pth[j];
                    const uint32_t k = path & mask;
                    const uint64_t q = pos[k]++;
                    if (q >= next[k]) {  // q == next, or any q at a leaf
                        if (tile[k] == kMissing) {
                            changed = true;
                            dst[j] = 0;
                            continue;
                        }
                        dst[j] = tile[k];
                        const Plan& p = plan[tile[k]];
                        if (!p.leaf) next[k] = p.keep.position(++kk[k]);
                        else next[k] = 0;
                        continue;
                    }
                    below_root(j);
                }
                std::copy_n(counted.begin(), below, next_arr.begin() + static_cast<std::ptrdiff_t>(c * below));
                if (last && dest_counts) count_dests(c, begin, end);
            });
        }
    };
    auto new_pass = [&] {
        for (int d = 0; d < kLevels; ++d) seen[static_cast<size_t>(d)].assign(size_t(1) << (3 * d), 0);
    };

    // Counting passes, while the last level settled has a node whose
    // children are likely to split too: without one, a spill file below it
    // mostly becomes a leaf's tile as it stands, which costs less than
    // another pass over every record.
    while (levels < kLevels) {
        bool deep = false;
        for (const Plan& p : plan)
            deep = deep || (p.depth == levels - 1 && !p.leaf && p.count > 8 * uint64_t(limits_.points_per_node));
        if (!deep) break;
        const size_t below = size_t(1) << (3 * levels);
        std::vector<uint64_t> totals(below, 0);
        std::array<uint64_t, 8> counted_first{};
        // A source may have counted the root's octants already, as it was first read.
        const bool precounted =
            levels == 1 && source.counted_below_root(root.bounds, limits_.points_per_node, counted_first);
        if (precounted) std::copy(counted_first.begin(), counted_first.end(), totals.begin());
        new_pass();
        cells_of.levels = levels;
        if (!precounted) source.prepare_paths(cells_of);
        for (uint64_t i = 0; i < count && !precounted; i += block_n) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(block_n, count - i));
            std::string err;
            if (!source.begin_block(i, n, err)) return fail(err);
            const bool pathed = path_block(i, n);
            source.end_block(i, n);
            if (!pathed) return;
            walk_block(n, -1);
            if (changed) return fail("'" + source_name + "' changed while it was read");
            const std::vector<uint64_t>& arr = arrivals[static_cast<size_t>(levels)];
            for (size_t c = 0, chunks = (n + chunk_n - 1) / chunk_n; c < chunks; ++c)
                for (size_t x = 0; x < below; ++x) totals[x] += arr[c * below + x];
        }
        const size_t above = below / 8;
        // Children in their parent's order, then octant order.
        for (size_t parent_path = 0; parent_path < above; ++parent_path) {
            const int32_t pi = at_path[static_cast<size_t>(levels) - 1][parent_path];
            if (pi < 0 || plan[static_cast<size_t>(pi)].leaf) continue;
            for (uint32_t o = 0; o < 8; ++o) {
                const uint32_t path = static_cast<uint32_t>(parent_path) | o << (3 * levels - 3);
                const uint64_t c = totals[path];
                if (c == 0) continue;
                BuildNode* parent = plan[static_cast<size_t>(pi)].node;
                auto child = std::make_unique<BuildNode>();
                child->key = new_key();
                child->bounds = child_cell(parent->bounds, static_cast<int>(o));
                BuildNode* cn = child.get();
                parent->children[o] = std::move(child);
                add_plan(cn, c, levels, path);
            }
        }
        ++levels;
    }

    // The writing pass: the tiles of every node planned, and the spill files
    // of the octants of the last level's split nodes.
    const size_t tiles = plan.size();
    const size_t dests = tiles + (size_t(1) << (3 * levels));
    std::vector<std::unique_ptr<OutFile>> files(dests);
    std::vector<fs::path> spill_paths(dests);
    std::vector<uint64_t> dest_total(dests, 0);
    for (size_t pi = 0; pi < tiles; ++pi) {
        const fs::path tile = temp_tile(plan[pi].node->key);
        files[pi] = std::make_unique<OutFile>();
        if (!files[pi]->open(tile, 0)) return fail("cannot open '" + source_name + "' or '" + narrow(tile) + "'");
    }
    const uint32_t bottom_shift = static_cast<uint32_t>(3 * (levels - 1));
    auto spill_parent = [&](size_t d) {
        const size_t path = d - tiles;
        return std::make_pair(plan[static_cast<size_t>(at_path[static_cast<size_t>(levels) - 1]
                                                            [path & ((size_t(1) << bottom_shift) - 1)])]
                                  .node,
                              static_cast<int>(path >> bottom_shift));
    };
    // Each destination gathers its records in a buffer of its own, written
    // out when the next block's share would not fit: writes of a few tens of
    // kilobytes cost the system several times what the same bytes cost in
    // writes of a few hundred, and a block holds only a few records for each
    // of its many destinations.
    const size_t room = std::clamp<size_t>(kGatherBytes / dests, size_t(32) << 10, size_t(1) << 20);
    std::vector<std::vector<unsigned char>> gathered(dests);
    std::vector<size_t> used(dests, 0);
    std::vector<unsigned char*> at(dests, nullptr);
    std::vector<size_t> chunk_at(max_chunks * dests);
    std::vector<size_t> block_count(dests);
    std::vector<size_t> flushing;
    auto flush = [&](const std::vector<size_t>& which) {
        tbb::parallel_for(size_t(0), which.size(), [&](size_t w) {
            const size_t d = which[w];
            files[d]->write(gathered[d].data(), used[d] * rs);
            used[d] = 0;
        });
    };
    // Each spill file's records are also counted by the octant of its
    // node's cell they fall in, which can spare that node a counting pass;
    // paths hold three levels.
    const bool octant_counts = levels < 3;
    const size_t spills = octant_counts ? dests - tiles : 0;
    const uint32_t octant_shift = static_cast<uint32_t>(3 * levels);
    std::vector<uint64_t> chunk_octants(max_chunks * spills * 8);
    std::vector<std::array<uint64_t, 8>> spill_octants(spills, std::array<uint64_t, 8>{});
    new_pass();
    cells_of.levels = octant_counts ? levels + 1 : levels;
    source.prepare_paths(cells_of);
    CountProgress report(progress_, count);
    for (uint64_t i = 0; i < count; i += block_n) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block_n, count - i));
        std::string err;
        if (!source.begin_block(i, n, err)) return fail(err);
        if (!path_block(i, n)) return;
        walk_block(n, static_cast<int>(tiles), chunk_at.data(), dests);
        if (changed) return fail("'" + source_name + "' changed while it was read");
        // Each chunk's records follow the chunks before it in their destination.
        const size_t chunks = (n + chunk_n - 1) / chunk_n;
        for (size_t d = 0; d < dests; ++d) {
            size_t sum = 0;
            for (size_t c = 0; c < chunks; ++c) {
                const size_t k = chunk_at[c * dests + d];
                chunk_at[c * dests + d] = sum;
                sum += k;
            }
            block_count[d] = sum;
        }
        for (size_t d = tiles; d < dests; ++d) {
            if (block_count[d] == 0 || files[d]) continue;
            const auto [parent, o] = spill_parent(d);
            spill_paths[d] = dir_ / ("_spill_" + std::to_string(parent->key) + "_" + std::to_string(o) + ".bin");
            files[d] = std::make_unique<OutFile>();
            if (!files[d]->open(spill_paths[d], 0)) return fail("cannot create '" + narrow(spill_paths[d]) + "'");
        }
        // A block's share larger than the room makes the buffer that large.
        auto capacity = [&](size_t d) { return std::max({gathered[d].size(), room, block_count[d] * rs}); };
        flushing.clear();
        for (size_t d = 0; d < dests; ++d)
            if (block_count[d] > 0 && used[d] > 0 && (used[d] + block_count[d]) * rs > capacity(d))
                flushing.push_back(d);
        flush(flushing);
        for (size_t d = 0; d < dests; ++d) {
            if (block_count[d] == 0) continue;
            if (gathered[d].size() < capacity(d)) gathered[d].resize(capacity(d));
            at[d] = gathered[d].data() + used[d] * rs;
            used[d] += block_count[d];
            dest_total[d] += block_count[d];
        }
        tbb::parallel_for(size_t(0), chunks, [&](size_t c) {
            const size_t from = c * chunk_n, m = std::min(chunk_n, n - from);
            std::string e;
            if (!source.place(i + from, m, dest.data() + from, chunk_at.data() + c * dests, at.data(),
                              buf.data() + from * kept, rs, e))
                fail(e);
            if (!octant_counts) return;
            uint64_t* oc = chunk_octants.data() + c * spills * 8;
            std::fill(oc, oc + spills * 8, 0);
            const uint16_t* dj = dest.data();
            const uint16_t* pj = paths.data();
            const size_t first_spill = tiles;
            const uint32_t shift = octant_shift;
            for (size_t j = from; j < from + m; ++j) {
                const size_t x = dj[j] - first_spill;  // wraps for a tile, above every spill
                if (x < spills) ++oc[x * 8 + (pj[j] >> shift)];
            }
        });
        for (size_t c = 0; c < chunks; ++c)
            for (size_t x = 0; x < spills; ++x)
                for (size_t o = 0; o < 8; ++o) spill_octants[x][o] += chunk_octants[(c * spills + x) * 8 + o];
        source.end_block(i, n);
        if (failed()) return;
        report.reached(i + n);
        // A failed write leaves a file short: stop now rather than stream the
        // rest of the scan into a full disk.
        for (const auto& f : files)
            if (f && !f->ok()) return fail(f->error());
    }
    flushing.clear();
    for (size_t d = 0; d < dests; ++d)
        if (used[d] > 0) flushing.push_back(d);
    flush(flushing);
    std::vector<std::vector<unsigned char>>().swap(gathered);
    for (const auto& f : files)
        if (f && !f->close()) return fail(f->error());
    files.clear();
    if (consumed) {
        std::error_code ec;
        if (!fs::remove(*consumed, ec) || ec)
            return fail("cannot remove '" + narrow(*consumed) + "': " + (ec ? ec.message() : "it is gone"));
    }
    for (size_t pi = 0; pi < tiles; ++pi) plan[pi].node->count = dest_total[pi];
    // This frame stays alive while the subtrees build, so it lets go of its blocks.
    std::vector<unsigned char>().swap(buf);
    std::vector<uint16_t>().swap(paths);
    std::vector<uint16_t>().swap(dest);

    tbb::task_group group;
    for (size_t d = tiles; d < dests; ++d) {
        if (dest_total[d] == 0) continue;
        const auto [parent, o] = spill_parent(d);
        auto child = std::make_unique<BuildNode>();
        child->key = new_key();
        child->bounds = child_cell(parent->bounds, o);
        BuildNode* c = child.get();
        parent->children[static_cast<size_t>(o)] = std::move(child);
        const OctantCounts oct = octant_counts ? spill_octants[d - tiles] : OctantCounts{};
        group.run([this, c, path = spill_paths[d], n = dest_total[d], levels, oct, octant_counts] {
            build(*c, path, n, levels, octant_counts ? &oct : nullptr);
        });
    }
    group.wait();
}

namespace {

// Depth-first pre-order, octants in order: the ids the manifest promises.
void number_nodes(const BuildNode& node, int32_t parent, std::vector<TileNode>& nodes,
                  std::vector<const BuildNode*>& built) {
    const int32_t id = static_cast<int32_t>(nodes.size());
    TileNode t;
    t.id = id;
    t.parent = parent;
    t.bounds = node.bounds;
    t.point_count = node.count;
    t.file = "node_" + std::to_string(id) + ".bin";
    nodes.push_back(t);
    built.push_back(&node);
    for (int o = 0; o < 8; ++o) {
        if (!node.children[o]) continue;
        const int32_t child_id = static_cast<int32_t>(nodes.size());
        number_nodes(*node.children[o], id, nodes, built);
        nodes[static_cast<size_t>(id)].children[static_cast<size_t>(o)] = child_id;
    }
}

}  // namespace

namespace {

bool finish_build(Builder& builder, const BuildNode& root, const fs::path& out_dir, std::vector<TileNode>& nodes,
                  std::string& error) {
    if (builder.failed()) {
        error = builder.error();
        return false;
    }
    std::vector<const BuildNode*> built;
    number_nodes(root, -1, nodes, built);
    for (size_t i = 0; i < nodes.size(); ++i) {
        std::string err;
        const BuildNode& b = *built[i];
        if (!move_file(b.file.empty() ? builder.temp_tile(b.key) : b.file, out_dir / nodes[i].file, err)) {
            error = err;
            nodes.clear();
            return false;
        }
    }
    return true;
}

}  // namespace

bool build_octree(const fs::path& root_spill, const BoundingBox& bounds, uint64_t point_count, bool colour,
                  bool intensity, const OctreeLimits& limits, const fs::path& out_dir, std::vector<TileNode>& nodes,
                  std::string& error, const std::function<void(double)>& progress) {
    nodes.clear();
    Builder builder(colour, intensity, limits, out_dir, progress);
    BuildNode root;
    root.key = builder.new_key();
    root.bounds = bounds;
    builder.build(root, root_spill, point_count, 0);
    return finish_build(builder, root, out_dir, nodes, error);
}

bool build_octree(RecordSource& records, const BoundingBox& bounds, uint64_t point_count, bool colour,
                  bool intensity, const OctreeLimits& limits, const fs::path& out_dir, std::vector<TileNode>& nodes,
                  std::string& error, const std::function<void(double)>& progress) {
    nodes.clear();
    Builder builder(colour, intensity, limits, out_dir, progress);
    BuildNode root;
    root.key = builder.new_key();
    root.bounds = bounds;
    builder.build_root(root, records, point_count, records.name(), nullptr);
    return finish_build(builder, root, out_dir, nodes, error);
}

}  // namespace tiler
