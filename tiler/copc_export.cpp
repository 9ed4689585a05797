#include "tiler/copc_export.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include <tbb/parallel_pipeline.h>

#include "platform/process.h"
#include "tiler/laz_file.h"
#include "tiler/las_reader.h"
#include "tiler/source_units.h"

namespace tiler {

namespace fs = std::filesystem;

uint16_t export_intensity(float value, const double limits[2]) {
    if (!(limits[1] > limits[0]) || !std::isfinite(value)) return 0;
    const double t = std::clamp((static_cast<double>(value) - limits[0]) / (limits[1] - limits[0]), 0.0, 1.0);
    return static_cast<uint16_t>(std::lround(t * 65535.0));
}

std::string find_lascopcindex(const std::string& option, const std::string& argv0) {
    if (!option.empty()) return option;
    std::string self = own_executable_path();
    if (self.empty()) {
        std::error_code ec;
        self = fs::absolute(argv0, ec).string();
    }
    const fs::path beside = fs::path(self).parent_path() / "lascopcindex";
    std::error_code ec;
    if (fs::is_regular_file(beside, ec)) return beside.string();
    const std::string on_path = find_program("lascopcindex");
    return on_path.empty() ? beside.string() : on_path;
}

namespace {

// A scale that keeps every coordinate within 32 bits: millimetres, coarser
// only for scans too large for them.
double choose_scale(const double lo[3], const double hi[3], const double offset[3]) {
    double reach = 0;
    for (int a = 0; a < 3; ++a)
        reach = std::max({reach, std::abs(lo[a] - offset[a]), std::abs(hi[a] - offset[a])});
    double scale = 0.001;
    while (reach / scale > 2.0e9) scale *= 10;
    return scale;
}

int32_t to_grid(double v, double offset, double scale) {
    const double g = std::round((v - offset) / scale);  // half away from zero
    return static_cast<int32_t>(std::clamp(g, -2147483648.0, 2147483647.0));
}

void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// The plain file's writer's failure, naming the file once.
std::string write_error(const LazWriter& w, const fs::path& plain) {
    const std::string& e = w.error();
    if (e.find("'" + narrow(plain) + "'") != std::string::npos) return e;
    return "cannot write '" + narrow(plain) + "': " + e;
}

// One block of the plain file on its way through the pipeline: tile
// records in, LAS records out. The tile records are
// read into the far end of the LAS buffer, where a record is always read
// before its LAS record, written front to back, overwrites it.
struct PlainChunk {
    std::vector<uint8_t> src;  // source records, for a LAS source
    std::vector<uint8_t> las;
    size_t count = 0;
    size_t tile_at = 0;  // where the tile records start in las
    LasRecordStats stats;  // of the LAS records, for the header
};

// Records per block of the plain file.
constexpr size_t kPlainBlock = size_t(1) << 16;

// Reads the tiles in id order as one stream of records.
class TileStream {
public:
    TileStream(const std::vector<TileNode>& nodes, const fs::path& dir, size_t record_size, size_t las_length)
        : nodes_(nodes), dir_(dir), rs_(record_size), len_(las_length) {}

