#include "tools/lascopcindex/copc_index.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "tiler/copc_export.h"
#include "tiler/las_reader.h"
#include "tiler/laz_file.h"
#include "tiler/octree.h"
#include "tiler/source_units.h"

namespace copc {

namespace fs = std::filesystem;

IndexOptions options_for(bool tls, bool on_disk) {
    IndexOptions o;
    if (tls) o.grid = 128;
    o.on_disk = on_disk;
    return o;
}

namespace {

// Any failure of the build: the message says what went wrong.
struct IndexError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Key {
    int32_t d = 0, x = 0, y = 0, z = 0;
};

// Keys in their order: by level, then x, y and z.
std::tuple<int32_t, int32_t, int32_t, int32_t> key_order(const Key& k) { return {k.d, k.x, k.y, k.z}; }

Key child_key(const Key& k, int octant) {
    return {k.d + 1, 2 * k.x + (octant & 1), 2 * k.y + ((octant >> 1) & 1), 2 * k.z + ((octant >> 2) & 1)};
}

std::string key_name(const Key& k) {
    return std::to_string(k.d) + "-" + std::to_string(k.x) + "-" + std::to_string(k.y) + "-" + std::to_string(k.z);
}

// A node's chunk: where it lies in the chunk store while the nodes are
// built (offset, bytes, points), later where it lies in the output.
struct Entry {
    Key key;
    tiler::LazChunk chunk;
    tiler::LasRecordStats stats;
};

template <typename T>
void append(std::vector<uint8_t>& b, T v) {
    const size_t at = b.size();
    b.resize(at + sizeof v);
    std::memcpy(b.data() + at, &v, sizeof v);
}

const char* const kAxis[3] = {"X", "Y", "Z"};

std::string shown(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// A scale must turn every stored integer into a finite coordinate that
// differs from its neighbours; an offset must be a number.
void check_scale_and_offset(const tiler::LasHeader& h, const std::string& name) {
    for (int a = 0; a < 3; ++a) {
        if (!std::isfinite(h.scale[a]) || h.scale[a] == 0)
            throw IndexError("the " + std::string(kAxis[a]) + " scale of '" + name + "' is " + shown(h.scale[a]) +
                             ", not a finite number other than 0; the file's header is damaged");
        if (!std::isfinite(h.offset[a]))
            throw IndexError("the " + std::string(kAxis[a]) + " offset of '" + name + "' is " + shown(h.offset[a]) +
                             ", not a finite number; the file's header is damaged");
    }
}

struct Bounds {
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    double gps_lo = INFINITY, gps_hi = -INFINITY;

    void add(const Bounds& o) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], o.lo[a]);
            hi[a] = std::max(hi[a], o.hi[a]);
        }
        gps_lo = std::min(gps_lo, o.gps_lo);
        gps_hi = std::max(gps_hi, o.gps_hi);
    }
    bool inside(const Bounds& o) const {
        for (int a = 0; a < 3; ++a)
            if (lo[a] < o.lo[a] || hi[a] > o.hi[a]) return false;
        return true;
    }
    bool same_box(const Bounds& o) const {
        for (int a = 0; a < 3; ++a)
            if (lo[a] != o.lo[a] || hi[a] != o.hi[a]) return false;
        return true;
    }
};

// The bounds of records [0, n) and their GPS times (only those that are
// numbers). A coordinate grows or shrinks with its stored integer (scaling
// and offsetting are monotonic, rounding included), so the bounds are those
// of the extreme integers, converted once.
// Records of length len whose GPS time is at gps (8 bytes), or that have
// none (gps 0) and so get a time of 0 when they become format 6.
void measure(const tiler::LasHeader& h, const uint8_t* recs, size_t n, Bounds& b, size_t len, size_t gps) {
    if (n == 0) return;
    int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* r = recs + i * len;
        for (int a = 0; a < 3; ++a) {
            int32_t v;
            std::memcpy(&v, r + 4 * a, 4);
            lo[a] = std::min(lo[a], v);
            hi[a] = std::max(hi[a], v);
        }
        double t = 0;
        if (gps) std::memcpy(&t, r + gps, 8);
        if (std::isfinite(t)) {
            b.gps_lo = std::min(b.gps_lo, t);
            b.gps_hi = std::max(b.gps_hi, t);
        }
    }
    for (int a = 0; a < 3; ++a) {
        const double x0 = lo[a] * h.scale[a] + h.offset[a], x1 = hi[a] * h.scale[a] + h.offset[a];
        b.lo[a] = std::min(b.lo[a], std::min(x0, x1));
        b.hi[a] = std::max(b.hi[a], std::max(x0, x1));
    }
}

// The bounds the input's header states, when they form a finite box.
bool header_bounds(const tiler::LasHeader& h, Bounds& b) {
    for (int a = 0; a < 3; ++a) {
        b.hi[a] = h.max[a];
        b.lo[a] = h.min[a];
        if (!std::isfinite(b.lo[a]) || !std::isfinite(b.hi[a]) || b.lo[a] > b.hi[a]) return false;
    }
    return true;
}

// The root cube: centred on the bounds, a little larger than their longest
// side so that no point lies on its far faces.
struct Cube {
    double centre[3];
    double min[3];
    double half;
    double size(int32_t d) const { return 2 * half / std::ldexp(1.0, d); }
};

Cube cube_around(const Bounds& b, const tiler::LasHeader& h, const std::string& name) {
    Cube c{};
    double half = 0;
    for (int a = 0; a < 3; ++a) {
        if (!std::isfinite(b.lo[a]) || !std::isfinite(b.hi[a]))
            throw IndexError("'" + name + "' has " + kAxis[a] +
                             " coordinates that are not finite numbers; its scale or offset is damaged");
        c.centre[a] = (b.lo[a] + b.hi[a]) / 2;
        half = std::max(half, (b.hi[a] - b.lo[a]) / 2);
    }
    half = half * (1 + 1e-9) + std::max({h.scale[0], h.scale[1], h.scale[2]});
    if (!std::isfinite(half)) throw IndexError("'" + name + "' spans more than a cube can hold");
    for (int a = 0; a < 3; ++a) c.min[a] = c.centre[a] - half;
    c.half = half;
    return c;
}

// Room for records that are always written whole before they are read, so
// it is never cleared first, as a vector clears every byte it grows by.
class RecordBlock {
public:
    // Room for `bytes`; what it held is gone when it had to grow.
    void resize(size_t bytes) {
        if (bytes > room_) {
            data_.reset();
            data_.reset(new uint8_t[bytes]);
            room_ = bytes;
        }
        size_ = bytes;
    }
    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t room_ = 0, size_ = 0;
};

// This thread's room for the records of a node being encoded, kept from
// node to node so that its pages are not handed out and cleared by the
// system for every node. Only code that runs no other task while it holds
// the records may use it. A node larger than a megabyte (a leaf of point
// format 7 is less) gets room of its own, which goes with it.
class EmitRoom {
public:
    explicit EmitRoom(size_t bytes) : block_(bytes <= kKept ? kept() : own_) { block_.resize(bytes); }
    uint8_t* data() { return block_.data(); }

private:
    static constexpr size_t kKept = size_t(1) << 20;
    static RecordBlock& kept() {
        thread_local RecordBlock block;
        return block;
    }
    RecordBlock own_;
    RecordBlock& block_;
};

