#include "tiler/source_units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/support/temp_dir.h"
#include "tiler/manifest.h"
#include "tiler/point_source.h"
#include "tiler/test_fixtures.h"

namespace tiler {
namespace {

using namespace tiler::testing;

constexpr double kUsFoot = 1200.0 / 3937.0;

// The coordinate system of autzen, an aerial survey in Oregon: feet
// horizontally and vertically.
const char* const kOregonFeet =
    R"(COMPD_CS["NAD83 / Oregon GIC Lambert (ft) + NAVD88 height ft",PROJCS["NAD83 / Oregon GIC Lambert ft",)"
    R"(GEOGCS["NAD83",DATUM["North_American_Datum_1983",SPHEROID["GRS 1980",6378137,298.257222101,)"
    R"(AUTHORITY["EPSG","7019"]],AUTHORITY["EPSG","6269"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],)"
    R"(UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4269"]],)"
    R"(PROJECTION["Lambert_Conformal_Conic_2SP"],PARAMETER["standard_parallel_1",43],)"
    R"(PARAMETER["standard_parallel_2",45.5],PARAMETER["latitude_of_origin",41.75],)"
    R"(PARAMETER["central_meridian",-120.5],PARAMETER["false_easting",1312335.958],PARAMETER["false_northing",0],)"
    R"(UNIT["foot",0.3048,AUTHORITY["EPSG","9002"]],AXIS["Easting",EAST],AXIS["Northing",NORTH],)"
    R"(AUTHORITY["EPSG","2992"]],VERT_CS["NAVD88 height ft",VERT_DATUM["North American Vertical Datum 1988",2005,)"
    R"(AUTHORITY["EPSG","5103"]],UNIT["foot",0.3048,AUTHORITY["EPSG","9002"]],AXIS["Gravity-related height",UP],)"
    R"(AUTHORITY["EPSG","6360"]]])";

const char* const kUtmMetres =
    R"(PROJCS["WGS 84 / UTM zone 33N",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],)"
    R"(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],)"
    R"(PARAMETER["central_meridian",15],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],)"
    R"(UNIT["metre",1,AUTHORITY["EPSG","9001"]],AUTHORITY["EPSG","32633"]])";

TEST(SourceUnits, WktNamesTheProjectedAndTheVerticalUnit) {
    struct Case {
        const char* what;
        std::string wkt;
        bool h_stated;
        double h;
        bool v_stated;
        double v;
    };
    const Case cases[] = {
        {"compound, feet in both", kOregonFeet, true, 0.3048, true, 0.3048},
        {"projected in metres", kUtmMetres, true, 1.0, true, 1.0},
        {"projected in US feet, no vertical system: z in the same unit",
         R"(PROJCS["NAD83 / Ohio North ftUS",GEOGCS["NAD83",UNIT["degree",0.0174532925199433]],)"
         R"(PROJECTION["Lambert_Conformal_Conic_2SP"],UNIT["US survey foot",0.3048006096012192]])",
         true, 0.3048006096012192, true, 0.3048006096012192},
        {"metres horizontally, feet vertically",
         std::string(R"(COMPD_CS["x",)") + kUtmMetres + R"(,VERT_CS["h",VERT_DATUM["d",2005],UNIT["foot",0.3048]]])",
         true, 1.0, true, 0.3048},
        {"WKT 2: the unit on the axes, not the parameters'",
         R"(PROJCRS["NAD83 / Oregon ftUS",BASEGEOGCRS["NAD83",DATUM["North American Datum 1983",)"
         R"(ELLIPSOID["GRS 1980",6378137,298.257222101,LENGTHUNIT["metre",1]]],ANGLEUNIT["degree",0.0174532925199433]],)"
         R"(CONVERSION["c",METHOD["Lambert Conic Conformal 2SP"],PARAMETER["False easting",400000,LENGTHUNIT["metre",1]]],)"
         R"(CS[Cartesian,2],AXIS["easting X",east,ORDER[1],LENGTHUNIT["US survey foot",0.304800609601219]],)"
         R"(AXIS["northing Y",north,ORDER[2],LENGTHUNIT["US survey foot",0.304800609601219]]])",
         true, 0.304800609601219, true, 0.304800609601219},
        {"WKT 2 compound bound to WGS 84",
         R"(BOUNDCRS[SOURCECRS[COMPOUNDCRS["c",PROJCRS["p",BASEGEOGCRS["g",ANGLEUNIT["degree",0.01745]],)"
         R"(CS[Cartesian,2],AXIS["x",east],AXIS["y",north],LENGTHUNIT["foot",0.3048]],)"
         R"(VERTCRS["v",VDATUM["d"],CS[vertical,1],AXIS["h",up,LENGTHUNIT["metre",1]]]]],)"
         R"(TARGETCRS[GEOGCRS["WGS 84"]],ABRIDGEDTRANSFORMATION["t"]])",
         true, 0.3048, true, 1.0},
        {"geographic: degrees are no length", R"(GEOGCS["WGS 84",UNIT["degree",0.0174532925199433]])", false, 1.0,
         false, 1.0},
        {"cut short", R"(PROJCS["x",UNIT["foot",0.3048])", false, 1.0, false, 1.0},
        {"not WKT", "EPSG:2992", false, 1.0, false, 1.0},
        {"a unit of no size", R"(PROJCS["x",UNIT["foot",0]])", false, 1.0, false, 1.0},
    };
    for (const Case& c : cases) {
        std::string text = c.wkt;
        text.push_back('\0');  // as records store it
        const SourceUnits u = wkt_units(text);
        EXPECT_EQ(u.horizontal.stated, c.h_stated) << c.what;
        EXPECT_EQ(u.vertical.stated, c.v_stated) << c.what;
        EXPECT_DOUBLE_EQ(u.horizontal_factor(), c.h) << c.what;
        EXPECT_DOUBLE_EQ(u.vertical_factor(), c.v) << c.what;
    }
    EXPECT_EQ(wkt_units(kOregonFeet).horizontal.name, "foot");
    // A record cut anywhere states nothing.
    const std::string whole = kOregonFeet;
    for (size_t n = 0; n < whole.size(); ++n) {
        const SourceUnits u = wkt_units(std::string_view(whole).substr(0, n));
        ASSERT_FALSE(u.horizontal.stated || u.vertical.stated) << n;
    }
}

