#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>

#include "tests/support/temp_dir.h"
#include "tiler/copc_export.h"
#include "tiler/las_reader.h"
#include "tiler/laz_file.h"
#include "tiler/test_fixtures.h"
#include "tools/lascopcindex/copc_check.h"
#include "tools/lascopcindex/copc_index.h"

namespace {

namespace fs = std::filesystem;
using copc::testing::CopcContents;
using copc::testing::Record;

constexpr uint16_t kLen = 36;  // point format 7

// A dense cluster and a sparse cloud, as a terrestrial scan has, with every
// other field of the record filled so that a point is known by all its bytes.
std::vector<uint8_t> scan_records(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> recs(n * kLen, 0);
    for (size_t i = 0; i < n; ++i) {
        uint8_t* r = recs.data() + i * kLen;
        const bool dense = i % 2;
        const int32_t xyz[3] = {int32_t(rng() % (dense ? 2000 : 200000)), int32_t(rng() % (dense ? 2000 : 100000)),
                                int32_t(rng() % 30000)};
        std::memcpy(r, xyz, 12);
        const uint16_t intensity = static_cast<uint16_t>(i);
        std::memcpy(r + 12, &intensity, 2);
        r[14] = 0x11;
        r[15] = static_cast<uint8_t>(rng() % 4);
        r[16] = static_cast<uint8_t>(rng() % 8);
        const double t = 1000.0 + static_cast<double>(i) * 0.01;
        std::memcpy(r + 22, &t, 8);
        const uint16_t rgb[3] = {uint16_t(rng()), uint16_t(rng()), uint16_t(rng())};
        std::memcpy(r + 30, rgb, 6);
    }
    return recs;
}

void write_laz(const fs::path& path, const std::vector<uint8_t>& recs, const double scale[3] = nullptr,
               const double offset[3] = nullptr, bool compressed = true) {
    tiler::LazWriteHeader h;
    h.compressed = compressed;
    h.point_format = 7;
    h.record_length = kLen;
    h.chunk_size = 5000;
    for (int a = 0; a < 3; ++a) {
        if (scale) h.scale[a] = scale[a];
        if (offset) h.offset[a] = offset[a];
    }
    tiler::LazWriter w;
    ASSERT_TRUE(w.open(path, h)) << w.error();
    for (size_t i = 0; i < recs.size() / kLen; ++i) w.add(recs.data() + i * kLen);
    ASSERT_TRUE(w.close()) << w.error();
}

std::vector<Record> sorted_records(const std::vector<uint8_t>& recs) {
    std::vector<Record> v;
    for (size_t i = 0; i < recs.size() / kLen; ++i) v.emplace_back(recs.begin() + i * kLen, recs.begin() + (i + 1) * kLen);
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

fs::path shared_las(const char* name) { return fs::path(KORVAN_SOURCE_DIR) / ".." / "shared" / "testdata" / "las" / name; }

copc::IndexOptions small_nodes(bool on_disk, uint32_t memory_points = 3000) {
    copc::IndexOptions o;
    o.grid = 32;
    o.leaf_points = 1500;
    o.on_disk = on_disk;
    o.memory_points = memory_points;
    return o;
}

// Reads the COPC file back through its own hierarchy: the info VLR first,
// every node's points inside its cube, a consistent hierarchy, and the
// points out the points in.
TEST(CopcIndex, EveryPointLandsInExactlyOneNodeInsideItsCube) {
    TempDir dir;
    const std::vector<uint8_t> recs = scan_records(60000, 11);
    const fs::path plain = dir.path / "p.laz", out = dir.path / "o.copc.laz";
    write_laz(plain, recs);
    for (bool on_disk : {false, true}) {
        SCOPED_TRACE(on_disk ? "on disk" : "in memory");
        copc::IndexOptions opt;
        opt.leaf_points = 5000;
        opt.grid = 32;
        opt.on_disk = on_disk;
        opt.memory_points = 8000;
        std::string error;
        ASSERT_TRUE(copc::build_copc(plain, out, opt, error)) << error;
        const CopcContents c = copc::testing::read_copc(out);
        ASSERT_EQ(c.error, "");
        EXPECT_EQ(c.point_format, 7);
        EXPECT_GT(c.nodes.size(), 8u);
        EXPECT_TRUE(copc::testing::all_records(c) == sorted_records(recs));
        EXPECT_DOUBLE_EQ(c.gps[0], 1000.0);
        EXPECT_DOUBLE_EQ(c.gps[1], 1000.0 + 59999 * 0.01);
        EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"o.copc.laz", "p.laz"}));
    }
}

