// The Section panel's actions and manipulator, the section DXF export, and
// the Edit tab's filtered PLY export, in a headless UI context.

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "analysis/analysis.h"
#include "analysis/cad_test_meshes.h"
#include "analysis/point_edit.h"
#include "analysis/section.h"
#include "analysis/ui/edit_panel.h"
#include "analysis/ui/section_panel.h"
#include "app/ui/file_dialogs.h"
#include "edit/manipulator.h"
#include "platform/status_message.h"
#include "render/test_camera.h"
#include "scene/test_support.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kW = 640, kH = 480;

// The section, the crop tools and the scene are globals, so every test has to start from known
// values. SetUp resets them once the base scene and the ImGui context exist; TearDown resets them
// again so that no setting reaches the next test.
struct SectionEditUi : SceneTest {
    TempDir dir;
    void SetUp() override {
        SceneTest::SetUp();
        create_headless_ui_context(float(kW), float(kH), 1.0f / 60.0f);
        aim_main_camera(glm::vec3(0, -10, 0), glm::vec3(0), kW, kH);
        reset();
    }
    void TearDown() override {
        ImGui::DestroyContext();
        reset();
        SceneTest::TearDown();
    }
    static void reset() {
        section_state = SectionState{};
        section_panel_open = point_edit_mode = point_brush_on = false;
        crop_box_on = crop_plane_on = crop_cyl_on = false;
        // Back to +Y because two of the tests leave the axis at zero, which switches off the
        // cylinder removals.
        crop_cyl_axis = glm::vec3(0, 1, 0);
        section_gizmo_on = true;
        saved_generation = 0;
        clear_scripted_dialog_answers();
    }
    // A model of closed boxes, one mesh instance and one tree node each.
    static void add_boxes(const std::vector<std::pair<glm::vec3, glm::vec3>>& boxes) {
        auto model = std::make_shared<MeshModel>();
        for (const auto& [lo, hi] : boxes) add_box_part(*model, lo, hi);
        build_trees(*model);
        model->tree.resize(model->nodes.size());
        // Node i, tree entry i and mesh instance i are the same box, so selecting part 1 of model
        // 0 means the second box passed in.
        for (size_t i = 0; i < model->nodes.size(); ++i) {
            model->nodes[i].treeNode = int32_t(i);
            model->tree[i].instance = int32_t(i);
            model->roots.push_back(int32_t(i));
        }
        SceneMesh m;
        m.name = "boxes";
        m.model = model;
        m.hierarchy = model->tree;
        m.roots = model->roots;
        // The per-node arrays run parallel to the tree. Each needs one entry per tree node, or a
        // lookup by node index would run past its end.
        const size_t n = model->tree.size();
        m.nodeEdits.resize(n);
        m.nodeHidden.assign(n, 0);
        m.nodePivot.assign(n, glm::vec3(0.0f));
        m.nodeHasGeometry.assign(n, 0);
        m.nodeLocked.assign(n, 0);
        m.nodeTextures.resize(n);
        // The model's bounds and nodes are worked out before it is copied into scene_models. The
        // scene's bounds cache comes last because the offset range and the fits read it, and would
        // otherwise still see the scene without this model.
        update_model_bounds(m, false);
        update_model_nodes(m);
        scene_models.push_back(m);
        update_scene_bounds_cache();
    }
    // One whole UI frame without input. The manipulator's BeginFrame has to follow NewFrame and
    // come before the panels, since the section panel calls Manipulate while the section is on.
    static void frame() {
        ImGui::NewFrame();
        gizmo::BeginFrame();
        draw_section_panel(kW, kH);
        draw_edit_panel(kW, kH);
        ImGui::Render();
    }
};

TEST_F(SectionEditUi, TheFirstOnPutsAHorizontalPlaneThroughTheSceneCentre) {
    add_boxes({{glm::vec3(0.0f), glm::vec3(2, 4, 6)}});
    section_turn_on();
    EXPECT_TRUE(section_state.on);
    EXPECT_EQ(section_state.normal, glm::vec3(0, 0, 1));
    expect_vec_near(section_state.planePoint, glm::vec3(1, 2, 3), 1e-5f);
    EXPECT_NEAR(section_state.offset, 3.0f, 1e-5f);
    EXPECT_TRUE(scene_modified);

    // Placed once, a later On keeps the plane.
    section_state.on = false;
    // Moves the plane from offset 3 to 1, so its point goes from (1, 2, 3) to (1, 2, 1). Neither
    // value is zero now, so the next On must not centre the plane again.
    section_set_offset(1.0f);
    section_turn_on();
    EXPECT_NEAR(section_state.offset, 1.0f, 1e-6f);
}