    // Fills chunk with up to max records; 0 at the end or after a failure
    // (error set).
    size_t next(PlainChunk& chunk, size_t max, std::string& error) {
        chunk.las.resize(max * len_);
        chunk.tile_at = max * (len_ - rs_);
        uint8_t* tile = chunk.las.data() + chunk.tile_at;
        size_t got = 0;
        while (got < max) {
            if (left_ == 0) {
                in_.close();
                while (at_ < nodes_.size() && nodes_[at_].point_count == 0) ++at_;
                if (at_ == nodes_.size()) break;
                const TileNode& n = nodes_[at_++];
                if (!in_.open(dir_ / n.file)) {
                    error = "cannot open tile '" + n.file + "' for COPC export";
                    return 0;
                }
                file_ = n.file;
                left_ = n.point_count;
            }
            const size_t take = static_cast<size_t>(std::min<uint64_t>(left_, max - got));
            if (in_.read_some(tile + got * rs_, take * rs_) != take * rs_) {
                error = "unexpected end of tile '" + file_ + "' during COPC export";
                return 0;
            }
            got += take;
            left_ -= take;
        }
        chunk.count = got;
        return got;
    }

private:
    const std::vector<TileNode>& nodes_;
    fs::path dir_;
    size_t rs_, len_;
    size_t at_ = 0;
    uint64_t left_ = 0;
    InFile in_;
    std::string file_;
};

// The records of a LAS or LAZ file in file order, a batch at a time:
// LAZ chunks are decoded several at once across the cores.
class SourceRecords {
public:
    explicit SourceRecords(const fs::path& path) : name_(narrow(path)) {
        laz_ = read_las_header(path).compressed;
        if (!(laz_ ? lazr_.open(path) : las_.open(path)))
            throw SourceError("could not open LAS/LAZ file: " + name_);
    }
    const LasHeader& header() const { return laz_ ? lazr_.header() : las_.header(); }
    // Copies up to max records into out; 0 at the end.
    size_t next(std::vector<uint8_t>& out, size_t max) {
        // A LAS file's records are read straight into place.
        if (!laz_) return las_.read_records(out, max);
        const size_t len = header().record_length;
        if (at_ == count()) {
            buffer_.clear();
            at_ = 0;
            const auto& chunks = lazr_.chunks();
            size_t last = chunk_;
            uint64_t points = 0;
            while (last < chunks.size() && (last == chunk_ || points + chunks[last].points <= (2u << 20)))
                points += chunks[last++].points;
            if (last > chunk_) lazr_.decode(chunk_, last, buffer_);
            chunk_ = last;
            if (count() == 0) return 0;
        }
        const size_t n = std::min(max, count() - at_);
        out.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(at_ * len),
                   buffer_.begin() + static_cast<std::ptrdiff_t>((at_ + n) * len));
        at_ += n;
        return n;
    }

private:
    size_t count() const { return buffer_.size() / header().record_length; }

    std::string name_;
    bool laz_ = false;
    LasReader las_;
    LazReader lazr_;
    std::vector<uint8_t> buffer_;
    size_t at_ = 0, chunk_ = 0;
};

// The blocks of the plain file: read(chunk, max) fills one in file order
// (0 at the end), convert(chunk) makes its LAS records on any core, and the
// blocks are written in the order they were read (one file takes one writer
// at a time). A few blocks per core are in flight, so memory stays flat. A
// failed write stops the rest; the writer's close() reports it.
template <typename Read, typename Convert>
void run_chunks(LazWriter& w, size_t chunk_size, const Read& read, const Convert& convert) {
    const size_t tokens = static_cast<size_t>(std::max(2, octree_threads())) + 2;
    // No more chunks than tokens are ever in flight, so each token has its
    // chunk, and its buffers are reused rather than allocated anew.
    std::vector<PlainChunk> pool(tokens);
    std::vector<PlainChunk*> free_chunks;
    for (PlainChunk& c : pool) free_chunks.push_back(&c);
    std::mutex free_mutex;
    std::atomic<bool> failed{false};
    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void, PlainChunk*>(tbb::filter_mode::serial_in_order,
                                            [&](tbb::flow_control& fc) -> PlainChunk* {
                                                PlainChunk* c;
                                                {
                                                    std::lock_guard lock(free_mutex);
                                                    c = free_chunks.back();
                                                    free_chunks.pop_back();
                                                }
                                                if (failed || read(*c, chunk_size) == 0) {
                                                    std::lock_guard lock(free_mutex);
                                                    free_chunks.push_back(c);
                                                    fc.stop();
                                                    return nullptr;
                                                }
                                                return c;
                                            }) &
            tbb::make_filter<PlainChunk*, PlainChunk*>(tbb::filter_mode::parallel,
                                                       [&](PlainChunk* c) {
                                                           convert(*c);
                                                           c->stats = {};
                                                           c->stats.add(c->las.data(), c->count, w.point_format(),
                                                                        w.record_length());
                                                           return c;
                                                       }) &
            tbb::make_filter<PlainChunk*, void>(tbb::filter_mode::serial_in_order, [&](PlainChunk* c) {
                if (!w.add_records(c->las.data(), c->stats)) failed = true;
                std::lock_guard lock(free_mutex);
                free_chunks.push_back(c);
            }));
}

}  // namespace

