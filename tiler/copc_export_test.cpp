#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/temp_dir.h"
#include "tiler/copc_export.h"
#include "tiler/laz_file.h"
#include "tiler/source_units.h"
#include "tiler/test_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace tiler;
using tiler::testing::make_las;
using tiler::testing::write_bytes;

TEST(CopcExport, IntensityKeepsItsFullSixteenBitRange) {
    // Limits are mapped linearly onto 0..65535, so the first pair leaves a value as it is. With
    // limits 0..1, 0.5 gives 32767.5, which rounds up to 32768. The pair 5..5 has no width to
    // divide by and must give 0. 70000 and -3 lie outside their limits and test the clamp at both
    // ends.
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

// Writes the points as node_0.bin and returns a node list holding that one tile. The node
// announces `claimed` points whatever was written, so a test can describe a tile that is shorter
// than its node says. The checks are EXPECT and not ASSERT because a gtest ASSERT returns without
// a value and does not compile in a function that returns one.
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
    // The tile colour keeps red in its lowest byte: 0xFF0001FF is red 255, green 1, blue 0, with
    // 255 in the top byte. The intensities 1, 300 and 65535 are meant to come back unchanged under
    // the default limits of 0..65535.
    pts[0] = {1.25f, -2.5f, 3.0f, 0xFF0001FFu, 1.0f};
    pts[1] = {-100.0f, 0.001f, 7.5f, 0xFFFFFFFFu, 65535.0f};
    pts[2] = {0, 0, 0, 0xFF000000u, 300.0f};
    BoundingBox b;
    for (const PointRecord& p : pts) b.add(p.x, p.y, p.z);
    CopcIntensity in;
    in.present = true;
    std::string error;
    ASSERT_TRUE(write_plain_laz(one_tile(dir.path, pts, 3), b, true, in, dir.path, dir.path / "p.las", error)) << error;
    LasReader r;
    ASSERT_TRUE(r.open(dir.path / "p.las"));
    EXPECT_FALSE(r.header().compressed);
    EXPECT_EQ(r.header().point_format, 7);
    EXPECT_EQ(r.header().version_minor, 4);
    std::vector<uint8_t> recs;
    r.read_records(recs, SIZE_MAX);
    // A format 7 record is 36 bytes: the 30 of format 6 and three 16-bit colours.
    ASSERT_EQ(recs.size(), 3u * 36);
    std::vector<LasPoint> out(3);
    las_points(r.header(), recs.data(), 3, out.data());
    for (size_t i = 0; i < 3; ++i) {
        // Coordinates are stored in whole millimetres, so rounding may move a point by 0.0005. The
        // tolerance adds a little for the step from float to double.
        EXPECT_NEAR(out[i].x, pts[i].x, 0.0006);
        EXPECT_NEAR(out[i].y, pts[i].y, 0.0006);
        EXPECT_NEAR(out[i].z, pts[i].z, 0.0006);
    }
    // An 8-bit colour is widened by 257, so that 255 reaches 65535 exactly; a factor of 256 would
    // stop at 65280.
    EXPECT_EQ(out[0].rgb[0], 65535);  // byte 255
    EXPECT_EQ(out[0].rgb[1], 257);    // byte 1
    EXPECT_EQ(out[0].rgb[2], 0);
    EXPECT_EQ(out[0].intensity, 1);   // not saturated to 65535
    EXPECT_EQ(out[1].intensity, 65535);
    EXPECT_EQ(out[2].intensity, 300);
    // Byte 14 of format 6 and 7 holds the return number in its low four bits and the number of
    // returns in its high four. Tiles do not store returns, so a tile point is written as the
    // single return of its pulse.
    EXPECT_EQ(recs[14], 0x11);  // return 1 of 1
}

