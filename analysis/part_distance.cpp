#include "analysis/part_distance.h"

#include <algorithm>
#include <cmath>

#include "analysis/part_geometry.h"
#include "analysis/walk_stack.h"
#include "scene/mesh_model.h"

namespace {

// Squared distance from p to the box [lo, hi]; 0 inside or on it.
inline float box_distance2(const glm::vec3& p, const glm::vec3& lo, const glm::vec3& hi) {
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k) {
        const float d = std::max(0.0f, std::max(lo[k] - p[k], p[k] - hi[k]));
        sum += d * d;
    }
    return sum;
}

const PartTriangleTree* triangle_tree_of(const MeshModel& model, int32_t node) {
    const int32_t g = model.nodes[static_cast<size_t>(node)].group;
    if (g < 0 || static_cast<size_t>(g) >= model.groupTriangleTrees.size()) return nullptr;
    const PartTriangleTree& tree = model.groupTriangleTrees[static_cast<size_t>(g)];
    return tree.nodes.empty() ? nullptr : &tree;
}

// The columns of m are of one length and at right angles to each other,
// within single-precision rounding: m is a turn or mirror times one scale.
bool keeps_angles(const glm::mat3& m) {
    const float l0 = glm::dot(m[0], m[0]), l1 = glm::dot(m[1], m[1]), l2 = glm::dot(m[2], m[2]);
    const float longest = std::max({l0, l1, l2});
    const float tol = 1e-5f * longest;
    return std::fabs(l0 - l1) <= tol && std::fabs(l1 - l2) <= tol && std::fabs(l0 - l2) <= tol &&
           std::fabs(glm::dot(m[0], m[1])) <= tol && std::fabs(glm::dot(m[1], m[2])) <= tol &&
           std::fabs(glm::dot(m[0], m[2])) <= tol;
}

PartTreeEntry make_entry(const PartTreeSource& source, int32_t source_index, int32_t node,
                         const PartTriangleTree& triangles) {
    const MeshModel& model = *source.model;
    const size_t j = static_cast<size_t>(node);
    const glm::mat4 placement =
        source.node_matrices && j < source.node_matrices->size() ? (*source.node_matrices)[j] : glm::mat4(1.0f);

    PartTreeEntry e;
    e.model = source.model;
    e.source = source_index;
    e.node = node;
    e.world = source.world * placement * model.nodes[j].matrix;
    e.inverse = glm::inverse(e.world);
    // Cofactors over the determinant: the inverse-transpose, which carries
    // face normals to world space under any linear map.
    e.normal_matrix = glm::transpose(glm::inverse(glm::mat3(e.world)));
    float frobenius2 = 0.0f;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) frobenius2 += e.normal_matrix[c][r] * e.normal_matrix[c][r];
    e.scale = std::max(1e-12f, 1.0f / std::max(1e-12f, std::sqrt(frobenius2)));
    e.conformal = keeps_angles(glm::mat3(e.world));
    // A part that keeps angles shrinks every length by its one scale, so
    // the search radius carries over exactly; the Frobenius bound would
    // widen it by up to the square root of 3.
    // The shortest column, widened a little for the rounding the angle test
    // lets through.
    const float column = std::min({glm::length(glm::vec3(e.world[0])), glm::length(glm::vec3(e.world[1])),
                                   glm::length(glm::vec3(e.world[2]))});
    e.to_local = e.conformal && column > 0.0f ? 1.0001f / column : 1.0f / e.scale;

    const TriangleTreeNode& root = triangles.nodes[0];
    e.min = glm::vec3(3.4028235e38f);
    e.max = glm::vec3(-3.4028235e38f);
    for (int c = 0; c < 8; ++c) {
        const glm::vec3 corner((c & 1) ? root.boundsMax.x : root.boundsMin.x,
                               (c & 2) ? root.boundsMax.y : root.boundsMin.y,
                               (c & 4) ? root.boundsMax.z : root.boundsMin.z);
        const glm::vec3 w = glm::vec3(e.world * glm::vec4(corner, 1.0f));
        e.min = glm::min(e.min, w);
        e.max = glm::max(e.max, w);
    }
    return e;
}

struct BuildRange {
    uint32_t node, first, end;
};