namespace {

// The scan angle rank in degrees as the angle in steps of 0.006 degrees.
const std::array<int16_t, 256> kScanAngle = [] {
    std::array<int16_t, 256> a{};
    for (int rank = -128; rank < 128; ++rank)
        a[static_cast<uint8_t>(rank)] = static_cast<int16_t>(std::lround(rank / 0.006));
    return a;
}();

// One loop for each kind of record: the older formats (Legacy) with or
// without GPS time, and colour to copy, to widen or to leave at 0.
template <bool Legacy, bool Gps, bool Colour, bool Rgb, bool Wide>
void to_format6(const unsigned char* in, size_t n, size_t in_length, size_t rgb, unsigned char* out) {
    constexpr size_t out_length = Colour ? 36 : 30;
    for (size_t i = 0; i < n; ++i, in += in_length, out += out_length) {
        std::memcpy(out, in, 14);  // X, Y, Z, intensity
        if constexpr (!Legacy) {
            // Returns, flags, classification, user data, scan angle, point source, GPS time.
            std::memcpy(out + 14, in + 14, 16);
        } else {
            const uint8_t bits = in[14], cls = in[15];
            out[14] = static_cast<uint8_t>((bits & 7) | ((bits >> 3) & 7) << 4);
            // Synthetic, key-point and withheld; scan direction and edge of flight line.
            out[15] = static_cast<uint8_t>(((cls >> 5) & 7) | (bits & 0xC0));
            out[16] = cls & 31;
            out[17] = in[17];
            std::memcpy(out + 18, &kScanAngle[in[16]], 2);
            std::memcpy(out + 20, in + 18, 2);
            if constexpr (Gps)
                std::memcpy(out + 22, in + 20, 8);
            else
                std::memset(out + 22, 0, 8);
        }
        if constexpr (Colour) {
            for (int k = 0; k < 3; ++k) {
                uint16_t v = 0;
                if constexpr (Rgb) {
                    std::memcpy(&v, in + rgb + 2 * k, 2);
                    if constexpr (!Wide) v = static_cast<uint16_t>(std::min<unsigned>(v, 255u) * 257u);
                }
                put16(out + 30 + 2 * k, v);
            }
        }
    }
}

template <bool Legacy, bool Gps>
void to_format6(const unsigned char* in, size_t n, size_t in_length, size_t rgb, bool colour, bool wide,
                unsigned char* out) {
    if (!colour) return to_format6<Legacy, Gps, false, false, false>(in, n, in_length, rgb, out);
    if (!rgb) return to_format6<Legacy, Gps, true, false, false>(in, n, in_length, rgb, out);
    if (wide) return to_format6<Legacy, Gps, true, true, true>(in, n, in_length, rgb, out);
    to_format6<Legacy, Gps, true, true, false>(in, n, in_length, rgb, out);
}

}  // namespace

void las_records_to_format6(const unsigned char* in, size_t n, size_t in_length, uint8_t format, bool colour,
                            bool wide, unsigned char* out) {
    const size_t rgb = las_rgb_offset(format);
    if (format >= 6) return to_format6<false, true>(in, n, in_length, rgb, colour, wide, out);
    if (las_gps_offset(format)) return to_format6<true, true>(in, n, in_length, rgb, colour, wide, out);
    to_format6<true, false>(in, n, in_length, rgb, colour, wide, out);
}

void las_record_to_format6(const unsigned char* in, uint8_t format, bool colour, bool wide, unsigned char* out) {
    las_records_to_format6(in, 1, 0, format, colour, wide, out);
}

