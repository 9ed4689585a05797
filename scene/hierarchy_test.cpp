#include "scene/hierarchy.h"

#include <gtest/gtest.h>

#include "scene/references.h"
#include "scene/test_support.h"

namespace {

using HierarchyTest = SceneTest;

// World matrix of every mesh instance of model 0.
std::vector<glm::mat4> instance_world(const SceneMesh& m) {
    std::vector<glm::mat4> out;
    for (size_t k = 0; k < m.model->nodes.size(); ++k)
        out.push_back(model_world_matrix(m) * m.instanceMatrix[k] * m.model->nodes[k].matrix);
    return out;
}

void expect_mat_near(const glm::mat4& a, const glm::mat4& b, float tol) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(a[c][r], b[c][r], tol) << c << "," << r;
}

TEST_F(HierarchyTest, MovesThatWouldMakeACycleAreRefused) {
    // 0 -> 1 -> 2, and a second root 3.
    SceneMesh m = make_model({-1, 0, 1, -1}, {true, true, true, true});
    const SceneMesh before = m;
    struct Case {
        int32_t node, parent, before;
    };
    for (const Case& c : {Case{0, 2, -1}, Case{0, 1, -1}, Case{1, 1, -1}, Case{1, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << c.node << " under " << c.parent << " before " << c.before);
        EXPECT_FALSE(reparent_node(m, c.node, c.parent, c.before));
        EXPECT_EQ(m.roots, before.roots);
        EXPECT_EQ(m.hierarchy[0].children, before.hierarchy[0].children);
        EXPECT_EQ(m.hierarchy[static_cast<size_t>(c.node)].parent, before.hierarchy[static_cast<size_t>(c.node)].parent);
    }
}

TEST_F(HierarchyTest, MovingToTheRootKeepsTheWorldPlacement) {
    SceneMesh m = make_model({-1, 0, 1}, {true, true, true});
    m.nodeEdits[0].euler = glm::vec3(0.0f, 0.0f, 30.0f);
    m.nodeEdits[0].scale = glm::vec3(2.0f);
    m.nodeEdits[1].pos = glm::vec3(1.0f, 0.0f, 0.5f);
    update_model_nodes(m);
    scene_models.push_back(m);
    const std::vector<glm::mat4> world = instance_world(scene_models[0]);
    placement_approximated = false;
    ASSERT_TRUE(reparent_node(scene_models[0], 2, -1, -1));
    EXPECT_EQ(scene_models[0].roots.back(), 2);
    EXPECT_EQ(scene_models[0].hierarchy[2].parent, -1);
    EXPECT_TRUE(scene_models[0].hierarchy[1].children.empty());
    EXPECT_FALSE(placement_approximated);
    const std::vector<glm::mat4> after = instance_world(scene_models[0]);
    for (size_t k = 0; k < world.size(); ++k) expect_mat_near(after[k], world[k], 1e-4f);
}

TEST_F(HierarchyTest, NextGroupNameFillsTheFirstGapLinkedOrNot) {
    SceneMesh m = make_model({-1, -1, -1}, {true, true, true});
    m.hierarchy[0].name = "Group 1";
    m.hierarchy[1].name = "Group 3";
    EXPECT_EQ(next_group_name(m), "Group 2");
    m.hierarchy[2].name = "Group 2";
    detach_node(m, 2);
    EXPECT_EQ(next_group_name(m), "Group 4");
    m.hierarchy[2].name = "group 2";  // names compare exactly
    EXPECT_EQ(next_group_name(m), "Group 2");
}

TEST_F(HierarchyTest, GroupingTakesThePartsPlaceAndPivot) {
    SceneMesh m = make_model({-1, -1, -1}, {true, true, true});
    m.nodePivot[1] = glm::vec3(3.0f, 0.0f, 0.0f);
    const int32_t g = group_node(m, 1);
    EXPECT_EQ(g, 3);
    EXPECT_EQ(m.roots, (std::vector<int32_t>{0, g, 2}));
    EXPECT_EQ(m.hierarchy[static_cast<size_t>(g)].children, std::vector<int32_t>{1});
    EXPECT_EQ(m.hierarchy[1].parent, g);
    EXPECT_EQ(m.hierarchy[static_cast<size_t>(g)].name, "Group 1");
    EXPECT_EQ(m.nodeEdits.size(), 4u);
    EXPECT_EQ(m.nodeTextures.size(), 4u);
    EXPECT_TRUE(hierarchy_differs_from_source(m));
}

TEST_F(HierarchyTest, UngroupPutsChildrenWhereTheGroupWas) {
    // p(0) holds x(1), group(2) with a(3), b(4), then y(5).
    SceneMesh m = make_model({-1, 0, 0, 2, 2, 0}, {false, true, false, true, true, true});
    m.nodeEdits[2].pos = glm::vec3(0.0f, 2.0f, 0.0f);
    update_model_nodes(m);
    scene_models.push_back(m);
    const std::vector<glm::mat4> world = instance_world(scene_models[0]);
    ungroup_node(scene_models[0], 2);
    const SceneMesh& u = scene_models[0];
    EXPECT_EQ(u.hierarchy[0].children, (std::vector<int32_t>{1, 3, 4, 5}));
    EXPECT_EQ(u.hierarchy[2].parent, -1);
    EXPECT_EQ(u.hierarchy.size(), 6u);  // the group is unlinked, not erased
    EXPECT_TRUE(u.hierarchy[2].children.empty());
    const std::vector<glm::mat4> after = instance_world(u);
    for (size_t k = 0; k < world.size(); ++k) expect_mat_near(after[k], world[k], 1e-4f);
}

TEST_F(HierarchyTest, DuplicatingAPartOfASharedModelGivesAPrivateCopy) {
    SceneMesh a = make_model({-1, 0, 0}, {false, true, true});
    a.hierarchy[1].name = "Bolt";
    SceneMesh b = a;  // shares the MeshModel
    const size_t nodes_before = a.model->nodes.size();
    const int32_t copy = duplicate_part(a, 1);
    EXPECT_NE(a.model, b.model);
    EXPECT_EQ(b.model->nodes.size(), nodes_before);
    EXPECT_EQ(a.model->nodes.size(), nodes_before + 1);
    EXPECT_EQ(a.hierarchy[static_cast<size_t>(copy)].name, "Bolt copy");
    EXPECT_EQ(a.hierarchy[0].children, (std::vector<int32_t>{1, copy, 2}));
    // The new instance belongs to the copy, so a pick on it names the copy.
    const int32_t inst = a.hierarchy[static_cast<size_t>(copy)].instance;
    ASSERT_GE(inst, 0);
    EXPECT_EQ(a.model->nodes[static_cast<size_t>(inst)].treeNode, copy);
    EXPECT_EQ(a.instanceMatrix.size(), a.model->nodes.size());
    EXPECT_FALSE(a.instanceHidden[static_cast<size_t>(inst)]);
}

TEST_F(HierarchyTest, DuplicateCopiesTheWholeSubtreeInOrder) {
    // 0 root; 1..5 groups and parts; part 5 nameless.
    SceneMesh m = make_model({-1, 0, 1, 1, 0, 0}, {false, false, true, true, true, true});
    m.hierarchy[5].name.clear();
    m.nodeLocked[2] = 1;
    const int32_t copy = duplicate_part(m, 1);
    EXPECT_EQ(copy, 6);
    EXPECT_EQ(m.hierarchy[6].children, (std::vector<int32_t>{7, 8}));
    EXPECT_EQ(m.hierarchy[7].name, "part 2");
    EXPECT_EQ(m.nodeLocked[7], 0);  // copies start unlocked
    EXPECT_EQ(m.hierarchy[0].children, (std::vector<int32_t>{1, 6, 4, 5}));
    const int32_t nameless = duplicate_part(m, 5);
    EXPECT_EQ(m.hierarchy[static_cast<size_t>(nameless)].name, "node 6 copy");
    EXPECT_EQ(m.hierarchy[0].children.back(), nameless);
}

TEST_F(HierarchyTest, UniqueModelNameCountsFromTwo) {
    scene_models.resize(2);
    scene_models[0].name = "Pump";
    scene_models[1].name = "Pump 2";
    EXPECT_EQ(unique_model_name("Pump"), "Pump 3");
    EXPECT_EQ(unique_model_name("Valve"), "Valve");
}

TEST_F(HierarchyTest, TreeTestsAgainstTheImportedTree) {
    SceneMesh m = make_model({-1, 0, 0}, {false, true, true});
    EXPECT_FALSE(hierarchy_differs_from_source(m));
    EXPECT_FALSE(hierarchy_is_partial(m));
    SceneMesh locked = m;
    locked.nodeLocked[2] = 1;
    EXPECT_TRUE(hierarchy_differs_from_source(locked));
    SceneMesh renamed = m;
    renamed.hierarchy[1].name = "Lid";
    EXPECT_TRUE(hierarchy_differs_from_source(renamed));
    detach_node(m, 2);
    EXPECT_TRUE(hierarchy_is_partial(m));
    EXPECT_TRUE(hierarchy_differs_from_source(m));
}

}  // namespace
