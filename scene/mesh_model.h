#pragma once
// The geometry of one CAD model as imported or generated, with its part tree.
// Held through a shared pointer by every scene entry that shows it; copying a
// MeshModel copies every list deeply.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

// One triangle list with one material.
struct MeshPrimitive {
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;
    std::vector<glm::vec2> texcoords;  // filled only when the material has a texture
    std::vector<uint32_t> indices;     // three per triangle
    int32_t material = -1;
    glm::vec3 boundsMin{0.0f};
    glm::vec3 boundsMax{0.0f};
};

struct MeshMaterial {
    glm::vec4 baseColor{1.0f};
    int32_t texture = -1;  // index into MeshModel::images, -1 none
    float metallic = 0.0f;
    float roughness = 1.0f;
};

// A decoded texture image, RGBA8 rows top first.
struct MeshImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

// The bounding-volume hierarchy over one primitive group's triangles, used
// by picking and distance queries. The mesh import builds it.
struct TriTreeNode {
    glm::vec3 lo{0.0f};
    glm::vec3 hi{0.0f};
    int32_t first = 0;   // leaf: first triangle record; inner: first child node
    int32_t count = 0;   // leaf: triangle count; inner: 0
};
struct TriRecord {
    glm::vec3 a{0.0f}, b{0.0f}, c{0.0f};
    int32_t node = -1;   // the mesh instance the triangle belongs to, -1 none
};
struct PartTriangleTree {
    std::vector<TriTreeNode> nodes;
    std::vector<TriRecord> triangles;
};

// One mesh instance: a node of the imported tree that carries geometry.
struct MeshNode {
    int32_t treeNode = -1;     // the ModelTreeNode that owns it
    int32_t group = -1;        // index into MeshModel::groupPrimitives
    glm::mat4 matrix{1.0f};    // instance to model space, as imported
    glm::mat4 inverse{1.0f};
    glm::vec3 boundsMin{0.0f}; // in the instance's own frame
    glm::vec3 boundsMax{0.0f};
    std::string name;
};

// One node of a part tree. Flags live in the per-node lists of SceneMesh.
struct ModelTreeNode {
    std::string name;
    int32_t parent = -1;            // -1 for a root
    std::vector<int32_t> children;  // in display order
    int32_t instance = -1;          // index into MeshModel::nodes, -1 for a group
};

struct MeshModel {
    std::vector<MeshPrimitive> primitives;
    std::vector<std::vector<int32_t>> groupPrimitives;
    std::vector<PartTriangleTree> groupTriangleTrees;
    std::vector<MeshNode> nodes;
    std::vector<ModelTreeNode> tree;  // as imported, never edited
    std::vector<int32_t> roots;
    std::vector<MeshMaterial> materials;
    std::vector<MeshImage> images;
    glm::vec3 boundsMin{0.0f};
    glm::vec3 boundsMax{0.0f};
    uint64_t triangleCount = 0;
};
