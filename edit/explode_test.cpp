// Explode offsets, amounts, the animation and the trace lines on small
// fixture hierarchies of unit cubes; and the Explode tab's actions.

#include <cmath>

#include <gtest/gtest.h>

#include "edit/explode_test_scene.h"
#include "scene/undo.h"

namespace {

// Wrapper (0) > sub-group (1) > four parts at +-2 along X and Y.
SceneMesh wrapped_four() {
    // The four places balance around the origin, so the model's middle is (0, 0, 0) and each
    // part's way out is its own position.
    static const glm::vec3 p[] = {{2, 0, 0}, {-2, 0, 0}, {0, 2, 0}, {0, -2, 0}};
    return placed_model("m", {-1, 0, 1, 1, 1, 1}, {nullptr, nullptr, &p[0], &p[1], &p[2], &p[3]});
}

// The top group has a single child group, so spreading its direct children would move nothing
// apart. The offsets must come from the four parts, nodes 2 to 5, measured from the model's
// middle: the part at (2, 0, 0) gets (2, 0, 0).
TEST_F(ExplodeTest, WrapperGroupsAreLookedThroughFromTheModelsMiddle) {
    scene_models.push_back(wrapped_four());
    ExplodeState e = explode_of("m", -1);
    compute_explode_offsets(e);
    ASSERT_EQ(e.offsets.size(), 4u);
    expect_vec_near(e.offsets.at(2), {2, 0, 0}, 1e-5f);
    expect_vec_near(e.offsets.at(3), {-2, 0, 0}, 1e-5f);
    expect_vec_near(e.offsets.at(4), {0, 2, 0}, 1e-5f);
    expect_vec_near(e.offsets.at(5), {0, -2, 0}, 1e-5f);
}

TEST_F(ExplodeTest, NothingSpreadsInAOnePartGroupOrAtTheMiddle) {
    // The second part is 0.00001 beside the first. The diagonal of a unit cube is about 1.73, so
    // the limit is about 0.00017 and both parts count as being at the middle.
    static const glm::vec3 origin(0.0f), beside(0.00001f, 0.0f, 0.0f);
    struct Case {
        const char* what;
        SceneMesh model;
    };
    const Case cases[] = {
        {"one part in its group", placed_model("m", {-1, 0}, {nullptr, &origin})},
        {"two parts within diag x 1e-4 of the middle", placed_model("m", {-1, 0, 0}, {nullptr, &origin, &beside})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Copies the case's model in and drops the one before it, so each case starts with a
        // single model.
        scene_models = {c.model};
        ExplodeState e = explode_of("m", -1);
        compute_explode_offsets(e);
        EXPECT_TRUE(e.offsets.empty());
    }
}

// Group G_L holds part P_L and group G_{L+1}, nine levels deep: the nested
// explode gives level L the spread 0.6^L down to the seventh level (L = 6).
TEST_F(ExplodeTest, NestedLevelsSpreadLessDownToTheSeventh) {
    std::vector<int32_t> parents;
    std::vector<const glm::vec3*> places;
    // places keeps pointers into this vector, so it must not reallocate while it grows: 32 slots
    // are reserved and 11 are used. It is cleared first because a static vector keeps its contents
    // if the test runs again.
    static std::vector<glm::vec3> spots;
    spots.clear();
    spots.reserve(32);
    std::vector<int32_t> part_of_level, group_of_level;
    int32_t group = -1;
    // Each round adds a group and then its part, so level L has its group at node 2L and its part
    // at node 2L + 1. The group then becomes the parent for the next round.
    for (int level = 0; level <= 9; ++level) {
        parents.push_back(group);
        places.push_back(nullptr);
        const int32_t g = int32_t(parents.size()) - 1;
        group_of_level.push_back(g);
        // x steps by -4 per level and y cycles through 0, 1 and 2, so the parts do not share one
        // line.
        spots.push_back(glm::vec3(-4.0f * float(level + 1), float(level % 3), 0.0f));
        parents.push_back(g);
        places.push_back(&spots.back());
        part_of_level.push_back(int32_t(parents.size()) - 1);
        group = g;
    }
    // The last group's second part, far to one side, so that each group's
    // middle stands apart from the middle of the group above.
    spots.push_back(glm::vec3(-100.0f, 0.0f, 0.0f));
    parents.push_back(group);
    places.push_back(&spots.back());
    scene_models.push_back(placed_model("m", parents, places));
    const SceneMesh& m = scene_models[0];

    ExplodeState e = explode_of("m", -1, 1);
    e.spread = 1.0f;
    compute_explode_offsets(e);
    float spread = 1.0f;
    // Runs two levels past the last one that spreads, so that levels 7 and 8 are seen to have no
    // offset.
    for (int level = 0; level <= 8; ++level) {
        SCOPED_TRACE(level);
        // The top group is looked through: level 0 is its children.
        const int32_t p = part_of_level[size_t(level)];
        const int32_t parent = group_of_level[size_t(level)];
        if (level > 6) {
            EXPECT_EQ(e.offsets.count(p), 0u);
            continue;
        }
        ASSERT_EQ(e.offsets.count(p), 1u);
        // The offset is the way from the group's pivot to the part's pivot, scaled by the level: 1
        // at level 0, 0.6 at level 1, 0.36 at level 2. The factor shrinks after the check, so
        // level 0 uses the full spread.
        expect_vec_near(e.offsets.at(p), spread * (m.nodePivot[size_t(p)] - m.nodePivot[size_t(parent)]), 1e-4f);
        spread *= 0.6f;
    }
}

TEST_F(ExplodeTest, AlongYOnlyMovesAlongYApart) {
    // All three parts also lie off the middle in x or z, so the zero checks below would catch a
    // direction that was not cut down to Y.
    static const glm::vec3 p[] = {{1, 2, 1}, {-1, -2, 0}, {3, 1, -1}};
    scene_models.push_back(placed_model("m", {-1, 0, 0, 0}, {nullptr, &p[0], &p[1], &p[2]}));
    ExplodeState e = explode_of("m", -1);
    e.dir = 2;
    compute_explode_offsets(e);
    ASSERT_EQ(e.offsets.size(), 3u);
    // Compared exactly, not within a tolerance: the other two components must be 0.
    for (const auto& [n, o] : e.offsets) {
        EXPECT_EQ(o.x, 0.0f);
        EXPECT_EQ(o.z, 0.0f);
    }
    EXPECT_GT(e.offsets.at(1).y, 0.0f);  // above the middle: up
    EXPECT_LT(e.offsets.at(2).y, 0.0f);  // below: down
}

TEST_F(ExplodeTest, RecomputingKeepsTheAmountAndAmountsClamp) {
    scene_models.push_back(five_part_group());
    ExplodeState e = explode_of("rig", -1);
    compute_explode_offsets(e);
    apply_explode_amount(e, 0.5f);
    e.spread = 3.0f;
    // Recomputing while the parts are half out must pose them again with the new offsets.
    // Otherwise they would stand at half the old spread while applied still says 0.5.
    compute_explode_offsets(e);
    EXPECT_FLOAT_EQ(e.applied, 0.5f);
    expect_vec_near(scene_models[0].nodeEdits[1].pos, 0.5f * e.offsets.at(1), 1e-5f);

    // Above 1 the amount is cut to 1, so the part stands at its full offset and no further.
    apply_explode_amount(e, 1.4f);
    EXPECT_FLOAT_EQ(e.applied, 1.0f);
    expect_vec_near(scene_models[0].nodeEdits[1].pos, e.offsets.at(1), 1e-5f);
    scene_modified = false;
    // The amount is already 1, so the call must not mark the scene as changed.
    apply_explode_amount(e, 1.0f);
    EXPECT_FALSE(scene_modified);
    // At 0 the edit position is back to zero, with nothing left over from the steps before.
    apply_explode_amount(e, 0.0f);
    expect_vec_near(scene_models[0].nodeEdits[1].pos, glm::vec3(0.0f), 1e-5f);
}

TEST_F(ExplodeTest, AnimationPassesHalfWayAtHalfTimeAndLandsExactly) {
    scene_models.push_back(five_part_group());
    explodes.push_back(explode_of("rig", -1));
    compute_explode_offsets(explodes[0]);
    start_explode_animation(0, 1.0f, 1.2f);
    // Six ticks of 0.1 s are 0.6 s, half of the 1.2 s, where the amount must be 0.5.
    for (int i = 0; i < 6; ++i) tick_explode_animation(0.1f);
    EXPECT_NEAR(explodes[0].applied, 0.5f, 1e-5f);
    EXPECT_EQ(explode_animation_index, 0);
    // Seven more ticks make 1.3 s, past the end, so the amount is exactly 1 and the index is
    // released.
    for (int i = 0; i < 7; ++i) tick_explode_animation(0.1f);
    EXPECT_EQ(explodes[0].applied, 1.0f);
    EXPECT_EQ(explode_animation_index, -1);

    start_explode_animation(5, 0.0f, 1.0f);  // outside the list: ignored
    EXPECT_EQ(explode_animation_index, -1);
    // With a duration of 0 the first tick must already land on the target.
    start_explode_animation(0, 0.0f, 0.0f);
    tick_explode_animation(0.01f);
    EXPECT_EQ(explodes[0].applied, 0.0f);
}

TEST_F(ExplodeTest, TraceLinesOnlyWhenOutAndShown) {
    scene_models.push_back(five_part_group());
    explodes.push_back(explode_of("rig", -1));
    compute_explode_offsets(explodes[0]);
    // Just over zero but still too small to draw: the parts count as being home.
    apply_explode_amount(explodes[0], 0.0009f);
    EXPECT_TRUE(explode_trace_segments().empty());
    apply_explode_amount(explodes[0], 1.0f);
    const std::vector<glm::vec3> lines = explode_trace_segments();
    // Five parts give five segments of two points each, home first and then the place where the
    // part stands now.
    ASSERT_EQ(lines.size(), 10u);
    expect_vec_near(lines[0], {2, 0, 0}, 1e-4f);  // home of part 1
    expect_vec_near(lines[1], glm::vec3(2, 0, 0) + explodes[0].offsets.at(1), 1e-4f);
    // Hiding the model and switching the lines off are tested apart, each while the explode is
    // fully out.
    scene_models[0].visible = false;
    EXPECT_TRUE(explode_trace_segments().empty());
    scene_models[0].visible = true;
    explodes[0].lines = false;
    EXPECT_TRUE(explode_trace_segments().empty());
}

// A stored node the model no longer has explodes the whole model.
TEST_F(ExplodeTest, NodeOutsideTheTreeExplodesTheWholeModel) {
    // Nine parts under one group make ten nodes, so the stored node 99 is well outside the tree.
    static const glm::vec3 p[] = {{2, 0, 0}, {-2, 0, 0}, {0, 2, 0}, {0, -2, 0}, {1, 1, 0},
                                  {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {0, 0, 2}};
    scene_models.push_back(
        placed_model("m", {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {nullptr, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7], &p[8]}));
    ASSERT_EQ(scene_models[0].hierarchy.size(), 10u);
    ExplodeState whole = explode_of("m", -1);
    compute_explode_offsets(whole);
    ExplodeState stale = explode_of("m", 99);
    compute_explode_offsets(stale);
    EXPECT_EQ(stale.offsets.size(), 9u);
    // Comparing with a whole-model explode checks the offsets themselves, not only how many there
    // are.
    EXPECT_EQ(stale.offsets, whole.offsets);
}

TEST_F(ExplodeTest, WithoutItsModelOnlyTheAmountIsStored) {
    ExplodeState e = explode_of("gone", -1);
    // A made-up offset shows that computing without a model leaves the stored offsets alone and
    // does not clear them.
    e.offsets[0] = glm::vec3(1.0f);
    compute_explode_offsets(e);
    EXPECT_EQ(e.offsets.size(), 1u);
    // The amount is clamped from 2 to 1 even though there is no part to move.
    apply_explode_amount(e, 2.0f);
    EXPECT_EQ(e.applied, 1.0f);
}

// ---- The Explode tab's actions -------------------------------------------------

TEST_F(ExplodeTest, OnePartOfAFivePartGroupMakesExplodeOne) {
    scene_models.push_back(five_part_group());
    // A single part is selected, and its whole group is what gets exploded: node 0 is stored and
    // all five parts have offsets.
    select_only(ItemKind::part, 0, 3);
    ASSERT_TRUE(add_explode_from_selection());
    ASSERT_EQ(explodes.size(), 1u);
    EXPECT_EQ(explodes[0].name, "Explode 1");
    EXPECT_EQ(explodes[0].node, 0);  // the part's group
    EXPECT_EQ(explodes[0].offsets.size(), 5u);
    EXPECT_NE(explodes[0].uid, 0);
    EXPECT_EQ(selected_explode, 0);
    // Adding an explode also starts its animation towards 1 over 1.2 s, as the next lines check.
    EXPECT_EQ(explode_animation_index, 0);
    EXPECT_EQ(explode_animation.to, 1.0f);
    EXPECT_EQ(explode_animation.duration, 1.2f);
    // Adding and animating together make one undo step.
    EXPECT_EQ(undo_stack.size(), 1u);
    EXPECT_TRUE(scene_modified);
}

TEST_F(ExplodeTest, PartsOfAnotherModelAreLeftOutAndSaidSo) {
    scene_models.push_back(five_part_group());
    scene_models.push_back(five_part_group());
    // Explodes find their model by name, and both copies are called "rig" until this line.
    scene_models[1].name = "other";
    // The last one picked is the primary: its model's parts explode.
    select_only(ItemKind::part, 1, 3);
    toggle_item_selection(ItemKind::part, 0, 1);
    toggle_item_selection(ItemKind::part, 0, 2);
    ASSERT_TRUE(add_explode_from_selection());
    ASSERT_EQ(explodes.size(), 1u);
    EXPECT_EQ(explodes[0].model, "rig");
    // With several parts picked they are listed in nodes, here the two from "rig"; the one from
    // "other" is counted in the message.
    EXPECT_EQ(explodes[0].nodes.size(), 2u);
    EXPECT_EQ(toast_text, "1 selected item(s) in other models / clouds left out");
}

TEST_F(ExplodeTest, NothingToSpreadTakesItsUndoStepBack) {
    static const glm::vec3 origin(0.0f);
    // A group with one part has nothing to move apart, so no explode may stay behind and the undo
    // step must be gone too.
    scene_models.push_back(placed_model("m", {-1, 0}, {nullptr, &origin}));
    select_only(ItemKind::part, 0, 1);
    EXPECT_FALSE(add_explode_from_selection());
    EXPECT_TRUE(explodes.empty());
    EXPECT_TRUE(undo_stack.empty());
    EXPECT_EQ(toast_text, "Nothing to explode there: the group has only one part.\nSelect a bigger group, or several parts.");
    // With no selection the message asks for one, instead of saying that the group is too small.
    clear_selection();
    EXPECT_FALSE(add_explode_from_selection());
    EXPECT_EQ(toast_text, "Select a CAD model or group to explode (or several parts)");
}

// Recording opens the explode fully, lets the parts be moved, and on stopping adds each node's
// move to its offset.
TEST_F(ExplodeTest, RecordedMovesAddToTheOffsets) {
    scene_models.push_back(five_part_group());
    explodes.push_back(explode_of("rig", -1));
    compute_explode_offsets(explodes[0]);
    const glm::vec3 before = explodes[0].offsets.at(1);
    // The amount jumps to 1 at once, with no ticks, so that moves are measured from the fully open
    // pose.
    start_recording_explode(0);
    EXPECT_EQ(recording_explode, 0);
    EXPECT_EQ(explodes[0].applied, 1.0f);
    scene_models[0].nodeEdits[1].pos.z += 2.0f;
    // Node 0 had no offset before, so its move must create one.
    scene_models[0].nodeEdits[0].pos.x += 1.0f;  // the group itself: a new entry
    stop_recording_explode();
    EXPECT_EQ(recording_explode, -1);
    expect_vec_near(explodes[0].offsets.at(1), before + glm::vec3(0, 0, 2), 1e-5f);
    expect_vec_near(explodes[0].offsets.at(0), glm::vec3(1, 0, 0), 1e-5f);
    // Collapsing takes the recorded 2 along Z back as well, because it is now part of the offset.
    apply_explode_amount(explodes[0], 0.0f);
    expect_vec_near(scene_models[0].nodeEdits[1].pos, glm::vec3(0.0f), 1e-5f);
}

TEST_F(ExplodeTest, DockToggleOfAnExplodeWithoutItsModelCanBeUndone) {
    explodes.push_back(explode_of("gone", -1));
    // Nothing on screen can move, yet the amount changes, so the toggle still needs its own undo
    // step.
    toggle_explode(0);
    ASSERT_EQ(undo_stack.size(), 1u);
    // Twenty ticks are 2 s, enough for the animation to finish before the undo.
    for (int i = 0; i < 20; ++i) tick_explode_animation(0.1f);
    EXPECT_EQ(explodes[0].applied, 1.0f);
    undo();
    EXPECT_EQ(explodes[0].applied, 0.0f);
}

TEST_F(ExplodeTest, DeleteCollapsesFirst) {
    scene_models.push_back(five_part_group());
    explodes.push_back(explode_of("rig", -1));
    compute_explode_offsets(explodes[0]);
    apply_explode_amount(explodes[0], 1.0f);
    selected_explode = 0;
    // The parts must go home before the entry disappears, since its offsets are what tells how far
    // to move them back.
    delete_explode(0);
    EXPECT_TRUE(explodes.empty());
    EXPECT_EQ(selected_explode, -1);
    expect_vec_near(scene_models[0].nodeEdits[1].pos, glm::vec3(0.0f), 1e-5f);
    // One undo brings back the entry, its amount and the open pose together.
    undo();
    ASSERT_EQ(explodes.size(), 1u);
    EXPECT_EQ(explodes[0].applied, 1.0f);
    expect_vec_near(scene_models[0].nodeEdits[1].pos, explodes[0].offsets.at(1), 1e-5f);
}

}  // namespace
