/*
 * Generates small LAS, LAZ and E57 files in a temporary directory, imports them and checks the
 * resulting records, summaries and tiles. The usual path is a fixture turned into bytes by
 * make_las or make_e57, an import that writes a spill file, and spill_records reading that file
 * back. Results are held against values worked out from the fixture, or against a second route
 * that must agree: LAZ against LAS, and LasRecords reading the LAS file again against the spill
 * file. A summary's code is checked before its other fields are relied on. Tests share no state,
 * as their files live in a TempDir of their own.
 */
#include "tiler/point_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "tests/support/temp_dir.h"
#include "tiler/laz_file.h"
#include "tiler/test_fixtures.h"

namespace tiler {
namespace {

using namespace tiler::testing;

// The two flags must be the ones the file was written with. A position takes 12 bytes, and colour
// and intensity add 4 each when present, so wrong flags would misread values or shift the records
// that follow.
std::vector<PointRecord> spill_records(const std::filesystem::path& p, bool colour, bool intensity) {
    InFile in;
    // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value, which does not
    // compile in a function that returns the records.
    EXPECT_TRUE(in.open(p));
    std::vector<PointRecord> out;
    PointRecord r;
    while (read_point_record(in, r, colour, intensity)) out.push_back(r);
    return out;
}

// One LAS point at (1000.7, -20.2, 5.0) and a second one 1 unit further in y.
std::filesystem::path origin_las(const TempDir& dir) {
    // At a scale of 0.01, x 100070 is 1000.7 and y -2020 is -20.2. The negative y matters:
    // rounding down gives an origin of -21, while cutting off the fraction would give -20 and a
    // negative remainder.
    LasFixture f;
    f.points = {{100070, -2020, 500, 9, {}}, {100070, -1920, 500, 0, {}}};
    const auto path = dir.path / "o.las";
    write_bytes(path, make_las(f));
    return path;
}

// Runs the same file through both up axes, so that only the axis swap differs between the two
// passes of the loop.
TEST(PointSource, OriginAndAxes) {
    TempDir dir;
    const auto las = origin_las(dir);
    struct Case {
        bool z_up;
        float first[3], second[3];
    };
    // Less the origin (1000, -21, 5), the first point is (0.7, 0.8, 0). With z up it stays so;
    // with y up a record is (x, z, -y), which gives (0.7, 0, -0.8). The second point is one unit
    // further in y, hence 1.8 or -1.8.
    const Case cases[] = {
        {false, {0.7f, 0.0f, -0.8f}, {0.7f, 0.0f, -1.8f}},
        {true, {0.7f, 0.8f, 0.0f}, {0.7f, 1.8f, 0.0f}},
    };
    for (const Case& c : cases) {
        // Both cases use this one path, so the size check below also shows that the second import
        // replaces the earlier file instead of adding to it.
        const auto spill = dir.path / "_spill_root.bin";
        const SourceSummary s = import_las(las, c.z_up, spill);
        ASSERT_EQ(s.code, 0) << s.message;
        // The same three numbers hold for both cases, because the origin stays in the source's
        // axes even when the records swap theirs.
        EXPECT_EQ(s.origin[0], 1000);
        EXPECT_EQ(s.origin[1], -21);
        EXPECT_EQ(s.origin[2], 5);
        EXPECT_FALSE(s.has_colour);
        EXPECT_TRUE(s.has_intensity);
        EXPECT_EQ(s.point_count, 2u);
        EXPECT_EQ(std::filesystem::file_size(spill), 2 * 16u);  // position and intensity
        const auto recs = spill_records(spill, false, true);
        ASSERT_EQ(recs.size(), 2u);
        const float* want[2] = {c.first, c.second};
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(recs[static_cast<size_t>(i)].x, want[i][0], 1e-4);
            EXPECT_NEAR(recs[static_cast<size_t>(i)].y, want[i][1], 1e-4);
            EXPECT_NEAR(recs[static_cast<size_t>(i)].z, want[i][2], 1e-4);
        }
        EXPECT_EQ(recs[0].intensity, 9.0f);
        // Each product with (a == k) keeps one coordinate and zeroes the others, which picks
        // coordinate a of a record. The comparison has no tolerance: the bounds must be exactly
        // those of the single-precision values in the spill file.
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(s.bounds.min[a], std::min(recs[0].x * (a == 0) + recs[0].y * (a == 1) + recs[0].z * (a == 2),
                                                recs[1].x * (a == 0) + recs[1].y * (a == 1) + recs[1].z * (a == 2)));
        }
    }
}

TEST(PointSource, LasColourTakesTheHighByte) {
    TempDir dir;
    LasFixture f;
    f.format = 2;
    // Red and green exceed 255, which makes the whole file 16-bit. Blue, 0x00FF, therefore ends up
    // as 0, though in a file with no larger value it would have been taken as 255.
    f.points = {{0, 0, 0, 0, {0x1234, 0xFF00, 0x00FF}}};
    write_bytes(dir.path / "c.las", make_las(f));
    const SourceSummary s = import_las(dir.path / "c.las", false, dir.path / "spill.bin");
    ASSERT_EQ(s.code, 0) << s.message;
    ASSERT_TRUE(s.has_colour);
    const auto recs = spill_records(dir.path / "spill.bin", true, true);
    ASSERT_EQ(recs.size(), 1u);
    // Red sits in the lowest byte (0x12), then green (0xFF) and blue (0x00), below a constant 0xFF
    // in the top byte.
    EXPECT_EQ(recs[0].colour, 0xFF00FF12u);
}

