#include "analysis/measure_tool.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "render/camera.h"
#include "scene/bounds.h"
#include "scene/items.h"
#include "scene/scene.h"
#include "scene/test_support.h"
#include "scene/undo.h"

namespace {

struct MeasureTool : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        reset_tool();
    }
    void TearDown() override {
        reset_tool();
        SceneTest::TearDown();
    }
    static void reset_tool() {
        measure_mode = true;
        measure_type = 0;
        angle_method = AngleMethod::Free;
        clear_measure_points();
        angle_readout_a = angle_readout_b = volume_plane_ref = -1;
        measure_slice_on = false;
        measure_slice_stage = 0;
        measure_slice_point = glm::vec3(0.0f);
        measure_slice_normal = glm::vec3(0, 0, 1);
        measure_slice_last_normal = glm::vec3(0.0f);
        measure_slice_thickness = 0.05f;
        measure_slice_tilt = 5.0f;
        known_distance = 1.0f;
        gravity_plane_state = GravityPlaneState{};
        cyl_tool_ready = plane_tool_ready = false;
        cyl_center = plane_center = glm::vec3(0.0f);
        cyl_axis = plane_normal = glm::vec3(0, 1, 0);
        cyl_radius = 0.5f, cyl_height = 1.0f, plane_size = 1.0f;
        cyl_sections.clear();
        undo_stack.clear();
        main_camera = ViewportCamera{};
    }
    static MeasResult stored(uint32_t mode, std::string label = "") {
        MeasResult m;
        m.mode = mode;
        m.pts = {glm::vec3(0), glm::vec3(1, 0, 0)};
        m.label = std::move(label);
        return m;
    }
};

constexpr uint32_t kDistance = 0, kAngle = 1, kCircle = 3, kCylinder = 5, kPlane = 7;

TEST_F(MeasureTool, ThePlacedPointsLineAndPromptFollowTheCount) {
    struct Case {
        MeasureMode mode;
        size_t points;
        const char* line;
        const char* prompt;
        bool finish;
    };
    const Case cases[] = {
        {MeasureMode::Distance, 0, "0 pts  (need 2)", "Click start point", false},
        {MeasureMode::Distance, 1, "1 pt  (need 2)", "Click end point", false},
        {MeasureMode::Distance, 2, "2 pts  (need 2)", nullptr, true},
        {MeasureMode::Angle, 2, "2 pts  (need 3)", nullptr, false},
        {MeasureMode::Circle, 3, "3 pts  (need 3)", nullptr, true},
    };
    for (const Case& c : cases) {
        reset_tool();
        choose_measure_mode(c.mode);
        measure_points.assign(c.points, glm::vec3(0));
        for (size_t i = 0; i < c.points; ++i) measure_points[i].x = float(i);
        EXPECT_EQ(measure_points_line(), c.line);
        if (c.prompt) {
            EXPECT_STREQ(measurement_click_prompt(uint32_t(measure_type), int(c.points)), c.prompt);
        }
        EXPECT_EQ(measure_finish_enabled(), c.finish) << c.line;
    }
}

TEST_F(MeasureTool, FinishingADistancePathStoresOneRecordAndEmptiesThePoints) {
    measure_points = {glm::vec3(0), glm::vec3(1, 0, 0), glm::vec3(1, 1, 0), glm::vec3(2, 1, 0)};
    ASSERT_TRUE(measure_finish_enabled());
    finish_measurement();
    ASSERT_EQ(measurements.size(), 1u);
    EXPECT_EQ(measurements[0].mode, kDistance);
    EXPECT_FLOAT_EQ(measurements[0].value, 3.0f);
    EXPECT_TRUE(measurements[0].label.ends_with(" (path)")) << measurements[0].label;
    EXPECT_TRUE(measure_points.empty());
    EXPECT_TRUE(scene_modified);
}

TEST_F(MeasureTool, APlanarFinishIsAnchoredWithRecomputeTwo) {
    measure_type = kAngle;
    angle_method = AngleMethod::Planar;
    measure_points = {glm::vec3(1, 0, 0), glm::vec3(0), glm::vec3(0, 1, 0)};
    for (const glm::vec3& p : measure_points) {
        PickAnchorRecord r;
        r.point = p;
        r.anchor.kind = 1;
        r.anchor.object = 0;
        r.anchor.local = p;
        pick_anchor_log.push_back(r);
    }
    finish_measurement();
    ASSERT_EQ(measurements.size(), 1u);
    EXPECT_TRUE(measurements[0].label.ends_with("\u00b0 (planar)")) << measurements[0].label;
    EXPECT_NEAR(measurements[0].value, 90.0f, 1e-3f);
    EXPECT_EQ(measurements[0].recompute, 2);
    EXPECT_EQ(measurements[0].anchors.size(), 3u);
}

