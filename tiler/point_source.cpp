/*
 * Reads LAS, LAZ and E57 point clouds and turns them into single-precision records relative to an
 * origin, the floor of the first point used. One way pushes the points through SpillWriter, which
 * converts slices in parallel and writes them in input order on a thread of its own. The other,
 * for an uncompressed LAS file when the caller passes a LasRecords, measures the mapped file and
 * writes no spill file. That object then serves later passes, which load a block with begin_block,
 * read it through paths, place or fill, and release it with end_block. Both ways must use the same
 * arithmetic and axis turn.
 */
#include "tiler/point_source.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "tiler/e57_reader.h"
#include "tiler/events.h"
#include "tiler/las_reader.h"
#include "tiler/laz_file.h"

namespace tiler {

// Divides the quaternion (w, x, y, z) by its norm first, so one that is not quite of unit length
// still rotates without scaling. A zero, NaN or infinite norm gives the identity. Example: (2, 0,
// 0, 2) becomes w = z = 0.7071, so m[0][0] = 0, m[0][1] = -1 and m[1][0] = 1, a quarter turn from
// +X to +Y.
void quaternion_matrix(const double q_in[4], double m[3][3]) {
    double w = q_in[0], x = q_in[1], y = q_in[2], z = q_in[3];
    const double norm = std::sqrt(w * w + x * x + y * y + z * z);
    if (!(norm > 0) || !std::isfinite(norm)) {
        w = 1;
        x = y = z = 0;
    } else {
        w /= norm;
        x /= norm;
        y /= norm;
        z /= norm;
    }
    m[0][0] = 1 - 2 * (y * y + z * z);
    m[0][1] = 2 * (x * y - w * z);
    m[0][2] = 2 * (x * z + w * y);
    m[1][0] = 2 * (x * y + w * z);
    m[1][1] = 1 - 2 * (x * x + z * z);
    m[1][2] = 2 * (y * z - w * x);
    m[2][0] = 2 * (x * z - w * y);
    m[2][1] = 2 * (y * z + w * x);
    m[2][2] = 1 - 2 * (x * x + y * y);
}

// Maps value linearly from the limits to 0..255 and rounds; values outside go to the nearer end.
// In [0, 1023], 512 gives t = 0.5005, times 255 is 127.6, so 128. When the limits are equal,
// reversed or NaN they say nothing about the range, and the value is taken as 16-bit with its high
// byte kept: 0x1234 gives 0x12, and values up to 255 give 0.
uint8_t normalise_colour(double value, double minimum, double maximum) {
    if (std::isnan(value)) value = 0;  // a float colour field may hold anything
    if (minimum < maximum) {
        double t = (value - minimum) / (maximum - minimum);
        if (!(t >= 0)) t = 0;  // also NaN, from limits too wide for a double
        return static_cast<uint8_t>(std::lround(std::min(t, 1.0) * 255.0));
    }
    const double c = std::clamp(value, 0.0, 65535.0);
    return static_cast<uint8_t>(static_cast<uint32_t>(c) >> 8);
}

// The origin is subtracted in double precision before narrowing, which keeps the fine digits of
// large coordinates: a float near 500000 moves in steps of 0.03125, while the offset 0.37 from
// 500000 is held far more finely. Unless z_up_ is set the axes are turned so that y points up: (x,
// y, z) is stored as (x, z, -y), a rotation, so nothing is mirrored.
PointRecord SpillWriter::convert(double x, double y, double z, uint32_t colour, float intensity) {
    const double dx = x - origin_[0], dy = y - origin_[1], dz = z - origin_[2];
    PointRecord r;
    r.x = static_cast<float>(dx);
    r.y = static_cast<float>(z_up_ ? dy : dz);
    r.z = static_cast<float>(z_up_ ? dz : -dy);
    r.colour = colour;
    r.intensity = intensity;
    return r;
}

namespace {

// Red goes into the lowest byte and alpha, fixed at 255, into the highest, so the bytes of a
// record in the file run red, green, blue, alpha.
uint32_t pack_colour(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | 0xFFu << 24;
}

// One LAS colour at the file's depth: the high bytes when 16-bit, else the
// values themselves (which are then at most 255).
uint32_t las_colour_word(const uint16_t rgb[3], bool wide) {
    // The depth has to be right for the values: 0x0180 gives 0x01 when wide, but cut to its low
    // byte it would give 0x80. add_las_block and measure_las both look for values above 255 to
    // settle this.
    return wide ? pack_colour(static_cast<uint8_t>(rgb[0] >> 8), static_cast<uint8_t>(rgb[1] >> 8),
                              static_cast<uint8_t>(rgb[2] >> 8))
                : pack_colour(static_cast<uint8_t>(rgb[0]), static_cast<uint8_t>(rgb[1]), static_cast<uint8_t>(rgb[2]));
}

}  // namespace

// Converts n points, fetched through world(index, ...), and hands them to the writing thread slice
// by slice. world is called from several threads at once, and again for the same index when a
// slice is redone, so it must give the same answer each time and change no shared state. The
// caller's points are not needed after the return, since the block holds the converted copies, but
// the last slice may still be on its way to the file until finish_write.
template <typename World>
void SpillWriter::add_las_block(size_t n, const World& world) {
    if (n == 0) return;
    if (!have_origin_) {
        double x, y, z;
        uint16_t rgb[3];
        float i;
        world(size_t(0), x, y, z, rgb, i);
        // The origin is fixed by the first point and kept for the rest. Rounding down, -3.2 gives
        // -4, so the first point lies from 0 up to just below 1 above it on each axis.
        origin_[0] = std::floor(x);
        origin_[1] = std::floor(y);
        origin_[2] = std::floor(z);
        have_origin_ = true;
    }
    const size_t rs = record_size(colour_, intensity_);
    constexpr size_t kChunk = 8192;
    // Large batches go out in slices, so the two blocks stay small; a slice
    // is large enough that handing it between threads costs little.
    constexpr size_t kSlice = 32 * kChunk;
    for (size_t first = 0; first < n; first += kSlice) {
        const size_t m = std::min(kSlice, n - first);
        // Rounded up so that a short last chunk counts: m = 20000 gives 3 chunks, the last with
        // 3616 points.
        const size_t chunks = (m + kChunk - 1) / kChunk;
        std::vector<unsigned char>& block = block_[filling_];
        // The thread writes block.size() bytes, so the size has to be exactly m records. Resizing
        // is possible here because this block's own write ended before the other block's write was
        // started.
        block.resize(m * rs);
        // Converts the slice at one colour depth; true when it is 8-bit and a
        // value above 255 was met, so the slice must be converted again.
        auto convert_slice = [&](bool wide) {
            const bool watch = colour_ && !wide;
            // Bounds and flags are kept per chunk so that the tasks share no changing state and
            // need no lock. They are reset here because a second conversion of the slice must not
            // inherit the results of the first.
            chunk_bounds_.assign(chunks, BoundingBox{});
            chunk_over_.assign(chunks, 0);
            tbb::parallel_for(size_t(0), chunks, [&](size_t c) {
                BoundingBox& b = chunk_bounds_[c];
                unsigned seen = 0;
                for (size_t j = c * kChunk, end = std::min(m, j + kChunk); j < end; ++j) {
                    double x, y, z;
                    uint16_t rgb[3] = {0, 0, 0};
                    float intensity;
                    world(first + j, x, y, z, rgb, intensity);
                    // The OR of the values exceeds 255 exactly when one of them has a bit above
                    // the low eight: 12 | 200 is 204, while 12 | 300 is 300. One test per chunk
                    // then does for all its points.
                    seen |= unsigned(rgb[0]) | rgb[1] | rgb[2];
                    const PointRecord r = convert(x, y, z, las_colour_word(rgb, wide), intensity);
                    pack_point_record(r, colour_, intensity_, block.data() + j * rs);
                    b.add(r.x, r.y, r.z);
                }
                chunk_over_[c] = watch && seen > 255;
            });
            return std::find(chunk_over_.begin(), chunk_over_.end(), 1) != chunk_over_.end();
        };
        // The first value above 255 makes the whole file 16-bit. The slice is converted again from
        // the high bytes, and count_, which does not include this slice yet, tells how many
        // earlier records went out with the 8-bit reading; close() corrects those. Once the flag
        // is set the watch ends, so this happens for one slice at most.
        if (convert_slice(wide_colour_)) {
            wide_colour_ = true;
            narrow_records_ = count_;
            convert_slice(true);
        }
        for (const BoundingBox& b : chunk_bounds_) bounds_.add(b);
        // The previous block's write has to end before this one starts, so
        // the file keeps the points in order.
        finish_write();
        // The thread holds the block by reference. Switching filling_ right after sends the next
        // slice into the other block, so the bytes being written stay as they are.
        writing_ = std::thread([this, &block] {
            if (!out_.write(block.data(), block.size())) write_failed_ = true;
        });
        filling_ = 1 - filling_;
        count_ += m;
    }
}

// Waits for the last block, closes the file and then, if 16-bit colour turned up late, overwrites
// the colour of the first narrow_records_ records. The source need not be read again: those
// records were written while the values seen were at most 255, and the high byte of such a value
// is 0. Closing comes first because the edit goes through the path and needs the buffered bytes in
// the file.
bool SpillWriter::close() {
    finish_write();
    if (!out_.close()) return false;
    if (!wide_colour_ || narrow_records_ == 0) return true;
    // Black with alpha 255, as the high bytes of values up to 255 give.
    const size_t rs = record_size(colour_, intensity_);
    const uint32_t black = pack_colour(0, 0, 0);
    return edit_records(out_.path(), rs, narrow_records_,
                        [&](unsigned char* records, size_t n) {
                            // The colour stands at byte 12, after the three position floats.
                            // add_las_block sets wide_colour_ only when colour_ is on, so the
                            // field is there.
                            for (size_t i = 0; i < n; ++i) std::memcpy(records + i * rs + 12, &black, 4);
                        },
                        error_);
}

// Writes one point on the calling thread. A block from add_las_block may still be going out, so it
// is waited for first: this keeps the points in order and two threads out of the file. A failed
// write is only remembered, and the point still counts.
void SpillWriter::add(double x, double y, double z, uint32_t colour, float intensity) {
    finish_write();
    if (!have_origin_) {
        origin_[0] = std::floor(x);
        origin_[1] = std::floor(y);
        origin_[2] = std::floor(z);
        have_origin_ = true;
    }
    const PointRecord r = convert(x, y, z, colour, intensity);
    if (!write_point_record(out_, r, colour_, intensity_)) write_failed_ = true;
    bounds_.add(r.x, r.y, r.z);
    ++count_;
}

// Returns an empty string when the summary can be used. The origin is tested first, because a
// non-finite one spoils the offsets from it as well and would otherwise be reported as a distance
// problem. An offset beyond the float range has become infinite in the conversion, which is what
// the bounds show. Callers rule out zero points before this, since an empty box still holds its
// infinite start values.
std::string summary_problem(const SourceSummary& s) {
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(s.origin[a])) return "its first point lies at a position that is not a finite number";
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(s.bounds.min[a]) || !std::isfinite(s.bounds.max[a]))
            return "its points lie too far from the first one for tile coordinates (single precision, at most " +
                   format_float(std::numeric_limits<float>::max()) + " from the origin)";
    return {};
}

