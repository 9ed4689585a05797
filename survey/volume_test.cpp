#include "survey/volume.h"

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "scene/items.h"
#include "scene/splat_store.h"
#include "scene/test_support.h"
#include "tests/support/temp_dir.h"

namespace {

// A w x h grid of 1-unit cells at heights h(c, r).
template <class F>
RasterGrid height_grid(int w, int h, F height) {
    RasterGrid g;
    g.width = w, g.height = h, g.pixel_size = 1.0f, g.min_x = 0.0f, g.max_y = float(h - 1);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) g.heights.push_back(height(c, r));
    g.rgb.assign(size_t(w) * h * 3, 0);
    g.coverage.assign(size_t(w) * h, 1.0f);
    return g;
}

TEST(CutFill, AFlatSurfaceOnTheBaseHasNoVolumeAndOnlyFillCells) {
    const RasterGrid g = height_grid(4, 3, [](int, int) { return 2.0f; });
    const VolumeResult r = cut_fill_against_level(g, 2.0f);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.cut_volume, 0.0f);
    EXPECT_EQ(r.fill_volume, 0.0f);
    EXPECT_EQ(r.cut_cells, 0);
    EXPECT_EQ(r.fill_cells, 12);
}

TEST(CutFill, CutFillAreasAndMeansAgainstALevel) {
    // Heights 1, 2, 3 by row, a NaN cell left out, pixel size 0.5.
    RasterGrid g = height_grid(2, 3, [](int, int r) { return float(r + 1); });
    g.pixel_size = 0.5f;
    g.heights[0] = std::nanf("");
    const VolumeResult r = cut_fill_against_level(g, 1.5f);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.cut_cells, 4);   // rows 1 and 2
    EXPECT_EQ(r.fill_cells, 1);  // row 0 without its NaN cell
    EXPECT_FLOAT_EQ(r.cut_volume, (0.5f + 0.5f + 1.5f + 1.5f) * 0.25f);
    EXPECT_FLOAT_EQ(r.fill_volume, 0.5f * 0.25f);
    EXPECT_FLOAT_EQ(r.cut_area, 1.0f);
    EXPECT_FLOAT_EQ(r.mean_height_above, r.cut_volume / r.cut_area);
    EXPECT_FLOAT_EQ(r.surface_min_z, 1.0f);
    EXPECT_FLOAT_EQ(r.surface_max_z, 3.0f);
}

TEST(CutFill, InvalidInputs) {
    const RasterGrid g = height_grid(2, 2, [](int, int) { return 1.0f; });
    EXPECT_FALSE(compute_cut_fill_volume(g, {0, 0, 0}, {1, 0, 0}).valid);  // vertical plane
    const std::vector<uint8_t> short_mask(3, 1);
    EXPECT_FALSE(cut_fill_against_level(g, 0.0f, &short_mask).valid);
    const std::vector<uint8_t> none(4, 0);
    EXPECT_FALSE(cut_fill_against_level(g, 0.0f, &none).valid);
    EXPECT_FALSE(cut_fill_against_level(RasterGrid{}, 0.0f).valid);
}

TEST(CutFill, ATiltedPlaneIsEvaluatedAtEachSamplePoint) {
    // Surface at z = 0, plane z = x (normal (-1, 0, 1)): columns 1.. lie under it.
    const RasterGrid g = height_grid(3, 1, [](int, int) { return 0.0f; });
    const VolumeResult r = compute_cut_fill_volume(g, {0, 0, 0}, glm::normalize(glm::vec3(-1, 0, 1)));
    ASSERT_TRUE(r.valid);
    EXPECT_NEAR(r.fill_volume, 0.0f + 1.0f + 2.0f, 1e-5f);
    EXPECT_EQ(r.cut_cells, 0);
}