TEST_F(MeasureTool, ModeAndMethodChangesDropThePoints) {
    struct Case {
        const char* what;
        void (*change)();
        bool drops;
    };
    const Case cases[] = {
        {"another mode", [] { choose_measure_mode(MeasureMode::Angle); }, true},
        {"the same mode", [] { choose_measure_mode(MeasureMode::Distance); }, false},
        {"another method", [] { choose_angle_method(AngleMethod::Planar); }, true},
        {"the same method", [] { choose_angle_method(AngleMethod::Free); }, false},
    };
    for (const Case& c : cases) {
        reset_tool();
        measure_points = {glm::vec3(0), glm::vec3(1)};
        angle_readout_a = 0;
        c.change();
        EXPECT_EQ(measure_points.empty(), c.drops) << c.what;
        EXPECT_EQ(angle_readout_a == -1, c.drops) << c.what;
    }
}

TEST_F(MeasureTool, UndoWithNoPointsDoesNothing) {
    remove_last_measure_point();
    EXPECT_TRUE(measure_points.empty());
    measure_points = {glm::vec3(0), glm::vec3(1)};
    remove_last_measure_point();
    EXPECT_EQ(measure_points.size(), 1u);
}

TEST_F(MeasureTool, DeletingKeepsTheVolumePlaneInStep) {
    struct Case {
        int32_t volume_plane, deleted, expected;
    };
    const Case cases[] = {{5, 2, 4}, {5, 5, -1}, {2, 5, 2}, {-1, 0, -1}};
    for (const Case& c : cases) {
        measurements.assign(7, stored(kPlane));
        volume_plane_ref = c.volume_plane;
        angle_readout_a = 1, angle_readout_b = 3;
        scene_modified = false;
        delete_measurement(c.deleted);
        EXPECT_EQ(volume_plane_ref, c.expected) << c.volume_plane << " " << c.deleted;
        EXPECT_EQ(measurements.size(), 6u);
        EXPECT_EQ(angle_readout_a, -1);
        EXPECT_EQ(angle_readout_b, -1);
        EXPECT_TRUE(scene_modified);
    }
}

TEST_F(MeasureTool, DeletingAndClearingCanBeUndone) {
    measurements = {stored(kDistance, "one"), stored(kDistance, "two")};
    delete_measurement(0);
    ASSERT_EQ(measurements.size(), 1u);
    undo();
    ASSERT_EQ(measurements.size(), 2u);
    EXPECT_EQ(measurements[0].label, "one");
    volume_plane_ref = 1;
    clear_all_measurements();
    EXPECT_TRUE(measurements.empty());
    EXPECT_EQ(volume_plane_ref, -1);
    undo();
    EXPECT_EQ(measurements.size(), 2u);
}

TEST_F(MeasureTool, ChoosingOneRowAsAThenBLeavesItB) {
    measurements.assign(3, stored(kCircle));
    choose_geo_ref(true, 1);
    EXPECT_EQ(angle_readout_a, 1);
    choose_geo_ref(false, 1);
    EXPECT_EQ(angle_readout_a, -1);
    EXPECT_EQ(angle_readout_b, 1);
    choose_geo_ref(false, 1);
    EXPECT_EQ(angle_readout_b, -1);
}

TEST_F(MeasureTool, TheGravityPlaneIsAReferenceWhileLoaded) {
    EXPECT_FALSE(measure_ref_valid(-2));
    gravity_plane_state = GravityPlaneState{};
    gravity_plane_state.loaded = true;
    gravity_plane_state.normal = glm::vec3(0, 0, 2);
    gravity_plane_state.plane_point = glm::vec3(1, 2, 3);
    gravity_plane_state.height_offset = 0.5f;
    ASSERT_TRUE(measure_ref_valid(-2));
    const MeasResult plane = measurement_or_gravity_plane(-2);
    EXPECT_EQ(plane.mode, kPlane);
    EXPECT_EQ(plane.normal, glm::vec3(0, 0, 1));
    EXPECT_EQ(plane.center, glm::vec3(1, 2, 4));
    EXPECT_FALSE(measure_ref_valid(0));
    EXPECT_FALSE(measure_ref_valid(-1));
}

