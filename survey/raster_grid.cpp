#include "survey/raster_grid.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "survey/parallel_for.h"

namespace {

constexpr float kMinAlpha = 1.0f / 255.0f;
constexpr float kShC0 = 0.2820948f;  // degree-0 spherical-harmonic constant

// The grid geometry a splat is placed against.
struct GridFrame {
    float min_x, max_y, pixel_size;
    int32_t width, height;
};

// What one splat adds: its conic, weight and colour, and the cell block its
// reach covers (inclusive).
struct Footprint {
    float ka, kb, kc;
    float opacity;
    float color[3];
    float x, y, z;
    // Cells whose exponent lies below this add less than 1/255 by a clear
    // margin: the cell loops skip them without evaluating the exponential.
    float cutoff;
    int32_t c0, c1, r0, r1;
};

bool splat_footprint(const SplatRecord& s, const GridFrame& g, Footprint& f) {
    const float o = s.opacity;
    if (!(o >= kMinAlpha)) return false;
    for (int k = 0; k < 3; ++k) f.color[k] = std::clamp(0.5f + kShC0 * s.color[k], 0.0f, 1.0f);
    float qx = s.rotation.x, qy = s.rotation.y, qz = s.rotation.z, qw = s.rotation.w;
    const float len = std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw);
    if (!(len >= 1e-7f)) return false;
    qx /= len, qy /= len, qz /= len, qw /= len;
    const float r00 = 1.0f - 2.0f * (qy * qy + qz * qz), r01 = 2.0f * (qx * qy - qw * qz), r02 = 2.0f * (qx * qz + qw * qy);
    const float r10 = 2.0f * (qx * qy + qw * qz), r11 = 1.0f - 2.0f * (qx * qx + qz * qz), r12 = 2.0f * (qy * qz - qw * qx);
    const float a = s.scale.x * s.scale.x, b = s.scale.y * s.scale.y, c = s.scale.z * s.scale.z;
    // The low-pass term is in squared cells, so it blurs by about half a
    // cell whatever the scene's units.
    const float blur = 0.3f * g.pixel_size * g.pixel_size;
    const float sxx = r00 * r00 * a + r01 * r01 * b + r02 * r02 * c + blur;
    const float syy = r10 * r10 * a + r11 * r11 * b + r12 * r12 * c + blur;
    const float sxy = r00 * r10 * a + r01 * r11 * b + r02 * r12 * c;
    const float det = sxx * syy - sxy * sxy;
    if (!(det > 0.0f)) return false;
    f.ka = syy / det, f.kb = -sxy / det, f.kc = sxx / det;
    const float mid = 0.5f * (sxx + syy);
    const float lambda = std::max(mid + std::sqrt(std::max(mid * mid - det, 0.1f)), 0.0f);
    const float r = std::ceil(3.0f * std::sqrt(lambda) / g.pixel_size) + 1.0f;
    const float u = (s.position.x - g.min_x) / g.pixel_size;
    const float v = (g.max_y - s.position.y) / g.pixel_size;
    if (!(u + r >= 0.0f) || !(u - r < float(g.width - 1)) || !(v + r >= 0.0f) || !(v - r < float(g.height - 1)))
        return false;
    // Clamped in float first: a huge reach must not overflow the conversion.
    auto lo = [](float t) { return int32_t(std::trunc(std::max(t, 0.0f))); };
    auto hi = [](float t, int32_t last) { return int32_t(std::trunc(std::min(t, float(last)))); };
    f.c0 = lo(u - r), f.c1 = hi(u + r + 1.0f, g.width - 1);
    f.r0 = lo(v - r), f.r1 = hi(v + r + 1.0f, g.height - 1);
    f.opacity = o;
    f.cutoff = std::log(kMinAlpha / o) - 0.01f;
    f.x = s.position.x, f.y = s.position.y, f.z = s.position.z;
    return true;
}

// The accumulators: colour sums (3 per cell), weight sums and weighted
// height sums. The weight and height sums live in the grid's own coverage
// and heights vectors until the cells are resolved.
struct Sums {
    std::vector<float> color;
    float* weight;
    float* height;
};

