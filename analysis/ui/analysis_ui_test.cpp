// The measuring overlay, the Measure panel, the Digitize tab, the Section
// panel and the Edit tab in a headless UI context: what the overlay draws
// and skips, that every state of the panels draws a whole frame, the DXF
// exports with their messages, the section's actions and manipulator, and
// the filtered PLY export.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "analysis/analysis.h"
#include "analysis/cad_test_meshes.h"
#include "analysis/digitize.h"
#include "analysis/measure_tool.h"
#include "analysis/point_edit.h"
#include "analysis/section.h"
#include "analysis/ui/digitize_panel.h"
#include "analysis/ui/edit_panel.h"
#include "analysis/ui/measurement_labels.h"
#include "analysis/ui/section_panel.h"
#include "app/ui/file_dialogs.h"
#include "edit/manipulator.h"
#include "edit/spline_test_support.h"
#include "platform/status_message.h"
#include "render/test_camera.h"
#include "scene/items.h"
#include "scene/scene.h"
#include "scene/test_support.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kW = 640, kH = 480;

struct AnalysisUi : SceneTest {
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
        measure_mode = digitize_mode = false;
        measure_type = 0;
        angle_method = AngleMethod::Free;
        clear_measure_points();
        measure_slice_on = false;
        measure_slice_stage = 0;
        cyl_sections.clear();
        digitize_paths.clear();
        digitize_points.clear();
        digitize_screen_points.clear();
        clear_scripted_dialog_answers();
    }
    // One frame of the overlay; the number of vertices it put in the
    // background list.
    static int overlay_vertices(int w = kW, int h = kH) {
        ImGui::NewFrame();
        draw_measurement_labels(w, h);
        ImGui::Render();
        return ImGui::GetBackgroundDrawList()->VtxBuffer.Size;
    }
    static void panels_frame() {
        ImGui::NewFrame();
        draw_measure_panel(kW, kH);
        draw_digitize_panel(kW, kH);
        draw_measurement_labels(kW, kH);
        ImGui::Render();
    }
    static MeasResult distance(glm::vec3 a, glm::vec3 b) {
        MeasResult m = compute_measurement(0, {a, b}, 1.0f);
        return m;
    }
};

TEST_F(AnalysisUi, AStoredMeasurementIsDrawnOnlyWhereItIsInView) {
    const int empty = overlay_vertices();
    measurements = {distance(glm::vec3(-1, 0, 0), glm::vec3(2, 0, 0))};
    EXPECT_EQ(measurements[0].label, "3.000");
    const int in_view = overlay_vertices();
    EXPECT_GT(in_view, empty);
    // Behind the camera: neither the line, the dots nor the label.
    measurements = {distance(glm::vec3(-1, -20, 0), glm::vec3(2, -20, 0))};
    EXPECT_EQ(overlay_vertices(), empty);
    // A minimised window draws nothing at all.
    measurements = {distance(glm::vec3(-1, 0, 0), glm::vec3(2, 0, 0))};
    EXPECT_EQ(overlay_vertices(0, 0), empty);
}

TEST_F(AnalysisUi, ACircleGetsItsDiscOnlyWithARadius) {
    MeasResult circle = compute_measurement(3, {glm::vec3(1, 0, 0), glm::vec3(0, 0, 1), glm::vec3(-1, 0, 0)}, 1.0f);
    ASSERT_GT(circle.radius, 0.0f);
    measurements = {circle};
    const int with_disc = overlay_vertices();
    measurements[0].radius = 0.0f;
    const int without = overlay_vertices();
    EXPECT_GT(with_disc, without);
    EXPECT_GT(without, 0);
}

TEST_F(AnalysisUi, VertexAnglesOfAPath) {
    const std::vector<glm::vec3> straight = {glm::vec3(0), glm::vec3(1, 0, 0), glm::vec3(2, 0, 0)};
    EXPECT_NEAR(vertex_angles(straight, 1).angle, 180.0f, 1e-3f);
    const std::vector<glm::vec3> corner = {glm::vec3(1, 0, 0), glm::vec3(0), glm::vec3(0, 1, 0)};
    const VertexAngles a = vertex_angles(corner, 1);
    EXPECT_NEAR(a.angle, 90.0f, 1e-3f);
    EXPECT_NEAR(a.xy, 90.0f, 1e-3f);
    EXPECT_EQ(vertex_angles(corner, 0).angle, 0.0f);
    // The angle labels add to a path's drawing; a two-point path has none.
    measurements = {compute_measurement(0, straight, 1.0f)};
    const int three = overlay_vertices();
    measurements = {compute_measurement(0, {straight[0], straight[2]}, 1.0f)};
    const int two = overlay_vertices();
    EXPECT_GT(three, two);
}

