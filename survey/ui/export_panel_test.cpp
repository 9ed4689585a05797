/*
 * Drives the export actions of the panel without a window: file dialogs are answered from a
 * script, the settings globals are set directly, and results are read back from the status message
 * and a temporary directory. The fixture starts its tests from the same three splats and default
 * settings, because all of that state is global. A typical test scripts a path, calls one action,
 * then checks the message and often the files. Failures are provoked with a directory that does
 * not exist, a bad image or a hook that refuses one rename.
 */
#include "survey/ui/export_panel.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <imgui.h>

#include "analysis/point_edit.h"
#include "app/ui/file_dialogs.h"
#include "platform/status_message.h"
#include "present/present.h"
#include "scene/bounds.h"
#include "scene/point_masks.h"
#include "scene/splat_store.h"
#include "scene/test_support.h"
#include "survey/background_map.h"
#include "survey/survey.h"
#include "survey/volume.h"
#include "survey/mesh_test_splats.h"
#include "tests/support/headless_ui.h"
#include "tests/support/replace_step_hook.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Settings, splats and scripted answers are globals that outlive a test, so reset() runs both
// before and after each one. In SetUp it has to come before the splats are added, since it empties
// the store.
struct ExportPanel : SceneTest {
    TempDir dir;
    void SetUp() override {
        SceneTest::SetUp();
        reset();
        // Splats spanning exactly 100 x 50 units, and one in the middle.
        for (glm::vec3 p : {glm::vec3(0, 0, 1), glm::vec3(100, 50, 2), glm::vec3(50, 25, 3)}) {
            SplatRecord s;
            s.position = p;
            s.scale = glm::vec3(0.2f);
            scene_splats.splats.push_back(s);
        }
        point_masks_dirty = true;
    }
    void TearDown() override {
        reset();
        SceneTest::TearDown();
    }
    // ortho_pixel_choice and ortho_pixel_size are plain globals, so assigning one does not move
    // the other and both are set here. Tests rely on these values: the 2011 x 1011 px grid needs
    // the 0.05 cell, and the 2048px texture message needs mesh_texture_choice 1.
    static void reset() {
        scene_splats = SplatSet{};
        clear_scripted_dialog_answers();
        clear_background_map();
        ortho_pixel_choice = 2, ortho_pixel_size = 0.05f, index_kind = 0;
        last_volume = LastVolume{};
        volume_region = -1, volume_base_mode = 0;
        toast_text.clear();
        export_tool_open = false;
        mesh_voxel_size = 0.05f, mesh_iso_threshold = 0.35f, mesh_texture_choice = 1, mesh_min_island = 200;
        mesh_limit_to_crop = true;
        crop_box_on = false, crop_box_center = glm::vec3(0.0f), crop_box_size = glm::vec3{2.0f};
    }
    // Scripts the path as the sole dialog answer, so it has to be called before the export it is
    // meant for. The returned path lets a test look for the file afterwards.
    std::string answer(const std::string& name) {
        const std::string path = dir.file(name);
        set_scripted_dialog_answers({path});
        return path;
    }
};

TEST_F(ExportPanel, TheEstimateMatchesTheExportedGrid) {
    // At 0.05 units a cell the 100 x 50 span takes 2000 x 1000 cells; the expected grid is 11
    // larger on each axis.
    EXPECT_EQ(raster_size_estimate(), "~2011 x 1011 px  (capped at 8192)");
    answer("ortho.tif");
    export_raster(RasterExport::orthomosaic);
    EXPECT_EQ(toast_text, "Orthomosaic: 2011x1011 px saved");
    // Four bytes a pixel, uncompressed: 4 * 2011 * 1011 = 8132484, and 294 bytes besides.
    EXPECT_EQ(fs::file_size(dir.file("ortho.tif")), 294u + 4u * 2011u * 1011u);
    EXPECT_TRUE(fs::exists(dir.file("ortho.tfw")));
    // A span of 1000 units would need over 20000 cells, so the width stops at 8192. The height
    // stays 1011: each axis is capped by itself.
    scene_splats.splats[1].position.x = 1000.0f;
    point_masks_dirty = true;
    EXPECT_EQ(raster_size_estimate(), "~8192 x 1011 px  (capped at 8192)");
}