TEST_F(SectionEditUi, FlipTwiceGivesBackThePlaneAndItsSide) {
    add_boxes({{glm::vec3(0.0f), glm::vec3(2, 4, 6)}});
    section_place_plane({0, 1, 0});
    const SectionState before = section_state;
    section_flip();
    EXPECT_EQ(section_state.normal, glm::vec3(0, -1, 0));
    // The plane lies at y = 2. After the flip the normal is (0, -1, 0) and the offset -2; the
    // point gives -3, which is below -2, so it falls on the side cut away.
    EXPECT_FALSE(section_keeps_point(glm::vec3(1, 3, 1)));
    section_flip();
    EXPECT_FALSE(section_states_differ(before, section_state));
}

TEST_F(SectionEditUi, TheOffsetSliderSpansTheScenesZAndMovesThePlanePoint) {
    float lo = 0, hi = 0;
    // With no model loaded there are no bounds, so the fixed range of -10 to 10 comes back.
    section_offset_range(lo, hi);
    EXPECT_EQ(lo, -10.0f);
    EXPECT_EQ(hi, 10.0f);
    add_boxes({{glm::vec3(0, 0, -1), glm::vec3(2, 4, 6)}});
    section_place_plane({0, 0, 1});
    section_offset_range(lo, hi);
    EXPECT_FLOAT_EQ(lo, -1.0f);
    EXPECT_FLOAT_EQ(hi, 6.0f);
    // The plane starts at the middle of the box, (1, 2, 2.5) with offset 2.5. Moving the offset to
    // 5 shifts the point by 2.5 along Z and leaves x and y alone.
    section_set_offset(5.0f);
    expect_vec_near(section_state.planePoint, glm::vec3(1, 2, 5), 1e-5f);
}

TEST_F(SectionEditUi, BoxOnAFreshStateFitsTheSelectedPartAndLaterKeepsTheBox) {
    // Two parts far apart, so a fit to the wrong one, or to the whole scene, gives a clearly
    // different centre and size.
    add_boxes({{glm::vec3(0.0f), glm::vec3(2, 4, 6)}, {glm::vec3(10.0f), glm::vec3(11.0f)}});
    select_item(ItemKind::part, 0, 0);
    section_choose_box();
    EXPECT_EQ(section_state.mode, 1);
    expect_vec_near(section_state.boxCentre, glm::vec3(1, 2, 3), 1e-5f);
    // A first fit takes 0.6 of the extent: (2, 4, 6) x 0.6 = (1.2, 2.4, 3.6).
    expect_vec_near(section_state.boxSize, glm::vec3(1.2f, 2.4f, 3.6f), 1e-5f);

    section_state.mode = 0;
    select_item(ItemKind::part, 0, 1);
    section_choose_box();
    expect_vec_near(section_state.boxSize, glm::vec3(1.2f, 2.4f, 3.6f), 1e-5f);  // the box is kept

    section_fit_selection();
    expect_vec_near(section_state.boxCentre, glm::vec3(10.5f), 1e-5f);
    // An explicit fit ignores the earlier box. The second part is 1 wide, so each side becomes 1 x
    // 1.02 + 0.001 = 1.021.
    expect_vec_near(section_state.boxSize, glm::vec3(1.021f), 1e-5f);
}

TEST_F(SectionEditUi, ExportMessagesAndWhenExportIsOffered) {
    EXPECT_EQ(section_export_message(true, 1), "Section DXF: 1 outline (real-world coordinates)");
    EXPECT_EQ(section_export_message(true, 3), "Section DXF: 3 outlines (real-world coordinates)");
    EXPECT_EQ(section_export_message(false, 0), "Section DXF: nothing cut or could not write");

    // A scan alone gives no outline to export. The button needs a CAD model, which the next step
    // adds, and plane mode, which the last step leaves.
    make_layers({4});  // only a scan
    EXPECT_FALSE(section_export_enabled());
    add_boxes({{glm::vec3(0.0f), glm::vec3(1.0f)}});
    EXPECT_TRUE(section_export_enabled());
    section_state.mode = 1;
    EXPECT_FALSE(section_export_enabled());
}

