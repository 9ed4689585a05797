/*
 * Drives undo, redo and the spring-back return on a small scene and checks the resulting lists,
 * poses, selection and status message. A test records first, then edits the scene data directly,
 * because an entry holds the state at the moment of the push; undo() and redo() then swap that
 * state with the current one. Stacks, selection and scene lists are globals, so the fixture
 * empties its share of them around each test. The spring-back tests end a drag with
 * commit_move_undo_at and step the animation with tick_pose_animation_at, passing the time in so
 * that nothing waits on a clock.
 */
#include "scene/undo.h"

#include <functional>

#include <gtest/gtest.h>

#include "scene/cloud_transform.h"
#include "scene/test_support.h"

namespace {

// Wraps the base fixture: reset() runs after the base SetUp and before the base TearDown, so it
// works while the base's scene is in place.
struct UndoTest : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        reset();
    }
    void TearDown() override {
        reset();
        SceneTest::TearDown();
    }
    static void reset() {
        undo_stack.clear();
        redo_stack.clear();
        spring_back = false;
        pivot_edit_mode = false;
        drag_in_progress = false;
        // A fresh object stops a return still running, drops its pairs and puts the duration back
        // to 0.35 s.
        pose_animation = PoseAnimation{};
        callouts.clear();
        joints.clear();
        explodes.clear();
        spotlights.clear();
        scene_cameras.clear();
        scene_sounds.clear();
        splines.clear();
        scene_folders.clear();
    }
};

// Three models of three nodes each: a root with two children.
void add_models(int n) {
    // Models are appended, but names count from 0 on every call, so a second call without clearing
    // scene_models would repeat them.
    for (int i = 0; i < n; ++i) {
        scene_models.push_back(make_model({-1, 0, 0}, {false, true, true}));
        scene_models.back().name = "model " + std::to_string(i);
    }
}

TEST_F(UndoTest, OneHundredAndOnePushesKeepOneHundred) {
    for (int i = 0; i < 101; ++i) {
        // Push number i records a list of i callouts, so the size tells later which entry an undo
        // restored.
        callouts.resize(static_cast<size_t>(i));
        push_undo_callouts();
    }
    // The live list has to differ from the newest recording, which holds 100 callouts, or the
    // first undo would change nothing.
    callouts.resize(101);
    EXPECT_EQ(undo_stack.size(), kUndoLimit);
    // The pushes recorded sizes 0 to 100 and the limit dropped size 0. These undos therefore
    // restore 100, 99 and so on down to 1, and each leaves a counter-entry on redo_stack.
    for (int i = 0; i < 100; ++i) undo();
    // The oldest recording (an empty list) fell off: the last undo restores
    // the second one.
    EXPECT_EQ(callouts.size(), 1u);
    EXPECT_EQ(toast_text, "Undo callout edit");
    // With the stack empty, undo only reports; the 100 redo entries stay as they were.
    undo();
    EXPECT_EQ(toast_text, "Nothing to undo");
    EXPECT_EQ(redo_stack.size(), 100u);
}

TEST_F(UndoTest, RecordingAfterUndoEmptiesRedo) {
    push_undo_callouts();
    callouts.resize(2);
    undo();
    ASSERT_EQ(redo_stack.size(), 1u);
    // A push of a different list empties redo as well: the redo entries continue from a history
    // that this new step has replaced.
    push_undo_sounds();
    EXPECT_TRUE(redo_stack.empty());
    redo();
    EXPECT_EQ(toast_text, "Nothing to redo");
}

TEST_F(UndoTest, StaleStampsAreDroppedUntilNothingIsLeft) {
    make_layers({4, 4});
    add_models(1);
    push_undo_callouts();
    push_undo_model_tree(0);
    // push_undo_selection_move pushes nothing without a valid primary selection, so the third
    // entry depends on this call.
    select_item(ItemKind::model, 0, -1);
    push_undo_selection_move();
    ASSERT_EQ(undo_stack.size(), 3u);
    // Entries keep the item_stamp they were made under, so all three go stale together, even the
    // callout list, which names no layer. The single undo() below drops them one after another,
    // and dropped entries leave nothing on redo_stack.
    remove_cloud(1);  // moves item_stamp on
    undo();
    EXPECT_EQ(toast_text, "Nothing to undo");
    EXPECT_TRUE(undo_stack.empty());
    EXPECT_TRUE(redo_stack.empty());
}

