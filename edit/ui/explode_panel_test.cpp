// The explode window's amount slider and dock, the callout labels' clicks
// and drags, the parts list export and the texture row and step picker, in
// a headless UI context.

#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "edit/explode_test_scene.h"
#include "edit/ui/callout_drawing.h"
#include "edit/ui/explode_panel.h"
#include "edit/ui/parts_list_window.h"
#include "edit/ui/texture_row.h"
#include "media/media.h"
#include "present/presentation.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs UI code with no real window: the scene comes from ExplodeTest, and a fresh ImGui context
// per test means no window or mouse state carries over from an earlier one.
struct ExplodeUi : ExplodeTest {
    void SetUp() override {
        ExplodeTest::SetUp();
        create_headless_ui_context(float(kEditViewWidth), float(kEditViewHeight), 1.0f / 60.0f);
    }
    void TearDown() override {
        ImGui::DestroyContext();
        // presentation is a global that outlives the fixture, so a test that switches it on must
        // not leave it on for the next.
        presentation.on = false;
        ExplodeTest::TearDown();
    }
    // One UI frame with the mouse at (x, y) and the left button down or up;
    // draw runs inside it.
    template <class F>
    void frame(glm::vec2 mouse, bool down, F&& draw) {
        // The mouse state has to be in place before NewFrame, which works out hovering, presses
        // and releases by comparing it with the previous frame.
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(mouse.x, mouse.y);
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        draw();
        ImGui::Render();
    }
};

TEST_F(ExplodeUi, DraggingTheAmountStopsTheAnimationAndOneUndoGoesBack) {
    scene_models.push_back(five_part_group());
    explodes.push_back(explode_of("rig", -1));
    compute_explode_offsets(explodes[0]);
    start_explode_animation(0, 1.0f, 1.2f);
    // Leaves the animation running, partly out and still below the 0.37 dragged to later, so the
    // amount at the start and the dragged amount cannot be confused.
    for (int i = 0; i < 3; ++i) tick_explode_animation(0.1f);
    const float start = explodes[0].applied;
    ASSERT_GT(start, 0.0f);
    ASSERT_LT(start, 0.37f);

    ImVec2 slider_min;
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("slider", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize);
        ImGui::SetNextItemWidth(200.0f);
        explode_amount_slider(explodes[0], 0);
        slider_min = ImGui::GetItemRectMin();
        ImGui::End();
    };
    // Two frames with the mouse far away let the auto-sized window settle before slider_min is
    // used for aiming.
    frame({700, 500}, false, draw);
    frame({700, 500}, false, draw);
    // Where 37 % sits on a float slider: the grab's middle runs from
    // 2 px + half a grab in from either end.
    const float grab = ImGui::GetStyle().GrabMinSize;
    // With a 12 px grab, for example, the travel is 200 - 4 - 12 = 184 px, so 37 % lies at 2 + 6 +
    // 0.37 * 184 = 76.08 px from the left edge.
    const float x = slider_min.x + 2.0f + grab * 0.5f + 0.37f * (200.0f - 4.0f - grab);
    const float y = slider_min.y + 4.0f;
    // Hover, press and release each get a frame of their own: ImGui turns a press into an active
    // item only when the mouse is over it.
    frame({x, y}, false, draw);
    frame({x, y}, true, draw);
    frame({x, y}, false, draw);

    EXPECT_EQ(explode_animation_index, -1);
    EXPECT_FLOAT_EQ(explodes[0].applied, 0.37f);
    // One more tick would move the amount if the animation were still running.
    tick_explode_animation(0.1f);
    EXPECT_FLOAT_EQ(explodes[0].applied, 0.37f);
    expect_vec_near(scene_models[0].nodeEdits[1].pos, 0.37f * explodes[0].offsets.at(1), 1e-5f);
    // The whole press left one undo step, and undoing it brings back the amount the animation had
    // reached, not 0.
    ASSERT_EQ(undo_stack.size(), 1u);
    undo();
    EXPECT_FLOAT_EQ(explodes[0].applied, start);
    expect_vec_near(scene_models[0].nodeEdits[1].pos, start * explodes[0].offsets.at(1), 1e-5f);
}

TEST_F(ExplodeUi, TheDockShowsOnlyWithAPinnedExplode) {
    scene_models.push_back(five_part_group());
    explodes.push_back(explode_of("rig", -1));
    auto dock = [] { explode_dock(kEditViewWidth, kEditViewHeight); };
    frame({0, 0}, false, dock);
    EXPECT_EQ(explode_dock_height, 0.0f);
    explodes[0].pinned = true;
    // The first frame creates the auto-sized dock and the second shows it at its fitted size,
    // which makes the height meaningful.
    frame({0, 0}, false, dock);
    frame({0, 0}, false, dock);
    // The 12 px gap plus one 26 px button is the lower bound; the window padding has to push the
    // height above it.
    EXPECT_GT(explode_dock_height, 12.0f + 26.0f);
    explodes[0].pinned = false;
    frame({0, 0}, false, dock);
    EXPECT_EQ(explode_dock_height, 0.0f);
}

