#include "tiler/octree.h"

#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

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

namespace {

// Copies n records of rs bytes from `from` to `to`, record j to the slot
// next[dest[j]]++ (counted in records); the size is fixed per call, so
// each copy is a few moves.
template <size_t RS>
void copy_records(size_t n, const unsigned char* from, const uint8_t* dest, size_t* next, unsigned char* to) {
    for (size_t j = 0; j < n; ++j) std::memcpy(to + RS * next[dest[j]]++, from + j * RS, RS);
}

void copy_records_by_dest(size_t rs, size_t n, const unsigned char* from, const uint8_t* dest, size_t* next,
                          unsigned char* to) {
    switch (rs) {
        case 12: return copy_records<12>(n, from, dest, next, to);
        case 16: return copy_records<16>(n, from, dest, next, to);
        default: return copy_records<20>(n, from, dest, next, to);
    }
}

// While the tree is built in parallel its final pre-order ids are unknown,
// so nodes carry a build key, and tiles a temporary name, until the end.
struct BuildNode {
    uint32_t key = 0;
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
    void build(BuildNode& node, const fs::path& spill, uint64_t count, int depth);

private:
    bool is_leaf(uint64_t count, int depth) const {
        return count <= limits_.points_per_node || depth >= limits_.max_depth;
    }
    // Below the root: builds node and its children in one pass over its
    // spill file, then the grandchildren's subtrees.
    void build_two_levels(BuildNode& node, const fs::path& spill, uint64_t count, int depth);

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

void Builder::build(BuildNode& node, const fs::path& spill, uint64_t count, int depth) {
    if (failed()) return;
    const fs::path tile = temp_tile(node.key);
    if (is_leaf(count, depth)) {
        std::string err;
        if (!move_file(spill, tile, err)) return fail(err);
        node.count = count;
        if (depth == 0 && progress_) progress_(1.0);
        return;
    }
    if (depth > 0) return build_two_levels(node, spill, count, depth);

    InFile in;
    OutFile out;
    if (!in.open(spill) || !out.open(tile))
        return fail("cannot open '" + narrow(spill) + "' or '" + narrow(tile) + "'");
    const double step = static_cast<double>(count) / limits_.points_per_node;
    const uint32_t budget = limits_.points_per_node;
    uint64_t kept = 0, next_keep = 0;  // record i is kept when i == floor(kept * step)
    const float centre[3] = {node.bounds.centre(0), node.bounds.centre(1), node.bounds.centre(2)};
    std::array<std::unique_ptr<OutFile>, 8> octant_files;
    std::array<uint64_t, 8> octant_count{};
    std::array<fs::path, 8> octant_paths;
    CountProgress report(depth == 0 ? progress_ : std::function<void(double)>{}, count);

    // Records move in blocks: the root's block is large, to give its nine
    // writers work to share; deeper nodes already run side by side, so their
    // blocks stay small and memory stays flat whatever the scan's size.
    // The next block is read while this one is written. Each block is
    // sorted by destination (tile, then octants 0 to 7), keeping file order
    // within each, so every destination gets one write per block.
    const size_t rs = record_size(colour_, intensity_);
    const size_t block = depth == 0 ? (size_t(1) << 18) : (size_t(1) << 12);
    const size_t first_n = static_cast<size_t>(std::min<uint64_t>(block, count));
    std::vector<unsigned char> bufs[2];
    bufs[0].resize(first_n * rs);
    if (count > block) bufs[1].resize(first_n * rs);
    std::vector<unsigned char> sorted(first_n * rs);
    std::vector<uint8_t> dest(first_n);
    constexpr uint8_t kTile = 8;
    constexpr size_t kDests = 9;
    constexpr size_t kChunk = size_t(1) << 14;
    const size_t max_chunks = (first_n + kChunk - 1) / kChunk;
    // Per chunk of a block: its records per destination, then where they go.
    std::vector<std::array<size_t, kDests>> chunk_count(max_chunks);
    int cur = 0;
    uint64_t keep_from = 0;
    size_t got = in.read_some(bufs[0].data(), first_n * rs);
    for (uint64_t i = 0; i < count;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block, count - i));
        if (got != n * rs) {
            // The records that did arrive are not written: the build fails anyway.
            return fail("unexpected end of '" + narrow(spill) + "'");
        }
        const unsigned char* buf = bufs[cur].data();
        const size_t chunks = (n + kChunk - 1) / kChunk;
        auto classify = [&](size_t c) {
            std::array<size_t, kDests>& counts = chunk_count[c];
            counts.fill(0);
            for (size_t j = c * kChunk, end = std::min(n, (c + 1) * kChunk); j < end; ++j) {
                PointRecord r;
                std::memcpy(&r.x, buf + j * rs, 4);
                std::memcpy(&r.y, buf + j * rs + 4, 4);
                std::memcpy(&r.z, buf + j * rs + 8, 4);
                const int o = octant_of(r, centre);
                dest[j] = static_cast<uint8_t>(o);
                ++counts[static_cast<size_t>(o)];
            }
        };
        if (chunks > 1) {
            tbb::parallel_for(size_t(0), chunks, classify);
        } else {
            classify(0);
        }
        // Record r is kept when it is met while r == next_keep, so a next
        // position that does not lie past the last kept one is never met.
        while (kept < budget && next_keep >= keep_from && next_keep < i + n) {
            const size_t j = static_cast<size_t>(next_keep - i);
            std::array<size_t, kDests>& counts = chunk_count[j / kChunk];
            --counts[dest[j]];
            ++counts[kTile];
            dest[j] = kTile;
            keep_from = next_keep + 1;
            ++kept;
            next_keep = static_cast<uint64_t>(static_cast<double>(kept) * step);
        }
        // Destination-major, chunk-minor: each chunk's start in the sorted block.
        std::array<size_t, kDests> dest_begin{}, dest_end{};
        size_t at = 0;
        for (size_t d : {size_t(kTile), size_t(0), size_t(1), size_t(2), size_t(3), size_t(4), size_t(5), size_t(6),
                         size_t(7)}) {
            dest_begin[d] = at;
            for (size_t c = 0; c < chunks; ++c) {
                const size_t k = chunk_count[c][d];
                chunk_count[c][d] = at;
                at += k;
            }
            dest_end[d] = at;
            if (d != kTile) octant_count[d] += dest_end[d] - dest_begin[d];
        }
        auto gather = [&](size_t c) {
            const size_t from = c * kChunk, to = std::min(n, (c + 1) * kChunk);
            copy_records_by_dest(rs, to - from, buf + from * rs, dest.data() + from, chunk_count[c].data(),
                                 sorted.data());
        };
        if (chunks > 1) {
            tbb::parallel_for(size_t(0), chunks, gather);
        } else {
            gather(0);
        }
        report.reached(i + n);
        for (size_t o = 0; o < 8; ++o) {
            if (octant_count[o] == 0 || octant_files[o]) continue;
            octant_paths[o] = dir_ / ("_spill_" + std::to_string(node.key) + "_" + std::to_string(o) + ".bin");
            octant_files[o] = std::make_unique<OutFile>();
            if (!octant_files[o]->open(octant_paths[o])) return fail("cannot create '" + narrow(octant_paths[o]) + "'");
        }
        const uint64_t next_i = i + n;
        const size_t next_n = static_cast<size_t>(std::min<uint64_t>(block, count - next_i));
        auto write_dest = [&](size_t d) {
            if (dest_end[d] == dest_begin[d]) return;
            OutFile* f = d == kTile ? &out : octant_files[d].get();
            f->write(sorted.data() + dest_begin[d] * rs, (dest_end[d] - dest_begin[d]) * rs);
        };
        if (depth == 0) {
            // Each destination appends its records on its own while the next block is read.
            tbb::parallel_for(size_t(0), kDests + 1, [&](size_t d) {
                if (d == kDests) {
                    if (next_n > 0) got = in.read_some(bufs[1 - cur].data(), next_n * rs);
                    return;
                }
                write_dest(d);
            });
        } else {
            for (size_t d = 0; d < kDests; ++d) write_dest(d);
            if (next_n > 0) got = in.read_some(bufs[1 - cur].data(), next_n * rs);
        }
        // A failed write leaves a file short: stop now rather than stream the
        // rest of the scan into a full disk.
        if (!out.ok()) return fail(out.error());
        for (auto& f : octant_files)
            if (f && !f->ok()) return fail(f->error());
        if (failed()) return;
        i = next_i;
        cur = 1 - cur;
    }
    in.close();
    if (!out.close()) return fail(out.error());
    for (auto& f : octant_files)
        if (f && !f->close()) return fail(f->error());
    octant_files = {};
    std::error_code ec;
    if (!fs::remove(spill, ec) || ec)
        return fail("cannot remove '" + narrow(spill) + "': " + (ec ? ec.message() : "it is gone"));
    node.count = kept;
    // This frame stays alive while the children build (and may run other
    // nodes' tasks on its stack), so it must not hold its block meanwhile.
    for (auto& b : bufs) std::vector<unsigned char>().swap(b);
    std::vector<unsigned char>().swap(sorted);
    std::vector<uint8_t>().swap(dest);
    std::vector<std::array<size_t, kDests>>().swap(chunk_count);

