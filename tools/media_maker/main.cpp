// Makes the built-in media folder: a few tiling textures, one 2:1 sky
// panorama and the index "media.json" that lists them. Everything is drawn
// here from formulas, so the build needs no downloaded images.
//
//   make_media <folder>      writes <folder>/media.json, textures/, skies/

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <stb_image_write.h>

namespace {

struct Rgb {
    float r, g, b;
};

float clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// A repeatable value noise in 0..1 with the given period, so textures tile.
float hash(int x, int y, int seed) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 0xffffu) / 65535.0f;
}
float noise(float x, float y, int period, int seed) {
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const float fx = x - float(x0), fy = y - float(y0);
    auto at = [&](int ix, int iy) {
        return hash(((ix % period) + period) % period, ((iy % period) + period) % period, seed);
    };
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const float a = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * sx;
    const float b = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * sx;
    return a + (b - a) * sy;
}
// Octaves of noise over a tile of size texels.
float fbm(int px, int py, int size, int cells, int seed) {
    float v = 0.0f, amp = 0.5f;
    for (int o = 0; o < 4; ++o) {
        const int c = cells << o;
        v += amp * noise(float(px) * float(c) / float(size), float(py) * float(c) / float(size), c, seed + o);
        amp *= 0.5f;
    }
    return v / 0.9375f;
}

bool write_image(const std::filesystem::path& path, int w, int h, const std::function<Rgb(int, int)>& colour) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 3u);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = colour(x, y);
            uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 3u];
            p[0] = uint8_t(clamp01(c.r) * 255.0f + 0.5f);
            p[1] = uint8_t(clamp01(c.g) * 255.0f + 0.5f);
            p[2] = uint8_t(clamp01(c.b) * 255.0f + 0.5f);
        }
    std::filesystem::create_directories(path.parent_path());
    const std::string file = path.string();
    const bool png = path.extension() == ".png";
    const int ok = png ? stbi_write_png(file.c_str(), w, h, 3, px.data(), w * 3)
                       : stbi_write_jpg(file.c_str(), w, h, 3, px.data(), 90);
    if (!ok) std::fprintf(stderr, "make_media: cannot write %s\n", file.c_str());
    return ok != 0;
}

constexpr int kSize = 256;

Rgb brick(int x, int y) {
    const int row_h = kSize / 8, brick_w = kSize / 4, mortar = 3;
    const int row = y / row_h;
    const int shifted = x + (row % 2) * (brick_w / 2);
    const bool joint = (y % row_h) < mortar || (shifted % brick_w) < mortar;
    const float n = fbm(x, y, kSize, 8, 3);
    if (joint) return {0.72f + 0.1f * n, 0.70f + 0.1f * n, 0.66f + 0.1f * n};
    const float tone = 0.85f + 0.3f * hash((shifted / brick_w) % 4, row % 8, 11);
    return {0.55f * tone + 0.12f * n, 0.22f * tone + 0.06f * n, 0.16f * tone + 0.05f * n};
}

Rgb concrete(int x, int y) {
    const float n = fbm(x, y, kSize, 4, 5), speck = hash(x, y, 9) > 0.985f ? -0.15f : 0.0f;
    const float v = 0.55f + 0.2f * (n - 0.5f) + speck;
    return {v, v * 0.99f, v * 0.96f};
}

Rgb wood(int x, int y) {
    const int plank_h = kSize / 4;
    const int plank = y / plank_h;
    const float grain = std::sin((float(x) / float(kSize) * 6.2831853f * 3.0f) + 8.0f * fbm(x, y, kSize, 4, 20 + plank));
    const float gap = (y % plank_h) < 2 ? 0.45f : 1.0f;
    const float tone = 0.9f + 0.2f * hash(plank, 0, 7);
    return {(0.55f + 0.08f * grain) * tone * gap, (0.36f + 0.06f * grain) * tone * gap, (0.20f + 0.04f * grain) * tone * gap};
}

