#include "import/gltf_accessor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
template <typename T>
std::vector<uint8_t> bytes_of(std::initializer_list<T> values) {
    std::vector<uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
}
}  // namespace

TEST(GltfAccessor, ComponentTypesAndNormalisation) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        int type;
        bool normalized;
        std::vector<float> expect;
    };
    const Case cases[] = {
        {"float", bytes_of<float>({1.5f, -2.0f}), kGltfFloat, false, {1.5f, -2.0f}},
        {"byte normalised, -128 clamps to -1", bytes_of<int8_t>({127, -128}), kGltfByte, true, {1.0f, -1.0f}},
        {"unsigned byte normalised", bytes_of<uint8_t>({255, 51}), kGltfUnsignedByte, true, {1.0f, 0.2f}},
        {"short normalised", bytes_of<int16_t>({32767, -32768}), kGltfShort, true, {1.0f, -1.0f}},
        {"unsigned short normalised", bytes_of<uint16_t>({65535, 0}), kGltfUnsignedShort, true, {1.0f, 0.0f}},
        {"quantised short keeps its value", bytes_of<int16_t>({-300, 1000}), kGltfShort, false, {-300.0f, 1000.0f}},
        {"quantised byte keeps its value", bytes_of<uint8_t>({200, 7}), kGltfUnsignedByte, false, {200.0f, 7.0f}},
    };
    for (const Case& c : cases) {
        AccessorLayout a;
        a.has_view = true;
        a.view = c.data;
        a.count = 1;
        a.components = 2;
        a.component_type = c.type;
        a.normalized = c.normalized;
        std::vector<float> out;
        ASSERT_TRUE(unpack_accessor_floats(a, out)) << c.what;
        ASSERT_EQ(out.size(), 2u) << c.what;
        EXPECT_FLOAT_EQ(out[0], c.expect[0]) << c.what;
        EXPECT_FLOAT_EQ(out[1], c.expect[1]) << c.what;
    }
}

TEST(GltfAccessor, StrideOffsetAndSparse) {
    // Three VEC3 of int16 with a stride of 8 (two bytes of padding), starting 4 bytes in.
    std::vector<uint8_t> view(4 + 3 * 8, 0xEE);
    const int16_t values[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (int e = 0; e < 3; ++e) std::memcpy(view.data() + 4 + e * 8, values + 3 * e, 6);
    AccessorLayout a;
    a.has_view = true;
    a.view = view;
    a.byte_offset = 4;
    a.byte_stride = 8;
    a.count = 3;
    a.components = 3;
    a.component_type = kGltfShort;
    std::vector<float> out;
    ASSERT_TRUE(unpack_accessor_floats(a, out));
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // Sparse: element 2 replaced, on top of the strided base.
    std::vector<uint8_t> idx = bytes_of<uint16_t>({2});
    std::vector<uint8_t> val = bytes_of<int16_t>({-1, -2, -3});
    a.sparse = true;
    a.sparse_count = 1;
    a.sparse_indices = idx;
    a.sparse_index_type = kGltfUnsignedShort;
    a.sparse_values = val;
    ASSERT_TRUE(unpack_accessor_floats(a, out));
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, 5, 6, -1, -2, -3}));

    // Sparse without a view: zeros elsewhere.
    AccessorLayout z = a;
    z.has_view = false;
    z.view = {};
    ASSERT_TRUE(unpack_accessor_floats(z, out));
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0, 0, 0, -1, -2, -3}));

    // A sparse index past the count is refused.
    std::vector<uint8_t> bad_idx = bytes_of<uint16_t>({3});
    z.sparse_indices = bad_idx;
    EXPECT_FALSE(unpack_accessor_floats(z, out));
}

TEST(GltfAccessor, RangesOutsideTheViewAreRefused) {
    std::vector<uint8_t> view(36, 0);  // exactly three packed float VEC3
    AccessorLayout a;
    a.has_view = true;
    a.view = view;
    a.count = 3;
    a.components = 3;
    a.component_type = kGltfFloat;
    std::vector<float> out;
    EXPECT_TRUE(unpack_accessor_floats(a, out));
    struct Case {
        const char* what;
        uint64_t offset, stride, count;
    };
    const Case bad[] = {
        {"one element too many", 0, 0, 4},
        {"offset pushes the last element out", 4, 0, 3},
        {"stride pushes the last element out", 0, 16, 3},
        {"offset past the end", 40, 0, 1},
        {"huge count cannot overflow the check", 0, 12, ~uint64_t(0)},
        {"huge stride cannot overflow the check", 0, ~uint64_t(0) / 2, 3},
        {"stride shorter than an element", 0, 4, 3},
    };
    for (const Case& c : bad) {
        AccessorLayout b = a;
        b.byte_offset = c.offset;
        b.byte_stride = c.stride;
        b.count = c.count;
        EXPECT_FALSE(unpack_accessor_floats(b, out)) << c.what;
    }
    AccessorLayout wrong_type = a;
    wrong_type.component_type = 5124;  // not a glTF component type
    EXPECT_FALSE(unpack_accessor_floats(wrong_type, out));
    AccessorLayout viewless;
    viewless.count = kMaxViewlessAccessorCount + 1;
    viewless.components = 3;
    viewless.component_type = kGltfFloat;
    EXPECT_FALSE(unpack_accessor_floats(viewless, out));
}

TEST(GltfAccessor, Indices) {
    for (int type : {kGltfUnsignedByte, kGltfUnsignedShort, kGltfUnsignedInt}) {
        std::vector<uint8_t> data;
        if (type == kGltfUnsignedByte) data = bytes_of<uint8_t>({0, 1, 200});
        if (type == kGltfUnsignedShort) data = bytes_of<uint16_t>({0, 1, 200});
        if (type == kGltfUnsignedInt) data = bytes_of<uint32_t>({0, 1, 200});
        AccessorLayout a;
        a.has_view = true;
        a.view = data;
        a.count = 3;
        a.components = 1;
        a.component_type = type;
        std::vector<uint32_t> out;
        ASSERT_TRUE(unpack_accessor_indices(a, out)) << type;
        EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 200}));
    }
    AccessorLayout f;
    std::vector<uint8_t> data = bytes_of<float>({1.0f});
    f.has_view = true;
    f.view = data;
    f.count = 1;
    f.components = 1;
    f.component_type = kGltfFloat;
    std::vector<uint32_t> out;
    EXPECT_FALSE(unpack_accessor_indices(f, out)) << "float indices are not indices";
}