    // The octants' subtrees share nothing but the output folder, so they are
    // built side by side; the ids are fixed afterwards in octant order.
    tbb::task_group group;
    for (int o = 0; o < 8; ++o) {
        if (octant_count[o] == 0) continue;
        auto child = std::make_unique<BuildNode>();
        child->key = new_key();
        child->bounds = child_cell(node.bounds, o);
        BuildNode* c = child.get();
        node.children[o] = std::move(child);
        group.run([this, c, path = octant_paths[o], n = octant_count[o], depth] { build(*c, path, n, depth + 1); });
    }
    group.wait();
}

}  // namespace

namespace {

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
};

}  // namespace

// A split node's records would go to its octants' spill files, and each
// octant would read them back to split them again. Instead one reading
// pass counts what each octant receives, which settles each child's own
// split; the next pass sends every record straight to the node's tile, a
// child's tile, or a grandchild's spill file, in file order. The files
// hold exactly what the two levels built one after the other would have
// written, with a level of spill files never written or read.
void Builder::build_two_levels(BuildNode& node, const fs::path& spill, uint64_t count, int depth) {
    const fs::path tile = temp_tile(node.key);
    InFile in;
    OutFile out;
    if (!in.open(spill) || !out.open(tile))
        return fail("cannot open '" + narrow(spill) + "' or '" + narrow(tile) + "'");
    const size_t rs = record_size(colour_, intensity_);
    const uint32_t per_node = limits_.points_per_node;
    const float centre[3] = {node.bounds.centre(0), node.bounds.centre(1), node.bounds.centre(2)};
    constexpr size_t kBlock = size_t(1) << 14;
    std::vector<unsigned char> buf(static_cast<size_t>(std::min<uint64_t>(kBlock, count)) * rs);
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
            if (in.read_some(buf.data(), n * rs) != n * rs) {
                fail("unexpected end of '" + narrow(spill) + "'");
                return false;
            }
            for (size_t j = 0; j < n; ++j) f(buf.data() + j * rs, i + j);
            i += n;
            if (!block_done() || failed()) return false;
        }
        return true;
    };

    std::array<uint64_t, 8> octant_total{};
    {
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
        if (!c.tile.open(child_tile)) return fail("cannot create '" + narrow(child_tile) + "'");
    }

    if (!in.seek(0)) return fail("unexpected end of '" + narrow(spill) + "'");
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
    std::vector<uint8_t> dest(buf.size() / rs);
    std::vector<unsigned char> sorted(buf.size());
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
        copy_records_by_dest(rs, n, buf.data(), dest.data(), at.data(), sorted.data());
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
    std::vector<unsigned char>().swap(buf);
    std::vector<unsigned char>().swap(sorted);
    std::vector<uint8_t>().swap(dest);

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