void SpillWriter::fill(SourceSummary& s) const {
    s.bounds = bounds_;
    s.point_count = count_;
    for (int a = 0; a < 3; ++a) s.origin[a] = origin_[a];
}

namespace {

constexpr size_t kBlock = 65536;
// LAS points per read: each block is handed between threads a few times,
// so blocks of a quarter million points keep that cost small while memory
// stays bounded whatever the size of the file.
constexpr size_t kLasBlock = size_t(1) << 18;

void colour_sample(unsigned r, unsigned g, unsigned b, uint32_t word) {
    std::fprintf(stderr, "vardo: colour sample: raw=(%u,%u,%u) -> normalised=(%u,%u,%u)\n", r, g, b,
                 word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF);
}

// Makes a summary that carries only a code and a message. The imports use 1 when the input cannot
// be opened, 2 when it holds no scans or points, and 4 for contents that cannot be used or a spill
// file that cannot be written. Success sets 0 as the last step.
SourceSummary failed(int code, std::string message) {
    SourceSummary s;
    s.code = code;
    s.message = std::move(message);
    return s;
}


}  // namespace

// Goes by the compressed flag in the header and not by the file's name.
bool holds_laz(const std::filesystem::path& input) {
    try {
        return read_las_header(input).compressed;
    } catch (const SourceError&) {
        return false;  // LasReader reports what is wrong with it
    }
}

namespace {

// Chunks decoded per batch: enough to keep every core busy, few enough
// that memory stays bounded whatever the size of the file.
constexpr uint64_t kLazBatchPoints = 2u << 20;

}  // namespace

