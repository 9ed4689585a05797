#pragma once
// Test helpers for joints: CAD models of boxes with real triangle trees and
// a part tree given as parents, so that clash checks and picks see them, and
// the joint globals put back between tests. Header-only.

#include <memory>
#include <string>
#include <vector>

#include "analysis/cad_test_models.h"
#include "edit/edit_test_scene.h"
#include "edit/joints.h"
#include "scene/bounds.h"

// One tree node of a box model: its parent and, unless it is a group, the
// model-space box it shows.
struct BoxNode {
    int32_t parent = -1;
    bool group = false;
    glm::vec3 lo{0.0f}, hi{0.0f};
};

// A model entry named name whose node i shows nodes[i]'s box; node names
// are "part i".
inline SceneMesh box_tree_model(const std::string& name, const std::vector<BoxNode>& nodes) {
    std::vector<int32_t> parents;
    std::vector<bool> shows;
    for (const BoxNode& n : nodes) {
        parents.push_back(n.parent);
        shows.push_back(!n.group);
    }
    // The tree and the per-node lists as the scene helpers make them, then
    // a box of its own for every mesh instance.
    SceneMesh m = make_model(parents, shows);
    m.name = name;
    MeshModel& g = *m.model;
    g.primitives.clear();
    g.groupPrimitives.clear();
    g.boundsMin = glm::vec3(1e30f);
    g.boundsMax = glm::vec3(-1e30f);
    for (size_t k = 0; k < g.nodes.size(); ++k) {
        const BoxNode& b = nodes[size_t(g.nodes[k].treeNode)];
        g.primitives.push_back(box_primitive(b.lo, b.hi));
        g.groupPrimitives.push_back({int32_t(k)});
        g.nodes[k].group = int32_t(k);
        g.nodes[k].boundsMin = b.lo;
        g.nodes[k].boundsMax = b.hi;
        g.nodes[k].name = g.tree[size_t(g.nodes[k].treeNode)].name;
        g.boundsMin = glm::min(g.boundsMin, b.lo);
        g.boundsMax = glm::max(g.boundsMax, b.hi);
    }
    g.groupTriangleTrees.assign(g.groupPrimitives.size(), PartTriangleTree{});
    for (size_t k = 0; k < g.groupPrimitives.size(); ++k) build_part_triangle_tree(g, int32_t(k));
    update_model_bounds(m, false);
    update_model_nodes(m);
    return m;
}

// A joint of the given type on a node, made as the panel makes it, then
// given its axis in the world.
inline int32_t add_joint(int32_t model, int32_t node, int32_t type, const glm::vec3& origin,
                         const glm::vec3& axis) {
    const int32_t j = create_joint(model, node, type);
    set_joint_axis_world(joints[size_t(j)], origin, axis);
    return j;
}

struct JointTest : EditTest {
    void SetUp() override {
        EditTest::SetUp();
        reset_joint_state();
    }
    void TearDown() override {
        reset_joint_state();
        EditTest::TearDown();
    }
    static void reset_joint_state() {
        joints.clear();
        joint_drag = JointDrag{};
        joint_animation = JointAnimation{};
        joint_sweep = JointSweep{};
        joint_pick = JointPick{};
        joints_drive_dragging = true;
    }
    static SceneMesh& model(int32_t m) { return scene_models[size_t(m)]; }
    // Where a node's local point is in the world now.
    static glm::vec3 world_of(int32_t m, int32_t node, const glm::vec3& local) {
        return glm::vec3(node_world_matrix(m, node) * glm::vec4(local, 1.0f));
    }
};
