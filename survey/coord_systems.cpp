#include "survey/coord_systems.h"

int32_t coord_system = 0;
int32_t utm_zone = 0;
bool utm_north = true;
bool georeferenced = false;

uint32_t export_epsg_code() {
    if (!georeferenced) return 0;
    switch (coord_system) {
        case 1:
        case 2:
        case 4:
            if (utm_zone <= 0) return 0;
            return uint32_t((utm_north ? 32600 : 32700) + utm_zone);
        case 3: return 27700;
        case 5: return 3997;
        case 6: return 31370;
        default: return 0;
    }
}

#include <algorithm>
#include <cmath>

const char* const kCoordSystemLabels[kCoordSystemCount] = {
    "XYZ (Cartesian)",
    "Lat / Lon / Alt  [EPSG:4326]",
    "UTM              [EPSG:326xx]",
    "OSGB / BNG       [EPSG:27700]",
    "ECEF (geocentric)[EPSG:4978]",
    "DLTM (Dubai)     [EPSG:3997]",
    "Lambert 72 (BE)  [EPSG:31370]",
};

namespace {

constexpr double kA = 6378137.0;
constexpr double kE2 = 0.0066943799901413165;
constexpr double kDegPerRad = 57.29577951308232;
// Kruger series in the third flattening n = f / (2 - f) = 0.0016792203863837047.
constexpr double kRectifyingRadius = 6367449.145823415;
constexpr double kAlpha[4] = {8.377318206303529e-4, 7.608527714248998e-7, 1.1976380015605232e-9,
                              2.4433761945220637e-12};

void project_utm(double lat, double lon, double h, double out[3]) {
    if (utm_zone == 0) {
        utm_zone = utm_zone_of_longitude(lon);
        utm_north = lat >= 0.0;
    }
    const int32_t zone = std::clamp(utm_zone, 1, 60);
    const double lon0 = (zone - 1) * 6.0 - 180.0 + 3.0;
    transverse_mercator_forward(lat, lon, h, lon0, 0.9996, 500000.0, utm_north ? 0.0 : 10000000.0, out);
}

}  // namespace

void transverse_mercator_forward(double lat_deg, double lon_deg, double height, double lon0_deg, double k0,
                                 double false_easting, double false_northing, double out[3]) {
    const double e = std::sqrt(kE2);
    const double phi = lat_deg / kDegPerRad;
    const double dl = (lon_deg - lon0_deg) / kDegPerRad;
    const double tau = std::tan(phi);
    const double sigma = std::sinh(e * std::atanh(e * std::sin(phi)));
    const double taup = tau * std::sqrt(1.0 + sigma * sigma) - sigma * std::sqrt(1.0 + tau * tau);
    const double xip = std::atan2(taup, std::cos(dl));
    const double etap = std::asinh(std::sin(dl) / std::sqrt(taup * taup + std::cos(dl) * std::cos(dl)));
    double xi = xip, eta = etap;
    for (int j = 1; j <= 4; ++j) {
        xi += kAlpha[j - 1] * std::sin(2.0 * j * xip) * std::cosh(2.0 * j * etap);
        eta += kAlpha[j - 1] * std::cos(2.0 * j * xip) * std::sinh(2.0 * j * etap);
    }
    out[0] = false_easting + k0 * kRectifyingRadius * eta;
    out[1] = false_northing + k0 * kRectifyingRadius * xi;
    out[2] = height;
}

int32_t utm_zone_of_longitude(double lon_deg) {
    const double z = std::floor((lon_deg + 180.0) / 6.0) + 1.0;
    if (!(z >= 1.0)) return 1;
    if (z > 60.0) return 60;
    return int32_t(z);
}

void ecef_to_geodetic(const double xyz[3], double out[3]) {
    const double x = xyz[0], y = xyz[1], z = xyz[2];
    const double p = std::sqrt(x * x + y * y);
    const double lon = std::atan2(y, x);
    double lat = std::atan2(z, p * (1.0 - kE2));
    for (int i = 0; i < 10; ++i) {
        const double s = std::sin(lat);
        const double n = kA / std::sqrt(1.0 - kE2 * s * s);
        lat = std::atan2(z + kE2 * n * s, p);
    }
    const double s = std::sin(lat);
    const double h = p / std::cos(lat) - kA / std::sqrt(1.0 - kE2 * s * s);
    out[0] = lat * kDegPerRad;
    out[1] = lon * kDegPerRad;
    out[2] = h;
}

void gis_to_projected(const double entered[3], double projected[3]) {
    switch (coord_system) {
        case 1: project_utm(entered[0], entered[1], entered[2], projected); return;
        case 4: {
            double llh[3];
            ecef_to_geodetic(entered, llh);
            project_utm(llh[0], llh[1], llh[2], projected);
            return;
        }
        case 5:
            transverse_mercator_forward(entered[0], entered[1], entered[2], 55.333333333333336, 0.9999982, 300000.0,
                                        0.0, projected);
            return;
        default:
            for (int i = 0; i < 3; ++i) projected[i] = entered[i];
    }
}