bool write_plain_laz_from_las(const CopcSource& source, const fs::path& plain, std::string& error) {
    try {
        SourceRecords in(source.las);
        const LasHeader& sh = in.header();
        LazWriteHeader h;
        h.version_minor = 4;
        const bool colour = sh.has_rgb;
        h.point_format = colour ? 7 : 6;
        h.record_length = colour ? 36 : 30;
        h.global_encoding = 1u << 4;  // WKT, as LAS 1.4 asks of formats 6 and up
        h.compressed = false;
        for (int a = 0; a < 3; ++a) {
            h.scale[a] = sh.scale[a];
            h.offset[a] = sh.offset[a];
        }
        for (const Vlr& v : source.records)
            if (v.data.size() <= 65535) h.vlrs.push_back(v);
        LazWriter w;
        if (!w.open(plain, h)) {
            error = "cannot open LAS writer for '" + narrow(plain) + "'";
            if (!w.error().empty()) error += " (" + w.error() + ")";
            return false;
        }
        const size_t src_len = sh.record_length, len = h.record_length;
        run_chunks(
            w, kPlainBlock,
            [&](PlainChunk& c, size_t max) {
                c.count = in.next(c.src, max);
                return c.count;
            },
            [&](PlainChunk& c) {
                c.las.resize(c.count * len);
                las_records_to_format6(c.src.data(), c.count, src_len, sh.point_format, colour, source.wide_colour,
                                       c.las.data());
            });
        if (!w.close()) {
            error = write_error(w, plain);
            return false;
        }
        return true;
    } catch (const SourceError& e) {
        error = e.what();
        return false;
    }
}

bool write_plain_laz(const std::vector<TileNode>& nodes, const BoundingBox& bounds, bool colour,
                     const CopcIntensity& intensity, const fs::path& out_dir, const fs::path& plain,
                     std::string& error, const CopcSource& source) {
    // The tiles' frame back to the source's: the origin added, Z up.
    const double* o = source.origin;
    const bool z_up = source.z_up;
    auto real = [&](double x, double y, double z, double r[3]) {
        r[0] = x + o[0];
        r[1] = z_up ? y + o[1] : o[1] - z;
        r[2] = z_up ? z + o[2] : y + o[2];
    };
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    const bool any = std::isfinite(bounds.min[0]);
    if (any) {
        double a[3], b[3];
        real(bounds.min[0], bounds.min[1], bounds.min[2], a);
        real(bounds.max[0], bounds.max[1], bounds.max[2], b);
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(a[k], b[k]);
            hi[k] = std::max(a[k], b[k]);
        }
    }
    LazWriteHeader h;
    h.version_minor = 4;
    h.point_format = colour ? 7 : 6;
    h.record_length = colour ? 36 : 30;
    h.global_encoding = 1u << 4;  // WKT, as LAS 1.4 asks of formats 6 and up
    h.compressed = false;
    for (int a = 0; a < 3; ++a) h.offset[a] = any ? std::floor((lo[a] + hi[a]) / 2) : 0;
    const double scale = any ? choose_scale(lo, hi, h.offset) : 0.001;
    for (double& s : h.scale) s = scale;
    for (const Vlr& v : source.records)
        if (v.data.size() <= 65535) h.vlrs.push_back(v);
    LazWriter w;
    if (!w.open(plain, h)) {
        error = "cannot open LAS writer for '" + narrow(plain) + "'";
        if (!w.error().empty()) error += " (" + w.error() + ")";
        return false;
    }

    const size_t rs = record_size(colour, intensity.present);
    const size_t len = h.record_length;
    TileStream tiles(nodes, out_dir, rs, len);
    std::string read_error;
    run_chunks(
        w, kPlainBlock, [&](PlainChunk& c, size_t max) { return tiles.next(c, max, read_error); },
        [&](PlainChunk& c) {
            for (size_t i = 0; i < c.count; ++i) {
                PointRecord r;
                unpack_point_record(c.las.data() + c.tile_at + i * rs, colour, intensity.present, r);
                uint8_t* rec = c.las.data() + i * len;
                std::memset(rec, 0, len);
                double p[3];
                real(r.x, r.y, r.z, p);
                const int32_t xyz[3] = {to_grid(p[0], h.offset[0], scale), to_grid(p[1], h.offset[1], scale),
                                        to_grid(p[2], h.offset[2], scale)};
                std::memcpy(rec, xyz, 12);
                if (intensity.present) put16(rec + 12, export_intensity(r.intensity, intensity.limits));
                rec[14] = 1 | 1 << 4;  // return 1 of 1
                if (colour)
                    for (int k = 0; k < 3; ++k)
                        put16(rec + 30 + 2 * k, static_cast<uint16_t>(((r.colour >> (8 * k)) & 0xFF) * 257));
            }
        });
    if (!read_error.empty()) {
        error = read_error;
        return false;
    }
    if (!w.close()) {
        error = write_error(w, plain);
        return false;
    }
    return true;
}