TEST_F(SectionEditUi, TheManipulatorKeepsABoxScaledToZeroAtATenThousandth) {
    section_state.mode = 1;
    section_state.boxCentre = glm::vec3(1, 2, 3);
    // A zero scale is what dragging a scale handle right down would give. Each size is held at
    // 0.0001, so the box keeps some extent on every axis and can be scaled up again.
    section_apply_gizmo_matrix(compose_trs_degrees(glm::vec3(1, 2, 3), glm::vec3(0.0f), glm::vec3(0.0f)));
    EXPECT_EQ(section_state.boxSize, glm::vec3(0.0001f));
    EXPECT_TRUE(scene_modified);

    // Plane: the matrix's third column is the normal, its fourth the point.
    section_state.mode = 0;
    section_place_plane({0, 0, 1});
    glm::mat4 m = section_gizmo_matrix();
    EXPECT_EQ(glm::vec3(m[2]), glm::vec3(0, 0, 1));
    // The column has length 2 on purpose. The normal must come back as (0, 1, 0) and the offset as
    // 3; taking the offset before normalizing would give 6.
    m[2] = glm::vec4(0, 2, 0, 0);
    m[3] = glm::vec4(0, 3, 0, 1);
    section_apply_gizmo_matrix(m);
    EXPECT_EQ(section_state.normal, glm::vec3(0, 1, 0));
    EXPECT_FLOAT_EQ(section_state.offset, 3.0f);
}

TEST_F(SectionEditUi, EveryChangeOfTheSectionMarksTheSceneModified) {
    add_boxes({{glm::vec3(0.0f), glm::vec3(2, 4, 6)}});
    select_item(ItemKind::part, 0, 0);
    // The lambdas capture nothing, so they convert to plain function pointers. The order matters:
    // Box switches to box mode, so the gizmo entry at the end sends a box matrix through, not a
    // plane.
    const struct {
        const char* what;
        void (*act)();
    } actions[] = {
        {"On", [] { section_turn_on(); }},
        {"X", [] { section_place_plane({1, 0, 0}); }},
        {"Flip", [] { section_flip(); }},
        {"offset", [] { section_set_offset(0.25f); }},
        {"Box", [] { section_choose_box(); }},
        {"Fit selection", [] { section_fit_selection(); }},
        {"Fit scene", [] { section_fit_scene(); }},
        {"gizmo", [] { section_apply_gizmo_matrix(section_gizmo_matrix()); }},
    };
    for (const auto& a : actions) {
        // Cleared before each action, or the mark left by the previous one would hide an action
        // that sets none.
        scene_modified = false;
        a.act();
        EXPECT_TRUE(scene_modified) << a.what;
    }
    // The panel's own fields (checkboxes, colour, drags) are caught by
    // comparing the state around the frame: an unchanged frame marks nothing.
    section_panel_open = true;
    scene_modified = false;
    frame();
    EXPECT_FALSE(scene_modified);
}

TEST_F(SectionEditUi, EveryPanelStateDrawsAWholeFrame) {
    add_boxes({{glm::vec3(0.0f), glm::vec3(2, 4, 6)}});
    make_layers({2, 2});
    section_panel_open = true;
    section_turn_on();
    // Both modes are drawn with scan set to 1, which in plane mode also brings up the band field.
    for (int mode : {0, 1}) {
        section_state.mode = mode;
        section_state.scan = 1;
        frame();
    }
    point_edit_mode = true;
    for (EditTool t : {EditTool::Brush, EditTool::CropBox, EditTool::CropPlane, EditTool::CropCylinder}) {
        toggle_edit_tool(t);
        frame();
    }
    // The panels also have to draw while no cylinder axis has been picked.
    crop_cyl_axis = glm::vec3(0.0f);
    frame();
    // There is no value to compare: the test passes by getting through every frame without a crash
    // or a failed ImGui assertion.
    SUCCEED();
}

