#pragma once
// Test helpers: small CAD models with real triangle trees for the distance
// and deviation tests. Header-only.

#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "import/triangle_tree.h"
#include "scene/mesh_model.h"

// The twelve triangles of the box [lo, hi], wound so that every face's
// cross(b - a, c - a) points out of the box.
inline MeshPrimitive box_primitive(const glm::vec3& lo, const glm::vec3& hi) {
    MeshPrimitive p;
    for (int c = 0; c < 8; ++c)
        p.positions.push_back(glm::vec3((c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z));
    // Corner c has x from bit 0, y from bit 1, z from bit 2.
    p.indices = {0, 2, 3, 0, 3, 1,   // z = lo, facing -z
                 4, 5, 7, 4, 7, 6,   // z = hi, facing +z
                 0, 1, 5, 0, 5, 4,   // y = lo, facing -y
                 2, 6, 7, 2, 7, 3,   // y = hi, facing +y
                 0, 4, 6, 0, 6, 2,   // x = lo, facing -x
                 1, 3, 7, 1, 7, 5};  // x = hi, facing +x
    p.boundsMin = lo;
    p.boundsMax = hi;
    return p;
}

// A model whose mesh nodes each show one primitive of its own group, with
// the import's triangle trees; node i is named "part i".
inline std::shared_ptr<MeshModel> model_of_primitives(const std::vector<MeshPrimitive>& primitives) {
    auto g = std::make_shared<MeshModel>();
    for (size_t i = 0; i < primitives.size(); ++i) {
        g->primitives.push_back(primitives[i]);
        g->groupPrimitives.push_back({int32_t(i)});
        MeshNode n;
        n.group = int32_t(i);
        n.boundsMin = primitives[i].boundsMin;
        n.boundsMax = primitives[i].boundsMax;
        n.name = "part " + std::to_string(i);
        g->nodes.push_back(n);
        g->triangleCount += primitives[i].indices.size() / 3;
    }
    g->groupTriangleTrees.resize(primitives.size());
    for (size_t i = 0; i < primitives.size(); ++i) build_part_triangle_tree(*g, int32_t(i));
    return g;
}
