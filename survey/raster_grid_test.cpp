/*
 * Checks the raster of the splats, its polygon mask and its vegetation indices, mostly on tiny
 * scenes whose cells can be worked out by hand. splat_at builds a round splat from the colour it
 * should show, and cell_at turns scene coordinates back into the index of the cell to inspect.
 * grid_of makes a finished grid directly, so the mask and index tests do not depend on the
 * rasteriser. Two larger random scenes cover what small ones cannot: equal results across worker
 * counts, and a progress value read while the grid is being made.
 */
#include "survey/raster_grid.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The DC coefficient whose colour is c (0..1).
float dc_of(float c) { return (c - 0.5f) / 0.2820948f; }

// The three scales are equal, so the covariance is scale squared on each axis under any unit
// rotation and the footprint is a circle. The rotation keeps the record's default, which must not
// have near-zero length, or splat_footprint would drop the splat.
SplatRecord splat_at(float x, float y, float z, float scale = 0.1f, float opacity = 1.0f,
                     glm::vec3 color = glm::vec3(0.5f)) {
    SplatRecord s;
    s.position = glm::vec3(x, y, z);
    s.scale = glm::vec3(scale);
    s.opacity = opacity;
    s.color = glm::vec3(dc_of(color.r), dc_of(color.g), dc_of(color.b));
    return s;
}

size_t cell(const RasterGrid& g, int c, int r) { return size_t(r) * size_t(g.width) + size_t(c); }

// The cell whose sample point is nearest (x, y).
size_t cell_at(const RasterGrid& g, float x, float y) {
    // Rows count downwards from max_y, hence max_y - y. Nothing is clamped, so the point must lie
    // within the grid.
    return cell(g, int(std::lround((x - g.min_x) / g.pixel_size)), int(std::lround((g.max_y - y) / g.pixel_size)));
}

TEST(RasterGrid, EmptyInputsGiveTheEmptyGrid) {
    const PointMask none;
    EXPECT_TRUE(rasterize_splats_to_grid({}, none, 0.05f, 8192).empty());
    EXPECT_TRUE(rasterize_splats_to_grid({splat_at(0, 0, 0)}, none, 0.0f, 8192).empty());
    EXPECT_TRUE(rasterize_splats_to_grid({splat_at(0, 0, 0)}, none, -1.0f, 8192).empty());
    // With its one splat masked, the scene counts no centres and the grid stays empty.
    PointMask all;
    all.resize(1);
    all.set(0);
    EXPECT_TRUE(rasterize_splats_to_grid({splat_at(0, 0, 0)}, all, 0.05f, 8192).empty());
    // The clip test lets centres in up to ten cells outside the rectangle, here 0.5 units. The
    // splat at 0 is far below 99.5, so nothing is counted.
    const ClipRect far{100, 101, 100, 101};
    EXPECT_TRUE(rasterize_splats_to_grid({splat_at(0, 0, 0)}, none, 0.05f, 8192, &far).empty());
}

// Two splats of one shape at one place, opacities 1 and 0.5: every reached
// cell holds the 2:1 mean of their colours and heights, in either order.
TEST(RasterGrid, TwoSplatsGiveTheirWeightedMeanInEitherOrder) {
    // Shape and place are equal, so the exponential cancels and the opacities alone set the ratio:
    // red weighs 1 / 1.5, and the height is (1 * 3 + 0.5 * 6) / 1.5 = 4.
    const SplatRecord red = splat_at(1, 1, 3.0f, 0.1f, 1.0f, {1.0f, 0.0f, 0.0f});
    const SplatRecord blue = splat_at(1, 1, 6.0f, 0.1f, 0.5f, {0.0f, 0.0f, 1.0f});
    const PointMask none;
    const RasterGrid a = rasterize_splats_to_grid({red, blue}, none, 0.05f, 8192);
    const RasterGrid b = rasterize_splats_to_grid({blue, red}, none, 0.05f, 8192);
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.rgb.size(), b.rgb.size());
    const size_t i = cell_at(a, 1, 1);
    EXPECT_NEAR(a.rgb[3 * i + 0], 170, 1);  // 2/3 * 255
    EXPECT_EQ(a.rgb[3 * i + 1], 0);
    EXPECT_NEAR(a.rgb[3 * i + 2], 85, 1);  // 1/3 * 255
    EXPECT_NEAR(a.heights[i], 4.0f, 1e-5f);
    // The summed weight at the centre is about 1.5; coverage caps it at 1 after the means have
    // been divided by the full sum.
    EXPECT_FLOAT_EQ(a.coverage[i], 1.0f);
    for (size_t k = 0; k < a.rgb.size(); ++k) {
        ASSERT_NEAR(a.rgb[k], b.rgb[k], 1) << k;
    }
    for (size_t k = 0; k < a.heights.size(); ++k) {
        // Unreached cells hold NaN, on which ASSERT_NEAR would fail even if both grids agree.
        if (!std::isnan(a.heights[k])) {
            ASSERT_NEAR(a.heights[k], b.heights[k], 1e-5f) << k;
        }
    }
}