TEST_F(ExportPanel, RasterMessages) {
    struct Case {
        RasterExport kind;
        int32_t index;
        const char* message;
    };
    const Case cases[] = {
        {RasterExport::dsm, 0, "DSM: 2011x1011 px saved"},
        {RasterExport::index_map, 0, "VARI index: 2011x1011 px saved"},
        {RasterExport::index_map, 2, "RCC index: 2011x1011 px saved"},
    };
    for (const Case& c : cases) {
        index_kind = c.index;
        // The same name in each round, so the second and third exports also replace an existing
        // file.
        answer("out.tif");
        export_raster(c.kind);
        EXPECT_EQ(toast_text, c.message);
    }
    set_scripted_dialog_answers({dir.file("missing/out.tif")});
    export_raster(RasterExport::dsm);
    EXPECT_EQ(toast_text, "Error: could not write DSM");
    // The error above would otherwise still be showing, and the last check could not tell that the
    // export left the message alone.
    toast_text.clear();
    set_scripted_dialog_answers({""});
    export_raster(RasterExport::orthomosaic);
    EXPECT_EQ(toast_text, "");
}

TEST_F(ExportPanel, ARasterOverNoVisibleSplatSaysSo) {
    // The splats stay in the store and are only masked as deleted, so this covers nothing visible
    // rather than nothing loaded.
    deleted_point_mask.resize(3);
    for (size_t i = 0; i < 3; ++i) deleted_point_mask.set(i);
    point_masks_dirty = true;
    answer("ortho.tif");
    export_raster(RasterExport::orthomosaic);
    EXPECT_EQ(toast_text, "Orthomosaic: no visible splats to rasterize");
    EXPECT_FALSE(fs::exists(dir.file("ortho.tif")));
}

TEST_F(ExportPanel, PointExports) {
    answer("points.pts");
    export_points(false);
    EXPECT_EQ(toast_text, "3 points exported to PTS");
    answer("points.ply");
    export_points(true);
    EXPECT_EQ(toast_text, "3 points exported to PLY");
    set_scripted_dialog_answers({dir.file("missing/points.pts")});
    export_points(false);
    EXPECT_EQ(toast_text, "Error: could not write PTS");
}

TEST_F(ExportPanel, VolumeReportAndBackgroundMapMessages) {
    compute_volume_now();
    // The report is made from last_volume, so the rest of the test means nothing without a valid
    // result.
    ASSERT_TRUE(last_volume.result.valid);
    answer("report.txt");
    export_volume_report();
    EXPECT_EQ(toast_text, "Volume report saved");
    EXPECT_TRUE(read_file_bytes(dir.file("report.txt")).starts_with("KORVAN Volume Report\r\n"));
    set_scripted_dialog_answers({dir.file("missing/report.txt")});
    export_volume_report();
    EXPECT_EQ(toast_text, "Error: could not write volume report");

    // The world file beside map.png gets the loader as far as decoding the picture. lone.png is no
    // picture either, yet the missing .tfw is what gets reported.
    dir.write("map.tfw", "1 0 0 -1 0 0\n");
    set_scripted_dialog_answers({dir.write("map.png", "not a picture")});
    load_background_map_now();
    EXPECT_EQ(toast_text, "Background map: could not read the image");
    set_scripted_dialog_answers({dir.write("lone.png", "x")});
    load_background_map_now();
    EXPECT_EQ(toast_text, "Background map: no companion .tfw found");
}

