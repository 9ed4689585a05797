/*
 * Loads one georeferenced image into a global map and paints it into the gaps of a raster grid.
 * Loading reads the world file first and decodes the image second, and touches the global only
 * once both have succeeded. Compositing then works from the CPU copy of the pixels and never needs
 * the texture, so it also runs without a GL context. It writes both colour and coverage in the
 * grid, so a second pass over the same grid finds the filled cells covered and skips them.
 */
#include "survey/background_map.h"

#include <cmath>
#include <fstream>

#include <stb_image.h>

#include "render/gl_functions.h"
#include "render/image_texture.h"
#include "survey/geotiff.h"

BackgroundMap background_map;

WorldFile read_world_file(const std::string& image_path) {
    WorldFile w;
    std::ifstream in(world_file_path(image_path));
    if (!in) return w;
    double v[6];
    // An early return leaves ok false, whether a number is missing or the text is not numeric.
    for (double& x : v)
        if (!(in >> x)) return w;
    // The sign is dropped, so -2 gives a pixel size of 2. The vertical step is not read:
    // compositing takes pixels as square and rows as running downwards from origin_y.
    w.pixel_size = float(std::fabs(v[0]));
    w.origin_x = v[4];
    w.origin_y = v[5];
    w.ok = w.pixel_size > 0.0f;
    return w;
}

std::string load_background_map(const std::string& image_path) {
    const WorldFile w = read_world_file(image_path);
    if (!w.ok) return "Background map: no companion .tfw found";
    int width = 0, height = 0, channels = 0;
    // The last argument forces three channels whatever the file holds, so the copy below can rely
    // on 3 bytes per pixel.
    stbi_uc* pixels = stbi_load(image_path.c_str(), &width, &height, &channels, 3);
    if (!pixels || width <= 0 || height <= 0) {
        if (pixels) stbi_image_free(pixels);
        return "Background map: could not read the image";
    }
    BackgroundMap& m = background_map;
    m.rgb.assign(pixels, pixels + size_t(width) * size_t(height) * 3);
    stbi_image_free(pixels);
    // The texture is made only where a GL context is current.
    if (gl_functions.glGenTextures) {
        delete_image_texture(m.texture);
        // Filled with 255 so that alpha is opaque; the loop then overwrites just the three colour
        // bytes.
        std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4, 255);
        for (size_t i = 0; i < size_t(width) * size_t(height); ++i)
            for (int k = 0; k < 3; ++k) rgba[4 * i + k] = m.rgb[3 * i + k];
        m.texture = create_image_texture(rgba.data(), width, height, false);
    }
    m.width = width, m.height = height;
    m.origin_x = w.origin_x, m.origin_y = w.origin_y;
    m.pixel_size = w.pixel_size;
    m.enabled = true;
    // Both separators are accepted: "maps/a.png" and "maps\a.png" each give "a.png".
    const size_t slash = image_path.find_last_of("/\\");
    m.display_name = slash == std::string::npos ? image_path : image_path.substr(slash + 1);
    return "";
}

void clear_background_map() {
    BackgroundMap& m = background_map;
    m.enabled = false;
    m.rgb.clear();
    if (m.texture != 0 && gl_functions.glDeleteTextures) delete_image_texture(m.texture);
    m.texture = 0;
}

void composite_background_map(RasterGrid& grid) {
    const BackgroundMap& m = background_map;
    if (!m.enabled || !(m.pixel_size > 0.0f) || m.rgb.empty() || grid.height < 1 || grid.width < 1) return;
    const size_t cells = size_t(grid.width) * size_t(grid.height);
    // Colour is indexed as three bytes per cell below, so a grid whose list has another size is
    // left alone.
    if (grid.rgb.size() != 3 * cells) return;
    const bool has_coverage = grid.coverage.size() == cells;
    for (int32_t r = 0; r < grid.height; ++r) {
        // The sample point of the cell, which is where the grid's own colour
        // was taken; world-file origins are pixel centres, so the nearest
        // map pixel is a rounding.
        const double y = (double(grid.max_y) + grid.origin_y) - double(r) * double(grid.pixel_size);
        const double mr = std::round((m.origin_y - y) / double(m.pixel_size));
        // Written as a negated range test so that NaN is rejected too, before the value is
        // converted to an index.
        if (!(mr >= 0.0 && mr < double(m.height))) continue;
        for (int32_t c = 0; c < grid.width; ++c) {
            const size_t i = size_t(r) * size_t(grid.width) + size_t(c);
            const float a = has_coverage ? std::min(grid.coverage[i], 1.0f) : 0.0f;
            if (a >= 1.0f) continue;
            const double x = (double(grid.min_x) + grid.origin_x) + double(c) * double(grid.pixel_size);
            const double mc = std::round((x - m.origin_x) / double(m.pixel_size));
            if (!(mc >= 0.0 && mc < double(m.width))) continue;
            const size_t p = (size_t(mr) * size_t(m.width) + size_t(mc)) * 3;
            for (int k = 0; k < 3; ++k) {
                // The added 0.5 rounds to nearest: white at coverage 0.5 over a map value of 0
                // gives 127.5 + 0.5 = 128. The min keeps 255.5 within a byte.
                const float mixed = (grid.rgb[3 * i + k] / 255.0f * a + m.rgb[p + k] / 255.0f * (1.0f - a)) * 255.0f + 0.5f;
                grid.rgb[3 * i + k] = uint8_t(std::min(255.0f, mixed));
            }
            // The map fills the cell: it is data now, whatever the splats gave.
            if (has_coverage) grid.coverage[i] = 1.0f;
        }
    }
}
