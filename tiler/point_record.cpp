/*
 * Converts a point record to and from its packed bytes by copying the memory of its fields, with
 * the two flags deciding which optional fields take part. The file functions go through a 20-byte
 * stack buffer, large enough for the longest layout. Nothing in the bytes tells which fields are
 * present, so writer and reader have to be given the same flags.
 */
#include "tiler/point_record.h"

#include <bit>
#include <cstring>

namespace tiler {

static_assert(std::endian::native == std::endian::little, "records are written in host order");
static_assert(sizeof(float) == 4);

size_t pack_point_record(const PointRecord& r, bool colour, bool intensity, unsigned char* out) {
    std::memcpy(out, &r.x, 4);
    std::memcpy(out + 4, &r.y, 4);
    std::memcpy(out + 8, &r.z, 4);
    size_t n = 12;
    if (colour) {
        std::memcpy(out + n, &r.colour, 4);
        n += 4;
    }
    if (intensity) {
        std::memcpy(out + n, &r.intensity, 4);
        n += 4;
    }
    return n;
}

void unpack_point_record(const unsigned char* in, bool colour, bool intensity, PointRecord& r) {
    std::memcpy(&r.x, in, 4);
    std::memcpy(&r.y, in + 4, 4);
    std::memcpy(&r.z, in + 8, 4);
    size_t n = 12;
    r.colour = 0xFFFFFFFFu;
    r.intensity = 0;
    if (colour) {
        std::memcpy(&r.colour, in + n, 4);
        n += 4;
    }
    if (intensity) std::memcpy(&r.intensity, in + n, 4);
}

bool write_point_record(OutFile& out, const PointRecord& r, bool colour, bool intensity) {
    unsigned char buf[20];
    size_t n = pack_point_record(r, colour, intensity, buf);
    return out.write(buf, n);
}

bool read_point_record(InFile& in, PointRecord& r, bool colour, bool intensity) {
    unsigned char buf[20];
    const size_t n = record_size(colour, intensity);
    size_t got = in.read_some(buf, 4);
    if (got != 4) return false;
    // Both reads end before anything is unpacked, so r keeps its values on failure.
    if (!in.read(buf + 4, n - 4)) return false;
    unpack_point_record(buf, colour, intensity, r);
    return true;
}

}  // namespace tiler
