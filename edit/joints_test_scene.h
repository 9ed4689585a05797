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
    auto g = std::make_shared<MeshModel>();
    g->tree.resize(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        g->tree[i].name = "part " + std::to_string(i);
        g->tree[i].parent = nodes[i].parent;
        if (nodes[i].parent < 0)
            g->roots.push_back(int32_t(i));
        else
            g->tree[size_t(nodes[i].parent)].children.push_back(int32_t(i));
        if (nodes[i].group) continue;
        g->primitives.push_back(box_primitive(nodes[i].lo, nodes[i].hi));
        g->groupPrimitives.push_back({int32_t(g->primitives.size() - 1)});
        MeshNode n;
        n.treeNode = int32_t(i);
        n.group = int32_t(g->groupPrimitives.size() - 1);
        n.boundsMin = nodes[i].lo;
        n.boundsMax = nodes[i].hi;
        n.name = g->tree[i].name;
        g->tree[i].instance = int32_t(g->nodes.size());
        g->nodes.push_back(n);
    }
    g->groupTriangleTrees.resize(g->groupPrimitives.size());
    for (size_t k = 0; k < g->groupPrimitives.size(); ++k) build_part_triangle_tree(*g, int32_t(k));
    g->boundsMin = glm::vec3(1e30f);
    g->boundsMax = glm::vec3(-1e30f);
    for (const MeshNode& n : g->nodes) {
        g->boundsMin = glm::min(g->boundsMin, n.boundsMin);
        g->boundsMax = glm::max(g->boundsMax, n.boundsMax);
    }
    SceneMesh m;
    m.name = name;
    m.model = g;
    m.hierarchy = g->tree;
    m.roots = g->roots;
    const size_t count = g->tree.size();
    m.nodeEdits.resize(count);
    m.nodeHidden.assign(count, 0);
    m.nodePivot.assign(count, glm::vec3(0.0f));
    m.nodeHasGeometry.assign(count, 0);
    m.nodeLocked.assign(count, 0);
    m.nodeTextures.resize(count);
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
