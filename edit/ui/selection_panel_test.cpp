// The selection panel and the box selection's rectangle in a headless UI
// context: when the panel and gizmo show, what blocks their controls, the
// Ctrl+I switch with its setting, and the rectangle's drawing and cancel.

#include <fstream>
#include <sstream>
#include <string>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include "analysis/analysis.h"
#include "app/keyboard.h"
#include "app/ui/shell_settings.h"
#include "edit/edit_test_scene.h"
#include "edit/ui/selection_panel.h"
#include "platform/settings.h"
#include "present/viewport_click.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_data_folder.h"

namespace {

// Gives each test a fresh ImGui context and sets the globals that decide whether a panel appears.
// frame() then plays one pass of the main loop at a given cursor position and button state.
struct SelectionPanel : EditTest {
    void SetUp() override {
        EditTest::SetUp();
        create_headless_ui_context(float(kEditViewWidth), float(kEditViewHeight), 1.0f / 60.0f);
        show_inspector = true;
        viewport_requests = ViewportRequests{};
        viewport_pointer = ViewportPointer{};
        measure_mode = false;
    }
    void TearDown() override {
        // A test may end in the middle of a drag. One more frame with the button up lets the gizmo
        // finish while the context still exists, so the drag does not carry over into the next
        // test.
        if (gizmo::IsUsing()) frame(mouse_, false);
        ImGui::DestroyContext();
        // These globals outlive the context, so they are put back by hand.
        show_inspector = true;
        measure_mode = false;
        viewport_requests = ViewportRequests{};
        EditTest::TearDown();
    }

    glm::vec2 mouse_{0.0f};
    // Vertices in the foreground list after the last frame; 0 means that nothing was drawn over
    // the windows.
    size_t foreground_vertices = 0;

