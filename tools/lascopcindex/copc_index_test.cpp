#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

#include "tests/support/temp_dir.h"
#include "tiler/laz_file.h"
#include "tiler/test_fixtures.h"
#include "tools/lascopcindex/copc_index.h"

namespace {

namespace fs = std::filesystem;

template <typename T>
T get(const std::vector<uint8_t>& b, size_t at) {
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

// Reads the COPC file back through its own hierarchy and checks what a
// COPC reader relies on: the info VLR first, every node's points inside
// its cube, and each input point in exactly one node.
TEST(CopcIndex, EveryPointLandsInExactlyOneNodeInsideItsCube) {
    TempDir dir;
    const uint16_t len = 36;
    const size_t n = 60000;
    std::mt19937 rng(11);
    std::vector<uint8_t> recs(n * len, 0);
    for (size_t i = 0; i < n; ++i) {
        uint8_t* r = recs.data() + i * len;
        // A dense cluster and a sparse cloud, as a terrestrial scan has.
        const bool dense = i % 2;
        const int32_t xyz[3] = {int32_t(rng() % (dense ? 2000 : 200000)), int32_t(rng() % (dense ? 2000 : 100000)),
                                int32_t(rng() % 30000)};
        std::memcpy(r, xyz, 12);
        const uint16_t intensity = static_cast<uint16_t>(i);
        std::memcpy(r + 12, &intensity, 2);
        r[14] = 0x11;
    }
    tiler::LazWriteHeader h;
    h.point_format = 7;
    h.record_length = len;
    const fs::path plain = dir.path / "p.laz", out = dir.path / "o.copc.laz";
    tiler::LazWriter w;
    ASSERT_TRUE(w.open(plain, h));
    for (size_t i = 0; i < n; ++i) w.add(recs.data() + i * len);
    ASSERT_TRUE(w.close());

    copc::IndexOptions opt;
    opt.leaf_points = 5000;
    opt.grid = 32;
    std::string error;
    ASSERT_TRUE(copc::build_copc(plain, out, opt, error)) << error;

    std::ifstream f(out, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 377)), "copc");
    EXPECT_EQ(get<uint16_t>(b, 375 + 18), 1);
    EXPECT_EQ(get<uint64_t>(b, 247), n);
    const double cx = get<double>(b, 429), cy = get<double>(b, 437), cz = get<double>(b, 445), half = get<double>(b, 453);
    const uint64_t page_at = get<uint64_t>(b, 469), page_size = get<uint64_t>(b, 477);
    ASSERT_EQ(page_size % 32, 0u);
    const auto items = tiler::laz_vlr_for(7, len, tiler::kVariableChunks).items;
    std::vector<uint16_t> seen;
    size_t nodes = 0;
    for (uint64_t e = page_at; e < page_at + page_size; e += 32, ++nodes) {
        const int32_t d = get<int32_t>(b, e), x = get<int32_t>(b, e + 4), y = get<int32_t>(b, e + 8), z = get<int32_t>(b, e + 12);
        const uint64_t offset = get<uint64_t>(b, e + 16);
        const int32_t bytes = get<int32_t>(b, e + 24), count = get<int32_t>(b, e + 28);
        ASSERT_GT(count, 0);
        std::vector<uint8_t> pts(size_t(count) * len);
        tiler::laz::decode_chunk(items, std::span<const uint8_t>(b.data() + offset, size_t(bytes)), size_t(count), pts.data());
        const double size = 2 * half / std::ldexp(1.0, d);
        const double lo[3] = {cx - half + x * size, cy - half + y * size, cz - half + z * size};
        for (int32_t i = 0; i < count; ++i) {
            int32_t xyz[3];
            std::memcpy(xyz, pts.data() + size_t(i) * len, 12);
            for (int a = 0; a < 3; ++a) {
                const double v = xyz[a] * 0.001;
                ASSERT_GE(v, lo[a]) << "node " << d << "-" << x << "-" << y << "-" << z;
                ASSERT_LE(v, lo[a] + size);
            }
            uint16_t in;
            std::memcpy(&in, pts.data() + size_t(i) * len + 12, 2);
            seen.push_back(in);
        }
    }
    EXPECT_GT(nodes, 8u);
    ASSERT_EQ(seen.size(), n);
    std::sort(seen.begin(), seen.end());
    std::vector<uint16_t> want(n);
    for (size_t i = 0; i < n; ++i) want[i] = static_cast<uint16_t>(i);
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(seen == want);
}

TEST(CopcIndex, RefusesInputItCannotIndex) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(copc::build_copc(dir.path / "missing.laz", dir.path / "o.laz", {}, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
    const fs::path old = fs::path(KORVAN_SOURCE_DIR) / ".." / "shared" / "testdata" / "las" / "point10.las.laz";
    EXPECT_FALSE(copc::build_copc(old, dir.path / "o.laz", {}, error));
    EXPECT_NE(error.find("point format 6, 7 or 8"), std::string::npos) << error;
}

}  // namespace