TEST_F(AnalysisUi, ToolPreviewsDrawInTheirModes) {
    const int none = overlay_vertices();
    measure_type = int32_t(MeasureMode::Cylinder);
    cyl_center = glm::vec3(0), cyl_axis = glm::vec3(0, 0, 1), cyl_radius = 1.0f, cyl_height = 2.0f;
    EXPECT_GT(overlay_vertices(), none);
    measure_type = int32_t(MeasureMode::Plane);
    plane_center = glm::vec3(0), plane_normal = glm::vec3(0, 1, 0), plane_size = 1.0f;
    EXPECT_GT(overlay_vertices(), none);
}

TEST_F(AnalysisUi, EveryPanelStateDrawsAWholeFrame) {
    measure_mode = true;
    measurements = {distance(glm::vec3(0), glm::vec3(1, 0, 0))};
    MeasResult cyl;
    cyl.mode = 5, cyl.axis = glm::vec3(0, 0, 1), cyl.pts = {glm::vec3(0), glm::vec3(0, 0, 1)};
    MeasResult circle;
    circle.mode = 3, circle.normal = glm::vec3(0, 0, 1), circle.pts = {glm::vec3(0)};
    measurements.push_back(cyl);
    measurements.push_back(circle);
    const MeasureMode modes[] = {MeasureMode::Distance, MeasureMode::Angle, MeasureMode::Circle,
                                 MeasureMode::Cylinder, MeasureMode::Plane};
    for (MeasureMode mode : modes) {
        choose_measure_mode(mode);
        measure_points = {glm::vec3(0), glm::vec3(1, 0, 0), glm::vec3(1, 1, 0)};
        panels_frame();
    }
    choose_measure_mode(MeasureMode::Angle);
    choose_angle_method(AngleMethod::GeoRef);
    angle_readout_a = 1, angle_readout_b = 2;
    panels_frame();
    choose_measure_mode(MeasureMode::Circle);
    toggle_measure_slice();
    panels_frame();
    measure_slice_stage = 1;
    panels_frame();
    digitize_mode = true;
    digitize_paths = {DigitizeFeature{"Kerb", "Layer 0", {glm::vec3(0), glm::vec3(1, 0, 0)}, true, true}};
    digitize_points = {glm::vec3(0)};
    digitize_screen_points = {glm::vec2(10, 10)};
    panels_frame();
    SUCCEED();
}

TEST_F(AnalysisUi, DxfExportWritesEveryFeatureOnItsLayer) {
    scene_origin = glm::dvec3(1000.0, 2000.0, 0.0);
    digitize_paths = {
        DigitizeFeature{"Kerb 1", "Kerbs", {glm::vec3(0), glm::vec3(1, 0, 0)}, false, true},
        DigitizeFeature{"Slab", "Slabs", {glm::vec3(0), glm::vec3(1, 0, 0), glm::vec3(1, 1, 0)}, true, false},
    };
    const std::string path = dir.file("features.dxf");
    set_scripted_dialog_answers({path});
    export_digitize_dxf();
    EXPECT_EQ(toast_text, "DXF exported");
    const std::string text = read_file_bytes(path);
    EXPECT_NE(text.find("Kerbs"), std::string::npos);
    EXPECT_NE(text.find("Slabs"), std::string::npos);
    EXPECT_NE(text.find("1001.000000"), std::string::npos);  // the origin is added
    EXPECT_NE(text.find("2001.000000"), std::string::npos);
    EXPECT_NE(text.find("70\r\n9\r\n"), std::string::npos);  // the closed, hidden one too
    EXPECT_NE(text.find("70\r\n8\r\n"), std::string::npos);

    // What a GIS reader makes of it: both polylines, each on its layer.
    const std::string listing = dir.file("listing.txt");
    const std::string command = "ogrinfo -ro -al -q '" + path + "' > '" + listing + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_file_bytes(listing);
    const std::string info = read_file_bytes(listing);
    EXPECT_NE(info.find("Layer (String) = Kerbs"), std::string::npos) << info;
    EXPECT_NE(info.find("Layer (String) = Slabs"), std::string::npos) << info;

    set_scripted_dialog_answers({dir.file("missing/features.dxf")});
    export_digitize_dxf();
    EXPECT_EQ(toast_text, "Error: could not write DXF");

    // No feature: nothing is asked or written.
    toast_text.clear();
    digitize_paths.clear();
    set_scripted_dialog_answers({dir.file("none.dxf")});
    export_digitize_dxf();
    EXPECT_EQ(toast_text, "");
    EXPECT_EQ(read_file_bytes(dir.file("none.dxf")), "");
}

