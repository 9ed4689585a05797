#pragma once
// Images built into the executable (app/ui/assets/*.png), generated into
// embedded_assets.cpp at configure time (korvan_embed).

#include <cstddef>

extern const unsigned char asset_logo_png[];
extern const size_t asset_logo_png_size;
extern const unsigned char asset_icon16_png[];
extern const size_t asset_icon16_png_size;
extern const unsigned char asset_icon32_png[];
extern const size_t asset_icon32_png_size;
extern const unsigned char asset_icon48_png[];
extern const size_t asset_icon48_png_size;
extern const unsigned char asset_icon256_png[];
extern const size_t asset_icon256_png_size;
