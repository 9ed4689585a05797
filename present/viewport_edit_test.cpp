// The point-edit brush, the G-key surface snap, the constrained picks and
// the shared numeric helpers.

#include "present/viewport_edit.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include <gtest/gtest.h>
#include <imgui.h>

#include "present/viewport_test_scene.h"
#include "tests/support/headless_ui.h"

namespace {

using ViewportEdit = ViewportTest;

const glm::vec2 kCentre(kViewWidth / 2.0f, kViewHeight / 2.0f);

// The point seen at a window pixel, depth along the ray from the eye
// (negative: behind the eye).
glm::vec3 point_at_pixel(const glm::vec2& pixel, float depth) {
    const ScreenRay ray = screen_ray(pixel.x, pixel.y, kViewWidth, kViewHeight);
    return ray.origin + depth * ray.direction;
}

// One layer holding the given points, in this order.
void set_points(const std::vector<glm::vec3>& points, const std::vector<uint32_t>& layer_sizes = {}) {
    SplatSet store;
    for (const glm::vec3& p : points) {
        SplatRecord r;
        r.position = p;
        store.splats.push_back(r);
    }
    scene_clouds.clear();
    std::vector<uint32_t> sizes = layer_sizes.empty() ? std::vector<uint32_t>{uint32_t(points.size())} : layer_sizes;
    uint32_t first = 0;
    for (uint32_t n : sizes) {
        SceneCloud c;
        c.firstSplat = first;
        c.splatCount = n;
        scene_clouds.push_back(c);
        first += n;
    }
    replace_scene_splats(std::move(store));
    deleted_point_mask.clear();
    deleted_point_mask.resize(points.size());
}

// The brush frames of one press: the button held at each cursor position in
// turn, then released.
void brush_press(const std::vector<glm::vec2>& cursor) {
    for (const glm::vec2& c : cursor) {
        viewport_pointer.left_down = true;
        viewport_pointer.x = c.x;
        viewport_pointer.y = c.y;
        record_sketch_stroke(kViewWidth, kViewHeight);
    }
    viewport_pointer.left_down = false;
    record_sketch_stroke(kViewWidth, kViewHeight);
}

std::vector<uint32_t> deleted_indices() {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < deleted_point_mask.size(); ++i)
        if (deleted_point_mask.test(i)) out.push_back(uint32_t(i));
    return out;
}

// ---- Brush -------------------------------------------------------------------------

TEST_F(ViewportEdit, TheBrushDeletesThePointsUnderItInDrawOrderAsOneStroke) {
    // Offsets from the cursor in pixels: the first five lie within 60.
    const std::vector<glm::vec2> inside = {{0, 0}, {10, 0}, {0, -59}, {42, 42}, {-30, 20}};
    const std::vector<glm::vec2> outside = {{61, 0}, {0, 100}, {45, 45}};
    std::vector<glm::vec3> points;
    for (glm::vec2 o : inside) points.push_back(point_at_pixel(kCentre + o, 5.0f));
    for (glm::vec2 o : outside) points.push_back(point_at_pixel(kCentre + o, 5.0f));
    points.push_back(point_at_pixel(kCentre + glm::vec2(5, 5), -3.0f));  // behind the eye: index 8
    points.push_back(point_at_pixel(kCentre + glm::vec2(5, 0), 4.0f));   // deleted already: index 9
    points.push_back(point_at_pixel(kCentre + glm::vec2(200, 0), 5.0f)); // under the moved cursor: index 10
    set_points(points);
    deleted_point_mask.set(9);
    // Drawn back to front in an order other than the records'.
    std::reverse(main_splat_renderer.front.begin(), main_splat_renderer.front.end());
    point_edit_mode = point_brush_on = true;
    const uint32_t generation = edit_generation;

    brush_press({kCentre, kCentre + glm::vec2(200, 0)});
    ASSERT_EQ(brush_strokes.size(), 1u);
    EXPECT_TRUE(current_brush_stroke.empty());
    EXPECT_FALSE(brush_stroke_active);
    // Draw order within each frame: the reversed records, then the second frame's.
    EXPECT_EQ(brush_strokes[0], (std::vector<uint32_t>{4, 3, 2, 1, 0, 10}));
    EXPECT_EQ(edit_generation, generation + 2);  // one per frame that deleted something
    EXPECT_EQ(deleted_indices(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 9, 10}));
    // Undoing the stroke would bring back exactly what it deleted.
    for (uint32_t i : brush_strokes[0]) deleted_point_mask.set(i, false);
    EXPECT_EQ(deleted_indices(), (std::vector<uint32_t>{9}));
}