// Writes f as LAS and as its LAZ twin (same records, point format 2 or 3).
void write_las_and_laz(const LasFixture& f, const std::filesystem::path& las, const std::filesystem::path& laz) {
    // Both files come from these bytes, so any difference after the import comes from how they are
    // read. The LAZ header takes only the format and scale from f: a fixture passed in must keep
    // the default offset, and the default record length too, since the loop below steps by the
    // format's minimum length.
    const std::vector<unsigned char> bytes = make_las(f);
    write_bytes(las, bytes);
    LazWriteHeader h;
    h.version_minor = 2;
    h.point_format = f.format;
    h.record_length = las_fixture_min_length(f.format);
    for (int a = 0; a < 3; ++a) h.scale[a] = f.scale[a];
    LazWriter w;
    ASSERT_TRUE(w.open(laz, h)) << w.error();
    // The records follow one another from byte 227 of the LAS image, so record i starts at 227 + i
    // * record_length and is handed to the writer as it stands.
    for (size_t i = 0; i < f.points.size(); ++i) w.add(bytes.data() + 227 + i * h.record_length);
    ASSERT_TRUE(w.close()) << w.error();
}

// The colour depth is the whole file's: values that all stay at or below 255
// are bytes already; one value above 255 anywhere makes every value 16-bit,
// also those of the blocks written before it was met. LAS and LAZ agree.
TEST(PointSource, LasColourDepthIsDecidedPerFile) {
    struct Case {
        const char* name;
        size_t points;
        size_t wide_at;  // the first point with a value above 255 (points: none)
    };
    const Case cases[] = {
        {"8-bit", 1000, 1000},
        {"16-bit from the start", 1000, 0},
        {"16-bit within the first block", 1000, 700},
        {"16-bit after many blocks", 200000, 150000},
        {"16-bit at the last point", 140000, 139999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LasFixture f;
        f.format = 2;
        f.points.resize(c.points);
        for (size_t i = 0; i < c.points; ++i) {
            // Below wide_at all three channels stay within 0 to 255. Red and green add up to 255,
            // and blue alternates between 0 and 255, so the top of the 8-bit range occurs without
            // turning the file 16-bit.
            LasFixturePoint& p = f.points[i];
            p.x = static_cast<int32_t>(i);
            const uint16_t v = static_cast<uint16_t>(i * 7 % 256);
            p.rgb[0] = v;
            p.rgb[1] = static_cast<uint16_t>(255 - v);
            p.rgb[2] = static_cast<uint16_t>(i % 2 ? 255 : 0);
            // Moves green's byte up and puts 0x7F under it. At point 700, v is 4900 % 256 = 36, so
            // green goes from 219 to 0xDB7F. An import that kept the low byte would show 0x7F
            // instead of 0xDB.
            if (i >= c.wide_at) p.rgb[1] = static_cast<uint16_t>(p.rgb[1] << 8 | 0x7F);
        }
        write_las_and_laz(f, dir.path / "c.las", dir.path / "c.laz");
        const SourceSummary a = import_las(dir.path / "c.las", false, dir.path / "las.bin");
        const SourceSummary b = import_las(dir.path / "c.laz", false, dir.path / "laz.bin");
        ASSERT_EQ(a.code, 0) << a.message;
        ASSERT_EQ(b.code, 0) << b.message;
        EXPECT_TRUE(read_bytes(dir.path / "las.bin") == read_bytes(dir.path / "laz.bin"));
        const auto recs = spill_records(dir.path / "las.bin", true, true);
        ASSERT_EQ(recs.size(), c.points);
        const bool wide = c.wide_at < c.points;
        size_t wrong = 0;
        for (size_t i = 0; i < c.points; ++i) {
            const LasFixturePoint& p = f.points[i];
            uint32_t want = 0xFF000000u;
            // In an 8-bit file point 1 has channels 7, 248 and 255, so 0xFFFFF807 is wanted. In a
            // 16-bit file the points before wide_at must be black (0xFF000000), including those
            // already written when the wide value turned up, and later ones keep only green, such
            // as 0xFF00DB00 for point 700.
            for (int k = 0; k < 3; ++k) want |= uint32_t(wide ? p.rgb[k] >> 8 : p.rgb[k]) << (8 * k);
            // The counter moves on for every mismatch but only the first three are printed. A
            // wrong depth would otherwise report up to 200000 points one by one.
            if (recs[i].colour != want && wrong++ < 3) ADD_FAILURE() << "point " << i << ": " << std::hex << recs[i].colour << " instead of " << want;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// Pins the exit code for each kind of failure: 1 when the input cannot be opened, 2 when it holds
// no points, 4 when its contents cannot be used or the spill file cannot be created.
TEST(PointSource, FailuresCarryTheirCodes) {
    TempDir dir;
    LasFixture empty;
    write_bytes(dir.path / "empty.las", make_las(empty));
    // A header that announces LAZ points without the LAZ description.
    std::vector<unsigned char> laz = make_las(empty);
    // Byte 104 of a LAS header is the point format, and its top bit marks the points as
    // LAZ-compressed. Setting the bit alone leaves a file that claims compression but has no
    // record describing it.
    laz[104] |= 0x80;
    write_bytes(dir.path / "scan.laz", laz);
    // Scales and offsets that put every x on one value.
    LasFixture collapsed;
    // Two different integers in x. Next to an offset of 1e300 the terms 0.01 and 0.02 vanish in
    // double precision, so both integers would give the same coordinate.
    collapsed.points = {{1, 0, 0, 0, {}}, {2, 0, 0, 0, {}}};
    collapsed.offset[0] = 1e300;
    write_bytes(dir.path / "far.las", make_las(collapsed));
    collapsed.offset[0] = 0;
    // The smallest positive double, printed with the default six digits as 4.94066e-324, which is
    // the text the last case looks for. The offset goes back to 0 first, so that the scale alone
    // is to blame.
    collapsed.scale[0] = 5e-324;
    write_bytes(dir.path / "denormal.las", make_las(collapsed));
    struct Case {
        std::filesystem::path path;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {dir.path / "empty.las", 2, "LAS/LAZ file contains no points"},
        {dir.path / "missing.las", 1, "could not open LAS/LAZ file: "},
        {dir.path, 1, "could not open LAS/LAZ file: "},  // a directory
        {dir.path / "scan.laz", 4, "no LAZ compression description"},
        {dir.path / "far.las", 4, "do not give distinct coordinates for the 32-bit integers of its records"},
        {dir.path / "denormal.las", 4, "its x scale factor 4.94066e-324 and offset 0 do not give distinct"},
    };
    for (const Case& c : cases) {
        const SourceSummary s = import_las(c.path, false, dir.path / "spill.bin");
        EXPECT_EQ(s.code, c.code) << c.path;
        // Looks for a part of the message only, as the full text may carry more, such as a path
        // that differs from run to run.
        EXPECT_NE(s.message.find(c.says), std::string::npos) << s.message;
    }
    // The input is good here; it is the output's parent directories that do not exist. The import
    // must report this and not create them, and rfind from position 0 checks that the message
    // starts with the given words.
    const SourceSummary s = import_las(origin_las(dir), false, dir.path / "no" / "such" / "spill.bin");
    EXPECT_EQ(s.code, 4);
    EXPECT_EQ(s.message.rfind("cannot create spill file: ", 0), 0u) << s.message;
}

// Every case turns about z or not at all, so four entries are enough to tell the results apart and
// m[2][2] is 1 throughout.
TEST(PointSource, QuaternionIsNormalisedAndZeroIsIdentity) {
    struct Case {
        double q[4];
        double m00, m01, m10;
    };
    // A half turn of the angle gives cos 45 = sin 45 = sqrt(0.5), so (h, 0, 0, h) is a unit
    // quaternion for 90 degrees. With (3, 0, 0, 3) taken as it stands, the usual 1 - 2(y*y + z*z)
    // would give 1 - 18 = -17 for m00 where 0 is right.
    const double h = std::sqrt(0.5);
    const Case cases[] = {
        {{0, 0, 0, 0}, 1, 0, 0},        // zero: identity
        {{2, 0, 0, 0}, 1, 0, 0},        // scaled identity, not a scaling matrix
        {{h, 0, 0, h}, 0, -1, 1},       // 90 degrees about z
        {{3, 0, 0, 3}, 0, -1, 1},       // the same, unnormalised
    };
    for (const Case& c : cases) {
        double m[3][3];
        quaternion_matrix(c.q, m);
        EXPECT_NEAR(m[0][0], c.m00, 1e-12);
        EXPECT_NEAR(m[0][1], c.m01, 1e-12);
        EXPECT_NEAR(m[1][0], c.m10, 1e-12);
        EXPECT_NEAR(m[2][2], 1, 1e-12);
    }
}

TEST(PointSource, ColourNormalisation) {
    struct Case {
        double v, lo, hi;
        int want;
    };
    // 300 lies above its maximum and must stop at 255 instead of wrapping round in the byte. 32768
    // of 65535 scales to 127.502, so the expected 128 also fixes that the result is rounded and
    // not cut off.
    const Case cases[] = {
        {255, 0, 255, 255}, {128, 0, 255, 128}, {300, 0, 255, 255}, {0, 0, 255, 0},
        {0x1234, 0, 0, 0x12},  // degenerate limits: high byte
        {65535, 0, 65535, 255}, {32768, 0, 65535, 128},
    };
    for (const Case& c : cases) EXPECT_EQ(normalise_colour(c.v, c.lo, c.hi), c.want) << c.v;
}

// Two scans, one coloured with limits 0..255 and one posed and uncoloured:
// every record carries colour, invalid points are skipped, and the pose's
// unnormalised quaternion only rotates.
TEST(PointSource, E57ScansWithPoseColourAndInvalidPoints) {
    E57FixtureScan a;
    a.records = 3;
    // Each field pairs its XML description with a stream of one value per record. The middle
    // record has state 2 and must vanish from the output together with its colour, or the colours
    // of later points would no longer match their positions.
    a.fields = {{"<cartesianX type=\"Float\" precision=\"single\"/>", float_stream({1.5f, 2.5f, 3.5f})},
                {"<cartesianY type=\"Float\" precision=\"single\"/>", float_stream({0, 0, 0})},
                {"<cartesianZ type=\"Float\" precision=\"single\"/>", float_stream({0, 0, 0})},
                {"<cartesianInvalidState type=\"Integer\" minimum=\"0\" maximum=\"2\"/>", int_stream({0, 2, 0}, 0, 2)},
                {"<colorRed type=\"Integer\" minimum=\"0\" maximum=\"255\"/>", int_stream({255, 0, 128}, 0, 8)},
                {"<colorGreen type=\"Integer\" minimum=\"0\" maximum=\"255\"/>", int_stream({0, 0, 128}, 0, 8)},
                {"<colorBlue type=\"Integer\" minimum=\"0\" maximum=\"255\"/>", int_stream({0, 0, 255}, 0, 8)}};
    // Red's minimum is an empty element and green and blue state none at all; both forms must
    // count as 0. Only then does 128 in a range up to 255 come out as 128.
    a.extra_xml = "<colorLimits type=\"Structure\"><colorRedMinimum type=\"Integer\"/><colorRedMaximum "
                  "type=\"Integer\">255</colorRedMaximum><colorGreenMaximum type=\"Integer\">255</colorGreenMaximum>"
                  "<colorBlueMaximum type=\"Integer\">255</colorBlueMaximum></colorLimits>";
    E57FixtureScan b;
    b.records = 1;
    b.fields = {{"<cartesianX type=\"Float\" precision=\"single\"/>", float_stream({1})},
                {"<cartesianY type=\"Float\" precision=\"single\"/>", float_stream({0})},
                {"<cartesianZ type=\"Float\" precision=\"single\"/>", float_stream({0})}};
    // The quaternion (5, 0, 0, 5) is far from unit length, and its empty x and y stand for 0.
    // After normalising it is a quarter turn about z, applied before the translation of 1 in x.
    b.extra_xml = "<pose type=\"Structure\"><rotation type=\"Structure\"><w type=\"Float\">5</w><x type=\"Float\"/>"
                  "<y type=\"Float\"/><z type=\"Float\">5</z></rotation><translation type=\"Structure\"><x "
                  "type=\"Float\">1</x><y type=\"Float\">0</y><z type=\"Float\">0</z></translation></pose>";
    TempDir dir;
    write_bytes(dir.path / "two.e57", make_e57({a, b}));
    std::vector<double> fractions;
    const SourceSummary s = import_e57(dir.path / "two.e57", true, dir.path / "spill.bin",
                                       [&](double f) { fractions.push_back(f); });
    ASSERT_EQ(s.code, 0) << s.message;
    EXPECT_TRUE(s.has_colour);
    EXPECT_FALSE(s.has_intensity);
    EXPECT_EQ(s.point_count, 3u);
    // The first point's x of 1.5 rounded down. One origin serves the whole file, so the points of
    // the second scan are measured from it too.
    EXPECT_EQ(s.origin[0], 1);
    ASSERT_FALSE(fractions.empty());
    // Progress has to end on exactly 1.0, whatever steps were reported before it.
    EXPECT_EQ(fractions.back(), 1.0);
    const auto recs = spill_records(dir.path / "spill.bin", true, false);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_FLOAT_EQ(recs[0].x, 0.5f);
    // Red 255 in the lowest byte, with the constant 0xFF on top.
    EXPECT_EQ(recs[0].colour, 0xFF0000FFu);
    EXPECT_FLOAT_EQ(recs[1].x, 2.5f);  // 3.5: the invalid second point was skipped
    EXPECT_EQ(recs[1].colour, 0xFFFF8080u);
    // (1, 0, 0) turned 90 degrees about z, then moved by (1, 0, 0): (1, 1, 0).
    EXPECT_NEAR(recs[2].x, 0.0f, 1e-6);
    // The posed point is (1, 1, 0) in the world, and taking off the origin's 1 in x leaves (0, 1,
    // 0).
    EXPECT_NEAR(recs[2].y, 1.0f, 1e-6);
    // The second scan has no colour, but the file does, so every record needs a colour field.
    // Points without one are white.
    EXPECT_EQ(recs[2].colour, 0xFFFFFFFFu);
}

TEST(PointSource, E57SphericalScansBecomeCartesian) {
    // Range 2 at azimuth 90 degrees: (0, 2, 0); range 1 straight up: (0, 0, 1);
    // the third point is flagged invalid.
    const float half_pi = 1.57079632679f;
    E57FixtureScan a;
    a.records = 3;
    // The last record has state 1, where the Cartesian test uses 2, so between them the tests show
    // that both nonzero states drop a point.
    a.fields = {{"<sphericalRange type=\"Float\" precision=\"single\"/>", float_stream({2.0f, 1.0f, 5.0f})},
                {"<sphericalAzimuth type=\"Float\" precision=\"single\"/>", float_stream({half_pi, 0.0f, 0.0f})},
                {"<sphericalElevation type=\"Float\" precision=\"single\"/>", float_stream({0.0f, half_pi, 0.0f})},
                {"<sphericalInvalidState type=\"Integer\" minimum=\"0\" maximum=\"2\"/>", int_stream({0, 0, 1}, 0, 2)}};
    TempDir dir;
    write_bytes(dir.path / "sphere.e57", make_e57({a}));
    const SourceSummary s = import_e57(dir.path / "sphere.e57", true, dir.path / "spill.bin", {});
    ASSERT_EQ(s.code, 0) << s.message;
    EXPECT_EQ(s.point_count, 2u);
    // The float nearest to half pi is slightly above it, so its cosine is about -4.4e-8 instead of
    // 0. A first x just below 0 rounds down to an origin of -1, which makes absolute positions a
    // poor thing to check.
    const auto recs = spill_records(dir.path / "spill.bin", false, false);
    ASSERT_EQ(recs.size(), 2u);
    // The origin shift is whole units, so compare positions relative to the first point.
    EXPECT_NEAR(recs[1].x - recs[0].x, 0.0f, 1e-5);
    EXPECT_NEAR(recs[1].y - recs[0].y, -2.0f, 1e-5);
    EXPECT_NEAR(recs[1].z - recs[0].z, 1.0f, 1e-5);

    // A range without azimuth and elevation gives no position, and there are no Cartesian fields
    // to fall back on. The import must fail and name what it looked for.
    E57FixtureScan none;
    none.records = 1;
    none.fields = {{"<sphericalRange type=\"Float\" precision=\"single\"/>", float_stream({2.0f})}};
    write_bytes(dir.path / "none.e57", make_e57({none}));
    const SourceSummary bad = import_e57(dir.path / "none.e57", true, dir.path / "spill2.bin", {});
    EXPECT_NE(bad.code, 0);
    EXPECT_NE(bad.message.find("nor sphericalRange/Azimuth/Elevation"), std::string::npos) << bad.message;
}

}  // namespace
}  // namespace tiler

namespace tiler {
namespace {

using namespace tiler::testing;

// Many blocks of a LAS file pass through the spill file while the next ones
// are read: every point must arrive once, in file order, and the bounds
// must cover them all.
TEST(PointSource, LargeLasKeepsFileOrderAcrossBlocks) {
    TempDir dir;
    LasFixture f;
    f.format = 2;
    const size_t n = 200003;  // several blocks and a short last one
    f.points.resize(n);
    for (size_t i = 0; i < n; ++i) {
        LasFixturePoint& p = f.points[i];
        // x and y together spell out the index: point 123456 has x 456 and y 123. A block that was
        // lost, doubled or out of place therefore shows in the positions, even though the 16-bit
        // intensity starts again after 65536 points.
        p.x = static_cast<int32_t>(i % 1000);
        p.y = static_cast<int32_t>(i / 1000);
        p.z = static_cast<int32_t>((i * 7) % 113);
        p.intensity = static_cast<uint16_t>(i);
        // Puts the low byte of the index into red's high byte. Point 1 already has 256, so the
        // file turns 16-bit at once and that byte is what the records keep.
        p.rgb[0] = static_cast<uint16_t>(i << 8);
    }
    write_bytes(dir.path / "big.las", make_las(f));
    const auto spill = dir.path / "_spill_root.bin";
    const SourceSummary s = import_las(dir.path / "big.las", true, spill);
    ASSERT_EQ(s.code, 0) << s.message;
    ASSERT_EQ(s.point_count, n);
    const auto recs = spill_records(spill, true, true);
    ASSERT_EQ(recs.size(), n);
    for (size_t i = 0; i < n; ++i) {
        const LasFixturePoint& p = f.points[i];
        // ASSERT stops at the first bad point; after a shift in the order nearly every later one
        // would fail as well.
        ASSERT_EQ(recs[i].intensity, static_cast<float>(p.intensity)) << i;
        ASSERT_EQ(recs[i].colour & 0xFF, (p.rgb[0] >> 8) & 0xFFu) << i;
        ASSERT_NEAR(recs[i].x, p.x * 0.01 - s.origin[0], 1e-3) << i;
        ASSERT_NEAR(recs[i].y, p.y * 0.01 - s.origin[1], 1e-3) << i;
    }
    EXPECT_EQ(s.bounds.min[0], 0.0f);
    EXPECT_NEAR(s.bounds.max[0], 9.99f, 1e-4);
    // The integer division gives the last row, 200002 / 1000 = 200, so the largest y is 2.0.
    EXPECT_NEAR(s.bounds.max[1], (n - 1) / 1000 * 0.01, 1e-4);
}

// A LAZ batch larger than one conversion slice gives the spill file of the
// same points read from LAS, byte for byte.
TEST(PointSource, LazBatchesGiveTheSameSpillAsLas) {
    TempDir dir;
    LasFixture f;
    f.format = 2;
    f.points.resize(150001);
    for (size_t i = 0; i < f.points.size(); ++i) {
        LasFixturePoint& p = f.points[i];
        // The steps of 7919 make x jump about while y rises by one, so no two points coincide and
        // any change of order changes the bytes.
        p.x = static_cast<int32_t>((i * 7919) % 100000);
        p.y = static_cast<int32_t>(i);
        p.z = static_cast<int32_t>(i % 977);
        p.intensity = static_cast<uint16_t>(i * 3);
        p.rgb[0] = static_cast<uint16_t>(i << 4);
        p.rgb[1] = static_cast<uint16_t>(i << 7);
        p.rgb[2] = static_cast<uint16_t>(i);
    }
    const std::vector<unsigned char> las = make_las(f);
    write_bytes(dir.path / "p.las", las);
    LazWriteHeader h;
    h.version_minor = 2;
    h.point_format = 2;
    h.record_length = 26;
    for (int a = 0; a < 3; ++a) h.scale[a] = f.scale[a];
    LazWriter w;
    ASSERT_TRUE(w.open(dir.path / "p.laz", h)) << w.error();
    for (size_t i = 0; i < f.points.size(); ++i) w.add(las.data() + 227 + i * 26);
    ASSERT_TRUE(w.close()) << w.error();
    const SourceSummary a = import_las(dir.path / "p.las", false, dir.path / "las.bin");
    const SourceSummary b = import_las(dir.path / "p.laz", false, dir.path / "laz.bin");
    ASSERT_EQ(a.code, 0) << a.message;
    ASSERT_EQ(b.code, 0) << b.message;
    EXPECT_EQ(b.point_count, f.points.size());
    // 12 bytes of position, 4 of colour and 4 of intensity for each point.
    EXPECT_EQ(std::filesystem::file_size(dir.path / "laz.bin"), f.points.size() * 20);
    EXPECT_TRUE(read_bytes(dir.path / "las.bin") == read_bytes(dir.path / "laz.bin"));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(a.bounds.min[k], b.bounds.min[k]);
        EXPECT_EQ(a.bounds.max[k], b.bounds.max[k]);
    }
}

// Reads that mix small pieces with ones larger than the file's buffer must
// give the bytes in order, and the end of the file short.
TEST(FileIo, ReadsOfEverySizeKeepTheBytesInOrder) {
    TempDir dir;
    std::vector<unsigned char> bytes(300001);
    // The i / 251 term keeps the pattern from repeating every 256 bytes. A piece misplaced by 256
    // adds 1 or 2 to each value and one misplaced by 65536 adds 5 or 6, so both show up.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>((i * 31 + i / 251) & 0xFF);
    write_bytes(dir.path / "b.bin", bytes);
    InFile in;
    ASSERT_TRUE(in.open(dir.path / "b.bin"));
    std::vector<unsigned char> got;
    const size_t sizes[] = {7, 40000, 3, 32768, 100000, 1, 65536, 200000};
    for (size_t want : sizes) {
        std::vector<unsigned char> piece(want);
        // Trims the piece to the bytes delivered. The seven earlier reads take 238315 bytes, so
        // the last one asks for 200000 and gets the remaining 61686.
        piece.resize(in.read_some(piece.data(), want));
        got.insert(got.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
    unsigned char extra;
    EXPECT_EQ(in.read_some(&extra, 1), 0u);
    // Seeks back after the end has been met: the reader must deliver again from byte 5 and not
    // from what its buffer last held.
    ASSERT_TRUE(in.seek(5));
    std::vector<unsigned char> again(70000);
    ASSERT_TRUE(in.read(again.data(), again.size()));
    EXPECT_TRUE(std::equal(again.begin(), again.end(), bytes.begin() + 5));
}

}  // namespace
}  // namespace tiler

namespace tiler {
namespace {

using namespace tiler::testing;

// What one import and build leave behind. When the import fails, ok stays false and error stays
// empty, so the summary's code has to be looked at first.
struct Tiles {
    SourceSummary summary;
    std::vector<TileNode> nodes;
    std::string error;
    bool ok = false;
    bool counted = false;  // the import counted the root's octants
};

// Imports `las` and builds its tiles into dir / out: from the root spill
// file, or with `again` from the LAS file itself.
Tiles tile_las(const std::filesystem::path& las, const std::filesystem::path& dir, const std::string& out, bool z_up,
               uint32_t per_node, bool again) {
    Tiles t;
    const auto spill = dir / (out + "_spill_root.bin");
    const auto out_dir = dir / out;
    std::filesystem::create_directories(out_dir);
    LasRecords records;
    // Has to be set before import_las, since the measuring pass counts the root's octants under
    // this budget while it reads the points.
    records.per_node = per_node;  // as the run sets it
    t.summary = import_las(las, z_up, spill, {}, again ? &records : nullptr);
    // Stays false without `again`, as the import then never sees these records.
    t.counted = records.counted_;
    if (t.summary.code != 0) return t;
    EXPECT_EQ(records.is_open(), again);
    EXPECT_EQ(std::filesystem::exists(spill), !again) << "a spill file only when the LAS file is not read again";
    const SourceSummary& s = t.summary;
    const OctreeLimits limits{per_node, 12};
    // Both calls take the same bounds, counts and limits, so the tiles can differ only through
    // where the points are read from. `records` must live until the build is over, because the
    // points come out of its file.
    t.ok = again ? build_octree(records, s.bounds, s.point_count, s.has_colour, s.has_intensity, limits, out_dir,
                                t.nodes, t.error)
                 : build_octree(spill, s.bounds, s.point_count, s.has_colour, s.has_intensity, limits, out_dir,
                                t.nodes, t.error);
    return t;
}

// Reading a LAS file again in place of its root spill file gives the same
// import and, byte for byte, the same tiles: points on the centre planes of
// several levels, scale factors that run backwards, positions far from
// zero, both up axes, a colour depth that turns at the last point, points
// without colour, and trees from a single tile to many levels with spill
// files below the root's pass. Each file states its extent in the header
// in several ways: not at all, exactly (the import then counts the root's
// octants for the build), and wrongly, a point outside it or the extent
// wider than the points; a wrong extent changes nothing.
TEST(PointSource, LasReadAgainGivesTheTilesOfItsSpillFile) {
    struct Case {
        const char* name;
        double scale[3], offset[3];
        bool z_up;
        uint32_t per_node;
        bool wide_at_end;
        uint16_t record_length = 0;  // 0: the format's own
        uint8_t format = 2;
    };
    const Case cases[] = {
        {"plain", {0.01, 0.01, 0.01}, {0, 0, 0}, false, 50, false},
        {"z up, deep", {0.01, 0.01, 0.01}, {0, 0, 0}, true, 7, true},
        {"backwards", {-0.01, 0.001, -0.1}, {0, 0, 0}, false, 50, false},
        {"far from zero", {0.001, 0.001, 0.001}, {500000.123, 6000000.5, -20.25}, true, 300, true},
        {"one split", {0.01, 0.01, 0.01}, {0, 0, 0}, false, 20000, false},
        {"one tile", {0.01, 0.01, 0.01}, {0, 0, 0}, true, 100000, true},
        {"extra bytes", {0.01, 0.01, 0.01}, {0, 0, 0}, false, 50, false, 400},
        {"no colour", {0.001, 0.001, 0.001}, {500000.123, 6000000.5, -20.25}, false, 50, false, 0, 1},
        {"no colour, z up", {0.01, 0.01, 0.01}, {0, 0, 0}, true, 300, false, 0, 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        LasFixture f;
        f.format = c.format;
        // A length above the format's own leaves unused bytes after the fields of each point, so a
        // reader has to step by the record length and not by the size of the fields.
        f.record_length = c.record_length;
        for (int a = 0; a < 3; ++a) {
            f.scale[a] = c.scale[a];
            f.offset[a] = c.offset[a];
        }
        // The first point and the extremes make the root's centre the
        // first point, and the lattice puts points on the planes below.
        constexpr int32_t R = 40000;
        f.points.push_back({0, 0, 0, 1, {0, 0, 0}});
        f.points.push_back({-R, -R, -R, 2, {1, 2, 3}});
        f.points.push_back({R, R, R, 3, {4, 5, 6}});
        // A fixed seed, set anew for each case, gives every case the same points and makes a
        // failure repeatable. The shift drops the low bits, which in a generator modulo a power of
        // two repeat after very few steps.
        uint32_t s = 12345;
        auto rnd = [&] { s = s * 1664525u + 1013904223u; return s >> 8; };
        for (int i = 0; i < 30000; ++i) {
            LasFixturePoint p;
            const int kind = i % 4;
            // Multiples of 5000 from -40000 to 40000. They fall on the planes that halve the
            // extent again and again: 0, then 20000 either way, then 10000 and 30000, then the odd
            // multiples of 5000.
            auto lattice = [&] { return static_cast<int32_t>(rnd() % 17) * (R / 8) - R; };
            // Never leaves -40000 to 40000, nor does the lattice or the cluster, so the two corner
            // points added above remain the extremes.
            auto spread = [&] { return static_cast<int32_t>(rnd() % (2 * R + 1)) - R; };
            if (kind == 0) {
                p.x = lattice();
                p.y = lattice();
                p.z = lattice();
            } else if (kind == 1) {  // a dense cluster
                p.x = 1234 + static_cast<int32_t>(rnd() % 50);
                p.y = -777 + static_cast<int32_t>(rnd() % 50);
                p.z = 5 + static_cast<int32_t>(rnd() % 50);
            } else {
                p.x = spread();
                p.y = spread();
                p.z = spread();
            }
            p.intensity = static_cast<uint16_t>(rnd());
            for (auto& v : p.rgb) v = static_cast<uint16_t>(rnd() % 256);
            f.points.push_back(p);
        }
        // All other channel values are at most 255, so the depth is settled only by the very last
        // record, after the rest have been read as 8-bit.
        if (c.wide_at_end) f.points.back().rgb[1] = 40000;
        const auto las = dir.path / "scan.las";
        const std::vector<unsigned char> bytes = make_las(f);
        int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
        for (const LasFixturePoint& p : f.points) {
            const int32_t v[3] = {p.x, p.y, p.z};
            for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
        }
        struct Extent {
            const char* name;
            bool stated;
            int32_t low_shift[3], high_shift[3];  // integer steps off the points' own extremes
            bool counted;                         // the import counts the root's octants
        };
        // Only an extent equal to the measured one may keep the count, and only when the root has
        // to be split: the file holds 3 + 30000 = 30003 points, so a budget of 100000 gives a
        // single tile and no count. The third entry ends one step short of the highest y, the
        // fourth reaches 3 and 700 steps too far.
        const Extent extents[] = {
            {"no extent", false, {0, 0, 0}, {0, 0, 0}, false},
            {"exact extent", true, {0, 0, 0}, {0, 0, 0}, c.per_node < 30003},
            {"a point outside", true, {0, 0, 0}, {0, -1, 0}, false},
            {"wider extent", true, {-3, 0, 0}, {0, 0, 700}, false},
        };
        write_bytes(las, bytes);
        // The tiles to compare with are built once, from the file without a stated extent, and
        // serve all four variants. The LasRecords of a build is local to tile_las and gone before
        // the loop overwrites the same path.
        const Tiles a = tile_las(las, dir.path, "spill", c.z_up, c.per_node, false);
        for (const Extent& e : extents) {
            SCOPED_TRACE(e.name);
            std::vector<unsigned char> file = bytes;
            for (int k = 0; k < 3 && e.stated; ++k) {
                const double p = (lo[k] + e.low_shift[k]) * c.scale[k] + c.offset[k];
                const double q = (hi[k] + e.high_shift[k]) * c.scale[k] + c.offset[k];
                // With a negative scale the lowest integer gives the highest coordinate: -40000 *
                // -0.01 = 400. The header wants the larger coordinate as the maximum, whichever
                // integer it comes from.
                const double top = std::max(p, q), bottom = std::min(p, q);
                // The header stores the maximum and then the minimum of each axis, 16 bytes an
                // axis, so y's pair goes to 195 and 203.
                std::memcpy(file.data() + 179 + 16 * k, &top, 8);
                std::memcpy(file.data() + 187 + 16 * k, &bottom, 8);
            }
            write_bytes(las, file);
            // Tiles left from the previous variant could otherwise stand in for ones this build
            // failed to write.
            std::filesystem::remove_all(dir.path / "again");
            const Tiles b = tile_las(las, dir.path, "again", c.z_up, c.per_node, true);
            EXPECT_EQ(b.counted, e.counted) << c.name;
            ASSERT_EQ(a.summary.code, 0) << c.name << ": " << a.summary.message;
            ASSERT_EQ(b.summary.code, 0) << c.name << ": " << b.summary.message;
            ASSERT_TRUE(a.ok) << c.name << ": " << a.error;
            ASSERT_TRUE(b.ok) << c.name << ": " << b.error;
            // Compared as bytes, which also tells -0 from 0. That matters here because y up
            // negates an axis.
            EXPECT_EQ(std::memcmp(&a.summary.bounds, &b.summary.bounds, sizeof(BoundingBox)), 0) << c.name;
            for (int k = 0; k < 3; ++k) EXPECT_EQ(a.summary.origin[k], b.summary.origin[k]) << c.name;
            EXPECT_EQ(a.summary.point_count, b.summary.point_count) << c.name;
            EXPECT_EQ(a.summary.wide_colour, c.wide_at_end) << c.name;
            EXPECT_EQ(b.summary.wide_colour, c.wide_at_end) << c.name;
            ASSERT_EQ(a.nodes.size(), b.nodes.size()) << c.name;
            if (c.per_node < 1000) {
                // The root, its 8 children and their 64 children make 73 nodes, so a larger tree
                // must reach a fourth level.
                EXPECT_GT(a.nodes.size(), 73u) << c.name << ": deeper than the root's pass";
            }
            for (size_t i = 0; i < a.nodes.size(); ++i) {
                // Nodes are matched by index, so both builds must also list them in the same
                // order.
                const TileNode &x = a.nodes[i], &y = b.nodes[i];
                EXPECT_EQ(x.parent, y.parent) << c.name << " " << i;
                EXPECT_EQ(x.children, y.children) << c.name << " " << i;
                EXPECT_EQ(x.point_count, y.point_count) << c.name << " " << i;
                EXPECT_EQ(std::memcmp(&x.bounds, &y.bounds, sizeof(BoundingBox)), 0) << c.name << " " << i;
                ASSERT_EQ(read_bytes(dir.path / "spill" / x.file), read_bytes(dir.path / "again" / y.file))
                    << c.name << " " << x.file;
            }
        }
    }
}

// A LAS file that shrinks between the import and the tiles is reported by
// name, not read past its end.
TEST(PointSource, LasReadAgainReportsAShortFile) {
    TempDir dir;
    LasFixture f;
    for (int i = 0; i < 5000; ++i) f.points.push_back({i, i % 7, i % 13, 0, {}});
    const auto las = dir.path / "scan.las";
    write_bytes(las, make_las(f));
    LasRecords records;
    const SourceSummary s = import_las(las, false, dir.path / "unused.bin", {}, &records);
    ASSERT_EQ(s.code, 0) << s.message;
    // Takes 2000 bytes off the end after the import has noted 5000 points, so the last records it
    // counted are gone. On POSIX systems, touching a mapped page that lies wholly past the end of
    // its file raises a signal instead of returning an error, so the length has to be checked
    // before the records are read.
    std::filesystem::resize_file(las, std::filesystem::file_size(las) - 20 * 100);
    std::vector<TileNode> nodes;
    std::string error;
    EXPECT_FALSE(build_octree(records, s.bounds, s.point_count, false, true, {100, 12}, dir.path, nodes, error));
    // The whole message is compared, as the user has to learn which file came up short.
    EXPECT_EQ(error, "unexpected end of '" + las.string() + "'");
}

}  // namespace
}  // namespace tiler