TEST(RimPlane, FitsTheOutlineAndRefusesDegenerateOnes) {
    glm::vec3 c, n;
    ASSERT_TRUE(fit_rim_plane({{0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}}, c, n));
    EXPECT_NEAR(c.z, 1.0f, 1e-6f);
    EXPECT_NEAR(n.z, 1.0f, 1e-6f);
    // Clockwise: the normal is still turned up.
    ASSERT_TRUE(fit_rim_plane({{0, 2, 0}, {2, 2, 0}, {2, 0, 0}, {0, 0, 0}}, c, n));
    EXPECT_GT(n.z, 0.99f);
    EXPECT_FALSE(fit_rim_plane({{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}, c, n));
    EXPECT_FALSE(fit_rim_plane({{0, 0, 0}, {1, 1, 0}}, c, n));
    EXPECT_FALSE(fit_rim_plane({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, c, n));  // vertical
    EXPECT_DOUBLE_EQ(polygon_area_xy({{0, 0, 0}, {4, 0, 0}, {4, 3, 0}}), 6.0);
}

float dc_of(float c) { return (c - 0.5f) / 0.2820948f; }

struct VolumeTool : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        reset();
        // A 2 x 2 pile of 0.5-unit splats on a square: flat at 0 with a block at 1.
        for (int y = 0; y <= 40; ++y)
            for (int x = 0; x <= 40; ++x) {
                SplatRecord s;
                const bool pile = x >= 15 && x <= 25 && y >= 15 && y <= 25;
                s.position = glm::vec3(x * 0.1f, y * 0.1f, pile ? 1.0f : 0.0f);
                s.scale = glm::vec3(0.05f);
                s.color = glm::vec3(dc_of(0.5f));
                scene_splats.splats.push_back(s);
            }
        point_masks_dirty = true;
    }
    void TearDown() override {
        reset();
        SceneTest::TearDown();
    }
    static void reset() {
        scene_splats = SplatSet{};
        digitize_paths.clear();
        measurements.clear();
        volume_region = -1, volume_base_mode = 0, volume_base_z = 0.0f, volume_plane_ref = -1;
        last_volume = LastVolume{};
    }
    static void reset_region_and_plane() {
        digitize_paths.clear();
        measurements.clear();
        volume_region = -1, volume_plane_ref = -1;
    }
    static DigitizeFeature region(std::vector<glm::vec3> pts, bool closed = true) {
        DigitizeFeature f;
        f.name = "Pile";
        f.pts = std::move(pts);
        f.closed = closed;
        return f;
    }
};

TEST_F(VolumeTool, TheLowestPointBaseHasNoFill) {
    EXPECT_EQ(compute_volume(0.1f), "");
    const VolumeResult& r = last_volume.result;
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.fill_volume, 0.0f);
    EXPECT_GT(r.cut_volume, 0.5f);
    EXPECT_NEAR(r.mean_height_above, r.cut_volume / r.cut_area, 1e-4f);
    EXPECT_TRUE(last_volume.region_name.empty());
}

TEST_F(VolumeTool, Messages) {
    struct Case {
        int32_t base_mode;
        std::vector<glm::vec3> region;  // empty: the entire surface
        bool vertical_plane;
        const char* message;
    };
    const Case cases[] = {
        {0, {{50, 50, 0}, {51, 50, 0}, {51, 51, 0}}, false, "Volume: no splats inside region"},
        {0, {{1.01f, 1.01f, 0}, {1.09f, 1.01f, 0}, {1.05f, 1.09f, 0}}, false,
         "Volume: region does not overlap the surface"},
        {2, {}, true, "Volume: no surface data (vertical base plane?)"},
    };
    for (const Case& c : cases) {
        reset_region_and_plane();
        volume_base_mode = c.base_mode;
        if (!c.region.empty()) {
            digitize_paths.push_back(region(c.region));
            volume_region = 0;
        }
        if (c.vertical_plane) {
            MeasResult plane;
            plane.mode = 7;
            plane.center = glm::vec3(2, 2, 0);
            plane.normal = glm::vec3(1, 0, 0);
            measurements.push_back(plane);
            volume_plane_ref = 0;
        }
        last_volume.result.valid = true;
        EXPECT_EQ(compute_volume(0.1f), c.message);
        EXPECT_FALSE(last_volume.result.valid) << c.message;
    }
}

TEST_F(VolumeTool, ARegionLimitsTheVolumeAndIsRecorded) {
    digitize_paths.push_back(region({{1.4f, 1.4f, 0}, {2.6f, 1.4f, 0}, {2.6f, 2.6f, 0}, {1.4f, 2.6f, 0}}));
    volume_region = 0;
    volume_base_mode = 1;
    volume_base_z = 0.0f;
    metres_per_unit = 0.5f;
    ASSERT_EQ(compute_volume(0.1f), "");
    EXPECT_EQ(last_volume.region_name, "Pile");
    EXPECT_NEAR(last_volume.region_area, 1.44f, 1e-4f);
    EXPECT_EQ(last_volume.metres_per_unit, 0.5f);
    EXPECT_NEAR(last_volume.result.cut_volume, 1.0f, 0.25f);
}

