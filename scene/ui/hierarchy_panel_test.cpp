/*
 * Drives the hierarchy panel through the scene globals it shares with the editor: a test fills
 * clouds, models, cameras or lights, runs a removal, an export or headless UI frames, and compares
 * the globals and the logged rows. UI tests set a request such as reveal_selection before a frame
 * and check afterwards that it was consumed. Objects are found by vector index but recognised by
 * uid, so the removal tests check that indices are adjusted when an earlier element disappears.
 */
#include "scene/ui/hierarchy_panel.h"

#include <filesystem>
#include <unistd.h>

#include "import/splat_ply.h"
#include "scene/cloud_transform.h"
#include "scene/ui/hierarchy_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using PanelTest = HierarchyTest;

TEST(HierarchySummary, SingularAndPlural) {
    struct Case { size_t clouds; int64_t splats; size_t models; const char* text; };
    for (const Case& c : {Case{1, 1234, 2, "1 cloud (1234 splats), 2 CAD models"},
                          Case{0, 0, 1, "0 clouds (0 splats), 1 CAD model"},
                          Case{3, 9, 0, "3 clouds (9 splats), 0 CAD models"}})
        EXPECT_EQ(hierarchy_summary(c.clouds, c.splats, c.models), c.text);
}

// Gives light i the uid 100 + i, so a test can still tell which light it holds after a removal has
// shifted the indices.
void add_spotlights(int n) {
    for (int i = 0; i < n; ++i) {
        SpotLight s;
        s.uid = uint32_t(100 + i);
        spotlights.push_back(s);
    }
}

TEST_F(PanelTest, LightsFilterMatchesTheRowLabel) {
    add_spotlights(3);
    HeadlessUi ui;
    struct Case { const char* filter; std::vector<int32_t> rows; };
    // The label counts from one while the row's object index counts from zero, so "spot 1" finds
    // index 0. Case is ignored, and an empty filter lets the three lights through.
    for (const Case& c : {Case{"spot 1", {0}}, Case{"SPOT", {0, 1, 2}}, Case{"", {0, 1, 2}}, Case{"lamp", {}}}) {
        std::strcpy(hierarchy_filter, c.filter);
        ui.frame();
        std::vector<int32_t> drawn;
        for (const DrawnRow& r : ui.rows)
            if (r.kind == kRowLight) drawn.push_back(r.object);
        EXPECT_EQ(drawn, c.rows) << c.filter;
    }
}

TEST_F(PanelTest, RemovingASpotlightKeepsTheSameLightSelected) {
    add_spotlights(3);
    select_light(2);
    // This only files a request; carry_out_removals performs it. Dropping index 0 moves the
    // selected light from index 2 to 1, and its uid 102 shows that it is still the same light.
    hierarchy_removals.light = 0;
    carry_out_removals();
    ASSERT_EQ(spotlights.size(), 2u);
    EXPECT_EQ(selected_light, 1);
    EXPECT_EQ(spotlights[size_t(selected_light)].uid, 102u);
    EXPECT_TRUE(scene_modified);
    undo();
    EXPECT_EQ(spotlights.size(), 3u);
    // Removing the selected one clears the selection.
    select_light(1);
    remove_spotlight(1);
    EXPECT_EQ(selected_light, -1);
}

TEST_F(PanelTest, RemovingTheCameraOfMonitorSlotTwoSwitchesTheSlotOff) {
    for (uint32_t uid : {7u, 8u}) {
        SceneCamera c;
        c.uid = uid;
        c.name = "Cam " + std::to_string(uid);
        scene_cameras.push_back(c);
    }
    // A slot stores a camera uid, not an index. Slot index 1 shows uid 7, which is camera 0, so
    // that camera's label reads "Monitor 2".
    monitor_slots[0] = MonitorSlot{1, 8};
    monitor_slots[1] = MonitorSlot{1, 7};
    EXPECT_EQ(camera_row_label(0), "Cam 7   Monitor 2");
    EXPECT_EQ(camera_row_label(1), "Cam 8   Monitor 1");
    select_camera(1);
    remove_placed_camera(0);
    EXPECT_EQ(monitor_slots[1].on, 0);
    EXPECT_EQ(monitor_slots[1].camera_uid, 0u);
    EXPECT_EQ(monitor_slots[0].on, 1);  // another camera's slot stays
    EXPECT_EQ(selected_camera, 0);
    EXPECT_EQ(scene_cameras[0].uid, 8u);
}

TEST_F(PanelTest, RemovingAPipeModelRemovesItsSplineUseInstead) {
    // Model 0 is tied by splineUseId to the use with id 42. Removing the model takes out that use
    // and leaves use 43, while the model itself stays in the list at this point.
    scene_models.push_back(make_model({-1}, {true}));
    scene_models[0].splineUseId = 42;
    SceneSpline s;
    s.uses.resize(2);
    s.uses[0].id = 42;
    s.uses[1].id = 43;
    splines.push_back(s);
    remove_model_from_scene(0);
    EXPECT_EQ(scene_models.size(), 1u);  // the spline update drops it
    ASSERT_EQ(splines[0].uses.size(), 1u);
    EXPECT_EQ(splines[0].uses[0].id, 43);
    undo();
    EXPECT_EQ(splines[0].uses.size(), 2u);
}

