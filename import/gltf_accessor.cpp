#include "import/gltf_accessor.h"

#include <algorithm>
#include <cstring>

namespace {

int component_size(int type) {
    switch (type) {
        case kGltfByte:
        case kGltfUnsignedByte: return 1;
        case kGltfShort:
        case kGltfUnsignedShort: return 2;
        case kGltfUnsignedInt:
        case kGltfFloat: return 4;
        default: return 0;
    }
}

template <typename T>
T read_le(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));  // unaligned-safe; the host is little-endian like glTF
    return v;
}

float read_float_component(const uint8_t* p, int type, bool normalized) {
    switch (type) {
        case kGltfFloat: return read_le<float>(p);
        case kGltfByte: {
            float v = float(read_le<int8_t>(p));
            return normalized ? std::max(v / 127.0f, -1.0f) : v;
        }
        case kGltfUnsignedByte: {
            float v = float(read_le<uint8_t>(p));
            return normalized ? v / 255.0f : v;
        }
        case kGltfShort: {
            float v = float(read_le<int16_t>(p));
            return normalized ? std::max(v / 32767.0f, -1.0f) : v;
        }
        case kGltfUnsignedShort: {
            float v = float(read_le<uint16_t>(p));
            return normalized ? v / 65535.0f : v;
        }
        case kGltfUnsignedInt: {
            float v = float(read_le<uint32_t>(p));
            return normalized ? float(double(read_le<uint32_t>(p)) / 4294967295.0) : v;
        }
        default: return 0.0f;
    }
}

uint32_t read_index_component(const uint8_t* p, int type) {
    switch (type) {
        case kGltfByte:
        case kGltfUnsignedByte: return read_le<uint8_t>(p);
        case kGltfShort:
        case kGltfUnsignedShort: return read_le<uint16_t>(p);
        case kGltfUnsignedInt: return read_le<uint32_t>(p);
        default: return 0;
    }
}

// True when count elements of elem bytes, stride apart, starting at offset,
// lie inside size bytes. Written so that no product or sum can overflow.
bool range_fits(uint64_t size, uint64_t offset, uint64_t stride, uint64_t count, uint64_t elem) {
    if (count == 0) return offset <= size;
    if (offset > size || elem > size - offset) return false;
    const uint64_t room = size - offset - elem;  // bytes left for the (count - 1) strides
    if (count - 1 == 0) return true;
    if (stride == 0) return true;
    return (count - 1) <= room / stride;
}

// Checks the layout and returns the element size, or 0 when the accessor
// cannot be read.
uint64_t checked_element_size(const AccessorLayout& a) {
    const int csize = component_size(a.component_type);
    if (csize == 0 || a.components < 1 || a.components > 4) return 0;
    const uint64_t elem = uint64_t(csize) * uint64_t(a.components);
    if (a.has_view) {
        const uint64_t stride = a.byte_stride ? a.byte_stride : elem;
        if (stride < elem && a.count > 1) return 0;
        if (!range_fits(a.view.size(), a.byte_offset, stride, a.count, elem)) return 0;
    } else if (a.count > kMaxViewlessAccessorCount) {
        return 0;
    }
    if (a.sparse) {
        if (a.sparse_count > a.count) return 0;
        const int isize = component_size(a.sparse_index_type);
        if (isize == 0 || a.sparse_index_type == kGltfFloat || a.sparse_index_type == kGltfByte ||
            a.sparse_index_type == kGltfShort)
            return 0;
        if (!range_fits(a.sparse_indices.size(), a.sparse_indices_offset, uint64_t(isize), a.sparse_count,
                        uint64_t(isize)))
            return 0;
        if (!range_fits(a.sparse_values.size(), a.sparse_values_offset, elem, a.sparse_count, elem)) return 0;
    }
    return elem;
}

// Calls put(element index, pointer to its first component) for the base
// elements and then for the sparse substitutions, in that order.
template <typename Put>
bool for_each_element(const AccessorLayout& a, uint64_t elem, Put put) {
    if (a.has_view) {
        const uint64_t stride = a.byte_stride ? a.byte_stride : elem;
        for (uint64_t i = 0; i < a.count; ++i) put(i, a.view.data() + a.byte_offset + i * stride);
    }
    if (a.sparse) {
        const int isize = component_size(a.sparse_index_type);
        for (uint64_t k = 0; k < a.sparse_count; ++k) {
            const uint64_t target = read_index_component(
                a.sparse_indices.data() + a.sparse_indices_offset + k * uint64_t(isize), a.sparse_index_type);
            if (target >= a.count) return false;
            put(target, a.sparse_values.data() + a.sparse_values_offset + k * elem);
        }
    }
    return true;
}

}  // namespace

bool unpack_accessor_floats(const AccessorLayout& a, std::vector<float>& out) {
    out.clear();
    const uint64_t elem = checked_element_size(a);
    if (elem == 0) return false;
    const int csize = component_size(a.component_type);
    out.assign(size_t(a.count) * size_t(a.components), 0.0f);
    return for_each_element(a, elem, [&](uint64_t i, const uint8_t* p) {
        for (int c = 0; c < a.components; ++c)
            out[size_t(i) * size_t(a.components) + size_t(c)] =
                read_float_component(p + c * csize, a.component_type, a.normalized);
    });
}

bool unpack_accessor_indices(const AccessorLayout& a, std::vector<uint32_t>& out) {
    out.clear();
    if (a.components != 1 || a.component_type == kGltfFloat) return false;
    const uint64_t elem = checked_element_size(a);
    if (elem == 0) return false;
    out.assign(size_t(a.count), 0u);
    return for_each_element(a, elem, [&](uint64_t i, const uint8_t* p) {
        out[size_t(i)] = read_index_component(p, a.component_type);
    });
}