// A negative scale turns the largest stored integers into the smallest
// coordinates: the cube still holds every point, whichever way is taken.
TEST(CopcIndex, NegativeScalesGiveACubeAroundEveryPoint) {
    TempDir dir;
    const std::vector<uint8_t> recs = scan_records(20000, 7);
    const double scales[][3] = {{-0.01, 0.001, 0.001}, {0.01, -0.001, -0.002}};
    const double offset[3] = {1000, -500, 20};
    for (const auto& scale : scales) {
        for (bool on_disk : {false, true}) {
            SCOPED_TRACE(std::to_string(scale[0]) + (on_disk ? " on disk" : " in memory"));
            write_laz(dir.path / "p.las", recs, scale, offset, false);
            std::string error;
            ASSERT_TRUE(copc::build_copc(dir.path / "p.las", dir.path / "o.copc.laz", small_nodes(on_disk), error)) << error;
            const CopcContents c = copc::testing::read_copc(dir.path / "o.copc.laz");
            EXPECT_EQ(c.error, "");
            EXPECT_TRUE(copc::testing::all_records(c) == sorted_records(recs));
        }
    }
}

// Points stream through spill files node by node, and nodes small enough
// are finished in memory; the header's bounds are trusted only when they
// are those of the points. Whatever the way, every node holds the points,
// in the order, that indexing it all in memory gives.
TEST(CopcIndex, OnDiskGivesEveryNodeThePointsOfTheInMemoryIndex) {
    TempDir dir;
    const std::vector<uint8_t> recs = scan_records(40000, 5);
    write_laz(dir.path / "p.laz", recs);
    write_laz(dir.path / "p.las", recs, nullptr, nullptr, false);
    std::string error;
    ASSERT_TRUE(copc::build_copc(dir.path / "p.laz", dir.path / "m.copc.laz", small_nodes(false), error)) << error;
    const CopcContents memory = copc::testing::read_copc(dir.path / "m.copc.laz");
    ASSERT_EQ(memory.error, "");
    ASSERT_GT(memory.nodes.size(), 20u);
    EXPECT_TRUE(copc::testing::all_records(memory) == sorted_records(recs));

    // The header states the box at 179 (max x, min x, max y, ...).
    auto stated = [&](const fs::path& plain, int slot, double shift) {
        std::vector<uint8_t> b = copc::testing::read_file_bytes(plain);
        double v;
        std::memcpy(&v, b.data() + 179 + 8 * slot, 8);
        v += shift;
        std::memcpy(b.data() + 179 + 8 * slot, &v, 8);
        tiler::testing::write_bytes(dir.path / "q.laz", std::vector<unsigned char>(b.begin(), b.end()));
        return dir.path / "q.laz";
    };
    struct Case {
        const char* name;
        uint32_t memory_points;
        int slot;      // -1: the header as written
        double shift;  // added to that bound
    } cases[] = {
        {"split on the way in, three levels on disk", 3000, -1, 0},
        {"split on the way in, the rest in memory", 30000, -1, 0},
        {"stated box too large", 3000, 0, 5.0},
        {"stated box too small", 3000, 1, 5.0},
        {"stated box a hair too large", 3000, 5, -1e-9},
    };
    // From the LAZ file and from the same records uncompressed.
    for (const char* plain : {"p.laz", "p.las"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(plain) + ": " + c.name);
            const fs::path in = c.slot < 0 ? dir.path / plain : stated(dir.path / plain, c.slot, c.shift);
            const fs::path out = dir.path / "d.copc.laz";
            ASSERT_TRUE(copc::build_copc(in, out, small_nodes(true, c.memory_points), error)) << error;
            const CopcContents disk = copc::testing::read_copc(out);
            ASSERT_EQ(disk.error, "");
            EXPECT_TRUE(disk.nodes == memory.nodes);
            for (int a = 0; a < 3; ++a) EXPECT_EQ(disk.centre[a], memory.centre[a]);
            EXPECT_EQ(disk.half, memory.half);
            fs::remove(out);
            fs::remove(dir.path / "q.laz");
            EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"m.copc.laz", "p.las", "p.laz"}));
        }
}