TEST(ViewportBrush, TheBrushPassEqualsAPlainLoopOverTheDrawOrder) {
    // Enough splats for several blocks of both passes, a scattered draw
    // order that leaves some out, a range that starts and ends inside a
    // word, and points deleted before.
    const size_t n = 300007;
    SplatRenderer r;
    SplatSet set;
    set.splats.resize(n);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (SplatRecord& s : set.splats) s.position = glm::vec3(u(random), u(random), 2.0f + u(random));
    set_splats(r, std::move(set));
    std::shuffle(r.front.begin(), r.front.end(), random);
    r.front_count = int32_t(n - 1000);
    ViewportCamera camera;
    const glm::mat4 m = camera_projection(camera, 4.0f / 3.0f) * camera_view(camera);
    PointMask start;
    start.resize(n);
    for (size_t i = 0; i < n; i += 13) start.set(i);
    struct Case { uint32_t lo, hi; float radius; };
    for (const Case c : {Case{0, uint32_t(n), 60.0f}, Case{70001, 200003, 150.0f}, Case{5, 6, 500.0f},
                         Case{0, uint32_t(n), 0.0f}}) {
        PointMask plain_mask = start, mask = start;
        std::vector<uint32_t> plain, stroke = {42};
        for (int32_t k = 0; k < r.front_count; ++k) {
            const uint32_t i = uint32_t(r.front[size_t(k)]);
            if (i < c.lo || i >= c.hi || plain_mask.test(i)) continue;
            if (!brush_covers(m, r.store.splats[i].position, {400, 300}, c.radius, 800, 600)) continue;
            plain_mask.set(i);
            plain.push_back(i);
        }
        const size_t added = brush_delete_under_cursor(r, m, {400, 300}, c.radius, 800, 600, c.lo, c.hi, mask, stroke);
        EXPECT_EQ(added, plain.size());
        if (c.radius > 0.0f) {
            EXPECT_GT(added, 0u);
        }
        plain.insert(plain.begin(), 42);  // appended to what the stroke held
        EXPECT_EQ(stroke, plain);
        EXPECT_EQ(mask.words, plain_mask.words);
    }
}