// The plain file is converted a block at a time on every core; its blocks
// run across tile boundaries and still hold the tiles' points in id order.
TEST(CopcExport, PlainFileHoldsEveryTileInOrderAcrossBlocks) {
    TempDir dir;
    // The sizes put a large tile, an empty one and a single point before another large tile, so a
    // block has to continue past tiles that add nothing or almost nothing to it.
    const size_t sizes[] = {70000, 0, 1, 40000};
    std::vector<TileNode> nodes;
    std::vector<PointRecord> all;
    BoundingBox b;
    for (size_t t = 0; t < 4; ++t) {
        TileNode n;
        n.id = static_cast<int32_t>(t);
        n.file = "node_" + std::to_string(t) + ".bin";
        n.point_count = sizes[t];
        OutFile o;
        ASSERT_TRUE(o.open(dir.path / n.file));
        for (size_t i = 0; i < sizes[t]; ++i) {
            // The running index goes into x, y, colour and intensity and the tile number into z,
            // so a lost, repeated or swapped point shows up in the comparison. There are 110001
            // points, and a float holds whole numbers of that size exactly.
            const float f = static_cast<float>(all.size());
            PointRecord p{f * 0.001f, -f * 0.002f, static_cast<float>(t), 0xFF000000u | static_cast<uint32_t>(all.size() & 0xFFFFFF), f};
            write_point_record(o, p, true, true);
            b.add(p.x, p.y, p.z);
            all.push_back(p);
        }
        ASSERT_TRUE(o.close());
        nodes.push_back(n);
    }
    CopcIntensity in;
    in.present = true;
    // With the point count as upper limit the intensities spread over the whole 16-bit range. The
    // expected values are computed with export_intensity itself, because its arithmetic has a test
    // of its own and only the order matters here.
    in.limits[1] = static_cast<double>(all.size());
    std::string error;
    ASSERT_TRUE(write_plain_laz(nodes, b, true, in, dir.path, dir.path / "p.las", error)) << error;
    LasReader r;
    ASSERT_TRUE(r.open(dir.path / "p.las"));
    EXPECT_FALSE(r.header().compressed);
    ASSERT_EQ(r.header().point_count, all.size());
    std::vector<uint8_t> recs;
    r.read_records(recs, SIZE_MAX);
    ASSERT_EQ(recs.size(), all.size() * 36);
    std::vector<LasPoint> out(all.size());
    las_points(r.header(), recs.data(), all.size(), out.data());
    for (size_t i = 0; i < all.size(); ++i) {
        ASSERT_NEAR(out[i].x, all[i].x, 0.0006) << i;
        ASSERT_NEAR(out[i].y, all[i].y, 0.0006) << i;
        ASSERT_NEAR(out[i].z, all[i].z, 0.0006) << i;
        ASSERT_EQ(out[i].intensity, export_intensity(all[i].intensity, in.limits)) << i;
        ASSERT_EQ(out[i].rgb[0], (all[i].colour & 0xFF) * 257) << i;
        ASSERT_EQ(out[i].rgb[1], ((all[i].colour >> 8) & 0xFF) * 257) << i;
    }
}

TEST(CopcExport, MissingTileFailsAndRemovesThePlainFile) {
    TempDir dir;
    std::vector<PointRecord> pts(3);
    std::vector<TileNode> nodes = one_tile(dir.path, pts, 3);
    TileNode gone;
    gone.id = 1;
    // The first tile is good and the second has no file on disk, so the failure comes with a tile
    // that could be written already in the list, and the plain file must still be gone afterwards.
    gone.point_count = 4;
    gone.file = "node_1.bin";
    nodes.push_back(gone);
    BoundingBox b;
    b.add(0, 0, 0);
    std::string error;
    const fs::path copc = dir.path / "scan.copc.laz";
    // /bin/true would succeed as an indexer. The export can therefore only fail while the plain
    // file is written, and the error text names the tile at fault.
    EXPECT_FALSE(export_copc(nodes, b, true, CopcIntensity{true, {0, 1}}, dir.path, "/bin/true", copc, error));
    EXPECT_EQ(error, "cannot open tile 'node_1.bin' for COPC export");
    EXPECT_FALSE(fs::exists(copc.string() + ".plain.las"));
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
    // The tile holds 2 points and its node claims 5. The export has to fail rather than write a
    // file with fewer points than announced.
    EXPECT_FALSE(export_copc(one_tile(dir.path, pts, 5), b, true, in, dir.path, "/bin/true", copc, error));
    EXPECT_EQ(error, "unexpected end of tile 'node_0.bin' during COPC export");
    EXPECT_FALSE(fs::exists(copc.string() + ".plain.las"));
}

