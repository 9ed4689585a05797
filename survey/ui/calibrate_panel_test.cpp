// The Calibrate panel: the known-distance figures and prompt, Geo Align's
// apply and report through scripted dialogs, and frames in every mode.
#include "survey/ui/calibrate_panel.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/ui/file_dialogs.h"
#include "platform/status_message.h"
#include "render/camera.h"
#include "scene/test_support.h"
#include "survey/coord_systems.h"
#include "survey/gravity_plane.h"
#include "survey/survey.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_dir.h"

namespace {

DistancePair pair(float raw, float real, bool enabled = true) {
    DistancePair p;
    p.point_b = glm::vec3(raw, 0, 0);
    p.has_a = p.has_b = true;
    p.real_length = real;
    p.enabled = enabled;
    return p;
}

struct CalibratePanel : SceneTest {
    TempDir dir;
    void SetUp() override {
        SceneTest::SetUp();
        reset();
    }
    void TearDown() override {
        reset();
        SceneTest::TearDown();
    }
    static void reset() {
        calibration = CalibrationState{};
        calibrate_mode = 0;
        coord_system = 0;
        utm_zone = 0;
        utm_north = true;
        georeferenced = false;
        gravity_plane = GravityPlaneState{};
        main_camera = ViewportCamera{};
        clear_scripted_dialog_answers();
        toast_text.clear();
    }
    // Three UTM control points in zone 33 north: scale 2, a quarter turn.
    static void three_utm_points() {
        coord_system = 2;
        utm_zone = 33;
        calibrate_mode = 3;
        const glm::vec3 model[3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 1}};
        for (int i = 0; i < 3; ++i) {
            ControlPoint& cp = calibration.control_points[size_t(i)];
            cp.model = model[i];
            cp.set = true;
            const double g[3] = {-2.0 * model[i].y, 2.0 * model[i].x, 2.0 * model[i].z};
            cp.projected[0] = 412345.6 + g[0];
            cp.projected[1] = 5612345.2 + g[1];
            cp.projected[2] = 250.4 + g[2];
        }
    }
};

}  // namespace

TEST_F(CalibratePanel, KnownDistanceFigures) {
    const KnownDistanceSummary two = known_distance_summary({pair(2, 4), pair(1, 2.2f)});
    EXPECT_EQ(two.count, 2);
    char line[96];
    std::snprintf(line, sizeof line, "Combined scale (%d pair%s): x%.6f", two.count, two.count == 1 ? "" : "s",
                  two.factor);
    EXPECT_STREQ(line, "Combined scale (2 pairs): x2.040000");
    EXPECT_EQ(two.residual_text, "Residuals: D1 +0.080m  D2 -0.160m  ");
    EXPECT_NEAR(two.rms, std::sqrt((0.08 * 0.08 + 0.16 * 0.16) / 2), 1e-6);
    // A zero-length pair is left out of the factor, the count and the RMS.
    const KnownDistanceSummary zero = known_distance_summary({pair(2, 4), pair(0, 3), pair(1, 2.2f)});
    EXPECT_EQ(zero.count, 2);
    EXPECT_NEAR(zero.rms, two.rms, 1e-9);
    EXPECT_EQ(zero.residual_text, "Residuals: D1 +0.080m  D3 -0.160m  ");
    // Disabled pairs only: nothing.
    EXPECT_EQ(known_distance_summary({pair(2, 4, false)}).factor, 0.0);
    EXPECT_EQ(known_distance_summary({pair(2, 4)}).count, 1);
}

TEST_F(CalibratePanel, Prompts) {
    std::vector<DistancePair> pairs;
    EXPECT_EQ(known_distance_prompt(pairs), "D1: click point A");
    pairs.push_back(DistancePair{});
    pairs.back().has_a = true;
    EXPECT_EQ(known_distance_prompt(pairs), "D1: click point B");
    pairs.assign(8, pair(1, 1));
    EXPECT_EQ(known_distance_prompt(pairs), "Max 8 pairs");
    EXPECT_EQ(pair_label(0, pair(2, 4)), "D1: 2.0000 u -> 4.000 m");
}

TEST_F(CalibratePanel, GeoAlignReportAndApply) {
    three_utm_points();
    scan_name = "site.ply";
    // A path that cannot be written, then a good one.
    set_scripted_dialog_answers({dir.file("missing/dir/report.txt"), dir.file("report.txt")});
    geo_align_export_report();
    EXPECT_EQ(toast_text, "Error: could not write report");
    georeferenced = true;  // the code names the frame once applied
    geo_align_export_report();
    EXPECT_EQ(toast_text, "Accuracy report saved");
    std::ifstream in(dir.file("report.txt"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string report = text.str();
    EXPECT_NE(report.find("CRS:       EPSG:32633\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Source:    site.ply\r\n"), std::string::npos);
    EXPECT_NE(report.find("  1  yes  1.0  (    0.000,    0.000,    0.000)  (  412345.600, 5612345.200,  250.400)"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("  t:           +0.600       +0.200       +0.400\r\n"), std::string::npos) << report;

    georeferenced = false;
    SplatSet set;
    set.splats.resize(1);
    set.splats[0].position = glm::vec3(10, 0, 0);
    replace_scene_splats(std::move(set));
    ASSERT_TRUE(geo_align_apply());
    EXPECT_EQ(scene_origin, glm::dvec3(412345.0, 5612345.0, 250.0));
    EXPECT_TRUE(georeferenced);
    EXPECT_EQ(calibrate_mode, 0);
    EXPECT_FALSE(calibration.control_points[0].set);
    const glm::vec3 p = scene_splats.splats[0].position;
    EXPECT_NEAR(p.x, 0.6f, 1e-3f);
    EXPECT_NEAR(p.y, 20.2f, 1e-3f);
    EXPECT_FALSE(geo_align_apply());  // the table was reset
}

TEST_F(CalibratePanel, DrawsEveryMode) {
    create_headless_ui_context(1280.0f, 800.0f, 1.0f / 60.0f);
    three_utm_points();
    calibration.pairs = {pair(2, 4), pair(1, 2.2f)};
    calibration.reference_set = {true, true};
    calibration.reference_points[1] = glm::vec3(1, 0, 0);
    gravity_plane.loaded = true;
    gravity_plane.camera_centres = {glm::vec3(0.0f)};
    gravity_plane.total = 4;
    for (int mode = 0; mode <= 4; ++mode) {
        calibrate_mode = mode;
        ImGui::NewFrame();
        draw_calibrate_panel(1280, 800);
        draw_calibration_labels(1280, 800);
        ImGui::Render();
        EXPECT_EQ(calibrate_mode, mode);
    }
    // Screen positions follow the scene points even with the tool off.
    EXPECT_GE(calibration.pairs[0].screen_a.x, 0.0f);
    ImGui::DestroyContext();
}
