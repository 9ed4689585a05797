// The viewport click dispatcher on scenes made here: a CAD cube and splat
// patches in front of a camera at (0, 0, -5) looking along +Z.

#include "present/viewport_click.h"

#include <cmath>

#include <gtest/gtest.h>

#include "platform/status_message.h"
#include "present/viewport_test_scene.h"

namespace {

using ViewportClick = ViewportTest;

const glm::vec2 kCentre(kViewWidth / 2.0f, kViewHeight / 2.0f);
const glm::vec2 kEmptySky(20.0f, 20.0f);  // no scene content under this pixel

TEST_F(ViewportClick, TheItemInFrontIsSelected) {
    struct Case { float patch_z; ItemKind want; };
    // The cube's near face is at z = -0.5.
    for (const Case c : {Case{2.0f, ItemKind::part}, Case{-2.0f, ItemKind::cloud}}) {
        SCOPED_TRACE(c.patch_z);
        reset_scene_globals();
        add_model(cube_model(glm::vec3(0)));
        add_splat_patch(glm::vec3(0, 0, -10.0f));  // a first layer, behind the eye
        add_splat_patch(glm::vec3(0, 0, c.patch_z));
        click_at(kCentre);
        EXPECT_FALSE(viewport_requests.click.requested);
        ASSERT_EQ(selection.kind, c.want);
        EXPECT_TRUE(item_ref_is_valid(selection));
        EXPECT_TRUE(reveal_selection);
        if (c.want == ItemKind::part) {
            EXPECT_EQ(selection.object, 0);
            EXPECT_EQ(selection.node, 0);
            EXPECT_EQ(active_model_index, 0);
            EXPECT_TRUE(active_is_model);
        } else {
            EXPECT_EQ(selection.object, 1);  // the layer whose range holds the hit splat
            EXPECT_EQ(active_cloud_index, 1);
            EXPECT_FALSE(active_is_model);
        }
    }
}

TEST_F(ViewportClick, CtrlTogglesAndEmptySpaceClearsOnlyWithoutCtrl) {
    add_model(cube_model(glm::vec3(0)));
    add_model(cube_model(glm::vec3(2, 0, 0)));
    select_light(0);
    click_on(glm::vec3(0, 0, -0.5f));
    EXPECT_EQ(selected_light, -1);  // a fresh selection drops the light's
    click_on(glm::vec3(2, 0, -0.5f), true);
    EXPECT_EQ(selected_items().size(), 2u);
    EXPECT_EQ(selection.object, 1);

    click_on(glm::vec3(2, 0, -0.5f), true);  // the primary again: taken out
    ASSERT_EQ(selected_items().size(), 1u);
    EXPECT_EQ(selection.object, 0);

    click_at(kEmptySky, true);  // Ctrl on nothing: unchanged
    EXPECT_EQ(selected_items().size(), 1u);
    click_at(kEmptySky);  // plain on nothing: cleared
    EXPECT_EQ(selection.kind, ItemKind::none);
    EXPECT_EQ(selection.stamp, 0u);
    EXPECT_TRUE(selected_items().empty());
}

TEST_F(ViewportClick, LightPlacementMissSaysSoAndKeepsTheSelection) {
    add_model(cube_model(glm::vec3(0)));
    select_only(ItemKind::model, 0, -1);
    light_place_mode = 1;
    click_at(kEmptySky);
    EXPECT_EQ(toast_text, "Nothing there to light");
    EXPECT_EQ(light_place_mode, 0);
    EXPECT_EQ(selection.kind, ItemKind::model);

    // Aiming spotlight 0 takes the clicked surface point, and nothing is selected.
    spotlights.resize(1);
    light_place_mode = 2;
    scene_modified = false;
    click_at(kCentre);
    EXPECT_NEAR(spotlights[0].aim.z, -0.5f, 1e-4f);
    EXPECT_TRUE(scene_modified);
    EXPECT_EQ(selection.kind, ItemKind::model);
    EXPECT_EQ(light_place_mode, 0);

    // Aiming a light that is not there only ends the placement.
    light_place_mode = 7;
    click_at(kCentre);
    EXPECT_EQ(light_place_mode, 0);
    EXPECT_EQ(selection.kind, ItemKind::model);
}

TEST_F(ViewportClick, TheClickGoesToTheFirstToolThatWantsIt) {
    add_model(cube_model(glm::vec3(0)));
    // A joint pick comes before placing and selecting: an attach pick whose
    // joint is gone takes the click and ends.
    start_joint_pick(4, 0);
    place_at_click = true;
    select_only(ItemKind::model, 0, -1);
    click_at(kCentre);
    EXPECT_FALSE(joint_picking());
    EXPECT_TRUE(place_at_click);
    EXPECT_EQ(selection.kind, ItemKind::model);

    // Placing at the click: one undo entry of the selection's transform, and
    // the cube's centre comes to the point hit on its face; a miss only uses
    // up the click.
    glm::vec3 lo, hi;
    ASSERT_TRUE(item_world_bounds(selection, lo, hi));
    const glm::vec3 before = 0.5f * (lo + hi);
    click_at(kCentre);
    EXPECT_FALSE(place_at_click);
    EXPECT_EQ(undo_stack.size(), 1u);
    ASSERT_TRUE(item_world_bounds(selection, lo, hi));
    EXPECT_NEAR(glm::length(0.5f * (lo + hi) - before), 0.5f * (hi.x - lo.x), 0.05f * (hi.x - lo.x));
    EXPECT_EQ(selection.kind, ItemKind::model);
    place_at_click = true;
    click_at(kEmptySky);
    EXPECT_FALSE(place_at_click);
    EXPECT_EQ(undo_stack.size(), 1u);
    EXPECT_EQ(selection.kind, ItemKind::model);

    // Without a valid selection placing is skipped and the click selects.
    place_at_click = true;
    clear_selection();
    click_at(kCentre);
    EXPECT_TRUE(place_at_click);
    EXPECT_EQ(selection.kind, ItemKind::part);
}

TEST_F(ViewportClick, EarlierStepsRunFirstAndADeclinedSplineClickSelects) {
    add_model(cube_model(glm::vec3(0)));
    viewport_requests.box.finished = true;
    viewport_requests.box.start = {0.0f, 0.0f};
    viewport_requests.box.end = {float(kViewWidth), float(kViewHeight)};
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_FALSE(viewport_requests.box.finished);
    EXPECT_EQ(toast_text, "1 item selected");
    EXPECT_EQ(selection.kind, ItemKind::part);

    duplicate_requested = true;
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_FALSE(duplicate_requested);
    EXPECT_EQ(toast_text, "Duplicated 1 item in place - move it with the gizmo");

    viewport_requests.spline_click = ClickRequest{true, kCentre, false};
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_FALSE(viewport_requests.spline_click.requested);
    EXPECT_FALSE(viewport_requests.click.requested);
    EXPECT_EQ(selection.kind, ItemKind::part);
}

TEST_F(ViewportClick, AZeroSizedViewKeepsTheRequestsPending) {
    add_model(cube_model(glm::vec3(0)));
    measure_mode = true;
    viewport_requests.click = ClickRequest{true, kCentre, false};
    viewport_requests.orbit_pivot = ClickRequest{true, kCentre, false};
    measure_pending_click = ViewPick{true, kCentre.x, kCentre.y};
    const ViewportCamera before = main_camera;
    for (auto [w, h] : {std::pair{0, 0}, std::pair{kViewWidth, 0}, std::pair{0, kViewHeight}}) {
        handle_viewport_click(w, h);
        EXPECT_TRUE(viewport_requests.click.requested);
        EXPECT_TRUE(viewport_requests.orbit_pivot.requested);
        EXPECT_TRUE(measure_pending_click.pending);
        EXPECT_EQ(selection.kind, ItemKind::none);
        EXPECT_EQ(main_camera.target, before.target);
    }
    // The first frame with a size does all three.
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_FALSE(viewport_requests.click.requested);
    EXPECT_FALSE(viewport_requests.orbit_pivot.requested);
    EXPECT_FALSE(measure_pending_click.pending);
    EXPECT_EQ(measure_points.size(), 1u);
}

TEST_F(ViewportClick, ARightPressAimsTheCameraAtTheSplatUnderTheCursor) {
    add_splat_patch(glm::vec3(0.5f, 0.3f, 1.0f), 0.2f, 3);  // 0.2 apart, about 17 px
    const glm::vec3 splat = scene_splats.splats[4].position;  // the patch's middle
    const glm::vec3 eye = main_camera.eye;
    viewport_requests.orbit_pivot = ClickRequest{true, pixel_of(splat) + glm::vec2(3.0f, -2.0f), false};
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_FALSE(viewport_requests.orbit_pivot.requested);
    expect_vec_near(main_camera.target, splat, 1e-5f);
    expect_vec_near(main_camera.eye, eye, 1e-5f);  // it turns from where it stands
    EXPECT_NEAR(main_camera.distance, glm::length(splat - eye), 1e-4f);
}

TEST_F(ViewportClick, ARightPressOnACadFaceInFrontOfTheScanAimsAtTheFace) {
    add_model(cube_model(glm::vec3(0)));
    add_splat_patch(glm::vec3(0, 0, 3.0f));
    viewport_requests.orbit_pivot = ClickRequest{true, kCentre, false};
    handle_viewport_click(kViewWidth, kViewHeight);
    expect_vec_near(main_camera.target, glm::vec3(0, 0, -0.5f), 1e-4f);
}

TEST_F(ViewportClick, TheHoveredPartIsPickedOnlyWithoutAModalTool) {
    add_model(cube_model(glm::vec3(0)));
    viewport_pointer.x = kCentre.x;
    viewport_pointer.y = kCentre.y;
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_EQ(hovered_model, 0);
    EXPECT_EQ(hovered_node, 0);

    bool* modal[] = {&measure_mode, &point_edit_mode, &digitize_mode, &export_tool_open, &compare_tool_open,
                     &video_tool_open, &pin_mode, &section_panel_open, &walk.armed, &walk.running, &possess.active};
    for (bool* flag : modal) {
        *flag = true;
        handle_viewport_click(kViewWidth, kViewHeight);
        EXPECT_EQ(hovered_model, -1);
        EXPECT_EQ(hovered_node, -1);
        *flag = false;
        handle_viewport_click(kViewWidth, kViewHeight);  // the cursor has not moved, the part is found again
        EXPECT_EQ(hovered_model, 0);
    }
    calibrate_mode = 2;
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_EQ(hovered_model, -1);
    calibrate_mode = 0;

    // The Clash tool is not modal.
    clash_tool_open = true;
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_EQ(hovered_model, 0);
    clash_tool_open = false;

    // The UI holding the mouse, a gizmo drag and a cursor off the part.
    viewport_pointer.ui_wants_mouse = true;
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_EQ(hovered_model, -1);
    viewport_pointer.ui_wants_mouse = false;
    drag_in_progress = true;
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_EQ(hovered_model, -1);
    drag_in_progress = false;
    viewport_pointer.x = kEmptySky.x;
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_EQ(hovered_model, -1);
}

TEST_F(ViewportClick, NoModelsNoHover) {
    add_splat_patch(glm::vec3(0, 0, 1.0f));
    hovered_model = 3;
    hovered_node = 4;
    viewport_pointer.x = kCentre.x;
    viewport_pointer.y = kCentre.y;
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_EQ(hovered_model, -1);
    EXPECT_EQ(hovered_node, -1);
}

TEST_F(ViewportClick, NoModalToolActiveNamesEveryModalTool) {
    EXPECT_TRUE(no_modal_tool_active());
    bool* modal[] = {&measure_mode, &point_edit_mode, &digitize_mode, &export_tool_open,
                     &compare_tool_open, &video_tool_open, &pin_mode, &section_panel_open, &walk.armed,
                     &walk.running, &possess.active};
    for (bool* flag : modal) {
        *flag = true;
        EXPECT_FALSE(no_modal_tool_active());
        *flag = false;
    }
    calibrate_mode = 4;
    EXPECT_FALSE(no_modal_tool_active());
    calibrate_mode = 0;
    // Neither the Clash tool nor the open possess panel takes the view's clicks.
    clash_tool_open = possess.panel_open = point_brush_on = true;
    EXPECT_TRUE(no_modal_tool_active());
}

TEST_F(ViewportClick, SetToolModeMakesOneToolCurrent) {
    struct Case { ToolMode mode; bool* flag; };
    const Case cases[] = {{ToolMode::Digitize, &digitize_mode},   {ToolMode::Export, &export_tool_open},
                          {ToolMode::Compare, &compare_tool_open}, {ToolMode::Video, &video_tool_open},
                          {ToolMode::Clash, &clash_tool_open},     {ToolMode::PointEdit, &point_edit_mode}};
    for (const Case& c : cases) {
        main_camera.orbiting = main_camera.panning = true;
        digitize_selected_point = 2;
        digitize_pending_add = ViewPick{true, 1.0f, 1.0f};
        set_tool_mode(c.mode);
        EXPECT_EQ(tool_mode, c.mode);
        for (const Case& other : cases) EXPECT_EQ(*other.flag, other.flag == c.flag) << int(other.mode);
        EXPECT_EQ(calibrate_mode, 0);
        EXPECT_EQ(digitize_selected_point, -1);
        EXPECT_FALSE(digitize_pending_add.pending);
        EXPECT_FALSE(main_camera.orbiting || main_camera.panning);
    }
    set_tool_mode(ToolMode::Calibrate);
    EXPECT_EQ(calibrate_mode, 1);
    for (const Case& c : cases) EXPECT_FALSE(*c.flag);
    set_tool_mode(ToolMode::None);  // asks for nothing
    EXPECT_EQ(tool_mode, ToolMode::Calibrate);
}

TEST_F(ViewportClick, CalibrateKeepsGisReferenceAndAnotherToolResetsIt) {
    calibrate_mode = 2;
    calibration.reference_set = {true, true};
    calibration.reference_slot = 1;
    calibration.control_points[0].set = true;
    calibration.control_target = 4;
    calibration.pairs.resize(2);
    set_tool_mode(ToolMode::Calibrate);
    EXPECT_EQ(calibrate_mode, 2);
    EXPECT_TRUE(calibration.reference_set[0]);

    set_tool_mode(ToolMode::Export);
    EXPECT_EQ(calibrate_mode, 0);
    EXPECT_FALSE(calibration.reference_set[0] || calibration.reference_set[1]);
    EXPECT_EQ(calibration.reference_slot, -1);
    EXPECT_FALSE(calibration.control_points[0].set);
    EXPECT_EQ(calibration.control_count, kMinControlPoints);
    // The pairs and the armed control point stay.
    EXPECT_EQ(calibration.pairs.size(), 2u);
    EXPECT_EQ(calibration.control_target, 4);
}

TEST_F(ViewportClick, KnownDistancePicksFillPairsUpToEight) {
    add_splat_patch(glm::vec3(0, 0, 1.0f), 0.5f, 41);
    calibrate_mode = 1;
    auto pick = [](const glm::vec2& at) {
        calibration.pending_click = CalibrationPick{true, at.x, at.y};
        handle_viewport_click(kViewWidth, kViewHeight);
        EXPECT_FALSE(calibration.pending_click.pending);
    };
    pick(kCentre);
    ASSERT_EQ(calibration.pairs.size(), 1u);
    EXPECT_TRUE(calibration.pairs[0].has_a);
    EXPECT_FALSE(calibration.pairs[0].has_b);
    EXPECT_FLOAT_EQ(calibration.pairs[0].real_length, 1.0f);
    EXPECT_NEAR(calibration.pairs[0].point_a.z, 1.0f, 1e-5f);
    // Its window position is refreshed in the same frame.
    EXPECT_NEAR(glm::length(calibration.pairs[0].screen_a - kCentre), 0.0f, 20.0f);
    EXPECT_EQ(calibration.pairs[0].screen_b, glm::vec2(-1.0f));
    pick(kCentre + glm::vec2(30.0f, 0.0f));
    EXPECT_TRUE(calibration.pairs[0].has_b);
    calibration.pairs[0].real_length = 2.5f;
    pick(kCentre);
    ASSERT_EQ(calibration.pairs.size(), 2u);
    EXPECT_FLOAT_EQ(calibration.pairs[1].real_length, 2.5f);  // copied from the pair before

    for (int i = 0; i < 20; ++i) pick(kCentre);
    EXPECT_EQ(calibration.pairs.size(), kMaxDistancePairs);
    EXPECT_TRUE(calibration.pairs.back().has_a && calibration.pairs.back().has_b);

    // A drag moves the grabbed end: 2 * pair + 1 is the pair's B.
    calibration.hovered_point = 3;
    const glm::vec2 to = kCentre - glm::vec2(40.0f, 0.0f);
    calibration.pending_drag = CalibrationPick{true, to.x, to.y};
    handle_viewport_click(kViewWidth, kViewHeight);
    // A splat within the pick's 2-degree cone around the ray, 0.2 at this depth.
    EXPECT_LT(glm::length(calibration.pairs[1].point_b - ray_at_height(to, 1.0f)), 0.25f);
    EXPECT_GT(glm::length(calibration.pairs[1].point_b - calibration.pairs[1].point_a), 0.2f);
    // A miss leaves the pair alone.
    calibration.pending_click = CalibrationPick{true, kEmptySky.x, kEmptySky.y};
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_EQ(calibration.pairs.size(), kMaxDistancePairs);
}

TEST_F(ViewportClick, ReferenceAndControlPointPicks) {
    add_splat_patch(glm::vec3(0, 0, 1.0f), 0.5f, 41);
    calibrate_mode = 2;
    calibration.pending_click = CalibrationPick{true, kCentre.x, kCentre.y};
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_FALSE(calibration.reference_set[0] || calibration.reference_set[1]);  // no slot armed
    calibration.reference_slot = 1;
    calibration.pending_click = CalibrationPick{true, kCentre.x, kCentre.y};
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_TRUE(calibration.reference_set[1]);
    EXPECT_EQ(calibration.reference_slot, -1);

    calibrate_mode = 3;
    calibration.control_target = 2;
    calibration.geo_pending_click = CalibrationPick{true, kCentre.x, kCentre.y};
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_TRUE(calibration.control_points[2].set);
    EXPECT_EQ(calibration.control_target, -1);
    EXPECT_NEAR(glm::length(calibration.control_points[2].screen - kCentre), 0.0f, 20.0f);
    // A target beyond the rows in use is not filled.
    calibration.control_target = 4;
    calibration.geo_pending_click = CalibrationPick{true, kCentre.x, kCentre.y};
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_FALSE(calibration.control_points[4].set);
}

TEST_F(ViewportClick, WithTheSliceOnTheFirstCircleClickOnlyPlacesThePlane) {
    add_splat_patch(glm::vec3(0, 0, 1.0f), 0.6f, 49);
    measure_mode = true;
    measure_type = int32_t(MeasureMode::Circle);
    measure_slice_on = true;
    auto click = [](const glm::vec2& at) {
        measure_pending_click = ViewPick{true, at.x, at.y};
        handle_viewport_click(kViewWidth, kViewHeight);
    };
    click(kCentre);
    EXPECT_TRUE(measure_points.empty());
    EXPECT_EQ(measure_slice_stage, 1);
    EXPECT_NEAR(measure_slice_point.z, 1.0f, 1e-5f);
    expect_vec_near(measure_slice_normal, main_camera.direction, 1e-6f);  // no circle stored yet
    EXPECT_NEAR(measure_slice_thickness, main_camera.distance * 0.015f, 1e-6f);

    // Later clicks land on the plane, tilted here so the projection shows.
    measure_slice_normal = glm::normalize(glm::vec3(0.0f, 0.3f, 1.0f));
    for (glm::vec2 offset : {glm::vec2(40, 0), glm::vec2(0, 40), glm::vec2(-40, -10)}) click(kCentre + offset);
    ASSERT_EQ(measure_points.size(), 3u);
    for (const glm::vec3& p : measure_points)
        EXPECT_NEAR(glm::dot(p - measure_slice_point, measure_slice_normal), 0.0f, 1e-5f);
    EXPECT_EQ(measure_point_screen.size(), 3u);

    // A later placement starts from the normal of the last stored circle.
    measure_points.clear();
    measure_slice_stage = 0;
    measure_slice_last_normal = glm::vec3(1, 0, 0);
    click(kCentre);
    EXPECT_EQ(measure_slice_normal, glm::vec3(1, 0, 0));
}

TEST_F(ViewportClick, MeasureClicksByMode) {
    add_model(cube_model(glm::vec3(0, 0, 0.5f), 1.0f));  // near face at z = 0
    measure_mode = true;
    auto click = [](const glm::vec2& at) {
        measure_pending_click = ViewPick{true, at.x, at.y};
        handle_viewport_click(kViewWidth, kViewHeight);
    };
    // A plain pick is appended with what it hit.
    click(kCentre);
    ASSERT_EQ(measure_points.size(), 1u);
    ASSERT_EQ(pick_anchor_log.size(), 1u);
    EXPECT_EQ(pick_anchor_log[0].anchor.kind, 2u);
    click(kEmptySky);
    EXPECT_EQ(measure_points.size(), 1u);

    // Plane and Geo Ref angles take no points.
    measure_points.clear();
    measure_type = int32_t(MeasureMode::Plane);
    click(kCentre);
    measure_type = int32_t(MeasureMode::Angle);
    angle_method = AngleMethod::GeoRef;
    click(kCentre);
    EXPECT_TRUE(measure_points.empty());

    // A planar angle's third point goes onto the plane through the first two
    // that faces the viewer.
    angle_method = AngleMethod::Planar;
    measure_points = {glm::vec3(-1, 0, 0.3f), glm::vec3(1, 0, 0.3f)};
    click(kCentre + glm::vec2(0, -40));
    ASSERT_EQ(measure_points.size(), 3u);
    EXPECT_NEAR(measure_points[2].z, 0.3f, 1e-5f);  // the face at z = 0, moved onto the plane
    EXPECT_GT(measure_points[2].y, 0.2f);

    // The cylinder tool takes sections (none here: the scene has no scan)
    // and never points.
    measure_points.clear();
    measure_type = int32_t(MeasureMode::Cylinder);
    cyl_tool_ready = cyl_section_pick = true;
    click(kCentre);
    EXPECT_TRUE(measure_points.empty());
    EXPECT_TRUE(cyl_sections.empty());
}

TEST_F(ViewportClick, MeasureDragsMovePointsAndSections) {
    add_model(cube_model(glm::vec3(0, 0, 0.5f), 1.0f));
    measure_mode = true;
    measure_points = {glm::vec3(5, 5, 5), glm::vec3(6, 6, 6)};
    measure_drag_index = 1;
    measure_pending_drag = ViewPick{true, kCentre.x, kCentre.y};
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_EQ(measure_points[0], glm::vec3(5, 5, 5));
    expect_vec_near(measure_points[1], glm::vec3(0, 0, 0), 1e-4f);
    // A drag onto nothing leaves the point.
    measure_pending_drag = ViewPick{true, kEmptySky.x, kEmptySky.y};
    handle_viewport_click(kViewWidth, kViewHeight);
    expect_vec_near(measure_points[1], glm::vec3(0, 0, 0), 1e-4f);

    // A section follows the point of the axis nearest the cursor ray, and
    // stops at the cylinder's end.
    measure_type = int32_t(MeasureMode::Cylinder);
    cyl_center = glm::vec3(0, 0, 0);
    cyl_axis = glm::vec3(0, 2, 0);
    cyl_height = 1.0f;
    cyl_sections = {CylSection{0.0f, 0.3f, 10}};
    cyl_section_drag = 0;
    struct Case { glm::vec3 aim; float want; };
    for (const Case c : {Case{{0, 0.2f, 0}, 0.2f}, Case{{0, -3.0f, 0}, -0.5f}}) {
        cyl_section_pending_drag = ViewPick{true, pixel_of(c.aim).x, pixel_of(c.aim).y};
        handle_viewport_click(kViewWidth, kViewHeight);
        EXPECT_NEAR(cyl_sections[0].t, c.want, 1e-3f);
        EXPECT_FLOAT_EQ(cyl_sections[0].radius, 0.3f);  // the failed measurement keeps it
    }
}

TEST_F(ViewportClick, DigitizeAddsAndMovesVertices) {
    add_splat_patch(glm::vec3(0, 0, 1.0f), 0.5f, 41);
    digitize_mode = true;
    digitize_pending_add = ViewPick{true, kCentre.x, kCentre.y};
    handle_viewport_click(kViewWidth, kViewHeight);
    ASSERT_EQ(digitize_points.size(), 1u);
    EXPECT_EQ(digitize_screen_points.size(), 1u);

    // Moving a vertex of a finished feature.
    digitize_paths.push_back(DigitizeFeature{"Kerb", "Layer 0", {glm::vec3(9), glm::vec3(8)}, false, true});
    digitize_edit_feature = 0;
    digitize_selected_point = 1;
    digitize_pending_move = ViewPick{true, kCentre.x + 30.0f, kCentre.y};
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_EQ(digitize_paths[0].pts[0], glm::vec3(9));
    EXPECT_NEAR(digitize_paths[0].pts[1].z, 1.0f, 1e-5f);
    EXPECT_EQ(digitize_points.size(), 1u);

    // A vertex index beyond the list moves nothing.
    digitize_edit_feature = -1;
    digitize_selected_point = 5;
    const glm::vec3 kept = digitize_points[0];
    digitize_pending_move = ViewPick{true, kCentre.x + 60.0f, kCentre.y};
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_EQ(digitize_points[0], kept);
    EXPECT_FALSE(digitize_pending_move.pending);
}

TEST_F(ViewportClick, ToolPicksWaitForSplatsWhereTheyNeedThem) {
    add_model(cube_model(glm::vec3(0)));  // CAD only
    digitize_mode = true;
    calibrate_mode = 1;
    digitize_pending_add = ViewPick{true, kCentre.x, kCentre.y};
    calibration.pending_click = CalibrationPick{true, kCentre.x, kCentre.y};
    handle_viewport_click(kViewWidth, kViewHeight);
    EXPECT_TRUE(digitize_points.empty());
    EXPECT_TRUE(calibration.pairs.empty());
}

}  // namespace
