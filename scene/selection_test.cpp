#include "scene/selection.h"

#include <gtest/gtest.h>

#include "scene/test_support.h"

namespace {

using Selection = SceneTest;

TEST_F(Selection, ReferencesTurnStaleOnRemovalButNotOnAppend) {
    make_layers({3, 3});
    ItemRef r{ItemKind::cloud, 0, -1, item_stamp};
    EXPECT_TRUE(item_ref_is_valid(r));
    scene_clouds.push_back(SceneCloud{});
    EXPECT_TRUE(item_ref_is_valid(r));
    remove_cloud(2);
    EXPECT_FALSE(item_ref_is_valid(r));  // index 0 still exists, the stamp moved on
}

TEST_F(Selection, ValidityTable) {
    scene_clouds.resize(2);
    scene_models.resize(1);
    scene_models[0].nodeEdits.resize(3);
    struct Case {
        ItemRef ref;
        bool valid;
    };
    for (Case c : {Case{{ItemKind::cloud, 1, -1, 0}, true}, Case{{ItemKind::cloud, 2, -1, 0}, false},
                   Case{{ItemKind::model, 0, -1, 0}, true}, Case{{ItemKind::model, -1, -1, 0}, false},
                   Case{{ItemKind::part, 0, 2, 0}, true}, Case{{ItemKind::part, 0, 3, 0}, false},
                   Case{{ItemKind::part, 0, -1, 0}, false}, Case{{ItemKind::none, 0, 0, 0}, false},
                   Case{{ItemKind::model, 0, -1, 5}, false}}) {
        EXPECT_EQ(item_ref_is_valid(c.ref), c.valid)
            << static_cast<uint32_t>(c.ref.kind) << "/" << c.ref.object << "/" << c.ref.node;
    }
}

TEST_F(Selection, ToggleRules) {
    scene_models.resize(1);
    scene_models[0].nodeEdits.resize(5);
    // Toggling the only selected item clears the selection.
    select_only(ItemKind::part, 0, 1);
    toggle_item_selection(ItemKind::part, 0, 1);
    EXPECT_FALSE(item_ref_is_valid(selection));
    EXPECT_TRUE(selected_items().empty());

    // Three items, the third the primary: toggling it makes the second primary.
    select_only(ItemKind::part, 0, 1);
    toggle_item_selection(ItemKind::part, 0, 2);
    toggle_item_selection(ItemKind::part, 0, 3);
    toggle_item_selection(ItemKind::part, 0, 3);
    EXPECT_EQ(selection.node, 2);
    ASSERT_EQ(multi_selection.size(), 1u);
    EXPECT_EQ(multi_selection[0].node, 1);

    // Toggling a non-primary selected item only drops it.
    toggle_item_selection(ItemKind::part, 0, 1);
    EXPECT_EQ(selection.node, 2);
    EXPECT_TRUE(multi_selection.empty());

    // With a stale primary, a toggle selects the item alone.
    multi_selection.push_back({ItemKind::part, 0, 4, item_stamp});
    ++item_stamp;
    toggle_item_selection(ItemKind::part, 0, 3);
    EXPECT_EQ(selection.node, 3);
    EXPECT_TRUE(multi_selection.empty());
}

TEST_F(Selection, IsSelectedIgnoresStaleEntries) {
    scene_clouds.resize(3);
    select_only(ItemKind::cloud, 0, -1);
    multi_selection.push_back({ItemKind::cloud, 1, -1, item_stamp + 1});
    EXPECT_TRUE(is_item_selected(ItemKind::cloud, 0, -1));
    EXPECT_FALSE(is_item_selected(ItemKind::cloud, 1, -1));
    EXPECT_EQ(selected_items().size(), 1u);  // pruned
}

TEST_F(Selection, TopItemsDropCoveredParts) {
    // 0 -> 1 -> 2, and 3 a separate root.
    scene_models.push_back(make_model({-1, 0, 1, -1}, {true, true, true, true}));
    select_only(ItemKind::part, 0, 2);
    toggle_item_selection(ItemKind::part, 0, 0);  // grandparent of 2
    toggle_item_selection(ItemKind::part, 0, 3);
    std::vector<ItemRef> top = top_selected_items();
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(selected_nodes_of_model(0), (std::vector<int32_t>{0, 3}));

    toggle_item_selection(ItemKind::model, 0, -1);
    top = top_selected_items();
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].kind, ItemKind::model);
}

TEST_F(Selection, ExclusiveSelections) {
    scene_clouds.resize(1);
    select_only(ItemKind::cloud, 0, -1);
    select_light(2);
    select_camera(1);
    EXPECT_FALSE(item_ref_is_valid(selection));
    EXPECT_EQ(selected_light, -1);
    EXPECT_EQ(selected_camera, 1);
    select_sound(0);
    EXPECT_EQ(selected_camera, -1);
    select_item(ItemKind::cloud, 0, -1);
    EXPECT_EQ(selected_sound, -1);
    EXPECT_EQ(active_cloud_index, 0);
    EXPECT_FALSE(active_is_model);
}

TEST_F(Selection, TransformItemsMovesModelsAndClouds) {
    make_layers({2});
    scene_models.push_back(make_model({-1}, {true}));
    select_only(ItemKind::model, 0, -1);
    toggle_item_selection(ItemKind::cloud, 0, -1);
    std::vector<ItemRef> items = selected_items();
    std::vector<glm::mat4> frames = gizmo_frames_of_items(items);
    glm::mat4 delta = compose_trs_degrees({0, 0, 3}, {0, 0, 0}, {1, 1, 1});
    transform_items(items, frames, delta, true);
    EXPECT_NEAR(scene_models[0].trsPos.z, 3.0f, 1e-5f);
    EXPECT_NEAR(scene_splats.splats[1].position.z, 3.0f, 1e-5f);
    glm::vec3 lo, hi;
    ASSERT_TRUE(selection_world_bounds(lo, hi));
    EXPECT_NEAR(lo.z, 2.5f, 1e-5f);
}

}  // namespace