TEST_F(ExplodeUi, TheWindowBringsTheAskedTabAndForgetsTheRequest) {
    explode_window_open = true;
    explode_window_tab = 1;
    // One frame is enough: the request is dropped at the end of the same call that used it.
    frame({0, 0}, false, [] { explode_training_panel(kEditViewWidth, kEditViewHeight); });
    EXPECT_EQ(explode_window_tab, -1);
    ImGuiWindow* w = ImGui::FindWindowByName("##trainingPanel");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->Active);
    explode_window_open = false;
}

// ---- Callout labels -----------------------------------------------------------------

struct CalloutLabels : ExplodeUi {
    void SetUp() override {
        ExplodeUi::SetUp();
        scene_models.push_back(five_part_group());
        // The uid 31 gives the label window its name "##co31". The offset is left at its default
        // of (70, -50), the value the tests expect when nothing was dragged.
        Callout c;
        c.uid = 31;
        c.model = "rig";
        c.node = 1;
        c.number = 4;
        callouts.push_back(c);
        show_labels_and_parts_list = true;
    }
    void labels(glm::vec2 mouse, bool down) {
        frame(mouse, down, [] { draw_callouts(kEditViewWidth, kEditViewHeight); });
    }
    // The label window's middle after a frame with the mouse away.
    glm::vec2 label_middle() {
        // The frames away from the label let its window take its size and place, so the middle is
        // right for the press that follows.
        labels({1, 1}, false);
        labels({1, 1}, false);
        ImGuiWindow* w = ImGui::FindWindowByName("##co31");
        EXPECT_NE(w, nullptr);
        // EXPECT_NE records the failure without leaving the function, so the null window needs its
        // own return.
        if (!w) return {};
        return {w->Pos.x + w->Size.x * 0.5f, w->Pos.y + w->Size.y * 0.5f};
    }
    // Press on the label, move by dx over two frames, release.
    void press_and_move(float dx) {
        const glm::vec2 at = label_middle();
        labels(at, false);
        labels(at, true);
        // The travel comes in two halves. With dx = 6 the first stop is at 3 px, still a click,
        // and the second at 6 px is past the 4 px limit; with dx = 3 neither stop gets there.
        labels(at + glm::vec2(dx * 0.5f, 0.0f), true);
        labels(at + glm::vec2(dx, 0.0f), true);
        labels(at + glm::vec2(dx, 0.0f), false);
        labels(at + glm::vec2(dx, 0.0f), false);
    }
};

TEST_F(CalloutLabels, AShortPressClicksALongerOneDrags) {
    press_and_move(3.0f);
    EXPECT_EQ(highlighted_callout, 31);
    EXPECT_EQ(selection.kind, ItemKind::part);
    EXPECT_EQ(selection.node, 1);
    EXPECT_EQ(callouts[0].offset, glm::vec2(70, -50));

    // Puts back what the click changed, so the checks below see only the effect of the drag.
    clear_selection();
    follow_selection_with_highlight(false);
    highlighted_callout = 0;
    scene_modified = false;
    press_and_move(6.0f);
    EXPECT_EQ(highlighted_callout, 0);
    EXPECT_EQ(selection.kind, ItemKind::none);
    // Checks the direction only, not that all 6 px arrive in the offset.
    EXPECT_GT(callouts[0].offset.x, 70.0f);
    EXPECT_TRUE(scene_modified);
}

TEST_F(CalloutLabels, ClickingTheHighlightedLabelUnhighlightsAndKeepsTheSelection) {
    // A press without movement is the plainest click; the second one is aimed afresh because
    // press_and_move looks up the label's middle again.
    press_and_move(0.0f);
    ASSERT_EQ(highlighted_callout, 31);
    press_and_move(0.0f);
    EXPECT_EQ(highlighted_callout, 0);
    EXPECT_EQ(selection.node, 1);
}

TEST_F(CalloutLabels, PresentationModeNeitherDragsNorSelects) {
    presentation.on = true;
    press_and_move(10.0f);
    EXPECT_EQ(callouts[0].offset, glm::vec2(70, -50));
    EXPECT_EQ(selection.kind, ItemKind::none);
    press_and_move(0.0f);
    // Also shows that the 10 px press did not toggle the highlight: had it done so, this second
    // click would have switched it off again.
    EXPECT_EQ(highlighted_callout, 31);
    EXPECT_EQ(selection.kind, ItemKind::none);
}