// A spill file that holds exactly `count` records, read a block at a time.
class SpillSource {
public:
    SpillSource(const fs::path& path, uint64_t count, size_t record_length, size_t block_records)
        : path_(path), left_(count), len_(record_length), block_(block_records) {
        if (!in_.open(path)) throw IndexError("cannot open the spill file '" + tiler::narrow(path) + "'");
    }
    // Fills block with the next records and returns how many; 0 at the end.
    size_t next(RecordBlock& block) { return next(block, static_cast<size_t>(std::min<uint64_t>(left_, block_))); }
    // The same into room for n records that the caller made.
    size_t next_into(uint8_t* to) { return read(to, static_cast<size_t>(std::min<uint64_t>(left_, block_))); }

private:
    size_t next(RecordBlock& block, size_t n) {
        block.resize(n * len_);
        return read(block.data(), n);
    }
    size_t read(uint8_t* to, size_t n) {
        if (n && in_.read_some(to, n * len_) != n * len_)
            throw IndexError("the spill file '" + tiler::narrow(path_) + "' ends early" +
                             (in_.error().empty() ? "" : " (" + in_.error() + ")"));
        left_ -= n;
        return n;
    }

    tiler::InFile in_;
    fs::path path_;
    uint64_t left_;
    size_t len_, block_;
};

// A folder of this run's own beside the output: the spill files and the
// output while it is written. Removed with all it holds when the run ends.
class WorkFolder {
public:
    explicit WorkFolder(const fs::path& output) {
        const fs::path parent = output.has_parent_path() ? output.parent_path() : fs::path(".");
        // Named after the output, unless that would make too long a name.
        const std::string own = output.filename().string();
        std::string name = (parent / ((own.size() <= 200 ? own : std::string("lascopcindex")) + ".index-XXXXXX")).string();
        if (!::mkdtemp(name.data()))
            throw IndexError("cannot create a work folder beside '" + tiler::narrow(output) + "': " +
                             std::error_code(errno, std::generic_category()).message());
        path_ = name;
    }
    ~WorkFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The cells of a node's sampling grid that hold a point, one bit each, in a
// grid of this thread's that is cleared again through the cells taken, so a
// small node does not pay for clearing the whole grid. Never held across a
// call that may run other tasks on this thread (they would share the grid).
class TakenCells {
public:
    explicit TakenCells(uint64_t grid) : bits_(thread_bits()) { bits_.resize((grid * grid * grid + 63) / 64, 0); }
    ~TakenCells() {
        for (uint32_t cell : cells_) bits_[cell / 64] = 0;
    }
    TakenCells(const TakenCells&) = delete;
    TakenCells& operator=(const TakenCells&) = delete;
    // True when the cell was free (it is taken now).
    bool take(uint32_t cell) {
        uint64_t& word = bits_[cell / 64];
        const uint64_t bit = uint64_t(1) << (cell % 64);
        if (word & bit) return false;
        cells_.push_back(cell);
        word |= bit;
        return true;
    }

private:
    static std::vector<uint64_t>& thread_bits() {
        thread_local std::vector<uint64_t> bits;
        return bits;
    }
    std::vector<uint64_t>& bits_;
    std::vector<uint32_t> cells_;
};

// A node's corner and edge, its centre, and its sampling grid's cells per
// unit of length.
struct Frame {
    double min[3];
    double size;
    double mid[3];
    double cells_per_unit;
};

constexpr size_t kGrain = size_t(1) << 14;
// Where a record of an on-disk node goes: to an octant's spill file (0 to
// 7), the node's own file (kKeep), or, for an octant split on the same
// pass, the octant's own file (kChildKeep + octant) or one of its octants'
// spill files (kGrand + 8 * octant + its octant).
constexpr uint8_t kKeep = 8;
constexpr uint8_t kChildKeep = 9;
constexpr uint8_t kGrand = 17;
constexpr size_t kDests = 81;

// The spill files of one on-disk node, by destination, and how many
// records each holds.
struct Split {
    std::array<fs::path, kDests> paths;
    std::array<uint64_t, kDests> counts{};
    std::array<bool, 8> deep{};  // the octants split on the same pass
    // A deep octant that received too few records to be split is a leaf
    // after all: here, in file order, which of its files each of them went
    // to (0 its own, 1 + g its octant g's); empty for the other octants.
    std::array<std::vector<uint8_t>, 8> leaf_order;
};

// A block's records by destination: runs of neighbours [from, to), and the
// destinations that have any.
struct Runs {
    std::array<std::vector<std::pair<uint32_t, uint32_t>>, kDests> of;
    std::vector<size_t> used;
};

// Bounds the records that nodes being written hold at once. A node larger
// than the whole budget waits until it is alone. Holders never wait for
// anything else, so waiting here cannot deadlock.
class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t bytes) : cap_(bytes) {}
    class Hold {
    public:
        Hold(MemoryBudget& b, uint64_t bytes) : b_(b), bytes_(bytes) {
            std::unique_lock lock(b_.mutex_);
            b_.freed_.wait(lock, [&] { return b_.used_ == 0 || b_.used_ + bytes_ <= b_.cap_; });
            b_.used_ += bytes_;
        }
        ~Hold() {
            {
                std::lock_guard lock(b_.mutex_);
                b_.used_ -= bytes_;
            }
            b_.freed_.notify_all();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        MemoryBudget& b_;
        uint64_t bytes_;
    };

private:
    uint64_t cap_, used_ = 0;
    std::mutex mutex_;
    std::condition_variable freed_;
};

// Puts the encoded chunks into the output while the tree is still being
// built, in the order of a depth-first walk (a node before its children,
// these in octant order), so that the same input gives the same file
// whichever node was finished first. A node is written once its own chunk
// is in the chunk store and its children are known; the chunks that come
// later in the walk wait in the store, and at the end only those behind the
// last node to finish are left to copy. The walk runs on a thread of its
// own, the one user of the writer until finish().
class ChunkWriter {
public:
    ChunkWriter(tiler::LazWriter& writer, const fs::path& store) : writer_(writer) {
        if (!store_.open(store)) throw IndexError("cannot open the chunk store");
        thread_ = std::thread([this] { walk(); });
    }
    // Stops the walk where it is (the build failed or was dropped).
    ~ChunkWriter() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // The node's own chunk, where the store holds it (entry->chunk), or
    // none.
    void own(const Key& k, const Entry* entry) {
        {
            std::lock_guard lock(mutex_);
            Node& n = nodes_[key_order(k)];
            n.own_known = true;
            if (entry) n.entry = *entry;
        }
        wake_.notify_one();
    }
    // The node's children, in octant order; none for a leaf.
    void children(const Key& k, std::vector<Key> keys) {
        {
            std::lock_guard lock(mutex_);
            Node& n = nodes_[key_order(k)];
            n.children_known = true;
            n.children = std::move(keys);
        }
        wake_.notify_one();
    }
    // Once every node is known: waits for the walk to write the rest, and
    // gives the entries with their chunks' places in the output.
    std::vector<Entry> finish() {
        {
            std::lock_guard lock(mutex_);
            finishing_ = true;
        }
        wake_.notify_one();
        thread_.join();
        if (!error_.empty()) throw IndexError(error_);
        return std::move(written_);
    }

private:
    struct Node {
        bool own_known = false, children_known = false;
        std::optional<Entry> entry;  // none for a node without points of its own
        std::vector<Key> children;
    };

