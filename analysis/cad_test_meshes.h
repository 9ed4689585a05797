#pragma once
// Test helpers: small CAD models built in code for the section cut and the
// clash tests. Header-only; the tests link cad_import for the trees.

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include <glm/glm.hpp>

#include "import/triangle_tree.h"
#include "scene/mesh_model.h"

// Appends a primitive with the closed surface of box [lo, hi], each face an
// n x n grid of quads split into two triangles, wound to face outwards, in
// a group and a mesh node of their own. Returns the node index. The trees
// are built by build_trees.
inline int32_t add_box_part(MeshModel& model, const glm::vec3& lo, const glm::vec3& hi, int n = 1) {
    MeshPrimitive prim;
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            // (u, v, axis) right-handed for the high face; swapped for the low one.
            int u = (axis + 1) % 3, v = (axis + 2) % 3;
            if (side == 0) std::swap(u, v);
            const uint32_t base = uint32_t(prim.positions.size());
            for (int j = 0; j <= n; ++j)
                for (int i = 0; i <= n; ++i) {
                    glm::vec3 p;
                    p[axis] = side ? hi[axis] : lo[axis];
                    p[u] = lo[u] + (hi[u] - lo[u]) * float(i) / float(n);
                    p[v] = lo[v] + (hi[v] - lo[v]) * float(j) / float(n);
                    prim.positions.push_back(p);
                }
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const uint32_t a = base + uint32_t(j * (n + 1) + i), b = a + 1, c = a + uint32_t(n + 1),
                                   d = c + 1;
                    prim.indices.insert(prim.indices.end(), {a, b, d, a, d, c});
                }
        }
    }
    prim.boundsMin = lo;
    prim.boundsMax = hi;
    model.primitives.push_back(std::move(prim));
    model.groupPrimitives.push_back({int32_t(model.primitives.size() - 1)});
    MeshNode node;
    node.group = int32_t(model.groupPrimitives.size() - 1);
    node.boundsMin = lo;
    node.boundsMax = hi;
    model.nodes.push_back(node);
    return int32_t(model.nodes.size() - 1);
}

// Appends one primitive of the given triangles (three corners each) as a part.
inline int32_t add_triangles_part(MeshModel& model, const std::vector<glm::vec3>& corners) {
    MeshPrimitive prim;
    prim.positions = corners;
    for (uint32_t i = 0; i < corners.size(); ++i) prim.indices.push_back(i);
    prim.boundsMin = glm::vec3(1e30f);
    prim.boundsMax = glm::vec3(-1e30f);
    for (const glm::vec3& c : corners) {
        prim.boundsMin = glm::min(prim.boundsMin, c);
        prim.boundsMax = glm::max(prim.boundsMax, c);
    }
    model.primitives.push_back(std::move(prim));
    model.groupPrimitives.push_back({int32_t(model.primitives.size() - 1)});
    MeshNode node;
    node.group = int32_t(model.groupPrimitives.size() - 1);
    node.boundsMin = model.primitives.back().boundsMin;
    node.boundsMax = model.primitives.back().boundsMax;
    model.nodes.push_back(node);
    return int32_t(model.nodes.size() - 1);
}

inline void build_trees(MeshModel& model) {
    model.groupTriangleTrees.clear();
    model.groupTriangleTrees.resize(model.groupPrimitives.size());
    for (size_t g = 0; g < model.groupPrimitives.size(); ++g) build_part_triangle_tree(model, int32_t(g));
}

// Replaces the tree of `group` with a chain one triangle per level: inner
// node 2k holds leaf 2k + 1 (triangle k) as its first child and the rest of
// the chain, inner node 2k + 2, as its second; the last triangle is the leaf
// at the chain's end. Triangles go down the chain in the order `before`
// sorts them (earlier nearer the root). Every box encloses its subtree, node
// 0 encloses all: a valid tree as deep as the group has triangles.
inline void make_chain_tree(MeshModel& model, int32_t group,
                            const std::function<bool(const glm::vec3&, const glm::vec3&)>& before) {
    std::vector<TriangleRef> refs;
    std::vector<glm::vec3> centroid;
    for (int32_t p : model.groupPrimitives[size_t(group)]) {
        const MeshPrimitive& prim = model.primitives[size_t(p)];
        for (uint32_t t = 0; 3 * t + 2 < prim.indices.size(); ++t) {
            refs.push_back(TriangleRef{uint32_t(p), t});
            centroid.push_back((prim.positions[prim.indices[3 * t]] + prim.positions[prim.indices[3 * t + 1]] +
                                prim.positions[prim.indices[3 * t + 2]]) /
                               3.0f);
        }
    }
    std::vector<size_t> order(refs.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return before(centroid[a], centroid[b]); });

    PartTriangleTree tree;
    const size_t n = refs.size();
    for (size_t k = 0; k < n; ++k) tree.triangles.push_back(refs[order[k]]);
    tree.nodes.resize(2 * n - 1);
    auto leaf_box = [&](size_t k, TriangleTreeNode& node) {
        const TriangleRef& r = tree.triangles[k];
        const MeshPrimitive& prim = model.primitives[r.primitive];
        node.boundsMin = glm::vec3(1e30f);
        node.boundsMax = glm::vec3(-1e30f);
        for (int c = 0; c < 3; ++c) {
            const glm::vec3 q = prim.positions[prim.indices[3 * r.triangle + uint32_t(c)]];
            node.boundsMin = glm::min(node.boundsMin, q);
            node.boundsMax = glm::max(node.boundsMax, q);
        }
        node.first = uint32_t(k);
        node.count = 1;
    };
    leaf_box(n - 1, tree.nodes[2 * (n - 1)]);
    for (size_t k = n - 1; k-- > 0;) {
        TriangleTreeNode& inner = tree.nodes[2 * k];
        TriangleTreeNode& leaf = tree.nodes[2 * k + 1];
        leaf_box(k, leaf);
        const TriangleTreeNode& rest = tree.nodes[2 * k + 2];
        inner.first = uint32_t(2 * k + 1);
        inner.count = 0;
        inner.boundsMin = glm::min(leaf.boundsMin, rest.boundsMin);
        inner.boundsMax = glm::max(leaf.boundsMax, rest.boundsMax);
    }
    model.groupTriangleTrees[size_t(group)] = std::move(tree);
}

// The depth of a tree: nodes on the longest path from the root.
inline int tree_depth(const PartTriangleTree& tree, uint32_t node = 0) {
    const TriangleTreeNode& n = tree.nodes[node];
    if (n.count > 0) return 1;
    return 1 + std::max(tree_depth(tree, n.first), tree_depth(tree, n.first + 1));
}