TEST(RasterGrid, ACellNoSplatReachesIsWhiteWithoutHeightOrCoverage) {
    const PointMask none;
    // The corner is five cells, 0.25 units, from the splat on both axes. The variance is 0.0004 +
    // 0.3 * 0.0025 = 0.00115, so the exponent there is about -54, far below the cutoff near -5.5.
    const RasterGrid g = rasterize_splats_to_grid({splat_at(0, 0, 1, 0.02f)}, none, 0.05f, 8192);
    ASSERT_FALSE(g.empty());
    const size_t corner = cell(g, 0, 0);
    EXPECT_EQ(g.rgb[3 * corner], 255);
    EXPECT_EQ(g.rgb[3 * corner + 1], 255);
    EXPECT_EQ(g.rgb[3 * corner + 2], 255);
    EXPECT_TRUE(std::isnan(g.heights[corner]));
    EXPECT_EQ(g.coverage[corner], 0.0f);
    EXPECT_TRUE(std::isnan(vegetation_index(g, 0)[corner]));
}

// The extent: five cells beyond the outermost centres, plus the ceiling and
// the extra cell; a side over the cap grows the pixel size instead.
TEST(RasterGrid, SizeFollowsTheSplatsAndTheCap) {
    struct Case {
        float span_x, span_y, pixel;
        int32_t cap;
        int32_t width, height;
    };
    // First row: (100 + 10 * 0.05) / 0.05 = 2010 cells, plus one, gives 2011. The second would
    // need 20011 columns, so the cap applies; its height of -1 means the height is not compared.
    // In the third a cap of 0 switches the limit off.
    const Case cases[] = {
        {100.0f, 50.0f, 0.05f, 8192, 2011, 1011},
        {1000.0f, 10.0f, 0.05f, 8192, 8192, -1},
        {10.0f, 1000.0f, 0.05f, 0, 211, 20011},
    };
    for (const Case& c : cases) {
        const PointMask none;
        const RasterGrid g = rasterize_splats_to_grid({splat_at(0, 0, 0), splat_at(c.span_x, c.span_y, 0)}, none,
                                                      c.pixel, c.cap);
        EXPECT_EQ(g.width, c.width) << c.span_x;
        if (c.height > 0) {
            EXPECT_EQ(g.height, c.height) << c.span_x;
        }
        if (c.cap > 0) {
            EXPECT_LE(g.width, c.cap);
            EXPECT_LE(g.height, c.cap);
        }
        // The margin is taken from the requested pixel size before the cap is applied, so it stays
        // five requested pixels even when the cells have grown.
        EXPECT_FLOAT_EQ(g.min_x, -5.0f * c.pixel);
        EXPECT_FLOAT_EQ(g.max_y, c.span_y + 5.0f * c.pixel);
        EXPECT_EQ(g.rgb.size(), size_t(g.width) * g.height * 3);
    }
    const PointMask none;
    const RasterGrid wide = rasterize_splats_to_grid({splat_at(0, 0, 0), splat_at(1000, 10, 0)}, none, 0.05f, 8192);
    // 20011 * 0.05 / 8191 is about 0.12215; dividing by the cap less one leaves room for the extra
    // cell.
    EXPECT_NEAR(wide.pixel_size, 0.1221f, 0.0005f);
}

// A faint splat is left out of the sums but still widens the grid.
TEST(RasterGrid, AFaintSplatWidensTheGridWithoutColouringIt) {
    const PointMask none;
    // Opacity 0.001 is below 1/255, so splat_footprint rejects the second splat, while the bounds
    // pass looks at mask and clip but not at opacity. The width is therefore (10 + 1) / 0.1 + 1 =
    // 111.
    const RasterGrid g = rasterize_splats_to_grid({splat_at(0, 0, 1), splat_at(10, 0, 1, 0.1f, 0.001f)}, none, 0.1f, 8192);
    EXPECT_EQ(g.width, 111);
    EXPECT_EQ(g.coverage[cell_at(g, 10, 0)], 0.0f);
}

