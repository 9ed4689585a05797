#pragma once
// Decoding of one EXT_meshopt_compression buffer view with meshoptimizer's
// decoders and filters. The stride, count and compressed range are checked
// before the decoders see them (they trust their arguments).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct MeshoptView {
    uint64_t byte_offset = 0;   // of the compressed bytes in the source buffer
    uint64_t byte_length = 0;
    uint64_t byte_stride = 0;
    uint64_t count = 0;
    std::string mode;           // "ATTRIBUTES", "TRIANGLES" or "INDICES"
    std::string filter;         // "NONE", "OCTAHEDRAL", "QUATERNION" or "EXPONENTIAL"
};

// Largest decoded view: far beyond any real mesh, small enough that a
// forged count cannot claim the machine's memory.
constexpr uint64_t kMaxMeshoptDecodedBytes = uint64_t(1) << 31;

// Decodes view from source (the loaded bytes of its compressed buffer) into
// out (count * stride bytes). Returns the empty string on success, else
// "out of memory decoding mesh" or "meshopt decode failed".
std::string decode_meshopt_view(std::span<const uint8_t> source, const MeshoptView& view, std::vector<uint8_t>& out);