namespace {

// One LAS record's position in metres in the source's axes: las_points'
// own arithmetic, step for step, then the units'. With las_position (moved
// to the origin in the output frame) it serves the measuring pass and every
// later reading, so the records read again are the bounds measured, to the bit.
inline void las_world(const LasHeader& h, const double factor[3], const unsigned char* raw, double& x, double& y,
                      double& z) {
    // A record begins with three 32-bit integers, copied out because records may start at
    // addresses not aligned for them. With scale 0.001, offset 1000 and a factor of 0.3048, the
    // integer 123456 gives 1123.456 and then 342.4294 m. Folding the factor into scale and offset
    // could round differently from the other places that repeat these steps.
    int32_t xyz[3];
    std::memcpy(xyz, raw, 12);
    const double px = xyz[0] * h.scale[0] + h.offset[0];
    const double py = xyz[1] * h.scale[1] + h.offset[1];
    const double pz = xyz[2] * h.scale[2] + h.offset[2];
    x = px * factor[0];
    y = py * factor[1];
    z = pz * factor[2];
}

// Makes the same axis turn as SpillWriter::convert, so both ways of importing give one output
// frame. Only the first 12 bytes of raw are read, which lets coordinate() pass a made-up record of
// that length.
inline void las_position(const LasRecords& r, const unsigned char* raw, float out[3]) {
    double x, y, z;
    las_world(r.header_, r.factor_, raw, x, y, z);
    const double dx = x - r.origin_[0], dy = y - r.origin_[1], dz = z - r.origin_[2];
    out[0] = static_cast<float>(dx);
    out[1] = static_cast<float>(r.z_up_ ? dy : dz);
    out[2] = static_cast<float>(r.z_up_ ? dz : -dy);
}

// Records first .. first + n - 1 where the file is mapped; the caller has
// loaded them (LasRecords::begin_block).
const unsigned char* raw_records(const LasRecords& r, uint64_t first) {
    return r.file_.data() + r.header_.point_offset + first * r.header_.record_length;
}

// Checks that the file still holds records first .. first + n - 1, then
// maps them, in pieces across the cores; releasing them is shared out too.
bool load_raw_records(const LasRecords& r, uint64_t first, size_t n) {
    const uint64_t len = r.header_.record_length, at = r.header_.point_offset + first * len, bytes = n * len;
    // On Linux, touching a mapped page beyond the end of the file raises a signal instead of
    // returning an error, so a file that has become shorter has to be noticed before its records
    // are read.
    if (!r.file_.holds(at, bytes)) return false;
    // Pieces of 1 MiB, the last one taking what is left: 2.5 MiB gives three pieces, the last of
    // 0.5 MiB. With n = 0 there are none.
    constexpr uint64_t kPiece = uint64_t(1) << 20;
    tbb::parallel_for(uint64_t(0), (bytes + kPiece - 1) / kPiece, [&](uint64_t k) {
        r.file_.load(at + k * kPiece, std::min(kPiece, bytes - k * kPiece));
    });
    return true;
}

// Covers the same byte range as load_raw_records for the same arguments. Whoever calls it must be
// done with the pointers that raw_records gave for these records.
void release_raw_records(const LasRecords& r, uint64_t first, size_t n) {
    const uint64_t len = r.header_.record_length, at = r.header_.point_offset + first * len, bytes = n * len;
    constexpr uint64_t kPiece = uint64_t(1) << 20;
    tbb::parallel_for(uint64_t(0), (bytes + kPiece - 1) / kPiece, [&](uint64_t k) {
        r.file_.release(at + k * kPiece, std::min(kPiece, bytes - k * kPiece));
    });
}

// Converts n raw records into the record layout of point_record.h
// (position, [colour], intensity), record j to slot(j). The arithmetic is
// las_position's, step for step, on values held in registers: every
// record's bytes are read and written once, and nothing goes through memory
// on the way.
template <bool Rgb, bool ZUp, typename Slot>
void convert_las_as(const LasRecords& r, const unsigned char* raw, size_t n, const Slot& slot) {
    const LasHeader& h = r.header_;
    const size_t len = h.record_length;
    // Intensity is part of the layout here in both cases. The size has to agree with
    // record_size(has_rgb, true), by which place and fill space their slots.
    constexpr size_t rs = Rgb ? 20 : 16;
    const size_t rgb_at = las_rgb_offset(h.point_format);
    const bool wide = r.wide_;
    const double sx = h.scale[0], sy = h.scale[1], sz = h.scale[2];
    const double ox = h.offset[0], oy = h.offset[1], oz = h.offset[2];
    const double fx = r.factor_[0], fy = r.factor_[1], fz = r.factor_[2];
    const double gx = r.origin_[0], gy = r.origin_[1], gz = r.origin_[2];
    for (size_t j = 0; j < n; ++j, raw += len) {
        int32_t ix, iy, iz;
        std::memcpy(&ix, raw, 4);
        std::memcpy(&iy, raw + 4, 4);
        std::memcpy(&iz, raw + 8, 4);
        // Grouped as in las_world and las_position: scale, offset, unit factor, then origin. A
        // shorter form with merged constants could round differently and put a record just outside
        // the bounds measured through coordinate().
        const double dx = (ix * sx + ox) * fx - gx;
        const double dy = (iy * sy + oy) * fy - gy;
        const double dz = (iz * sz + oz) * fz - gz;
        const float p0 = static_cast<float>(dx);
        const float p1 = static_cast<float>(ZUp ? dy : dz);
        const float p2 = static_cast<float>(ZUp ? dz : -dy);
        uint16_t intensity;
        // The intensity follows the coordinates as a 16-bit integer. It is kept unscaled, from 0
        // to 65535, and a float holds these values exactly.
        std::memcpy(&intensity, raw + 12, 2);
        const float value = static_cast<float>(intensity);
        // slot is asked once per record and in record order. place depends on both, as its slot
        // moves a counter on with each call.
        unsigned char* to = slot(j);
        std::memcpy(to, &p0, 4);
        std::memcpy(to + 4, &p1, 4);
        std::memcpy(to + 8, &p2, 4);
        if constexpr (Rgb) {
            uint16_t c[3];
            std::memcpy(c, raw + rgb_at, 6);
            const uint32_t word = las_colour_word(c, wide);
            std::memcpy(to + 12, &word, 4);
        }
        std::memcpy(to + rs - 4, &value, 4);
    }
}

// Chooses one of four compiled loops once per call, so that colour and axis order are not tested
// again for each record.
template <typename Slot>
void convert_las(const LasRecords& r, const unsigned char* raw, size_t n, const Slot& slot) {
    if (r.header_.has_rgb) {
        if (r.z_up_) convert_las_as<true, true>(r, raw, n, slot);
        else convert_las_as<true, false>(r, raw, n, slot);
    } else {
        if (r.z_up_) convert_las_as<false, true>(r, raw, n, slot);
        else convert_las_as<false, false>(r, raw, n, slot);
    }
}

}  // namespace

// Deals the records out to several buffers: record j goes to the next free slot of buffer dest[j].
// With 16-byte records and next[5] = 3 it is written at out[5] + 48, and next[5] becomes 4, so
// within a buffer the records keep their file order. The buffers need room for what they receive,
// and calls running at the same time must not share counters. The records have to be loaded by
// begin_block.
bool LasRecords::place(uint64_t first, size_t n, const uint16_t* dest, size_t* next, unsigned char* const* out,
                       const unsigned char*, size_t, std::string&) const {
    const size_t rs = record_size(header_.has_rgb, true);
    convert_las(*this, raw_records(*this, first), n, [&](size_t j) { return out[dest[j]] + rs * next[dest[j]]++; });
    return true;
}

// Writes the records back to back in file order, so out needs n times the record size. As with
// place, begin_block has to come first.
bool LasRecords::fill(uint64_t first, size_t n, unsigned char* out, std::string&) const {
    const size_t rs = record_size(header_.has_rgb, true);
    convert_las(*this, raw_records(*this, first), n, [&](size_t j) { return out + rs * j; });
    return true;
}

// Must succeed before paths, place or fill read records of this range. A failure means that the
// file no longer reaches to the end of the block, and error then says so.
bool LasRecords::begin_block(uint64_t first, size_t n, std::string& error) const {
    if (load_raw_records(*this, first, n)) return true;
    error = "unexpected end of '" + name() + "'";
    return false;
}