// The tiles' frame goes back to the survey's: the origin added, Z up.
TEST(CopcExport, TilePointsGetTheirRealCoordinatesBack) {
    TempDir dir;
    std::vector<PointRecord> pts(2);
    pts[0] = {0.5f, 2.0f, -3.0f, 0xFFFFFFFFu, 0.0f};  // y up: height 2, north 3
    pts[1] = {10.0f, 0.0f, 0.0f, 0xFFFFFFFFu, 0.0f};
    BoundingBox b;
    for (const PointRecord& p : pts) b.add(p.x, p.y, p.z);
    CopcSource frame;
    frame.origin[0] = 636000;
    frame.origin[1] = 848000;
    frame.origin[2] = 400;
    // With y up, a tile point (x, y, z) stands for east x, north -z and height y. The origin is in
    // the source's axes and is added after the turn: (0.5, 2, -3) becomes 636000.5, 848000 + 3 and
    // 400 + 2.
    frame.z_up = false;
    std::string error;
    ASSERT_TRUE(write_plain_laz(one_tile(dir.path, pts, 2), b, true, CopcIntensity{true, {0, 1}}, dir.path, dir.path / "p.las",
                                error, frame))
        << error;
    LasReader r;
    ASSERT_TRUE(r.open(dir.path / "p.las"));
    EXPECT_FALSE(r.header().compressed);
    std::vector<uint8_t> recs;
    r.read_records(recs, SIZE_MAX);
    std::vector<LasPoint> out(2);
    las_points(r.header(), recs.data(), 2, out.data());
    EXPECT_NEAR(out[0].x, 636000.5, 0.0006);
    EXPECT_NEAR(out[0].y, 848003.0, 0.0006);
    EXPECT_NEAR(out[0].z, 402.0, 0.0006);
    EXPECT_NEAR(out[1].x, 636010.0, 0.0006);
    EXPECT_NEAR(out[1].y, 848000.0, 0.0006);
    EXPECT_NEAR(out[1].z, 400.0, 0.0006);
}

