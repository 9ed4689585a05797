// Working with several selected items: the multi gizmo driven through the
// manipulator in a headless UI context, grouping, duplicating, bringing the
// selection in front of the camera, framing it, and the texts of the move
// hints and the name strip.

#include <cmath>
#include <string>
#include <vector>

#include <imgui.h>

#include "analysis/analysis.h"
#include "collab/collab.h"
#include "collab/locks.h"
#include "edit/edit_test_scene.h"
#include "edit/selection_work.h"
#include "scene/cloud_transform.h"
#include "scene/hierarchy.h"
#include "scene/point_masks.h"
#include "scene/splat_store.h"

namespace {

// Midpoint of the item's world box, so the tests compare where an item's geometry is, not where
// its pivot or position field says it is.
glm::vec3 centre_of(const ItemRef& r) {
    glm::vec3 lo, hi;
    EXPECT_TRUE(item_world_bounds(r, lo, hi));
    return 0.5f * (lo + hi);
}
// Edge lengths of the item's world box. The box is aligned to the world axes, so a rotation can
// change them although the size of the item has not changed.
glm::vec3 extent_of(const ItemRef& r) {
    glm::vec3 lo, hi;
    EXPECT_TRUE(item_world_bounds(r, lo, hi));
    return hi - lo;
}
// The reference takes the value item_stamp has at the moment of the call, so a test that sets the
// stamp must do so before it builds its references. A node of -1 means the whole object.
ItemRef ref(ItemKind k, int32_t object, int32_t node = -1) { return ItemRef{k, object, node, item_stamp}; }

// Base fixture for the tests here. The code under test works on globals that outlive a single
// test, so SetUp puts the drag, clash, hover, rename and session state back to a known start.
struct SelectionWork : EditTest {
    void SetUp() override {
        EditTest::SetUp();
        multi_drag = MultiDrag{};
        live_clash_active = false;
        live_clash_parts.clear();
        live_clash_scan_points.clear();
        // The pair {-1, -1} means that this hand hovers no part. A leftover value would show up as
        // the hover text in NameStripTexts.
        hand_hovered_parts[0] = hand_hovered_parts[1] = {-1, -1};
        open_node_rename = nullptr;
        session_role = SessionRecord{};
        session_locks = SessionLocks{};
    }
    void TearDown() override {
        // hold_by_other leaves a hosting role and a foreign lock behind. They are cleared here as
        // well as in SetUp, so that tests of other fixtures in the same process don't find items
        // held.
        session_role = SessionRecord{};
        session_locks = SessionLocks{};
        live_clash_parts.clear();
        open_node_rename = nullptr;
        EditTest::TearDown();
    }
    // Somebody else (participant 7) holds the item in a session this copy hosts.
    static void hold_by_other(const ItemRef& r) {
        // The item counts as held by somebody else because the holder in the table, 7, differs
        // from own_id, 1. All three values are needed for that state.
        session_role.role = 1;
        session_locks.own_id = 1;
        session_locks.table[item_lock_key(r)] = 7;
    }
    static void select_all(const std::vector<ItemRef>& items) {
        // The first item becomes the primary one in selection, and only the others go into
        // multi_selection. Three items therefore give one primary and two entries, which is how
        // the size checks on multi_selection below have to be read.
        select_only(items[0].kind, items[0].object, items[0].node);
        for (size_t i = 1; i < items.size(); ++i) multi_selection.push_back(items[i]);
    }
};

// ---- The multi gizmo ------------------------------------------------------------

struct MultiGizmo : SelectionWork {
    // Prepares an ImGui context that runs without a window or a renderer, then a scene with both
    // layers and a model, all selected. The display size has to match the view size used for the
    // projection, or mouse pixels and projected points would not agree.
    void SetUp() override {
        SelectionWork::SetUp();
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(float(kEditViewWidth), float(kEditViewHeight));
        // Without a file name ImGui neither loads nor saves its window settings, so a run leaves
        // no file behind and does not depend on an earlier one.
        io.IniFilename = nullptr;
        // ImGui asserts a positive time step from the second frame on, and no platform backend is
        // there to supply one.
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels;
        int w, h;
        // The pixels are not used. Asking for them builds the font atlas, which NewFrame expects
        // to be ready and which a renderer backend would otherwise take care of.
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
        // Two layers of three splats at y = 0 and y = 1 (x 0..2) and a cube at x = -2.
        make_layers({3, 3});
        scene_models.push_back(cube_at({-2.0f, 0.0f, 0.0f}));
        // Set before the references below are made, since ref() copies the stamp.
        item_stamp = 1;
        // The tests rely on this order: items[0] and items[1] are the layers and items[2] is the
        // cube.
        items = {ref(ItemKind::cloud, 0), ref(ItemKind::cloud, 1), ref(ItemKind::model, 0)};
        select_all(items);
    }
    void TearDown() override {
        // A test may end with the button still down. One more frame with the button up ends the
        // drag while the ImGui context still exists, so the gizmo doesn't start the next test in
        // use.
        if (gizmo::IsUsing()) frame(mouse_, false);
        ImGui::DestroyContext();
        SelectionWork::TearDown();
    }
    std::vector<ItemRef> items;
    glm::vec2 mouse_{0.0f};
    // Runs one whole UI frame. The mouse state has to be set before NewFrame, because ImGui takes
    // its input there, and the gizmo step must lie between NewFrame and Render. The position is
    // kept so that TearDown can release the button at the same place.
    void frame(glm::vec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(mouse.x, mouse.y);
        io.MouseDown[0] = down;
        mouse_ = mouse;
        ImGui::NewFrame();
        gizmo::BeginFrame();
        SelectionGizmoInput in;
        // The matrices are taken from main_camera on every frame, and the aspect ratio comes from
        // the same view size as the display.
        in.view = camera_view(main_camera);
        in.projection = camera_projection(main_camera, float(kEditViewWidth) / float(kEditViewHeight));
        multi_selection_gizmo_step(in);
        ImGui::Render();
    }
    // Plays a drag as 13 frames: one hovering, one pressing at the same place, ten moving and one
    // releasing. The hover frame lets the gizmo find the handle under the cursor before the button
    // goes down. With a drag of 60 pixels each moving frame advances by 6.
    void drag(glm::vec2 from, glm::vec2 to) {
        frame(from, false);
        frame(from, true);
        for (int i = 1; i <= 10; ++i) frame(from + (to - from) * (float(i) / 10.0f), true);
        frame(to, false);
    }
    // Centre of the joint box of everything selected. The tests project it to find the gizmo on
    // screen and place their grab points relative to it.
    static glm::vec3 selection_centre() {
        glm::vec3 lo, hi;
        EXPECT_TRUE(selection_world_bounds(lo, hi));
        return 0.5f * (lo + hi);
    }
    // Measures how many pixels one unit along x covers at the origin. Under perspective the figure
    // holds only for that depth.
    static float pixels_per_unit() { return glm::length(pixel_of({1, 0, 0}) - pixel_of({0, 0, 0})); }
};

TEST_F(MultiGizmo, MoveDragsEveryItemByOneOffsetAsOneUndoStep) {
    std::vector<glm::vec3> before;
    for (const ItemRef& r : items) before.push_back(centre_of(r));
    // The grab point lies on the x axis handle, at 0.8 of its length from the centre, so the drag
    // moves the items along x alone.
    const glm::vec2 grab = pixel_of(selection_centre()) + glm::vec2(0.8f * gizmo::kAxisLengthPixels, 0.0f);
    drag(grab, grab + glm::vec2(60.0f, 0.0f));
    // Turns the 60 pixels of mouse travel into world units. At 120 pixels per unit, for example,
    // the items would have to move by 0.5.
    const float moved = 60.0f / pixels_per_unit();
    for (size_t i = 0; i < items.size(); ++i)
        expect_vec_near(centre_of(items[i]), before[i] + glm::vec3(moved, 0.0f, 0.0f), 0.02f);
    // One undo step for three items of two kinds shows that the drag is recorded as a whole and
    // not per item or per frame.
    EXPECT_FALSE(drag_in_progress);
    EXPECT_EQ(undo_stack.size(), 1u);
    // The layers' splats moved when the drag ended.
    EXPECT_FALSE(cloud_transform_changed(scene_clouds[0]));
    // Splat 0 started at x = 0, so its new x is the moved distance itself.
    EXPECT_NEAR(scene_splats.splats[0].position.x, moved, 0.02f);

    undo();
    for (size_t i = 0; i < items.size(); ++i) expect_vec_near(centre_of(items[i]), before[i], 1e-3f);
}

// Compares both the offset of each item from the joint centre and its own extent with one factor.
// Checking the extents alone would miss items that grow in place without moving apart.
TEST_F(MultiGizmo, ScaleIsUniformAboutTheCentreOfTheJointBounds) {
    // Switches the gizmo to scaling, whose handle is grabbed at its end in this test.
    gizmo_operation = 2;
    const glm::vec3 c = selection_centre();
    std::vector<glm::vec3> offsets, extents;
    for (const ItemRef& r : items) offsets.push_back(centre_of(r) - c), extents.push_back(extent_of(r));
    // The factor is the cursor's distance from the centre divided by its distance at the grab.
    // Grabbing at one axis length L and pulling out by 0.5 L gives 1.5 L / L = 1.5.
    const glm::vec2 grab = pixel_of(c) + glm::vec2(gizmo::kAxisLengthPixels, 0.0f);
    drag(grab, grab + glm::vec2(0.5f * gizmo::kAxisLengthPixels, 0.0f));
    // The factor actually reached is read from the cube and then applied to the layers too, so all
    // three items must have been scaled by the same number.
    const float f = scene_models[0].trsScale;
    EXPECT_NEAR(f, 1.5f, 0.05f);
    for (size_t i = 0; i < items.size(); ++i) {
        expect_vec_near(centre_of(items[i]) - c, offsets[i] * f, 0.02f);
        expect_vec_near(extent_of(items[i]), extents[i] * f, 0.02f);
    }
    EXPECT_EQ(undo_stack.size(), 1u);
}

// With spring_back on, releasing the mouse starts an animation back to the old pose in place of
// recording an undo step.
TEST_F(MultiGizmo, SpringBackGlidesBackAndLeavesNoUndoStep) {
    spring_back = true;
    const glm::vec3 model_before = centre_of(items[2]);
    const glm::vec2 grab = pixel_of(selection_centre()) + glm::vec2(0.8f * gizmo::kAxisLengthPixels, 0.0f);
    drag(grab, grab + glm::vec2(60.0f, 0.0f));
    EXPECT_TRUE(undo_stack.empty());
    // Steps the animation with a time ten seconds ahead of its clock, so the glide is over without
    // the test having to wait for it.
    tick_pose_animation_at(pose_animation_clock() + 10.0);
    expect_vec_near(centre_of(items[2]), model_before, 1e-3f);
}

// The second layer is held, but the position checked is that of the free cube. One held item is
// enough to stop the drag for the whole selection.
TEST_F(MultiGizmo, ALockedPartOrAHeldItemGetsNoGizmo) {
    const glm::vec3 before = centre_of(items[2]);
    // The lock is set after SetUp has selected the items, so the block has to be worked out from
    // the current locks and not from those at selection time.
    hold_by_other(items[1]);
    EXPECT_TRUE(multi_selection_block().held);
    const glm::vec2 grab = pixel_of(selection_centre()) + glm::vec2(0.8f * gizmo::kAxisLengthPixels, 0.0f);
    drag(grab, grab + glm::vec2(60.0f, 0.0f));
    expect_vec_near(centre_of(items[2]), before, 1e-6f);
    EXPECT_TRUE(undo_stack.empty());
}

// ---- The panel's list and buttons ------------------------------------------------

TEST_F(SelectionWork, ButtonsFollowTheKindsSelected) {
    // The first list gives the parent index of each node, with -1 for a root. Model 0 thus has
    // three independent parts and model 1 has one.
    scene_models.push_back(make_model({-1, -1, -1}, {true, true, true}));
    scene_models.push_back(make_model({-1}, {true}));
    make_layers({2});
    struct Case {
        const char* name;
        std::vector<ItemRef> items;
        bool hide, group, folder;
    };
    // Hiding is offered for parts, even across models. Grouping also needs them to share one
    // model, since a group is a node in a single hierarchy. The folder goes with whole items, and
    // a mix of parts and whole items gets none of the three.
    const Case cases[] = {
        {"parts of one model", {ref(ItemKind::part, 0, 0), ref(ItemKind::part, 0, 2)}, true, true, false},
        {"parts of two models", {ref(ItemKind::part, 0, 0), ref(ItemKind::part, 0, 1), ref(ItemKind::part, 1, 0)},
         true, false, false},
        {"parts and a model", {ref(ItemKind::part, 0, 0), ref(ItemKind::model, 1)}, false, false, false},
        {"a cloud and a model", {ref(ItemKind::cloud, 0), ref(ItemKind::model, 1)}, false, false, true},
    };
    for (const Case& c : cases) {
        const MultiSelectionButtons b = multi_selection_buttons(c.items);
        EXPECT_EQ(b.hide, c.hide) << c.name;
        EXPECT_EQ(b.group, c.group) << c.name;
        EXPECT_EQ(b.folder, c.folder) << c.name;
    }
}

// Five names are listed, then one line counts the rest: 7 - 5 = 2 more, six lines in all. The test
// selects nothing itself, so the ">" mark goes to the first entry of the list passed in.
TEST_F(SelectionWork, SevenItemsListFiveNamesAndTheRest) {
    make_layers({1, 1, 1, 1, 1, 1, 1});
    std::vector<ItemRef> items;
    for (int32_t i = 0; i < 7; ++i) items.push_back(ref(ItemKind::cloud, i));
    const std::vector<std::string> lines = multi_selection_lines(items);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "> layer 0");
    EXPECT_EQ(lines[4], "  layer 4");
    EXPECT_EQ(lines[5], "  ... and 2 more");
}