TEST_F(MeasureTool, GeoRefCircleAndCylinderGiveTheInclinationEitherWay) {
    MeasResult circle = stored(kCircle);
    circle.normal = glm::vec3(0, 1, 0);
    MeasResult cylinder = stored(kCylinder);
    const float lean = glm::radians(3.0f);
    cylinder.axis = glm::vec3(std::sin(lean), std::cos(lean), 0.0f);
    for (int order = 0; order < 2; ++order) {
        reset_tool();
        measurements.clear();
        measurements = order == 0 ? std::vector<MeasResult>{circle, cylinder} : std::vector<MeasResult>{cylinder, circle};
        measure_type = kAngle;
        angle_method = AngleMethod::GeoRef;
        choose_geo_ref(true, 0);
        choose_geo_ref(false, 1);
        const MeasResult *datum = nullptr, *cyl = nullptr;
        ASSERT_TRUE(is_inclination_pair(measurements[0], measurements[1], &datum, &cyl));
        EXPECT_EQ(datum->mode, kCircle);
        ASSERT_TRUE(measure_finish_enabled());
        finish_measurement();
        ASSERT_EQ(measurements.size(), 3u);
        EXPECT_EQ(measurements[2].label.substr(0, 11), "Incl 3.00\u00b0") << measurements[2].label;
        EXPECT_EQ(angle_readout_a, -1);
    }
}

TEST_F(MeasureTool, AGeoRefAngleOfTwoDistancesSitsAtTheFirstOnesMiddle) {
    MeasResult a = stored(kDistance), b = stored(kDistance);
    b.pts = {glm::vec3(0), glm::vec3(0, 1, 0)};
    measurements = {a, b};
    measure_type = kAngle;
    angle_method = AngleMethod::GeoRef;
    main_camera.distance = 10.0f;
    angle_readout_a = 0, angle_readout_b = 1;
    finish_measurement();
    ASSERT_EQ(measurements.size(), 3u);
    const MeasResult& r = measurements[2];
    EXPECT_EQ(r.label, "90.00\u00b0 (ref)");
    ASSERT_EQ(r.pts.size(), 3u);
    EXPECT_EQ(r.pts[1], glm::vec3(0.5f, 0, 0));
    EXPECT_NEAR(glm::distance(r.pts[0], glm::vec3(2.0f, 0, 0)), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(r.pts[2], glm::vec3(0.5f, 1.5f, 0)), 0.0f, 1e-5f);
    EXPECT_TRUE(r.anchors.empty());
}

TEST_F(MeasureTool, CalibrationByAKnownDistance) {
    measure_points = {glm::vec3(0), glm::vec3(1.5f, 0, 0), glm::vec3(1.5f, 1.0f, 0)};
    known_distance = 10.0f;
    ASSERT_TRUE(calibration_available());
    EXPECT_TRUE(apply_calibration());
    EXPECT_FLOAT_EQ(metres_per_unit, 4.0f);
    EXPECT_TRUE(scene_modified);
    scene_modified = false;
    reset_calibration();
    EXPECT_FLOAT_EQ(metres_per_unit, 1.0f);
    EXPECT_TRUE(scene_modified);
    // A path of no length leaves the scale.
    measure_points = {glm::vec3(1), glm::vec3(1)};
    scene_modified = false;
    EXPECT_FALSE(apply_calibration());
    EXPECT_FLOAT_EQ(metres_per_unit, 1.0f);
    EXPECT_FALSE(scene_modified);
    measure_type = kAngle;
    EXPECT_FALSE(calibration_available());
}

// ---- Slice --------------------------------------------------------------------

TEST_F(MeasureTool, AStoredSliceCircleGivesTheNextPlacementItsNormal) {
    measure_type = kCircle;
    toggle_measure_slice();
    ASSERT_TRUE(measure_slice_on);
    measure_slice_stage = 1;
    measure_slice_normal = glm::vec3(0, 1, 0);
    measure_points = {glm::vec3(1, 0, 0), glm::vec3(0, 0, 1), glm::vec3(-1, 0, 0)};
    finish_measurement();
    EXPECT_EQ(measure_slice_last_normal, glm::vec3(0, 1, 0));
    EXPECT_EQ(measure_slice_stage, 0);
    ASSERT_EQ(measurements.size(), 1u);
    EXPECT_NEAR(std::fabs(measurements[0].normal.y), 1.0f, 1e-5f);
}