Rgb checker(int x, int y) {
    const bool dark = ((x / (kSize / 8)) + (y / (kSize / 8))) % 2 != 0;
    return dark ? Rgb{0.15f, 0.15f, 0.17f} : Rgb{0.9f, 0.9f, 0.88f};
}

Rgb wet_tiles(int x, int y) {
    const int tile = kSize / 4;
    const bool joint = (x % tile) < 3 || (y % tile) < 3;
    const float n = fbm(x, y, kSize, 4, 30);
    if (joint) return {0.25f, 0.27f, 0.3f};
    return {0.30f + 0.1f * n, 0.38f + 0.1f * n, 0.45f + 0.1f * n};
}

// Equirectangular: column u turns about +Z with the centre column facing
// +Y, row v runs from the zenith (top) to the nadir.
Rgb dusk_panorama(int x, int y, int w, int h) {
    const float pi = 3.14159265f;
    const float u = (float(x) + 0.5f) / float(w), v = (float(y) + 0.5f) / float(h);
    const float elevation = (0.5f - v) * pi;  // radians above the horizon
    const float azimuth = (u - 0.5f) * 2.0f * pi;  // 0 towards +Y
    if (elevation < 0.0f) {
        const float t = clamp01(-elevation / (0.5f * pi));
        const float n = fbm(x % w, y, w, 16, 40);
        return {0.28f - 0.15f * t + 0.05f * n, 0.26f - 0.13f * t + 0.05f * n, 0.22f - 0.1f * t + 0.04f * n};
    }
    const float t = std::pow(clamp01(elevation / (0.5f * pi)), 0.5f);
    Rgb c{0.95f + (0.25f - 0.95f) * t, 0.72f + (0.42f - 0.72f) * t, 0.52f + (0.75f - 0.52f) * t};
    // A low sun a little to the right of the centre column.
    const float d = std::hypot(azimuth - 0.6f, elevation - 0.12f);
    const float glow = std::exp(-d * d * 40.0f) + 0.3f * std::exp(-d * 3.0f);
    c = {c.r + glow, c.g + 0.85f * glow, c.b + 0.5f * glow};
    const float cloud = std::max(0.0f, fbm(x % w, y, w, 8, 50) - 0.55f) * 2.0f * (1.0f - t);
    return {c.r + cloud * 0.3f, c.g + cloud * 0.25f, c.b + cloud * 0.25f};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_media <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    bool ok = true;
    ok &= write_image(folder / "textures/brick_red.jpg", kSize, kSize, brick);
    ok &= write_image(folder / "textures/concrete.jpg", kSize, kSize, concrete);
    ok &= write_image(folder / "textures/wood_planks.jpg", kSize, kSize, wood);
    ok &= write_image(folder / "textures/checker.png", kSize, kSize, checker);
    ok &= write_image(folder / "textures/wet_tiles.png", kSize, kSize, wet_tiles);
    const int pw = 1024, ph = 512;
    ok &= write_image(folder / "skies/dusk.jpg", pw, ph, [&](int x, int y) { return dusk_panorama(x, y, pw, ph); });
    if (!ok) return 1;
    std::ofstream index(folder / "media.json", std::ios::binary | std::ios::trunc);
    index << R"({
 "skies": [
  {"file": "skies/dusk.jpg", "name": "Dusk"}
 ],
 "textures": [
  {"file": "textures/brick_red.jpg", "name": "Red brick", "tile": 1.2},
  {"file": "textures/concrete.jpg", "name": "Concrete", "tile": 2.0},
  {"file": "textures/wood_planks.jpg", "name": "Wood planks", "tile": 1.0},
  {"file": "textures/checker.png", "name": "Checker", "tile": 0.5},
  {"file": "textures/wet_tiles.png", "name": "Wet tiles", "tile": 0.8, "wet": true}
 ]
}
)";
    index.close();
    if (!index) {
        std::fprintf(stderr, "make_media: cannot write %s\n", (folder / "media.json").string().c_str());
        return 1;
    }
    return 0;
}