void LasRecords::end_block(uint64_t first, size_t n) const { release_raw_records(*this, first, n); }

// Hands over the octant counts of measure_las if they answer the question asked: the same budget
// and bounds equal to the last bit. Other bounds could have another centre and send records to
// other octants, so nearly equal is not enough. On false, totals is left alone and the caller has
// to count for itself.
bool LasRecords::counted_below_root(const BoundingBox& bounds, uint32_t budget,
                                    std::array<uint64_t, 8>& totals) const {
    if (!counted_ || budget != per_node) return false;
    for (int a = 0; a < 3; ++a)
        if (bounds.min[a] != counted_bounds_.min[a] || bounds.max[a] != counted_bounds_.max[a]) return false;
    totals = counted_totals_;
    return true;
}

// Tells whether the output coordinate grows with the stored integer by comparing the two ends of
// the integer range. A negative scale turns the direction round, and so does the axis that is
// negated when z_up_ is off; both together cancel out.
bool LasRecords::rising(int a) const { return coordinate(a, INT32_MIN) <= coordinate(a, INT32_MAX); }

// Builds a record with v on the one source axis that output axis a depends on and sends it through
// las_position. Limits found from it therefore agree with the positions of real records, rounding
// included. v has to fit in 32 bits; threshold keeps its probes below its upper end, INT32_MAX +
// 1, for this reason.
float LasRecords::coordinate(int a, int64_t v) const {
    int32_t xyz[3] = {0, 0, 0};
    xyz[raw_axis(a)] = static_cast<int32_t>(v);
    unsigned char raw[12];
    std::memcpy(raw, xyz, 12);
    float p[3];
    las_position(*this, raw, p);
    return p[a];
}

// Finds the integer at which coordinate >= c changes, by halving the range about 32 times. Solving
// for the integer by division could miss by one through rounding; probing coordinate() cannot. If
// no integer reaches c the result lies just outside the 32-bit range, INT32_MAX + 1 when rising
// and INT32_MIN - 1 when falling, hence the 64-bit type.
int64_t LasRecords::threshold(int a, float c) const {
    const bool up = rising(a);
    // The integers with coordinate >= c are those from the threshold up
    // (rising) or down to it: find the first integer on the other side.
    int64_t lo = INT32_MIN, hi = int64_t(INT32_MAX) + 1;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if ((coordinate(a, mid) >= c) == up) hi = mid;
        else lo = mid + 1;
    }
    // With steps of 0.01, zero offset and origin, and c = 0.055, the integers from 6 up reach c
    // and lo is 6. With steps of -0.01 those from -6 down reach it; the first that does not is -5,
    // and one less gives -6.
    return up ? lo : lo - 1;
}

// Turns cell centres into integer thresholds, so that paths() compares stored integers and
// computes no positions. Header, factors, origin and axis order must be set before. It has to run
// again for another set of cells, since paths() takes only the number of levels from its argument
// and the rest from the tables made here. It changes those tables, so it must not overlap with
// paths().
void LasRecords::prepare_paths(const CellCentres& cells) {
    for (int a = 0; a < 3; ++a) rising_[static_cast<size_t>(a)] = rising(a);
    // Kept for integers times the axis's sign, so that every test is >=.
    for (int d = 0; d < cells.levels; ++d) {
        const auto& centres = cells.centre[static_cast<size_t>(d)];
        auto& t = thresholds_[static_cast<size_t>(d)];
        t.resize(centres.size());
        for (size_t i = 0; i < centres.size(); ++i)
            for (size_t a = 0; a < 3; ++a) {
                const int64_t v = threshold(static_cast<int>(a), centres[i][a]);
                // On a falling axis v <= t is the same as -v >= -t: for the threshold -6 the table
                // holds 6, and the integer -8 becomes 8 and passes.
                t[i][a] = rising_[a] ? v : -v;
            }
    }
    const int L = cells.levels;
    levels_ = L;
    // The sorted tables hold up to 7 cuts and 8 cells per axis, which is three levels.
    in_order_ = L >= 1 && L <= 3;
    for (size_t a = 0; a < 3 && in_order_; ++a) {
        cuts_[a].fill(INT64_MAX);
        // The cell of level d whose octant bits on this axis, level 0 first,
        // spell q stands at its place in order among all levels' cells.
        for (int d = 0; d < L; ++d)
            for (uint32_t q = 0; q < (1u << d); ++q) {
                // Places the bits of q, level 0 first, at this axis's bit of each level's octant
                // and leaves the other axes at 0. One cell thus stands for those that share q,
                // which takes the centres to form a grid: the centre on one axis must not depend
                // on the octants of the others.
                uint32_t path = 0;
                for (int k = 0; k < d; ++k)
                    if ((q >> (d - 1 - k)) & 1) path |= 1u << (3 * k + static_cast<int>(a));
                // This index sorts the cells of different levels into one row. With L = 3, level 0
                // goes to place 3, level 1 to 1 and 5, and level 2 to 0, 2, 4 and 6.
                cuts_[a][((2 * q + 1) << (L - 1 - d)) - 1] = thresholds_[static_cast<size_t>(d)][path][a];
            }
        // Finding the cell by halving is right only if the cuts do not decrease; equal neighbours
        // do no harm. If one axis fails this, paths() goes down level by level instead.
        for (int k = 1; k < (1 << L) - 1; ++k) in_order_ = in_order_ && cuts_[a][k - 1] <= cuts_[a][k];
        // Turns the number of cuts reached into path bits. With L = 3, idx 6 is 110 in binary: the
        // upper half at levels 0 and 1, the lower at level 2. On axis 0 that sets bits 0 and 3,
        // which is 9.
        for (uint32_t idx = 0; idx < (1u << L); ++idx) {
            uint32_t bits = 0;
            for (int k = 0; k < L; ++k)
                if ((idx >> (L - 1 - k)) & 1) bits |= 1u << (3 * k + static_cast<int>(a));
            spread_[a][idx] = static_cast<uint16_t>(bits);
        }
    }
}

namespace {

// LasRecords::paths with L levels of thresholds in order on every axis:
// the tests of one record do not wait on one another.
template <int L>
void las_paths_in_order(const unsigned char* raw, size_t len, size_t n, const int axis[3], const int64_t sign[3],
                        const std::array<std::array<int64_t, 7>, 3>& cuts,
                        const std::array<std::array<uint16_t, 8>, 3>& spread, uint16_t* out) {
    for (size_t j = 0; j < n; ++j, raw += len) {
        uint32_t p = 0;
        for (int a = 0; a < 3; ++a) {
            int32_t v;
            std::memcpy(&v, raw + 4 * axis[a], 4);
            // The product is 64-bit, so even INT32_MIN can change its sign without overflow.
            const int64_t w = sign[a] * v;
            // The number of cuts the value reaches, found by halving: the
            // cuts are in order, so those reached come first.
            const auto& c = cuts[static_cast<size_t>(a)];
            uint32_t cell = 0;
            // With L = 3 and five cuts reached, step 4 tests c[3] and cell becomes 4, step 2 tests
            // c[5] and fails, and step 1 tests c[4] and makes it 5. The comparison is used as a
            // number, 0 or 1, in place of a branch.
            for (uint32_t step = 1u << (L - 1); step > 0; step >>= 1)
                cell += static_cast<uint32_t>(w >= c[cell + step - 1]) * step;
            p |= spread[static_cast<size_t>(a)][cell];
        }
        out[j] = static_cast<uint16_t>(p);
    }
}

}  // namespace

