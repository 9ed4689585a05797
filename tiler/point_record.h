#pragma once
// The point record shared by the root spill file, the octree's spill files
// and the tiles, and the box every stage measures.
//
// record: x f32 @0 | y f32 @4 | z f32 @8 | [colour u32 RGBA] | [intensity f32]
//         little-endian, no padding: 12, 16 or 20 bytes per run.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "tiler/file_io.h"

namespace tiler {

struct BoundingBox {
    float min[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::infinity()};
    float max[3] = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()};

    void add(float x, float y, float z) {
        const float p[3] = {x, y, z};
        for (int a = 0; a < 3; ++a) {
            if (p[a] < min[a]) min[a] = p[a];
            if (p[a] > max[a]) max[a] = p[a];
        }
    }
    void add(const BoundingBox& o) {
        for (int a = 0; a < 3; ++a) {
            if (o.min[a] < min[a]) min[a] = o.min[a];
            if (o.max[a] > max[a]) max[a] = o.max[a];
        }
    }
    float centre(int axis) const { return (min[axis] + max[axis]) * 0.5f; }
};

struct PointRecord {
    float x = 0, y = 0, z = 0;
    uint32_t colour = 0xFFFFFFFFu;  // byte 0 red ... byte 3 alpha
    float intensity = 0;
};

inline size_t record_size(bool colour, bool intensity) {
    return 12 + (colour ? 4 : 0) + (intensity ? 4 : 0);
}

// Packs one record into out (record_size bytes) and returns its size.
size_t pack_point_record(const PointRecord& r, bool colour, bool intensity, unsigned char* out);
// Unpacks one record of record_size bytes; absent fields get white and 0.
void unpack_point_record(const unsigned char* in, bool colour, bool intensity, PointRecord& r);

// Write errors stay in the file's state; check OutFile::close().
bool write_point_record(OutFile& out, const PointRecord& r, bool colour, bool intensity);
// False at the end of the file (r untouched) or on a short record.
bool read_point_record(InFile& in, PointRecord& r, bool colour, bool intensity);

}  // namespace tiler
