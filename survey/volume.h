#pragma once
// Stockpile and backfill volumes: the visible splats rasterised into a
// height grid, optionally limited to a closed digitized polygon, integrated
// cell by cell against a base plane (the lowest surface point, an entered
// elevation, a plane measurement or a plane fitted to the region's outline),
// with the figures in metres and a plain-text report. Main thread; the Export
// panel's Volume section drives it. Volumes are cubic scene units until the
// display and the report multiply by the calibration scale.
//
//   compute_volume (pixel size) -> last_volume -> volume_display_lines / volume_report_text

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "analysis/digitize.h"
#include "survey/raster_grid.h"

struct VolumeResult {
    float cut_volume = 0.0f;   // above the base, cubic scene units
    float fill_volume = 0.0f;  // below the base, positive
    float cut_area = 0.0f;     // square scene units
    float mean_height_above = 0.0f;
    float fill_area = 0.0f;
    float surface_min_z = 0.0f, surface_max_z = 0.0f;
    int32_t cut_cells = 0, fill_cells = 0;
    bool valid = false;
};

// Every cell with a height (and, with a mask, a mask byte of 1) adds
// (h - base height at its sample point) * pixel_size^2 to the cut when
// positive, else to the fill (a cell on the base is a fill cell of no
// volume). Not valid for an empty grid, |normal.z| < 1e-6, a mask of another
// length or no counted cell.
VolumeResult compute_cut_fill_volume(const RasterGrid& grid, const glm::vec3& point, const glm::vec3& normal,
                                     const std::vector<uint8_t>* mask = nullptr);
// Against the level plane z.
VolumeResult cut_fill_against_level(const RasterGrid& grid, float z, const std::vector<uint8_t>* mask = nullptr);
// The Newell normal of the closed outline (turned to point up) through the
// centroid; false for fewer than 3 points, a degenerate outline or a
// vertical plane.
bool fit_rim_plane(const std::vector<glm::vec3>& points, glm::vec3& centroid, glm::vec3& normal);
// The shoelace area of the outline's X and Y, in double.
double polygon_area_xy(const std::vector<glm::vec3>& points);

// ---- The Volume section's state -------------------------------------------------

enum class VolumeBase : int32_t { lowest_point = 0, entered = 1, fitted_plane = 2, rim_plane = 3 };

extern int32_t volume_region;     // -1 the entire surface, else an index into digitize_paths
extern int32_t volume_base_mode;  // VolumeBase
extern float volume_base_z;       // the entered elevation, scene units
// The fitted plane's measurement is volume_plane_ref (scene/items.h).

// The last computation: its result and base height and, when valid, what it
// was computed with.
struct LastVolume {
    VolumeResult result;
    float base_z = 0.0f;
    float metres_per_unit = 1.0f;
    int32_t base_mode = 0;
    std::string region_name;  // empty for the entire surface
    float region_area = 0.0f;  // square scene units, 0 for the entire surface
};
extern LastVolume last_volume;

// A closed polyline of at least 3 points.
bool volume_region_eligible(const DigitizeFeature& f);
// Puts volume_region back to -1 when it is out of range or names a polyline
// that is not eligible any more.
void refresh_volume_region();
// volume_plane_ref names a plane measurement.
bool volume_plane_usable();
// "lowest surface point", "entered elevation", "fitted plane measurement",
// "rim plane (region outline fit)".
const char* volume_base_mode_text(int32_t mode);

// "Compute Volume": rasterises the splat store (the point mask in effect)
// at pixel_size, clipped to the region when one is chosen, and stores the
// outcome in last_volume. Returns the status message of a failure, "" on
// success. With a progress value, the rasteriser's fraction done is stored
// there as it goes (survey/raster_grid.h).
std::string compute_volume(float pixel_size, std::atomic<float>* progress = nullptr);

// The lines the panel shows for a valid last_volume (UTF-8, with the
// superscript signs), georeferenced as given; empty when not valid.
std::vector<std::string> volume_display_lines(const LastVolume& v, double origin_z, bool georeferenced);

// The report, every line ended by CR LF; numbers as a stream writes them by
// default (six significant digits).
std::string volume_report_text(const LastVolume& v, const std::string& generated, const std::string& source,
                               float pixel_size, double origin_z, bool georeferenced);
// Writes the report under a temporary name and renames it; false with error
// when any write or the close failed (an earlier report stays as it was).
bool write_volume_report(const std::string& path, const std::string& text, std::string& error);
