#pragma once
// A georeferenced background image (an aerial photo or map tile with a
// ".tfw" world file) that the orthomosaic export blends in where the scan
// leaves gaps. Map and grid share one frame: projected metres, scene
// coordinates plus the scene origin. Not saved with the scene; opening
// another scene keeps it. Main thread.
//
//   load_background_map (image path) -> background_map -> composite_background_map (grid)

#include <cstdint>
#include <string>
#include <vector>

#include "survey/raster_grid.h"

struct BackgroundMap {
    std::vector<uint8_t> rgb;  // width x height x 3, rows top to bottom
    int32_t width = 0, height = 0;
    double origin_x = 0.0, origin_y = 0.0;  // world position of the top-left pixel's centre
    float pixel_size = 0.0f;                // world units per pixel, square
    uint32_t texture = 0;                   // GL texture, 0 when none
    bool enabled = false;                   // a map is loaded
    std::string display_name;               // the image's file name
};
extern BackgroundMap background_map;

struct WorldFile {
    bool ok = false;
    float pixel_size = 0.0f;  // |first number|
    double origin_x = 0.0, origin_y = 0.0;  // fifth and sixth numbers
};
// Reads world_file_path(image path) (survey/geotiff.h): six numbers, of
// which the first, fifth and sixth are used; anything after the sixth is
// ignored. Not ok when the file is missing, holds fewer than six numbers or
// its first number is 0.
WorldFile read_world_file(const std::string& image_path);

// Loads the image and its world file into background_map (and, with a GL
// context, a texture); "" on success, else the status message and the
// previous map stays: "Background map: no companion .tfw found" or
// "Background map: could not read the image".
std::string load_background_map(const std::string& image_path);
// Unloads the map: enabled off, bytes emptied, texture deleted.
void clear_background_map();

// Blends the map under the grid's cells that are not fully covered: each
// cell's sample point (with the grid's origin) takes the nearest map pixel,
// and the colours mix by the cell's coverage. Cells outside the map, and
// every cell while no map is loaded, stay as they are. Without a coverage
// list of one value per cell the map colour replaces every cell inside it.
// A cell the map filled counts as covered (coverage 1) from then on, so the
// orthomosaic's alpha shows it as data.
void composite_background_map(RasterGrid& grid);
