// The keyboard and mouse callbacks driven with synthetic events, as the
// window library would deliver them, on a small real scene.

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "app/easing.h"
#include "app/interaction_reset.h"
#include "app/keyboard.h"
#include "app/main_loop.h"
#include "app/mouse_input.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/help_window.h"
#include "app/ui/performance_panel.h"
#include "app/ui/shell_state.h"
#include "app/window_events.h"
#include "edit/edit.h"
#include "edit/selection_gizmo.h"
#include "media/media.h"
#include "present/present.h"
#include "render/camera.h"
#include "review/review.h"
#include "scene/test_support.h"
#include "scene/ui/hierarchy_panel.h"
#include "scene/undo.h"
#include "tests/support/headless_ui.h"

namespace {

struct InputTest : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        reset_input_state();
    }
    void TearDown() override {
        reset_input_state();
        SceneTest::TearDown();
    }
    static void reset_input_state() {
        undo_stack.clear();
        redo_stack.clear();
        quit_requested = false;
        pending_open_path.clear();
        pending_shell_action = nullptr;
        ui_wants_mouse = ui_wants_keyboard = false;
        viewport_requests = ViewportRequests{};
        video_job = VideoJob{};
        procedure_player = ProcedurePlayer{};
        presentation = PresentationState{};
        walk = WalkState{};
        walk_click = PendingWalkClick{};
        possess = PossessState{};
        pin_mode = false;
        camera_marker_positions.clear();
        camera_flight = CameraFlight{};
        main_camera = ViewportCamera{};
        clear_scripted_dialog_answers();
    }
    // One model with a root part and two child parts, the root selected.
    void add_model_and_select_part(int32_t node) {
        scene_models.push_back(make_model({-1, 0, 0}, {true, true, true}));
        select_only(ItemKind::part, 0, node);
    }
    void press(int key, int mods = 0) { on_key(nullptr, key, 0, GLFW_PRESS, mods); }
    void move(float x, float y) { on_cursor_move(nullptr, x, y); }
    void button(int b, int action, int mods = 0) { on_mouse_button(nullptr, b, action, mods); }
};