TEST(CopcExport, LegacyRecordsBecomeFormatSixWithTheirAttributes) {
    // Format 3: return 2 of 3, scan direction and edge set; class 6 withheld
    // and synthetic; scan angle -12 degrees; user data 9; point source 77;
    // GPS time; 8-bit colour in 16-bit fields.
    std::vector<unsigned char> legacy(34, 0);
    const int32_t xyz[3] = {-5, 7, 123456};
    std::memcpy(legacy.data(), xyz, 12);
    const uint16_t intensity = 4321, source = 77, rgb[3] = {255, 1, 128};
    const double gps = 123456.789;
    std::memcpy(legacy.data() + 12, &intensity, 2);
    // Older formats pack this byte as three bits of return number, three bits of return count,
    // then scan direction and edge. The next byte has the class in its low five bits, synthetic in
    // bit 5 and withheld in bit 7.
    legacy[14] = 2 | 3 << 3 | 1 << 6 | 1 << 7;
    legacy[15] = 6 | 1 << 5 | 1 << 7;
    legacy[16] = static_cast<unsigned char>(int8_t(-12));
    legacy[17] = 9;
    std::memcpy(legacy.data() + 18, &source, 2);
    std::memcpy(legacy.data() + 20, &gps, 8);
    std::memcpy(legacy.data() + 28, rgb, 6);
    // The filler 0xEE makes a byte that the conversion forgets to write differ from the expected
    // value.
    std::vector<unsigned char> out(36, 0xEE);
    las_record_to_format6(legacy.data(), 3, true, false, out.data());
    EXPECT_EQ(std::memcmp(out.data(), legacy.data(), 14), 0);  // position and intensity as stored
    // The return fields grow from three to four bits, so the count moves from bit 3 to bit 4: 2 of
    // 3 becomes 0x32.
    EXPECT_EQ(out[14], 2 | 3 << 4);
    EXPECT_EQ(out[15], 1 | 4 | 1 << 6 | 1 << 7);  // synthetic, withheld, scan direction, edge
    EXPECT_EQ(out[16], 6);
    EXPECT_EQ(out[17], 9);
    int16_t angle;
    std::memcpy(&angle, out.data() + 18, 2);
    // The old angle is in whole degrees and the new one in steps of 0.006, so -12 / 0.006 = -2000.
    EXPECT_EQ(angle, -2000);  // 0.006 degree steps
    uint16_t got16;
    std::memcpy(&got16, out.data() + 20, 2);
    EXPECT_EQ(got16, 77);
    double t;
    std::memcpy(&t, out.data() + 22, 8);
    EXPECT_EQ(t, gps);
    const uint16_t widened[3] = {65535, 257, 128 * 257};
    for (int k = 0; k < 3; ++k) {
        std::memcpy(&got16, out.data() + 30 + 2 * k, 2);
        EXPECT_EQ(got16, widened[k]) << k;
    }
    // Format 7 stays as it is, 16-bit colour and all.
    std::vector<unsigned char> modern(36);
    // The 36 bytes differ from one another, so a field copied to the wrong place cannot pass by
    // chance.
    for (size_t i = 0; i < modern.size(); ++i) modern[i] = static_cast<unsigned char>(i * 7 + 3);
    las_record_to_format6(modern.data(), 7, true, true, out.data());
    EXPECT_EQ(out, modern);
    // Format 0 has no GPS time and no colour.
    las_record_to_format6(legacy.data(), 0, false, false, out.data());
    // `out` still holds the pattern of the format 7 record, so a zero here shows that the GPS time
    // is written as 0 and not merely left alone.
    std::memcpy(&t, out.data() + 22, 8);
    EXPECT_EQ(t, 0.0);
}

TEST(CopcExport, ALasSourceKeepsItsCoordinatesAndItsCoordinateSystem) {
    TempDir dir;
    tiler::testing::LasFixture f;
    f.minor = 2;
    f.format = 1;
    f.scale[0] = f.scale[1] = f.scale[2] = 0.01;
    f.offset[0] = 636000;
    f.offset[1] = 848000;
    f.attributes = true;
    for (int i = 0; i < 120000; ++i)  // more than one chunk
        f.points.push_back({i, 2 * i, 40600 + i % 100, uint16_t(i), {}, uint8_t(i % 7), 1000.0 + i});
    f.vlrs = {{"LASF_Projection", 34735, std::vector<unsigned char>(32, 1)}};
    write_bytes(dir.path / "s.las", make_las(f));
    CopcSource source;
    source.las = dir.path / "s.las";
    // The records to copy are those given in CopcSource. They match the file's own here, as they
    // would for a source that has been read before the export.
    source.records = {{"LASF_Projection", 34735, "", std::vector<uint8_t>(32, 1)}};
    std::string error;
    ASSERT_TRUE(write_plain_laz_from_las(source, dir.path / "p.las", error)) << error;
    LasReader r;
    ASSERT_TRUE(r.open(dir.path / "p.las"));
    EXPECT_FALSE(r.header().compressed);
    const LasHeader& h = r.header();
    EXPECT_EQ(h.point_format, 6);
    ASSERT_EQ(h.point_count, f.points.size());
    for (int a = 0; a < 3; ++a) {
        // Scale and offset are compared exactly, since the stored integers mean the same
        // coordinates only if both are carried over unchanged.
        EXPECT_EQ(h.scale[a], f.scale[a]);
        EXPECT_EQ(h.offset[a], f.offset[a]);
    }
    std::vector<uint8_t> recs;
    r.read_records(recs, SIZE_MAX);
    ASSERT_EQ(recs.size(), f.points.size() * 30);
    // A stride of 997 samples about 120 records spread over the whole file, enough to notice a
    // chunk that is missing or out of place.
    for (size_t i = 0; i < f.points.size(); i += 997) {
        const uint8_t* rec = recs.data() + i * 30;
        int32_t xyz[3];
        std::memcpy(xyz, rec, 12);
        EXPECT_EQ(xyz[0], f.points[i].x);
        EXPECT_EQ(xyz[1], f.points[i].y);
        EXPECT_EQ(xyz[2], f.points[i].z);
        EXPECT_EQ(rec[16], f.points[i].classification);
        double t;
        std::memcpy(&t, rec + 22, 8);
        EXPECT_EQ(t, f.points[i].gps_time);
    }
    const std::vector<Vlr> records = read_las_records(dir.path / "p.las", h);
    bool keys = false;
    // The plain file may hold other records as well; the test asks only that the projection record
    // is among them with the same bytes.
    for (const Vlr& v : records) keys = keys || (is_projection_record(v) && v.record_id == 34735 && v.data == source.records[0].data);
    EXPECT_TRUE(keys);
}