// Adds the footprint to the cells of rows [row_first, row_last].
void splat_into(const Footprint& f, const GridFrame& g, int32_t row_first, int32_t row_last, Sums& sums) {
    const int32_t r0 = std::max(f.r0, row_first), r1 = std::min(f.r1, row_last);
    // Per row, the columns where the exponent can reach the cutoff: the
    // roots of the conic's quadratic in dx, widened by a cell on each side so
    // that rounding never drops a cell the plain loop would keep.
    const float limit = -2.0f * f.cutoff;
    for (int32_t row = r0; row <= r1; ++row) {
        const float dy = (g.max_y - float(row) * g.pixel_size) - f.y;
        const float half_b = f.kb * dy;
        const float disc = half_b * half_b - f.ka * (f.kc * dy * dy - limit);
        if (disc < 0.0f) continue;
        const float root = std::sqrt(disc);
        const float u_lo = (f.x + (-half_b - root) / f.ka - g.min_x) / g.pixel_size - 1.0f;
        const float u_hi = (f.x + (-half_b + root) / f.ka - g.min_x) / g.pixel_size + 1.0f;
        const int32_t c0 = std::max(f.c0, int32_t(std::max(std::floor(u_lo), float(f.c0))));
        const int32_t c1 = std::min(f.c1, int32_t(std::min(std::ceil(u_hi), float(f.c1))));
        const size_t base = size_t(row) * size_t(g.width);
        for (int32_t col = c0; col <= c1; ++col) {
            const float dx = (g.min_x + float(col) * g.pixel_size) - f.x;
            const float e = -0.5f * (f.ka * dx * dx + 2.0f * f.kb * dx * dy + f.kc * dy * dy);
            if (e > 0.0f || e < f.cutoff) continue;
            const float alpha = std::exp(e) * f.opacity;
            if (alpha < kMinAlpha) continue;
            const size_t i = base + size_t(col);
            sums.color[3 * i + 0] += alpha * f.color[0];
            sums.color[3 * i + 1] += alpha * f.color[1];
            sums.color[3 * i + 2] += alpha * f.color[2];
            sums.weight[i] += alpha;
            sums.height[i] += alpha * f.z;
        }
    }
}

// How far the placing of the splats is: one stage at a time, whose parts
// add to its count as they end, shown between `from` and `to`.
struct PlaceProgress {
    std::atomic<float>* target = nullptr;
    float from = 0.0f, to = 1.0f;
    std::atomic<uint64_t> done{0};
    uint64_t total = 1;

    void stage(float stage_from, float stage_to, uint64_t stage_total) {
        from = stage_from, to = stage_to, total = stage_total;
        done = 0;
        add(0);
    }
    void add(uint64_t n) {
        if (!target) return;
        const uint64_t now = done.fetch_add(n) + n;
        const float fraction = from + (to - from) * float(std::min(now, total)) / float(std::max<uint64_t>(total, 1));
        // Parts that end together store in any order: the value only grows.
        float shown = target->load();
        while (shown < fraction && !target->compare_exchange_weak(shown, fraction)) {
        }
    }
};

// Splat order, one thread.
void accumulate_in_order(const std::vector<SplatRecord>& splats, const PointMask* mask, const GridFrame& g, Sums& sums,
                         PlaceProgress& progress) {
    Footprint f;
    progress.stage(0.02f, 0.95f, splats.size());
    for (size_t i = 0; i < splats.size(); ++i) {
        if ((i & 0xFFFF) == 0xFFFF) progress.add(0x10000);
        if (mask && mask->test(i)) continue;
        if (splat_footprint(splats[i], g, f)) splat_into(f, g, 0, g.height - 1, sums);
    }
}

