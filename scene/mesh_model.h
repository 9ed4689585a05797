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
    int32_t texture = -1;          // index into MeshModel::images, -1 none
    glm::mat3 uvTransform{1.0f};   // applied to (u, v, 1), column-major
    uint8_t doubleSided = 0;       // 1: both faces are lit and drawn
    uint8_t blend = 0;             // 1: alpha-blended (translucent pass)
};

// A decoded texture image, RGBA8 rows top first.
struct MeshImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

// The bounding-volume hierarchy over one primitive group's triangles, used
// by picking and distance queries (import/triangle_tree.h builds it). Node 0
// is the root; both children of an inner node are adjacent and come after it.
struct TriangleTreeNode {
    glm::vec3 boundsMin{0.0f};
    uint32_t first = 0;   // leaf: first entry of triangles; inner: left child (right = first + 1)
    glm::vec3 boundsMax{0.0f};
    uint32_t count = 0;   // leaf: number of triangles (1 or more); inner: 0
};
static_assert(sizeof(TriangleTreeNode) == 32, "tree nodes are read as 32-byte records");

// One triangle of the group: positions[indices[3 * triangle + k]] of the
// primitive, k = 0, 1, 2.
struct TriangleRef {
    uint32_t primitive = 0;  // index into MeshModel::primitives
    uint32_t triangle = 0;
};

// The ray cast's own form of a tree, built beside it: every node holds the
// boxes of up to eight children side by side per axis, so that one ray is
// tested against all of them at once, and the leaves' triangles are copied
// up to eight to a packet, corners side by side per axis. Read only by the
// ray cast (import/triangle_tree.cpp).
struct alignas(64) TriangleCastNode {
    float boxes[6][8];      // min x, max x, min y, max y, min z, max z; one lane per child
    uint32_t child[8];      // inner: node index; leaf: kCastLeaf | first packet; unused: kCastNone
    uint32_t packets[8];    // leaf: its number of packets; otherwise 0
    static constexpr uint32_t kCastLeaf = 0x80000000u;
    static constexpr uint32_t kCastNone = 0xffffffffu;
};
static_assert(sizeof(TriangleCastNode) == 256, "a cast node fills four cache lines");

struct alignas(32) TrianglePacket {
    float corner[3][3][8];  // [corner][axis][lane]; an unused lane holds NaN
};

struct PartTriangleTree {
    std::vector<TriangleTreeNode> nodes;   // empty for a group without triangles
    std::vector<TriangleRef> triangles;    // each leaf's triangles are contiguous
    // The same tree for the ray cast; empty for a tree put together by hand,
    // which the cast then walks through nodes and triangles.
    std::vector<TriangleCastNode> castNodes;
    std::vector<TrianglePacket> castPackets;
};

// One mesh instance: a node of the imported tree that carries geometry.
struct MeshNode {
    int32_t treeNode = -1;     // the ModelTreeNode that owns it
    int32_t group = -1;        // index into MeshModel::groupPrimitives
    glm::mat4 matrix{1.0f};    // instance to model space, as imported
    glm::mat4 inverse{1.0f};
    glm::vec3 boundsMin{0.0f}; // in the model frame (the instance's placement applied)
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
    std::string loadNote;  // what of the file was left out and why, for the status line; empty when nothing
};