TEST(SourceUnits, GeoKeysNameTheLinearAndTheVerticalUnit) {
    struct Case {
        const char* what;
        std::vector<uint16_t> keys;
        std::vector<double> doubles;
        double h, v;
        bool converts;
    };
    const Case cases[] = {
        {"US survey feet both", {1, 1, 0, 3, 3072, 0, 1, 2992, 3076, 0, 1, 9003, 4099, 0, 1, 9003}, {},
         kUsFoot, kUsFoot, true},
        {"feet, no vertical key", {1, 1, 0, 2, 3072, 0, 1, 2992, 3076, 0, 1, 9002}, {}, 0.3048, 0.3048, true},
        {"metres horizontally, feet vertically", {1, 1, 0, 2, 3076, 0, 1, 9001, 4099, 0, 1, 9002}, {}, 1.0, 0.3048,
         true},
        {"a unit of its own", {1, 1, 0, 2, 3076, 0, 1, 32767, 3077, 34736, 1, 1}, {7.0, 2.5}, 2.5, 2.5, true},
        {"metres", {1, 1, 0, 1, 3076, 0, 1, 9001}, {}, 1.0, 1.0, false},
        {"only the system's code", {1, 1, 0, 1, 3072, 0, 1, 32633}, {}, 1.0, 1.0, false},
        {"more keys announced than stored", {1, 1, 0, 9, 3076, 0, 1, 9002}, {}, 0.3048, 0.3048, true},
        {"a double beyond the parameters", {1, 1, 0, 2, 3076, 0, 1, 32767, 3077, 34736, 1, 5}, {1.0}, 1.0, 1.0,
         false},
    };
    for (const Case& c : cases) {
        const SourceUnits u = geokey_units(c.keys, c.doubles);
        EXPECT_DOUBLE_EQ(u.horizontal_factor(), c.h) << c.what;
        EXPECT_DOUBLE_EQ(u.vertical_factor(), c.v) << c.what;
        EXPECT_EQ(u.converts(), c.converts) << c.what;
    }
}

std::vector<unsigned char> geokeys(std::vector<uint16_t> keys) {
    std::vector<unsigned char> b(keys.size() * 2);
    std::memcpy(b.data(), keys.data(), b.size());
    return b;
}

// Two points 100 units apart in x and 10 in z, at (1000, 2000, 100) units.
LasFixture two_points(uint8_t minor, uint8_t format) {
    LasFixture f;
    f.minor = minor;
    f.format = format;
    f.points = {{100000, 200000, 10000, 1, {}}, {110000, 200000, 11000, 2, {}}};
    return f;
}

