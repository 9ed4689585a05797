#pragma once
// GeoTIFF and world-file writers for a RasterGrid: one little-endian TIFF
// image in one uncompressed strip with the three GeoTIFF tags that place it
// (pixel scale, tie point, key directory), and the ".tfw" world file beside
// it. The tie point and the world file's fifth and sixth lines are the
// sample point of the top-left cell, which the grid holds as a pixel centre,
// so the key directory marks the raster pixel-is-point.
//
// Layout (all offsets in bytes; float file / RGB file):
//   0    "II", 42, first directory at 8
//   8    14 entries of 12 bytes, next directory 0       (ends at 182)
//   182  -      / 4 SHORTs 8, 8, 8, 8 (bits per sample)
//   182  / 190  pixel scale: ps, ps, 0 (doubles)
//   206  / 214  tie point: 0, 0, 0, min_x + origin_x, max_y + origin_y, 0
//   254  / 262  key directory: 16 SHORTs
//   286  / 294  the strip: float32 per cell / R G B A per cell, row 0 first
//
// Empty cells are marked for other programs: the float file names NaN as
// its NoData value (GDAL_NODATA, tag 42113), and the RGB file has a fourth,
// alpha sample (ExtraSamples 2) that is 0 where no splat reached the cell
// (coverage 0) and 255 elsewhere.
//
// Every file is written under a temporary name and renamed over the target
// only when every byte was written and closed, so a failed write leaves an
// earlier file as it was.

#include <cstdint>
#include <string>
#include <vector>

#include "survey/raster_grid.h"

// The bytes of a float file (one band) or an RGB file; empty for an empty
// grid or data of another length than the grid's cells.
std::vector<uint8_t> dsm_geotiff_bytes(const std::vector<float>& values, const RasterGrid& grid, int32_t epsg);
std::vector<uint8_t> rgb_geotiff_bytes(const RasterGrid& grid, int32_t epsg);

// The outcome of a GeoTIFF write: the TIFF (ok) and, when it was written,
// its world file (world_file_ok; world_file names it either way).
struct GeoTiffWrite {
    bool ok = false;
    bool world_file_ok = false;
    std::string world_file;
    std::string error;  // why the TIFF or the world file was not written
};

// One float32 band (heights or index values, one per cell in grid order).
GeoTiffWrite write_dsm_geotiff(const std::string& path, const std::vector<float>& values, const RasterGrid& grid,
                               int32_t epsg);
// The grid's RGB bytes.
GeoTiffWrite write_rgb_geotiff(const std::string& path, const RasterGrid& grid, int32_t epsg);

// The world file's path for an image path: the image's folder, then its file
// name up to the file name's last '.' (all of it when it has none), then
// ".tfw". Folder names with dots are left alone.
std::string world_file_path(const std::string& image_path);

// The six lines pixel_size, 0, 0, -pixel_size, min_x + origin_x,
// max_y + origin_y in "%.6f", plus "# EPSG:<code>" when epsg > 0; each line
// ends in CR LF.
std::string world_file_text(const RasterGrid& grid, int32_t epsg);
// Writes world_file_text to world_file_path(tiff_path); false with error
// naming the world file when it could not be written.
bool write_world_file(const std::string& tiff_path, const RasterGrid& grid, int32_t epsg, std::string& error);

// Byte-appending helpers of the writers, little-endian.
void put_u16_le(std::vector<uint8_t>& out, uint16_t v);
void put_u32_le(std::vector<uint8_t>& out, uint32_t v);
void put_f64_le(std::vector<uint8_t>& out, double v);
void put_ifd_entry(std::vector<uint8_t>& out, uint16_t tag, uint16_t type, uint32_t count, uint32_t value);
void put_ifd_short(std::vector<uint8_t>& out, uint16_t tag, uint16_t value);
void put_ifd_long(std::vector<uint8_t>& out, uint16_t tag, uint32_t value);