bool run_lascopcindex(const std::string& indexer, const fs::path& plain, const fs::path& copc, std::string& error) {
    const int status = run_and_wait({indexer, "-i", plain.string(), "-o", copc.string(), "-tls", "-ondisk"});
    if (status != 0) {
        error = "lascopcindex exited with code " + std::to_string(status);
        if (status == -1) error += " (it could not be started or did not exit normally: " + indexer + ")";
        return false;
    }
    return true;
}

bool copc_carries(const Vlr& v) { return is_projection_record(v) && v.data.size() <= 65535; }

bool indexed_as_stored(const CopcSource& source) {
    if (source.las.empty()) return false;
    try {
        const LasHeader h = read_las_header(source.las);
        // The older formats lose any extra bytes in the plain file, as the
        // indexer drops them; the newer ones must be those records already.
        if (h.point_format > 7 || h.point_format == 4 || h.point_format == 5) return false;
        if (h.point_format >= 6 && h.record_length != las_min_record_length(h.point_format)) return false;
        if (h.has_rgb && !source.wide_colour) return false;
        std::vector<Vlr> crs;
        for (Vlr& v : read_las_records(source.las, h))
            if (copc_carries(v)) crs.push_back(std::move(v));
        std::vector<Vlr> carried;
        for (const Vlr& v : source.records)
            if (v.data.size() <= 65535) carried.push_back(v);
        return std::equal(crs.begin(), crs.end(), carried.begin(), carried.end(), [](const Vlr& a, const Vlr& b) {
            return a.user_id == b.user_id && a.record_id == b.record_id && a.description == b.description &&
                   a.data == b.data;
        });
    } catch (const SourceError&) {
        return false;
    }
}

bool export_copc(const std::vector<TileNode>& nodes, const BoundingBox& bounds, bool colour,
                 const CopcIntensity& intensity, const fs::path& out_dir, const std::string& indexer,
                 const fs::path& copc, std::string& error, const CopcSource& source, const fs::path& index_to) {
    const fs::path plain = copc.string() + ".plain.las";
    if (indexed_as_stored(source)) {
        if (run_lascopcindex(indexer, source.las, index_to.empty() ? copc : index_to, error)) return true;
        // As after any export that fails, the points are left beside the
        // COPC path for another indexer.
        std::string ignored;
        if (!write_plain_laz_from_las(source, plain, ignored)) fs::remove(plain);
        return false;
    }
    const bool written = source.las.empty()
                             ? write_plain_laz(nodes, bounds, colour, intensity, out_dir, plain, error, source)
                             : write_plain_laz_from_las(source, plain, error);
    if (!written) {
        fs::remove(plain);
        return false;
    }
    if (!run_lascopcindex(indexer, plain, index_to.empty() ? copc : index_to, error)) return false;
    fs::remove(plain);
    return true;
}

}  // namespace tiler
