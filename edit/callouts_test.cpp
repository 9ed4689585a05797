// Callouts without a window: names, the highlight and the selection it
// follows, which labels can be drawn, numbering an explode's parts; and the
// parts list's rows and CSV file.

#include <cmath>

#include <gtest/gtest.h>

#include "edit/explode_test_scene.h"
#include "edit/parts_list.h"
#include "tests/support/temp_dir.h"

namespace {

// Text stays empty unless a test sets it, so the name falls back to the part or model; number 0
// makes a plain label that the parts list leaves out.
Callout callout_on(const std::string& model, int32_t node, int32_t uid, int32_t number = 0) {
    Callout c;
    c.uid = uid;
    c.model = model;
    c.node = node;
    c.number = number;
    return c;
}

// Model "rig": group 0 > sub-group 6 > part 7, beside parts 1..5.
SceneMesh rig_with_subgroup() {
    // The first five positions belong to parts 1 to 5 and the last to part 7. The two null entries
    // in the call stand at the indices of groups 0 and 6, and the parent list puts 7 under 6 and 6
    // under 0.
    static const glm::vec3 p[] = {{2, 0, 0}, {-2, 0, 0}, {0, 2, 0}, {0, -2, 0}, {0, 0, 3}, {5, 5, 0}};
    return placed_model("rig", {-1, 0, 0, 0, 0, 0, 0, 6}, {nullptr, &p[0], &p[1], &p[2], &p[3], &p[4], nullptr, &p[5]});
}

// callout_inputs is a global that the base fixture knows nothing of here, so it is put back after
// each test. Left in presentation mode, a later toggle would no longer select the callout's part.
struct Callouts : ExplodeTest {
    void TearDown() override {
        callout_inputs = CalloutInputs{};
        ExplodeTest::TearDown();
    }
};

TEST_F(Callouts, NamesFallBackFromTextToPartToModel) {
    scene_models.push_back(rig_with_subgroup());
    // A node with an empty name is called by its index plus one, so node 3 becomes "node 4".
    scene_models[0].hierarchy[3].name = "";
    struct Case {
        Callout c;
        const char* name;
    };
    Callout with_text = callout_on("rig", 1, 1);
    with_text.text = "Bolt";
    // The rig has nodes 0 to 7. Node 12 lies outside it and -1 means the whole model, so both take
    // the model's name, while "gone" matches no model and falls back to the name stored in the
    // callout.
    const Case cases[] = {
        {with_text, "Bolt"},
        {callout_on("rig", 2, 2), "part 2"},
        {callout_on("rig", 3, 3), "node 4"},
        {callout_on("rig", 12, 4), "rig"},
        {callout_on("rig", -1, 5), "rig"},
        {callout_on("gone", 2, 6), "gone"},
    };
    for (const Case& c : cases) EXPECT_EQ(callout_name(c.c), c.name);
}

TEST_F(Callouts, SelectionHighlightsTheNearestLabelledGroupAbove) {
    scene_models.push_back(rig_with_subgroup());
    make_layers({4});
    callouts = {callout_on("rig", 0, 11), callout_on("rig", 1, 12)};
    select_only(ItemKind::part, 0, 7);  // two levels below the labelled group 0
    follow_selection_with_highlight(false);
    EXPECT_EQ(highlighted_callout, 11);
    EXPECT_TRUE(callout_scroll_pending);
    // Part 1 carries callout 12 itself, which is found before the search climbs to callout 11 on
    // group 0.
    select_only(ItemKind::part, 0, 1);
    follow_selection_with_highlight(false);
    EXPECT_EQ(highlighted_callout, 12);
    select_only(ItemKind::cloud, 0, -1);
    follow_selection_with_highlight(false);
    EXPECT_EQ(highlighted_callout, 0);
    // The model as a whole has no label of its own.
    select_only(ItemKind::model, 0, -1);
    // The search starts at -1 and goes upwards, so the label on group 0 is not reached.
    follow_selection_with_highlight(false);
    EXPECT_EQ(highlighted_callout, 0);
    // A hidden callout is passed over.
    callouts[1].visible = false;
    // The selection last seen was the whole model, so this counts as a change and the search runs
    // again. It passes hidden callout 12 on part 1 and climbs to 11.
    select_only(ItemKind::part, 0, 1);
    follow_selection_with_highlight(false);
    EXPECT_EQ(highlighted_callout, 11);
}

TEST_F(Callouts, ToggleSelectsThePartAndOffLeavesTheSelection) {
    scene_models.push_back(rig_with_subgroup());
    // One callout for each outcome of a toggle: a node that exists, a node beyond the eight of the
    // rig, and a model that is not in the scene.
    callouts = {callout_on("rig", 6, 21), callout_on("rig", 40, 22), callout_on("gone", 1, 23)};
    toggle_callout_highlight(21);
    EXPECT_EQ(highlighted_callout, 21);
    EXPECT_EQ(selection.kind, ItemKind::part);
    EXPECT_EQ(selection.node, 6);
    EXPECT_TRUE(reveal_selection);
    // The second toggle of the same uid turns the highlight off and drops the scroll request, but
    // node 6 stays selected.
    toggle_callout_highlight(21);
    EXPECT_EQ(highlighted_callout, 0);
    EXPECT_FALSE(callout_scroll_pending);
    EXPECT_EQ(selection.node, 6);
    toggle_callout_highlight(22);  // a node outside the model: the model
    EXPECT_EQ(selection.kind, ItemKind::model);
    // Cleared so that an empty selection after the next toggle proves that it selected nothing.
    clear_selection();
    toggle_callout_highlight(23);  // its model is gone: highlighted, nothing selected
    EXPECT_EQ(highlighted_callout, 23);
    EXPECT_EQ(selection.kind, ItemKind::none);
    callout_inputs.presenting = true;
    // The highlight passes straight from 23 to 21 without going off between. Callout 21 has a part
    // to select, so the empty selection comes from presentation mode alone.
    toggle_callout_highlight(21);
    EXPECT_EQ(highlighted_callout, 21);
    EXPECT_EQ(selection.kind, ItemKind::none);
}

TEST_F(Callouts, LabelsOfHiddenOrMissingThingsAreNotDrawn) {
    scene_models.push_back(rig_with_subgroup());
    glm::vec2 at;
    EXPECT_TRUE(callout_anchor(callout_on("rig", 6, 1), kEditViewWidth, kEditViewHeight, at));
    EXPECT_TRUE(callout_anchor(callout_on("rig", -1, 1), kEditViewWidth, kEditViewHeight, at));
    EXPECT_FALSE(callout_anchor(callout_on("rig", 30, 1), kEditViewWidth, kEditViewHeight, at));
    EXPECT_FALSE(callout_anchor(callout_on("gone", 1, 1), kEditViewWidth, kEditViewHeight, at));
    // Group 6 has no mesh of its own, so hiding part 7 leaves nothing visible under it for the
    // label to point at.
    scene_models[0].nodeHidden[7] = 1;  // the group's only part
    update_model_nodes(scene_models[0]);
    EXPECT_FALSE(callout_anchor(callout_on("rig", 6, 1), kEditViewWidth, kEditViewHeight, at));
    scene_models[0].nodeHidden[7] = 0;
    update_model_nodes(scene_models[0]);
    EXPECT_TRUE(callout_anchor(callout_on("rig", 6, 1), kEditViewWidth, kEditViewHeight, at));
    scene_models[0].visible = false;
    EXPECT_FALSE(callout_anchor(callout_on("rig", 6, 1), kEditViewWidth, kEditViewHeight, at));
}

TEST_F(Callouts, PressUnderFourPixelsIsAClick) {
    // Squared distances are compared with 16: 3 pixels give 9, a click, and 6 pixels give 36, a
    // drag.
    EXPECT_TRUE(callout_press_is_click(3.0f * 3.0f));
    EXPECT_FALSE(callout_press_is_click(6.0f * 6.0f));
    // Each axis is clamped alone: x 0 rises to 10 and y 50 falls to 20.
    EXPECT_EQ(nearest_point_in_rect({0, 50}, {10, 10}, {30, 20}), glm::vec2(10, 20));
}

TEST_F(Callouts, NumberingTwiceAddsNoSecondCallout) {
    scene_models.push_back(five_part_group());
    ExplodeState e = explode_of("rig", -1);
    // The offsets must exist first, because numbering goes through the nodes that the explode
    // moves.
    compute_explode_offsets(e);
    // Node 2 is labelled already, so four of the five parts get callouts, numbered 8 to 11 after
    // its 7.
    callouts = {callout_on("rig", 2, 99, 7)};
    EXPECT_EQ(number_explode_parts(e), 4);
    ASSERT_EQ(callouts.size(), 5u);
    EXPECT_EQ(callouts[1].node, 1);
    EXPECT_EQ(callouts[1].number, 8);  // after the largest number
    EXPECT_EQ(callouts[4].number, 11);
    // The label's direction comes from its number: 8 gives the angle 7.2 radians, whose cosine of
    // about 0.61 times 60 pixels is about 36.5.
    EXPECT_FLOAT_EQ(callouts[1].offset.x, std::cos(0.9f * 8.0f) * 60.0f);
    EXPECT_TRUE(show_labels_and_parts_list);
    EXPECT_EQ(number_explode_parts(e), 0);
    EXPECT_EQ(callouts.size(), 5u);
    // Each call pushes its undo entry before it looks for parts, so the second call leaves one
    // although it adds nothing.
    EXPECT_EQ(undo_stack.size(), 2u);
}

TEST_F(Callouts, AddingNeedsACadSelection) {
    scene_models.push_back(five_part_group());
    make_layers({2});
    select_only(ItemKind::cloud, 0, -1);
    EXPECT_FALSE(add_callout_on_selection());
    EXPECT_EQ(toast_text, "Select a CAD part, group or model");
    select_only(ItemKind::part, 0, 2);
    EXPECT_TRUE(add_callout_on_selection());
    ASSERT_EQ(callouts.size(), 1u);
    EXPECT_EQ(callouts[0].model, "rig");
    EXPECT_EQ(callouts[0].node, 2);
    EXPECT_EQ(callouts[0].offset, glm::vec2(70, -50));
    EXPECT_TRUE(show_labels_and_parts_list);
}

// ---- The parts list -------------------------------------------------------------

TEST_F(Callouts, PartsListSortsByNumberAndQuotesNames) {
    scene_models.push_back(five_part_group());
    // Covers both characters that matter in a CSV field: the comma stays inside the quoted field,
    // and the double quotes are written as single ones.
    scene_models[0].hierarchy[2].name = "Flange \"A\", left";
    // Stored in the order 3, 1, 2 to make the sort visible; the fourth has number 0 and gets no
    // row.
    callouts = {callout_on("rig", 1, 1, 3), callout_on("rig", 2, 2, 1), callout_on("gone", 4, 3, 2),
                callout_on("rig", 3, 4, 0)};
    const std::vector<const Callout*> rows = parts_list_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->number, 1);
    EXPECT_EQ(rows[2]->number, 3);
    TempDir dir;
    const std::string path = dir.file("parts_list.csv");
    std::string error;
    ASSERT_TRUE(write_parts_list_csv(path, error)) << error;
    EXPECT_EQ(read_file_bytes(path), "No.,Part\n1,\"Flange 'A', left\"\n2,\"gone\"\n3,\"part 1\"\n");
    // The folder does not exist, so the file cannot be opened and the reason comes back in error.
    EXPECT_FALSE(write_parts_list_csv(dir.file("no such folder/list.csv"), error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