TEST(SourceUnits, AnImportInFeetIsInMetres) {
    TempDir dir;
    struct Case {
        const char* what;
        LasFixture las;
        double h, v;
    };
    LasFixture wkt_vlr = two_points(4, 6);
    wkt_vlr.global_encoding = 1u << 4;
    wkt_vlr.vlrs = {{"LASF_Projection", 2112, fixture_bytes(kOregonFeet)}};
    LasFixture wkt_evlr = two_points(4, 6);
    wkt_evlr.global_encoding = 1u << 4;
    wkt_evlr.evlrs = {{"LASF_Projection", 2112, fixture_bytes(kOregonFeet)}};
    LasFixture keys = two_points(2, 1);
    keys.vlrs = {{"LASF_Projection", 34735, geokeys({1, 1, 0, 3, 3072, 0, 1, 2992, 3076, 0, 1, 9003, 4099, 0, 1, 9003})}};
    LasFixture metres = two_points(4, 6);
    metres.global_encoding = 1u << 4;
    metres.vlrs = {{"LASF_Projection", 2112, fixture_bytes(kUtmMetres)}};
    LasFixture other_records = two_points(2, 0);
    other_records.vlrs = {{"liblas", 2112, fixture_bytes(kOregonFeet)}};
    const Case cases[] = {
        {"LAS 1.4, WKT record in feet", wkt_vlr, 0.3048, 0.3048},
        {"LAS 1.4, WKT in an extended record", wkt_evlr, 0.3048, 0.3048},
        {"LAS 1.2, GeoTIFF keys in US survey feet", keys, kUsFoot, kUsFoot},
        {"WKT in metres", metres, 1.0, 1.0},
        {"no coordinate system", two_points(2, 0), 1.0, 1.0},
        {"a record of another user id", other_records, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        const auto path = dir.path / "c.las";
        write_bytes(path, make_las(c.las));
        const SourceSummary s = import_las(path, true, dir.path / "spill.bin");
        ASSERT_EQ(s.code, 0) << c.what << ": " << s.message;
        EXPECT_NEAR(s.bounds.max[0] - s.bounds.min[0], 100.0 * c.h, 1e-4) << c.what;
        EXPECT_NEAR(s.bounds.max[2] - s.bounds.min[2], 10.0 * c.v, 1e-4) << c.what;
        EXPECT_DOUBLE_EQ(s.origin[0], std::floor(1000.0 * c.h)) << c.what;
        EXPECT_DOUBLE_EQ(s.origin[1], std::floor(2000.0 * c.h)) << c.what;
        EXPECT_DOUBLE_EQ(s.origin[2], std::floor(100.0 * c.v)) << c.what;
        EXPECT_EQ(s.units.converts(), c.h != 1.0) << c.what;
    }
}

// A LAZ file keeps its WKT in an extended record after its chunk table.
TEST(SourceUnits, ALazFileInFeetIsInMetres) {
    TempDir dir;
    const LasFixture f = two_points(4, 6);
    const std::vector<unsigned char> las = make_las(f);
    LazWriteHeader h;
    h.version_minor = 4;
    h.point_format = 6;
    h.record_length = 30;
    h.global_encoding = 1u << 4;
    for (int a = 0; a < 3; ++a) h.scale[a] = f.scale[a];
    LazWriter w;
    const auto path = dir.path / "c.laz";
    ASSERT_TRUE(w.open(path, h)) << w.error();
    for (size_t i = 0; i < f.points.size(); ++i) w.add(las.data() + 375 + i * 30);
    ASSERT_TRUE(w.close({{"LASF_Projection", 2112, "", fixture_bytes(kOregonFeet)}})) << w.error();
    const SourceSummary s = import_las(path, true, dir.path / "spill.bin");
    ASSERT_EQ(s.code, 0) << s.message;
    EXPECT_NEAR(s.bounds.max[0] - s.bounds.min[0], 30.48, 1e-4);
    EXPECT_DOUBLE_EQ(s.origin[0], 304.0);
    EXPECT_EQ(s.crs_records.size(), 1u);
}

TEST(SourceUnits, TheManifestSaysWhatWasConverted) {
    std::vector<TileNode> nodes(1);
    nodes[0].file = "node_0.bin";
    BoundingBox b;
    b.add(0, 0, 0);
    const double origin[3] = {304, 609, 30};
    SourceUnits feet = wkt_units(kOregonFeet);
    const std::string with = manifest_text(nodes, b, origin, true, false, true, &feet);
    EXPECT_NE(with.find(R"("hasIntensity":true,"sourceUnits":{"horizontal":{"name":"foot","metres":0.3048},)"
                        R"("vertical":{"name":"foot","metres":0.3048}},"nodes":[)"),
              std::string::npos)
        << with;
    // Files in metres, or without a unit, keep the manifest as it always was.
    SourceUnits metres = wkt_units(kUtmMetres);
    EXPECT_EQ(manifest_text(nodes, b, origin, true, false, true, &metres),
              manifest_text(nodes, b, origin, true, false, true));
    EXPECT_EQ(manifest_text(nodes, b, origin, true, false, true).find("sourceUnits"), std::string::npos);
}

}  // namespace
}  // namespace tiler
