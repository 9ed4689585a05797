#include "edit/spline_edit.h"

#include <cmath>

#include <gtest/gtest.h>

#include "edit/spline_path.h"
#include "edit/spline_tool_test_support.h"
#include "render/camera.h"

namespace {

constexpr int W = kEditViewWidth, H = kEditViewHeight;

bool click_at(const glm::vec2& p, bool ctrl = false) { return spline_click_in_view(p.x, p.y, ctrl, W, H); }

TEST_F(SplineToolTest, DrawNewNamesTheSplineAndClearsTheSelection) {
    const int32_t m = add_box_model("Crate");
    select_item(ItemKind::model, m, -1);
    splines.push_back(spline_of(0, {}));
    splines.back().name = "Spline 1";
    add_spline(0);
    add_spline(2);
    ASSERT_EQ(splines.size(), 3u);
    EXPECT_EQ(splines[1].name, "Spline 2");
    EXPECT_EQ(splines[2].name, "Circle 1");
    EXPECT_FLOAT_EQ(splines[2].radius, 0.0f);
    EXPECT_NE(splines[2].uid, 0);
    EXPECT_EQ(selected_spline, 2);
    EXPECT_TRUE(spline_drawing && spline_drawing_new);
    EXPECT_EQ(selection.kind, ItemKind::none);
    EXPECT_EQ(undo_stack.size(), 2u);
    EXPECT_TRUE(scene_modified);
}

TEST_F(SplineToolTest, DrawingOverEmptySpaceLandsOnTheLevelOfTheLastPoint) {
    main_camera.target = glm::vec3(0.0f, 0.0f, -2.0f);  // the first point's level
    add_spline(0);
    ASSERT_TRUE(click_at({500.0f, 200.0f}));
    ASSERT_EQ(splines[0].pts.size(), 1u);
    EXPECT_NEAR(splines[0].pts[0].z, -2.0f, 1e-4f);
    splines[0].pts[0].z = 3.0f;  // later points: the last point's level
    ASSERT_TRUE(click_at({300.0f, 400.0f}));
    ASSERT_EQ(splines[0].pts.size(), 2u);
    EXPECT_NEAR(splines[0].pts[1].z, 3.0f, 1e-4f);
    const ScreenRay ray = screen_ray(300.0f, 400.0f, W, H);
    EXPECT_LT(glm::length(glm::cross(splines[0].pts[1] - ray.origin, ray.direction)), 1e-3f) << "under the cursor";
    // That level behind the camera, or the horizon: the camera distance along the ray.
    splines[0].pts[1].z = 20.0f;
    ASSERT_TRUE(click_at({400.0f, 300.0f}));
    const ScreenRay down = screen_ray(400.0f, 300.0f, W, H);
    expect_vec_near(splines[0].pts[2], down.origin + down.direction * main_camera.distance, 1e-3f);
    edit_look_from({0.0f, -10.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
    ASSERT_TRUE(click_at({400.0f, 300.0f}));
    const ScreenRay level = screen_ray(400.0f, 300.0f, W, H);
    ASSERT_LE(std::abs(level.direction.z), 1e-4f);
    expect_vec_near(splines[0].pts[3], level.origin + level.direction * main_camera.distance, 1e-3f);
    EXPECT_EQ(undo_stack.size(), 5u) << "one step per point";
}

TEST_F(SplineToolTest, ACircleIsItsCentreAndARimClickMeasuredInItsPlane) {
    // A box whose top (z = 1.5) lies under the rim click.
    scene_models.push_back(entry_from_model(build_primitive_model("box", {1, 1, 1}, 0, "Step"), "Step", {3, 0, 1}));
    add_spline(2);
    ASSERT_TRUE(click_at(pixel_of({0, 0, 0})));
    ASSERT_EQ(splines[0].pts.size(), 1u);
    EXPECT_TRUE(spline_drawing) << "the centre alone does not end it";
    ASSERT_TRUE(click_at(pixel_of({3, 0, 1.5f})));
    EXPECT_NEAR(splines[0].radius, 3.0f, 2e-3f) << "the height of the hit is not in the plane";
    EXPECT_FALSE(spline_drawing);
    EXPECT_EQ(splines[0].pts.size(), 1u);
    // A rim on the centre still gives a circle.
    add_spline(2);
    ASSERT_TRUE(click_at({400.0f, 300.0f}));
    ASSERT_TRUE(click_at({400.0f, 300.0f}));
    EXPECT_FLOAT_EQ(splines[1].radius, 0.001f);
}

TEST_F(SplineToolTest, FinishingDropsOnlyANewSplineWithTooFewPoints) {
    add_spline(0);
    click_at({400.0f, 300.0f});
    finish_spline_drawing();  // Esc after "Draw new" with one point
    EXPECT_TRUE(splines.empty());
    EXPECT_EQ(selected_spline, -1);
    add_spline(2);
    finish_spline_drawing();
    EXPECT_TRUE(splines.empty()) << "a circle without its centre";
    SceneSpline& kept = add_line({0, 0, 0}, {1, 0, 0});
    kept.pts.pop_back();
    selected_spline = 0;
    spline_drawing = true;  // "Add points" on an existing spline
    spline_drawing_new = false;
    finish_spline_drawing();
    EXPECT_EQ(splines.size(), 1u);
    EXPECT_FALSE(spline_drawing);
}

TEST_F(SplineToolTest, HandlesWinOverCurvesAndTheNearestHandleWins) {
    add_line({-3, 0.2f, 0}, {3, 0.2f, 0}, "a");
    add_line({0.0f, 0.0f, 0.0f}, {0.0f, -3.0f, 0.0f}, "b");
    add_line({0.2f, 0.0f, 0.0f}, {0.2f, -3.0f, 0.0f}, "c");
    const glm::vec2 up = glm::normalize(pixel_of({0, 1, 0}) - pixel_of({0, 0, 0}));
    // 9 px from b's first point, nearer still to spline a's curve.
    const glm::vec2 p = pixel_of({0, 0, 0}) + up * 9.0f;
    ASSERT_LT(glm::length(pixel_of({0, 0.2f, 0}) - p), 3.0f) << "the curve is the nearer one";
    ASSERT_TRUE(click_at(p));
    EXPECT_EQ(selected_spline, 1);
    EXPECT_EQ(selected_spline_point, 0);
    // Between two handles the nearer one on screen.
    const glm::vec2 q = pixel_of({0.15f, 0.0f, 0.0f});
    ASSERT_TRUE(click_at(q));
    EXPECT_EQ(selected_spline, 2);
    // Only the curve near: that spline, no point.
    ASSERT_TRUE(click_at(pixel_of({-2.0f, 0.2f, 0.0f})));
    EXPECT_EQ(selected_spline, 0);
    EXPECT_EQ(selected_spline_point, -1);
    // Nothing within reach: the click goes on as a selection click.
    selected_spline_point = 1;
    EXPECT_FALSE(click_at(pixel_of({2.0f, -2.0f, 0.0f})));
    EXPECT_EQ(selected_spline_point, -1);
    // Hidden splines are not picked.
    splines[0].visible = false;
    EXPECT_FALSE(click_at(pixel_of({-2.0f, 0.2f, 0.0f})));
}

TEST_F(SplineToolTest, PointsBehindTheCameraAreNeverPicked) {
    // Straight above the eye, right behind it: their mirror image would be the centre.
    add_line({0.0f, 0.0f, 20.0f}, {0.0f, 0.5f, 20.0f});
    EXPECT_FALSE(click_at({400.0f, 300.0f}));
    EXPECT_EQ(selected_spline, -1);
}

TEST_F(SplineToolTest, CtrlClickOnTheCurveInsertsAPointThere) {
    SceneSpline& s = add_line({-3, 0, 0}, {3, 0, 0});
    s.pts.push_back({3, 2, 0});
    ASSERT_TRUE(click_at(pixel_of({-1, 0, 0})));
    EXPECT_EQ(s.pts.size(), 3u) << "without Ctrl it only selects";
    ASSERT_TRUE(click_at(pixel_of({-1, 0, 0}), true));
    ASSERT_EQ(s.pts.size(), 4u);
    EXPECT_EQ(selected_spline_point, 1);
    EXPECT_NEAR(s.pts[1].x, -1.0f, 0.02f);
    EXPECT_EQ(undo_stack.size(), 1u);
    ASSERT_TRUE(click_at(pixel_of({3, 1, 0}), true));
    EXPECT_EQ(selected_spline_point, 3) << "between the second and the last point";
    // A circle takes no inserted point.
    SceneSpline& c = splines.emplace_back(spline_of(2, {{0, -3, 0}}));
    c.radius = 1.0f;
    c.uid = 7;
    ASSERT_TRUE(click_at(pixel_of({1, -3, 0}), true));
    EXPECT_EQ(c.pts.size(), 1u);
}

TEST_F(SplineToolTest, ABeforeTheFirstPointInsertGoesToIndexOneOrTheEnd) {
    // A closed straight loop with round corners starts its path on the arc
    // before its first point.
    SceneSpline closed = spline_of(1, {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, true);
    closed.corner = 1.0f;
    const float first = nearest_path_distance(spline_path(closed), closed.pts[0]);
    ASSERT_GT(first, 0.1f);
    EXPECT_EQ(spline_insert_index(closed, 0.0f), 4u);
    EXPECT_EQ(spline_insert_index(closed, first + 1.0f), 1u);
    // An open path that starts before its first point (as a drape can make it).
    SceneSpline open = spline_of(0, {{0, 0, 0}, {4, 0, 0}, {8, 0, 0}});
    spline_path(open);
    for (PathSample& p : open.path.samples) p.pos.z = p.pos.x < 1.0f ? 5.0f : 0.0f;
    open.pathHash = spline_path_key(open);
    ASSERT_GT(nearest_path_distance(spline_path(open), open.pts[0]), 0.5f);
    EXPECT_EQ(spline_insert_index(open, 0.0f), 1u);
    EXPECT_EQ(spline_insert_index(open, 100.0f), 3u) << "past every point: the end";
}

}  // namespace
