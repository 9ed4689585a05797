#pragma once
// Counting the pixels of a colour in a picture of a window or in a PNG the
// program wrote, for tests that read back what was drawn. Header-only;
// pixels are 0xRRGGBB as XWindowImage holds them. The PNG reader needs stb.

#include <algorithm>
#include <cstdint>
#include <string>

#include <stb/stb_image.h>

#include "tests/support/desktop_run.h"
#include "tests/support/xwindow.h"

inline int red(uint32_t p) { return int((p >> 16) & 255); }
inline int green(uint32_t p) { return int((p >> 8) & 255); }
inline int blue(uint32_t p) { return int(p & 255); }

// A rectangle of pixels, x0 and y0 inside, x1 and y1 just outside.
struct PixelBox {
    int x0, y0, x1, y1;
};

// The pixels inside the box (clipped to the picture) for which is() holds.
inline int count_pixels(const XWindowImage& image, PixelBox box, bool (*is)(uint32_t)) {
    int n = 0;
    for (int y = std::max(0, box.y0); y < std::min(image.height, box.y1); ++y)
        for (int x = std::max(0, box.x0); x < std::min(image.width, box.x1); ++x) n += is(image.pixel(x, y)) ? 1 : 0;
    return n;
}

// Captures the window until more than `least` pixels of the box pass is(),
// for at most the seconds; image keeps the last capture. False when the
// count never came.
inline bool wait_for_pixels(unsigned long window, PixelBox box, bool (*is)(uint32_t), int least, XWindowImage& image,
                            double seconds = 10.0) {
    return wait_until([&] {
        image = capture_window(window);
        return count_pixels(image, box, is) > least;
    }, seconds);
}

// The whole picture.
inline PixelBox whole(const XWindowImage& image) { return PixelBox{0, 0, image.width, image.height}; }

// A PNG file as such a picture (alpha dropped); empty when it cannot be read.
inline XWindowImage read_png_image(const std::string& path) {
    XWindowImage image;
    int channels = 0;
    stbi_uc* px = stbi_load(path.c_str(), &image.width, &image.height, &channels, 4);
    if (!px) return XWindowImage{};
    image.pixels.resize(size_t(image.width) * size_t(image.height));
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = uint32_t(px[i * 4]) << 16 | uint32_t(px[i * 4 + 1]) << 8 | uint32_t(px[i * 4 + 2]);
    stbi_image_free(px);
    return image;
}
