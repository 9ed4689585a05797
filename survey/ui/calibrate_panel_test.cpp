// The Calibrate panel: the known-distance figures and prompt, Geo Align's
// apply and report through scripted dialogs, and frames in every mode.
#include "survey/ui/calibrate_panel.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "app/ui/file_dialogs.h"
#include "platform/status_message.h"
#include "render/camera.h"
#include "scene/test_support.h"
#include "survey/coord_systems.h"
#include "survey/georef_json.h"
#include "survey/gravity_plane.h"
#include "survey/survey.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_dir.h"

using nlohmann::json;

namespace {

// Builds a finished pair along the X axis, so the raw length is simply the number passed in and
// expected factors can be worked out by hand.
DistancePair pair(float raw, float real, bool enabled = true) {
    DistancePair p;
    p.point_b = glm::vec3(raw, 0, 0);
    p.has_a = p.has_b = true;
    p.real_length = real;
    p.enabled = enabled;
    return p;
}

// Fixture for tests that work on global state. It clears that state before and after each test, so
// neither leftovers from another suite nor a failed test here can affect the next one.
struct CalibratePanel : SceneTest {
    TempDir dir;
    void SetUp() override {
        SceneTest::SetUp();
        reset();
    }
    void TearDown() override {
        // Runs before the base class tears down, in the reverse order of SetUp.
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
        // Drops answers that an earlier test queued but did not use, which would otherwise be
        // handed to the next dialog.
        clear_scripted_dialog_answers();
        toast_text.clear();
    }
    // The texts one frame of the panel shows, as the UI's text log writes
    // them to a file (the log also takes items scrolled out of sight, and
    // ends with the panel's window). The second of two frames is read: a
    // new window lays itself out in the first.
    std::string panel_texts() {
        const std::string log = dir.file("panel.txt");
        for (int frame = 0; frame < 2; ++frame) {
            // The UI log appends to an existing file, so without this the text of the first frame
            // would stay in front of that of the second.
            std::remove(log.c_str());
            ImGui::NewFrame();
            ImGui::LogToFile(-1, log.c_str());
            draw_calibrate_panel(1280, 800);
            // Closes the log file, so its content is complete on disk before it is read back
            // below.
            ImGui::LogFinish();
            ImGui::Render();
        }
        std::ifstream in(log, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string write(const std::string& name, const std::string& text) {
        // The stream is a temporary and closes at the end of this statement, so the file is fully
        // written before its path is returned.
        std::ofstream(dir.file(name)) << text;
        return dir.file(name);
    }
    // Three UTM control points in zone 33 north: scale 2, a quarter turn.
    static void three_utm_points() {
        // These settings matter to the panel and the report; the projected values are filled in
        // directly below, without going through a conversion.
        coord_system = 2;
        utm_zone = 33;
        calibrate_mode = 3;
        const glm::vec3 model[3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 1}};
        for (int i = 0; i < 3; ++i) {
            ControlPoint& cp = calibration.control_points[size_t(i)];
            cp.model = model[i];
            cp.set = true;
            // Turns the model by 90 degrees and doubles it: (10,0,0) becomes 20 m north, and
            // (0,10,1) becomes 20 m west and 2 m up. An exact mapping like this should leave
            // residuals of about zero.
            const double g[3] = {-2.0 * model[i].y, 2.0 * model[i].x, 2.0 * model[i].z};
            // The fractions .6, .2 and .4 are there on purpose: they show up as the remaining
            // translation once the solver takes a whole-number origin out.
            cp.projected[0] = 412345.6 + g[0];
            cp.projected[1] = 5612345.2 + g[1];
            cp.projected[2] = 250.4 + g[2];
        }
    }
};

// Every text of shown appears in the panel's texts, none of hidden.
void expect_texts(const std::string& text, const std::vector<std::string>& shown,
                  const std::vector<std::string>& hidden, const char* what) {
    // The full panel text is part of the failure message, so a missing string can be compared with
    // what was really drawn.
    for (const std::string& want : shown)
        EXPECT_NE(text.find(want), std::string::npos) << what << ": " << want << "\n" << text;
    for (const std::string& not_wanted : hidden)
        EXPECT_EQ(text.find(not_wanted), std::string::npos) << what << ": " << not_wanted << "\n" << text;
}

}  // namespace

TEST_F(CalibratePanel, KnownDistanceFigures) {
    // The sums are 2*4 + 1*2.2 = 10.2 and 2*2 + 1*1 = 5, so the factor is 2.04. The scaled lengths
    // 4.08 and 2.04 miss their targets by +0.08 and -0.16.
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
    // The last pair is still called D3, because labels follow the position in the list and not the
    // number of pairs used.
    EXPECT_EQ(zero.residual_text, "Residuals: D1 +0.080m  D3 -0.160m  ");
    // Disabled pairs only: nothing.
    EXPECT_EQ(known_distance_summary({pair(2, 4, false)}).factor, 0.0);
    // The lower limit of the count: one usable pair is enough for a factor.
    EXPECT_EQ(known_distance_summary({pair(2, 4)}).count, 1);
}

TEST_F(CalibratePanel, Prompts) {
    std::vector<DistancePair> pairs;
    EXPECT_EQ(known_distance_prompt(pairs), "D1: click point A");
    // A pair with only its first point set is the half-finished state, which must ask for point B
    // of the same number and not start D2.
    pairs.push_back(DistancePair{});
    pairs.back().has_a = true;
    EXPECT_EQ(known_distance_prompt(pairs), "D1: click point B");
    // Eight finished pairs fill the list, so the prompt must stop asking for clicks.
    pairs.assign(8, pair(1, 1));
    EXPECT_EQ(known_distance_prompt(pairs), "Max 8 pairs");
    EXPECT_EQ(pair_label(0, pair(2, 4)), "D1: 2.0000 u -> 4.000 m");
}

TEST_F(CalibratePanel, GeoAlignReportAndApply) {
    // The report needs a valid fit, so the table is filled first. The same fit is applied later in
    // this test, which lets the two results be compared.
    three_utm_points();
    scan_name = "site.ply";
    // A path that cannot be written, then a good one.
    set_scripted_dialog_answers({dir.file("missing/dir/report.txt"), dir.file("report.txt")});
    geo_align_export_report();
    EXPECT_EQ(toast_text, "Error: could not write report");
    georeferenced = true;  // the code names the frame once applied
    geo_align_export_report();
    EXPECT_EQ(toast_text, "Accuracy report saved");
    // Binary mode keeps the carriage returns, which the searches below include in their expected
    // text.
    std::ifstream in(dir.file("report.txt"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string report = text.str();
    // Zone 33 north gives 32600 + 33.
    EXPECT_NE(report.find("CRS:       EPSG:32633\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Source:    site.ply\r\n"), std::string::npos);
    EXPECT_NE(report.find("  1  yes  1.0  (    0.000,    0.000,    0.000)  (  412345.600, 5612345.200,  250.400)"),
              std::string::npos)
        << report;
    // The first model point is the zero point, so the translation equals its projected position
    // less the origin: 412345.6 - 412345, 5612345.2 - 5612345 and 250.4 - 250.
    EXPECT_NE(report.find("  t:           +0.600       +0.200       +0.400\r\n"), std::string::npos) << report;

    // Set back to false so that the check after the apply proves that geo_align_apply sets the
    // flag itself.
    georeferenced = false;
    SplatSet set;
    set.splats.resize(1);
    // Doubling and turning this splat gives (0,20,0). Adding the translation (0.6,0.2,0.4) puts it
    // at x 0.6 and y 20.2, as checked below.
    set.splats[0].position = glm::vec3(10, 0, 0);
    replace_scene_splats(std::move(set));
    ASSERT_TRUE(geo_align_apply());
    EXPECT_EQ(scene_origin, glm::dvec3(412345.0, 5612345.0, 250.0));
    EXPECT_TRUE(georeferenced);
    EXPECT_EQ(calibrate_mode, 0);
    EXPECT_FALSE(calibration.control_points[0].set);
    // The fit applied and the points it came from stay for the scene
    // document, though the table was reset.
    const json kept = georeference_to_json();
    EXPECT_EQ(kept["georeferenced"], true);
    ASSERT_TRUE(kept.contains("geoAlign")) << kept;
    EXPECT_EQ(kept["geoAlign"]["controlPoints"].size(), 3u);
    // The record keeps the full projected coordinates, not values reduced by the origin.
    EXPECT_EQ(kept["geoAlign"]["controlPoints"][0]["projected"], json::parse("[412345.6, 5612345.2, 250.4]"));
    EXPECT_EQ(kept["geoAlign"]["origin"], json::parse("[412345.0, 5612345.0, 250.0]"));
    const glm::vec3 p = scene_splats.splats[0].position;
    EXPECT_NEAR(p.x, 0.6f, 1e-3f);
    EXPECT_NEAR(p.y, 20.2f, 1e-3f);
    EXPECT_FALSE(geo_align_apply());  // the table was reset
}

TEST_F(CalibratePanel, DrawsEveryMode) {
    create_headless_ui_context(1280.0f, 800.0f, 1.0f / 60.0f);
    // Fills the table and leaves mode 3 active, but the loop below sets its own mode before each
    // frame.
    three_utm_points();
    calibration.pairs = {pair(2, 4), pair(1, 2.2f)};
    calibration.reference_set = {true, true};
    calibration.reference_points[1] = glm::vec3(1, 0, 0);
    gravity_plane.loaded = true;
    // One camera and a non-zero total make the gravity section draw its optional camera and inlier
    // lines too.
    gravity_plane.camera_centres = {glm::vec3(0.0f)};
    gravity_plane.total = 4;
    // Mode 0 is included to cover the early returns, where neither function draws anything.
    for (int mode = 0; mode <= 4; ++mode) {
        calibrate_mode = mode;
        ImGui::NewFrame();
        draw_calibrate_panel(1280, 800);
        draw_calibration_labels(1280, 800);
        ImGui::Render();
        // Drawing without any click must not switch the mode or close the tool.
        EXPECT_EQ(calibrate_mode, mode);
    }
    // Screen positions follow the scene points even with the tool off.
    EXPECT_GE(calibration.pairs[0].screen_a.x, 0.0f);
    ImGui::DestroyContext();
}

TEST_F(CalibratePanel, KnownDistanceSectionShowsTheFitOfThePairs) {
    create_headless_ui_context(1280.0f, 800.0f, 1.0f / 60.0f);
    calibrate_mode = 1;
    // A table row: the pairs to load, the texts that must appear and those that must not. The
    // hidden list covers lines the panel leaves out, which a search for shown text alone would
    // miss.
    struct Case {
        const char* what;
        std::vector<DistancePair> pairs;
        std::vector<std::string> shown, hidden;
    };
    // The expected 0.1265 is the root of (0.0064 + 0.0256) / 2. A single pair hides the residual
    // and RMS lines, since it always fits itself. Disabled pairs give no factor but still take up
    // numbers, so the prompt goes on to D3.
    const Case cases[] = {
        {"two pairs",
         {pair(2, 4), pair(1, 2.2f)},
         {"Combined scale (2 pairs): x2.040000", "Residuals: D1 +0.080m  D2 -0.160m  ", "RMS: 0.1265 m",
          "D3: click point A", "x2.0000", "x2.2000"},
         {}},
        {"a zero-length pair is left out of the count",
         {pair(2, 4), pair(0, 3), pair(1, 2.2f)},
         {"Combined scale (2 pairs): x2.040000", "Residuals: D1 +0.080m  D3 -0.160m  ", "RMS: 0.1265 m"},
         {}},
        {"one pair", {pair(2, 4)}, {"Combined scale (1 pair): x2.000000"}, {"Residuals:", "RMS:"}},
        {"every pair disabled", {pair(2, 4, false), pair(1, 2, false)}, {"D3: click point A"}, {"Combined scale"}},
        {"eight pairs", std::vector<DistancePair>(8, pair(1, 1)), {"Max 8 pairs", "Combined scale (8 pairs)"},
         {"click point"}},
    };
    for (const Case& c : cases) {
        // Replaces the whole list, so no case depends on the pairs of the one before it.
        calibration.pairs = c.pairs;
        const std::string text = panel_texts();
        expect_texts(text, c.shown, c.hidden, c.what);
    }
    ImGui::DestroyContext();
}

TEST_F(CalibratePanel, GeoAlignSectionShowsTheSolveOrWhatItLacks) {
    create_headless_ui_context(1280.0f, 800.0f, 1.0f / 60.0f);
    three_utm_points();
    std::string text = panel_texts();
    // The three points follow an exact doubling and turn, so the scale comes back as 2 and the RMS
    // figures round to zero.
    EXPECT_NE(text.find("Scale: x2.00000  (3 pts in solve)"), std::string::npos) << text;
    EXPECT_NE(text.find("RMS 3D: 0.0000  XY: 0.0000  H: 0.0000 m"), std::string::npos) << text;
    EXPECT_NE(text.find("Zone:"), std::string::npos) << text;

    // One of the three left out: two in the solve, one point missing.
    calibration.control_points[2].enabled = false;
    text = panel_texts();
    // The level solve is still off at this stage, so two points alone must not give a scale.
    EXPECT_NE(text.find("Or set 3+ GCPs for a full 3D solve."), std::string::npos) << text;
    EXPECT_NE(text.find("Need 1 more point to compute transform"), std::string::npos) << text;
    EXPECT_EQ(text.find("Scale: x"), std::string::npos) << text;
    // The level solve with two points fits them; the vertical comes from +Z.
    calibration.level_solve = true;
    text = panel_texts();
    EXPECT_NE(text.find("Vertical: model +Z axis (no gravity JSON loaded)"), std::string::npos) << text;
    EXPECT_NE(text.find("Scale: x2.00000  (2 pts in solve)"), std::string::npos) << text;
    // The disabled third point stays in the table, and its residual is measured against the fit of
    // the other two.
    EXPECT_NE(text.find("excluded - check residual:"), std::string::npos) << text;
    // Two points stacked vertically have no heading.
    calibration.control_points[1].model = glm::vec3(0, 0, 10);
    calibration.control_points[1].projected[0] = calibration.control_points[0].projected[0];
    calibration.control_points[1].projected[1] = calibration.control_points[0].projected[1];
    text = panel_texts();
    // The count is still two, so the panel reports 3 - 2 = 1 missing point even though the level
    // solve is switched on.
    EXPECT_NE(text.find("Need 1 more point to compute transform"), std::string::npos) << text;
    // Nothing set yet.
    reset_control_points(false);
    text = panel_texts();
    EXPECT_NE(text.find("Set 3+ GCPs (or 2 with the level solve)."), std::string::npos) << text;
    // With no points the number is 3 and the wording changes to the plural.
    EXPECT_NE(text.find("Need 3 more points to compute transform"), std::string::npos) << text;
    ImGui::DestroyContext();
}

TEST_F(CalibratePanel, GravityPlaneSectionShowsTheFileFigures) {
    create_headless_ui_context(1280.0f, 800.0f, 1.0f / 60.0f);
    calibrate_mode = 4;
    struct Case {
        const char* what;
        std::string json;
        std::vector<std::string> shown, hidden;
    };
    // The shared start of the pose files. Each case adds its normal and closes the braces itself,
    // which lets one of them leave out the camera count.
    const std::string pose = R"({"tilt_pose": {"seabed_normal": )";
    // A normal along +Y reads as a tilt of 0 degrees and one along +Z as 90. Twelve cameras
    // without an inlier figure show as 0 / 12, while no total at all hides the line. The source of
    // 100 letters must be cut to 63: the line break after the 63rd and the hidden run of 64 check
    // the limit from both sides.
    const Case cases[] = {
        {"a level pose file", pose + R"([0, 1, 0], "num_cameras_used": 12},
             "camera_poses": {"camera_centers": [[0,0,0],[1,0,0]]}})",
         {"Loaded: plane.json", "Tilt:       0.00 deg", "Inliers:    0 / 12  (0.0%)", "Cameras: 2",
          "Source:     unknown", "Normal:     (0.000, 1.000, 0.000)"},
         {}},
        {"a pose file facing +Z, no camera count", pose + R"([0, 0, 1]}})", {"Tilt:       90.00 deg"},
         {"Inliers:", "Cameras:"}},
        {"a seabed file without confidence and a long source",
         R"({"seabed_estimate": {"normal": [0,0,1], "plane_point": [1,2,3], "num_inliers": 3, "num_total": 4},
             "estimation_source": ")" + std::string(100, 's') + "\"}",
         {"Confidence: --- (0.00)", "Source:     " + std::string(63, 's') + "\n", "Inliers:    3 / 4  (75.0%)",
          "Origin:     (1.000, 2.000, 3.000)"},
         {std::string(64, 's')}},
    };
    for (const Case& c : cases) {
        // Starts each case from an empty state, so a value missing from the file shows its default
        // and not the figure of the case before.
        gravity_plane = GravityPlaneState{};
        // An assertion and not an expectation, because the panel texts would mean nothing if the
        // file had not been read.
        ASSERT_TRUE(read_gravity_plane_json(write("plane.json", c.json))) << c.what;
        const std::string text = panel_texts();
        expect_texts(text, c.shown, c.hidden, c.what);
    }
    ImGui::DestroyContext();
}