TEST_F(SectionEditUi, SectionDxfIsInRealWorldCoordinatesAndReadsBackAsOneFeature) {
    // The plane y = 2 cuts the box at its corner (1, 2, 3) among others.
    add_boxes({{glm::vec3(1, 0, 3), glm::vec3(3, 4, 5)}});
    // A large origin shows whether it is added on export. The corner (1, 2, 3) must come out as
    // (500001, 4000002, 103).
    scene_origin = glm::dvec3(500000.0, 4000000.0, 100.0);
    section_state.normal = glm::vec3(0, 1, 0);
    section_state.offset = 2.0f;
    const std::string path = dir.file("section.dxf");
    int32_t count = -1;
    ASSERT_TRUE(export_section_dxf(path, count));
    EXPECT_EQ(count, 1);
    const std::string text = read_file_bytes(path);
    // In DXF the group codes 10, 20 and 30 carry x, y and z. The search includes the line ends, so
    // it also fixes the CR LF endings and the six decimals.
    EXPECT_NE(text.find("10\r\n500001.000000\r\n20\r\n4000002.000000\r\n30\r\n103.000000\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("SECTION_CAD"), std::string::npos);

    const std::string listing = dir.file("listing.txt");
    // Reads the file back with GDAL's ogrinfo, which must be on the path. Its output goes to a
    // file so that a failure can print it.
    const std::string command = "ogrinfo -ro -al -so '" + path + "' > '" + listing + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_file_bytes(listing);
    const std::string info = read_file_bytes(listing);
    EXPECT_NE(info.find("Feature Count: 1"), std::string::npos) << info;
    const std::string layers = dir.file("layers.txt");
    // Run again without the summary option, because only the full listing prints each feature's
    // Layer value.
    const std::string q = "ogrinfo -ro -al -q '" + path + "' > '" + layers + "' 2>&1";
    ASSERT_EQ(std::system(q.c_str()), 0);
    EXPECT_NE(read_file_bytes(layers).find("Layer (String) = SECTION_CAD"), std::string::npos);

    // Nothing cut: no file; a file that cannot be written: false with the count.
    section_state.offset = 40.0f;
    EXPECT_FALSE(export_section_dxf(dir.file("none.dxf"), count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(std::ifstream(dir.file("none.dxf")).good());
    section_state.offset = 2.0f;
    // The directory does not exist, so the write fails after the outline was found; the count
    // stays 1 and tells this case from an empty cut.
    EXPECT_FALSE(export_section_dxf(dir.file("missing/x.dxf"), count));
    EXPECT_EQ(count, 1);
}

TEST_F(SectionEditUi, FilteredPlyCountsAsASaveOfThePointsButNotOfTheScene) {
    make_layers({5});
    // Two of the five points are deleted, so three are left to export. Raising edit_generation
    // makes it differ from saved_generation, which is how unsaved point edits show.
    deleted_point_mask.set(1);
    deleted_point_mask.set(4);
    ++edit_generation;
    MeasResult m = compute_measurement(0, {glm::vec3(0), glm::vec3(1, 0, 0)}, 1.0f);
    // This sets scene_modified, which the export must leave alone: the PLY holds the points but
    // not the measurement.
    add_measurement(m);  // an unsaved scene edit
    const std::string path = dir.file("kept.ply");
    EXPECT_EQ(export_filtered_ply(path), 3);
    EXPECT_EQ(toast_text, "Exported 3 splats");
    EXPECT_EQ(saved_generation, edit_generation);
    EXPECT_TRUE(scene_modified);
    EXPECT_TRUE(scene_has_unsaved_changes()) << "the measurement still asks to be saved";
    const std::string text = read_file_bytes(path);
    EXPECT_NE(text.find("element vertex 3\n"), std::string::npos);

    // A failed write changes nothing.
    ++edit_generation;
    toast_text.clear();
    // A failed export returns a negative number, so it cannot be taken for an export of zero
    // points. The generations stay apart and no toast appears.
    EXPECT_LT(export_filtered_ply(dir.file("missing/kept.ply")), 0);
    EXPECT_NE(saved_generation, edit_generation);
    EXPECT_EQ(toast_text, "");
}

TEST_F(SectionEditUi, TheCylinderRemovalsWaitForAnAxis) {
    crop_cyl_axis = glm::vec3(0.0f);
    EXPECT_FALSE(crop_cylinder_removals_enabled());
    crop_cyl_axis = glm::vec3(0, 0, 1);
    EXPECT_TRUE(crop_cylinder_removals_enabled());
}

}  // namespace