// Gives for each record the octants it falls into, three bits per level with level 0 lowest:
// octant 5 and then octant 2 make 5 | 2 << 3 = 21. The records must be loaded and prepare_paths
// must have run for the same cells. Nothing here fails, so the error text stays as it is.
bool LasRecords::paths(uint64_t first, size_t n, const CellCentres& cells, uint16_t* out, unsigned char*, size_t,
                       std::string&) const {
    const size_t len = header_.record_length;
    const unsigned char* raw = raw_records(*this, first);
    const int a0 = raw_axis(0), a1 = raw_axis(1), a2 = raw_axis(2);
    const int64_t s0 = rising_[0] ? 1 : -1, s1 = rising_[1] ? 1 : -1, s2 = rising_[2] ? 1 : -1;
    if (in_order_ && levels_ == cells.levels) {
        const int axis[3] = {a0, a1, a2};
        const int64_t sign[3] = {s0, s1, s2};
        switch (levels_) {
            case 1: las_paths_in_order<1>(raw, len, n, axis, sign, cuts_, spread_, out); return true;
            case 2: las_paths_in_order<2>(raw, len, n, axis, sign, cuts_, spread_, out); return true;
            default: las_paths_in_order<3>(raw, len, n, axis, sign, cuts_, spread_, out); return true;
        }
    }
    // The way down for thresholds that are not in order: each level's thresholds are looked up by
    // the path so far, 0 to 7 for level 1 and 0 to 63 for level 2. A level that is not wanted has
    // a null table and is left out.
    const std::array<int64_t, 3>* t1 = cells.levels > 1 ? thresholds_[1].data() : nullptr;
    const std::array<int64_t, 3>* t2 = cells.levels > 2 ? thresholds_[2].data() : nullptr;
    const std::array<int64_t, 3> t0 = thresholds_[0][0];
    for (size_t j = 0; j < n; ++j, raw += len) {
        int32_t v[3];
        std::memcpy(v, raw, 12);
        const int64_t w0 = s0 * v[a0], w1 = s1 * v[a1], w2 = s2 * v[a2];
        auto octant = [&](const std::array<int64_t, 3>& t) {
            return static_cast<uint32_t>(w0 >= t[0]) | static_cast<uint32_t>(w1 >= t[1]) << 1 |
                   static_cast<uint32_t>(w2 >= t[2]) << 2;
        };
        uint32_t p = octant(t0);
        if (t1) p |= octant(t1[p]) << 3;
        if (t2) p |= octant(t2[p]) << 6;
        out[j] = static_cast<uint16_t>(p);
    }
    return true;
}

