#pragma once
// The fixture of the spline tool's tests: an empty scene with no splines,
// an empty undo stack, the tool's state closed, no import, no video job and
// a clock the test moves by hand. Header-only.

#include <gtest/gtest.h>

#include "edit/edit.h"
#include "edit/edit_test_scene.h"
#include "edit/spline_edit.h"
#include "edit/spline_test_support.h"
#include "edit/spline_update.h"
#include "edit/spline_use.h"
#include "import/import.h"
#include "import/triangle_tree.h"
#include "media/media.h"
#include "media/video_settings.h"
#include "scene/picking.h"
#include "scene/selection.h"
#include "scene/test_support.h"
#include "scene/undo.h"

inline double spline_test_now = 0.0;

struct SplineToolTest : EditTest {
    PickServices saved_picks = pick_services;
    void SetUp() override {
        EditTest::SetUp();
        reset_spline_tool();
    }
    void TearDown() override {
        reset_spline_tool();
        pick_services = saved_picks;
        EditTest::TearDown();
    }
    void reset_spline_tool() {
        splines.clear();
        undo_stack.clear();
        redo_stack.clear();
        spline_panel_open = spline_drawing = spline_drawing_new = spline_gizmo_was_using = false;
        selected_spline = selected_spline_point = -1;
        spline_update_inputs = SplineUpdateInputs{};
        spline_presenting_was = false;
        spline_last_build_time = -1e9;
        spline_test_now = 0.0;
        spline_clock = [] { return spline_test_now; };
        import_manager.queued = 0;
        pending_scene_items.clear();
        video_job.active = false;
        video_settings.fps = 30;
        // CAD picks cast against the models' triangle trees; no scan unless a test gives one.
        using MeshPick = bool (*)(const MeshModel&, const glm::vec3&, const glm::vec3&, float&, int32_t&,
                                  const std::vector<glm::mat4>&, const std::vector<uint8_t>&);
        pick_services = PickServices{};
        pick_services.mesh = static_cast<MeshPick>(pick_mesh_model);
    }
    // A one-part model named name whose part is a unit box centred at centre.
    static int32_t add_box_model(const std::string& name, const glm::vec3& centre = glm::vec3(0.0f)) {
        SceneMesh m = cube_at(centre);
        m.name = name;
        scene_models.push_back(std::move(m));
        return int32_t(scene_models.size()) - 1;
    }
    // An open straight spline from a to b.
    static SceneSpline& add_line(const glm::vec3& a, const glm::vec3& b, const std::string& name = "line") {
        SceneSpline s = spline_of(1, {a, b});
        s.name = name;
        s.uid = int32_t(splines.size()) + 100;
        splines.push_back(std::move(s));
        return splines.back();
    }
    // Where the model's pivot stands in the world (its gizmo's position).
    static glm::vec3 pivot_of(int32_t model) {
        glm::mat4 gizmo, parent;
        glm::vec3 pivot;
        EXPECT_TRUE(item_gizmo_frame(ItemRef{ItemKind::model, model, -1, item_stamp}, gizmo, parent, pivot));
        return glm::vec3(gizmo[3]);
    }
};