TEST_F(CalloutLabels, LabelsOffClearTheHighlight) {
    highlighted_callout = 31;
    show_labels_and_parts_list = false;
    labels({1, 1}, false);
    EXPECT_EQ(highlighted_callout, 0);
    // Null, not merely inactive: the context is new for this test, so the window was never created
    // in any frame.
    EXPECT_EQ(ImGui::FindWindowByName("##co31"), nullptr);
}

// ---- Parts list, texture row, step picker ---------------------------------------------

TEST_F(ExplodeUi, AnUnwritablePartsListSaysSo) {
    scene_models.push_back(five_part_group());
    Callout c;
    c.uid = 5;
    c.model = "rig";
    c.node = 2;
    c.number = 1;
    callouts.push_back(c);
    TempDir dir;
    // The folder "missing" does not exist in the temporary directory, so the file cannot be
    // opened.
    EXPECT_FALSE(export_parts_list(dir.file("missing/parts.csv")));
    // rfind with position 0 is a starts-with test; the rest of the message is left open.
    EXPECT_EQ(toast_text.rfind("Could not write the parts list: ", 0), 0u) << toast_text;
    EXPECT_TRUE(export_parts_list(dir.file("parts.csv")));
    EXPECT_EQ(toast_text, "Parts list saved: " + dir.file("parts.csv"));
    // The callout has no text of its own, so the row falls back to the part's name.
    EXPECT_EQ(read_file_bytes(dir.file("parts.csv")), "No.,Part\n1,\"part 2\"\n");
    toast_text.clear();
    EXPECT_FALSE(export_parts_list(""));  // a cancelled dialog
    EXPECT_TRUE(toast_text.empty());
    show_labels_and_parts_list = true;
    frame({0, 0}, false, [] { parts_list_window(); });
    ImGuiWindow* w = ImGui::FindWindowByName("Parts list");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->Active);
}

TEST_F(ExplodeUi, TextureRowNamesWhereAnInheritedTextureComesFrom) {
    scene_models.push_back(five_part_group());
    SceneMesh& m = scene_models[0];
    // Node 0 is the parent of part 1. The checks go up step by step: the group's texture first,
    // then nothing at all, then the model's.
    m.nodeTextures[0].ref = "media:textures/steel.jpg";  // the group
    EXPECT_EQ(inherited_texture_source(0, 1), "part 0");
    m.nodeTextures[0].ref.clear();
    EXPECT_EQ(inherited_texture_source(0, 1), "");
    m.modelTexture.ref = "media:textures/brick_red.jpg";
    EXPECT_EQ(inherited_texture_source(0, 1), "the model");
    EXPECT_EQ(texture_display_name("user:textures/Rust Plate.png"), "Rust Plate");

    // A part's own texture must survive when the texture is removed from the model as a whole.
    m.nodeTextures[2].ref = "media:textures/steel.jpg";
    select_only(ItemKind::model, 0, -1);
    remove_texture_of_selection();
    EXPECT_TRUE(m.modelTexture.ref.empty());
    EXPECT_EQ(m.nodeTextures[2].ref, "media:textures/steel.jpg");

    // The row draws for a part; it shows nothing for a cloud.
    select_only(ItemKind::part, 0, 1);
    frame({0, 0}, false, [] {
        ImGui::Begin("row");
        texture_row();
        ImGui::End();
    });
}

TEST_F(ExplodeUi, StepPickerTakesOnlyACadSelection) {
    SceneMesh ten = make_model({-1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {false, true, true, true, true, true, true, true, true, true});
    ten.name = "rig";
    scene_models.push_back(ten);
    make_layers({3});
    // Starting values that a refused selection must leave untouched, along with scene_modified.
    std::string model = "rig";
    int32_t node = 2;
    select_only(ItemKind::cloud, 0, -1);
    scene_modified = false;
    EXPECT_FALSE(use_selection_as_step_target(model, node));
    EXPECT_EQ(model, "rig");
    EXPECT_EQ(node, 2);
    EXPECT_FALSE(scene_modified);
    select_only(ItemKind::part, 0, 3);
    EXPECT_TRUE(use_selection_as_step_target(model, node));
    EXPECT_EQ(node, 3);
    EXPECT_TRUE(scene_modified);
    select_only(ItemKind::model, 0, -1);
    EXPECT_TRUE(use_selection_as_step_target(model, node));
    // -1 stands for the whole model, so choosing the model replaces the part picked before.
    EXPECT_EQ(node, -1);

    EXPECT_EQ(step_target_text("rig", 3), "part 3");
    // Node 12 is past the ten nodes, so the text falls back to the model's name; only an unknown
    // model gives "(no part)".
    EXPECT_EQ(step_target_text("rig", 12), "rig");  // the model has 10 nodes now
    EXPECT_EQ(step_target_text("rig", -1), "rig");
    EXPECT_EQ(step_target_text("gone", 1), "(no part)");
}

}  // namespace