// The indexer takes a LAS or LAZ source as it stands only when that gives
// the COPC file of the plain file: the records it turns into format 6 or 7
// itself, colours that need no widening, the coordinate system records the
// plain file would carry.
TEST(CopcExport, OnlySourcesThatGiveThePlainFilesRecordsGoToTheIndexerAsTheyStand) {
    TempDir dir;
    const std::vector<Vlr> keys = {{"LASF_Projection", 34735, "", std::vector<uint8_t>(16, 2)}};
    // Writes a real one-point file, because indexed_as_stored judges a source by its header.
    // `wide` and `records` go only into the CopcSource, so two cases with the same format and
    // length write the same file again.
    auto source = [&](uint8_t format, uint16_t length, bool wide, const std::vector<Vlr>& records) {
        tiler::testing::LasFixture f;
        f.minor = format >= 6 ? 4 : 2;
        f.format = format;
        f.record_length = length;
        f.points = {{1, 2, 3, 4, {500, 600, 700}}};
        f.vlrs = {{"LASF_Projection", 34735, std::vector<unsigned char>(16, 2)}};
        // A length of 0 leaves the record at its format's own size. Format 3 has 34 bytes, so 40
        // means six extra ones; format 6 has 30, so 34 means four.
        const fs::path path = dir.path / ("f" + std::to_string(format) + "_" + std::to_string(length) + ".las");
        write_bytes(path, make_las(f));
        CopcSource s;
        s.las = path;
        s.wide_colour = wide;
        s.records = records;
        return s;
    };
    struct Case {
        const char* name;
        CopcSource source;
        bool as_stored;
    } cases[] = {
        {"format 0", source(0, 0, true, keys), true},
        {"format 3, 16-bit colour", source(3, 0, true, keys), true},
        {"format 3 with extra bytes (dropped either way)", source(3, 40, true, keys), true},
        {"format 7", source(7, 0, true, keys), true},
        {"format 3, 8-bit colour to widen", source(3, 0, false, keys), false},
        {"format 1 without colour, 8-bit or not", source(1, 0, false, keys), true},
        {"format 6 with extra bytes", source(6, 34, true, keys), false},
        {"format 8 (near infrared)", source(8, 0, true, keys), false},
        {"coordinate system records other than the file's", source(2, 0, true, {}), false},
        {"no such file", [&] {
             CopcSource s = source(0, 0, true, keys);
             s.las = dir.path / "missing.las";
             return s;
         }(), false},
        {"not a LAS source", CopcSource{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(indexed_as_stored(c.source), c.as_stored) << c.name;
}

TEST(CopcExport, IndexerIsFoundBesideTheProgramOrByOption) {
    // An explicit option is expected back unchanged. An empty one must lead to an absolute path
    // with the indexer's own file name, although the program name given here has no directory.
    EXPECT_EQ(find_lascopcindex("/opt/x/lascopcindex", "vardo"), "/opt/x/lascopcindex");
    const std::string found = find_lascopcindex("", "vardo");
    EXPECT_EQ(fs::path(found).filename(), "lascopcindex");
    EXPECT_TRUE(fs::path(found).is_absolute());
}

}  // namespace