TEST_F(ExportPanel, MeshExportWritesTheFbxAndItsTexture) {
    scene_splats.splats = ball_splats();
    point_masks_dirty = true;
    scene_bounds_cache.min = glm::vec3(-1.0f);
    scene_bounds_cache.max = glm::vec3(1.0f);
    mesh_voxel_size = 0.1f;
    // Starts as true so that the check below proves the estimate writes the flag even when the
    // voxel did not grow.
    bool coarsened = true;
    // 25 cubed is 15625 voxels, or 0.016 million, which prints as 0.0M.
    EXPECT_EQ(mesh_grid_estimate(coarsened), "Est. grid: 25x25x25 (~0.0M voxels)");
    EXPECT_FALSE(coarsened);

    const std::string fbx = answer("ball.fbx");
    export_mesh_now();
    ASSERT_TRUE(toast_text.starts_with("Mesh exported: ")) << toast_text;
    EXPECT_TRUE(toast_text.ends_with(" tris + 2048px texture")) << toast_text;
    EXPECT_TRUE(fs::exists(fbx));
    EXPECT_TRUE(fs::exists(dir.file("ball_diffuse.png")));

    // A failed commit of the FBX leaves neither file of the pair.
    const std::string second = answer("second.fbx");
    mesh_texture_choice = 0;
    {
        // Refuses just the rename onto the FBX's final name; every other step, the texture's
        // included, goes ahead. The hook's scope ends before the checks.
        ScopedStepHook hook([&](ReplaceStep step, const std::string&, const std::string& target) {
            return !(step == ReplaceStep::rename && target == second);
        });
        export_mesh_now();
    }
    EXPECT_EQ(toast_text, "Error: could not write FBX");
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(fs::exists(dir.file("second_diffuse.png")));
    // Counting the files catches leftovers under temporary names, which the two checks by name
    // cannot see.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.file(""))) files += entry.is_regular_file();
    EXPECT_EQ(files, 2u);  // ball.fbx and its texture, no temporary left
}

TEST_F(ExportPanel, MeshExportOfAFlatSceneFindsNoSurface) {
    // One splat row in a plane: a single splat of each kept set gives flat bounds.
    scene_splats.splats = {mesh_test_splat({0, 0, 0}, 0.1f)};
    answer("flat.fbx");
    export_mesh_now();
    EXPECT_EQ(toast_text, "No surface found - adjust iso/voxel or check crop");
    EXPECT_FALSE(fs::exists(dir.file("flat.fbx")));
    // The crop box, when ticked, leaves every splat of the ball out.
    scene_splats.splats = ball_splats();
    // reset() already ticked mesh_limit_to_crop; the box takes effect once crop_box_on is set as
    // well.
    crop_box_on = true;
    crop_box_center = glm::vec3(10.0f);
    crop_box_size = glm::vec3(1.0f);
    answer("cropped.fbx");
    export_mesh_now();
    EXPECT_EQ(toast_text, "No surface found - adjust iso/voxel or check crop");
}

TEST(FbxTexturePath, SitsBesideTheFbx) {
    EXPECT_EQ(fbx_texture_path("/a/b/scan.fbx"), "/a/b/scan_diffuse.png");
    EXPECT_EQ(fbx_texture_path("/a/b/scan"), "/a/b/scan_diffuse.png");
    EXPECT_EQ(fbx_texture_path("scan.v2.fbx"), "scan.v2_diffuse.png");
}

// Has no expectations: it passes when both frames draw without a crash or a failed assertion. The
// panel must be open, and the store is emptied after the first frame so that the second draws with
// nothing to estimate.
TEST_F(ExportPanel, DrawsAFrameWithAndWithoutSplats) {
    create_headless_ui_context(1280.0f, 800.0f, 1.0f / 60.0f);
    export_tool_open = true;
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::NewFrame();
        draw_export_panel(1280, 800);
        ImGui::Render();
        if (frame == 0) scene_splats.splats.clear();
    }
    ImGui::DestroyContext();
}

}  // namespace