// The same records give the same bytes on every run, whichever core
// finishes which node first: on disk as in memory, from a plain LAS file
// as from a LAZ file.
TEST(CopcIndex, SameRecordsGiveTheSameBytesEveryRun) {
    TempDir dir;
    const std::vector<uint8_t> recs = scan_records(60000, 9);
    write_laz(dir.path / "p.laz", recs);
    write_laz(dir.path / "p.las", recs, nullptr, nullptr, false);
    ASSERT_LT(fs::file_size(dir.path / "p.laz"), fs::file_size(dir.path / "p.las") / 2);  // the one is compressed
    std::string error;
    ASSERT_TRUE(copc::build_copc(dir.path / "p.laz", dir.path / "first.copc.laz", small_nodes(false), error)) << error;
    const std::vector<uint8_t> first = copc::testing::read_file_bytes(dir.path / "first.copc.laz");
    const CopcContents c = copc::testing::read_copc(dir.path / "first.copc.laz");
    ASSERT_EQ(c.error, "");
    ASSERT_GT(c.nodes.size(), 20u);
    for (int run = 0; run < 8; ++run) {
        const bool on_disk = run % 2, plain = run % 4 >= 2;
        SCOPED_TRACE(std::string(plain ? "LAS" : "LAZ") + (on_disk ? " on disk" : " in memory") + ", run " + std::to_string(run));
        const fs::path out = dir.path / "again.copc.laz";
        ASSERT_TRUE(copc::build_copc(dir.path / (plain ? "p.las" : "p.laz"), out, small_nodes(on_disk), error)) << error;
        EXPECT_TRUE(copc::testing::read_file_bytes(out) == first);
    }
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"again.copc.laz", "first.copc.laz", "p.las", "p.laz"}));
}

// A chunk that turns out corrupt half-way through: the run fails with a
// message, its spill files and partial output go, and an output already
// there stays as it was.
TEST(CopcIndex, FailureRemovesSpillFilesAndKeepsTheOldOutput) {
    TempDir dir;
    const fs::path plain = dir.path / "p.laz", out = dir.path / "o.copc.laz";
    write_laz(plain, scan_records(40000, 3));
    tiler::LazReader r;
    ASSERT_TRUE(r.open(plain));
    ASSERT_GT(r.chunks().size(), 4u);
    std::vector<uint8_t> b = copc::testing::read_file_bytes(plain);
    const uint32_t wrong = 7;  // the point count a layered chunk stores after its first point
    std::memcpy(b.data() + r.chunks()[r.chunks().size() - 2].offset + kLen, &wrong, 4);
    tiler::testing::write_bytes(plain, std::vector<unsigned char>(b.begin(), b.end()));
    tiler::testing::write_bytes(out, {'o', 'l', 'd'});
    for (bool on_disk : {false, true}) {
        SCOPED_TRACE(on_disk ? "on disk" : "in memory");
        std::string error;
        EXPECT_FALSE(copc::build_copc(plain, out, small_nodes(on_disk), error));
        EXPECT_NE(error.find("is corrupt"), std::string::npos) << error;
        EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"o.copc.laz", "p.laz"}));
        EXPECT_EQ(copc::testing::read_file_bytes(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
}

// A scale or offset that is not a finite number, a scale of 0, or a scale
// that makes the coordinates overflow is refused, never written into a
// COPC file.
TEST(CopcIndex, RefusesScalesAndOffsetsThatAreNotFiniteNumbers) {
    TempDir dir;
    const std::vector<uint8_t> recs = scan_records(9000, 2);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        int axis;
        double scale, offset;
        const char* says;
    } cases[] = {
        {"NaN scale", 0, nan, 0, "scale"},
        {"infinite scale", 1, inf, 0, "scale"},
        {"negative infinite scale", 2, -inf, 0, "scale"},
        {"zero scale", 2, 0, 0, "scale"},
        {"NaN offset", 1, 0.001, nan, "offset"},
        {"infinite offset", 0, 0.001, -inf, "offset"},
        {"coordinates beyond a double", 0, 1e305, 0, "beyond the range of a double"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double scale[3] = {0.001, 0.001, 0.001}, offset[3] = {0, 0, 0};
        scale[c.axis] = c.scale;
        offset[c.axis] = c.offset;
        const fs::path plain = dir.path / "bad.laz", out = dir.path / "o.copc.laz";
        write_laz(plain, recs, scale, offset);
        for (bool on_disk : {false, true}) {
            std::string error;
            EXPECT_FALSE(copc::build_copc(plain, out, small_nodes(on_disk), error)) << (on_disk ? "on disk" : "in memory");
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
            EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"bad.laz"}));
        }
    }
}

