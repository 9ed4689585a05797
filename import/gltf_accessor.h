#pragma once
// Unpacking of glTF accessors from raw buffer-view bytes: float, normalised
// and quantised integer components, byte strides and sparse substitution.
// Every offset, stride and count is checked against the bytes before any
// read, so a damaged file gives false instead of a read outside its buffers.

#include <cstdint>
#include <span>
#include <vector>

// glTF component types.
enum : int {
    kGltfByte = 5120,
    kGltfUnsignedByte = 5121,
    kGltfShort = 5122,
    kGltfUnsignedShort = 5123,
    kGltfUnsignedInt = 5125,
    kGltfFloat = 5126,
};

// What unpacking needs of one accessor, with its views' bytes resolved by the
// caller (each span is the whole buffer view, already checked against its
// buffer).
struct AccessorLayout {
    bool has_view = false;           // false: the base values are all zero
    std::span<const uint8_t> view;
    uint64_t byte_offset = 0;        // of the first element inside the view
    uint64_t byte_stride = 0;        // the view's stride, 0 = tightly packed
    uint64_t count = 0;              // elements
    int component_type = 0;
    int components = 0;              // 1 SCALAR, 2 VEC2, 3 VEC3, 4 VEC4
    bool normalized = false;

    bool sparse = false;
    uint64_t sparse_count = 0;
    std::span<const uint8_t> sparse_indices;   // view of the sparse indices
    uint64_t sparse_indices_offset = 0;
    int sparse_index_type = 0;
    std::span<const uint8_t> sparse_values;    // view of the substituted values
    uint64_t sparse_values_offset = 0;
};

// Largest element count of an accessor that has no view (zeros plus sparse
// values): such a count is not bounded by any bytes of the file.
constexpr uint64_t kMaxViewlessAccessorCount = uint64_t(1) << 26;

// count * components floats, element after element. Normalised integers map
// to [0, 1] or [-1, 1] as glTF defines; other integers keep their value.
bool unpack_accessor_floats(const AccessorLayout& accessor, std::vector<float>& out);

// count values of a SCALAR accessor with an integer component type.
bool unpack_accessor_indices(const AccessorLayout& accessor, std::vector<uint32_t>& out);