// ---- Grouping ----------------------------------------------------------------------

int32_t renamed_model = -1, renamed_node = -1;
// Takes the place of the rename callback and records which node it was called for.
void note_rename(int32_t m, int32_t n) { renamed_model = m, renamed_node = n; }

TEST_F(SelectionWork, GroupingThreePartsKeepsThemWhereTheyAre) {
    // A root group 0 with parts 1, 2, 3 below it; part 1 is named like the first group.
    SceneMesh m = make_model({-1, 0, 0, 0}, {false, true, true, true});
    m.hierarchy[1].name = "Group 1";
    // Each part gets a different offset and the model is turned as well. With everything at the
    // origin, a group that changed the parts' transforms could go unnoticed.
    for (int n = 1; n <= 3; ++n) m.nodeEdits[size_t(n)].pos = glm::vec3(float(n), 0.5f * float(n), 0.0f);
    m.trsEuler = glm::vec3(0.0f, 0.0f, 30.0f);
    // The edits were written straight into the fields, so the nodes are updated before their world
    // matrices are read as the reference.
    update_model_nodes(m);
    scene_models.push_back(m);
    std::vector<glm::mat4> world;
    // The matrix of part n is stored at index n - 1, which the comparison below has to undo.
    for (int n = 1; n <= 3; ++n) world.push_back(node_world_matrix(0, n));
    select_all({ref(ItemKind::part, 0, 1), ref(ItemKind::part, 0, 2), ref(ItemKind::part, 0, 3)});
    renamed_model = renamed_node = -1;
    open_node_rename = note_rename;

    // Only node 1 is named in the call, yet all three selected parts must end up in the group.
    group_selected_parts(0, 1);
    const SceneMesh& g = scene_models[0];
    // The group is found through the selection, because grouping selects the new node. No index is
    // assumed for it.
    const int32_t group = selection.node;
    EXPECT_EQ(selection.kind, ItemKind::part);
    EXPECT_TRUE(multi_selection.empty());
    // "Group 1" is taken by a part, so the number moves on to 2.
    EXPECT_EQ(g.hierarchy[size_t(group)].name, "Group 2");
    // The group takes the place of its parts below their common parent 0, and the parts keep their
    // indices and their order as its children.
    EXPECT_EQ(g.hierarchy[size_t(group)].parent, 0);
    EXPECT_EQ(g.hierarchy[size_t(group)].children, (std::vector<int32_t>{1, 2, 3}));
    for (int n = 1; n <= 3; ++n) {
        // All 16 entries are compared, so a turn or a change of scale is caught as well as a
        // shift.
        const glm::mat4 now = node_world_matrix(0, n);
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) EXPECT_NEAR(now[c][r], world[size_t(n - 1)][c][r], 1e-5f) << n;
    }
    EXPECT_EQ(renamed_model, 0);
    EXPECT_EQ(renamed_node, group);
    EXPECT_TRUE(reveal_selection);
    EXPECT_EQ(undo_stack.size(), 1u);

    undo();
    // After the undo the parts hang directly below the root again, with no trace of the group
    // between them.
    EXPECT_EQ(scene_models[0].hierarchy[0].children, (std::vector<int32_t>{1, 2, 3}));
}