TEST_F(InputTest, EscapeClearsTheSelectionThenAsksToCloseWhenChangesAreUnsaved) {
    add_model_and_select_part(1);
    scene_modified = true;
    press(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(item_ref_is_valid(selection));
    EXPECT_FALSE(quit_requested);
    press(GLFW_KEY_ESCAPE);
    EXPECT_TRUE(quit_requested);  // the quit confirmation asks
    // While it is shown only Escape acts, and hides it.
    press(GLFW_KEY_Z, GLFW_MOD_CONTROL);
    EXPECT_TRUE(quit_requested);
    press(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(quit_requested);
}

TEST_F(InputTest, EscapeCancelsAPivotPickBeforeItClearsTheSelection) {
    add_model_and_select_part(1);
    pivot_pick_pending = true;
    press(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(pivot_pick_pending);
    EXPECT_TRUE(item_ref_is_valid(selection));
    press(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(item_ref_is_valid(selection));
}

TEST_F(InputTest, F1TogglesHelpButBringsControlsForwardOverAnotherTab) {
    struct Case {
        bool shown;
        int32_t front;
        bool shown_after;
    };
    const Case cases[] = {
        {false, -1, true},  // opens
        {true, 0, false},   // Controls in front: closes
        {true, 2, true},    // About in front: stays open, Controls asked for
        {true, 1, true},    // What's new in front: the same
    };
    for (const Case& c : cases) {
        show_help = c.shown;
        help_front_tab = c.front;
        help_tab = -1;
        press(GLFW_KEY_F1);
        EXPECT_EQ(show_help, c.shown_after) << "front tab " << c.front;
        EXPECT_EQ(help_tab, 0);
    }
    show_help = false;
    help_front_tab = -1;
}

TEST_F(InputTest, ReleasesRepeatsAndFocusedTextFieldsDoNothing) {
    add_model_and_select_part(1);
    on_key(nullptr, GLFW_KEY_ESCAPE, 0, GLFW_RELEASE, 0);
    on_key(nullptr, GLFW_KEY_ESCAPE, 0, GLFW_REPEAT, 0);
    EXPECT_TRUE(item_ref_is_valid(selection));
    ui_wants_keyboard = true;
    press(GLFW_KEY_ESCAPE);
    EXPECT_TRUE(item_ref_is_valid(selection));
    // Escape still abandons a file waiting behind the replace prompt.
    pending_open_path = "/data/site.korvan";
    press(GLFW_KEY_ESCAPE);
    EXPECT_TRUE(pending_open_path.empty());
}

TEST_F(InputTest, CtrlZUndoesAndCtrlShiftZAndCtrlYRedo) {
    add_model_and_select_part(1);
    select_only(ItemKind::model, 0, -1);
    push_undo_selection_move();
    scene_models[0].trsPos = glm::vec3(3.0f, 0.0f, 0.0f);
    ASSERT_EQ(undo_stack.size(), 1u);

    press(GLFW_KEY_Z, GLFW_MOD_CONTROL);
    EXPECT_EQ(scene_models[0].trsPos, glm::vec3(0.0f));
    EXPECT_EQ(redo_stack.size(), 1u);
    press(GLFW_KEY_Z, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT);
    EXPECT_EQ(scene_models[0].trsPos, glm::vec3(3.0f, 0.0f, 0.0f));
    EXPECT_EQ(undo_stack.size(), 1u);
    press(GLFW_KEY_Z, GLFW_MOD_CONTROL);
    press(GLFW_KEY_Y, GLFW_MOD_CONTROL);
    EXPECT_EQ(scene_models[0].trsPos, glm::vec3(3.0f, 0.0f, 0.0f));
    EXPECT_TRUE(redo_stack.empty());
}

TEST_F(InputTest, WhileAVideoRendersOnlyEscapeActs) {
    add_model_and_select_part(1);
    select_only(ItemKind::model, 0, -1);
    push_undo_selection_move();
    scene_models[0].trsPos = glm::vec3(1.0f);
    video_job.active = true;
    video_job.saved_camera = current_camera_pose();
    for (int key : {GLFW_KEY_Z, GLFW_KEY_W, GLFW_KEY_H, GLFW_KEY_P, GLFW_KEY_R}) press(key, GLFW_MOD_CONTROL);
    press(GLFW_KEY_R);
    EXPECT_EQ(scene_models[0].trsPos, glm::vec3(1.0f));
    EXPECT_TRUE(item_ref_is_valid(selection));
    EXPECT_EQ(gizmo_operation, 0);
    EXPECT_FALSE(point_cloud_mode);
    // Neither do the wheel nor cursor moves reach the camera.
    float distance = main_camera.distance;
    on_scroll(nullptr, 0.0, 2.0);
    EXPECT_FLOAT_EQ(main_camera.distance, distance);
    begin_camera_orbit(main_camera, 10.0f, 10.0f);
    glm::vec3 direction = main_camera.direction;
    move(200.0f, 10.0f);
    EXPECT_EQ(main_camera.direction, direction);
    end_camera_drag(main_camera);
    ASSERT_TRUE(video_job.active);
    press(GLFW_KEY_ESCAPE);  // cancels the video, not the selection
    EXPECT_FALSE(video_job.active);
    EXPECT_EQ(toast_text, "Video render cancelled");
    EXPECT_TRUE(item_ref_is_valid(selection));
    EXPECT_FLOAT_EQ(main_camera.distance, distance) << "the camera is back where the render started";
}

TEST_F(InputTest, HGivesEverySelectedPartTheOppositeOfThePrimarysHiddenFlag) {
    add_model_and_select_part(2);
    scene_models[0].nodeHidden[2] = 1;  // already hidden
    toggle_item_selection(ItemKind::part, 0, 1);
    ASSERT_EQ(selection.node, 1);  // the visible part is the primary
    ASSERT_EQ(selected_items().size(), 2u);
    press(GLFW_KEY_H);
    EXPECT_EQ(scene_models[0].nodeHidden[1], 1);
    EXPECT_EQ(scene_models[0].nodeHidden[2], 1);
    EXPECT_TRUE(scene_modified);
    press(GLFW_KEY_H);
    EXPECT_EQ(scene_models[0].nodeHidden[1], 0);
    EXPECT_EQ(scene_models[0].nodeHidden[2], 0);
}

TEST_F(InputTest, GizmoKeysNeedAValidSelection) {
    press(GLFW_KEY_R);
    EXPECT_EQ(gizmo_operation, 0);
    add_model_and_select_part(1);
    press(GLFW_KEY_R);
    EXPECT_EQ(gizmo_operation, 2);
    press(GLFW_KEY_T);
    EXPECT_EQ(gizmo_operation, 3);
    press(GLFW_KEY_W);
    EXPECT_EQ(gizmo_operation, 0);
}

TEST_F(InputTest, ModeTogglesToggleTheStateFromBeforeTheReset) {
    press(GLFW_KEY_V);
    EXPECT_TRUE(walk.armed);
    press(GLFW_KEY_V);
    EXPECT_FALSE(walk.armed);
    press(GLFW_KEY_V);
    press(GLFW_KEY_ESCAPE);  // disarms walk before anything else
    EXPECT_FALSE(walk.armed);
    press(GLFW_KEY_I);
    EXPECT_TRUE(pin_mode);
    EXPECT_EQ(scene_tab, 2);
    press(GLFW_KEY_G);  // possess arming resets pin placing
    EXPECT_TRUE(possess.panel_open);
    EXPECT_FALSE(pin_mode);
}

TEST_F(InputTest, OpeningWithUnsavedChangesWaitsForTheReplacePrompt) {
    add_model_and_select_part(1);
    scene_modified = true;
    set_scripted_dialog_answers({"/data/Ørsted site/scan.e57", ""});
    press(GLFW_KEY_O);
    EXPECT_TRUE(pending_open_path.empty());  // the dialog runs after event processing
    run_pending_shell_action();
    EXPECT_EQ(pending_open_path, "/data/Ørsted site/scan.e57");
    press(GLFW_KEY_ESCAPE);
    EXPECT_TRUE(pending_open_path.empty());
    press(GLFW_KEY_O);
    run_pending_shell_action();  // cancelled: nothing waits
    EXPECT_TRUE(pending_open_path.empty());
}

TEST_F(InputTest, PresentationDigitsAndProcedureKeysAreSwallowed) {
    add_model_and_select_part(1);
    presentation.on = true;
    press(GLFW_KEY_3);
    press(GLFW_KEY_H);
    press(GLFW_KEY_ESCAPE);
    EXPECT_EQ(scene_models[0].nodeHidden[1], 0);
    EXPECT_TRUE(item_ref_is_valid(selection));
}

// ---- Mouse -------------------------------------------------------------------

TEST_F(InputTest, BoxSelectionNeedsFivePixels) {
    struct Case { float dx; bool box; };
    for (Case c : {Case{4.9f, false}, Case{5.0f, true}, Case{0.0f, false}, Case{30.0f, true}}) {
        viewport_requests = ViewportRequests{};
        move(100.0f, 100.0f);
        button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, GLFW_MOD_CONTROL);
        ASSERT_TRUE(viewport_requests.box.armed);
        move(100.0f + c.dx, 100.0f);
        button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE);
        EXPECT_FALSE(viewport_requests.box.armed);
        EXPECT_EQ(viewport_requests.box.finished, c.box) << c.dx;
        EXPECT_EQ(viewport_requests.click.requested, !c.box) << c.dx;
        if (!c.box) {
            EXPECT_EQ(viewport_requests.click.pos, glm::vec2(100.0f, 100.0f));  // the press point
            EXPECT_TRUE(viewport_requests.click.ctrl);
        }
    }
}

TEST_F(InputTest, ALeftReleaseOverAPanelStillEndsTheBox) {
    move(50.0f, 50.0f);
    button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS);
    ui_wants_mouse = true;
    move(200.0f, 150.0f);
    button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE);
    EXPECT_TRUE(viewport_requests.box.finished);
    EXPECT_EQ(viewport_requests.box.end, glm::vec2(200.0f, 150.0f));
    // A press over a panel starts nothing.
    viewport_requests = ViewportRequests{};
    button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS);
    EXPECT_FALSE(viewport_requests.box.armed);
}

