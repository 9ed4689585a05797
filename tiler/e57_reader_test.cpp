/*
 * Checks the CRC-32C routine and the way from E57File::open, through the parsed prototype and
 * pose, to the columns that E57PointReader fills batch by batch. Apart from the last test, which
 * needs sample files on disk, the E57 tests pair each field's XML element with its packed stream,
 * let make_e57 assemble the bytes, write them to a temporary directory and open the result.
 * Accepted files are compared with the values that went in; refused ones must raise a SourceError.
 * A point reader holds a reference to its E57File, so the file is declared first and outlives it.
 */
#include "tiler/e57_reader.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/temp_dir.h"
#include "tiler/crc32c.h"
#include "tiler/test_fixtures.h"

namespace tiler {
namespace {

using namespace tiler::testing;

// The run of 32 zero bytes tests the register's starting value: a CRC that starts from 0 is left
// unchanged by leading zeros and could not tell such runs apart by length.
TEST(Crc32c, MatchesTheCheckValue) {
    EXPECT_EQ(crc32c("123456789", 9), 0xE3069283u);
    EXPECT_EQ(crc32c("", 0), 0u);
    std::vector<unsigned char> zeros(32, 0);
    EXPECT_EQ(crc32c(zeros.data(), zeros.size()), 0x8A9136AAu);
}

// Fields of several bit widths straddling small packets must decode to the
// values written, whatever the packet boundaries.
TEST(E57Reader, DecodesBitPackedFieldsAcrossPackets) {
    // 301 is not a multiple of 8, so the narrow streams end inside a byte: the 10-bit field takes
    // 3010 bits, 376 bytes and 2 bits, and the 1-bit field 37 bytes and 5 bits.
    const size_t n = 301;
    std::vector<float> xs;
    std::vector<int64_t> ys, zs, flags;
    for (size_t i = 0; i < n; ++i) {
        // Steps of one half from -7 to 143 are exact in a float, which lets the check below
        // compare for equality.
        xs.push_back(static_cast<float>(i) * 0.5f - 7.0f);
        // The cast comes before the subtraction because i is unsigned and would wrap below zero.
        // 37 shares no factor with 1000, so no value repeats within the 301 records and a shifted
        // or skipped one shows up: i = 28 gives 1036 % 1000 - 500 = -464.
        ys.push_back(static_cast<int64_t>(i * 37 % 1000) - 500);  // 10 bits over [-500, 499]
        zs.push_back(static_cast<int64_t>(i));
        flags.push_back(i % 3 == 0);
    }
    E57FixtureScan scan;
    scan.records = n;
    // The order here is the prototype order, which is also the order of the streams inside a
    // packet.
    scan.fields = {
        {"<cartesianX type=\"Float\" precision=\"single\"/>", float_stream(xs)},
        {"<cartesianY type=\"ScaledInteger\" minimum=\"-500\" maximum=\"499\" scale=\"0.01\" offset=\"2\"/>",
         int_stream(ys, -500, 10)},
        {"<cartesianZ type=\"Integer\" minimum=\"0\" maximum=\"4095\"/>", int_stream(zs, 0, 12)},
        {"<cartesianInvalidState type=\"Integer\" minimum=\"0\" maximum=\"1\"/>", int_stream(flags, 0, 1)},
        {"<timeStamp type=\"Integer\" minimum=\"7\" maximum=\"7\"/>", {}},  // zero bits: every value is 7
    };
    // The same records are written once per packet size, so only the places where the streams are
    // cut differ between passes.
    for (size_t packet : {size_t(16), size_t(60), size_t(4096)}) {
        TempDir dir;
        write_bytes(dir.path / "a.e57", make_e57({scan}, packet));
        E57File f;
        ASSERT_TRUE(f.open(dir.path / "a.e57"));
        ASSERT_EQ(f.scans().size(), 1u);
        // 499 - (-500) = 999 is the largest distance from the minimum; it needs 10 bits, since 9
        // reach only 511.
        EXPECT_EQ(f.scans()[0].prototype[1].bits, 10u);
        E57PointReader r(f, 0, {"cartesianX", "cartesianY", "cartesianZ", "cartesianInvalidState", "timeStamp"});
        std::vector<std::vector<double>> cols;
        size_t at = 0;
        // `at` runs on across batches while i restarts at 0 in each, because read fills the
        // columns from the start for every batch.
        while (size_t got = r.read(cols, 64)) {
            for (size_t i = 0; i < got; ++i, ++at) {
                ASSERT_EQ(cols[0][i], xs[at]);
                // Scaling by 0.01 rounds, hence the tolerance. The first record holds -500 and
                // comes out as -500 * 0.01 + 2 = -3.
                ASSERT_NEAR(cols[1][i], static_cast<double>(ys[at]) * 0.01 + 2, 1e-12) << at;
                ASSERT_EQ(cols[2][i], static_cast<double>(zs[at]));
                ASSERT_EQ(cols[3][i], static_cast<double>(flags[at]));
                ASSERT_EQ(cols[4][i], 7.0);
            }
        }
        // Without this count, a reader that stopped early, or returned 0 at once, would pass the
        // loop above.
        EXPECT_EQ(at, n) << "packet " << packet;
    }
}

// Builds a scan with three single-precision coordinates, all 1, at 12 bytes of stream data per
// record.
E57FixtureScan small_scan(size_t n) {
    std::vector<float> v(n, 1.0f);
    E57FixtureScan s;
    s.records = n;
    s.fields = {{"<cartesianX type=\"Float\" precision=\"single\"/>", float_stream(v)},
                {"<cartesianY type=\"Float\" precision=\"single\"/>", float_stream(v)},
                {"<cartesianZ type=\"Float\" precision=\"single\"/>", float_stream(v)}};
    return s;
}

TEST(E57Reader, RefusesBrokenFilesWithTheReason) {
    TempDir dir;
    auto good = make_e57({small_scan(400)});  // more than one page
    // 400 records make 4800 stream bytes, well over one page; the flip at byte 1100 relies on
    // this.
    ASSERT_GT(good.size(), 1024u);
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* says;
    };
    auto flipped = good;
    // Page 1 spans bytes 1024 to 2047 with its checksum in the last four, so this changes one bit
    // of the contents and leaves the stored CRC as it was.
    flipped[1100] ^= 0x40;  // a data byte in page 1
    auto no_z = small_scan(4);
    no_z.fields.pop_back();
    auto short_scan = small_scan(4);
    short_scan.records = 5;  // announces more records than its packets hold
    std::string bad_xml_text = "<e57Root><data3D></e57Root>";
    // The signature case expects the checksum message for page 0: changing the first byte without
    // renewing the CRC is caught as a page error. The tiny case has 100 bytes, less than a single
    // page.
    std::vector<Case> cases = {
        {"crc", flipped, "page 1 fails its CRC-32C check"},
        {"last-page", make_e57({small_scan(4)}, 64, true), "fails its CRC-32C check"},
        {"signature", [&] { auto b = make_e57({small_scan(4)}); b[0] = 'X'; return b; }(), "page 0 fails"},
        {"no-z", make_e57({no_z}), "has neither cartesianX/Y/Z nor sphericalRange/Azimuth/Elevation fields"},
        {"short", make_e57({short_scan}), "ends after fewer records"},
        {"tiny", std::vector<unsigned char>(100, 0), "too short"},
    };
    for (const Case& c : cases) {
        const auto path = dir.path / (std::string(c.name) + ".e57");
        write_bytes(path, c.bytes);
        try {
            // The result of open is not looked at: if it returned false instead of throwing,
            // control would reach ADD_FAILURE and the case would still fail.
            E57File f;
            f.open(path);
            // Points are read to the end as well, because a record count larger than the packets
            // hold shows only once they run out.
            for (size_t s = 0; s < f.scans().size(); ++s) {
                E57PointReader r(f, s, {"cartesianX"});
                std::vector<std::vector<double>> cols;
                while (r.read(cols, 1000)) {}
            }
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const SourceError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
        }
    }
}

// Numbers of the XML section are read whole and must be finite: a lenient
// reading would turn scale="abc" or scale="" into 0 and put every point at
// the offset.
TEST(E57Reader, NumbersThatAreNotFiniteAreRefused) {
    // Only cartesianX receives the attributes under test; Y and Z carry no scale or offset, so a
    // refusal can come only from X.
    auto scaled = [](const std::string& attributes) {
        E57FixtureScan s;
        s.records = 2;
        const std::string f = "type=\"ScaledInteger\" minimum=\"0\" maximum=\"255\"";
        s.fields = {{"<cartesianX " + f + " " + attributes + "/>", int_stream({1, 2}, 0, 8)},
                    {"<cartesianY " + f + "/>", int_stream({1, 2}, 0, 8)},
                    {"<cartesianZ " + f + "/>", int_stream({1, 2}, 0, 8)}};
        return s;
    };
    // Puts the text into the x translation alone, with y and z at a valid 0.
    auto posed = [](const std::string& translation_x) {
        E57FixtureScan s = small_scan(2);
        s.extra_xml = "<pose type=\"Structure\"><translation type=\"Structure\"><x type=\"Float\">" +
                      translation_x + "</x><y type=\"Float\">0</y><z type=\"Float\">0</z></translation></pose>";
        return s;
    };
    struct Case {
        const char* name;
        E57FixtureScan scan;
        const char* says;
    };
    // Overflow and underflow are reported differently: 1e999 becomes infinite and is not finite,
    // while 1e-999 rounds to 0 and meets the rule against a zero scale. In the offset-huge case
    // the integers span only 255 * 0.001 = 0.255, far below the spacing of doubles near 1e300, so
    // every sum rounds to the same coordinate.
    const Case cases[] = {
        {"scale-abc", scaled("scale=\"abc\""), "field cartesianX has scale=\"abc\", which is not a finite number"},
        {"scale-empty", scaled("scale=\"\""), "field cartesianX has scale=\"\", which is not a finite number"},
        {"scale-nan", scaled("scale=\"nan\""), "has scale=\"nan\", which is not a finite number"},
        {"scale-overflow", scaled("scale=\"1e999\""), "has scale=\"1e999\", which is not a finite number"},
        {"scale-zero", scaled("scale=\"0\""), "has scale=\"0\"; a scale must not be 0"},
        {"scale-underflow", scaled("scale=\"1e-999\""), "a scale must not be 0"},
        {"scale-trailing", scaled("scale=\"0.001x\""), "has scale=\"0.001x\""},
        {"offset-inf", scaled("scale=\"0.001\" offset=\"-inf\""), "has offset=\"-inf\", which is not a finite number"},
        // Only decimal numbers: strtod would read these as 16 and 1.
        {"scale-hex", scaled("scale=\"0x10\""), "has scale=\"0x10\", which is not a finite number"},
        {"scale-hex-float", scaled("scale=\"0x1p0\""), "has scale=\"0x1p0\", which is not a finite number"},
        {"offset-hex", scaled("offset=\"-0X2\""), "has offset=\"-0X2\", which is not a finite number"},
        {"scale-bare-point", scaled("scale=\".\""), "has scale=\".\", which is not a finite number"},
        {"scale-bare-exponent", scaled("scale=\"1e\""), "has scale=\"1e\", which is not a finite number"},
        // Scales and offsets whose integers 0..255 collapse onto one value.
        {"scale-denormal", scaled("scale=\"4.9e-324\""),
         "has scale=\"4.9e-324\" and offset=\"\", which do not give distinct finite coordinates for its integers "
         "from 0 to 255"},
        {"offset-huge", scaled("scale=\"0.001\" offset=\"1e300\""), "which do not give distinct finite coordinates"},
        {"pose-nan", posed("NaN"), "pose translation x holds 'NaN', which is not a finite number"},
        {"pose-infinity", posed("infinity"), "holds 'infinity', which is not a finite number"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const auto path = dir.path / (std::string(c.name) + ".e57");
        write_bytes(path, make_e57({c.scan}));
        try {
            E57File f;
            // No point is read here: opening alone has to refuse these numbers.
            f.open(path);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const SourceError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
        }
    }
    // Absent attributes keep their defaults, and spaces around a number are fine.
    write_bytes(dir.path / "plain.e57", make_e57({scaled("scale=\" 0.5 \"")}));
    E57File f;
    ASSERT_TRUE(f.open(dir.path / "plain.e57"));
    EXPECT_EQ(f.scans()[0].prototype[0].scale, 0.5);
    // Index 1 is cartesianY, which the helper writes without a scale.
    EXPECT_EQ(f.scans()[0].prototype[1].scale, 1.0);
    EXPECT_EQ(f.scans()[0].prototype[0].offset, 0.0);
    // Every decimal form is read.
    struct Form { const char* text; double value; };
    for (const Form& form : {Form{"+1.5e-3", 0.0015}, Form{"2.", 2.0}, Form{".25", 0.25}, Form{"1E1", 10.0},
                             Form{"-0.125", -0.125}}) {
        // Each pass overwrites the same file; g is destroyed at the end of the pass, before the
        // next write.
        write_bytes(dir.path / "form.e57", make_e57({scaled(std::string("scale=\"") + form.text + "\"")}));
        E57File g;
        ASSERT_TRUE(g.open(dir.path / "form.e57")) << form.text;
        EXPECT_EQ(g.scans()[0].prototype[0].scale, form.value) << form.text;
    }
}

TEST(E57Reader, ReadsPoseAndColourLimits) {
    auto s = small_scan(2);
    s.extra_xml =
        "<pose type=\"Structure\"><rotation type=\"Structure\"><w type=\"Float\">2</w><x type=\"Float\"/>"
        "<y type=\"Float\"/><z type=\"Float\">0</z></rotation><translation type=\"Structure\">"
        "<x type=\"Float\">10</x><y type=\"ScaledInteger\" scale=\"0.5\">4</y><z type=\"Integer\">-3</z>"
        "</translation></pose>";
    TempDir dir;
    write_bytes(dir.path / "p.e57", make_e57({s}));
    E57File f;
    ASSERT_TRUE(f.open(dir.path / "p.e57"));
    const E57Scan& sc = f.scans()[0];
    // The quaternion is kept as stored, not normalised: w stays 2.
    EXPECT_EQ(sc.rotation[0], 2.0);
    EXPECT_EQ(sc.translation[0], 10.0);
    // A pose number may be a ScaledInteger too: 4 * 0.5 = 2.
    EXPECT_EQ(sc.translation[1], 2.0);
    EXPECT_EQ(sc.translation[2], -3.0);
    EXPECT_FALSE(sc.has_colour);
}

TEST(E57Reader, SampleFiles) {
    const std::filesystem::path dir = KORVAN_SOURCE_DIR "/../shared/testdata/e57";
    // GTEST_SKIP leaves the test at once, so a checkout without the samples does not fail.
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no sample data at " << dir;
    E57File bunny;
    ASSERT_TRUE(bunny.open(dir / "bunnyInt32.e57"));
    ASSERT_EQ(bunny.scans().size(), 1u);
    E57PointReader r(bunny, 0, {"cartesianX", "cartesianY", "cartesianZ"});
    std::vector<std::vector<double>> cols;
    size_t total = 0;
    // The extremes start inverted, so the first point replaces both as long as coordinates stay
    // within 1e9 of the origin.
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    while (size_t n = r.read(cols, 65536)) {
        for (size_t i = 0; i < n; ++i)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], cols[static_cast<size_t>(a)][i]);
                hi[a] = std::max(hi[a], cols[static_cast<size_t>(a)][i]);
            }
        total += n;
    }
    EXPECT_EQ(total, 30571u);
    // The scan's own cartesianBounds in its XML.
    EXPECT_NEAR(lo[0], -0.094689, 1e-9);
    EXPECT_NEAR(hi[1], 0.187321, 1e-9);
    EXPECT_NEAR(lo[2], -0.061873, 1e-9);

    // A missing file would not pass unnoticed: open returns false for it, and EXPECT_THROW demands
    // the exception.
    for (const char* broken : {"bad-crc.e57", "InvalidCVHeader.e57"}) {
        E57File f;
        EXPECT_THROW(f.open(dir / broken), SourceError) << broken;
    }
}

}  // namespace
}  // namespace tiler
