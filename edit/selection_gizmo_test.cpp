// The selection's gizmo driven through the manipulator in a headless UI
// context, frame by frame, as a user's mouse would drive it: which handles
// an item gets, what a drag writes back, the undo step, the end of a drag.

#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

#include "edit/edit_test_scene.h"
#include "scene/cloud_transform.h"
#include "scene/splat_store.h"

namespace {

// A part, model or layer sits left of the view's centre, seen from above.
const glm::vec3 kItemAt(-3.0f, 0.0f, 0.0f);

struct SelectionGizmo : EditTest {
    void SetUp() override {
        EditTest::SetUp();
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(float(kEditViewWidth), float(kEditViewHeight));
        io.IniFilename = nullptr;
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    }
    void TearDown() override {
        if (gizmo::IsUsing()) frame(mouse_, false);
        ImGui::DestroyContext();
        EditTest::TearDown();
    }

    // The scene and the edit state as a new test starts them; the UI context stays.
    static void reset_scene() {
        reset_scene_globals();
        reset_edit_state();
        edit_look_from(glm::vec3(0.0f, 0.0f, 10.0f), glm::vec3(0.0f));
    }

    bool ctrl = false;
    glm::vec2 mouse_{0.0f};
    size_t background_vertices = 0;  // what the last frame drew under the windows

    // One frame of the program's loop with the gizmo step in it.
    bool frame(glm::vec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(mouse.x, mouse.y);
        io.MouseDown[0] = down;
        mouse_ = mouse;
        ImGui::NewFrame();
        gizmo::BeginFrame();
        SelectionGizmoInput in;
        in.view = camera_view(main_camera);
        in.projection = camera_projection(main_camera, float(kEditViewWidth) / float(kEditViewHeight));
        in.ctrl = ctrl;
        const bool using_it = selection_gizmo_step(in);
        ImGui::Render();
        background_vertices = size_t(ImGui::GetBackgroundDrawList()->VtxBuffer.Size);
        return using_it;
    }
    void press(glm::vec2 at) {
        frame(at, false);
        frame(at, true);
    }
    void move_to(glm::vec2 to, int steps = 10) {
        const glm::vec2 from = mouse_;
        for (int i = 1; i <= steps; ++i) frame(from + (to - from) * (float(i) / float(steps)), true);
    }
    void release() { frame(mouse_, false); }
    void drag(glm::vec2 from, glm::vec2 to) {
        press(from);
        move_to(to);
        release();
    }

