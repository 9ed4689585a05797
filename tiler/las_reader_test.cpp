/*
 * Checks LasReader from outside: tests write small LAS files from a LasFixture into a temporary
 * directory, open them and compare what comes back. Good files go through read_all, which drains
 * the reader in small blocks and can hand back the header. Bad files are tables of cases, where a
 * SourceError must carry both the expected reason and the file's path. The last test runs over
 * sample files if they are present and is skipped otherwise.
 */
#include "tiler/las_reader.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/temp_dir.h"
#include "tiler/test_fixtures.h"

namespace tiler {
namespace {

using testing::LasFixture;

// Uses EXPECT_TRUE because ASSERT_TRUE needs a function that returns void, so a failed open is
// recorded but does not stop the loop below. A SourceError passes through to the calling test.
std::vector<LasPoint> read_all(const std::filesystem::path& p, LasHeader* h = nullptr) {
    LasReader r;
    EXPECT_TRUE(r.open(p));
    if (h) *h = r.header();
    // Blocks of three make a four-point file take reads of 3, 1 and 0, so carrying on between
    // blocks and the short last block are both covered.
    std::vector<LasPoint> all, block;
    while (size_t n = r.read(block, 3)) all.insert(all.end(), block.begin(), block.begin() + static_cast<long>(n));
    return all;
}

TEST(LasReader, EveryPointFormatDecodesPositionIntensityAndColour) {
    TempDir dir;
    for (uint8_t format = 0; format <= 10; ++format) {
        for (uint16_t extra : {0, 7}) {  // extra bytes after each record are skipped
            LasFixture f;
            // Point formats 6 to 10 exist only from LAS 1.4 on.
            f.minor = format >= 6 ? 4 : 2;
            f.format = format;
            f.record_length = static_cast<uint16_t>(testing::las_fixture_min_length(format) + extra);
            f.scale[0] = 0.001;
            f.offset[0] = 1000;
            f.offset[2] = -5;
            f.points = {{100, -200, 300, 17, {256, 512, 65535}}, {-1, 0, 1, 65535, {1, 2, 3}},
                        {0, 0, 0, 0, {0, 0, 0}},                  {5, 5, 5, 5, {5, 5, 5}}};
            const auto path = dir.path / ("f" + std::to_string(format) + "_" + std::to_string(extra) + ".las");
            testing::write_bytes(path, testing::make_las(f));
            LasHeader h;
            const auto pts = read_all(path, &h);
            // Stops here on a wrong count, as the checks below index the points.
            ASSERT_EQ(pts.size(), 4u) << int(format);
            EXPECT_EQ(h.point_count, 4u);
            EXPECT_EQ(h.has_rgb, format == 2 || format == 3 || format == 5 || format == 7 || format == 8 || format == 10);
            // x is 100 * 0.001 + 1000 = 1000.1. The other axes keep the fixture's scale of 0.01: y
            // is -200 * 0.01 = -2, and z is 300 * 0.01 - 5 = -2.
            EXPECT_DOUBLE_EQ(pts[0].x, 1000.1);
            EXPECT_DOUBLE_EQ(pts[0].y, -2.0);
            EXPECT_DOUBLE_EQ(pts[0].z, -2.0);
            EXPECT_DOUBLE_EQ(pts[1].x, 999.999);
            EXPECT_EQ(pts[0].intensity, 17);
            EXPECT_EQ(pts[1].intensity, 65535);
            if (h.has_rgb) {
                // 256 has an empty low byte, so colour cut to eight bits or read with its bytes
                // swapped would not match; 65535 covers the top of the range.
                EXPECT_EQ(pts[0].rgb[0], 256);
                EXPECT_EQ(pts[0].rgb[2], 65535);
            }
        }
    }
}

TEST(LasReader, RefusesBrokenFilesWithTheReason) {
    TempDir dir;
    LasFixture ok;
    ok.points.resize(10);
    const auto good = testing::make_las(ok);
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* says;
    };
    // Copies the good file and changes one byte, so a case differs from a readable file only
    // there.
    auto with = [&](size_t at, unsigned char v) {
        auto b = good;
        b[at] = v;
        return b;
    };
    // Byte 25 is the minor version, 104 the point format and 105 the low byte of the record
    // length. A length of 19 is one short of the 20 bytes of format 0, the smallest record, and
    // 0x80 sets the compression bit.
    std::vector<Case> cases = {
        {"truncated", std::vector<unsigned char>(good.begin(), good.end() - 5), "truncated"},
        {"signature", with(0, 'X'), "no LASF signature"},
        {"format", with(104, 11), "unsupported point format 11"},
        {"short-records", with(105, 19), "record length 19"},
        {"header-only", std::vector<unsigned char>(good.begin(), good.begin() + 100), "too short"},
        {"laz", with(104, 0x80), "LAZ-compressed"},
        {"version", with(25, 9), "unsupported LAS version 1.9"},
    };
    for (const Case& c : cases) {
        const auto path = dir.path / (std::string(c.name) + ".las");
        testing::write_bytes(path, c.bytes);
        LasReader r;
        try {
            r.open(path);
            std::vector<LasPoint> block;
            // The reason may come from open or only from reading: the truncated file has a whole
            // header, and just its last record is cut short.
            while (r.read(block, 1000)) {}
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const SourceError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
        }
    }
}

// Scale factors and offsets turn every integer coordinate into a position,
// so one that is not a finite number (or a scale of 0) is refused at the
// header, naming the field, before any point is read.
TEST(LasReader, ScalesAndOffsetsMustBeFinite) {
    TempDir dir;
    const double inf = HUGE_VAL, nan = std::nan("");
    struct Case {
        const char* name;
        int field;  // 0-2 scale x, y, z; 3-5 offset x, y, z
        double value;
        const char* says;
    };
    // The messages are matched as substrings, so an entry may give only the part that matters.
    // Multiples of 1e-40 or 5e-324 are still distinct as doubles, so the last two entries hold the
    // reader to a stricter limit than double precision.
    const Case cases[] = {
        {"scale-nan", 0, nan, "its x scale factor is nan; a scale factor must be a finite number other than 0"},
        {"scale-inf", 1, inf, "its y scale factor is inf;"},
        {"scale-minus-inf", 2, -inf, "its z scale factor is -inf;"},
        {"scale-zero", 0, 0.0, "its x scale factor is 0;"},
        {"scale-minus-zero", 2, -0.0, "its z scale factor is -0;"},
        {"offset-nan", 3, nan, "its x offset is nan; an offset must be a finite number"},
        {"offset-inf", 5, -inf, "its z offset is -inf;"},
        {"scale-overflows", 1, 1e300, "its y scale factor 1e+300 and offset 0 give coordinates beyond the range of a double"},
        {"offset-overflows", 4, 1.7e308, "give coordinates beyond the range of a double"},
        // Finite, but every x lands on one value.
        {"offset-swamps-scale", 3, 1e300,
         "its x scale factor 0.01 and offset 1e+300 do not give distinct coordinates for the 32-bit integers"},
        {"scale-denormal", 2, 5e-324, "its z scale factor 4.94066e-324 and offset 0 do not give distinct coordinates"},
        {"scale-below-float", 0, 1e-40, "its x scale factor 1e-40 and offset 0 do not give distinct coordinates"},
    };
    for (const Case& c : cases) {
        LasFixture f;
        f.points.resize(2);
        if (c.field < 3) f.scale[c.field] = c.value;
        else f.offset[c.field - 3] = c.value;
        // With a y scale of 0.01 an offset of 1.7e308 would stay finite, so the scale is raised
        // too: 1e300 * 2^31 is about 2.1e309, beyond the largest double of about 1.8e308.
        if (c.field == 4) f.scale[1] = 1e300;
        const auto path = dir.path / (std::string(c.name) + ".las");
        testing::write_bytes(path, testing::make_las(f));
        LasReader r;
        try {
            r.open(path);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const SourceError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
        }
    }
    // Large but finite: the extreme coordinates stay within a double, each
    // integer on its own value.
    LasFixture f;
    f.points.resize(1);
    // x reaches about 1e290 * 2^31 = 2.1e299. y reaches about 2.2e301, where neighbouring doubles
    // are less than 1e286 apart, far finer than its step of 1e292.
    f.scale[0] = 1e290;
    f.scale[1] = 1e292;
    f.offset[1] = -1e300;
    testing::write_bytes(dir.path / "large.las", testing::make_las(f));
    EXPECT_EQ(read_all(dir.path / "large.las").size(), 1u);
}

TEST(LasReader, Las14UsesTheSixtyFourBitCount) {
    TempDir dir;
    LasFixture f;
    f.minor = 4;
    f.format = 6;
    f.points.resize(3);
    testing::write_bytes(dir.path / "a.las", testing::make_las(f));
    LasHeader h;
    EXPECT_EQ(read_all(dir.path / "a.las", &h).size(), 3u);
    EXPECT_EQ(h.point_count, 3u);
}

TEST(LasReader, MissingFileIsNotOpened) {
    LasReader r;
    // A missing file gives false, not a SourceError, so callers can tell it from a malformed one.
    EXPECT_FALSE(r.open("/nonexistent/file.las"));
}

TEST(LasReader, SampleFilesReadTheirHeaderCount) {
    const std::filesystem::path dir = KORVAN_SOURCE_DIR "/../shared/testdata/las";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no sample data at " << dir;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        // The comparison is case-sensitive, so .LAS files are passed over as well as .laz ones.
        if (e.path().extension() != ".las") continue;
        LasHeader h;
        const auto pts = read_all(e.path(), &h);
        EXPECT_EQ(pts.size(), h.point_count) << e.path();
    }
}

}  // namespace
}  // namespace tiler