namespace {

// Depth-first pre-order, octants in order: the ids the manifest promises.
void number_nodes(const BuildNode& node, int32_t parent, std::vector<TileNode>& nodes,
                  std::vector<uint32_t>& keys) {
    const int32_t id = static_cast<int32_t>(nodes.size());
    TileNode t;
    t.id = id;
    t.parent = parent;
    t.bounds = node.bounds;
    t.point_count = node.count;
    t.file = "node_" + std::to_string(id) + ".bin";
    nodes.push_back(t);
    keys.push_back(node.key);
    for (int o = 0; o < 8; ++o) {
        if (!node.children[o]) continue;
        const int32_t child_id = static_cast<int32_t>(nodes.size());
        number_nodes(*node.children[o], id, nodes, keys);
        nodes[static_cast<size_t>(id)].children[static_cast<size_t>(o)] = child_id;
    }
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
    if (builder.failed()) {
        error = builder.error();
        return false;
    }
    std::vector<uint32_t> keys;
    number_nodes(root, -1, nodes, keys);
    for (size_t i = 0; i < nodes.size(); ++i) {
        std::string err;
        if (!move_file(builder.temp_tile(keys[i]), out_dir / nodes[i].file, err)) {
            error = err;
            nodes.clear();
            return false;
        }
    }
    return true;
}

}  // namespace tiler