namespace {

// The import of an uncompressed LAS file that writes nothing: one parallel
// pass measures the bounds and whether any colour value needs 16 bits.
SourceSummary measure_las(const LasReader& las, const std::filesystem::path& input, bool z_up,
                          const SourceUnits& units, std::vector<Vlr> crs_records, const ProgressFn& progress,
                          LasRecords& records) {
    const std::string name = narrow(input);
    const LasHeader& h = las.header();
    if (!records.file_.open(input)) return failed(1, "could not open LAS/LAZ file: " + name);
    // Header, factors and axis order go in before anything else, because las_world, coordinate and
    // prepare_paths below read them from records.
    records.header_ = h;
    records.factor_[0] = records.factor_[1] = units.horizontal_factor();
    records.factor_[2] = units.vertical_factor();
    records.z_up_ = z_up;
    const bool rgb = h.has_rgb;
    const size_t len = h.record_length, rgb_at = las_rgb_offset(h.point_format);
    const uint64_t count = h.point_count;
    auto ends_inside = [&](uint64_t record) {
        return failed(4, "LAS file '" + name + "' ends inside point record " + std::to_string(record + 1));
    };
    // The origin is the first point's, and the first five colours are shown.
    std::vector<std::array<uint16_t, 3>> samples;
    if (count > 0) {
        const size_t head = static_cast<size_t>(std::min<uint64_t>(count, 5));
        if (!load_raw_records(records, 0, head)) return ends_inside(0);
        // The first records are copied, so their pages can be released before the origin and the
        // samples are taken from them.
        std::vector<unsigned char> raw(raw_records(records, 0), raw_records(records, 0) + head * len);
        release_raw_records(records, 0, head);
        double x, y, z;
        las_world(h, records.factor_, raw.data(), x, y, z);
        records.origin_[0] = std::floor(x);
        records.origin_[1] = std::floor(y);
        records.origin_[2] = std::floor(z);
        for (size_t i = 0; rgb && i < head; ++i) {
            std::array<uint16_t, 3> c;
            std::memcpy(c.data(), raw.data() + i * len + rgb_at, 6);
            samples.push_back(c);
        }
    }
    // Each coordinate is monotonic in its integer, so its extremes are
    // those of the extreme integers.
    auto bounds_of = [&](const std::array<int32_t, 3>& lo, const std::array<int32_t, 3>& hi) {
        // lo and hi are per source axis while the box is per output axis, hence raw_axis. The two
        // ends are sorted because a falling axis swaps them: a y from 2 to 5 becomes -5 to -2
        // where it is negated.
        BoundingBox b;
        for (int a = 0; a < 3; ++a) {
            const size_t from = static_cast<size_t>(records.raw_axis(a));
            const float p = records.coordinate(a, lo[from]), q = records.coordinate(a, hi[from]);
            b.min[a] = std::min(p, q);
            b.max[a] = std::max(p, q);
        }
        return b;
    };
    // The extent the header states, as extreme integers, is taken as a guess
    // when the build's budget is known and its root splits: the pass also
    // counts what reaches each octant of the root's cell under it, which
    // spares the build a pass of its own when the pass measures the same
    // extremes. Otherwise the count is dropped and nothing else changes.
    records.counted_ = false;
    std::array<int32_t, 3> guess_lo{}, guess_hi{};
    bool guessed = records.per_node > 0 && count > records.per_node;
    for (size_t r = 0; r < 3 && guessed; ++r) {
        // Turns a limit from the header back into its stored integer: 12.34 with scale 0.01 and
        // offset 0 gives 1234 after rounding. A result outside 32 bits, as from a scale of 0, ends
        // the guess before a conversion that would not be defined.
        auto integer = [&](double v, int64_t& out) {
            const double q = std::round((v - h.offset[r]) / h.scale[r]);
            if (!(q >= INT32_MIN && q <= INT32_MAX)) return false;  // NaN too
            out = static_cast<int64_t>(q);
            return true;
        };
        int64_t a = 0, b = 0;
        guessed = integer(h.min[r], a) && integer(h.max[r], b);
        // With a negative scale the header's minimum belongs to the larger integer, so the pair is
        // put in order.
        guess_lo[r] = static_cast<int32_t>(std::min(a, b));
        guess_hi[r] = static_cast<int32_t>(std::max(a, b));
    }
    CellCentres root_cell;
    KeepRule root_keep;
    if (guessed) {
        const BoundingBox g = bounds_of(guess_lo, guess_hi);
        // A single level that holds just the root's centre, so paths() gives plain octant numbers
        // from 0 to 7. A centre that is not finite could not divide the points, and the guess is
        // given up.
        root_cell.levels = 1;
        root_cell.centre[0] = {{{g.centre(0), g.centre(1), g.centre(2)}}};
        for (int a = 0; a < 3; ++a) guessed = guessed && std::isfinite(root_cell.centre[0][0][static_cast<size_t>(a)]);
        if (guessed) records.prepare_paths(root_cell);
        root_keep = KeepRule(count, records.per_node);
    }
    std::array<uint64_t, 8> octant_totals{};
    // Records per task, within 2 MB of scratch whatever the record length.
    constexpr size_t kMaxChunk = 8192;
    // A record of 1000 bytes gives 2097 per task; one of 34 bytes would give 61680 and is held to
    // 8192. The upper limit is also the size of the path array each task keeps on its stack.
    const size_t kChunk = std::clamp<size_t>((size_t(2) << 20) / len, 1, kMaxChunk);
    BoundingBox bounds;
    std::array<int32_t, 3> lo = {INT32_MAX, INT32_MAX, INT32_MAX}, hi = {INT32_MIN, INT32_MIN, INT32_MIN};
    unsigned colour_bits = 0;
    CountProgress report(progress, count);
    for (uint64_t first = 0; first < count; first += kLasBlock) {
        const size_t m = static_cast<size_t>(std::min<uint64_t>(kLasBlock, count - first));
        const size_t chunks = (m + kChunk - 1) / kChunk;
        if (!load_raw_records(records, first, m)) return ends_inside(first);
        std::vector<std::array<int32_t, 3>> chunk_lo(chunks), chunk_hi(chunks);
        std::vector<unsigned> chunk_bits(chunks, 0);
        std::vector<std::array<uint64_t, 8>> chunk_octants(guessed ? chunks : 0);
        // A task writes only to entry c of the chunk arrays, and they are merged after the loop on
        // one thread. The inner lo and hi are the task's own and hide the totals outside.
        tbb::parallel_for(size_t(0), chunks, [&](size_t c) {
            const uint64_t at = first + c * kChunk;
            const size_t k = std::min(kChunk, m - c * kChunk);
            const unsigned char* raw = raw_records(records, at);
            std::array<int32_t, 3> lo = {INT32_MAX, INT32_MAX, INT32_MAX}, hi = {INT32_MIN, INT32_MIN, INT32_MIN};
            unsigned bits = 0;
            for (size_t j = 0; j < k; ++j, raw += len) {
                int32_t v[3];
                std::memcpy(v, raw, 12);
                for (size_t a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], v[a]);
                    hi[a] = std::max(hi[a], v[a]);
                }
                if (rgb) {
                    uint16_t c3[3];
                    std::memcpy(c3, raw + rgb_at, 6);
                    bits |= unsigned(c3[0]) | c3[1] | c3[2];
                }
            }
            chunk_lo[c] = lo;
            chunk_hi[c] = hi;
            chunk_bits[c] = bits;
            if (!guessed) return;
            // The octants as the build finds them, less the records the root keeps.
            std::array<uint16_t, kMaxChunk> path;
            std::string unused;
            records.paths(at, k, root_cell, path.data(), nullptr, 0, unused);
            std::array<uint64_t, 8>& t = chunk_octants[c];
            t = {};
            for (size_t j = 0; j < k; ++j) ++t[path[j]];
            // The kept records were counted with the others and are taken out again here. If the
            // kept positions were 0, 10, 20 and 30, a chunk of 10 records from 15 would start with
            // kk = 2: position 20 is its record 5, whose octant loses one, and 30 lies past the
            // end.
            uint64_t kk = root_keep.kept_before(at);
            for (uint64_t q = root_keep.position(kk); q < at + k; q = root_keep.position(++kk))
                --t[path[static_cast<size_t>(q - at)]];
        });
        // Released block by block, after the last task has finished with the pointers, so a large
        // file does not stay loaded as a whole.
        release_raw_records(records, first, m);
        for (size_t c = 0; c < chunks; ++c) {
            for (size_t a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], chunk_lo[c][a]);
                hi[a] = std::max(hi[a], chunk_hi[c][a]);
            }
            colour_bits |= chunk_bits[c];
            for (size_t o = 0; o < 8 && guessed; ++o) octant_totals[o] += chunk_octants[c][o];
        }
        report.reached(first + m);
    }
    // Without records lo and hi still hold their reversed start values, which are no extent, so
    // the box is left empty.
    if (count > 0) bounds = bounds_of(lo, hi);
    if (guessed && lo == guess_lo && hi == guess_hi) {
        records.counted_ = true;
        records.counted_bounds_ = bounds;
        records.counted_totals_ = octant_totals;
    }
    records.wide_ = rgb && colour_bits > 255;
    records.open_ = true;
    if (rgb && !samples.empty()) {
        const bool wide = records.wide_;
        std::fprintf(stderr, "vardo: colour depth: %s\n",
                     wide ? "16-bit (values above 255), high bytes kept"
                          : "8-bit values in 16-bit fields (none above 255), taken as they stand");
        for (const auto& c : samples) colour_sample(c[0], c[1], c[2], las_colour_word(c.data(), wide));
    }
    SourceSummary s;
    s.bounds = bounds;
    s.point_count = count;
    for (int a = 0; a < 3; ++a) s.origin[a] = records.origin_[a];
    s.has_colour = rgb;
    s.has_intensity = true;
    s.units = units;
    s.wide_colour = records.wide_;
    s.crs_records = std::move(crs_records);
    if (s.point_count == 0) return failed(2, "LAS/LAZ file contains no points");
    if (const std::string why = summary_problem(s); !why.empty()) return failed(4, "LAS file '" + name + "': " + why);
    s.code = 0;
    return s;
}

}  // namespace