void build_nodes(PartDistanceTree& tree) {
    const uint32_t n = static_cast<uint32_t>(tree.entries.size());
    tree.order.resize(n);
    for (uint32_t i = 0; i < n; ++i) tree.order[i] = i;
    tree.nodes.push_back(PartTreeNode{});
    std::vector<BuildRange> pending{{0, 0, n}};
    while (!pending.empty()) {
        const BuildRange r = pending.back();
        pending.pop_back();

        glm::vec3 lo(3.4028235e38f), hi(-3.4028235e38f);
        glm::vec3 centre_lo(3.4028235e38f), centre_hi(-3.4028235e38f);
        for (uint32_t i = r.first; i < r.end; ++i) {
            const PartTreeEntry& e = tree.entries[tree.order[i]];
            lo = glm::min(lo, e.min);
            hi = glm::max(hi, e.max);
            const glm::vec3 centre = (e.min + e.max) * 0.5f;
            centre_lo = glm::min(centre_lo, centre);
            centre_hi = glm::max(centre_hi, centre);
        }
        PartTreeNode& node = tree.nodes[r.node];
        node.min = lo;
        node.max = hi;
        const uint32_t count = r.end - r.first;
        const glm::vec3 extent = centre_hi - centre_lo;
        if (count <= 2 || std::max({extent.x, extent.y, extent.z}) <= 0.0f) {
            node.first = r.first;
            node.count = count;
            continue;
        }
        // The widest spread of centres; equal extents go to the later axis.
        int axis;
        if (extent.x > extent.y && extent.x > extent.z)
            axis = 0;
        else if (extent.x > extent.y)
            axis = 2;
        else if (extent.y > extent.z)
            axis = 1;
        else
            axis = 2;

        const uint32_t mid = r.first + count / 2;
        const std::vector<PartTreeEntry>& entries = tree.entries;
        std::nth_element(tree.order.begin() + r.first, tree.order.begin() + mid, tree.order.begin() + r.end,
                         [&](uint32_t a, uint32_t b) {
                             return entries[a].min[axis] + entries[a].max[axis] <
                                    entries[b].min[axis] + entries[b].max[axis];
                         });
        const uint32_t left = static_cast<uint32_t>(tree.nodes.size());
        // The node reference dies with the push: set the node first.
        node.first = left;
        node.count = 0;
        tree.nodes.push_back(PartTreeNode{});
        tree.nodes.push_back(PartTreeNode{});
        pending.push_back({left, r.first, mid});
        pending.push_back({left + 1, mid, r.end});
    }
}

// Pushes both children so that the nearer one is popped next, the left one
// when both are equally near.
inline void push_nearer_last(WalkStack<uint32_t>& stack, uint32_t left, float left_d2, float right_d2) {
    if (left_d2 <= right_d2) {
        stack.push(left + 1);
        stack.push(left);
    } else {
        stack.push(left);
        stack.push(left + 1);
    }
}

struct Nearest {
    float best;
    bool found = false;
    glm::vec3 point{0.0f};
    glm::vec3 normal{0.0f};
    int32_t source = -1;
    int32_t node = -1;
};

// The entry's triangles, walked in its local frame; q = inverse x p.
void search_entry(const PartTreeEntry& e, const PartTriangleTree& triangles, const glm::vec3& p,
                  const glm::vec3& q, Nearest& nearest) {
    const std::vector<TriangleTreeNode>& nodes = triangles.nodes;
    const std::vector<MeshPrimitive>& primitives = e.model->primitives;
    WalkStack<uint32_t> stack;
    stack.push(0);
    while (!stack.empty()) {
        const uint32_t index = stack.pop();
        if (index >= nodes.size()) continue;
        const TriangleTreeNode& node = nodes[index];
        // The world radius carried into the part's frame, never narrower.
        const float r = std::sqrt(nearest.best) * e.to_local;
        if (box_distance2(q, node.boundsMin, node.boundsMax) > r * r) continue;
        if (node.count == 0) {
            const uint32_t left = node.first;
            if (left + 1 >= nodes.size()) continue;
            push_nearer_last(stack, left, box_distance2(q, nodes[left].boundsMin, nodes[left].boundsMax),
                             box_distance2(q, nodes[left + 1].boundsMin, nodes[left + 1].boundsMax));
            continue;
        }
        const size_t end = std::min<size_t>(size_t(node.first) + node.count, triangles.triangles.size());
        for (size_t t = node.first; t < end; ++t) {
            const TriangleRef& ref = triangles.triangles[t];
            if (ref.primitive >= primitives.size()) continue;
            const MeshPrimitive& prim = primitives[ref.primitive];
            const size_t i0 = size_t(ref.triangle) * 3;
            if (i0 + 2 >= prim.indices.size()) continue;
            const uint32_t v0 = prim.indices[i0], v1 = prim.indices[i0 + 1], v2 = prim.indices[i0 + 2];
            if (v0 >= prim.positions.size() || v1 >= prim.positions.size() || v2 >= prim.positions.size()) continue;
            const glm::vec3& a = prim.positions[v0];
            const glm::vec3& b = prim.positions[v1];
            const glm::vec3& c = prim.positions[v2];
            // The exact test only for triangles whose own box is within reach.
            const float reach = std::sqrt(nearest.best) * e.to_local;
            if (box_distance2(q, glm::min(a, glm::min(b, c)), glm::max(a, glm::max(b, c))) > reach * reach) continue;
            glm::vec3 y;
            if (e.conformal) {
                y = glm::vec3(e.world * glm::vec4(closest_point_on_triangle(q, a, b, c), 1.0f));
            } else {
                // A stretched frame does not keep nearest points: search the
                // triangle where the distance is measured.
                y = closest_point_on_triangle(p, glm::vec3(e.world * glm::vec4(a, 1.0f)),
                                              glm::vec3(e.world * glm::vec4(b, 1.0f)),
                                              glm::vec3(e.world * glm::vec4(c, 1.0f)));
            }
            const glm::vec3 d = y - p;
            const float d2 = glm::dot(d, d);
            if (d2 < nearest.best) {
                nearest.best = d2;
                nearest.found = true;
                nearest.point = y;
                nearest.normal = e.normal_matrix * glm::cross(b - a, c - a);
                nearest.source = e.source;
                nearest.node = e.node;
            }
        }
    }
}

}  // namespace

