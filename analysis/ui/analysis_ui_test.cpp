// The measuring overlay, the Measure panel and the Digitize tab in a
// headless UI context: what the overlay draws and skips, that every state of
// the panels draws a whole frame, and the DXF export with its messages.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "analysis/analysis.h"
#include "analysis/digitize.h"
#include "analysis/measure_tool.h"
#include "analysis/ui/digitize_panel.h"
#include "analysis/ui/measurement_labels.h"
#include "app/ui/file_dialogs.h"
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

}  // namespace