    void walk() {
        std::vector<Key> pending{Key{}};  // the walk's stack, from the root
        std::vector<uint8_t> bytes;
        while (!pending.empty()) {
            const Key k = pending.back();
            pending.pop_back();
            Node n;
            {
                std::unique_lock lock(mutex_);
                auto ready = [this](auto it) {
                    return it != nodes_.end() && it->second.own_known && it->second.children_known;
                };
                auto it = nodes_.end();
                wake_.wait(lock, [&] {
                    it = nodes_.find(key_order(k));
                    return stop_ || finishing_ || ready(it);
                });
                if (stop_) return;
                if (!ready(it)) {
                    // Every node has been built, yet this one never was.
                    error_ = "node " + key_name(k) + " of the tree was never finished";
                    return;
                }
                n = std::move(it->second);
                nodes_.erase(it);
            }
            if (n.entry) {
                Entry& e = *n.entry;
                bytes.resize(static_cast<size_t>(e.chunk.bytes));
                if (!store_.read_at(e.chunk.offset, bytes.data(), bytes.size())) {
                    error_ = "the chunk store ends early";
                    return;
                }
                e.chunk = writer_.add_encoded_chunk(bytes, e.stats);
                if (!writer_.error().empty()) {
                    error_ = writer_.error();
                    return;
                }
                written_.push_back(e);
            }
            for (auto c = n.children.rbegin(); c != n.children.rend(); ++c) pending.push_back(*c);
        }
    }

    tiler::LazWriter& writer_;
    tiler::ReadAtFile store_;
    std::mutex mutex_;  // guards nodes_, stop_ and finishing_
    std::condition_variable wake_;  // the walk waits on it
    std::map<decltype(key_order(Key{})), Node> nodes_;  // known, not yet written
    bool stop_ = false, finishing_ = false;
    // The walk's own until it ends.
    std::string error_;
    std::vector<Entry> written_;
    std::thread thread_;
};

class Indexer {
public:
    Indexer(const IndexOptions& opt, const tiler::LasHeader& h, const Cube& cube, tiler::LazWriter& writer,
            const fs::path& work)
        : opt_(opt), len_(h.record_length), format_(h.point_format), cube_(cube), writer_(writer), work_(work) {
        // Written straight through, so that the walk finds every chunk in
        // the file as soon as it is stored.
        if (!store_.open(work / "chunks.bin", 0)) throw IndexError("cannot create the chunk store: " + store_.error());
        chunks_ = std::make_unique<ChunkWriter>(writer, store_.path());
        for (int a = 0; a < 3; ++a) {
            scale_[a] = h.scale[a];
            offset_[a] = h.offset[a];
        }
    }

    Frame frame(const Key& k) const {
        Frame f;
        f.size = cube_.size(k.d);
        const int32_t at[3] = {k.x, k.y, k.z};
        for (int a = 0; a < 3; ++a) {
            f.min[a] = cube_.min[a] + at[a] * f.size;
            f.mid[a] = f.min[a] + f.size / 2;
        }
        f.cells_per_unit = static_cast<double>(opt_.grid) / f.size;
        return f;
    }
    // The record's cell in the node's sampling grid and its octant.
    void locate(const uint8_t* rec, const Frame& f, uint32_t& cell, uint8_t& octant) const {
        const uint64_t grid = opt_.grid;
        uint64_t c = 0;
        int o = 0;
        for (int a = 0; a < 3; ++a) {
            int32_t i;
            std::memcpy(&i, rec + 4 * a, 4);
            const double v = i * scale_[a] + offset_[a];
            const double t = (v - f.min[a]) * f.cells_per_unit;
            // Clamped to the grid, so a signed conversion (one instruction) will do.
            c = c * grid + static_cast<uint32_t>(static_cast<int32_t>(std::clamp(t, 0.0, static_cast<double>(grid - 1))));
            if (v >= f.mid[a]) o |= 1 << a;
        }
        cell = static_cast<uint32_t>(c);
        octant = static_cast<uint8_t>(o);
    }

    // Splits one on-disk node: fed all its records in file order, each with
    // its cell and octant, it keeps the first record of every cell in the
    // node's own spill file and appends the rest to its octants' files. An
    // octant marked deep is split on the same pass, as its own spill file
    // would be: of the records that reach it, in file order, the first of
    // every cell of its grid stays in its own file and the rest go to its
    // octants' files, so the octant's file is neither written nor read.
    // Octants are marked before anyone knows how many records they will
    // receive; one that receives no more than a leaf holds is no octant to
    // split, and for it the pass also notes which file each record went to,
    // so that they can be put back in file order as the leaf they are.
    class Splitter {
    public:
        Splitter(const Indexer& ix, const Key& k, bool deep = false)
            : ix_(ix), key_(k), taken_(grid_words(ix), 0) {
            for (int o = 0; o < 8; ++o) {
                split_.deep[o] = deep;
                if (deep) child_taken_[o].assign(grid_words(ix), 0);
            }
        }
        // dest holds the records' octants and comes back with their
        // destinations; cells2 and dest2 hold, for records in a deep
        // octant, their cell and octant in that octant. Blocks are decided
        // in file order; runs receives where each block's records go.
        void decide(size_t n, const uint32_t* cells, uint8_t* dest, const uint32_t* cells2, const uint8_t* dest2,
                    Runs& runs) {
            auto take = [](std::vector<uint64_t>& taken, uint32_t cell) {
                uint64_t& word = taken[cell / 64];
                const uint64_t bit = uint64_t(1) << (cell % 64);
                if (word & bit) return false;
                word |= bit;
                return true;
            };
            for (auto& r : runs.of) r.clear();
            runs.used.clear();
            const uint64_t leaf = ix_.opt_.leaf_points;
            for (size_t j = 0; j < n; ++j) {
                uint8_t d = dest[j];
                if (take(taken_, cells[j])) {
                    d = kKeep;
                } else if (split_.deep[d]) {
                    const bool own = take(child_taken_[d], cells2[j]);
                    // Noted while the octant could still be a leaf.
                    if (++reach_[d] <= leaf)
                        split_.leaf_order[d].push_back(own ? 0 : static_cast<uint8_t>(1 + dest2[j]));
                    else if (reach_[d] == leaf + 1)
                        std::vector<uint8_t>().swap(split_.leaf_order[d]);
                    d = own ? static_cast<uint8_t>(kChildKeep + d) : static_cast<uint8_t>(kGrand + 8 * d + dest2[j]);
                }
                dest[j] = d;
                ++split_.counts[d];
                auto& r = runs.of[d];
                if (!r.empty() && r.back().second == j)
                    ++r.back().second;  // a run of neighbours is one write
                else
                    r.push_back({static_cast<uint32_t>(j), static_cast<uint32_t>(j + 1)});
            }
            for (size_t d = 0; d < kDests; ++d) {
                if (runs.of[d].empty()) continue;
                runs.used.push_back(d);
                if (files_[d]) continue;
                split_.paths[d] = ix_.work_ / dest_name(d);
                auto f = std::make_unique<tiler::OutFile>();
                if (!f->open(split_.paths[d], kSpillBuffer)) throw IndexError("cannot create the spill file: " + f->error());
                files_[d] = std::move(f);
            }
        }
        // Appends a decided block's records to their files, blocks in file
        // order; may run beside the decision on the next block.
        void write(const uint8_t* recs, const Runs& runs) {
            const size_t len = ix_.len_;
            // Each destination appends its records in file order. Isolated,
            // so that a thread waiting here does not pick up a long task of
            // the caller's (a chunk to decode) and hold up the file order.
            auto write_one = [&](size_t u) {
                const size_t d = runs.used[u];
                tiler::OutFile* out = files_[d].get();
                for (const auto& [from, to] : runs.of[d]) out->write(recs + from * len, (to - from) * len);
            };
            tbb::this_task_arena::isolate([&] { tbb::parallel_for(size_t(0), runs.used.size(), write_one); });
            // A failed write leaves a file short: stop rather than stream
            // the rest into a full disk.
            for (size_t d : runs.used)
                if (!files_[d]->ok()) throw IndexError("cannot write the spill file: " + files_[d]->error());
        }
        void add(const uint8_t* recs, size_t n, const uint32_t* cells, uint8_t* dest, const uint32_t* cells2 = nullptr,
                 const uint8_t* dest2 = nullptr) {
            decide(n, cells, dest, cells2, dest2, runs_);
            write(recs, runs_);
        }
        Split finish() {
            for (auto& out : files_)
                if (out && !out->close()) throw IndexError("cannot write the spill file: " + out->error());
            files_ = {};
            return std::move(split_);
        }

