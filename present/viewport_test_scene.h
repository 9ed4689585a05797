#pragma once
// Test helpers for the viewport steps: a scene of CAD models and splat
// patches picked as the program picks them (the main renderer's splat pick,
// the part triangle trees), a camera looking at it and the tools' state put
// back between tests. Header-only.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/digitize.h"
#include "analysis/measure_tool.h"
#include "analysis/point_edit.h"
#include "edit/edit.h"
#include "edit/joints.h"
#include "import/triangle_tree.h"
#include "media/media.h"
#include "present/present.h"
#include "present/viewport_click.h"
#include "present/viewport_edit.h"
#include "render/camera.h"
#include "render/test_camera.h"
#include "render/mesh_passes.h"
#include "render/splat_renderer.h"
#include "scene/picking.h"
#include "scene/scene_hooks.h"
#include "scene/test_support.h"
#include "scene/undo.h"
#include "survey/calibration.h"
#include "survey/survey.h"

inline constexpr int kViewWidth = 800;
inline constexpr int kViewHeight = 600;

// Puts the camera at eye, looking at target with +Z up (or +Y when looking
// straight along Z).
inline void look_from(const glm::vec3& eye, const glm::vec3& target) {
    aim_main_camera(eye, target, kViewWidth, kViewHeight);
}

// A model of one part made of the given triangles (three points each).
inline SceneMesh triangles_model(const std::vector<glm::vec3>& corners) {
    SceneMesh m = make_model({-1}, {true});
    MeshModel& g = *m.model;
    MeshPrimitive& p = g.primitives[0];
    p.positions = corners;
    p.indices.clear();
    for (uint32_t i = 0; i < corners.size(); ++i) p.indices.push_back(i);
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (const glm::vec3& v : corners) lo = glm::min(lo, v), hi = glm::max(hi, v);
    p.boundsMin = g.nodes[0].boundsMin = g.boundsMin = lo;
    p.boundsMax = g.nodes[0].boundsMax = g.boundsMax = hi;
    update_model_bounds(m, false);
    update_model_nodes(m);
    return m;
}

// A rectangle from corner a along u and v, as two triangles facing u x v.
inline std::vector<glm::vec3> quad(const glm::vec3& a, const glm::vec3& u, const glm::vec3& v) {
    return {a, a + u, a + u + v, a, a + u + v, a + v};
}

// A unit cube (all six faces) centred at centre.
inline SceneMesh cube_model(const glm::vec3& centre, float edge = 1.0f) {
    const float h = edge * 0.5f;
    const glm::vec3 o = centre - glm::vec3(h);
    const glm::vec3 x(edge, 0, 0), y(0, edge, 0), z(0, 0, edge);
    std::vector<glm::vec3> t;
    for (const auto& face : {quad(o, y, x), quad(o + z, x, y), quad(o, x, z), quad(o + y, z, x), quad(o, z, y),
                             quad(o + x, y, z)})
        t.insert(t.end(), face.begin(), face.end());
    return triangles_model(t);
}

// Adds the model to the scene with its triangle tree built.
inline int32_t add_model(SceneMesh m) {
    m.model->groupTriangleTrees.clear();
    build_part_triangle_tree(*m.model, 0);
    scene_models.push_back(std::move(m));
    return int32_t(scene_models.size()) - 1;
}

// A dense square patch of splats facing the camera across x and y at height
// z, as layers of the store; returns the first splat index of the patch.
inline uint32_t add_splat_patch(const glm::vec3& centre, float half = 0.2f, int per_side = 21) {
    SplatSet store = scene_splats;
    const uint32_t first = uint32_t(store.splats.size());
    for (int i = 0; i < per_side; ++i)
        for (int j = 0; j < per_side; ++j) {
            SplatRecord r;
            r.position = centre + glm::vec3(-half + 2.0f * half * float(i) / float(per_side - 1),
                                            -half + 2.0f * half * float(j) / float(per_side - 1), 0.0f);
            r.scale = glm::vec3(0.01f);
            store.splats.push_back(r);
        }
    SceneCloud cloud;
    cloud.name = "patch " + std::to_string(scene_clouds.size());
    cloud.firstSplat = first;
    cloud.splatCount = uint32_t(store.splats.size()) - first;
    scene_clouds.push_back(cloud);
    replace_scene_splats(std::move(store));
    deleted_point_mask.resize(scene_splats.splats.size());
    return first;
}