// Imports both kinds of LAS file. The header decides on the reader; an uncompressed file with
// records given goes to measure_las, and the rest pass through a SpillWriter. There two buffers
// alternate: while one is converted the next is read or decoded in a task. Conversion itself stays
// on this thread's side of the loop, so the points reach the file in their original order.
SourceSummary import_las(const std::filesystem::path& input, bool z_up, const std::filesystem::path& spill,
                         const ProgressFn& progress, LasRecords* records) {
    const std::string name = narrow(input);
    const bool laz = holds_laz(input);
    LasReader las;
    LazReader lazr;
    try {
        if (!(laz ? lazr.open(input) : las.open(input))) return failed(1, "could not open LAS/LAZ file: " + name);
    } catch (const SourceError& e) {
        return failed(4, e.what());
    }
    const LasHeader& h = laz ? lazr.header() : las.header();
    const bool rgb = h.has_rgb;
    // Feet and other units of the coordinate system become metres. Records
    // that cannot be read leave the positions as stored.
    SourceUnits units;
    std::vector<Vlr> crs_records;
    try {
        // This vector hides the LasRecords parameter within the block. las_units has to run before
        // the loop, which moves the projection records away and leaves them without their
        // contents.
        std::vector<Vlr> records = read_las_records(input, h);
        units = las_units(h, records);
        for (Vlr& v : records)
            if (is_projection_record(v)) crs_records.push_back(std::move(v));
    } catch (const SourceError& e) {
        std::fprintf(stderr, "vardo: %s; its coordinate system is not read, positions are kept as stored\n", e.what());
    }
    const double hf = units.horizontal_factor(), vf = units.vertical_factor();
    if (units.converts())
        std::fprintf(stderr, "vardo: units: x and y in %s (%s m), z in %s (%s m); converted to metres\n",
                     units.horizontal.stated ? units.horizontal.name.c_str() : "metres (not stated)",
                     format_double(hf).c_str(),
                     units.vertical.stated ? units.vertical.name.c_str() : "metres (not stated)",
                     format_double(vf).c_str());
    if (records && !laz) return measure_las(las, input, z_up, units, std::move(crs_records), progress, *records);
    SpillWriter writer(z_up, rgb, true);
    if (!writer.open(spill)) return failed(4, "cannot create spill file: " + narrow(spill) + " (" + writer.error() + ")");
    CountProgress report(progress, h.point_count);
    uint64_t read = 0;
    std::vector<std::array<uint16_t, 3>> samples;  // the first five colours, shown once the depth is known
    // Hands n points to the spill file; point(j) gives point j of the block.
    // Progress is reported after each slice, so a large batch reports as it goes.
    auto feed = [&](size_t n, const auto& point) {
        // Takes the samples before conversion and over as many calls as it needs to get five. They
        // stay raw because the colour depth is known only at the end.
        for (size_t i = 0; rgb && i < n && samples.size() < 5; ++i) {
            const LasPoint p = point(i);
            samples.push_back({p.rgb[0], p.rgb[1], p.rgb[2]});
        }
        constexpr size_t kSlice = kLasBlock;
        for (size_t from = 0; from < n; from += kSlice) {
            const size_t m = std::min(kSlice, n - from);
            writer.add_las_block(m, [&](size_t j, double& x, double& y, double& z, uint16_t* c, float& in) {
                const LasPoint p = point(from + j);
                x = p.x * hf;
                y = p.y * hf;
                z = p.z * vf;
                c[0] = p.rgb[0];
                c[1] = p.rgb[1];
                c[2] = p.rgb[2];
                in = static_cast<float>(p.intensity);
            });
            read += m;
            report.reached(read);
        }
    };
    try {
        if (laz) {
            // Decoding the next batch of chunks overlaps with converting this one.
            const auto& chunks = lazr.chunks();
            const size_t len = h.record_length;
            // Takes whole chunks up to the limit, but at least one, so a chunk larger than the
            // limit still gets through and the loop moves on. Chunks of 50000 points go 41 to a
            // batch, 2050000 points, as a 42nd would pass 2097152. At the end it returns first,
            // which means no batch.
            auto batch_end = [&](size_t first) {
                size_t last = first;
                uint64_t points = 0;
                while (last < chunks.size() && (last == first || points + chunks[last].points <= kLazBatchPoints))
                    points += chunks[last++].points;
                return last;
            };
            std::vector<uint8_t> raw[2];
            size_t first = 0, last = batch_end(0), cur = 0;
            if (first < last) lazr.decode(first, last, raw[0]);
            while (first < last) {
                const size_t next_first = last, next_last = batch_end(last);
                // Filled by the task and looked at only after the wait. Throwing it again on this
                // thread brings it to the handler below, which turns a SourceError into a failed
                // summary.
                std::exception_ptr next_error;
                tbb::task_group decoding;
                if (next_first < next_last)
                    decoding.run([&] {
                        try {
                            lazr.decode(next_first, next_last, raw[1 - cur]);
                        } catch (...) {
                            next_error = std::current_exception();
                        }
                    });
                const std::vector<uint8_t>& r = raw[cur];
                // The decoded bytes are plain LAS records, so their number is the size divided by
                // the record length. They are parsed one at a time inside the conversion, which
                // spares a buffer of parsed points.
                feed(r.size() / len, [&](size_t j) {
                    LasPoint p;
                    las_points(h, r.data() + j * len, 1, &p);
                    return p;
                });
                decoding.wait();
                if (next_error) std::rethrow_exception(next_error);
                if (!writer.ok()) break;  // the disk is full: stop reading
                first = next_first;
                last = next_last;
                cur = 1 - cur;
            }
        } else {
            // Reading the next block overlaps with converting this one.
            std::vector<LasPoint> blocks[2];
            int cur = 0;
            size_t n = las.read(blocks[0], kLasBlock);
            while (n) {
                size_t next = 0;
                std::exception_ptr next_error;
                tbb::task_group reading;
                // The task refers to cur and writes to the other block and to next, so neither cur
                // nor those may be touched before reading.wait(). A read that finds the end leaves
                // next at 0, which stops the loop.
                reading.run([&] {
                    try {
                        next = las.read(blocks[1 - cur], kLasBlock);
                    } catch (...) {
                        next_error = std::current_exception();
                    }
                });
                const std::vector<LasPoint>& block = blocks[cur];
                feed(n, [&](size_t j) { return block[j]; });
                reading.wait();
                if (!writer.ok()) break;  // the disk is full: stop reading
                if (next_error) std::rethrow_exception(next_error);
                n = next;
                cur = 1 - cur;
            }
        }
    } catch (const SourceError& e) {
        writer.close();
        return failed(4, e.what());
    }
    // A failure to write the last slice shows up only here, since its thread may still have been
    // running when the loop ended.
    if (!writer.close()) return failed(4, "cannot write spill file: " + writer.error());
    if (rgb && !samples.empty()) {
        const bool wide = writer.wide_colour();
        std::fprintf(stderr, "vardo: colour depth: %s\n",
                     wide ? "16-bit (values above 255), high bytes kept"
                          : "8-bit values in 16-bit fields (none above 255), taken as they stand");
        for (const auto& c : samples) colour_sample(c[0], c[1], c[2], las_colour_word(c.data(), wide));
    }
    SourceSummary s;
    writer.fill(s);
    s.has_colour = rgb;
    s.has_intensity = true;
    s.units = units;
    s.wide_colour = writer.wide_colour();
    s.crs_records = std::move(crs_records);
    if (s.point_count == 0) return failed(2, "LAS/LAZ file contains no points");
    if (const std::string why = summary_problem(s); !why.empty()) return failed(4, "LAS file '" + name + "': " + why);
    s.code = 0;
    return s;
}