TEST_F(MeasureTool, TiltingTurnsTheNormalAboutTheCameraUp) {
    struct Case {
        const char* what;
        glm::vec3 up, direction;
        glm::vec3 expected_axis;
        bool steps_back;  // the opposite button undoes the step
    };
    const Case cases[] = {
        {"up across the normal", {0, 0, 1}, {1, 0, 0}, {0, 0, 1}, true},
        {"looking along the normal", {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, true},
        // Once tilted, the normal leaves the up vector and that gives the axis.
        {"up along the normal", {0, 1, 0}, {0, 0, -1}, {0, 0, -1}, false},
    };
    for (const Case& c : cases) {
        reset_tool();
        measure_slice_normal = glm::vec3(0, 1, 0);  // "Y##snap"
        main_camera.up = c.up;
        main_camera.direction = c.direction;
        glm::vec3 u, r;
        slice_tilt_axes(main_camera.up, main_camera.direction, u, r);
        EXPECT_NEAR(glm::distance(u, c.expected_axis), 0.0f, 1e-5f) << c.what;
        tilt_slice(1);  // ">##tr"
        const glm::vec3 n = measure_slice_normal;
        EXPECT_NEAR(glm::degrees(std::acos(glm::dot(n, glm::vec3(0, 1, 0)))), 5.0f, 1e-3f) << c.what;
        EXPECT_NEAR(glm::dot(n, u), 0.0f, 1e-5f) << c.what;  // turned about u
        EXPECT_NEAR(glm::length(n), 1.0f, 1e-5f);
        if (!c.steps_back) continue;
        tilt_slice(0);
        EXPECT_NEAR(glm::distance(measure_slice_normal, glm::vec3(0, 1, 0)), 0.0f, 1e-5f) << c.what;
    }
}

TEST_F(MeasureTool, MoveButtonsStepByTheThickness) {
    measure_slice_normal = glm::vec3(0, 0, 1);
    measure_slice_point = glm::vec3(1, 2, 3);
    move_slice(1.0f);
    move_slice(1.0f);
    EXPECT_NEAR(measure_slice_point.z, 3.1f, 1e-6f);
    move_slice(-1.0f);
    EXPECT_NEAR(measure_slice_point.z, 3.05f, 1e-6f);
}

TEST_F(MeasureTool, TurningTheSliceOffInLinearReturnsToCircle) {
    measure_type = kCircle;
    toggle_measure_slice();
    measure_slice_stage = 1;
    choose_slice_section(MeasureMode::Distance);
    EXPECT_EQ(measure_type, int32_t(kDistance));
    measure_points = {glm::vec3(0)};
    toggle_measure_slice();
    EXPECT_FALSE(measure_slice_on);
    EXPECT_EQ(measure_slice_stage, 0);
    EXPECT_EQ(measure_type, int32_t(kCircle));
    EXPECT_TRUE(measure_points.empty());
}

// ---- Cylinder and plane tools ---------------------------------------------------

TEST_F(MeasureTool, TheToolsAreSetUpFromTheSceneBoundsTheFirstTime) {
    scene_bounds_cache = BoundsBox{glm::vec3(0), glm::vec3(3, 4, 0)};
    choose_measure_mode(MeasureMode::Cylinder);
    EXPECT_TRUE(cyl_tool_ready);
    EXPECT_EQ(cyl_center, glm::vec3(1.5f, 2.0f, 0));
    EXPECT_FLOAT_EQ(cyl_radius, 0.2f);
    EXPECT_FLOAT_EQ(cyl_height, 1.25f);
    choose_measure_mode(MeasureMode::Plane);
    EXPECT_TRUE(plane_tool_ready);
    EXPECT_FLOAT_EQ(plane_size, 1.0f);
    cyl_radius = 7.0f;
    choose_measure_mode(MeasureMode::Cylinder);
    EXPECT_FLOAT_EQ(cyl_radius, 7.0f);
}

TEST_F(MeasureTool, FinishingTheCylinderToolStoresMetres) {
    cyl_center = glm::vec3(1, 2, 3);
    cyl_axis = glm::vec3(0, 0, 2);
    cyl_radius = 1.0f, cyl_height = 2.0f;
    metres_per_unit = 0.5f;
    store_cylinder_tool();
    ASSERT_EQ(measurements.size(), 1u);
    const MeasResult& m = measurements[0];
    EXPECT_EQ(m.mode, kCylinder);
    EXPECT_FLOAT_EQ(m.value, 0.5f);
    EXPECT_FLOAT_EQ(m.radius, 0.5f);
    EXPECT_FLOAT_EQ(m.value2, 1.0f);
    EXPECT_EQ(m.label, "r=0.500  h=1.000");
    ASSERT_EQ(m.pts.size(), 2u);
    EXPECT_EQ(m.pts[0], glm::vec3(1, 2, 2));
    EXPECT_EQ(m.pts[1], glm::vec3(1, 2, 4));
    EXPECT_EQ(m.axis, glm::vec3(0, 0, 1));
    EXPECT_TRUE(m.anchors.empty());
    EXPECT_NE(m.uid, 0u);
    EXPECT_TRUE(scene_modified);
}

TEST_F(MeasureTool, KeepingASectionStoresACircle) {
    cyl_center = glm::vec3(0);
    cyl_axis = glm::vec3(0, 1, 0);
    cyl_sections = {CylSection{0.25f, 2.0f, 40}};
    keep_cylinder_section(0);
    ASSERT_EQ(measurements.size(), 1u);
    const MeasResult& m = measurements[0];
    EXPECT_EQ(m.mode, kCircle);
    EXPECT_FLOAT_EQ(m.value, 2.0f);
    EXPECT_EQ(m.label, "sect r=2.000 D=4.000");
    EXPECT_EQ(m.center, glm::vec3(0, 0.25f, 0));
    EXPECT_EQ(m.pts, std::vector<glm::vec3>{glm::vec3(0, 0.25f, 0)});
    EXPECT_EQ(m.normal, glm::vec3(0, 1, 0));
}

TEST_F(MeasureTool, FinishingThePlaneToolPicksItsReference) {
    struct Case {
        glm::vec3 normal, first, third;
    };
    const Case cases[] = {
        {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        measurements.clear();
        plane_center = glm::vec3(1, 1, 1);
        plane_normal = c.normal;
        plane_size = 2.0f;
        store_plane_tool();
        ASSERT_EQ(measurements.size(), 1u);
        const MeasResult& m = measurements[0];
        EXPECT_EQ(m.mode, kPlane);
        EXPECT_NEAR(glm::distance(m.pts[0], plane_center + 2.0f * c.first), 0.0f, 1e-6f);
        EXPECT_EQ(m.pts[1], plane_center);
        EXPECT_NEAR(glm::distance(m.pts[2], plane_center + 2.0f * c.third), 0.0f, 1e-6f);
        EXPECT_FLOAT_EQ(m.value, 2.0f);
    }
    EXPECT_EQ(measurements[0].label, "n=(0.00,0.00,1.00)");
}

TEST_F(MeasureTool, SectionsAreRemeasuredFromTheScan) {
    SplatSet ring;
    for (int i = 0; i < 40; ++i) {
        const float a = 6.2831853f * float(i) / 40.0f;
        SplatRecord s;
        s.position = glm::vec3(2.0f * std::cos(a), 0.0f, 2.0f * std::sin(a));
        ring.splats.push_back(s);
    }
    replace_scene_splats(std::move(ring));
    cyl_center = glm::vec3(0);
    cyl_axis = glm::vec3(0, 1, 0);
    cyl_radius = 1.9f, cyl_height = 1.0f;
    cyl_sections = {CylSection{0.0f, 1.0f, 0}, CylSection{0.4f, 1.5f, 3}};
    refit_cylinder_sections();
    EXPECT_NEAR(cyl_sections[0].radius, 2.0f, 1e-4f);
    EXPECT_EQ(cyl_sections[0].count, 40u);
    // Nothing at 0.4 along the axis: the old values stay.
    EXPECT_FLOAT_EQ(cyl_sections[1].radius, 1.5f);
    EXPECT_EQ(cyl_sections[1].count, 3u);
}

}  // namespace