// The scene and every tool's state back to a fresh start, picking wired as
// the program wires it.
struct ViewportTest : SceneTest {
    PickServices saved_picks;
    SceneHooks saved_hooks;

    void SetUp() override {
        saved_picks = pick_services;
        saved_hooks = scene_hooks;
        scene_hooks = SceneHooks{};
        scene_hooks.splats_replaced = [] { upload_splat_store(main_splat_renderer); };
        pick_services = PickServices{};
        pick_services.splat = [](const glm::vec3& o, const glm::vec3& d, glm::vec3& p, uint32_t& i) {
            return pick_splat_on_ray(main_splat_renderer, o, d, p, i);
        };
        pick_services.mesh = [](const MeshModel& m, const glm::vec3& o, const glm::vec3& d, float& t, int32_t& n,
                                const std::vector<glm::mat4>& xf, const std::vector<uint8_t>& ex) {
            return pick_mesh_model(m, o, d, t, n, xf, ex);
        };
        SceneTest::SetUp();
        reset_tools();
        look_from(glm::vec3(0, 0, -5), glm::vec3(0));
    }
    void TearDown() override {
        reset_tools();
        SceneTest::TearDown();
        pick_services = saved_picks;
        scene_hooks = saved_hooks;
    }
    static void reset_tools() {
        viewport_requests = ViewportRequests{};
        viewport_pointer = ViewportPointer{};
        hovered_model = hovered_node = -1;
        tool_mode = ToolMode::Digitize;
        digitize_mode = export_tool_open = compare_tool_open = video_tool_open = clash_tool_open = false;
        point_edit_mode = point_brush_on = false;
        calibrate_mode = 0;
        calibration = CalibrationState{};
        measure_mode = section_panel_open = pin_mode = false;
        measure_type = 0;
        measure_points.clear();
        measure_point_screen.clear();
        measure_drag_index = cyl_section_drag = -1;
        measure_pending_click = measure_pending_drag = cyl_section_pending_drag = ViewPick{};
        angle_method = AngleMethod::Free;
        measure_slice_on = false;
        measure_slice_stage = 0;
        measure_slice_last_normal = glm::vec3(0.0f);
        cyl_tool_ready = cyl_section_pick = false;
        cyl_sections.clear();
        digitize_paths.clear();
        digitize_points.clear();
        digitize_screen_points.clear();
        digitize_snap_to_slice = false;
        digitize_pending_add = digitize_pending_move = ViewPick{};
        digitize_selected_point = digitize_edit_feature = -1;
        edit_scope = EditScope::All;
        brush_radius_px = 60.0f;
        brush_stroke_active = false;
        current_brush_stroke.clear();
        brush_strokes.clear();
        light_place_mode = 0;
        spotlights.clear();
        cancel_joint_picking();
        joints.clear();
        duplicate_requested = place_at_click = false;
        walk = WalkState{};
        possess = PossessState{};
        drag_in_progress = false;
        reveal_selection = false;
        last_surface_snap_time = 0.0;
        undo_stack.clear();
        redo_stack.clear();
    }
    // The window pixel of a world point.
    static glm::vec2 pixel_of(const glm::vec3& p) { return world_to_screen(p, kViewWidth, kViewHeight); }
    // Where the ray through a window pixel meets the plane at height z.
    static glm::vec3 ray_at_height(const glm::vec2& pixel, float z) {
        const ScreenRay ray = screen_ray(pixel.x, pixel.y, kViewWidth, kViewHeight);
        return ray.origin + ray.direction * ((z - ray.origin.z) / ray.direction.z);
    }
    // A left click there, as the mouse handler records it.
    static void click_at(const glm::vec2& at, bool ctrl = false) {
        viewport_requests.click = ClickRequest{true, at, ctrl};
        handle_viewport_click(kViewWidth, kViewHeight);
    }
    static void click_on(const glm::vec3& p, bool ctrl = false) { click_at(pixel_of(p), ctrl); }
};
