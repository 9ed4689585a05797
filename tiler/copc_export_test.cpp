#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/temp_dir.h"
#include "tiler/copc_export.h"
#include "tiler/laz_file.h"
#include "tiler/test_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace tiler;

TEST(CopcExport, IntensityKeepsItsFullSixteenBitRange) {
    const double las[2] = {0, 65535}, unit[2] = {0, 1}, scanner[2] = {-2048, 2047}, none[2] = {5, 5};
    struct Case {
        float value;
        const double* limits;
        uint16_t want;
    } cases[] = {
        {0, las, 0},       {1, las, 1},          {2, las, 2},      {40000, las, 40000}, {65535, las, 65535},
        {70000, las, 65535}, {-3, las, 0},       {0.5f, unit, 32768}, {1, unit, 65535}, {-2048, scanner, 0},
        {2047, scanner, 65535}, {7, none, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(export_intensity(c.value, c.limits), c.want) << c.value;
}

std::vector<TileNode> one_tile(const fs::path& dir, const std::vector<PointRecord>& pts, uint64_t claimed) {
    OutFile o;
    EXPECT_TRUE(o.open(dir / "node_0.bin"));
    for (const PointRecord& p : pts) write_point_record(o, p, true, true);
    EXPECT_TRUE(o.close());
    TileNode n;
    n.point_count = claimed;
    n.file = "node_0.bin";
    return {n};
}

TEST(CopcExport, PlainFileCarriesPositionsColourAndIntensity) {
    TempDir dir;
    std::vector<PointRecord> pts(3);
    pts[0] = {1.25f, -2.5f, 3.0f, 0xFF0001FFu, 1.0f};
    pts[1] = {-100.0f, 0.001f, 7.5f, 0xFFFFFFFFu, 65535.0f};
    pts[2] = {0, 0, 0, 0xFF000000u, 300.0f};
    BoundingBox b;
    for (const PointRecord& p : pts) b.add(p.x, p.y, p.z);
    CopcIntensity in;
    in.present = true;
    std::string error;
    ASSERT_TRUE(write_plain_laz(one_tile(dir.path, pts, 3), b, true, in, dir.path, dir.path / "p.laz", error)) << error;
    LazReader r;
    ASSERT_TRUE(r.open(dir.path / "p.laz"));
    EXPECT_EQ(r.header().point_format, 7);
    EXPECT_EQ(r.header().version_minor, 4);
    std::vector<uint8_t> recs;
    r.decode(0, r.chunks().size(), recs);
    ASSERT_EQ(recs.size(), 3u * 36);
    std::vector<LasPoint> out(3);
    las_points(r.header(), recs.data(), 3, out.data());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(out[i].x, pts[i].x, 0.0006);
        EXPECT_NEAR(out[i].y, pts[i].y, 0.0006);
        EXPECT_NEAR(out[i].z, pts[i].z, 0.0006);
    }
    EXPECT_EQ(out[0].rgb[0], 65535);  // byte 255
    EXPECT_EQ(out[0].rgb[1], 257);    // byte 1
    EXPECT_EQ(out[0].rgb[2], 0);
    EXPECT_EQ(out[0].intensity, 1);   // not saturated to 65535
    EXPECT_EQ(out[1].intensity, 65535);
    EXPECT_EQ(out[2].intensity, 300);
    EXPECT_EQ(recs[14], 0x11);  // return 1 of 1
}

TEST(CopcExport, ShortTileFailsAndRemovesThePlainFile) {
    TempDir dir;
    std::vector<PointRecord> pts(2);
    BoundingBox b;
    b.add(0, 0, 0);
    CopcIntensity in;
    in.present = true;
    std::string error;
    const fs::path copc = dir.path / "scan.copc.laz";
    EXPECT_FALSE(export_copc(one_tile(dir.path, pts, 5), b, true, in, dir.path, "/bin/true", copc, error));
    EXPECT_EQ(error, "unexpected end of tile 'node_0.bin' during COPC export");
    EXPECT_FALSE(fs::exists(copc.string() + ".plain.laz"));
}

TEST(CopcExport, IndexerIsFoundBesideTheProgramOrByOption) {
    EXPECT_EQ(find_lascopcindex("/opt/x/lascopcindex", "vardo"), "/opt/x/lascopcindex");
    const std::string found = find_lascopcindex("", "vardo");
    EXPECT_EQ(fs::path(found).filename(), "lascopcindex");
    EXPECT_TRUE(fs::path(found).is_absolute());
}

}  // namespace
