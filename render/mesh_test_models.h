#pragma once
// Small CAD models for the mesh tests: a cube of 12 triangles and a square,
// built directly as MeshModels (one primitive, one group, one node).

#include <memory>

#include "scene/mesh_model.h"

struct TestMeshOptions {
    bool normals = true;
    bool uvs = false;
    glm::vec4 color{0.8f, 0.8f, 0.8f, 1.0f};
    int32_t texture = -1;  // image index of the material
};

// A box centred on c with half size h: 6 faces of 4 corners each, outward
// normals, uvs 0..1 per face.
inline void add_box(MeshPrimitive& p, const glm::vec3& c, const glm::vec3& h) {
    const glm::vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int a = 0; a < 3; ++a)
        for (float s : {-1.0f, 1.0f}) {
            const glm::vec3 n = axes[a] * s;
            const glm::vec3 u = axes[(a + 1) % 3] * s;
            const glm::vec3 v = axes[(a + 2) % 3];
            const uint32_t first = uint32_t(p.positions.size());
            const glm::vec2 corners[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const glm::vec2& k : corners) {
                p.positions.push_back(c + h * (n + u * k.x + v * k.y));
                p.normals.push_back(n);
                p.texcoords.push_back((k + 1.0f) * 0.5f);
            }
            for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) p.indices.push_back(first + i);
        }
}

inline void finish_single_node_model(MeshModel& m, const TestMeshOptions& o) {
    MeshPrimitive& p = m.primitives[0];
    if (!o.normals) p.normals.clear();
    if (!o.uvs) p.texcoords.clear();
    p.boundsMin = glm::vec3(1e30f);
    p.boundsMax = glm::vec3(-1e30f);
    for (const glm::vec3& q : p.positions) {
        p.boundsMin = glm::min(p.boundsMin, q);
        p.boundsMax = glm::max(p.boundsMax, q);
    }
    p.material = 0;
    MeshMaterial material;
    material.baseColor = o.color;
    material.texture = o.texture;
    m.materials.push_back(material);
    m.groupPrimitives.push_back({0});
    m.tree.resize(1);
    m.tree[0].name = "part";
    m.tree[0].instance = 0;
    m.roots = {0};
    MeshNode node;
    node.treeNode = 0;
    node.group = 0;
    node.boundsMin = p.boundsMin;
    node.boundsMax = p.boundsMax;
    node.name = "part";
    m.nodes.push_back(node);
    m.boundsMin = p.boundsMin;
    m.boundsMax = p.boundsMax;
    m.triangleCount = p.indices.size() / 3;
}

// The unit cube [-0.5, 0.5]^3.
inline std::shared_ptr<MeshModel> make_cube_model(const TestMeshOptions& o = {}) {
    auto m = std::make_shared<MeshModel>();
    m->primitives.resize(1);
    add_box(m->primitives[0], glm::vec3(0.0f), glm::vec3(0.5f));
    finish_single_node_model(*m, o);
    return m;
}

// The square [-1, 1]^2 at z = 0, facing +Z.
inline std::shared_ptr<MeshModel> make_floor_model(const TestMeshOptions& o = {}) {
    auto m = std::make_shared<MeshModel>();
    m->primitives.resize(1);
    MeshPrimitive& p = m->primitives[0];
    p.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    p.normals.assign(4, glm::vec3(0, 0, 1));
    p.texcoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    p.indices = {0, 1, 2, 0, 2, 3};
    finish_single_node_model(*m, o);
    return m;
}