    // Where a gizmo handle along the scene's x axis sits on screen: the given
    // part of the arm from the gizmo's centre.
    static glm::vec2 on_x_arm(const glm::vec3& centre, float part_of_arm) {
        const glm::vec2 c = pixel_of(centre);
        return c + glm::vec2(part_of_arm * gizmo::kAxisLengthPixels, 0.0f);
    }
    // Window pixels per scene unit in the plane z = 0.
    static float pixels_per_unit() { return glm::length(pixel_of({1, 0, 0}) - pixel_of({0, 0, 0})); }
};

void add_cube_part() { scene_models.push_back(cube_at(kItemAt)); }

void add_layer() {
    SplatSet s = line_of_splats(3, kItemAt - glm::vec3(1.0f, 0.0f, 0.0f));  // x -4, -3, -2
    replace_scene_splats(std::move(s));
    SceneCloud c;
    c.name = "scan";
    c.splatCount = 3;
    c.boundsMin = kItemAt - glm::vec3(1.0f, 0.0f, 0.0f);
    c.boundsMax = kItemAt + glm::vec3(1.0f, 0.0f, 0.0f);
    scene_clouds.push_back(c);
    deleted_point_mask.resize(3);
}

// Where the selected item is: a model's or part's gizmo origin, a layer's
// pending move.
glm::vec3 item_position() {
    SelectionGizmoFrame f;
    EXPECT_TRUE(selection_gizmo_frame_of(selection, f));
    return glm::vec3(f.matrix[3]);
}

TEST_F(SelectionGizmo, AnXArrowDragMovesEachKindAlongXOnlyWithOneUndoStep) {
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Case> cases = {
        {"part", [] { add_cube_part(); select_only(ItemKind::part, 0, 0); }},
        {"model", [] { add_cube_part(); select_only(ItemKind::model, 0, -1); }},
        {"layer", [] { add_layer(); select_only(ItemKind::cloud, 0, -1); }},
    };
    for (const Case& c : cases) {
        reset_scene();
        c.make();
        const glm::vec3 before = item_position();
        const glm::vec2 grab = on_x_arm(before, 0.6f);
        drag(grab, grab + glm::vec2(100.0f, 0.0f));
        const glm::vec3 moved = item_position() - before;
        // ImGui keeps the mouse on whole pixels: a pixel of slack.
        EXPECT_NEAR(moved.x, 100.0f / pixels_per_unit(), 1.5f / pixels_per_unit()) << c.name;
        EXPECT_NEAR(moved.y, 0.0f, 1e-5f) << c.name;
        EXPECT_NEAR(moved.z, 0.0f, 1e-5f) << c.name;
        EXPECT_EQ(undo_stack.size(), 1u) << c.name;
        EXPECT_TRUE(scene_modified) << c.name;
        EXPECT_FALSE(drag_in_progress) << c.name;
    }
}

TEST_F(SelectionGizmo, ALayersSplatsStayPutUntilTheDragEndsThenMoveOnce) {
    add_layer();
    select_only(ItemKind::cloud, 0, -1);
    const uint64_t generation = splat_positions_generation;
    const glm::vec2 grab = on_x_arm(item_position(), 0.6f);
    press(grab);
    move_to(grab + glm::vec2(60.0f, 0.0f));
    EXPECT_TRUE(drag_in_progress);
    EXPECT_GT(scene_clouds[0].editPos.x, 0.5f);        // the pending edit follows the gizmo
    EXPECT_EQ(scene_splats.splats[1].position.x, -3.0f);  // the splats do not
    EXPECT_EQ(splat_positions_generation, generation);
    release();
    EXPECT_EQ(splat_positions_generation, generation + 1);
    EXPECT_NEAR(scene_splats.splats[1].position.x, -3.0f + 60.0f / pixels_per_unit(), 1.5f / pixels_per_unit());
    EXPECT_FALSE(cloud_transform_changed(scene_clouds[0]));
    // Frames without a drag bake nothing more.
    frame(mouse_, false);
    frame({10.0f, 10.0f}, false);
    EXPECT_EQ(splat_positions_generation, generation + 1);
}

TEST_F(SelectionGizmo, SpringBackGlidesBackAndLeavesTheUndoDepth) {
    add_cube_part();
    select_only(ItemKind::model, 0, -1);
    spring_back = true;
    const glm::vec3 before = item_position();
    const glm::vec2 grab = on_x_arm(before, 0.6f);
    press(grab);
    move_to(grab + glm::vec2(80.0f, 0.0f));
    EXPECT_EQ(undo_stack.size(), 1u);  // taken on the drag's first frame
    release();
    EXPECT_TRUE(undo_stack.empty());
    ASSERT_TRUE(pose_animation.running);
    tick_pose_animation_at(pose_animation.start + 1.0);
    expect_vec_near(item_position(), before, 1e-5f);
}

TEST_F(SelectionGizmo, PivotEditMovesOnlyThePivot) {
    add_cube_part();
    select_only(ItemKind::model, 0, -1);
    pivot_edit_mode = true;
    gizmo_operation = 1;  // rotate: pivot edit always moves
    const glm::mat4 world = model_world_matrix(scene_models[0]);
    const glm::vec3 before = item_position();
    const glm::vec2 grab = on_x_arm(before, 0.6f);
    // About one scene unit, snapped to 0.1 steps in pivot edit mode.
    drag(grab, grab + glm::vec2(52.0f, 0.0f));
    const glm::vec3 pivot = item_position();
    EXPECT_NEAR(pivot.x - before.x, 1.0f, 1e-4f);
    EXPECT_NEAR(pivot.y, before.y, 1e-5f);
    const glm::mat4 after = model_world_matrix(scene_models[0]);
    for (int c = 0; c < 4; ++c) expect_vec_near(glm::vec3(after[c]), glm::vec3(world[c]), 1e-4f);
    EXPECT_TRUE(pivot_edit_mode);
}

TEST_F(SelectionGizmo, CtrlSnapsTheMoveAndLettingGoOfItMidDragStops) {
    add_cube_part();
    select_only(ItemKind::part, 0, 0);
    const glm::vec3 before = item_position();
    const glm::vec2 grab = on_x_arm(before, 0.6f);
    ctrl = true;
    press(grab);
    // About 0.81 scene units: 0.8 snapped.
    move_to(grab + glm::vec2(42.0f, 0.0f));
    const float snapped = item_position().x - before.x;
    EXPECT_NEAR(snapped, 0.8f, 1e-4f);
    ctrl = false;
    frame(mouse_, true);
    EXPECT_NEAR(item_position().x - before.x, 42.0f / pixels_per_unit(), 1.5f / pixels_per_unit());
    EXPECT_GT(std::fabs(item_position().x - before.x - snapped), 1e-3f);
    release();
}

TEST_F(SelectionGizmo, RotateSnapsToFifteenDegreesWithTheSnapBox) {
    add_cube_part();
    select_only(ItemKind::model, 0, -1);
    gizmo_operation = 1;
    gizmo_snap = true;
    // The Z ring lies in the view's plane (the X and Y rings are edge-on,
    // lines through the centre): grab it up and right of the centre and sweep
    // counter-clockwise on screen by about 40 degrees.
    const glm::vec2 c = pixel_of(item_position());
    const float r = gizmo::kRingRadiusPixels;
    press(c + r * glm::vec2(std::cos(glm::radians(45.0f)), -std::sin(glm::radians(45.0f))));
    for (int i = 1; i <= 10; ++i) {
        const float a = glm::radians(45.0f + 40.0f * float(i) / 10.0f);
        frame(c + r * glm::vec2(std::cos(a), -std::sin(a)), true);
    }
    release();
    EXPECT_NEAR(std::fabs(scene_models[0].trsEuler.z), 45.0f, 1e-3f);
    EXPECT_NEAR(scene_models[0].trsEuler.x, 0.0f, 1e-4f);
}

TEST_F(SelectionGizmo, ScaleIsPerAxisForAPartAndUniformForAModel) {
    add_cube_part();
    gizmo_operation = 2;
    select_only(ItemKind::part, 0, 0);
    glm::vec2 grab = on_x_arm(item_position(), 1.0f);
    drag(grab, grab + glm::vec2(45.0f, 0.0f));
    const glm::vec3 s = scene_models[0].nodeEdits[0].scale;
    EXPECT_NEAR(s.x, 1.5f, 0.03f);
    EXPECT_EQ(s.y, 1.0f);
    EXPECT_EQ(s.z, 1.0f);

    undo_stack.clear();
    select_only(ItemKind::model, 0, -1);
    grab = on_x_arm(item_position(), 1.0f);
    drag(grab, grab + glm::vec2(45.0f, 0.0f));
    EXPECT_NEAR(scene_models[0].trsScale, 1.5f, 0.03f);
    EXPECT_EQ(undo_stack.size(), 1u);
}

TEST_F(SelectionGizmo, AMatrixWithUnequalScalesStoresTheirMean) {
    add_cube_part();
    add_layer();
    struct Case {
        ItemKind kind;
        glm::vec3 scale;
        float stored;
    };
    const Case cases[] = {
        {ItemKind::model, {1.0f, 2.0f, 3.0f}, 2.0f},
        {ItemKind::model, {0.5f, 0.25f, 0.75f}, 0.5f},
        {ItemKind::model, {1e-6f, 1e-6f, 1e-6f}, 0.0001f},
        {ItemKind::cloud, {1.0f, 2.0f, 3.0f}, 2.0f},
        {ItemKind::cloud, {1e-6f, 2e-6f, 3e-6f}, 0.0001f},
    };
    for (const Case& c : cases) {
        const ItemRef ref{c.kind, 0, -1, item_stamp};
        SelectionGizmoFrame f;
        ASSERT_TRUE(selection_gizmo_frame_of(ref, f));
        apply_gizmo_to_selection(f, compose_trs_degrees(glm::vec3(f.matrix[3]), glm::vec3(0.0f), c.scale));
        const float stored = c.kind == ItemKind::model ? scene_models[0].trsScale : scene_clouds[0].editScale;
        EXPECT_NEAR(stored, c.stored, c.stored * 1e-4f) << c.scale.x << " " << c.scale.y << " " << c.scale.z;
    }
    // A part keeps all three.
    SelectionGizmoFrame f;
    ASSERT_TRUE(selection_gizmo_frame_of(ItemRef{ItemKind::part, 0, 0, item_stamp}, f));
    apply_gizmo_to_selection(f, f.matrix * compose_trs_degrees(glm::vec3(0.0f), glm::vec3(0.0f), {1, 2, 3}));
    expect_vec_near(scene_models[0].nodeEdits[0].scale, {1, 2, 3}, 1e-5f);
}

TEST_F(SelectionGizmo, BlockedItemsGetNoHandles) {
    // Root 0 with the child 1 holding geometry.
    scene_models.push_back(make_model({-1, 0}, {true, true}));
    scene_models[0].baseXf[3] = glm::vec4(kItemAt, 1.0f);
    update_model_nodes(scene_models[0]);
    scene_models[0].nodeLocked[1] = 1;
    struct Case {
        const char* name;
        ItemRef item;
        int32_t holder;  // the collaborator holding the selection, -1 none
        GizmoBlock block;
    };
    const Case cases[] = {
        {"unlocked parent", {ItemKind::part, 0, 0, 0}, -1, GizmoBlock::none},
        {"locked child", {ItemKind::part, 0, 1, 0}, -1, GizmoBlock::locked},
        {"model held by another participant", {ItemKind::model, 0, -1, 0}, 2, GizmoBlock::held},
        {"the model itself", {ItemKind::model, 0, -1, 0}, -1, GizmoBlock::none},
    };
    static int32_t holder = -1;
    scene_hooks.selection_lock_owner = [] { return holder; };
    for (const Case& c : cases) {
        holder = c.holder;
        select_only(c.item.kind, c.item.object, c.item.node);
        EXPECT_EQ(selection_gizmo_block(selection), c.block) << c.name;
        frame({10.0f, 10.0f}, false);
        if (c.block == GizmoBlock::none) EXPECT_GT(background_vertices, 0u) << c.name;
        else EXPECT_EQ(background_vertices, 0u) << c.name;
        // A press on where the X arrow would be moves nothing.
        const glm::vec3 before = item_position();
        const glm::vec2 grab = on_x_arm(before, 0.6f);
        drag(grab, grab + glm::vec2(40.0f, 0.0f));
        if (c.block == GizmoBlock::none) EXPECT_GT(item_position().x - before.x, 0.5f) << c.name;
        else EXPECT_EQ(item_position(), before) << c.name;
    }
    // A model built by a spline is refused as well.
    holder = -1;
    scene_models[0].splineUseId = 4;
    select_only(ItemKind::model, 0, -1);
    EXPECT_EQ(selection_gizmo_block(selection), GizmoBlock::generated);
    frame({10.0f, 10.0f}, false);
    EXPECT_EQ(background_vertices, 0u);
}

TEST_F(SelectionGizmo, APressOnEmptyViewMovesNothingAndTakesNoUndo) {
    add_cube_part();
    select_only(ItemKind::model, 0, -1);
    const glm::vec3 before = item_position();
    drag({700.0f, 500.0f}, {750.0f, 550.0f});
    EXPECT_EQ(item_position(), before);
    EXPECT_TRUE(undo_stack.empty());
    EXPECT_FALSE(scene_modified);
}

}  // namespace