void build_part_distance_tree(PartDistanceTree& tree, const std::vector<PartTreeSource>& sources) {
    tree.entries.clear();
    tree.order.clear();
    tree.nodes.clear();
    for (size_t s = 0; s < sources.size(); ++s) {
        const PartTreeSource& source = sources[s];
        if (!source.model) continue;
        const MeshModel& model = *source.model;
        for (size_t j = 0; j < model.nodes.size(); ++j) {
            if (source.skip_nodes && j < source.skip_nodes->size() && (*source.skip_nodes)[j] != 0) continue;
            const PartTriangleTree* triangles = triangle_tree_of(model, static_cast<int32_t>(j));
            if (!triangles) continue;
            tree.entries.push_back(make_entry(source, static_cast<int32_t>(s), static_cast<int32_t>(j), *triangles));
        }
    }
    if (!tree.entries.empty()) build_nodes(tree);
}

bool point_in_part_boxes(const PartDistanceTree& tree, const glm::vec3& p) {
    if (tree.nodes.empty()) return false;
    WalkStack<uint32_t> stack;
    stack.push(0);
    while (!stack.empty()) {
        const PartTreeNode& node = tree.nodes[stack.pop()];
        if (box_distance2(p, node.min, node.max) > 0.0f) continue;
        if (node.count == 0) {
            stack.push(node.first);
            stack.push(node.first + 1);
            continue;
        }
        for (uint32_t i = node.first; i < node.first + node.count; ++i) {
            const PartTreeEntry& e = tree.entries[tree.order[i]];
            if (box_distance2(p, e.min, e.max) == 0.0f) return true;
        }
    }
    return false;
}

SurfaceHit closest_surface_point(const PartDistanceTree& tree, const glm::vec3& p, float max_distance,
                                 bool unsigned_distance) {
    SurfaceHit hit;
    if (tree.nodes.empty()) return hit;

    // 1e30 squared overflows to infinity: nothing is pruned before the first hit.
    Nearest nearest{max_distance * max_distance};
    WalkStack<uint32_t> stack;
    stack.push(0);
    while (!stack.empty()) {
        const PartTreeNode& node = tree.nodes[stack.pop()];
        if (box_distance2(p, node.min, node.max) > nearest.best) continue;
        if (node.count == 0) {
            const uint32_t left = node.first;
            push_nearer_last(stack, left, box_distance2(p, tree.nodes[left].min, tree.nodes[left].max),
                             box_distance2(p, tree.nodes[left + 1].min, tree.nodes[left + 1].max));
            continue;
        }
        for (uint32_t i = node.first; i < node.first + node.count; ++i) {
            const PartTreeEntry& e = tree.entries[tree.order[i]];
            if (box_distance2(p, e.min, e.max) > nearest.best) continue;
            const PartTriangleTree* triangles = triangle_tree_of(*e.model, e.node);
            if (!triangles) continue;
            const glm::vec3 q = glm::vec3(e.inverse * glm::vec4(p, 1.0f));
            // A part flattened to zero scale has no inverse: never an answer.
            if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) continue;
            search_entry(e, *triangles, p, q, nearest);
        }
    }
    if (!nearest.found) return hit;
    hit.distance = std::sqrt(nearest.best);
    if (!unsigned_distance && glm::dot(p - nearest.point, nearest.normal) < 0.0f) hit.distance = -hit.distance;
    hit.source = nearest.source;
    hit.node = nearest.node;
    return hit;
}