// A single part is enough for a group. Part 1 is a root, so the group becomes a root in its place
// and the list of roots goes from {0, 1} to {0, group}.
TEST_F(SelectionWork, GroupingOnePartWrapsIt) {
    scene_models.push_back(make_model({-1, -1}, {true, true}));
    select_only(ItemKind::part, 0, 1);
    group_selected_parts(0, 1);
    const SceneMesh& g = scene_models[0];
    EXPECT_EQ(g.hierarchy[size_t(selection.node)].name, "Group 1");
    EXPECT_EQ(g.hierarchy[size_t(selection.node)].children, (std::vector<int32_t>{1}));
    EXPECT_EQ(g.roots, (std::vector<int32_t>{0, selection.node}));
}

// ---- Duplicate ----------------------------------------------------------------------

TEST_F(SelectionWork, AModelWithOneOfItsPartsGivesOneCopy) {
    SceneMesh m = make_model({-1, 0}, {true, true});
    m.name = "Pump";
    scene_models.push_back(m);
    // Part 1 already belongs to the selected model. Copying both would give the part twice, once
    // inside the new model and once in the old one.
    select_all({ref(ItemKind::model, 0), ref(ItemKind::part, 0, 1)});
    // A limit of 0 means no limit: the tests below that pass 0 still get their point clouds
    // copied.
    duplicate_selection_with_limit(0);
    ASSERT_EQ(scene_models.size(), 2u);
    EXPECT_EQ(scene_models[1].name, "Pump (2)");
    EXPECT_EQ(scene_models[0].hierarchy.size(), 2u);  // the part was not copied on its own
    EXPECT_EQ(selection.kind, ItemKind::model);
    EXPECT_EQ(selection.object, 1);
    EXPECT_EQ(toast_text, "Duplicated 1 item in place - move it with the gizmo");
}