    private:
        // Appends of this size let the page cache take a spill file in
        // large folios rather than page by page, which spares a quarter of
        // the run's system time; a split holds one for each of its at most
        // 81 files.
        static constexpr size_t kSpillBuffer = size_t(128) << 10;
        static size_t grid_words(const Indexer& ix) {
            return static_cast<size_t>((uint64_t(ix.opt_.grid) * ix.opt_.grid * ix.opt_.grid + 63) / 64);
        }
        std::string dest_name(size_t d) const {
            if (d == kKeep) return "node_" + key_name(key_) + ".bin";
            if (d < kKeep) return "spill_" + key_name(child_key(key_, static_cast<int>(d))) + ".bin";
            if (d < kGrand) return "node_" + key_name(child_key(key_, static_cast<int>(d - kChildKeep))) + ".bin";
            const Key c = child_key(key_, static_cast<int>((d - kGrand) / 8));
            return "spill_" + key_name(child_key(c, static_cast<int>((d - kGrand) % 8))) + ".bin";
        }

        const Indexer& ix_;
        Key key_;
        std::vector<uint64_t> taken_;
        std::array<std::vector<uint64_t>, 8> child_taken_;  // of the deep octants
        std::array<uint64_t, 8> reach_{};                   // the records each deep octant received
        Runs runs_;
        std::array<std::unique_ptr<tiler::OutFile>, kDests> files_;
        Split split_;
    };

    // A node whose records are all in memory: recs holds them, idx says
    // which, in file order.
    void memory_node(const Key& k, const uint8_t* recs, std::vector<uint32_t> idx);
    // A node whose count records were spilled: read back and indexed in
    // memory when small enough, else streamed through once more, its own
    // points kept and the rest spilled to its octants. The file is removed.
    void spilled_node(const Key& k, const fs::path& spill, uint64_t count);
    // Writes a split node's own points while its octants are built, side by
    // side; the spill files are removed.
    void build_children(const Key& k, Split& split);
    // Whether a node of count records split on disk splits its octants on
    // the same pass: where an octant may well be too large for memory.
    bool splits_deep(const Key& k, uint64_t count) const {
        return k.d + 1 < opt_.max_depth && count > 2 * uint64_t(std::max(opt_.memory_points, opt_.leaf_points));
    }

    // Once every node is built: the rest of the chunks into the output, and
    // all their entries, in the order of their keys, with where each chunk
    // lies there.
    std::vector<Entry> write_chunks();

private:
    // Encodes one node's records and hands its chunk to the walk (no chunk
    // for none).
    void emit(const Key& k, const uint8_t* recs, size_t n);
    // The same for a node whose records are a spill file, which is removed.
    void emit_file(const Key& k, const fs::path& file, uint64_t count);
    // The same for deep octant o of a split that is a leaf after all: its
    // records put back in file order from the files they went to, which are
    // removed.
    void emit_split_leaf(const Key& c, const Split& split, int o);

    // Records of the nodes being encoded at once: a few times what the
    // cores work on, so that they need not wait for each other.
    static constexpr uint64_t kEncodeBudget = uint64_t(48) << 20;

    IndexOptions opt_;
    size_t len_;
    uint8_t format_;
    double scale_[3], offset_[3];
    Cube cube_;
    tiler::LazWriter& writer_;
    fs::path work_;
    MemoryBudget budget_{kEncodeBudget};
    std::mutex mutex_;  // guards store_ and stored_
    // The encoded chunks in the order they were finished.
    tiler::OutFile store_;
    uint64_t stored_ = 0;
    std::unique_ptr<ChunkWriter> chunks_;  // stopped before the store goes
};

void Indexer::emit(const Key& k, const uint8_t* recs, size_t n) {
    if (n == 0) return chunks_->own(k, nullptr);
    const std::vector<uint8_t> bytes = tiler::laz::encode_chunk(writer_.items(), recs, n);
    Entry e{k, {0, bytes.size(), n}, {}};
    e.stats.add(recs, n, format_, static_cast<uint16_t>(len_));
    {
        std::lock_guard lock(mutex_);
        e.chunk.offset = stored_;
        if (!store_.write(bytes.data(), bytes.size())) throw IndexError("cannot write the chunk store: " + store_.error());
        stored_ += bytes.size();
    }
    chunks_->own(k, &e);
}

std::vector<Entry> Indexer::write_chunks() {
    std::vector<Entry> entries = chunks_->finish();
    if (!store_.close()) throw IndexError("cannot write the chunk store: " + store_.error());
    fs::remove(store_.path());
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& c) {
        return key_order(a.key) < key_order(c.key);
    });
    return entries;
}