// The same sums on many threads: the rows are cut into bands, each splat is
// listed, in splat order, under every band its block reaches, and each band
// is accumulated by one worker alone. Every cell so sees its splats in the
// order the single thread does, and gets exactly the same sums.
// The progress counts the splats whose footprints pass 1 has found, then
// the listings pass 2 has added to their bands.
void accumulate_in_bands(const std::vector<SplatRecord>& splats, const PointMask* mask, const GridFrame& g, Sums& sums,
                         unsigned workers, PlaceProgress& progress) {
    const int32_t band_rows = std::max<int32_t>(4, std::min<int32_t>(16, g.height / int32_t(8 * workers) + 1));
    const size_t bands = size_t((g.height + band_rows - 1) / band_rows);
    const size_t n = splats.size();
    // Pass 1: the band range of every splat (first > last: nothing to add).
    std::vector<int32_t> first_band(n), last_band(n);
    const size_t slices = std::min<size_t>(n, size_t(workers) * 8);
    const size_t slice_len = (n + slices - 1) / slices;
    std::vector<uint32_t> counts(slices * bands, 0);
    progress.stage(0.02f, 0.35f, n);
    parallel_for(slices, 1, [&](size_t s0, size_t s1) {
        Footprint f;
        for (size_t s = s0; s < s1; ++s) {
            uint32_t* count = &counts[s * bands];
            for (size_t i = s * slice_len; i < std::min(n, (s + 1) * slice_len); ++i) {
                first_band[i] = 0, last_band[i] = -1;
                if (mask && mask->test(i)) continue;
                if (!splat_footprint(splats[i], g, f)) continue;
                first_band[i] = f.r0 / band_rows, last_band[i] = f.r1 / band_rows;
                for (int32_t b = first_band[i]; b <= last_band[i]; ++b) ++count[b];
            }
            progress.add(std::min(n, (s + 1) * slice_len) - std::min(n, s * slice_len));
        }
    }, workers);
    // Each band's list: slice 0's splats, then slice 1's, ... in order.
    std::vector<size_t> band_start(bands + 1, 0), offset(slices * bands);
    size_t total = 0;
    for (size_t b = 0; b < bands; ++b) {
        band_start[b] = total;
        for (size_t s = 0; s < slices; ++s) offset[s * bands + b] = total, total += counts[s * bands + b];
    }
    band_start[bands] = total;
    progress.stage(0.35f, 0.95f, total);
    std::vector<uint32_t> listed(total);
    parallel_for(slices, 1, [&](size_t s0, size_t s1) {
        for (size_t s = s0; s < s1; ++s) {
            size_t* at = &offset[s * bands];
            for (size_t i = s * slice_len; i < std::min(n, (s + 1) * slice_len); ++i)
                for (int32_t b = first_band[i]; b <= last_band[i]; ++b) listed[at[b]++] = uint32_t(i);
        }
    }, workers);
    first_band = {}, last_band = {};
    // Pass 2: one band per task.
    parallel_for(bands, 1, [&](size_t b0, size_t b1) {
        Footprint f;
        for (size_t b = b0; b < b1; ++b) {
            const int32_t row_first = int32_t(b) * band_rows;
            const int32_t row_last = std::min(g.height - 1, row_first + band_rows - 1);
            for (size_t k = band_start[b]; k < band_start[b + 1]; ++k)
                if (splat_footprint(splats[listed[k]], g, f)) splat_into(f, g, row_first, row_last, sums);
            progress.add(band_start[b + 1] - band_start[b]);
        }
    }, workers);
}

}  // namespace

RasterGrid rasterize_splats_to_grid(const std::vector<SplatRecord>& splats, const PointMask& mask, float pixel_size,
                                    int32_t max_pixels, const ClipRect* clip, unsigned workers,
                                    std::atomic<float>* progress) {
    RasterGrid grid;
    if (splats.empty() || !(pixel_size > 0.0f)) return grid;
    if (workers == 0) workers = default_worker_count();
    const PointMask* use_mask = mask.size() == splats.size() ? &mask : nullptr;

    // Extent of the kept splat centres.
    struct Bounds {
        float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
        size_t counted = 0;
    };
    const float reach = 10.0f * pixel_size;
    auto widen = [&](Bounds& b, size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) {
            if (use_mask && use_mask->test(i)) continue;
            const float x = splats[i].position.x, y = splats[i].position.y;
            if (clip && (x < clip->x0 - reach || x > clip->x1 + reach || y < clip->y0 - reach || y > clip->y1 + reach))
                continue;
            b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
            b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
            ++b.counted;
        }
    };
    const size_t chunk = 1 << 16;
    std::vector<Bounds> part((splats.size() + chunk - 1) / chunk);
    parallel_for(splats.size(), chunk, [&](size_t first, size_t end) { widen(part[first / chunk], first, end); },
                 workers);
    Bounds bounds;
    for (const Bounds& b : part) {
        bounds.x0 = std::min(bounds.x0, b.x0), bounds.x1 = std::max(bounds.x1, b.x1);
        bounds.y0 = std::min(bounds.y0, b.y0), bounds.y1 = std::max(bounds.y1, b.y1);
        bounds.counted += b.counted;
    }
    if (bounds.counted == 0) return grid;
    if (clip) bounds.x0 = clip->x0, bounds.x1 = clip->x1, bounds.y0 = clip->y0, bounds.y1 = clip->y1;

    // Size, with the cap.
    const float margin = 5.0f * pixel_size;
    const float min_x = bounds.x0 - margin;
    const float ex = bounds.x1 + margin - min_x;
    const float bottom = bounds.y0 - margin;
    const float ey = bounds.y1 + margin - bottom;
    float ps = pixel_size;
    auto cells = [](float extent, float size) { return int64_t(std::ceil(extent / size)) + 1; };
    int64_t w = cells(ex, ps), h = cells(ey, ps);
    if (max_pixels > 0 && (w > max_pixels || h > max_pixels)) {
        ps = float(std::max(w, h)) * ps / float(max_pixels - 1);
        w = cells(ex, ps), h = cells(ey, ps);
    }
    grid.width = int32_t(w), grid.height = int32_t(h);
    grid.min_x = min_x;
    grid.max_y = bounds.y1 + margin;
    grid.pixel_size = ps;

    const size_t count = size_t(w) * size_t(h);
    grid.heights.assign(count, 0.0f);
    grid.coverage.assign(count, 0.0f);
    Sums sums{std::vector<float>(3 * count, 0.0f), grid.coverage.data(), grid.heights.data()};
    const GridFrame frame{grid.min_x, grid.max_y, grid.pixel_size, grid.width, grid.height};
    // The bounds before are quick; the cells' resolving after is the last
    // twentieth.
    PlaceProgress placed;
    placed.target = progress;
    if (workers <= 1) accumulate_in_order(splats, use_mask, frame, sums, placed);
    else accumulate_in_bands(splats, use_mask, frame, sums, workers, placed);

    // Resolve every cell.
    grid.rgb.assign(3 * count, 0);
    parallel_for(count, 1 << 16, [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) {
            const float weight = grid.coverage[i];
            if (weight > 0.0f) {
                for (int k = 0; k < 3; ++k)
                    grid.rgb[3 * i + k] = uint8_t(std::clamp(sums.color[3 * i + k] / weight * 255.0f, 0.0f, 255.0f));
                grid.heights[i] = grid.heights[i] / weight;
            } else {
                grid.rgb[3 * i + 0] = grid.rgb[3 * i + 1] = grid.rgb[3 * i + 2] = 255;
                grid.heights[i] = std::numeric_limits<float>::quiet_NaN();
            }
            grid.coverage[i] = std::min(weight, 1.0f);
        }
    }, workers);
    if (progress) progress->store(1.0f);
    return grid;
}