// A pointer that jumps and presses within one frame (a tap on a touch
// screen): the press is judged where it happens, not by the UI's answer of
// the last frame, which still speaks of where the pointer came from.
TEST_F(InputTest, APressIsTheUIsWhereAPanelWasDrawnWhateverTheLastFrameSaid) {
    create_headless_ui_context(800.0f, 600.0f, 1.0f / 60.0f);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(200.0f, 200.0f));
    ImGui::Begin("##panel", nullptr, ImGuiWindowFlags_NoTitleBar);
    ImGui::Text("a panel");
    ImGui::End();
    ImGui::Render();
    struct Case {
        const char* what;
        bool last_frame_wanted;
        glm::vec2 at;
        bool box;
    };
    const Case cases[] = {
        {"from the panel onto the view", true, {500.0f, 400.0f}, true},
        {"from the view onto the panel", false, {100.0f, 100.0f}, false},
        {"over the view", false, {500.0f, 400.0f}, true},
    };
    for (const Case& c : cases) {
        viewport_requests = ViewportRequests{};
        ui_wants_mouse = c.last_frame_wanted;
        move(c.at.x, c.at.y);
        button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS);
        EXPECT_EQ(viewport_requests.box.armed, c.box) << c.what;
        button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE);
    }
    ImGui::DestroyContext();
}