TEST_F(VolumeTool, AnOpenOrDeletedRegionFallsBackToTheEntireSurface) {
    digitize_paths.push_back(region({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, false));
    volume_region = 0;
    refresh_volume_region();
    EXPECT_EQ(volume_region, -1);
    volume_region = 3;
    refresh_volume_region();
    EXPECT_EQ(volume_region, -1);
}

TEST(VolumeDisplay, LinesInMetres) {
    LastVolume v;
    v.result.valid = true;
    v.result.cut_volume = 8.0f;
    v.result.fill_volume = 16.0f;
    v.result.cut_area = 4.0f;
    v.result.fill_area = 8.0f;
    v.result.mean_height_above = 2.0f;
    v.result.surface_min_z = 1.0f, v.result.surface_max_z = 3.0f;
    v.base_z = 2.0f;
    v.metres_per_unit = 0.5f;
    v.region_name = "Pile";
    v.region_area = 16.0f;
    const std::vector<std::string> lines = volume_display_lines(v, 100.0, false);
    const std::vector<std::string> expected = {
        "Region: Pile  (4.00 m\xC2\xB2)",
        "Stockpile (above base): 1.000 m\xC2\xB3",
        "Backfill  (below base): 2.000 m\xC2\xB3",
        "Cut footprint: 1.00 m\xC2\xB2   Fill footprint: 2.00 m\xC2\xB2",
        "Avg height above: 1.000 m",
        "Base Z: 101.000   Surface Z: 100.500 to 101.500",
    };
    EXPECT_EQ(lines, expected);
    v.metres_per_unit = 1.0f;
    v.region_name.clear();
    const std::vector<std::string> raw = volume_display_lines(v, 0.0, false);
    EXPECT_EQ(raw.back(), "Uncalibrated \xE2\x80\x94 units are model units");
    EXPECT_EQ(raw.front(), "Stockpile (above base): 8.000 m\xC2\xB3");
    EXPECT_NE(volume_display_lines(v, 0.0, true).back(), raw.back());
}

TEST(VolumeReport, Lines) {
    LastVolume v;
    v.result.valid = true;
    v.result.cut_volume = 8.0f;
    v.result.fill_volume = 0.5f;
    v.result.cut_area = 4.0f;
    v.result.fill_area = 2.0f;
    v.result.mean_height_above = 2.0f;
    v.result.surface_min_z = 1.0f, v.result.surface_max_z = 3.0f;
    v.result.cut_cells = 16, v.result.fill_cells = 8;
    v.base_z = 1.0f;
    v.metres_per_unit = 0.5f;
    v.base_mode = 3;
    v.region_name = "Pit";
    v.region_area = 12.0f;
    const std::string text = volume_report_text(v, "2024-05-01 10:20:30", "/scans/site.ply", 0.05f, 1000.0, true);
    EXPECT_EQ(text,
              "KORVAN Volume Report\r\n"
              "Generated: 2024-05-01 10:20:30\r\n"
              "Source:    /scans/site.ply\r\n"
              "\r\n"
              "Region:            Pit\r\n"
              "Region area:       3 m2\r\n"
              "Pixel size:        0.025 m\r\n"
              "Base plane mode:   rim plane (region outline fit)\r\n"
              "Base elevation:    1000.5 m\r\n"
              "Surface Z range:   1000.5 to 1001.5 m\r\n"
              "\r\n"
              "Cut  (above base): 1 m3  over 1 m2\r\n"
              "Fill (below base): 0.0625 m3  over 0.5 m2\r\n"
              "Average height:    1 m\r\n"
              "Pixels integrated: 24\r\n"
              "Calibration scale: 0.5\r\n"
              "Georeferenced:     yes\r\n");
    v.region_name.clear();
    v.base_mode = 0;
    const std::string whole = volume_report_text(v, "t", "s", 0.05f, 0.0, false);
    EXPECT_NE(whole.find("Region:            entire surface\r\nPixel size:"), std::string::npos);
    EXPECT_NE(whole.find("Base plane mode:   lowest surface point\r\n"), std::string::npos);
    EXPECT_NE(whole.find("Georeferenced:     no\r\n"), std::string::npos);
}

TEST(VolumeReport, AFailedWriteKeepsTheEarlierReport) {
    TempDir dir;
    const std::string path = (dir.path / "report.txt").string();
    std::string error;
    ASSERT_TRUE(write_volume_report(path, "first\r\n", error)) << error;
    EXPECT_FALSE(write_volume_report((dir.path / "none" / "r.txt").string(), "x", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(read_file_bytes(path), "first\r\n");
}

}  // namespace
