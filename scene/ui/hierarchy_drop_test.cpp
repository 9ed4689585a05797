#include "scene/ui/hierarchy_drop.h"

#include "scene/hierarchy.h"
#include "scene/ui/hierarchy_test_support.h"

namespace {

using DropTest = HierarchyTest;

TEST(HierarchyDrop, QuarterZonesOfARow) {
    struct Case { float y; DropZone zone; };
    // A row from 100 to 120: quarters end at 105 and begin at 115.
    for (const Case& c : {Case{100, DropZone::Before}, Case{104.9f, DropZone::Before}, Case{105, DropZone::Into},
                          Case{110, DropZone::Into}, Case{115, DropZone::Into}, Case{115.1f, DropZone::After},
                          Case{120, DropZone::After}})
        EXPECT_EQ(node_drop_zone(100.0f, 120.0f, c.y), c.zone) << c.y;
}

TEST(HierarchyDrop, RefusalTextsAndIndicatorColours) {
    EXPECT_STREQ(node_drop_refusal_text(1, 1), "Can't move a group into itself");
    EXPECT_STREQ(node_drop_refusal_text(0, 1),
                 "Parts can't move into another model.\nDrop it on a folder or the empty space below\nto make it a "
                 "model of its own.");
    EXPECT_EQ(node_drop_indicator_color(true), IM_COL32(255, 150, 40, 255));
    EXPECT_EQ(node_drop_indicator_color(false), IM_COL32(200, 60, 60, 255));
}

TEST_F(DropTest, DropTargetsFollowTheZonesAndRefuseCycles) {
    // Roots 0 and 3; 0 holds 1 and 2.
    scene_models.push_back(make_model({-1, 0, 0, -1}, {true, true, true, true}));
    scene_models.push_back(make_model({-1}, {true}));
    struct Case { int32_t dm, d, m, n; DropZone zone; int32_t parent, before; bool valid; };
    const Case cases[] = {
        {0, 3, 0, 1, DropZone::Before, 0, 1, true},
        {0, 3, 0, 1, DropZone::After, 0, 2, true},
        {0, 3, 0, 2, DropZone::After, 0, -1, true},   // last child: append
        {0, 1, 0, 2, DropZone::Before, 0, 2, true},   // where it already is
        {0, 2, 0, 1, DropZone::After, 0, -1, true},   // before itself becomes -1
        {0, 3, 0, 0, DropZone::Into, 0, -1, true},
        {0, 0, 0, 1, DropZone::Into, 1, -1, false},   // a group onto its own child
        {0, 0, 0, 0, DropZone::Into, 0, -1, false},   // onto itself
        {0, 1, 0, -1, DropZone::Into, -1, -1, true},  // the model row: end of the roots
        {1, 0, 0, 1, DropZone::Into, 1, -1, false},   // from another model
    };
    for (const Case& c : cases) {
        const NodeDropTarget t = node_drop_target(c.dm, c.d, c.m, c.n, c.zone);
        SCOPED_TRACE(testing::Message() << c.d << " on " << c.n << " zone " << int(c.zone));
        EXPECT_EQ(t.valid, c.valid);
        if (c.valid) {
            EXPECT_EQ(t.parent, c.parent);
            EXPECT_EQ(t.before, c.before);
        }
    }
}

TEST_F(DropTest, DroppingOnTheUpperQuarterOfTheNextSiblingChangesNothing) {
    scene_models.push_back(make_model({-1, -1, -1}, {true, true, true}));
    const NodeDropTarget t = node_drop_target(0, 0, 0, 1, DropZone::Before);
    ASSERT_TRUE(t.valid);
    post_move_nodes(0, 0, t.parent, t.before);
    run_deferred_action();
    EXPECT_EQ(scene_models[0].roots, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_TRUE(undo_stack.empty());
    EXPECT_TRUE(toast_text.empty());
    EXPECT_FALSE(scene_modified);
}

TEST_F(DropTest, AGroupDraggedOntoItsOwnChildIsRefusedThroughTheUi) {
    scene_models.push_back(make_model({-1, 0, 0}, {true, true, true}));
    HeadlessUi ui;
    select_only(ItemKind::part, 0, 1);
    reveal_selection = true;
    ui.frame();
    const DrawnRow group = *ui.row(ItemKind::part, 0, 0);
    const DrawnRow child = *ui.row(ItemKind::part, 0, 2);
    ui.drag(HeadlessUi::label_point(group), HeadlessUi::label_point(child));
    EXPECT_EQ(scene_models[0].hierarchy[0].children, (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(undo_stack.empty());
}

TEST_F(DropTest, AFolderDroppedOnItsOwnSubfolderPostsNothing) {
    make_layers({4});
    scene_folders = {{"A", -1}, {"B", 0}, {"C", -1}};
    scene_clouds[0].folder = 1;
    EXPECT_TRUE(folder_move_refused(0, 0));
    EXPECT_TRUE(folder_move_refused(0, 1));
    EXPECT_FALSE(folder_move_refused(0, 2));
    EXPECT_FALSE(folder_move_refused(1, -1));
    HeadlessUi ui;
    ui.frame();
    // The tab runs whatever a drop posts right after the tree, so "posted
    // nothing" shows as no change and no undo step.
    ui.drag(HeadlessUi::label_point(*ui.row(kRowFolder, 0)), HeadlessUi::label_point(*ui.row(kRowFolder, 1)));
    EXPECT_EQ(scene_folders[0].parent, -1);
    EXPECT_TRUE(undo_stack.empty());
    // Onto the cloud row inside itself neither.
    ui.frame();
    ui.drag(HeadlessUi::label_point(*ui.row(kRowFolder, 0)), HeadlessUi::label_point(*ui.row(ItemKind::cloud, 0)));
    EXPECT_EQ(scene_folders[0].parent, -1);
    EXPECT_TRUE(undo_stack.empty());
    // Onto folder C it moves.
    ui.frame();
    ui.drag(HeadlessUi::label_point(*ui.row(kRowFolder, 0)), HeadlessUi::label_point(*ui.row(kRowFolder, 2)));
    EXPECT_EQ(scene_folders[0].parent, 2);  // the tab runs the action after the tree
    EXPECT_EQ(undo_stack.size(), 1u);
}

TEST_F(DropTest, ThreeSelectedPartsDroppedIntoAGroupKeepTheirTreeOrder) {
    // Roots 0..3 and group 4 (editor-made, so it is listed without geometry).
    scene_models.push_back(make_model({-1, -1, -1, -1}, {true, true, true, true}));
    insert_group_node(scene_models[0], -1, -1, "Group 1");
    // Selected in another order than the tree's.
    select_only(ItemKind::part, 0, 3);
    toggle_item_selection(ItemKind::part, 0, 0);
    toggle_item_selection(ItemKind::part, 0, 2);
    const ItemRef primary = selection;
    post_move_nodes(0, 3, 4, -1);
    run_deferred_action();
    EXPECT_EQ(scene_models[0].hierarchy[4].children, (std::vector<int32_t>{0, 2, 3}));
    EXPECT_EQ(scene_models[0].roots, (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(selected_items().size(), 3u);
    EXPECT_TRUE(same_item(selection, primary));
    undo();
    EXPECT_EQ(scene_models[0].roots, (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

TEST_F(DropTest, APartDroppedOnTheEmptySpaceBecomesATopLevelModel) {
    scene_folders = {{"F", -1}};
    scene_models.push_back(make_model({-1, 0}, {true, true}));
    scene_models[0].folder = 0;
    scene_models[0].name = "Valve";
    HeadlessUi ui;
    select_only(ItemKind::part, 0, 1);
    reveal_selection = true;
    ui.frame();
    ui.frame();
    const DrawnRow part = *ui.row(ItemKind::part, 0, 1);
    const DrawnRow empty = *ui.row(kRowEmpty, -1);
    ui.drag(HeadlessUi::label_point(part), ImVec2(empty.min_x + 20.0f, empty.min_y + 10.0f));
    ASSERT_EQ(scene_models.size(), 2u);
    EXPECT_EQ(scene_models[1].folder, -1);
    EXPECT_EQ(scene_models[1].roots, (std::vector<int32_t>{1}));
    EXPECT_EQ(scene_models[1].name, "part 1");
}

TEST_F(DropTest, ASelectedCloudDraggedWithOthersSelectedMovesThemAll) {
    make_layers({3, 3, 3});
    scene_models.push_back(make_model({-1}, {true}));
    scene_folders = {{"F", -1}};
    select_only(ItemKind::cloud, 0, -1);
    toggle_item_selection(ItemKind::cloud, 1, -1);
    toggle_item_selection(ItemKind::model, 0, -1);
    HeadlessUi ui;
    ui.frame();
    ui.drag(HeadlessUi::label_point(*ui.row(ItemKind::cloud, 1)), HeadlessUi::label_point(*ui.row(kRowFolder, 0)));
    EXPECT_EQ(scene_clouds[0].folder, 0);
    EXPECT_EQ(scene_clouds[1].folder, 0);
    EXPECT_EQ(scene_models[0].folder, 0);
    EXPECT_EQ(scene_clouds[2].folder, -1);
    // A plain click (no drag) on one of them still selects it alone.
    ui.click_row(ItemKind::cloud, 1);
    EXPECT_EQ(selected_items().size(), 1u);
    EXPECT_EQ(selection.object, 1);
    select_only(ItemKind::cloud, 0, -1);
    toggle_item_selection(ItemKind::cloud, 1, -1);
    toggle_item_selection(ItemKind::model, 0, -1);
    // An unselected cloud moves alone and leaves the selection alone.
    move_layers_to_folder(ItemKind::cloud, 2, 0);
    EXPECT_EQ(scene_clouds[2].folder, 0);
    EXPECT_EQ(selected_items().size(), 3u);
}

TEST_F(DropTest, AMoveWhoseModelWasRemovedMeanwhileDoesNothing) {
    scene_models.push_back(make_model({-1, -1}, {true, true}));
    scene_models.push_back(make_model({-1, -1}, {true, true}));
    post_move_nodes(1, 0, 1, -1);
    remove_model(0);  // model 1 is now model 0, and the stamp moved on
    run_deferred_action();
    EXPECT_EQ(scene_models[0].roots, (std::vector<int32_t>{0, 1}));
    EXPECT_TRUE(undo_stack.empty());
}

}  // namespace