TEST(RasterGrid, AMaskOfAnotherLengthIsIgnored) {
    const std::vector<SplatRecord> splats = {splat_at(0, 0, 1), splat_at(2, 0, 1)};
    PointMask wrong;
    wrong.resize(3);
    wrong.set(1);
    const RasterGrid g = rasterize_splats_to_grid(splats, wrong, 0.1f, 8192);
    EXPECT_GT(g.coverage[cell_at(g, 2, 0)], 0.5f);
    PointMask right;
    right.resize(2);
    right.set(1);
    const RasterGrid kept = rasterize_splats_to_grid(splats, right, 0.1f, 8192);
    // Masking the second splat also removes its centre from the extent: 11 columns instead of 31.
    EXPECT_LT(kept.width, g.width);
}

// The blur that keeps a sub-cell splat visible is in squared cells: at 1 cm
// cells a 1 mm splat in a metric scene reaches only a few cells.
TEST(RasterGrid, ATinySplatAtCentimetreCellsStaysWithinAFewCells) {
    const PointMask none;
    const RasterGrid g = rasterize_splats_to_grid({splat_at(0, 0, 1, 0.001f)}, none, 0.01f, 8192);
    ASSERT_FALSE(g.empty());
    size_t reached = 0;
    for (float c : g.coverage) reached += c > 0.0f;
    EXPECT_GE(reached, 1u);
    // The blurred variance is 0.000001 + 0.00003, which puts the 1/255 limit about 1.85 cells from
    // the centre: the centre cell and its eight neighbours.
    EXPECT_LE(reached, 25u);
    EXPECT_GT(g.coverage[cell_at(g, 0, 0)], 0.9f);
}

TEST(RasterGrid, AClipRectangleSetsTheExtentButBorderSplatsStillColourIt) {
    const PointMask none;
    // With a reach of 1 unit, the centre at (5, 5) counts towards the clip test and the one at x =
    // -40 does not. The extent comes from the rectangle either way: (4.5 + 2 * 0.5) / 0.1 + 1 = 56
    // columns.
    const std::vector<SplatRecord> splats = {splat_at(0, 0, 1, 0.1f), splat_at(5, 5, 1, 0.3f), splat_at(-40, 0, 1)};
    const ClipRect clip{0.0f, 4.5f, 0.0f, 4.5f};
    const RasterGrid g = rasterize_splats_to_grid(splats, none, 0.1f, 8192, &clip);
    EXPECT_FLOAT_EQ(g.min_x, -0.5f);
    EXPECT_FLOAT_EQ(g.max_y, 5.0f);
    EXPECT_EQ(g.width, 56);
    // The splat at (5, 5) lies outside the rectangle but colours its corner.
    EXPECT_GT(g.coverage[cell(g, g.width - 1, 0)], 0.0f);
}

TEST(RasterGrid, ManyWorkersGiveTheOneThreadGridExactly) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<SplatRecord> splats(20000);
    for (SplatRecord& s : splats) {
        s = splat_at(u(rng) * 30.0f, u(rng) * 20.0f, u(rng), 0.05f + 0.4f * u(rng), u(rng),
                     {u(rng), u(rng), u(rng)});
        s.rotation = glm::normalize(glm::vec4(u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f));
    }
    PointMask mask;
    mask.resize(splats.size());
    for (size_t i = 0; i < splats.size(); i += 7) mask.set(i);
    // One worker takes the plain splat-order loop and the counts below take the banded one. At
    // roughly 410 rows, 2, 5 and 16 workers give bands of 16, 11 and 4 rows, so the band edges
    // fall in different places.
    const RasterGrid one = rasterize_splats_to_grid(splats, mask, 0.05f, 8192, nullptr, 1);
    for (unsigned workers : {2u, 5u, 16u}) {
        const RasterGrid many = rasterize_splats_to_grid(splats, mask, 0.05f, 8192, nullptr, workers);
        ASSERT_EQ(many.width, one.width);
        ASSERT_EQ(many.height, one.height);
        EXPECT_EQ(many.rgb, one.rgb) << workers;
        // Heights are compared as bytes because NaN never equals NaN, which would make == fail on
        // unreached cells.
        EXPECT_EQ(0, std::memcmp(many.heights.data(), one.heights.data(), one.heights.size() * 4)) << workers;
        EXPECT_EQ(many.coverage, one.coverage) << workers;
    }
}