// Brings the scans into one frame by their own rotation and translation and writes the points one
// by one, scan after scan. The records have one layout for the whole file: colour or intensity is
// present if at least one scan has it, and points from scans without it get white or 0.
SourceSummary import_e57(const std::filesystem::path& input, bool z_up, const std::filesystem::path& spill,
                         const ProgressFn& progress) {
    const std::string name = narrow(input);
    E57File file;
    try {
        if (!file.open(input)) return failed(1, "could not open E57 file: " + name);
    } catch (const SourceError& e) {
        return failed(4, e.what());
    }
    const auto& scans = file.scans();
    if (scans.empty()) return failed(2, "E57 file contains no Data3D (point cloud) sections");
    bool has_colour = false, has_intensity = false;
    uint64_t announced = 0;
    for (const E57Scan& s : scans) {
        has_colour = has_colour || s.has_colour;
        has_intensity = has_intensity || s.has_intensity;
        announced += s.record_count;
    }
    SpillWriter writer(z_up, has_colour, has_intensity);
    if (!writer.open(spill)) return failed(4, "cannot create spill file: " + narrow(spill) + " (" + writer.error() + ")");
    CountProgress report(progress, announced);
    uint64_t read = 0;
    int samples = 0;
    try {
        for (size_t si = 0; si < scans.size() && writer.ok(); ++si) {
            const E57Scan& scan = scans[si];
            if (scan.has_colour) {
                const bool degenerate = !(scan.colour_max[0] > scan.colour_min[0]);
                std::fprintf(stderr, "vardo: scan %lld colorLimits: R[%.1f,%.1f] G[%.1f,%.1f] B[%.1f,%.1f]%s\n",
                             static_cast<long long>(si), scan.colour_min[0], scan.colour_max[0], scan.colour_min[1],
                             scan.colour_max[1], scan.colour_min[2], scan.colour_max[2],
                             degenerate ? " (degenerate -- using >>8 fallback, verify this matches your scanner's data width)" : "");
            }
            // The order of this list fixes the column numbers: 0 to 2 are the position, 3 the
            // invalid state if there is one, then colour, then intensity. With state and colour
            // present colour_at is 4 and intensity_at 7; without the state they are 3 and 6.
            std::vector<std::string> fields = {"cartesianX", "cartesianY", "cartesianZ"};
            std::string invalid_field = "cartesianInvalidState";
            if (scan.spherical) {
                fields = {"sphericalRange", "sphericalAzimuth", "sphericalElevation"};
                invalid_field = "sphericalInvalidState";
            }
            const bool invalid = scan.field_index(invalid_field) >= 0;
            if (invalid) fields.push_back(invalid_field);
            const size_t colour_at = fields.size();
            if (scan.has_colour) fields.insert(fields.end(), {"colorRed", "colorGreen", "colorBlue"});
            const size_t intensity_at = fields.size();
            if (scan.has_intensity) fields.push_back("intensity");
            double m[3][3];
            quaternion_matrix(scan.rotation, m);
            const double* t = scan.translation;

            E57PointReader points(file, si, fields);
            std::vector<std::vector<double>> cols;
            uint64_t scan_read = 0;
            while (size_t n = points.read(cols, kBlock)) {
                for (size_t i = 0; i < n; ++i) {
                    // Progress counts every point read, used or not, up to the one before.
                    report.reached(read + i);
                    // A point marked invalid is dropped before it can widen the bounds or become
                    // the origin.
                    if (invalid && cols[3][i] != 0) continue;
                    double x = cols[0][i], y = cols[1][i], z = cols[2][i];
                    if (scan.spherical) {
                        // Range, azimuth from +X towards +Y, elevation from the XY plane towards +Z.
                        const double r = x, az = y, el = z;
                        // The angles are in radians. Range 10, azimuth a quarter turn and
                        // elevation 30 degrees give (0, 8.66, 5).
                        x = r * std::cos(el) * std::cos(az);
                        y = r * std::cos(el) * std::sin(az);
                        z = r * std::sin(el);
                    }
                    // Rotation comes before translation, as the translation is given in the common
                    // frame.
                    const double wx = m[0][0] * x + m[0][1] * y + m[0][2] * z + t[0];
                    const double wy = m[1][0] * x + m[1][1] * y + m[1][2] * z + t[1];
                    const double wz = m[2][0] * x + m[2][1] * y + m[2][2] * z + t[2];
                    // A single such point ends the import: as the first point it would spoil the
                    // origin for the whole file. The message counts points within the scan, from 0
                    // and with the invalid ones.
                    if (!std::isfinite(wx) || !std::isfinite(wy) || !std::isfinite(wz))
                        throw SourceError("E57 file '" + name + "': scan " + std::to_string(si) + " point " +
                                          std::to_string(scan_read + i) + " lies at (" + format_double(wx) + ", " +
                                          format_double(wy) + ", " + format_double(wz) +
                                          "), which is not a finite position");
                    uint32_t colour = 0xFFFFFFFFu;
                    if (scan.has_colour) {
                        const double r = cols[colour_at][i], g = cols[colour_at + 1][i], b = cols[colour_at + 2][i];
                        colour = pack_colour(normalise_colour(r, scan.colour_min[0], scan.colour_max[0]),
                                             normalise_colour(g, scan.colour_min[1], scan.colour_max[1]),
                                             normalise_colour(b, scan.colour_min[2], scan.colour_max[2]));
                        auto raw = [](double v) { return static_cast<unsigned>(std::clamp(v, 0.0, 65535.0)); };
                        if (samples < 5) {
                            ++samples;
                            colour_sample(raw(r), raw(g), raw(b), colour);
                        }
                    }
                    // Kept as stored, without scaling; the limits gathered after the loop tell its
                    // range.
                    const float intensity = scan.has_intensity ? static_cast<float>(cols[intensity_at][i]) : 0.0f;
                    writer.add(wx, wy, wz, colour, intensity);
                }
                read += n;
                scan_read += n;
                report.reached(read);
                // Leaves the current scan. The loop over the scans tests writer.ok() too and ends
                // as well, and the close below reports the failure.
                if (!writer.ok()) break;
            }
        }
    } catch (const SourceError& e) {
        writer.close();
        return failed(4, e.what());
    }
    if (!writer.close()) return failed(4, "cannot write spill file: " + writer.error());
    SourceSummary s;
    writer.fill(s);
    s.has_colour = has_colour;
    s.has_intensity = has_intensity;
    s.intensity_limits[0] = 0;
    s.intensity_limits[1] = 1;
    bool first = true;
    for (const E57Scan& sc : scans) {
        if (!sc.has_intensity || !(sc.intensity_max > sc.intensity_min)) continue;
        // The first usable range replaces the default 0 to 1 instead of being joined to it, so
        // [100, 2000] is not drawn down to 0. A second scan with [50, 1500] then widens it to [50,
        // 2000]. Scans with empty or reversed limits are passed over.
        s.intensity_limits[0] = first ? sc.intensity_min : std::min(s.intensity_limits[0], sc.intensity_min);
        s.intensity_limits[1] = first ? sc.intensity_max : std::max(s.intensity_limits[1], sc.intensity_max);
        first = false;
    }
    // The file has scans, but they may be empty or have nothing except invalid points, which is
    // known only after reading.
    if (s.point_count == 0) return failed(2, "E57 file contains no valid points");
    if (const std::string why = summary_problem(s); !why.empty()) return failed(4, "E57 file '" + name + "': " + why);
    s.code = 0;
    return s;
}

}  // namespace tiler