TEST_F(PanelTest, RevealBringsTheHierarchyToTheFrontOverTheReviewTab) {
    make_layers({5});
    show_scene_tabs = true;
    HeadlessUi ui;
    auto frame = [&] {
        // Parks the mouse outside the window so that no row is hovered or clicked by accident.
        ImGui::GetIO().MousePos = ImVec2(-100, -100);
        ImGui::NewFrame();
        draw_scene_tabs(1280, 800);
        ImGui::Render();
    };
    scene_tab = 2;
    frame();
    frame();
    // Clearing the list first means that rows found afterwards must come from the next frame, not
    // from an earlier one.
    tree_rows.clear();
    frame();
    EXPECT_TRUE(tree_rows.empty());  // Review in front: no tree drawn
    EXPECT_EQ(scene_tab, -1);
    select_only(ItemKind::cloud, 0, -1);
    reveal_selection = true;
    scene_tab = 2;
    frame();
    frame();
    EXPECT_FALSE(tree_rows.empty());
    EXPECT_FALSE(reveal_selection);
    // Hidden: the request is dropped, a posted action waits.
    show_scene_tabs = false;
    reveal_selection = true;
    bool ran = false;
    deferred_action = [&] { ran = true; };
    frame();
    EXPECT_FALSE(reveal_selection);
    EXPECT_FALSE(ran);
    show_scene_tabs = true;
    frame();
    EXPECT_TRUE(ran);
}

TEST_F(PanelTest, RevealOpensTheTreeDownToTheSelectedPart) {
    // Pumps lies inside Plant, and part 3 sits at the end of the chain 0, 1, 2, 3. The reveal
    // therefore has to open two folders, the model and three parents before the row can be drawn.
    scene_folders = {{"Plant", -1}, {"Pumps", 0}};
    scene_models.push_back(make_model({-1, 0, 1, 2, -1}, {true, true, true, true, true}));
    scene_models[0].folder = 1;
    HeadlessUi ui;
    ui.frame();
    EXPECT_FALSE(ui.row(ItemKind::part, 0, 3));
    select_only(ItemKind::part, 0, 3);
    reveal_selection = true;
    ui.frame();
    EXPECT_TRUE(ui.row(ItemKind::part, 0, 3));
    EXPECT_TRUE(ui.row(kRowFolder, 1));
    EXPECT_FALSE(reveal_selection);
}

TEST_F(PanelTest, RevealOpensTheBranchesOfEverySelectedPart) {
    // Two branches: 0 -> 1 -> 2 and 3 -> 4.
    scene_models.push_back(make_model({-1, 0, 1, -1, 3}, {true, true, true, true, true}));
    HeadlessUi ui;
    select_only(ItemKind::part, 0, 2);
    toggle_item_selection(ItemKind::part, 0, 4);
    reveal_selection = true;
    ui.frame();
    EXPECT_TRUE(ui.row(ItemKind::part, 0, 2));
    EXPECT_TRUE(ui.row(ItemKind::part, 0, 4));
}

struct MergedPlyTest : PanelTest {
    TempDir temp;
    const fs::path& dir = temp.path;
    void SetUp() override {
        PanelTest::SetUp();
        // Layer 0: 10 splats with 3 deleted; layer 1 (hidden): 5; layer 2: 4, moved by 100 in x.
        make_layers({10, 5, 4});
        // Mask bits run across the layers in order: layer 0 owns 0 to 9, layer 1 owns 10 to 14 and
        // layer 2 owns 15 to 18. The export thus holds 7 + 0 + 4 = 11 splats.
        for (size_t i : {1u, 4u, 7u}) deleted_point_mask.set(i);
        scene_clouds[1].visible = false;
        point_masks_dirty = true;
        scene_clouds[2].editPos = glm::vec3(100.0f, 0.0f, 0.0f);
    }
};

TEST_F(MergedPlyTest, HoldsTheVisibleUndeletedSplatsWithTheLayerTransforms) {
    const std::string path = (dir / "merged.ply").string();
    set_scripted_dialog_answers({path});
    export_merged_ply();
    EXPECT_EQ(toast_text, "Exported 11 merged splats");
    const SplatSet back = load_splat_ply(path);
    ASSERT_EQ(back.splats.size(), 11u);
    // The last four are layer 2's, moved.
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(back.splats[7 + k].position.x, 100.0f + float(k), 1e-4f) << k;
    // The first seven splats come from layer 0, which was not moved, so the first keeps x = 0.
    EXPECT_NEAR(back.splats[0].position.x, 0.0f, 1e-6f);
}

TEST_F(MergedPlyTest, ACancelledDialogStillBakesAndShowsNoMessage) {
    set_scripted_dialog_answers({""});
    export_merged_ply();
    EXPECT_TRUE(toast_text.empty());
    EXPECT_FALSE(cloud_transform_changed(scene_clouds[2]));
    // Index 15 is layer 2's first splat, after 10 + 5 earlier ones. Its stored position already
    // includes the offset of 100, and the layer no longer counts as transformed.
    EXPECT_NEAR(scene_splats.splats[15].position.x, 100.0f, 1e-4f);
}

TEST_F(MergedPlyTest, AFailedWriteSaysSo) {
    set_scripted_dialog_answers({(dir / "no" / "such" / "dir" / "merged.ply").string()});
    export_merged_ply();
    EXPECT_EQ(toast_text, "Error: could not write PLY");
}

}  // namespace