TEST_F(InputTest, RightDragOrbitsAndAsksForAPivot) {
    main_camera.direction = glm::normalize(glm::vec3(1.0f, 0.0f, -0.2f));
    main_camera.up = glm::normalize(glm::cross(glm::cross(main_camera.direction, glm::vec3(0, 0, 1)), main_camera.direction));
    move(100.0f, 100.0f);
    button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS);
    EXPECT_TRUE(main_camera.orbiting);
    EXPECT_TRUE(viewport_requests.orbit_pivot.requested);
    float yaw0 = std::atan2(main_camera.direction.y, main_camera.direction.x);
    move(200.0f, 100.0f);  // 100 px right: the view turns by -0.5 rad about +Z
    float yaw1 = std::atan2(main_camera.direction.y, main_camera.direction.x);
    EXPECT_NEAR(yaw1 - yaw0, -0.5f, 1e-4f);
    button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE);
    EXPECT_FALSE(main_camera.orbiting);
}

TEST_F(InputTest, AFlyKeyDuringTheOrbitPressDropsThePivotRequest) {
    // The key callback checks the real right button, so without a window the
    // fly key does not count: the request stays. The window test covers the rest.
    move(10.0f, 10.0f);
    button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS);
    press(GLFW_KEY_W);
    EXPECT_TRUE(viewport_requests.orbit_pivot.requested);
}

TEST_F(InputTest, ScrollingOverAPanelStopsAFlightButDoesNotZoom) {
    camera_flight.active = true;
    ui_wants_mouse = true;
    float distance = main_camera.distance;
    on_scroll(nullptr, 0.0, 1.0);
    EXPECT_FALSE(camera_flight.active);
    EXPECT_FLOAT_EQ(main_camera.distance, distance);
    ui_wants_mouse = false;
    on_scroll(nullptr, 0.0, 1.0);
    EXPECT_NEAR(main_camera.distance, distance * std::exp(-0.15f), 1e-5f);
}

TEST_F(InputTest, AnArmedWalkTakesTheLeftPressAsWhereToStand) {
    walk.armed = true;
    ui_wants_mouse = true;  // over a panel: not a place to stand
    move(30.0f, 40.0f);
    button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS);
    EXPECT_FALSE(walk_click.pending);
    ui_wants_mouse = false;
    move(50.0f, 60.0f);
    button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS);
    EXPECT_TRUE(walk_click.pending);
    EXPECT_EQ(walk_click.pos, glm::vec2(50.0f, 60.0f));
    EXPECT_FALSE(viewport_requests.box.armed);  // no box selection starts under it
    EXPECT_FALSE(viewport_requests.click.requested);
}

