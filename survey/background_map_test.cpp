/*
 * Checks world-file parsing, load failures and blending against a tiny generated image whose pixel
 * values reveal their own column and row. The map under test is a global, so the fixture clears it
 * before and after each test. Tests write an image and a world file of the same base name into a
 * temporary directory, load them and composite onto white grids. The image has no value above 100,
 * so a 255 in the result means the map left that byte alone.
 */
#include "survey/background_map.h"

#include <fstream>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "tests/support/temp_dir.h"

namespace {

struct BackgroundMapTest : ::testing::Test {
    TempDir dir;
    void SetUp() override { clear_background_map(); }
    void TearDown() override { clear_background_map(); }
    std::string write(const std::string& name, const std::string& text) { return dir.write(name, text); }
    // A 4 x 2 PNG whose pixel (c, r) is (10 c, 100 r, 7).
    std::string png(const std::string& name) {
        // Red tells the column and green the row, so a single byte shows which map pixel was
        // sampled. The 12 passed to the writer is the row stride: 4 pixels of 3 bytes.
        std::vector<uint8_t> px;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 4; ++c) px.insert(px.end(), {uint8_t(10 * c), uint8_t(100 * r), 7});
        const std::string path = dir.file(name);
        stbi_write_png(path.c_str(), 4, 2, 3, px.data(), 12);
        return path;
    }
};

TEST_F(BackgroundMapTest, ReadsTheWorldFileBesideTheImage) {
    struct Case {
        const char* text;
        bool ok;
        float pixel;
    };
    // In order: a plain file, a negative first number with trailing text, a zero pixel size, five
    // numbers instead of six, and text that is not numeric.
    const Case cases[] = {
        {"0.5\n0\n0\n-0.5\n100.25\n200.75\n", true, 0.5f},
        {"-2 0 0 -2 1 2\n# EPSG:32633\n", true, 2.0f},
        {"0 0 0 -1 1 2\n", false, 0.0f},
        {"1 0 0 -1 5\n", false, 0.0f},
        {"one two three\n", false, 0.0f},
    };
    for (const Case& c : cases) {
        write("tile.tfw", c.text);
        const WorldFile w = read_world_file(dir.file("tile.png"));
        EXPECT_EQ(w.ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(w.pixel_size, c.pixel) << c.text;
        }
    }
    write("tile.tfw", "0.5 0 0 -0.5 100.25 200.75");
    const WorldFile w = read_world_file(dir.file("tile.png"));
    EXPECT_EQ(w.origin_x, 100.25);
    EXPECT_EQ(w.origin_y, 200.75);
    EXPECT_FALSE(read_world_file(dir.file("other.png")).ok);
    // Only the last extension is replaced, so a dot inside the base name survives.
    write("area.north.tfw", "1 0 0 -1 0 0");
    EXPECT_TRUE(read_world_file(dir.file("area.north.png")).ok);
}

TEST_F(BackgroundMapTest, LoadMessagesAndAFailedLoadKeepsThePreviousMap) {
    const std::string good = png("map.png");
    write("map.tfw", "1 0 0 -1 10 20\n");
    ASSERT_EQ(load_background_map(good), "");
    EXPECT_TRUE(background_map.enabled);
    EXPECT_EQ(background_map.width, 4);
    EXPECT_EQ(background_map.display_name, "map.png");
    EXPECT_EQ(load_background_map(dir.file("missing.png")), "Background map: no companion .tfw found");
    write("zero.tfw", "0 0 0 -1 10 20\n");
    // The image is unreadable too, but the world file is checked first and decides the message.
    EXPECT_EQ(load_background_map(dir.write("zero.png", "x")), "Background map: no companion .tfw found");
    write("short.tfw", "1 0 0 -1 10\n");
    EXPECT_EQ(load_background_map(dir.write("short.png", "x")), "Background map: no companion .tfw found");
    write("broken.tfw", "1 0 0 -1 10 20\n");
    EXPECT_EQ(load_background_map(dir.write("broken.png", "not an image")), "Background map: could not read the image");
    // Four failed loads have run by now; the name and origin must still be those of the first map.
    EXPECT_TRUE(background_map.enabled);
    EXPECT_EQ(background_map.display_name, "map.png");
    EXPECT_EQ(background_map.origin_x, 10.0);
}

