#include "import/meshopt_view.h"

#include <new>

#include <meshoptimizer.h>

namespace {
const char* const kDecodeFailed = "meshopt decode failed";
const char* const kOutOfMemory = "out of memory decoding mesh";

// The decoders and filters assert these; a file must not reach them otherwise.
bool stride_fits_mode(const MeshoptView& v) {
    if (v.mode == "ATTRIBUTES") return v.byte_stride > 0 && v.byte_stride <= 256 && v.byte_stride % 4 == 0;
    if (v.mode == "TRIANGLES") return (v.byte_stride == 2 || v.byte_stride == 4) && v.count % 3 == 0;
    if (v.mode == "INDICES") return v.byte_stride == 2 || v.byte_stride == 4;
    return false;
}

bool stride_fits_filter(const MeshoptView& v) {
    if (v.filter == "OCTAHEDRAL") return v.byte_stride == 4 || v.byte_stride == 8;
    if (v.filter == "QUATERNION") return v.byte_stride == 8;
    if (v.filter == "EXPONENTIAL") return v.byte_stride % 4 == 0;
    return true;  // NONE and unknown filters leave the bytes as decoded
}
}  // namespace

std::string decode_meshopt_view(std::span<const uint8_t> source, const MeshoptView& v, std::vector<uint8_t>& out) {
    out.clear();
    if (v.byte_stride != 0 && v.count > kMaxMeshoptDecodedBytes / v.byte_stride) return kOutOfMemory;
    const uint64_t size = v.count * v.byte_stride;
    if (size > kMaxMeshoptDecodedBytes) return kOutOfMemory;
    // Every codec needs well over one compressed byte per 64 decoded bytes, so
    // a larger claim fails the decode anyway: refuse it before allocating.
    if (size > v.byte_length * 128 + 4096) return kDecodeFailed;
    try {
        out.resize(size_t(size));
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    if (!stride_fits_mode(v) || !stride_fits_filter(v)) return kDecodeFailed;
    if (v.byte_offset > source.size() || v.byte_length > source.size() - v.byte_offset) return kDecodeFailed;

    const unsigned char* src = source.data() + v.byte_offset;
    const size_t len = size_t(v.byte_length);
    int rc = -1;
    if (v.mode == "ATTRIBUTES")
        rc = meshopt_decodeVertexBuffer(out.data(), size_t(v.count), size_t(v.byte_stride), src, len);
    else if (v.mode == "TRIANGLES")
        rc = meshopt_decodeIndexBuffer(out.data(), size_t(v.count), size_t(v.byte_stride), src, len);
    else
        rc = meshopt_decodeIndexSequence(out.data(), size_t(v.count), size_t(v.byte_stride), src, len);
    if (rc != 0) return kDecodeFailed;

    if (v.filter == "OCTAHEDRAL")
        meshopt_decodeFilterOct(out.data(), size_t(v.count), size_t(v.byte_stride));
    else if (v.filter == "QUATERNION")
        meshopt_decodeFilterQuat(out.data(), size_t(v.count), size_t(v.byte_stride));
    else if (v.filter == "EXPONENTIAL")
        meshopt_decodeFilterExp(out.data(), size_t(v.count), size_t(v.byte_stride));
    return {};
}