void Indexer::emit_file(const Key& k, const fs::path& file, uint64_t count) {
    if (count == 0) return emit(k, nullptr, 0);
    const MemoryBudget::Hold hold(budget_, count * len_);
    EmitRoom recs(static_cast<size_t>(count) * len_);
    SpillSource(file, count, len_, static_cast<size_t>(count)).next_into(recs.data());
    fs::remove(file);
    emit(k, recs.data(), static_cast<size_t>(count));
}

void Indexer::emit_split_leaf(const Key& c, const Split& split, int o) {
    const std::vector<uint8_t>& order = split.leaf_order[o];
    const MemoryBudget::Hold hold(budget_, order.size() * len_);
    // Its own file and its octants' files, each read whole.
    RecordBlock parts[9];
    const uint8_t* next[9];
    for (int f = 0; f < 9; ++f) {
        const size_t d = f == 0 ? kChildKeep + o : kGrand + 8 * o + (f - 1);
        next[f] = nullptr;
        if (split.counts[d] == 0) continue;
        SpillSource(split.paths[d], split.counts[d], len_, static_cast<size_t>(split.counts[d])).next(parts[f]);
        fs::remove(split.paths[d]);
        next[f] = parts[f].data();
    }
    EmitRoom recs(order.size() * len_);
    for (size_t j = 0; j < order.size(); ++j) {
        std::memcpy(recs.data() + j * len_, next[order[j]], len_);
        next[order[j]] += len_;
    }
    emit(c, recs.data(), order.size());
}

void Indexer::memory_node(const Key& k, const uint8_t* recs, std::vector<uint32_t> idx) {
    auto emit_indexed = [&](const std::vector<uint32_t>& which) {
        const MemoryBudget::Hold hold(budget_, which.size() * len_);
        EmitRoom gathered(which.size() * len_);
        for (size_t j = 0; j < which.size(); ++j) std::memcpy(gathered.data() + j * len_, recs + size_t(which[j]) * len_, len_);
        emit(k, gathered.data(), which.size());
    };
    if (idx.size() <= opt_.leaf_points || k.d >= opt_.max_depth) {
        chunks_->children(k, {});
        emit_indexed(idx);
        return;
    }
    const Frame f = frame(k);
    const size_t n = idx.size();
    std::vector<uint32_t> cells(n);
    std::vector<uint8_t> octants(n);
    auto locate_range = [&](size_t from, size_t to) {
        for (size_t j = from; j < to; ++j) locate(recs + size_t(idx[j]) * len_, f, cells[j], octants[j]);
    };
    if (n > 4 * kGrain)
        tbb::parallel_for(size_t(0), (n + kGrain - 1) / kGrain, [&](size_t c) { locate_range(c * kGrain, std::min(n, (c + 1) * kGrain)); });
    else
        locate_range(0, n);

    std::vector<uint32_t> keep;
    std::array<std::vector<uint32_t>, 8> child;
    {
        TakenCells taken(opt_.grid);
        for (size_t j = 0; j < n; ++j) {
            if (taken.take(cells[j]))
                keep.push_back(idx[j]);
            else
                child[octants[j]].push_back(idx[j]);
        }
    }
    std::vector<uint32_t>().swap(cells);
    std::vector<uint8_t>().swap(octants);
    std::vector<uint32_t>().swap(idx);
    std::vector<Key> kids;
    for (int o = 0; o < 8; ++o)
        if (!child[o].empty()) kids.push_back(child_key(k, o));
    chunks_->children(k, std::move(kids));

    // The node's own points are written, and large octants built, on other
    // cores; small octants are quicker done here.
    tbb::task_group group;
    group.run([&] {
        emit_indexed(keep);
        std::vector<uint32_t>().swap(keep);
    });
    for (int o = 0; o < 8; ++o) {
        if (child[o].empty()) continue;
        const Key c = child_key(k, o);
        if (child[o].size() > kGrain)
            group.run([this, c, recs, v = &child[o]] { memory_node(c, recs, std::move(*v)); });
        else
            memory_node(c, recs, std::move(child[o]));
    }
    group.wait();
}

void Indexer::spilled_node(const Key& k, const fs::path& spill, uint64_t count) {
    // A leaf's spill file holds its points as they stand (at the deepest
    // level however many they are).
    if (count <= opt_.leaf_points || k.d >= opt_.max_depth) {
        chunks_->children(k, {});
        return emit_file(k, spill, count);
    }
    if (count <= opt_.memory_points) {
        // Isolated, so that while this thread waits for the subtree's tasks
        // it loads no other subtree beside this one: the subtrees in memory
        // are at most one per core.
        tbb::this_task_arena::isolate([&] {
            RecordBlock recs;
            SpillSource(spill, count, len_, static_cast<size_t>(count)).next(recs);
            fs::remove(spill);
            std::vector<uint32_t> idx(static_cast<size_t>(count));
            for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint32_t>(i);
            memory_node(k, recs.data(), std::move(idx));
        });
        return;
    }
    const Frame f = frame(k);
    // The few nodes of the top levels read large blocks, so that locating
    // their points is shared across the cores; deeper nodes already run
    // side by side, and small blocks keep their memory flat however many
    // there are.
    const size_t block = k.d <= 1 ? size_t(1) << 16 : size_t(1) << 14;
    // The octants of a node this large are split on this pass too, which
    // spares writing and reading their spill files.
    const bool deep = splits_deep(k, count);
    Frame child_frames[8];
    for (int o = 0; o < 8; ++o) child_frames[o] = frame(child_key(k, o));
    Split split;
    {
        Splitter splitter(*this, k, deep);
        SpillSource src(spill, count, len_, block);
        RecordBlock bufs[2];
        std::vector<uint32_t> cells, cells2;
        std::vector<uint8_t> dest, dest2;
        int cur = 0;
        size_t n = src.next(bufs[0]);
        while (n > 0) {
            const uint8_t* buf = bufs[cur].data();
            cells.resize(n);
            dest.resize(n);
            if (deep) {
                cells2.resize(n);
                dest2.resize(n);
            }
            auto locate_range = [&](size_t from, size_t to) {
                for (size_t j = from; j < to; ++j) {
                    locate(buf + j * len_, f, cells[j], dest[j]);
                    if (deep) locate(buf + j * len_, child_frames[dest[j]], cells2[j], dest2[j]);
                }
            };
            // The next block is read while this one is written. Isolated,
            // so that a thread waiting here does not take up another node's
            // long task and hold up this node's loop.
            size_t next_n = 0;
            tbb::this_task_arena::isolate([&] {
                if (n >= 2 * kGrain)
                    tbb::parallel_for(size_t(0), (n + kGrain - 1) / kGrain, [&](size_t c) { locate_range(c * kGrain, std::min(n, (c + 1) * kGrain)); });
                else
                    locate_range(0, n);
                tbb::parallel_invoke([&] { next_n = src.next(bufs[1 - cur]); },
                                     [&] { splitter.add(buf, n, cells.data(), dest.data(), cells2.data(), dest2.data()); });
            });
            n = next_n;
            cur = 1 - cur;
        }
        split = splitter.finish();
    }
    fs::remove(spill);
    build_children(k, split);
}