// The child is selected along with its parent and must come only as part of the parent's copy. Two
// roots, with one child under the new one, show that it was not copied a second time.
TEST_F(SelectionWork, APartWithItsChildGivesOneCopyHoldingTheChild) {
    scene_models.push_back(make_model({-1, 0}, {true, true}));
    select_all({ref(ItemKind::part, 0, 0), ref(ItemKind::part, 0, 1)});
    duplicate_selection_with_limit(0);
    const SceneMesh& m = scene_models[0];
    EXPECT_EQ(m.roots.size(), 2u);
    // The copy of a root is itself a root and follows the original in the list.
    const int32_t copy = m.roots[1];
    EXPECT_EQ(m.hierarchy[size_t(copy)].name, "part 0 copy");
    EXPECT_EQ(m.hierarchy[size_t(copy)].children.size(), 1u);
    EXPECT_EQ(selection.node, copy);
    EXPECT_TRUE(multi_selection.empty());
}

// Both models point to the same geometry. The new part needs a node of its own there, so model 0
// has to get separate geometry first, or the part would appear in model 1 too.
TEST_F(SelectionWork, APartOfASharedModelChangesOnlyThatModel) {
    scene_models.push_back(make_model({-1}, {true}));
    scene_models.push_back(scene_models[0]);  // shares the geometry
    scene_models[1].name = "other";
    select_only(ItemKind::part, 0, 0);
    duplicate_selection_with_limit(0);
    EXPECT_EQ(scene_models[0].hierarchy.size(), 2u);
    EXPECT_EQ(scene_models[1].hierarchy.size(), 1u);
    EXPECT_EQ(scene_models[1].model->nodes.size(), 1u);
    // The two pointers were equal after the copy above. That they differ now shows that the
    // sharing has ended.
    EXPECT_NE(scene_models[0].model, scene_models[1].model);
}

