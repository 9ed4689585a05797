#pragma once
// The georeference frame the survey exports name: which coordinate system
// the Calibrate panel's coordinates are typed in, the UTM zone chosen by the
// first converted point, and whether Geo Align has been applied to the
// scene. The scene document keeps all of it with the applied fit
// (survey/georef_json.h); a document without it opens with system 0, no
// zone, north, not georeferenced. Main thread only.

#include <cstdint>

// The coordinate system of typed coordinates, an index into the table:
// 0 XYZ (Cartesian), 1 Lat / Lon / Alt, 2 UTM, 3 OSGB / BNG, 4 ECEF,
// 5 DLTM (Dubai), 6 Lambert 72 (BE).
extern int32_t coord_system;
// 0 = no zone chosen yet, else 1..60.
extern int32_t utm_zone;
// Northern hemisphere.
extern bool utm_north;
// Set by Geo Align's "Apply Transform"; cleared when a newly imported scan
// replaces the scene. Gates the EPSG code.
extern bool georeferenced;
// Other subsystems' name for the same flag.
inline bool& scene_georeferenced = georeferenced;

// The EPSG code of the georeferenced frame: 0 unless georeferenced; systems
// 1, 2 and 4: 32600 + utm_zone (north) or 32700 + utm_zone (south), 0 while
// utm_zone <= 0; 3: 27700; 5: 3997; 6: 31370; 0 (and any other) 0.
uint32_t export_epsg_code();

// ---- Conversions to projected metres -----------------------------------------
// Every typed coordinate becomes a projected (easting, northing, height)
// triple in metres. WGS 84 throughout; no datum shift. Double precision.

// The combo labels of the seven systems, in index order.
inline constexpr int kCoordSystemCount = 7;
extern const char* const kCoordSystemLabels[kCoordSystemCount];

// The Kruger series of order four (third flattening of WGS 84): latitude and
// longitude in degrees, height passed through; (E, N, H) in metres.
void transverse_mercator_forward(double lat_deg, double lon_deg, double height, double lon0_deg, double k0,
                                 double false_easting, double false_northing, double out[3]);

// The UTM zone of a longitude in degrees, 1..60 (180 gives 60).
int32_t utm_zone_of_longitude(double lon_deg);

// Geodetic latitude, longitude (degrees) and ellipsoidal height of an ECEF
// point in metres.
void ecef_to_geodetic(const double xyz[3], double out_lat_lon_h[3]);

// Fills projected from entered for coord_system. Systems 1 and 4 project in
// UTM: the first point converted while utm_zone is 0 chooses the zone and
// hemisphere, and every point is projected in that recorded zone and
// hemisphere, so that all points share the frame the EPSG code names.
void gis_to_projected(const double entered[3], double projected[3]);