std::vector<uint8_t> rasterize_polygon_mask(const RasterGrid& grid, const std::vector<float>& polygon_xy) {
    const size_t points = polygon_xy.size() / 2;
    if (grid.width < 1 || grid.height < 1 || points < 3) return {};
    std::vector<uint8_t> mask(size_t(grid.width) * size_t(grid.height), 0);
    float px0 = polygon_xy[0], px1 = px0, py0 = polygon_xy[1], py1 = py0;
    for (size_t i = 1; i < points; ++i) {
        px0 = std::min(px0, polygon_xy[2 * i]), px1 = std::max(px1, polygon_xy[2 * i]);
        py0 = std::min(py0, polygon_xy[2 * i + 1]), py1 = std::max(py1, polygon_xy[2 * i + 1]);
    }
    const float ps = grid.pixel_size;
    // Clamped in float before the conversion, so far-off polygons stay in range.
    auto index = [](float t, int32_t last) { return int32_t(std::clamp(t, -1.0f, float(last) + 1.0f)); };
    const int32_t c0 = std::max(index(std::floor((px0 - grid.min_x) / ps), grid.width), 0);
    const int32_t c1 = std::min(index(std::ceil((px1 - grid.min_x) / ps), grid.width), grid.width - 1);
    const int32_t r0 = std::max(index(std::floor((grid.max_y - py1) / ps), grid.height), 0);
    const int32_t r1 = std::min(index(std::ceil((grid.max_y - py0) / ps), grid.height), grid.height - 1);
    for (int32_t r = r0; r <= r1; ++r) {
        const float y = grid.max_y - float(r) * ps;
        for (int32_t c = c0; c <= c1; ++c) {
            const float x = grid.min_x + float(c) * ps;
            bool inside = false;
            for (size_t i = 0, j = points - 1; i < points; j = i++) {
                const float xi = polygon_xy[2 * i], yi = polygon_xy[2 * i + 1];
                const float xj = polygon_xy[2 * j], yj = polygon_xy[2 * j + 1];
                if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
            }
            if (inside) mask[size_t(r) * size_t(grid.width) + size_t(c)] = 1;
        }
    }
    return mask;
}

const char* vegetation_index_name(int32_t kind) {
    switch (kind) {
        case 0: return "VARI";
        case 1: return "ExG";
        case 2: return "RCC";
        default: return "";
    }
}

std::vector<float> vegetation_index(const RasterGrid& grid, int32_t kind) {
    const size_t count = grid.empty() ? 0 : size_t(grid.width) * size_t(grid.height);
    std::vector<float> out(count, std::numeric_limits<float>::quiet_NaN());
    if (grid.heights.size() != count || grid.rgb.size() != 3 * count) return out;
    for (size_t i = 0; i < count; ++i) {
        if (std::isnan(grid.heights[i])) continue;
        const float r = grid.rgb[3 * i] / 255.0f, g = grid.rgb[3 * i + 1] / 255.0f, b = grid.rgb[3 * i + 2] / 255.0f;
        switch (kind) {
            case 0: {
                const float d = g + r - b;
                out[i] = std::fabs(d) > 1e-6f ? (g - r) / d : 0.0f;
                break;
            }
            case 1: out[i] = 2.0f * g - r - b; break;
            case 2: {
                const float s = r + g + b;
                out[i] = s > 1e-6f ? r / s : 0.0f;
                break;
            }
            default: break;
        }
    }
    return out;
}