// The progress another thread reads while the grid is made: it never falls,
// whatever order the parts end in, and ends at 1 with the grid, on one
// thread or many.
TEST(RasterGrid, ProgressOnlyGrowsAndEndsAtOne) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    // The one-thread loop reports after each 65536 splats, so 100000 of them give it a step
    // midway, at about 0.02 + 0.93 * 0.655 = 0.63.
    std::vector<SplatRecord> splats(100000);
    for (SplatRecord& s : splats) s = splat_at(u(rng) * 30.0f, u(rng) * 20.0f, u(rng), 0.02f + 0.05f * u(rng));
    for (unsigned workers : {1u, 6u}) {
        std::atomic<float> progress{0.0f};
        std::atomic<bool> finished{false};
        // Written by the watcher alone and read here only after join, so it needs no lock.
        std::vector<float> seen;
        std::thread watcher([&] {
            while (!finished.load()) {
                const float p = progress.load();
                if (seen.empty() || p != seen.back()) seen.push_back(p);
                std::this_thread::yield();
            }
        });
        const RasterGrid g = rasterize_splats_to_grid(splats, PointMask{}, 0.05f, 8192, nullptr, workers, &progress);
        // This must come before join, or the watcher would loop forever. The checks that can leave
        // the test early come after join, since destroying a joinable thread ends the program.
        finished = true;
        watcher.join();
        ASSERT_FALSE(g.empty());
        // Read directly, because the watcher may stop before it has seen the last value.
        EXPECT_EQ(progress.load(), 1.0f) << workers;
        for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]) << workers << " workers, step " << i;
        for (float p : seen) EXPECT_LE(p, 1.0f) << workers;
    }
}

// With max_y = h - 1 and unit cells, column c samples x = c and row r samples y = h - 1 - r.
// Heights are 0 rather than NaN, since vegetation_index skips cells without a height.
RasterGrid grid_of(int w, int h) {
    RasterGrid g;
    g.width = w, g.height = h, g.pixel_size = 1.0f, g.min_x = 0.0f, g.max_y = float(h - 1);
    g.rgb.assign(size_t(w) * h * 3, 0);
    g.heights.assign(size_t(w) * h, 0.0f);
    g.coverage.assign(size_t(w) * h, 1.0f);
    return g;
}

TEST(PolygonMask, MarksTheCellsWhoseSamplePointsLieInside) {
    const RasterGrid g = grid_of(10, 10);  // sample points at integer x, y
    // The corners lie at half units, so no sample point falls on an edge, where the even-odd test
    // would depend on the side.
    const std::vector<uint8_t> m = rasterize_polygon_mask(g, {1.5f, 1.5f, 4.5f, 1.5f, 4.5f, 3.5f, 1.5f, 3.5f});
    ASSERT_EQ(m.size(), 100u);
    size_t inside = 0;
    for (uint8_t b : m) inside += b;
    EXPECT_EQ(inside, 6u);  // x 2..4, y 2..3
    EXPECT_EQ(m[size_t(9 - 2) * 10 + 2], 1);
    EXPECT_EQ(m[size_t(9 - 1) * 10 + 2], 0);
}

TEST(PolygonMask, EdgeCases) {
    const RasterGrid g = grid_of(10, 10);
    EXPECT_TRUE(rasterize_polygon_mask(g, {0, 0, 1, 1}).empty());
    EXPECT_TRUE(rasterize_polygon_mask(RasterGrid{}, {0, 0, 5, 0, 5, 5}).empty());
    // Column bounds clamp to 11 and 9 and row bounds to 0 and -1, so the cell loops never run and
    // the mask keeps its zeros.
    const std::vector<uint8_t> outside = rasterize_polygon_mask(g, {100, 100, 105, 100, 105, 105});
    ASSERT_EQ(outside.size(), 100u);
    for (uint8_t b : outside) EXPECT_EQ(b, 0);
}

TEST(VegetationIndex, Table) {
    struct Case {
        int32_t kind;
        uint8_t r, g, b;
        float value;
    };
    // The bytes 51 and 102 are 0.2 and 0.4 of 255, which keeps the expected values simple. The
    // second and last rows have a zero divisor and must give 0, not NaN or infinity.
    const Case cases[] = {
        {0, 51, 102, 0, (0.4f - 0.2f) / (0.4f + 0.2f)},  // VARI
        {0, 51, 51, 102, 0.0f},                          // VARI with G + R - B = 0
        {1, 51, 102, 51, 2 * 0.4f - 0.2f - 0.2f},        // ExG
        {2, 51, 102, 102, 0.2f / 1.0f},                  // RCC
        {2, 0, 0, 0, 0.0f},                              // RCC of black
    };
    for (const Case& c : cases) {
        RasterGrid g = grid_of(1, 1);
        g.rgb = {c.r, c.g, c.b};
        const std::vector<float> v = vegetation_index(g, c.kind);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_NEAR(v[0], c.value, 1e-5f) << c.kind << " " << int(c.r);
    }
    RasterGrid g = grid_of(1, 1);
    // An unknown kind leaves the NaN that the output was filled with, even though this cell has a
    // height.
    EXPECT_TRUE(std::isnan(vegetation_index(g, 7)[0]));
    EXPECT_STREQ(vegetation_index_name(0), "VARI");
    EXPECT_STREQ(vegetation_index_name(1), "ExG");
    EXPECT_STREQ(vegetation_index_name(2), "RCC");
}

}  // namespace