    // One UI frame of the main loop: the panels, then the box selection.
    void frame(glm::vec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(mouse.x, mouse.y);
        io.MouseDown[0] = down;
        mouse_ = mouse;
        // box_select_drag reads viewport_pointer rather than ImGui's mouse, so both need the same
        // position.
        viewport_pointer.x = mouse.x;
        viewport_pointer.y = mouse.y;
        ImGui::NewFrame();
        gizmo::BeginFrame();
        // Must lie between NewFrame and Render, with the gizmo's own BeginFrame ahead of the panel
        // that steps it.
        selection_panel(kEditViewWidth, kEditViewHeight);
        box_select_drag(kEditViewWidth, kEditViewHeight);
        ImGui::Render();
        foreground_vertices = size_t(ImGui::GetForegroundDrawList()->VtxBuffer.Size);
    }
    static bool panel_shown() {
        // ImGui keeps a window it has seen before, so finding it proves little; Active says
        // whether it was submitted in the latest frame.
        ImGuiWindow* w = ImGui::FindWindowByName("##selectionPanel");
        return w && w->Active;
    }
};

// A model left of the centre, where the panel at the top right leaves its
// gizmo free.
void add_model() { scene_models.push_back(cube_at({-3.0f, 0.0f, 0.0f})); }

// Exercises the mapping alone and needs no scene or frame.
TEST_F(SelectionPanel, EachBlockDisablesItsControlsWithItsNote) {
    struct Case {
        GizmoBlock block;
        bool transform, reset_and_hide;
        const char* note;
    };
    const Case cases[] = {
        {GizmoBlock::none, true, true, nullptr},
        {GizmoBlock::locked, false, true, "Locked (Hierarchy right-click to unlock)"},
        {GizmoBlock::generated, false, true, "Made by a spline: edit the spline to change it"},
        // Held by another participant: nothing of the panel moves or hides it.
        {GizmoBlock::held, false, false, "Someone else is moving this object"},
    };
    for (const Case& c : cases) {
        const SelectionPanelControls got = selection_panel_controls(c.block);
        EXPECT_EQ(got.transform, c.transform) << int(c.block);
        EXPECT_EQ(got.reset_and_hide, c.reset_and_hide) << int(c.block);
        // A null note is compared as an empty string, because a std::string must not be built from
        // a null pointer.
        EXPECT_EQ(std::string(got.note ? got.note : ""), std::string(c.note ? c.note : "")) << int(c.block);
    }
}

TEST_F(SelectionPanel, OneItemGetsThePanelAndItsBottomEdge) {
    add_model();
    frame({10.0f, 400.0f}, false);
    EXPECT_EQ(selection_panel_bottom, 0.0f);  // nothing selected
    select_only(ItemKind::model, 0, -1);
    frame({10.0f, 400.0f}, false);
    frame({10.0f, 400.0f}, false);  // an auto-sized window takes a frame to measure itself
    EXPECT_TRUE(panel_shown());
    EXPECT_GT(selection_panel_bottom, 42.0f);
    const ImGuiWindow* w = ImGui::FindWindowByName("##selectionPanel");
    // The right edge keeps the 10 px margin, and the top the 42 px, that
    // begin_selection_panel_window sets.
    EXPECT_NEAR(w->Pos.x + w->Size.x, float(kEditViewWidth) - 10.0f, 1.0f);
    EXPECT_EQ(w->Pos.y, 42.0f);

    // A modal tool takes the view: neither panel nor gizmo.
    measure_mode = true;
    frame({10.0f, 400.0f}, false);
    EXPECT_EQ(selection_panel_bottom, 0.0f);
    frame({10.0f, 400.0f}, false);
    EXPECT_FALSE(panel_shown());
}

TEST_F(SelectionPanel, SelectingASecondItemTurnsPivotEditOff) {
    add_model();
    scene_models.push_back(cube_at({-3.0f, 2.0f, 0.0f}));
    select_only(ItemKind::model, 0, -1);
    // With one item selected both flags have to survive a frame, which shows that it is the second
    // item that clears them.
    pivot_edit_mode = pivot_pick_pending = true;
    frame({10.0f, 400.0f}, false);
    EXPECT_TRUE(pivot_edit_mode);
    EXPECT_TRUE(pivot_pick_pending);
    toggle_item_selection(ItemKind::model, 1, -1);
    ASSERT_TRUE(has_multi_selection());
    frame({10.0f, 400.0f}, false);
    EXPECT_FALSE(pivot_edit_mode);
    EXPECT_FALSE(pivot_pick_pending);
    EXPECT_GT(selection_panel_bottom, 42.0f);  // the panel of several items
}

TEST_F(SelectionPanel, AStaleSelectionIsClearedWithTheDragAndPivotFlags) {
    add_model();
    select_only(ItemKind::model, 0, -1);
    drag_in_progress = pivot_edit_mode = pivot_pick_pending = true;
    // The selection was made under the previous stamp, so raising it makes the reference stale
    // although the model is still there.
    ++item_stamp;
    frame({10.0f, 400.0f}, false);
    EXPECT_EQ(selection.kind, ItemKind::none);
    EXPECT_EQ(selection.object, -1);
    EXPECT_FALSE(drag_in_progress);
    EXPECT_FALSE(pivot_edit_mode);
    EXPECT_FALSE(pivot_pick_pending);
}

TEST_F(SelectionPanel, CtrlIHidesThePanelSavesTheSettingAndLeavesTheGizmo) {
    TempDataFolder data("selection_panel_test");
    add_model();
    select_only(ItemKind::model, 0, -1);
    frame({10.0f, 400.0f}, false);
    frame({10.0f, 400.0f}, false);
    ASSERT_TRUE(panel_shown());

    // Calls the key handler directly, with Ctrl given as a modifier bit and no window.
    on_key(nullptr, GLFW_KEY_I, 0, GLFW_PRESS, GLFW_MOD_CONTROL);
    EXPECT_FALSE(show_inspector);
    std::ifstream file(settings_path());
    std::stringstream text;
    text << file.rdbuf();
    // The fallback is true, so a missing "inspector" key fails the test instead of passing as
    // hidden.
    EXPECT_EQ(nlohmann::json::parse(text.str()).value("inspector", true), false) << text.str();

    frame({10.0f, 400.0f}, false);
    frame({10.0f, 400.0f}, false);
    EXPECT_FALSE(panel_shown());
    EXPECT_EQ(selection_panel_bottom, 0.0f);

    // The X arrow still moves the model.
    const float before = scene_models[0].trsPos.x;
    // Aims 60 % of the way along the X arrow, starting from the pixel of the model's centre.
    const glm::vec2 grab = pixel_of({-3.0f, 0.0f, 0.0f}) + glm::vec2(0.6f * gizmo::kAxisLengthPixels, 0.0f);
    // Hovers with the button up first, so the press in the next frame starts on a handle that is
    // already under the cursor.
    frame(grab, false);
    EXPECT_TRUE(gizmo_hovered);
    frame(grab, true);
    // Five steps of 10 px, 50 px in all, with the button held throughout.
    for (int i = 1; i <= 5; ++i) frame(grab + glm::vec2(10.0f * float(i), 0.0f), true);
    // mouse_ is the last position passed in, so the release adds no movement.
    frame(mouse_, false);
    EXPECT_GT(scene_models[0].trsPos.x - before, 0.8f);
    EXPECT_EQ(selection_panel_bottom, 0.0f);

    on_key(nullptr, GLFW_KEY_I, 0, GLFW_PRESS, GLFW_MOD_CONTROL);
    EXPECT_TRUE(show_inspector);
    EXPECT_EQ(load_setting("inspector"), nlohmann::json(true));
}

TEST_F(SelectionPanel, TheRectangleIsDrawnFromFivePixelsAndAModalToolCancelsIt) {
    struct Case {
        const char* name;
        glm::vec2 cursor;  // relative to the press
        bool modal;
        bool armed_after, drawn;
    };
    // The first two cases bracket the threshold, the third drags towards smaller coordinates, and
    // the last one is long enough to draw, so only the modal tool can stop it.
    const Case cases[] = {
        {"4.9 px", {4.9f, 0.0f}, false, true, false},
        {"5.0 px", {5.0f, 0.0f}, false, true, true},
        {"up and left", {-30.0f, -20.0f}, false, true, true},
        {"measure tool opened", {40.0f, 40.0f}, true, false, false},
    };
    for (const Case& c : cases) {
        viewport_requests.box = BoxSelection{};
        viewport_requests.box.armed = true;
        viewport_requests.box.start = viewport_requests.box.end = {300.0f, 300.0f};
        measure_mode = c.modal;
        frame(glm::vec2(300.0f) + c.cursor, true);
        EXPECT_EQ(viewport_requests.box.armed, c.armed_after) << c.name;
        EXPECT_FALSE(viewport_requests.box.finished) << c.name;
        EXPECT_EQ(foreground_vertices > 0, c.drawn) << c.name;
        if (c.armed_after) {
            // The end follows the cursor even at 4.9 px, where nothing is drawn yet.
            EXPECT_EQ(viewport_requests.box.end, glm::vec2(300.0f) + c.cursor) << c.name;
        }
    }
    // Not armed: nothing is tracked.
    measure_mode = false;
    viewport_requests.box = BoxSelection{};
    frame({350.0f, 350.0f}, true);
    // The cursor is at (350, 350), yet the end keeps its default because an unarmed box is left
    // untouched.
    EXPECT_EQ(viewport_requests.box.end, glm::vec2(0.0f));
    EXPECT_EQ(foreground_vertices, 0u);
}

}  // namespace