TEST_F(ViewportEdit, ActiveCloudScopeSparesTheOtherClouds) {
    set_points({point_at_pixel(kCentre, 5.0f), point_at_pixel(kCentre, 6.0f), point_at_pixel(kCentre, 7.0f)}, {1, 2});
    point_edit_mode = point_brush_on = true;
    edit_scope = EditScope::ActiveCloud;
    active_cloud_index = 1;
    brush_press({kCentre});
    EXPECT_EQ(deleted_indices(), (std::vector<uint32_t>{1, 2}));
    // Without a valid active cloud the whole store is in range.
    active_cloud_index = 7;
    brush_press({kCentre});
    EXPECT_EQ(deleted_indices(), (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(ViewportEdit, AFrameThatDeletesNothingKeepsTheGeneration) {
    set_points({point_at_pixel(kCentre, 5.0f)});
    point_edit_mode = point_brush_on = true;
    const uint32_t generation = edit_generation;
    brush_press({kCentre + glm::vec2(300, 0)});
    EXPECT_EQ(edit_generation, generation);
    EXPECT_TRUE(brush_strokes.empty());  // an empty stroke is not kept

    // Nothing happens without the brush, the tool, a view or a mask.
    struct Case { bool tool, brush; int w, h; bool mask; };
    for (const Case c : {Case{false, true, kViewWidth, kViewHeight, true}, Case{true, false, kViewWidth, kViewHeight, true},
                         Case{true, true, 0, kViewHeight, true}, Case{true, true, kViewWidth, 0, true},
                         Case{true, true, kViewWidth, kViewHeight, false}}) {
        point_edit_mode = c.tool;
        point_brush_on = c.brush;
        if (!c.mask) deleted_point_mask.clear();
        viewport_pointer.left_down = true;
        viewport_pointer.x = kCentre.x;
        viewport_pointer.y = kCentre.y;
        record_sketch_stroke(c.w, c.h);
        EXPECT_EQ(edit_generation, generation);
        EXPECT_FALSE(brush_stroke_active);
    }
}

TEST_F(ViewportEdit, APressBegunOverAPanelDeletesNothing) {
    set_points({point_at_pixel(glm::vec2(600, 300), 5.0f)});
    point_edit_mode = point_brush_on = true;
    ImGuiContext* context = create_headless_ui_context(float(kViewWidth), float(kViewHeight), 0.25f);
    ImGuiIO& io = ImGui::GetIO();
    // One UI frame as the main loop runs it: the pointer read after the
    // frame starts, the brush, a panel under (350, 250) .. (450, 350).
    auto frame = [&](glm::vec2 mouse, bool down) {
        io.MousePos = ImVec2(mouse.x, mouse.y);
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        viewport_pointer.x = io.MousePos.x;
        viewport_pointer.y = io.MousePos.y;
        viewport_pointer.left_down = io.MouseDown[0];
        viewport_pointer.ui_wants_mouse = io.WantCaptureMouse;
        record_sketch_stroke(kViewWidth, kViewHeight);
        ImGui::SetNextWindowPos(ImVec2(350, 250));
        ImGui::SetNextWindowSize(ImVec2(100, 100));
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::End();
        ImGui::Render();
    };
    frame(kCentre, false);
    frame(kCentre, false);
    frame(kCentre, true);                 // pressed over the panel
    frame(glm::vec2(600, 300), true);     // dragged into the view over the point
    frame(glm::vec2(600, 300), true);
    EXPECT_FALSE(deleted_point_mask.test(0));
    frame(glm::vec2(600, 300), false);
    frame(glm::vec2(600, 300), true);     // pressed in the view
    EXPECT_TRUE(deleted_point_mask.test(0));
    ImGui::DestroyContext(context);
}

TEST_F(ViewportEdit, TheMouseHandlersStartAndEndAStroke) {
    point_edit_mode = point_brush_on = true;
    current_brush_stroke = {7};
    brush_mouse_button(true, 0.0f, 0.0f);
    EXPECT_TRUE(brush_stroke_active);
    EXPECT_TRUE(current_brush_stroke.empty());
    current_brush_stroke = {3, 4};
    brush_mouse_button(false, 0.0f, 0.0f);
    EXPECT_FALSE(brush_stroke_active);
    ASSERT_EQ(brush_strokes.size(), 1u);
    EXPECT_EQ(brush_strokes[0], (std::vector<uint32_t>{3, 4}));
    // Leaving the tool ends the press without storing the stroke in progress.
    brush_mouse_button(true, 0.0f, 0.0f);
    current_brush_stroke = {5};
    leave_point_edit_mode();
    EXPECT_FALSE(brush_stroke_active);
    EXPECT_EQ(brush_strokes.size(), 1u);
    // A layer going away drops every stroke.
    clear_sketch_strokes();
    EXPECT_TRUE(brush_strokes.empty() && current_brush_stroke.empty());
}

// ---- Surface snap ---------------------------------------------------------------------

struct SnapCase {
    const char* name;
    std::vector<glm::vec3> surface;  // triangles
    glm::vec3 eye, surface_point;
    glm::vec3 box_centre;            // on the ray, so the probes must pass through it
    glm::vec3 want_centre;
};

void start_snap_drag(const glm::vec3& at) {
    drag_in_progress = true;
    viewport_pointer.g_down = true;
    const glm::vec2 p = world_to_screen(at, kViewWidth, kViewHeight);
    viewport_pointer.x = p.x;
    viewport_pointer.y = p.y;
    viewport_pointer.time = 10.0;
}

TEST_F(ViewportEdit, ASnappedBoxRestsOnTheSurfaceOnTheCameraSide) {
    const SnapCase cases[] = {
        {"floor", quad({-10, -10, 0}, {20, 0, 0}, {0, 20, 0}), {0, -8, 6}, {2, 1, 0}, {1, -3.5f, 3}, {2, 1, 0.5f}},
        {"wall seen from the room", quad({5, -10, -10}, {0, 0, 20}, {0, 20, 0}), {0, 0, 1}, {5, 0.5f, 1},
         {2.5f, 0.25f, 1}, {4.5f, 0.5f, 1}},
    };
    for (const SnapCase& c : cases) {
        for (ItemKind kind : {ItemKind::model, ItemKind::part}) {
            SCOPED_TRACE(std::string(c.name) + (kind == ItemKind::part ? " part" : " model"));
            reset_scene_globals();
            last_surface_snap_time = 0.0;
            add_model(triangles_model(c.surface));
            const int32_t box = add_model(cube_model(c.box_centre));
            look_from(c.eye, c.surface_point);
            select_only(kind, box, kind == ItemKind::part ? 0 : -1);
            start_snap_drag(c.surface_point);
            surface_snap_drag_step(kViewWidth, kViewHeight);
            glm::vec3 lo, hi;
            ASSERT_TRUE(selection_world_bounds(lo, hi));
            expect_vec_near((lo + hi) * 0.5f, c.want_centre, 2e-3f);
            expect_vec_near(hi - lo, glm::vec3(1.0f), 1e-4f);  // moved, not turned
            EXPECT_EQ(scene_models[size_t(box)].instanceHidden[0], 0);  // shown again
        }
    }
}

TEST_F(ViewportEdit, TheSnapWaitsForItsConditions) {
    add_model(triangles_model(quad({-10, -10, 0}, {20, 0, 0}, {0, 20, 0})));
    const int32_t box = add_model(cube_model({0, 0, 3}));
    add_model(cube_model({5, 5, 3}));
    look_from({0, -8, 6}, {0, 0, 0});
    const glm::vec3 start = scene_models[size_t(box)].trsPos;
    auto moved = [&] { return scene_models[size_t(box)].trsPos != start; };

    struct Case { const char* what; void (*spoil)(); };
    const Case cases[] = {
        {"no drag", [] { drag_in_progress = false; }},
        {"G up", [] { viewport_pointer.g_down = false; }},
        {"a cloud", [] { select_only(ItemKind::cloud, 0, -1); }},
        {"two items", [] { toggle_item_selection(ItemKind::model, 2, -1); }},
        {"too soon", [] { last_surface_snap_time = viewport_pointer.time - 0.02; }},
        {"nothing under the cursor", [] { viewport_pointer.y = 1.0; }},
    };
    set_points({glm::vec3(100, 100, 100)});  // a cloud to select
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        last_surface_snap_time = 0.0;
        select_only(ItemKind::model, box, -1);
        start_snap_drag({0, 0, 0});
        c.spoil();
        surface_snap_drag_step(kViewWidth, kViewHeight);
        EXPECT_FALSE(moved());
    }
    last_surface_snap_time = 0.0;
    select_only(ItemKind::model, box, -1);
    start_snap_drag({0, 0, 0});
    surface_snap_drag_step(0, kViewHeight);
    EXPECT_FALSE(moved());
    surface_snap_drag_step(kViewWidth, kViewHeight);
    EXPECT_TRUE(moved());
}

TEST_F(ViewportEdit, HoldingGForOneSecondSnapsAtMostThirtyTimes) {
    add_model(triangles_model(quad({-10, -10, 0}, {20, 0, 0}, {0, 20, 0})));
    const int32_t box = add_model(cube_model({0, 0, 3}));
    look_from({0, -8, 6}, {0, 0, 0});
    select_only(ItemKind::model, box, -1);
    start_snap_drag({1, 1, 0});
    int snaps = 0;
    for (int k = 0; k < 120; ++k) {  // 120 frames a second
        viewport_pointer.time = 10.0 + k / 120.0;
        const double before = last_surface_snap_time;
        surface_snap_drag_step(kViewWidth, kViewHeight);
        if (last_surface_snap_time != before) ++snaps;
    }
    EXPECT_LE(snaps, 30);
    EXPECT_GE(snaps, 24);
}

// ---- Constrained picks --------------------------------------------------------------------

TEST_F(ViewportEdit, TheCirclePlaneHoldsTheChordAndFacesTheViewer) {
    struct Case { const char* what; glm::vec3 view; std::vector<glm::vec3> points; glm::vec3 normal, centre; };
    const float s = std::sqrt(0.5f);
    const Case cases[] = {
        {"seen from the side", {0, 1, 0}, {{0, 0, 0}, {2, 0, 0}}, {0, 1, 0}, {1, 0, 0}},
        {"seen obliquely", {s, s, 0}, {{0, 0, 0}, {2, 0, 0}, {9, 9, 9}}, {0, 1, 0}, {1, 0, 0}},
        {"seen from above", {0, 0, -1}, {{0, 0, 0}, {2, 0, 0}}, {0, 0, -1}, {1, 0, 0}},
        {"along the chord", {1, 0, 0}, {{0, 0, 0}, {2, 0, 0}}, {0, 1, 0}, {1, 0, 0}},
        {"coincident points", {0, 0, 1}, {{1, 2, 3}, {1, 2, 3}}, {0, 1, 0}, {1, 2, 3}},
        {"one point", {0, 0, 1}, {{1, 2, 3}}, {0, 1, 0}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        main_camera.direction = c.view;
        const CirclePlane plane = circle_click_plane(c.points);
        expect_vec_near(plane.normal, c.normal, 1e-6f);
        expect_vec_near(plane.centre, c.centre, 1e-6f);
    }
}

TEST_F(ViewportEdit, DigitizeVerticesSnapOntoThePlacedSlice) {
    add_splat_patch(glm::vec3(0, 0, 1.0f), 0.5f, 41);
    glm::vec3 p;
    ASSERT_TRUE(pick_digitize_vertex(kCentre.x + 20.0f, kCentre.y, kViewWidth, kViewHeight, p));
    EXPECT_NEAR(p.z, 1.0f, 1e-5f);  // the scan itself

    digitize_snap_to_slice = true;
    measure_slice_on = true;
    measure_slice_stage = 1;
    measure_slice_point = glm::vec3(0, 0, 1.2f);
    measure_slice_normal = glm::vec3(0, 0, 2);  // taken as its unit vector
    const glm::vec2 at = kCentre + glm::vec2(40.0f, 0.0f);
    ASSERT_TRUE(pick_digitize_vertex(at.x, at.y, kViewWidth, kViewHeight, p));
    EXPECT_NEAR(p.z, 1.2f, 1e-5f);
    // A splat within the pick's 2-degree cone around the ray, moved onto the plane.
    const glm::vec3 on_scan = ray_at_height(at, 1.0f);
    EXPECT_LT(glm::length(glm::vec2(p) - glm::vec2(on_scan)), 0.25f);
    EXPECT_GT(std::fabs(p.x), 0.2f);
    // The slice off the pick goes back to the scan; nothing under the cursor fails.
    measure_slice_stage = 0;
    ASSERT_TRUE(pick_digitize_vertex(kCentre.x, kCentre.y, kViewWidth, kViewHeight, p));
    EXPECT_NEAR(p.z, 1.0f, 1e-5f);
    EXPECT_FALSE(pick_digitize_vertex(5.0f, 5.0f, kViewWidth, kViewHeight, p));
}

// ---- Shared numeric helpers -----------------------------------------------------------

TEST(ViewportHelpers, RoundToMicro) {
    struct Case { float x, want; };
    const Case cases[] = {
        {1.0f / 3.0f, 0.333333f}, {-1.0f / 3.0f, -0.333333f}, {0.0000004f, 0.0f}, {2.0f, 2.0f},
        {0.0f, 0.0f},
    };
    for (const Case c : cases) EXPECT_EQ(round_to_micro(c.x), c.want) << c.x;
}

TEST(ViewportHelpers, PathIsUsable) {
    const PathSample a{{0, 0, 0}, {1, 0, 0}, 0.0f};
    const PathSample b{{1, 0, 0}, {1, 0, 0}, 1.0f};
    struct Case { std::vector<PathSample> samples; float length; bool want; };
    const Case cases[] = {
        {{}, 0.0f, false},          {{a}, 1.0f, false},       {{a, a}, 0.0f, false},
        {{a, b}, 1e-6f, false},     {{a, b}, 1.0f, true},     {{a, b, b}, 2e-6f, true},
    };
    for (const Case& c : cases) EXPECT_EQ(path_is_usable(c.samples, c.length), c.want) << c.samples.size();
    SceneSpline spline;
    spline.path.samples = {a, b};
    spline.path.length = 1.0f;
    EXPECT_TRUE(path_is_usable(spline));
}

TEST(ViewportHelpers, SplatImportanceOrdersBySizeAndOpacity) {
    std::vector<SplatRecord> r(4);
    r[0].scale = glm::vec3(1, 1, 1), r[0].opacity = 0.5f;     // 0.5
    r[1].scale = glm::vec3(8, 1, 1), r[1].opacity = 0.2f;     // 4 * 0.2 = 0.8
    r[2].scale = glm::vec3(0, 0, 0), r[2].opacity = 1.0f;     // the 1e-30 floor
    r[3].scale = glm::vec3(1, 1, 1), r[3].opacity = 0.5f;     // as 0
    EXPECT_TRUE(splat_importance_greater(r, 1, 0));
    EXPECT_FALSE(splat_importance_greater(r, 0, 1));
    EXPECT_TRUE(splat_importance_greater(r, 0, 2));
    EXPECT_FALSE(splat_importance_greater(r, 0, 3));
    EXPECT_FALSE(splat_importance_greater(r, 3, 0));
    std::vector<uint32_t> order = {0, 1, 2, 3};
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return splat_importance_greater(r, a, b); });
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 0, 3, 2}));
}

}  // namespace