void Indexer::build_children(const Key& k, Split& split) {
    // The octants that received records, and below a deep one that is no
    // leaf, its octants that did; known before any of them is built.
    std::vector<Key> kids;
    for (int o = 0; o < 8; ++o) {
        const Key c = child_key(k, o);
        if (!split.deep[o]) {
            if (split.counts[o] > 0) kids.push_back(c);
            continue;
        }
        if (!split.leaf_order[o].empty()) {
            kids.push_back(c);
            chunks_->children(c, {});
            continue;
        }
        if (split.counts[kChildKeep + o] == 0) continue;  // an octant's first record stays in its own file
        kids.push_back(c);
        std::vector<Key> grandchildren;
        for (int g = 0; g < 8; ++g)
            if (split.counts[kGrand + 8 * o + g] > 0) grandchildren.push_back(child_key(c, g));
        chunks_->children(c, std::move(grandchildren));
    }
    chunks_->children(k, std::move(kids));

    tbb::task_group group;
    group.run([&] { emit_file(k, split.paths[kKeep], split.counts[kKeep]); });
    for (int o = 0; o < 8; ++o) {
        const Key c = child_key(k, o);
        if (!split.deep[o]) {
            if (split.counts[o] == 0) continue;
            group.run([this, c, p = split.paths[o], m = split.counts[o]] { spilled_node(c, p, m); });
            continue;
        }
        if (!split.leaf_order[o].empty()) {
            group.run([this, c, &split, o] { emit_split_leaf(c, split, o); });
            continue;
        }
        if (split.counts[kChildKeep + o] == 0) continue;
        group.run([this, c, p = split.paths[kChildKeep + o], m = split.counts[kChildKeep + o]] { emit_file(c, p, m); });
        for (int g = 0; g < 8; ++g) {
            const size_t d = kGrand + 8 * o + g;
            if (split.counts[d] == 0) continue;
            group.run([this, gc = child_key(c, g), p = split.paths[d], m = split.counts[d]] { spilled_node(gc, p, m); });
        }
    }
    group.wait();
}