// The Section panel's actions and manipulator, the section DXF export, and
// the Edit tab's filtered PLY export.
struct SectionEditUi : AnalysisUi {
    void SetUp() override {
        AnalysisUi::SetUp();
        reset_tools();
    }
    void TearDown() override {
        reset_tools();
        AnalysisUi::TearDown();
    }
    static void reset_tools() {
        section_state = SectionState{};
        section_panel_open = point_edit_mode = point_brush_on = false;
        crop_box_on = crop_plane_on = crop_cyl_on = false;
        crop_cyl_axis = glm::vec3(0, 1, 0);
        section_gizmo_on = true;
        saved_generation = 0;
    }
    // A model of closed boxes, one mesh instance and one tree node each.
    static void add_boxes(const std::vector<std::pair<glm::vec3, glm::vec3>>& boxes) {
        auto model = std::make_shared<MeshModel>();
        for (const auto& [lo, hi] : boxes) add_box_part(*model, lo, hi);
        build_trees(*model);
        model->tree.resize(model->nodes.size());
        for (size_t i = 0; i < model->nodes.size(); ++i) {
            model->nodes[i].treeNode = int32_t(i);
            model->tree[i].instance = int32_t(i);
            model->roots.push_back(int32_t(i));
        }
        scene_models.push_back(entry_from_model(model, "boxes"));
        update_scene_bounds_cache();
    }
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
    EXPECT_FALSE(section_keeps_point(glm::vec3(1, 3, 1)));
    section_flip();
    EXPECT_FALSE(section_states_differ(before, section_state));
}

TEST_F(SectionEditUi, TheOffsetSliderSpansTheScenesZAndMovesThePlanePoint) {
    float lo = 0, hi = 0;
    section_offset_range(lo, hi);
    EXPECT_EQ(lo, -10.0f);
    EXPECT_EQ(hi, 10.0f);
    add_boxes({{glm::vec3(0, 0, -1), glm::vec3(2, 4, 6)}});
    section_place_plane({0, 0, 1});
    section_offset_range(lo, hi);
    EXPECT_FLOAT_EQ(lo, -1.0f);
    EXPECT_FLOAT_EQ(hi, 6.0f);
    section_set_offset(5.0f);
    expect_vec_near(section_state.planePoint, glm::vec3(1, 2, 5), 1e-5f);
}

TEST_F(SectionEditUi, BoxOnAFreshStateFitsTheSelectedPartAndLaterKeepsTheBox) {
    add_boxes({{glm::vec3(0.0f), glm::vec3(2, 4, 6)}, {glm::vec3(10.0f), glm::vec3(11.0f)}});
    select_item(ItemKind::part, 0, 0);
    section_choose_box();
    EXPECT_EQ(section_state.mode, 1);
    expect_vec_near(section_state.boxCentre, glm::vec3(1, 2, 3), 1e-5f);
    expect_vec_near(section_state.boxSize, glm::vec3(1.2f, 2.4f, 3.6f), 1e-5f);

    section_state.mode = 0;
    select_item(ItemKind::part, 0, 1);
    section_choose_box();
    expect_vec_near(section_state.boxSize, glm::vec3(1.2f, 2.4f, 3.6f), 1e-5f);  // the box is kept

    section_fit_selection();
    expect_vec_near(section_state.boxCentre, glm::vec3(10.5f), 1e-5f);
    expect_vec_near(section_state.boxSize, glm::vec3(1.021f), 1e-5f);
}

TEST_F(SectionEditUi, ExportMessagesAndWhenExportIsOffered) {
    EXPECT_EQ(section_export_message(true, 1), "Section DXF: 1 outline (real-world coordinates)");
    EXPECT_EQ(section_export_message(true, 3), "Section DXF: 3 outlines (real-world coordinates)");
    EXPECT_EQ(section_export_message(false, 0), "Section DXF: the plane cuts no model");
    EXPECT_EQ(section_export_message(false, 2), "Section DXF: nothing cut or could not write");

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
    section_apply_gizmo_matrix(compose_trs_degrees(glm::vec3(1, 2, 3), glm::vec3(0.0f), glm::vec3(0.0f)));
    EXPECT_EQ(section_state.boxSize, glm::vec3(0.0001f));
    EXPECT_TRUE(scene_modified);

    // Plane: the matrix's third column is the normal, its fourth the point.
    section_state.mode = 0;
    section_place_plane({0, 0, 1});
    glm::mat4 m = section_gizmo_matrix();
    EXPECT_EQ(glm::vec3(m[2]), glm::vec3(0, 0, 1));
    m[2] = glm::vec4(0, 2, 0, 0);
    m[3] = glm::vec4(0, 3, 0, 1);
    section_apply_gizmo_matrix(m);
    EXPECT_EQ(section_state.normal, glm::vec3(0, 1, 0));
    EXPECT_FLOAT_EQ(section_state.offset, 3.0f);
}

