// Coordinate conversions against PROJ's cs2cs, the zone bookkeeping and the
// EPSG code of the georeferenced frame.
#include "survey/coord_systems.h"

#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

struct CoordReset {
    CoordReset() { reset(); }
    ~CoordReset() { reset(); }
    static void reset() {
        coord_system = 0;
        utm_zone = 0;
        utm_north = true;
        georeferenced = false;
    }
};

// Easting and northing of a geodetic or geocentric point by cs2cs.
bool cs2cs(const char* from, const char* to, double a, double b, double c, double out[3]) {
    char cmd[256];
    std::snprintf(cmd, sizeof cmd, "echo '%.12f %.12f %.12f' | cs2cs -f %%.6f %s %s 2>&1", a, b, c, from, to);
    FILE* p = popen(cmd, "r");
    if (!p) return false;
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    return got && std::sscanf(line, "%lf %lf %lf", &out[0], &out[1], &out[2]) == 3;
}

struct GeoCase {
    double lat, lon, h;
};
const GeoCase kGeoCases[] = {
    {25.0, 55.3333333333, 10.0}, {51.5, -0.12, 45.0}, {-33.9, 18.4, 5.0},
    {0.0, 3.0, 0.0},             {-45.0, 170.9, 200.0}, {64.1, -21.9, 12.0},
};

}  // namespace

TEST(CoordSystems, DubaiCentralPointGivesFalseEasting) {
    CoordReset r;
    coord_system = 5;
    const double in[3] = {25.0, 55.0 + 20.0 / 60.0, 7.0};
    double out[3];
    gis_to_projected(in, out);
    EXPECT_NEAR(out[0], 300000.0, 1e-6);
    EXPECT_DOUBLE_EQ(out[2], 7.0);
    EXPECT_EQ(utm_zone, 0);
}

TEST(CoordSystems, LatLonAndEcefAgreeWithCs2cs) {
    for (const GeoCase& c : kGeoCases) {
        CoordReset r;
        coord_system = 1;
        const double in[3] = {c.lat, c.lon, c.h};
        double out[3];
        gis_to_projected(in, out);
        const int zone = utm_zone;
        ASSERT_GE(zone, 1);
        char to[32];
        std::snprintf(to, sizeof to, "EPSG:%d", (c.lat >= 0 ? 32600 : 32700) + zone);
        double want[3];
        ASSERT_TRUE(cs2cs("EPSG:4326", to, c.lat, c.lon, c.h, want)) << "cs2cs (proj-bin) must be installed";
        EXPECT_NEAR(out[0], want[0], 1e-3) << c.lat << " " << c.lon;
        EXPECT_NEAR(out[1], want[1], 1e-3) << c.lat << " " << c.lon;

        // The same point typed as ECEF lands on the same projected point.
        double ecef[3];
        ASSERT_TRUE(cs2cs("EPSG:4979", "EPSG:4978", c.lat, c.lon, c.h, ecef));
        CoordReset r2;
        coord_system = 4;
        double out2[3];
        gis_to_projected(ecef, out2);
        EXPECT_EQ(utm_zone, zone);
        EXPECT_EQ(utm_north, c.lat >= 0);
        EXPECT_NEAR(out2[0], want[0], 1e-3);
        EXPECT_NEAR(out2[1], want[1], 1e-3);
        EXPECT_NEAR(out2[2], c.h, 1e-3);
    }
}

TEST(CoordSystems, ZoneEdgesAndEquator) {
    EXPECT_EQ(utm_zone_of_longitude(180.0), 60);
    EXPECT_EQ(utm_zone_of_longitude(-180.0), 1);
    EXPECT_EQ(utm_zone_of_longitude(2.9999), 31);
    EXPECT_EQ(utm_zone_of_longitude(3.0), 31);
    EXPECT_EQ(utm_zone_of_longitude(6.0), 32);
    CoordReset r;
    coord_system = 1;
    const double in[3] = {0.0, 9.0, 0.0};
    double out[3];
    gis_to_projected(in, out);
    EXPECT_TRUE(utm_north);
    EXPECT_EQ(utm_zone, 32);
    EXPECT_NEAR(out[1], 0.0, 1e-6);
    EXPECT_NEAR(out[0], 500000.0, 1e-6);
}

TEST(CoordSystems, PointsAcrossAZoneBorderShareTheFirstZone) {
    CoordReset r;
    coord_system = 1;
    // About 100 m apart east-west across the border of zones 31 and 32.
    const double lat = 48.0;
    const double dlon = 100.0 / (111412.84 * std::cos(lat * M_PI / 180.0));
    const double a[3] = {lat, 6.0 - dlon / 2, 0.0}, b[3] = {lat, 6.0 + dlon / 2, 0.0};
    double pa[3], pb[3];
    gis_to_projected(a, pa);
    gis_to_projected(b, pb);
    EXPECT_EQ(utm_zone, 31);
    const double d = std::hypot(pb[0] - pa[0], pb[1] - pa[1]);
    EXPECT_NEAR(d, 100.0, 0.5);  // the grid scale of the zone edge is within 0.1 %
}

TEST(CoordSystems, TypedSystemsAreCopied) {
    for (int sys : {0, 2, 3, 6}) {
        CoordReset r;
        coord_system = sys;
        const double in[3] = {612345.5, 5723456.25, 88.125};
        double out[3];
        gis_to_projected(in, out);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], in[i]);
        EXPECT_EQ(utm_zone, 0);
    }
}

TEST(CoordSystems, EpsgCodeCases) {
    struct Case {
        int system, zone;
        bool north, georef;
        uint32_t want;
    };
    const Case cases[] = {
        {1, 33, true, true, 32633}, {2, 33, false, true, 32733}, {4, 60, true, true, 32660},
        {1, 0, true, true, 0},      {2, 33, true, false, 0},     {3, 0, true, true, 27700},
        {5, 0, true, true, 3997},   {6, 0, true, true, 31370},   {0, 33, true, true, 0},
    };
    for (const Case& c : cases) {
        CoordReset r;
        coord_system = c.system;
        utm_zone = c.zone;
        utm_north = c.north;
        georeferenced = c.georef;
        EXPECT_EQ(export_epsg_code(), c.want) << c.system << " " << c.zone;
    }
}
