#pragma once
// The top-down raster of the splats: looking straight down -Z, every splat
// adds its colour and centre height to the cells its Gaussian footprint
// reaches, weighted by that footprint times its opacity, and each cell takes
// the weighted means. No splat wins a cell, so splat order does not matter.
// The grid feeds the orthomosaic (colours), the surface model (heights), the
// vegetation index map and the volumes.
//
// Cell (column c, row r) has index r * width + c and its sample point at
// (min_x + c * pixel_size, max_y - r * pixel_size): row 0 is the top row and
// every operation here evaluates cells at these sample points.
//
//   rasterize_splats_to_grid -> [rasterize_polygon_mask] -> vegetation_index / writers / volumes

#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

#include "scene/point_masks.h"
#include "scene/splat.h"

struct RasterGrid {
    int32_t width = 0, height = 0;  // width 0: the empty grid
    float min_x = 0.0f;             // X of column 0's sample points
    float max_y = 0.0f;             // Y of row 0's sample points
    double origin_x = 0.0, origin_y = 0.0;  // georeference offset the writers add; 0 from the rasteriser
    float pixel_size = 0.0f;                // cell spacing, scene units
    std::vector<uint8_t> rgb;               // 3 bytes per cell, row 0 first
    std::vector<float> heights;             // surface Z per cell; quiet NaN where no splat reached
    std::vector<float> coverage;            // min(total weight, 1) per cell

    bool empty() const { return width <= 0 || height <= 0; }
};

// Smallest and largest X, then smallest and largest Y, scene units.
struct ClipRect {
    float x0 = 0.0f, x1 = 0.0f, y0 = 0.0f, y1 = 0.0f;
};

// The grid of the splats not left out by the mask (which applies only when
// it has one bit per splat; a set bit leaves the splat out). The grid spans
// the kept splat centres (or, with a clip rectangle, the rectangle, once any
// kept splat lies within ten cells of it) plus five cells on every side;
// with max_pixels > 0 a side longer than max_pixels cells makes the pixel
// size grow until neither side exceeds it, and the grid reports the size it
// used. Each footprint is the splat's projected covariance widened by 0.3
// squared cells, so that a splat narrower than a cell still lands on one.
// The empty grid for no splats, pixel_size <= 0 or nothing kept.
//
// The accumulation runs on `workers` threads (0: all hardware threads);
// every cell adds its contributions in splat order whatever the count, so
// the result is the same for any number of workers. With a progress value
// (read by another thread meanwhile), the fraction of the work done, 0 to
// 1, is stored there as the splats are placed.
RasterGrid rasterize_splats_to_grid(const std::vector<SplatRecord>& splats, const PointMask& mask, float pixel_size,
                                    int32_t max_pixels, const ClipRect* clip = nullptr, unsigned workers = 0,
                                    std::atomic<float>* progress = nullptr);

// One byte per cell, 1 where the cell's sample point lies inside the
// polygon (x, y pairs, implicitly closed; even-odd rule); empty for an empty
// grid or fewer than 3 points. A polygon wholly outside gives all zeros.
std::vector<uint8_t> rasterize_polygon_mask(const RasterGrid& grid, const std::vector<float>& polygon_xy);

enum class VegetationIndex : int32_t { vari = 0, exg = 1, rcc = 2 };
// "VARI", "ExG", "RCC"; "" for any other kind.
const char* vegetation_index_name(int32_t kind);

// One value per cell from its colour: VARI (G - R) / (G + R - B) (0 when
// |G + R - B| <= 1e-6), ExG 2G - R - B, RCC R / (R + G + B) (0 for black),
// with R, G, B the bytes / 255. Cells without a height, and every cell for
// an unknown kind, are quiet NaN.
std::vector<float> vegetation_index(const RasterGrid& grid, int32_t kind);