TEST_F(SectionEditUi, EveryChangeOfTheSectionMarksTheSceneModified) {
    add_boxes({{glm::vec3(0.0f), glm::vec3(2, 4, 6)}});
    select_item(ItemKind::part, 0, 0);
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
    crop_cyl_axis = glm::vec3(0.0f);
    frame();
    SUCCEED();
}

TEST_F(SectionEditUi, SectionDxfIsInRealWorldCoordinatesAndReadsBackAsOneFeature) {
    // The plane y = 2 cuts the box at its corner (1, 2, 3) among others.
    add_boxes({{glm::vec3(1, 0, 3), glm::vec3(3, 4, 5)}});
    scene_origin = glm::dvec3(500000.0, 4000000.0, 100.0);
    section_state.normal = glm::vec3(0, 1, 0);
    section_state.offset = 2.0f;
    const std::string path = dir.file("section.dxf");
    int32_t count = -1;
    ASSERT_TRUE(export_section_dxf(path, count));
    EXPECT_EQ(count, 1);
    const std::string text = read_file_bytes(path);
    EXPECT_NE(text.find("10\r\n500001.000000\r\n20\r\n4000002.000000\r\n30\r\n103.000000\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("SECTION_CAD"), std::string::npos);

    const std::string listing = dir.file("listing.txt");
    const std::string command = "ogrinfo -ro -al -so '" + path + "' > '" + listing + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_file_bytes(listing);
    const std::string info = read_file_bytes(listing);
    EXPECT_NE(info.find("Feature Count: 1"), std::string::npos) << info;
    const std::string layers = dir.file("layers.txt");
    const std::string q = "ogrinfo -ro -al -q '" + path + "' > '" + layers + "' 2>&1";
    ASSERT_EQ(std::system(q.c_str()), 0);
    EXPECT_NE(read_file_bytes(layers).find("Layer (String) = SECTION_CAD"), std::string::npos);

    // Nothing cut: no file; a file that cannot be written: false with the count.
    section_state.offset = 40.0f;
    EXPECT_FALSE(export_section_dxf(dir.file("none.dxf"), count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(std::ifstream(dir.file("none.dxf")).good());
    section_state.offset = 2.0f;
    EXPECT_FALSE(export_section_dxf(dir.file("missing/x.dxf"), count));
    EXPECT_EQ(count, 1);
}

TEST_F(SectionEditUi, FilteredPlyCountsAsASaveOfThePointsButNotOfTheScene) {
    make_layers({5});
    deleted_point_mask.set(1);
    deleted_point_mask.set(4);
    ++edit_generation;
    MeasResult m = compute_measurement(0, {glm::vec3(0), glm::vec3(1, 0, 0)}, 1.0f);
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
    EXPECT_LT(export_filtered_ply(dir.file("missing/kept.ply")), 0);
    EXPECT_NE(saved_generation, edit_generation);
    EXPECT_EQ(toast_text, "");
}

TEST_F(SectionEditUi, OneCloudHidesTheScopeButtonsButAnEarlierActiveCloudStillHolds) {
    make_layers({2, 2});
    EXPECT_TRUE(edit_scope_buttons_shown());
    edit_scope = EditScope::ActiveCloud;
    active_cloud_index = 0;
    reset_scene_globals();
    make_layers({3});
    active_cloud_index = 0;
    EXPECT_FALSE(edit_scope_buttons_shown());
    point_edit_mode = true;
    frame();
    EXPECT_EQ(edit_scope, EditScope::ActiveCloud) << "drawing the panel leaves the scope alone";
    edit_scope = EditScope::All;
}

TEST_F(SectionEditUi, TheCylinderRemovalsWaitForAnAxis) {
    crop_cyl_axis = glm::vec3(0.0f);
    EXPECT_FALSE(crop_cylinder_removals_enabled());
    crop_cyl_axis = glm::vec3(0, 0, 1);
    EXPECT_TRUE(crop_cylinder_removals_enabled());
}

}  // namespace
