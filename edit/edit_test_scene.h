#pragma once
// Test helpers for part editing: the scene fixture with a camera looking
// down at the XY plane from +Z, so that scene x grows to the right of the
// view and scene y upwards, and the edit globals put back between tests.
// Header-only.

#include <cmath>

#include <gtest/gtest.h>

#include "edit/box_select.h"
#include "edit/edit.h"
#include "edit/selection_gizmo.h"
#include "render/camera.h"
#include "render/test_camera.h"
#include "scene/picking.h"
#include "scene/scene_hooks.h"
#include "scene/test_support.h"
#include "scene/undo.h"

inline constexpr int kEditViewWidth = 800;
inline constexpr int kEditViewHeight = 600;

// The main camera at eye, looking at target, +Y up on screen when looking
// along Z.
inline void edit_look_from(const glm::vec3& eye, const glm::vec3& target) {
    aim_main_camera(eye, target, kEditViewWidth, kEditViewHeight);
}

// A one-part unit-cube model whose part centre sits at centre.
inline SceneMesh cube_at(const glm::vec3& centre) {
    SceneMesh m = make_model({-1}, {true});
    m.baseXf = glm::mat4(1.0f);
    m.baseXf[3] = glm::vec4(centre, 1.0f);
    update_model_nodes(m);
    return m;
}

struct EditTest : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        reset_edit_state();
        edit_look_from(glm::vec3(0.0f, 0.0f, 10.0f), glm::vec3(0.0f));
    }
    void TearDown() override {
        reset_edit_state();
        SceneTest::TearDown();
    }
    static void reset_edit_state() {
        undo_stack.clear();
        redo_stack.clear();
        spring_back = false;
        drag_in_progress = false;
        pivot_edit_mode = false;
        pivot_pick_pending = false;
        pose_animation = PoseAnimation{};
        gizmo_operation = 0;
        gizmo_local = false;
        gizmo_snap = false;
        gizmo_hovered = false;
        selection_panel_bottom = 0.0f;
        reveal_selection = false;
        scene_hooks = SceneHooks{};
        pick_services.section_keeps = nullptr;
        main_camera = ViewportCamera{};
    }
    // Window pixel of a world point in a window the size of the view.
    static glm::vec2 pixel_of(const glm::vec3& p) {
        glm::vec2 s(0.0f);
        EXPECT_TRUE(project_point_to_screen(p, kEditViewWidth, kEditViewHeight,
                                            glm::vec2(float(kEditViewWidth), float(kEditViewHeight)), s));
        return s;
    }
    // A finished rectangle between two window pixels.
    static BoxSelection box(const glm::vec2& a, const glm::vec2& b, bool ctrl = false) {
        BoxSelection s;
        s.start = a;
        s.end = b;
        s.ctrl = ctrl;
        s.finished = true;
        return s;
    }
    static void commit(const BoxSelection& s) { commit_box_selection(s, kEditViewWidth, kEditViewHeight); }
};