TEST(CopcIndex, FileWithoutPointsHasAnEmptyRoot) {
    TempDir dir;
    const fs::path plain = dir.path / "p.laz", out = dir.path / "o.copc.laz";
    write_laz(plain, {});
    for (bool on_disk : {false, true}) {
        std::string error;
        ASSERT_TRUE(copc::build_copc(plain, out, small_nodes(on_disk), error)) << error;
        const CopcContents c = copc::testing::read_copc(out);
        ASSERT_EQ(c.error, "");
        ASSERT_EQ(c.nodes.size(), 1u);
        EXPECT_TRUE(c.nodes.begin()->second.empty());
    }
}

// Files of the older point formats that other programs wrote: their
// records become format 6, or 7 with colour, each field where the newer
// format keeps it (extra bytes dropped), and a LAZ file gives the nodes of
// its uncompressed twin.
TEST(CopcIndex, OlderPointFormatsBecomeFormatSixOrSeven) {
    TempDir dir;
    const std::pair<const char*, const char*> twins[] = {{"point10.las", "point10.las.laz"},
                                                         {"point-time.las", "point-time.las.laz"},
                                                         {"point-color.las", "point-color.las.laz"},
                                                         {"point-color-time.las", "point-color-time.las.laz"},
                                                         {"extrabytes.las", "extrabytes.laz"},
                                                         {"1815.las", "1815.laz"}};
    copc::IndexOptions opt;
    opt.grid = 8;
    opt.leaf_points = 100;
    opt.memory_points = 300;
    for (const auto& [las, laz] : twins) {
        tiler::LasReader r;
        ASSERT_TRUE(r.open(shared_las(las))) << las;
        const tiler::LasHeader h = r.header();
        std::vector<unsigned char> stored;
        r.read_records(stored, SIZE_MAX);
        const size_t len = h.has_rgb ? 36 : 30;
        std::vector<Record> want;
        for (size_t i = 0; i < h.point_count; ++i) {
            Record rec(len);
            tiler::las_record_to_format6(stored.data() + i * h.record_length, h.point_format, h.has_rgb, true, rec.data());
            want.push_back(rec);
        }
        std::sort(want.begin(), want.end());
        for (bool on_disk : {false, true}) {
            SCOPED_TRACE(std::string(las) + (on_disk ? " on disk" : " in memory"));
            opt.on_disk = on_disk;
            std::string error;
            ASSERT_TRUE(copc::build_copc(shared_las(las), dir.path / "a.copc.laz", opt, error)) << error;
            ASSERT_TRUE(copc::build_copc(shared_las(laz), dir.path / "b.copc.laz", opt, error)) << error;
            const CopcContents c = copc::testing::read_copc(dir.path / "a.copc.laz");
            ASSERT_EQ(c.error, "");
            EXPECT_EQ(c.point_format, h.has_rgb ? 7 : 6);
            EXPECT_GT(c.nodes.size(), 4u);
            EXPECT_TRUE(copc::testing::all_records(c) == want);
            // Node by node, in the same order (the twins' records of their
            // coordinate system may differ).
            EXPECT_TRUE(copc::testing::read_copc(dir.path / "b.copc.laz").nodes == c.nodes);
        }
    }
}

TEST(CopcIndex, RefusesInputItCannotIndex) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(copc::build_copc(dir.path / "missing.laz", dir.path / "o.laz", {}, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
    // Wave packets (point format 4) have no place in COPC.
    std::vector<uint8_t> waves = copc::testing::read_file_bytes(shared_las("point-time.las"));
    waves[104] = 4;
    waves.resize(waves.size() + 1065 * 29, 0);  // room for 1065 records of 57 bytes
    waves[105] = 57;
    tiler::testing::write_bytes(dir.path / "waves.las", std::vector<unsigned char>(waves.begin(), waves.end()));
    EXPECT_FALSE(copc::build_copc(dir.path / "waves.las", dir.path / "o.laz", {}, error));
    EXPECT_NE(error.find("point format 0 to 3 or 6 to 8, not 4"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir.path / "o.laz"));
    // A plain file cut short of the records its header announces.
    write_laz(dir.path / "cut.las", scan_records(1000, 4), nullptr, nullptr, false);
    fs::resize_file(dir.path / "cut.las", fs::file_size(dir.path / "cut.las") - 10);
    for (bool on_disk : {false, true}) {
        EXPECT_FALSE(copc::build_copc(dir.path / "cut.las", dir.path / "o.laz", small_nodes(on_disk), error));
        EXPECT_NE(error.find("ends before the 1000 points its header announces"), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(dir.path / "o.laz"));
    }
}

}  // namespace