// Each list recording restores its list and names itself in the message.
TEST_F(UndoTest, ListSnapshotsRestoreWithTheirLabels) {
    add_models(1);
    // One row per recording function: record pushes the entry, edit grows the same list, and size
    // reads it back.
    struct Case {
        const char* label;
        std::function<void()> record;
        std::function<void()> edit;
        std::function<size_t()> size;
    };
    // The rows share one scene and run in order. The first explode row ends with its redo, leaving
    // two entries in the list, so the second clears explodes before it records.
    const Case cases[] = {
        {"callout edit", push_undo_callouts, [] { callouts.resize(3); }, [] { return callouts.size(); }},
        {"camera", push_undo_cameras, [] { scene_cameras.resize(2); }, [] { return scene_cameras.size(); }},
        {"sound", push_undo_sounds, [] { scene_sounds.resize(2); }, [] { return scene_sounds.size(); }},
        {"light", push_undo_lights, [] { spotlights.resize(2); }, [] { return spotlights.size(); }},
        {"measurement", push_undo_measurements, [] { measurements.resize(4); }, [] { return measurements.size(); }},
        {"spline edit", push_undo_splines, [] { splines.resize(1); }, [] { return splines.size(); }},
        {"explode", [] { push_undo_explodes(0); }, [] { explodes.resize(2); }, [] { return explodes.size(); }},
        // An explode whose model is gone: the list alone.
        {"explode", [] { explodes.clear(); push_undo_explodes(-1); }, [] { explodes.resize(3); }, [] { return explodes.size(); }},
        {"folder edit", push_undo_folders, [] { scene_folders.resize(2); }, [] { return scene_folders.size(); }},
        {"joint edit", [] { push_undo_joints(0); }, [] { joints.resize(1); }, [] { return joints.size(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.record();
        c.edit();
        // For callouts this is 3: undo must return to the recorded 0 and redo to this size, which
        // the counter-entry captured.
        const size_t edited = c.size();
        undo();
        EXPECT_EQ(toast_text, std::string("Undo ") + c.label);
        EXPECT_EQ(c.size(), 0u);
        redo();
        EXPECT_EQ(toast_text, std::string("Redo ") + c.label);
        EXPECT_EQ(c.size(), edited);
    }
}

TEST_F(UndoTest, JointEditUndoRestoresTheTreeToo) {
    add_models(4);
    // A valid index puts the joint list and the tree of model 3 into one entry, so a single undo()
    // must revert the joint, the part's position and the hidden flag together.
    push_undo_joints(3);
    joints.push_back(Joint{});
    SceneMesh& m = scene_models[3];
    m.nodeEdits[1].pos = glm::vec3(2.0f, 0.0f, 0.0f);
    m.nodeHidden[2] = 1;
    undo();
    EXPECT_EQ(toast_text, "Undo joint edit");
    EXPECT_TRUE(joints.empty());
    EXPECT_EQ(scene_models[3].nodeEdits[1].pos, glm::vec3(0.0f));
    EXPECT_EQ(scene_models[3].nodeHidden[2], 0);
    // Redo brings both back.
    redo();
    EXPECT_EQ(joints.size(), 1u);
    EXPECT_EQ(scene_models[3].nodeEdits[1].pos.x, 2.0f);
}

TEST_F(UndoTest, UndoingASpotlightAdditionClearsItsSelection) {
    push_undo_lights();
    spotlights.push_back(SpotLight{});
    // selected_light is an index into spotlights. Once undo empties the list, index 0 would point
    // past its end, so it has to become -1, meaning no light.
    select_light(0);
    undo();
    EXPECT_TRUE(spotlights.empty());
    EXPECT_EQ(selected_light, -1);
}

TEST_F(UndoTest, PartMoveUndoesAndRedoes) {
    add_models(1);
    select_item(ItemKind::part, 0, 1);
    push_undo_selection_move();
    // Only the edit of node 1 changes, after its old value was recorded; the counter-entry made by
    // undo() is what later brings the 45 degrees back.
    scene_models[0].nodeEdits[1].euler = glm::vec3(0.0f, 0.0f, 45.0f);
    update_model_nodes(scene_models[0]);
    undo();
    EXPECT_EQ(toast_text, "Undo move");
    EXPECT_EQ(scene_models[0].nodeEdits[1].euler, glm::vec3(0.0f));
    redo();
    EXPECT_EQ(toast_text, "Redo move");
    EXPECT_EQ(scene_models[0].nodeEdits[1].euler.z, 45.0f);
    // Redo moves the step back to undo_stack, so the same move can be undone again.
    EXPECT_EQ(undo_stack.size(), 1u);
}

TEST_F(UndoTest, DuplicateUndoRemovesAddedModelsAndRestoresSelection) {
    add_models(2);
    select_only(ItemKind::model, 0, -1);
    // The primary item lives in selection and the others in multi_selection, so selected_items()
    // yields models 0 and 1 here.
    multi_selection.push_back(ItemRef{ItemKind::model, 1, -1, item_stamp});
    UndoEntry step;
    step.target = selection;
    step.selection = selected_items();
    // The indices name the places the copies will take: two models exist, so the next two land at
    // 2 and 3. Undo removes by these numbers, so they must match the order of the push_back calls
    // below.
    step.addedItems = {{ItemKind::model, 2}, {ItemKind::model, 3}};
    push_undo(step);
    scene_models.push_back(scene_models[0]);
    scene_models.push_back(scene_models[1]);
    scene_models[2].name = "copy a";
    scene_models[3].name = "copy b";
    // Selecting a copy leaves a selection that undo has to replace, since model 3 is about to
    // vanish.
    select_only(ItemKind::model, 3, -1);

    undo();
    EXPECT_EQ(toast_text, "Undo duplicate");
    ASSERT_EQ(scene_models.size(), 2u);
    EXPECT_EQ(scene_models[1].name, "model 1");
    // The restored selection must be usable after the removals, not merely carry the old numbers;
    // models 0 and 1 kept their indices because the copies sat behind them.
    EXPECT_TRUE(item_ref_is_valid(selection));
    EXPECT_EQ(selection.object, 0);
    ASSERT_EQ(multi_selection.size(), 1u);
    EXPECT_EQ(multi_selection[0].object, 1);
    // capture_inverse_entry returns false for a step that added items, so this undo offers no
    // redo.
    EXPECT_TRUE(redo_stack.empty());
}

TEST_F(UndoTest, AMultiItemStepIsNamedByWhatItDid) {
    struct Case { const char* label; bool adds; const char* undone; };
    // The three rows cover the naming rule: an empty label gives "move", or "duplicate" when items
    // were added, and a given label wins over both.
    const Case cases[] = {{"", false, "Undo move"}, {"", true, "Undo duplicate"}, {"detach", true, "Undo detach"}};
    for (const Case& c : cases) {
        add_models(1);
        select_only(ItemKind::model, 0, -1);
        UndoEntry step;
        step.label = c.label;
        step.target = selection;
        step.selection = selected_items();
        UndoEntry move;
        move.target = selection;
        step.subEntries.push_back(move);
        if (c.adds) {
            step.addedItems = {{ItemKind::model, 1}};
            scene_models.push_back(scene_models[0]);
        }
        push_undo(step);
        undo();
        EXPECT_EQ(toast_text, c.undone) << c.label;
        EXPECT_EQ(scene_models.size(), 1u) << c.label;
        // The next row needs an empty scene: its model must get index 0 and its copy index 1, as
        // addedItems says.
        scene_models.clear();
        undo_stack.clear();
        redo_stack.clear();
    }
}

TEST_F(UndoTest, LayerMoveUndoBakesThePendingEditFirst) {
    make_layers({8});
    select_item(ItemKind::cloud, 0, -1);
    const glm::vec3 start_lo = scene_clouds[0].boundsMin;
    push_undo_selection_move();
    // A baked move, then a pending one on top.
    scene_clouds[0].editPos = glm::vec3(3.0f, 0.0f, 0.0f);
    bake_cloud_transform(0);
    scene_clouds[0].editPos = glm::vec3(5.0f, 1.0f, 0.0f);
    ASSERT_TRUE(cloud_transform_changed(scene_clouds[0]));

    undo();
    const SceneCloud& c = scene_clouds[0];
    EXPECT_FALSE(cloud_transform_changed(c));
    // Equal edit and baked values mean that no change is left waiting to be baked.
    EXPECT_EQ(c.editPos, c.bakedPos);
    EXPECT_EQ(c.editPos, glm::vec3(0.0f));
    expect_vec_near(glm::vec3(c.matrix[3]), glm::vec3(0.0f), 1e-4f);
    expect_vec_near(scene_splats.splats[0].position, glm::vec3(0.0f), 1e-4f);
    expect_vec_near(c.boundsMin, start_lo, 1e-4f);
}

struct SpringBackCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    bool pivot_edit;
    size_t depth_after;  // undo depth after the drag, before it was 1
    bool returns;
};

class SpringBack : public UndoTest, public ::testing::WithParamInterface<SpringBackCase> {};

TEST_P(SpringBack, DragEnds) {
    const SpringBackCase& c = GetParam();
    add_models(1);
    // Makes the stack two deep once the drag starts. A drag that springs back must remove only its
    // own entry, leaving 1; a pivot drag leaves both.
    push_undo_callouts();  // an older, unrelated step
    spring_back = true;
    pivot_edit_mode = c.pivot_edit;
    select_item(ItemKind::part, 0, 1);
    push_undo_selection_move();  // the drag begins
    scene_models[0].nodeEdits[1].pos = glm::vec3(4.0f, 0.0f, 0.0f);
    update_model_nodes(scene_models[0]);
    commit_move_undo_at(10.0);
    EXPECT_EQ(undo_stack.size(), c.depth_after);
    EXPECT_EQ(pose_animation.running, c.returns);
    // Half of the 0.35 s after the start at 10.0. The part has 12.5 % of its 4 units left, so x is
    // about 0.5, below the 0.8 allowed.
    tick_pose_animation_at(10.175);
    if (c.returns) {
        const float x = scene_models[0].nodeEdits[1].pos.x;
        EXPECT_GT(x, 0.0f);
        EXPECT_LT(x, 4.0f * 0.2f);  // the ease is past 80 % at half time
    }
    tick_pose_animation_at(10.4);  // past the 0.35 s
    // Without a return the ticks have nothing to move, so the dragged position of 4 stays.
    EXPECT_EQ(scene_models[0].nodeEdits[1].pos.x, c.returns ? 0.0f : 4.0f);
    EXPECT_FALSE(pose_animation.running);
}

INSTANTIATE_TEST_SUITE_P(UndoTest, SpringBack,
                         ::testing::Values(SpringBackCase{"returns", false, 1, true},
                                           SpringBackCase{"pivot_edit_keeps_the_drag", true, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UndoTest, SpringBackLeavesListSnapshotsAlone) {
    add_models(1);
    spring_back = true;
    push_undo_joints(0);  // a model-targeted entry that is not a move
    // The newest entry carries a joint list and a tree, not a plain transform. Its model target
    // alone must not make the commit take it back.
    commit_move_undo_at(0.0);
    EXPECT_EQ(undo_stack.size(), 1u);
    EXPECT_FALSE(pose_animation.running);
}

TEST_F(UndoTest, ADragStopsTheReturnAtOnce) {
    add_models(1);
    spring_back = true;
    select_item(ItemKind::model, 0, -1);
    push_undo_selection_move();
    scene_models[0].trsPos = glm::vec3(0.0f, 2.0f, 0.0f);
    commit_move_undo_at(0.0);
    ASSERT_TRUE(pose_animation.running);
    drag_in_progress = true;
    // The time is well past the end of the return, yet the drag wins: the animation stops without
    // jumping to its final pose, and y stays 2.
    tick_pose_animation_at(1.0);
    EXPECT_FALSE(pose_animation.running);
    EXPECT_EQ(scene_models[0].trsPos.y, 2.0f);
}

// The return at half its 0.35 s: the ease-out has covered 87.5 % of the way
// (1 - 0.5^3), a turn goes along the shorter arc, and the end is exact.
struct GlideCase {
    const char* name;
    ItemKind kind;
    NodeEdit before;   // the pose the item returns to
    NodeEdit dropped;  // where the drag left it
    NodeEdit half;     // expected at half time (scale: x for a model)
};

// GoogleTest finds this overload by argument type and prints the case name in place of the
// struct's raw bytes.
void PrintTo(const GlideCase& c, std::ostream* os) { *os << c.name; }

class SpringBackGlide : public UndoTest, public ::testing::WithParamInterface<GlideCase> {};

// Gives parts and models one form to compare: a model's single scale is spread over three
// components, and its fourth member is left zero.
NodeEdit pose_of(ItemKind kind) {
    const SceneMesh& m = scene_models[0];
    if (kind == ItemKind::part) return m.nodeEdits[1];
    return NodeEdit{m.trsPos, m.trsEuler, glm::vec3(m.trsScale), glm::vec3(0.0f)};
}

// Counterpart of pose_of. A model takes only scale.x and ignores the fourth member, so model cases
// need a uniform scale.
void set_pose(ItemKind kind, const NodeEdit& e) {
    SceneMesh& m = scene_models[0];
    if (kind == ItemKind::part) {
        m.nodeEdits[1] = e;
    } else {
        m.trsPos = e.pos;
        m.trsEuler = e.euler;
        m.trsScale = e.scale.x;
    }
    update_model_nodes(m);
}

TEST_P(SpringBackGlide, HalfTimeIsSevenEighthsOfTheWay) {
    const GlideCase& c = GetParam();
    add_models(1);
    spring_back = true;
    set_pose(c.kind, c.before);
    select_item(c.kind, 0, c.kind == ItemKind::part ? 1 : -1);
    // Has to sit between the two set_pose calls: the pose recorded here is the one the item glides
    // back to.
    push_undo_selection_move();
    set_pose(c.kind, c.dropped);
    commit_move_undo_at(10.0);
    ASSERT_TRUE(pose_animation.running);
    tick_pose_animation_at(10.175);
    const NodeEdit now = pose_of(c.kind);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(now.pos[i], c.half.pos[i], 1e-6f) << i;
        EXPECT_NEAR(now.scale.x, c.half.scale.x, 1e-6f);
    }
    // Rotations are compared as matrices because different angles can mean the same turn: -187.5
    // and 172.5 degrees about one axis are equal.
    const glm::mat3 turned = euler_degrees_to_matrix(now.euler);
    const glm::mat3 expected = euler_degrees_to_matrix(c.half.euler);
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) EXPECT_NEAR(turned[col][row], expected[col][row], 1e-4f) << col << row;
    EXPECT_TRUE(pose_animation.running);
    tick_pose_animation_at(10.4);  // past the 0.35 s
    const NodeEdit end = pose_of(c.kind);
    // Compared without tolerance: the finished return must leave the recorded values themselves,
    // not an interpolated result close to them.
    EXPECT_EQ(end.pos, c.before.pos);
    EXPECT_EQ(end.euler, c.before.euler);
    EXPECT_EQ(end.scale.x, c.before.scale.x);
    EXPECT_FALSE(pose_animation.running);
    EXPECT_TRUE(scene_modified);
}

NodeEdit at(glm::vec3 pos, glm::vec3 euler = glm::vec3(0.0f), float scale = 1.0f) {
    return NodeEdit{pos, euler, glm::vec3(scale), glm::vec3(0.0f)};
}

// Expected values keep 12.5 % of the drag: 4 leaves 0.5, 2 leaves 0.25, and scale 3 back to 1
// leaves 1.25. The turn from -170 to 170 is 20 degrees the short way; 17.5 of them lead to -187.5,
// which is 172.5.
INSTANTIATE_TEST_SUITE_P(
    UndoTest, SpringBackGlide,
    ::testing::Values(GlideCase{"part_moves", ItemKind::part, at({0, 0, 0}), at({4, 0, 0}), at({0.5f, 0, 0})},
                      // From -170 back to 170 degrees about z: through 180, not through 0.
                      GlideCase{"part_turns_the_short_way", ItemKind::part, at({0, 0, 0}, {0, 0, 170}),
                                at({0, 0, 0}, {0, 0, -170}), at({0, 0, 0}, {0, 0, 172.5f})},
                      GlideCase{"model_moves_and_scales", ItemKind::model, at({0, 0, 0}), at({0, 2, 0}, {}, 3.0f),
                                at({0, 0.25f, 0}, {}, 1.25f)},
                      GlideCase{"model_turns_the_short_way", ItemKind::model, at({0, 0, 0}, {0, 170, 0}),
                                at({0, 0, 0}, {0, -170, 0}), at({0, 0, 0}, {0, 172.5f, 0})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UndoTest, ADragMidwayFreezesTheReturnWhereItIs) {
    add_models(1);
    spring_back = true;
    select_item(ItemKind::part, 0, 1);
    push_undo_selection_move();
    scene_models[0].nodeEdits[1].pos = glm::vec3(4.0f, 0.0f, 0.0f);
    commit_move_undo_at(10.0);
    tick_pose_animation_at(10.175);
    ASSERT_FLOAT_EQ(scene_models[0].nodeEdits[1].pos.x, 0.5f);
    drag_in_progress = true;
    tick_pose_animation_at(10.2);
    EXPECT_FALSE(pose_animation.running);
    // Ending the drag does not resume the return, since running is already false; the later tick
    // leaves x at 0.5.
    drag_in_progress = false;
    tick_pose_animation_at(10.4);
    EXPECT_FLOAT_EQ(scene_models[0].nodeEdits[1].pos.x, 0.5f);
}

// Two of three models glide back; the first is deleted half way. Its pair is
// skipped and the third, now at index 1, still lands where it was.
TEST_F(UndoTest, AModelRemovedDuringTheReturnIsSkippedAndTheOthersFinish) {
    add_models(3);
    spring_back = true;
    select_only(ItemKind::model, 0, -1);
    multi_selection.push_back(ItemRef{ItemKind::model, 2, -1, item_stamp});
    // Pushes one entry with a sub-entry per selected model; the commit below turns these into two
    // animation pairs.
    push_undo_selection_trees();
    scene_models[0].trsPos = glm::vec3(8.0f, 0.0f, 0.0f);
    scene_models[2].trsPos = glm::vec3(0.0f, 8.0f, 0.0f);
    commit_move_undo_at(0.0);
    ASSERT_EQ(pose_animation.pairs.size(), 2u);
    tick_pose_animation_at(0.175);
    ASSERT_FLOAT_EQ(scene_models[2].trsPos.y, 1.0f);
    // Moves item_stamp on and shifts model 2 to index 1. Its pair has to be re-stamped and
    // renumbered to keep going, while the pair of the removed model stays stale.
    remove_model(0);
    ASSERT_EQ(scene_models.size(), 2u);
    ASSERT_EQ(scene_models[1].name, "model 2");
    tick_pose_animation_at(0.35);
    EXPECT_FALSE(pose_animation.running);
    EXPECT_EQ(scene_models[1].trsPos, glm::vec3(0.0f));
    EXPECT_EQ(scene_models[0].trsPos, glm::vec3(0.0f));  // "model 1", never moved
    // A cloud removed under a running return leaves the models' pairs valid too.
    make_layers({2});
    select_only(ItemKind::model, 1, -1);
    push_undo_selection_move();
    scene_models[1].trsPos = glm::vec3(2.0f, 0.0f, 0.0f);
    commit_move_undo_at(1.0);
    // Model indices do not shift here, but the stamp changes, so without re-stamping the pair
    // would be skipped and x would stay 2.
    remove_cloud(0);
    tick_pose_animation_at(2.0);
    EXPECT_EQ(scene_models[1].trsPos, glm::vec3(0.0f));
}

TEST_F(UndoTest, MultiItemStepRestoresEveryItemAndTheSelection) {
    add_models(2);
    select_only(ItemKind::model, 0, -1);
    multi_selection.push_back(ItemRef{ItemKind::model, 1, -1, item_stamp});
    push_undo_selection_trees();
    ASSERT_EQ(undo_stack.back().subEntries.size(), 2u);
    scene_models[0].trsScale = 2.0f;
    scene_models[1].trsPos = glm::vec3(1.0f);
    // With nothing selected, the selection checked after undo can only have come from the entry.
    clear_selection();
    undo();
    EXPECT_EQ(toast_text, "Undo move");
    EXPECT_EQ(scene_models[0].trsScale, 1.0f);
    EXPECT_EQ(scene_models[1].trsPos, glm::vec3(0.0f));
    EXPECT_EQ(selection.object, 0);
    ASSERT_EQ(multi_selection.size(), 1u);
    // This step added no items, so it has a counter-entry, and redo brings back both the scale and
    // the position.
    redo();
    EXPECT_EQ(scene_models[0].trsScale, 2.0f);
    EXPECT_EQ(scene_models[1].trsPos, glm::vec3(1.0f));
}

}  // namespace