TEST_F(SelectionWork, DeletedPointsAreNotCopied) {
    make_layers({4});
    // The four splats stand at x = 0 to 3. With 1 and 2 deleted, those at x = 0 and x = 3 are left
    // for the copy.
    deleted_point_mask.set(1);
    deleted_point_mask.set(2);
    select_only(ItemKind::cloud, 0, -1);
    duplicate_selection_with_limit(0);
    ASSERT_EQ(scene_clouds.size(), 2u);
    // The copy's splats are added behind the four existing ones, so its range starts at 4 and
    // holds 2, and the store grows to 6.
    EXPECT_EQ(scene_clouds[1].firstSplat, 4u);
    EXPECT_EQ(scene_clouds[1].splatCount, 2u);
    EXPECT_EQ(scene_splats.splats.size(), 6u);
    EXPECT_EQ(scene_splats.splats[4].position.x, 0.0f);
    EXPECT_EQ(scene_splats.splats[5].position.x, 3.0f);
    // The mask has one bit per splat and must grow with the store. The bits of the copy start out
    // clear, or the new points would count as deleted.
    EXPECT_EQ(deleted_point_mask.size(), 6u);
    EXPECT_FALSE(deleted_point_mask.test(4));
    EXPECT_EQ(scene_clouds[1].name, "layer 0 (2)");
}

// A layer's rotation can wait in its edit fields while the splats still have their old positions.
// Duplicating applies it to the original first, so both layers hold the same final positions and
// nothing stays pending.
TEST_F(SelectionWork, APendingRotationIsBakedBeforeTheCopy) {
    make_layers({3});
    scene_clouds[0].editEuler = glm::vec3(0.0f, 0.0f, 90.0f);
    select_only(ItemKind::cloud, 0, -1);
    duplicate_selection_with_limit(0);
    EXPECT_FALSE(cloud_transform_changed(scene_clouds[0]));
    for (size_t i = 0; i < 3; ++i)
        expect_vec_near(scene_splats.splats[3 + i].position, scene_splats.splats[i].position, 1e-6f);
    // The rotation turned the line about its centre (1, 0, 0): it now runs along y.
    EXPECT_NEAR(scene_splats.splats[0].position.x, 1.0f, 1e-5f);
}

// Copies one item of each kind in a single call. The undo must take back the splats, the added
// model, the added part and the change of selection together.
TEST_F(SelectionWork, OneUndoRemovesEveryCopyOfAMixedDuplicate) {
    make_layers({2});
    scene_models.push_back(make_model({-1}, {true}));
    scene_models.push_back(make_model({-1}, {true}));
    scene_models[1].name = "other";
    const std::vector<ItemRef> picked = {ref(ItemKind::cloud, 0), ref(ItemKind::model, 0), ref(ItemKind::part, 1, 0)};
    select_all(picked);
    duplicate_selection_with_limit(0);
    EXPECT_EQ(toast_text, "Duplicated 3 items in place - move it with the gizmo");
    EXPECT_EQ(scene_clouds.size(), 2u);
    // Only the selected model adds an entry, 2 + 1 = 3. The part's copy stays inside its own
    // model, whose hierarchy grows from 1 to 2 nodes.
    EXPECT_EQ(scene_models.size(), 3u);
    EXPECT_EQ(scene_models[1].hierarchy.size(), 2u);
    // Three copies are selected: one is the primary and the other two are in multi_selection.
    EXPECT_EQ(multi_selection.size(), 2u);
    EXPECT_EQ(undo_stack.size(), 1u);

    undo();
    EXPECT_EQ(scene_clouds.size(), 1u);
    EXPECT_EQ(scene_models.size(), 2u);
    EXPECT_EQ(scene_models[1].roots.size(), 1u);
    EXPECT_EQ(scene_splats.splats.size(), 2u);
    // The undo also brings back the selection as it was, in the same order and with the same
    // primary item.
    const std::vector<ItemRef> now = selected_items();
    ASSERT_EQ(now.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(now[i].kind, picked[i].kind);
        EXPECT_EQ(now[i].object, picked[i].object);
        EXPECT_EQ(now[i].node, picked[i].node);
    }
}

// The limit applies to the splat buffer as a whole, existing points included. It stops only the
// cloud: the model selected with it is still copied.
TEST_F(SelectionWork, ACloudOverTheGpuLimitIsSkippedAndTheMessageSaysSo) {
    make_layers({4});
    scene_models.push_back(make_model({-1}, {true}));
    select_all({ref(ItemKind::cloud, 0), ref(ItemKind::model, 0)});
    duplicate_selection_with_limit(20);  // (4 + 4) x 3 texels > 20
    EXPECT_EQ(scene_clouds.size(), 1u);
    EXPECT_EQ(scene_models.size(), 2u);
    EXPECT_EQ(toast_text, "Duplicated 1 item in place - move it with the gizmo (1 point cloud skipped: it would "
                          "not fit in the graphics card's buffer)");

    select_only(ItemKind::cloud, 0, -1);
    // The first call left an undo step for the model. It is cleared so that an empty stack proves
    // that a call which copies nothing records nothing.
    undo_stack.clear();
    duplicate_selection_with_limit(20);
    EXPECT_TRUE(undo_stack.empty());
    // A search that may only match at position 0 is a test for a prefix, so the rest of the
    // message may vary.
    EXPECT_EQ(toast_text.rfind("Nothing could be duplicated (1 point cloud skipped", 0), 0u) << toast_text;

    // Both earlier tries left the store at 4 splats, so the need is again (4 + 4) x 3 = 24, now
    // equal to the limit.
    duplicate_selection_with_limit(24);  // exactly at the limit still fits
    EXPECT_EQ(scene_clouds.size(), 2u);
}