TEST_F(InputTest, WalkAndPossessTakeTheWheelAndTheCursorFirst) {
    walk.running = true;
    for (int i = 0; i < 30; ++i) on_scroll(nullptr, 0.0, 1.0);
    EXPECT_FLOAT_EQ(walk.speed_factor, 10.0f);
    move(100.0f, 100.0f);  // the first move only records
    EXPECT_FLOAT_EQ(walk.yaw, 0.0f);
    move(140.0f, 100.0f);
    EXPECT_NEAR(walk.yaw, -0.1f, 1e-6f);
    move(140.0f, -2000.0f);
    EXPECT_FLOAT_EQ(walk.pitch, 1.45f);
    walk = WalkState{};

    possess.active = true;
    on_scroll(nullptr, 0.0, -100.0);
    EXPECT_FLOAT_EQ(possess.chase_zoom, 8.0f);
    move(0.0f, 0.0f);
    button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS);
    move(10.0f, 1000.0f);
    EXPECT_FLOAT_EQ(possess.chase_yaw, 3.0f);
    EXPECT_FLOAT_EQ(possess.chase_pitch, 80.0f);
    EXPECT_EQ(main_camera.direction, ViewportCamera{}.direction);  // the follow camera turned, not the view
}

TEST_F(InputTest, MarkerPicksTakeTheNearestAndTheFirstOfEquals) {
    struct Case { std::vector<glm::vec2> markers; glm::vec2 at; int32_t want; };
    const Case cases[] = {
        {{{10, 10}, {30, 10}}, {20, 10}, 0},                // equal: the lower index
        {{{10, 10}, {24, 10}}, {20, 10}, 1},
        {{{-9999, -9999}, {25, 10}}, {20, 10}, 1},          // off screen is skipped
        {{{33, 10}}, {20, 10}, -1},                          // 13 px is not closer than 13
        {{{32.9f, 10}}, {20, 10}, 0},
        {{}, {0, 0}, -1},
    };
    for (const Case& c : cases) {
        camera_marker_positions = c.markers;
        EXPECT_EQ(pick_camera_marker(c.at.x, c.at.y), c.want);
    }
}

TEST_F(InputTest, APinPlacingClickIsARequestNotABox) {
    pin_mode = true;
    move(40.0f, 60.0f);
    button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS);
    EXPECT_TRUE(viewport_requests.pin_click.requested);
    EXPECT_EQ(viewport_requests.pin_click.pos, glm::vec2(40.0f, 60.0f));
    EXPECT_FALSE(viewport_requests.box.armed);
}

// ---- Poses, easing and the interaction reset ------------------------------------

TEST(Easing, CurvesClampTheirInput) {
    EXPECT_FLOAT_EQ(smooth_step(-1.0f), 0.0f);
    EXPECT_FLOAT_EQ(smooth_step(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(smooth_step(2.0f), 1.0f);
    EXPECT_FLOAT_EQ(ease_out_cubic(0.5f), 0.875f);
    EXPECT_FLOAT_EQ(ease_out_cubic(-3.0f), 0.0f);
    EXPECT_FLOAT_EQ(ease_out_cubic(7.0f), 1.0f);
}

TEST_F(InputTest, TheResetEndsToolsAndPanelsButKeepsTheCamera) {
    spline_panel_open = spline_drawing = explode_window_open = media_panel_open = true;
    selected_spline_point = 2;
    light_place_mode = 1;
    pin_mode = walk.armed = possess.panel_open = true;
    measure_mode = digitize_mode = point_edit_mode = point_brush_on = true;
    section_panel_open = export_tool_open = clash_tool_open = true;
    main_camera.distance = 42.0f;
    reset_interaction_state_at(12.5);
    EXPECT_DOUBLE_EQ(panel_fade_start, 12.5);
    for (bool b : {spline_panel_open, spline_drawing, explode_window_open, media_panel_open, pin_mode, walk.armed,
                   possess.panel_open, measure_mode, digitize_mode, point_edit_mode, point_brush_on,
                   section_panel_open, export_tool_open, clash_tool_open})
        EXPECT_FALSE(b);
    EXPECT_EQ(selected_spline_point, -1);
    EXPECT_EQ(light_place_mode, 0);
    EXPECT_FLOAT_EQ(main_camera.distance, 42.0f);
}

}  // namespace
