#pragma once
// Test helpers of the Hierarchy: a UI context without a window whose input
// is fed through its IO, one frame of the Hierarchy tab, and the globals the
// panel keeps put back to empty. Header-only, used by the hierarchy tests.

#include <algorithm>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/ui/file_dialogs.h"
#include "render/camera_monitors.h"
#include "scene/folders.h"
#include "scene/ui/hierarchy_panel.h"
#include "scene/ui/hierarchy_rows.h"
#include "scene/test_support.h"
#include "scene/undo.h"
#include "tests/support/headless_ui.h"

inline void reset_hierarchy_globals() {
    reset_scene_globals();
    scene_folders.clear();
    deferred_action = nullptr;
    undo_stack.clear();
    redo_stack.clear();
    spotlights.clear();
    scene_cameras.clear();
    scene_sounds.clear();
    splines.clear();
    for (MonitorSlot& s : monitor_slots) s = MonitorSlot{};
    hierarchy_filter[0] = '\0';
    tree_rows.clear();
    previous_tree_rows.clear();
    hierarchy_removals = HierarchyRemovals{};
    reveal_selection = false;
    scene_tab = 0;
    show_scene_tabs = false;
    folder_rename_index = node_rename_model = node_rename_node = -1;
    rename_focus = false;
    rename_buffer[0] = '\0';
    clear_scripted_dialog_answers();
}

// A UI context without a window system; frames draw the Hierarchy tab in a
// fixed 300 x 560 window at the origin, with the mouse and modifier keys as
// the test sets them.
struct HeadlessUi {
    std::vector<DrawnRow> rows;  // where the last frame drew each row
    ImVec2 mouse{-100.0f, -100.0f};
    bool down = false, ctrl = false, shift = false;

    HeadlessUi() {
        create_headless_ui_context(800.0f, 600.0f, 1.0f / 60.0f);
        drawn_row_log = &rows;
    }
    ~HeadlessUi() {
        drawn_row_log = nullptr;
        ImGui::DestroyContext();
    }

    void frame() {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        io.KeyCtrl = ctrl;
        io.KeyShift = shift;
        rows.clear();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 560));
        ImGui::Begin("##hierarchyTest", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
        draw_hierarchy_tab();
        ImGui::End();
        ImGui::Render();
    }

    std::optional<DrawnRow> row(uint32_t kind, int32_t object, int32_t node = -1) const {
        for (const DrawnRow& r : rows)
            if (r.kind == kind && r.object == object && r.node == node) return r;
        return std::nullopt;
    }
    std::optional<DrawnRow> row(ItemKind kind, int32_t object, int32_t node = -1) const {
        return row(static_cast<uint32_t>(kind), object, node);
    }
    static ImVec2 label_point(const DrawnRow& r) { return ImVec2(r.min_x + 40.0f, 0.5f * (r.min_y + r.max_y)); }

    // A press and release at p; the frame of the press sees the click.
    void click(ImVec2 p, bool with_ctrl = false, bool with_shift = false) {
        ctrl = with_ctrl;
        shift = with_shift;
        mouse = p;
        frame();
        down = true;
        frame();
        down = false;
        frame();
        ctrl = shift = false;
    }
    void click_row(uint32_t kind, int32_t object, int32_t node = -1, bool with_ctrl = false, bool with_shift = false) {
        frame();
        const std::optional<DrawnRow> r = row(kind, object, node);
        ASSERT_TRUE(r.has_value()) << "row not drawn: " << kind << " " << object << " " << node;
        click(label_point(*r), with_ctrl, with_shift);
    }
    void click_row(ItemKind kind, int32_t object, int32_t node = -1, bool with_ctrl = false, bool with_shift = false) {
        click_row(static_cast<uint32_t>(kind), object, node, with_ctrl, with_shift);
    }
    // Press at from, move there in steps (past the drag threshold), release at to.
    void drag(ImVec2 from, ImVec2 to) {
        mouse = from;
        frame();
        down = true;
        frame();
        for (int k = 1; k <= 6; ++k) {
            mouse = ImVec2(from.x + (to.x - from.x) * float(k) / 6.0f, from.y + (to.y - from.y) * float(k) / 6.0f);
            frame();
        }
        frame();  // hovering the target with the payload
        down = false;
        frame();  // delivery
        frame();
    }
};

struct HierarchyTest : ::testing::Test {
    void SetUp() override { reset_hierarchy_globals(); }
    void TearDown() override { reset_hierarchy_globals(); }
};