TEST_F(SelectionWork, TwoCopiesReadItemsAndTheSecondIsInTheMultiSelection) {
    make_layers({1, 1});
    select_all({ref(ItemKind::cloud, 0), ref(ItemKind::cloud, 1)});
    duplicate_selection_with_limit(0);
    EXPECT_EQ(toast_text, "Duplicated 2 items in place - move it with the gizmo");
    // The originals are layers 0 and 1, so the copies are 2 and 3. The first copy becomes the
    // primary item, as its original was.
    EXPECT_EQ(selection.object, 2);
    ASSERT_EQ(multi_selection.size(), 1u);
    EXPECT_EQ(multi_selection[0].object, 3);
}

// ---- To view and frame ------------------------------------------------------------

// A camera at the origin looking along +y with a 60 degree field of view.
void look_along_y(float near) {
    main_camera.eye = glm::vec3(0.0f);
    main_camera.direction = glm::vec3(0.0f, 1.0f, 0.0f);
    main_camera.up = glm::vec3(0.0f, 0.0f, 1.0f);
    main_camera.target = glm::vec3(0.0f, 5.0f, 0.0f);
    main_camera.fov_y = glm::radians(60.0f);
    // The near distance is a parameter because the viewing distance depends on it: an object is
    // kept at least 4 x near plus its radius away.
    main_camera.near = near;
    main_camera.viewport_width = 800.0f;
    main_camera.viewport_height = 600.0f;
}

TEST_F(SelectionWork, ToViewPutsTheCentreAheadKeepingTheRotation) {
    // A cube of edge 2 / sqrt(3), a quarter turn about z (its box stays a
    // cube): diagonal 2, r = 1.
    SceneMesh m = cube_at({5.0f, -3.0f, 1.0f});
    m.trsScale = 2.0f / std::sqrt(3.0f);
    m.trsEuler = glm::vec3(0.0f, 0.0f, 90.0f);
    scene_models.push_back(m);
    select_only(ItemKind::model, 0, -1);
    look_along_y(0.01f);
    const glm::vec3 before = centre_of(selection);
    bring_selection_to_view();
    // max(0.04 + 1, 1.1 x 1 / sin 30 degrees) = 2.2 ahead of the eye.
    expect_vec_near(centre_of(selection), glm::vec3(0.0f, 2.2f, 0.0f), 1e-4f);
    expect_vec_near(scene_models[0].trsEuler, glm::vec3(0.0f, 0.0f, 90.0f), 1e-4f);
    EXPECT_NEAR(scene_models[0].trsScale, 2.0f / std::sqrt(3.0f), 1e-5f);
    // The object comes to the camera, so the camera must be left exactly as it was.
    expect_vec_near(main_camera.direction, glm::vec3(0.0f, 1.0f, 0.0f), 1e-5f);
    expect_vec_near(main_camera.eye, glm::vec3(0.0f), 1e-6f);
    EXPECT_EQ(undo_stack.size(), 1u);
    undo();
    expect_vec_near(centre_of(selection), before, 1e-5f);
}