// Coverage starts at 0, so the map replaces cells completely unless a test raises it. The grid's
// own origin is left at its default, so min_x and max_y act as the world position here.
RasterGrid white_grid(int w, int h, float ps, float min_x, float max_y) {
    RasterGrid g;
    g.width = w, g.height = h, g.pixel_size = ps, g.min_x = min_x, g.max_y = max_y;
    g.rgb.assign(size_t(w) * h * 3, 255);
    g.heights.assign(size_t(w) * h, 0.0f);
    g.coverage.assign(size_t(w) * h, 0.0f);
    return g;
}

TEST_F(BackgroundMapTest, EachSamplePointTakesTheNearestMapPixel) {
    const std::string path = png("map.png");
    write("map.tfw", "1 0 0 -1 10 20\n");  // pixel centres at x 10..13, y 20 and 19
    ASSERT_EQ(load_background_map(path), "");
    // Sample points at x 9.4, 9.7 (nearest 10 is half a pixel off), 10.0 ... and y 20, 19.
    RasterGrid g = white_grid(6, 2, 0.3f, 9.4f, 20.0f);
    // Cell 1 is the sample at x 9.7.
    g.coverage[1] = 0.5f;  // half covered: half map, half white
    composite_background_map(g);
    // x 9.4 lies more than half a pixel left of the first centre: outside.
    EXPECT_EQ(g.rgb[0], 255);
    // x 9.7 rounds to column 0 (0, 0, 7) and mixes with white by half.
    EXPECT_EQ(g.rgb[3 * 1 + 0], uint8_t(0.5f * 255 + 0.5f));
    // Blue mixes 7 with 255 by half: 3.5 + 127.5 + 0.5 = 131.5, stored as 131.
    EXPECT_EQ(g.rgb[3 * 1 + 2], uint8_t((7 / 255.0f * 0.5f + 0.5f) * 255 + 0.5f));
    // x 10.6 and 10.9 round to column 1; row 1 (y 19.7) still to map row 0.
    EXPECT_EQ(g.rgb[3 * 4 + 0], 10);
    // Column 1 has red 10; x 10.9 is 0.9 pixels from the first centre and rounds to 1.
    EXPECT_EQ(g.rgb[3 * 5 + 0], 10);
    // Green 0 identifies map row 0, since y 19.7 is 0.3 pixels below its centre.
    EXPECT_EQ(g.rgb[3 * (6 + 5) + 1], 0);
    // y 19.4 lies 0.6 map pixels below the first row's centre: row 1.
    RasterGrid rows = white_grid(1, 2, 0.6f, 10.0f, 20.0f);
    composite_background_map(rows);
    EXPECT_EQ(rows.rgb[1], 0);
    // Green 100 identifies map row 1.
    EXPECT_EQ(rows.rgb[3 + 1], 100);
}

TEST_F(BackgroundMapTest, CoverageDecidesWhatTheMapReplaces) {
    const std::string path = png("map.png");
    write("map.tfw", "1 0 0 -1 0 1\n");
    ASSERT_EQ(load_background_map(path), "");
    // The samples fall at x 0 and 1 with y 1, exactly on the centres of the first two pixels in
    // the map's top row.
    RasterGrid g = white_grid(2, 1, 1.0f, 0.0f, 1.0f);
    g.coverage = {1.0f, 0.0f};
    composite_background_map(g);
    EXPECT_EQ(g.rgb[0], 255);  // fully covered: kept
    EXPECT_EQ(g.rgb[3], 10);   // uncovered: the map's pixel (1, 0)
    EXPECT_EQ(g.coverage[1], 1.0f);  // and now data, for the orthomosaic's alpha
    RasterGrid no_coverage = white_grid(2, 1, 1.0f, 0.0f, 1.0f);
    no_coverage.coverage.clear();
    composite_background_map(no_coverage);
    // Without coverage even the first cell is replaced, by the red 0 of pixel (0, 0).
    EXPECT_EQ(no_coverage.rgb[0], 0);
    clear_background_map();
    RasterGrid untouched = white_grid(2, 1, 1.0f, 0.0f, 1.0f);
    composite_background_map(untouched);
    EXPECT_EQ(untouched.rgb[3], 255);
}

}  // namespace