// The input's records in file order, a block at a time: the chunks of a
// LAZ file, or runs of the records of a plain LAS file, which need no
// decoding. The records of the older point formats (0 to 3) become records
// of format 6, or 7 with colour, as they are read: the header says so.
class Input {
public:
    explicit Input(const fs::path& path) : path_(path), name_(tiler::narrow(path)) {
        tiler::InFile f;
        if (!f.open(path)) throw IndexError("cannot open '" + path.string() + "'");
        std::vector<uint8_t> head(375, 0);
        head.resize(f.read_some(head.data(), head.size()));
        header_ = tiler::parse_las_header(head, name_);
        if (header_.compressed) {
            if (!laz_.open(path)) throw IndexError("cannot open '" + path.string() + "'");
            header_ = laz_.header();
            blocks_ = laz_.chunks();
        } else {
            const uint64_t len = header_.record_length, n = header_.point_count;
            const uint64_t room = f.size() > header_.point_offset ? f.size() - header_.point_offset : 0;
            if (n > room / len)
                throw IndexError("LAS file '" + name_ + "' ends before the " + std::to_string(n) +
                                 " points its header announces");
            for (uint64_t at = 0; at < n; at += kBlockRecords) {
                const uint64_t m = std::min<uint64_t>(kBlockRecords, n - at);
                blocks_.push_back({header_.point_offset + at * len, m * len, m});
            }
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd_ < 0) throw IndexError("cannot open '" + path.string() + "'");
        }
        stored_format_ = header_.point_format;
        stored_length_ = header_.record_length;
        if (stored_format_ <= 3) {
            header_.point_format = header_.has_rgb ? 7 : 6;
            header_.record_length = header_.has_rgb ? 36 : 30;
        }
    }
    ~Input() {
        if (fd_ >= 0) ::close(fd_);
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    // Reads a plain file's block i into place, from any thread.
    void read_block(size_t i, uint8_t* to) const {
        const tiler::LazChunk& b = blocks_[i];
        for (size_t done = 0; done < b.bytes;) {
            const ssize_t n = ::pread(fd_, to + done, static_cast<size_t>(b.bytes) - done, static_cast<off_t>(b.offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                throw IndexError("LAS file '" + name_ + "': cannot read block " + std::to_string(i) +
                                 (n < 0 ? " (" + std::string(std::strerror(errno)) + ")" : " (it ends early)"));
            done += static_cast<size_t>(n);
        }
    }
    const fs::path& path() const { return path_; }
    const std::string& name() const { return name_; }
    const tiler::LasHeader& header() const { return header_; }
    bool compressed() const { return header_.compressed; }
    // Where each block lies in the file, how many bytes and records it holds.
    const std::vector<tiler::LazChunk>& blocks() const { return blocks_; }
    const std::vector<tiler::laz::Item>& items() const { return laz_.vlr().items; }
    // Whether the records are stored in an older point format, and how long
    // such a record is.
    bool upgraded() const { return stored_format_ != header_.point_format; }
    uint8_t stored_format() const { return stored_format_; }
    size_t stored_length() const { return stored_length_; }
    // Records [0, n) as stored, as records of the header's point format.
    void upgrade(const uint8_t* stored, size_t n, uint8_t* to) const {
        tiler::las_records_to_format6(stored, n, stored_length_, stored_format_, header_.has_rgb, true, to);
    }

private:
    static constexpr uint64_t kBlockRecords = uint64_t(1) << 15;
    uint8_t stored_format_ = 0;
    size_t stored_length_ = 0;

    fs::path path_;
    std::string name_;
    tiler::LasHeader header_;
    tiler::LazReader laz_;
    std::vector<tiler::LazChunk> blocks_;
    int fd_ = -1;  // a plain file's, for reading its blocks side by side
};

// One block of the input on its way through the decoding pipeline.
struct DecodedChunk {
    size_t index = 0;
    std::vector<uint8_t> raw;  // its LAZ bytes
    RecordBlock stored;  // its records as stored, when they are upgraded
    RecordBlock own;  // the records, unless they go straight to their place
    uint8_t* records = nullptr;
    size_t count = 0;
    Bounds bounds;
    std::vector<uint32_t> cells, cells2;  // filled by a caller's `prepare`
    std::vector<uint8_t> dest, dest2;
    Runs runs;  // filled by a caller's `take`
};

// Reads every block of the input, decodes LAZ chunks across the cores, a
// few blocks per core in flight, and measures each. `prepare` then works on
// a block on any core; `take` receives the blocks in file order and returns
// false to stop, and `then` receives them in file order after it (beside
// `take` on a later block). With `into` the records go to their place in
// one block of all of them.
template <typename Prepare, typename Take, typename Then>
void decode_input(const Input& input, uint8_t* into, Bounds& b, Prepare prepare, Take take, Then then) {
    const tiler::LasHeader& h = input.header();
    const auto& chunks = input.blocks();
    const size_t len = h.record_length;
    std::vector<uint64_t> start(chunks.size());
    uint64_t largest = 1;
    for (size_t i = 0, at = 0; i < chunks.size(); at += chunks[i].points, ++i) {
        start[i] = at;
        largest = std::max<uint64_t>(largest, chunks[i].points);
    }
    tiler::InFile in;
    if (!in.open(input.path())) throw IndexError("cannot open '" + input.path().string() + "'");
    const std::string& name = input.name();
    // At most about 32 MB of records in flight (as stored and as indexed),
    // and at least two chunks.
    const uint64_t per_record = len + (input.upgraded() ? input.stored_length() : 0);
    const size_t tokens = static_cast<size_t>(std::clamp<uint64_t>((uint64_t(32) << 20) / (largest * per_record), 2,
                                                                   2 * uint64_t(std::max(1, tiler::octree_threads()))));
    // No more chunks than tokens are ever in flight, so each token has its
    // chunk, and its buffers are reused rather than allocated anew.
    std::vector<DecodedChunk> pool(tokens);
    std::vector<DecodedChunk*> free_chunks;
    for (DecodedChunk& c : pool) free_chunks.push_back(&c);
    std::mutex free_mutex;
    auto release = [&](DecodedChunk* c) {
        std::lock_guard lock(free_mutex);
        free_chunks.push_back(c);
    };
    size_t next = 0;
    std::atomic<bool> stop{false};
    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void, DecodedChunk*>(tbb::filter_mode::serial_in_order,
                                              [&](tbb::flow_control& fc) -> DecodedChunk* {
                                                  if (next == chunks.size() || stop) {
                                                      fc.stop();
                                                      return nullptr;
                                                  }
                                                  DecodedChunk* c;
                                                  {
                                                      std::lock_guard lock(free_mutex);
                                                      c = free_chunks.back();
                                                      free_chunks.pop_back();
                                                  }
                                                  c->index = next++;
                                                  c->bounds = {};
                                                  const tiler::LazChunk& lc = chunks[c->index];
                                                  c->count = static_cast<size_t>(lc.points);
                                                  if (into) {
                                                      c->records = into + start[c->index] * len;
                                                  } else {
                                                      c->own.resize(c->count * len);
                                                      c->records = c->own.data();
                                                  }
                                                  // A plain file's blocks are read on the cores, straight
                                                  // to their place.
                                                  if (!input.compressed()) return c;
                                                  c->raw.resize(static_cast<size_t>(lc.bytes));
                                                  if (!in.seek(lc.offset) || !in.read(c->raw.data(), c->raw.size())) {
                                                      release(c);
                                                      throw IndexError("LAZ file '" + name + "': cannot read chunk " +
                                                                       std::to_string(c->index));
                                                  }
                                                  return c;
                                              }) &
            tbb::make_filter<DecodedChunk*, DecodedChunk*>(
                tbb::filter_mode::parallel,
                [&](DecodedChunk* c) {
                    if (stop) return c;
                    uint8_t* to = c->records;
                    if (input.upgraded()) {
                        c->stored.resize(c->count * input.stored_length());
                        to = c->stored.data();
                    }
                    if (!input.compressed()) {
                        input.read_block(c->index, to);
                    } else {
                        try {
                            tiler::laz::decode_chunk(input.items(), c->raw, c->count, to);
                        } catch (const tiler::laz::ChunkError& e) {
                            throw IndexError("LAZ file '" + name + "': chunk " + std::to_string(c->index) +
                                             " is corrupt: " + e.what());
                        }
                    }
                    if (input.upgraded()) input.upgrade(to, c->count, c->records);
                    measure(h, c->records, c->count, c->bounds, len, tiler::las_gps_offset(h.point_format));
                    prepare(*c);
                    return c;
                }) &
            tbb::make_filter<DecodedChunk*, DecodedChunk*>(tbb::filter_mode::serial_in_order,
                                                           [&](DecodedChunk* c) {
                                                               if (!stop) {
                                                                   b.add(c->bounds);
                                                                   if (!take(*c)) stop = true;
                                                               }
                                                               return c;
                                                           }) &
            tbb::make_filter<DecodedChunk*, void>(tbb::filter_mode::serial_in_order, [&](DecodedChunk* c) {
                try {
                    if (!stop) then(*c);
                } catch (...) {
                    release(c);
                    throw;
                }
                release(c);
            }));
}

// Measures a plain file's records where they are stored, on every core,
// as the records they become.
Bounds measure_input(const Input& input) {
    const tiler::LasHeader& h = input.header();
    const size_t len = input.stored_length();
    const uint8_t format = input.upgraded() ? input.stored_format() : h.point_format;
    const size_t gps = tiler::las_gps_offset(format);
    const size_t blocks = input.blocks().size();
    std::vector<Bounds> found(blocks);
    tbb::enumerable_thread_specific<RecordBlock> room;  // a block's room on each core, freed at the end
    tbb::parallel_for(size_t(0), blocks, [&](size_t i) {
        RecordBlock& block = room.local();
        block.resize(static_cast<size_t>(input.blocks()[i].bytes));
        input.read_block(i, block.data());
        measure(h, block.data(), static_cast<size_t>(input.blocks()[i].points), found[i], len, gps);
    });
    Bounds b;
    for (const Bounds& f : found) b.add(f);
    return b;
}

// Reads the input's records into the root's spill file and measures them.
uint64_t spill_input(const Input& input, const fs::path& spill_path, Bounds& b) {
    const size_t len = input.header().record_length;
    tiler::OutFile spill;
    if (!spill.open(spill_path)) throw IndexError("cannot create the spill file: " + spill.error());
    uint64_t n = 0;
    decode_input(input, nullptr, b, [](DecodedChunk&) {},
                 [&](DecodedChunk& c) {
                     if (!spill.write(c.records, c.count * len)) throw IndexError("cannot write the spill file: " + spill.error());
                     n += c.count;
                     return true;
                 },
                 [](DecodedChunk&) {});
    if (!spill.close()) throw IndexError("cannot write the spill file: " + spill.error());
    return n;
}

// The root's pass straight from the input, in a cube around the bounds the
// header states: the records need no spill file of their own. True when the
// records' own bounds are exactly those (so the cube is the one they give);
// otherwise the pass is dropped and false returned.
bool split_root_from_input(const Input& input, Indexer& ix, const Bounds& stated, Bounds& b, Split& split) {
    const size_t len = input.header().record_length;
    const Frame f = ix.frame({});
    const bool deep = ix.splits_deep({}, input.header().point_count);
    Frame child_frames[8];
    for (int o = 0; o < 8; ++o) child_frames[o] = ix.frame(child_key({}, o));
    Indexer::Splitter splitter(ix, {}, deep);
    std::atomic<bool> outside{false};
    decode_input(
        input, nullptr, b,
        [&](DecodedChunk& c) {
            if (!c.bounds.inside(stated)) {
                outside = true;
                return;
            }
            c.cells.resize(c.count);
            c.dest.resize(c.count);
            if (deep) {
                c.cells2.resize(c.count);
                c.dest2.resize(c.count);
            }
            for (size_t j = 0; j < c.count; ++j) {
                const uint8_t* rec = c.records + j * len;
                ix.locate(rec, f, c.cells[j], c.dest[j]);
                if (deep) ix.locate(rec, child_frames[c.dest[j]], c.cells2[j], c.dest2[j]);
            }
        },
        [&](DecodedChunk& c) {
            if (outside) return false;
            splitter.decide(c.count, c.cells.data(), c.dest.data(), c.cells2.data(), c.dest2.data(), c.runs);
            return true;
        },
        [&](DecodedChunk& c) { splitter.write(c.records, c.runs); });
    split = splitter.finish();
    if (!outside && b.same_box(stated)) return true;
    // The octants' files and the root's own.
    for (const fs::path& p : split.paths)
        if (!p.empty()) fs::remove(p);
    split = {};
    return false;
}

void build(const fs::path& input, const fs::path& output, const IndexOptions& opt) {
    if (opt.grid < 1 || opt.grid > 256) throw IndexError("the sampling grid must have 1 to 256 cells along an edge");
    const Input in(input);
    const tiler::LasHeader& h = in.header();
    const std::string name = tiler::narrow(input);
    if (h.point_format < 6 || h.point_format > 8)
        throw IndexError("COPC needs LAS point format 0 to 3 or 6 to 8, not " + std::to_string(h.point_format));
    check_scale_and_offset(h, name);
    const size_t len = h.record_length;
    const bool in_memory = !opt.on_disk || h.point_count <= opt.memory_points;
    if (in_memory && h.point_count > UINT32_MAX)
        throw IndexError("too many points to index in memory (" + std::to_string(h.point_count) + "); use -ondisk");

    WorkFolder work(output);
    const fs::path partial = work.path() / output.filename();
    tiler::LazWriteHeader wh;
    wh.version_minor = 4;
    wh.point_format = h.point_format;
    wh.record_length = h.record_length;
    wh.global_encoding = 1u << 4;
    for (int a = 0; a < 3; ++a) {
        wh.scale[a] = h.scale[a];
        wh.offset[a] = h.offset[a];
    }
    wh.chunk_size = tiler::kVariableChunks;
    wh.vlrs.push_back({"copc", 1, "COPC info", std::vector<uint8_t>(160, 0)});
    // The coordinate system goes with the points (the info record stays first).
    for (tiler::Vlr& v : tiler::read_las_records(input, h))
        if (tiler::copc_carries(v)) wh.vlrs.push_back(std::move(v));
    tiler::LazWriter w;
    if (!w.open(partial, wh)) throw IndexError("cannot create '" + output.string() + "': " + w.error());
    // The file mostly takes the place of an earlier one by a rename (here,
    // or in the program that runs this one), in which the file system would
    // otherwise give out all its blocks at the very end of the run.
    w.write_behind(uint64_t(8) << 20);

    // The records are decoded once. In memory they go into one block; on
    // disk the root is split on the way when the header's bounds are those
    // of the points, and otherwise they go to the root's spill file first.
    Bounds b;
    std::unique_ptr<Indexer> ix;
    Cube cube{};
    auto finished = [&](const Bounds& bounds) {
        if (h.point_count == 0) {
            Bounds none;
            for (int a = 0; a < 3; ++a) none.lo[a] = none.hi[a] = 0;
            cube = cube_around(none, h, name);
        } else {
            cube = cube_around(bounds, h, name);
        }
        ix.reset();  // a pass dropped leaves nothing in its chunk store
        ix = std::make_unique<Indexer>(opt, h, cube, w, work.path());
    };
    if (in_memory) {
        RecordBlock recs;
        recs.resize(static_cast<size_t>(h.point_count) * len);
        decode_input(in, recs.data(), b, [](DecodedChunk&) {}, [](DecodedChunk&) { return true; }, [](DecodedChunk&) {});
        finished(b);
        std::vector<uint32_t> idx(static_cast<size_t>(h.point_count));
        for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint32_t>(i);
        ix->memory_node({}, recs.data(), std::move(idx));
    } else {
        // The root split on the way in, in a cube around box; false, with
        // nothing kept, when box is not the points' own bounds.
        auto split_on_the_way_in = [&](const Bounds& box) {
            finished(box);
            Split split;
            if (!split_root_from_input(in, *ix, box, b, split)) {
                b = {};
                return false;
            }
            ix->build_children({}, split);
            return true;
        };
        Bounds stated;
        bool done = header_bounds(h, stated) && split_on_the_way_in(stated);
        // A plain file's points are measured where they lie, a pass that only
        // reads, and then split on the way in all the same.
        if (!done && !in.compressed()) done = split_on_the_way_in(measure_input(in));
        if (!done) {
            const fs::path root_spill = work.path() / "spill_root.bin";
            const uint64_t n = spill_input(in, root_spill, b);
            finished(b);
            ix->spilled_node({}, root_spill, n);
        }
    }

    std::vector<Entry> entries = ix->write_chunks();
    if (entries.empty()) entries.push_back({});  // a file without points still has its root, empty
    std::vector<uint8_t> page;
    for (const Entry& e : entries) {
        append(page, e.key.d);
        append(page, e.key.x);
        append(page, e.key.y);
        append(page, e.key.z);
        append(page, static_cast<uint64_t>(e.chunk.offset));
        append(page, static_cast<int32_t>(e.chunk.bytes));
        append(page, static_cast<int32_t>(e.chunk.points));
    }
    uint64_t evlr_start = 0;
    if (!w.close({{"copc", 1000, "EPT hierarchy", page}}, &evlr_start))
        throw IndexError("cannot write '" + output.string() + "': " + w.error());
    if (b.gps_lo > b.gps_hi) b.gps_lo = b.gps_hi = 0;
    std::vector<uint8_t> info;
    for (int a = 0; a < 3; ++a) append(info, cube.centre[a]);
    append(info, cube.half);
    append(info, 2 * cube.half / static_cast<double>(opt.grid));  // spacing of the root's points
    append(info, evlr_start + 60);                                // the page follows the EVLR's header
    append(info, static_cast<uint64_t>(page.size()));
    append(info, b.gps_lo);
    append(info, b.gps_hi);
    info.resize(160, 0);
    std::string error;
    if (!tiler::patch_file(partial, w.vlr_data_offset(0), info.data(), info.size(), error)) throw IndexError(error);
    std::error_code ec;
    fs::rename(partial, output, ec);
    if (ec) throw IndexError("cannot put '" + output.string() + "' in place: " + ec.message());
}

}  // namespace

bool build_copc(const fs::path& input, const fs::path& output, const IndexOptions& opt, std::string& error) {
    try {
        build(input, output, opt);
        return true;
    } catch (const IndexError& e) {
        error = e.what();
    } catch (const tiler::SourceError& e) {
        error = e.what();
    } catch (const fs::filesystem_error& e) {
        error = e.what();
    } catch (const std::bad_alloc&) {
        error = "out of memory; try -ondisk";
    }
    return false;
}

}  // namespace copc