TEST_F(SelectionWork, ToViewDistanceTable) {
    struct Case {
        float r, near, expected;
    };
    // The larger of two distances wins. For r = 0.001 and near = 0.01 the fit to the view asks for
    // 1.1 x 0.001 / 0.5 = 0.0022, less than 0.04 + 0.001 = 0.041. For r = 1 the fit asks for 2.2
    // and wins over 1.04.
    const Case cases[] = {
        {1.0f, 0.01f, 2.2f},          // 1.1 / sin 30 degrees wins over 0.04 + 1
        {0.001f, 0.01f, 0.041f},      // a tiny part: 4 x near + r
        {0.001f, 1.0f, 4.001f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(to_view_distance(c.r, c.near, glm::radians(60.0f)), c.expected, 1e-5f) << c.r << " " << c.near;
}

TEST_F(SelectionWork, ATinyPartComesToFourNearPlusItsRadius) {
    SceneMesh m = cube_at({3.0f, 3.0f, 3.0f});
    m.trsScale = 0.001f;
    scene_models.push_back(m);
    select_only(ItemKind::part, 0, 0);
    look_along_y(0.5f);
    glm::vec3 lo, hi;
    ASSERT_TRUE(selection_world_bounds(lo, hi));
    // The radius has a floor of 0.001. Half the diagonal of this cube is about 0.00087, so the
    // floor applies and the expected distance is 4 x 0.5 + 0.001 = 2.001.
    const float r = std::max(0.001f, glm::length(hi - lo) * 0.5f);
    bring_selection_to_view();
    EXPECT_NEAR(centre_of(selection).y, 2.0f + r, 1e-4f);
}

// A lock and a hold act differently here. A locked part is left out while the rest moves, but one
// item held by another participant refuses the move for all of them.
TEST_F(SelectionWork, ALockedPartStaysAndAHeldItemRefusesTheMove) {
    make_layers({3});
    scene_models.push_back(make_model({-1, -1}, {true, true}));
    scene_models[0].nodeLocked[1] = 1;
    select_all({ref(ItemKind::cloud, 0), ref(ItemKind::part, 0, 1)});
    look_along_y(0.01f);
    const glm::vec3 locked_before = centre_of(ref(ItemKind::part, 0, 1));
    const glm::vec3 cloud_before = centre_of(ref(ItemKind::cloud, 0));
    bring_selection_to_view();
    expect_vec_near(centre_of(ref(ItemKind::part, 0, 1)), locked_before, 1e-6f);
    EXPECT_GT(glm::length(centre_of(ref(ItemKind::cloud, 0)) - cloud_before), 0.1f);

    // Held: the primary is free, the second item is held by someone else.
    scene_models[0].nodeLocked[1] = 0;
    undo_stack.clear();
    hold_by_other(ref(ItemKind::part, 0, 1));
    const glm::vec3 cloud_now = centre_of(ref(ItemKind::cloud, 0));
    bring_selection_to_view();
    EXPECT_EQ(toast_text, "Someone else is moving this object");
    expect_vec_near(centre_of(ref(ItemKind::cloud, 0)), cloud_now, 1e-6f);
    EXPECT_TRUE(undo_stack.empty());
}

TEST_F(SelectionWork, DragSelectionBringsTheItemsBoxToThePoint) {
    scene_models.push_back(cube_at({5.0f, -3.0f, 1.0f}));
    select_only(ItemKind::model, 0, -1);
    const glm::vec3 size = extent_of(selection);
    // Cleared so that the check further down shows it was this drag that marked the scene as
    // changed.
    scene_modified = false;
    drag_selection({1.0f, 2.0f, 3.0f}, false);
    expect_vec_near(centre_of(selection), glm::vec3(1.0f, 2.0f, 3.0f), 1e-5f);
    EXPECT_TRUE(scene_modified);
    // Kept on the surfaces it stands on the point.
    drag_selection({-4.0f, 0.5f, 2.0f}, true);
    expect_vec_near(centre_of(selection), glm::vec3(-4.0f, 0.5f, 2.0f + 0.5f * size.z), 1e-5f);
    expect_vec_near(extent_of(selection), size, 1e-5f);

    // A layer's splats move at once, with nothing left pending.
    make_layers({3});
    select_only(ItemKind::cloud, 0, -1);
    drag_selection({10.0f, 0.0f, 0.0f}, false);
    expect_vec_near(centre_of(selection), glm::vec3(10.0f, 0.0f, 0.0f), 1e-4f);
    EXPECT_FALSE(cloud_transform_changed(scene_clouds[0]));
}

// Each refusal has its own message, so the user can tell a lock they can remove from a hold by
// someone else.
TEST_F(SelectionWork, DragSelectionLeavesALockedPartOrAHeldItemAndSaysWhy) {
    scene_models.push_back(make_model({-1, -1}, {true, true}));
    scene_models[0].nodeLocked[1] = 1;
    select_only(ItemKind::part, 0, 1);
    const glm::vec3 before = centre_of(selection);
    drag_selection({7.0f, 7.0f, 7.0f}, false);
    expect_vec_near(centre_of(selection), before, 1e-6f);
    EXPECT_EQ(toast_text, "Locked (Hierarchy right-click to unlock)");

    // Unlocked before the hold is set, so that the second message has only one possible cause.
    scene_models[0].nodeLocked[1] = 0;
    hold_by_other(selection);
    drag_selection({7.0f, 7.0f, 7.0f}, false);
    expect_vec_near(centre_of(selection), before, 1e-6f);
    EXPECT_EQ(toast_text, "Someone else is moving this object");
}

TEST_F(SelectionWork, FrameFitsTheBoxSphereInTheNarrowerFieldOfView) {
    SceneMesh m = cube_at({1.0f, 2.0f, 3.0f});
    m.trsScale = 10.0f / std::sqrt(3.0f);  // diagonal 10
    scene_models.push_back(m);
    select_only(ItemKind::model, 0, -1);
    look_along_y(0.01f);
    frame_camera_on_selection();
    // A sphere of radius 5 inside the 60 degree vertical field (the 4:3
    // window's horizontal one is wider): 5 / sin(30 degrees).
    const float d = 10.0f;
    EXPECT_NEAR(main_camera.distance, d, 1e-3f);
    // The eye moves back from the box centre (1, 2, 3) by 10 along the unchanged view direction
    // +y, to (1, -8, 3).
    expect_vec_near(main_camera.eye, glm::vec3(1.0f, 2.0f - d, 3.0f), 1e-3f);
    EXPECT_NEAR(main_camera.near, 0.01f, 1e-5f);
    // The far distance follows the viewing distance, here 10 x 100 = 1000.
    EXPECT_NEAR(main_camera.far, d * 100.0f, 0.1f);
    expect_vec_near(main_camera.direction, glm::vec3(0.0f, 1.0f, 0.0f), 1e-6f);
}

// ---- Hints and the strip ---------------------------------------------------------------

TEST_F(SelectionWork, HintsDuringAPartDrag) {
    scene_models.push_back(make_model({-1}, {true}));
    select_only(ItemKind::part, 0, 0);
    EXPECT_EQ(move_hint(true).text, "");
    drag_in_progress = true;
    EXPECT_EQ(move_hint(false).text, "Hold G: snap to a surface");
    EXPECT_EQ(move_hint(true).text, "Snapping to the surface under the cursor");
    EXPECT_FALSE(move_hint(true).collision);
    drag_in_progress = false;
    EXPECT_EQ(move_hint(true).text, "");
}

TEST_F(SelectionWork, CollisionsListThreeNamesAndTheRest) {
    SceneMesh m = make_model({-1, -1, -1, -1, -1}, {true, true, true, true, true});
    const char* names[] = {"a", "b", "c", "d", "e"};
    for (size_t i = 0; i < 5; ++i) m.hierarchy[i].name = names[i];
    scene_models.push_back(m);
    live_clash_active = true;
    // The upper 32 bits of a key hold the part's index, and the lower half stays 0 for all five.
    // The keys thus name parts 0 to 4, called a to e.
    for (uint64_t i = 0; i < 5; ++i) live_clash_parts.insert(i << 32);
    MoveHint h = move_hint(false);
    // Three names are written out and the other 5 - 3 = 2 are counted.
    EXPECT_EQ(h.text, "Collision: a, b, c +2");
    EXPECT_TRUE(h.collision);

    select_only(ItemKind::part, 0, 0);
    // With a drag running, the snap hint comes first and the collision text follows it on the same
    // line.
    drag_in_progress = true;
    EXPECT_EQ(move_hint(false).text, "Hold G: snap to a surface     Collision: a, b, c +2");

    live_clash_parts.clear();
    live_clash_scan_points.push_back(glm::vec3(0.0f));
    h = move_hint(false);
    EXPECT_EQ(h.text, "Hold G: snap to a surface     Collision with the scan");
    // Touching the scan adds text but leaves the flag off. Only collisions between parts set it.
    EXPECT_FALSE(h.collision);
}

// Texts of up to 48 bytes stay as they are. Longer ones are cut to at most 46 bytes, and the cut
// moves back if it would fall inside a character.
TEST_F(SelectionWork, ShortenLabelNeverSplitsACharacter) {
    const std::string a46(46, 'a');
    const std::string e = "\xC3\xA9";  // a two-byte character
    struct Case {
        const char* name;
        std::string in, out;
    };
    // The long inputs are all 60 bytes. After 44 letters the two-byte character fills bytes 44 and
    // 45 and just fits below the cut at 46. After 45 letters it would end at 47, so both its bytes
    // go and 45 letters remain.
    const Case cases[] = {
        {"48 bytes unchanged", std::string(48, 'x'), std::string(48, 'x')},
        {"60 bytes cut at 46", std::string(60, 'x'), std::string(46, 'x') + "..."},
        {"character ending at 46 kept", std::string(44, 'a') + e + std::string(14, 'b'),
         std::string(44, 'a') + e + "..."},
        {"character across 46 left out whole", std::string(45, 'a') + e + std::string(13, 'b'),
         std::string(45, 'a') + "..."},
        {"character starting at 46 left out", a46 + e + std::string(12, 'b'), a46 + "..."},
    };
    for (const Case& c : cases) EXPECT_EQ(shorten_label(c.in), c.out) << c.name;
}

TEST_F(SelectionWork, NameStripTexts) {
    SceneMesh m = make_model({-1, -1, -1}, {true, true, true});
    m.hierarchy[0].name = "Valve";
    m.hierarchy[1].name = std::string(60, 'v');
    scene_models.push_back(m);
    // The two arguments are the model and the node under the cursor, with -1 for neither.
    NameStripTexts t = name_strip_texts(-1, -1);
    EXPECT_EQ(t.hover, "");
    EXPECT_EQ(t.selection, "");

    t = name_strip_texts(0, 1);
    // The long name is shortened the way shorten_label does it, to 46 bytes and three dots.
    EXPECT_EQ(t.hover, std::string(46, 'v') + "...");
    select_all({ref(ItemKind::part, 0, 0), ref(ItemKind::part, 0, 1), ref(ItemKind::part, 0, 2)});
    t = name_strip_texts(-1, -1);
    // The strip names only the primary part and counts the others, 3 - 1 = 2.
    EXPECT_EQ(t.selection, "Valve  +2");
    EXPECT_EQ(t.hover, "");
    // A hand's hovered part stands in for the cursor's.
    hand_hovered_parts[1] = {0, 0};
    EXPECT_EQ(name_strip_texts(-1, -1).hover, "Valve");
    // Hand 1 still hovers "Valve" here, but a part under the cursor takes precedence.
    EXPECT_EQ(name_strip_texts(0, 2).hover, "part 2");
}

}  // namespace
