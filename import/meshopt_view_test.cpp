#include "import/meshopt_view.h"

#include <gtest/gtest.h>

#include <cstring>

#include <meshoptimizer.h>

namespace {
std::vector<uint8_t> encode_vertices(const std::vector<float>& floats, size_t stride) {
    const size_t count = floats.size() * 4 / stride;
    std::vector<uint8_t> out(meshopt_encodeVertexBufferBound(count, stride));
    out.resize(meshopt_encodeVertexBuffer(out.data(), out.size(), floats.data(), count, stride));
    return out;
}
}  // namespace

TEST(MeshoptView, RoundTripsOfTheThreeModes) {
    std::vector<float> verts;
    for (int i = 0; i < 90; ++i) verts.push_back(float(i % 17) * 0.5f);
    std::vector<uint8_t> enc = encode_vertices(verts, 12);
    std::vector<uint8_t> source(8 + enc.size(), 0xAB);  // the compressed bytes start at offset 8
    std::memcpy(source.data() + 8, enc.data(), enc.size());
    MeshoptView v{8, enc.size(), 12, 30, "ATTRIBUTES", "NONE"};
    std::vector<uint8_t> out;
    ASSERT_EQ(decode_meshopt_view(source, v, out), "");
    ASSERT_EQ(out.size(), 360u);
    EXPECT_EQ(std::memcmp(out.data(), verts.data(), 360), 0);

    const std::vector<uint32_t> tris = {0, 1, 2, 2, 1, 3, 3, 1, 4, 4, 5, 0};
    std::vector<uint8_t> ienc(meshopt_encodeIndexBufferBound(tris.size(), 6));
    ienc.resize(meshopt_encodeIndexBuffer(ienc.data(), ienc.size(), tris.data(), tris.size()));
    MeshoptView t{0, ienc.size(), 4, tris.size(), "TRIANGLES", "NONE"};
    ASSERT_EQ(decode_meshopt_view(ienc, t, out), "");
    // The codec may rotate the corners of a triangle, never its winding.
    for (size_t t = 0; t < tris.size(); t += 3) {
        const uint32_t* d = reinterpret_cast<const uint32_t*>(out.data()) + t;
        bool same = false;
        for (int r = 0; r < 3; ++r)
            same |= d[r] == tris[t] && d[(r + 1) % 3] == tris[t + 1] && d[(r + 2) % 3] == tris[t + 2];
        EXPECT_TRUE(same) << t / 3;
    }

    const std::vector<uint32_t> seq = {5, 9, 2, 2, 100};
    std::vector<uint8_t> senc(meshopt_encodeIndexSequenceBound(seq.size(), 100));
    senc.resize(meshopt_encodeIndexSequence(senc.data(), senc.size(), seq.data(), seq.size()));
    MeshoptView s{0, senc.size(), 4, seq.size(), "INDICES", "NONE"};
    ASSERT_EQ(decode_meshopt_view(senc, s, out), "");
    EXPECT_EQ(std::memcmp(out.data(), seq.data(), seq.size() * 4), 0);
}

TEST(MeshoptView, OctahedralFilterGivesUnitNormals) {
    // The encoder reads four floats per vector.
    std::vector<float> normals = {0, 0, 1, 0, 1, 0, 0, 0, 0.6f, 0.8f, 0, 0};
    std::vector<int8_t> packed(3 * 4);
    meshopt_encodeFilterOct(packed.data(), 3, 4, 8, normals.data());
    std::vector<uint8_t> enc(meshopt_encodeVertexBufferBound(3, 4));
    enc.resize(meshopt_encodeVertexBuffer(enc.data(), enc.size(), packed.data(), 3, 4));
    MeshoptView v{0, enc.size(), 4, 3, "ATTRIBUTES", "OCTAHEDRAL"};
    std::vector<uint8_t> out;
    ASSERT_EQ(decode_meshopt_view(enc, v, out), "");
    for (int i = 0; i < 3; ++i) {
        const int8_t* n = reinterpret_cast<const int8_t*>(out.data()) + 4 * i;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(n[c] / 127.0f, normals[4 * i + c], 0.03f) << i << c;
    }
}

TEST(MeshoptView, BadViewsGiveTheirMessages) {
    std::vector<float> verts(30, 1.0f);
    std::vector<uint8_t> enc = encode_vertices(verts, 12);
    std::vector<uint8_t> out;
    struct Case {
        const char* what;
        MeshoptView view;
        const char* error;
    };
    const Case cases[] = {
        {"unknown mode", {0, enc.size(), 12, 10, "LINES", "NONE"}, "meshopt decode failed"},
        {"stride not a multiple of 4", {0, enc.size(), 10, 10, "ATTRIBUTES", "NONE"}, "meshopt decode failed"},
        {"stride over 256", {0, enc.size(), 260, 10, "ATTRIBUTES", "NONE"}, "meshopt decode failed"},
        {"triangles with stride 3", {0, enc.size(), 3, 9, "TRIANGLES", "NONE"}, "meshopt decode failed"},
        {"triangle count not a multiple of 3", {0, enc.size(), 4, 10, "TRIANGLES", "NONE"}, "meshopt decode failed"},
        {"compressed range past the buffer", {4, enc.size(), 12, 10, "ATTRIBUTES", "NONE"}, "meshopt decode failed"},
        {"truncated data", {0, enc.size() - 5, 12, 10, "ATTRIBUTES", "NONE"}, "meshopt decode failed"},
        {"quaternion filter needs stride 8", {0, enc.size(), 12, 10, "ATTRIBUTES", "QUATERNION"},
         "meshopt decode failed"},
        {"more decoded bytes than any codec gives", {0, 16, 4, 1 << 20, "ATTRIBUTES", "NONE"},
         "meshopt decode failed"},
        {"count times stride beyond the limit", {0, enc.size(), 256, uint64_t(1) << 40, "ATTRIBUTES", "NONE"},
         "out of memory decoding mesh"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_meshopt_view(enc, c.view, out), c.error) << c.what;
}
