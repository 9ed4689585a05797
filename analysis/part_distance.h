#pragma once
// The part distance tree: for a point in scene coordinates, the nearest CAD
// surface, its distance signed by the side of the face, and the part it
// belongs to. A bounding-volume tree over CAD parts (one entry per mesh node
// with triangles), each placed by the part's world transform; the triangles
// stay in their MeshModel and are searched through the part's own triangle
// tree in the part's local frame, so building copies no geometry.
//
//   PartDistanceTree tree;
//   build_part_distance_tree(tree, sources);          // main thread
//   SurfaceHit h = closest_surface_point(tree, p, range, false);   // any thread
//
// The caller owns everything a source points at; none of it may change while
// the tree is queried. Queries only read, keep their walk state to
// themselves and may run on many threads at once; an ordinary query
// allocates nothing, and however deep a triangle tree is, no triangle is left
// out of a walk.

#include <cstdint>
#include <limits>
#include <vector>

#include <glm/glm.hpp>

struct MeshModel;

// One CAD model offered to the build.
struct PartTreeSource {
    const MeshModel* model = nullptr;                      // not owned
    glm::mat4 world{1.0f};                                 // the model's world matrix
    const std::vector<glm::mat4>* node_matrices = nullptr; // per mesh node placement; null: identity
    const std::vector<uint8_t>* skip_nodes = nullptr;      // per mesh node; non-zero: left out
};

// One included part, in build order.
struct PartTreeEntry {
    const MeshModel* model = nullptr;
    int32_t source = -1;       // index of its PartTreeSource
    int32_t node = -1;         // index in the MeshModel's node list
    glm::mat4 world{1.0f};     // source world x placement x node matrix
    glm::mat4 inverse{1.0f};
    glm::mat3 normal_matrix{1.0f};  // inverse-transpose of world's upper 3x3
    float scale = 1.0f;        // max(1e-12, 1 / max(1e-12, |normal_matrix|)), Frobenius norm
    // world keeps angles (turns, mirrors, one scale for all axes): the
    // nearest point found in the part's frame is the nearest in world space.
    // Otherwise candidate triangles are carried to world space first.
    bool conformal = true;
    // World lengths to part-frame lengths, at most: 1 / the scale when the
    // part keeps angles, else 1 / scale (a bound for any linear map).
    float to_local = 1.0f;
    glm::vec3 min{0.0f};       // world box
    glm::vec3 max{0.0f};
};

// count > 0: a leaf of entries order[first .. first + count - 1]; count 0:
// inner, children nodes[first] and nodes[first + 1].
struct PartTreeNode {
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
    uint32_t first = 0;
    uint32_t count = 0;
};

struct PartDistanceTree {
    std::vector<PartTreeEntry> entries;
    std::vector<uint32_t> order;   // a permutation of entry indices
    std::vector<PartTreeNode> nodes;  // nodes[0] the root; empty for an empty tree
};

// The answer of closest_surface_point.
struct SurfaceHit {
    float distance = std::numeric_limits<float>::quiet_NaN();  // NaN: nothing within reach
    int32_t source = -1;  // PartTreeSource of the nearest part, -1 none
    int32_t node = -1;    // its index in that MeshModel's node list, -1 none
};

// Clears the tree (its storage is kept) and fills it from the sources, in
// order: every mesh node with a non-empty triangle tree and no skip flag.
void build_part_distance_tree(PartDistanceTree& tree, const std::vector<PartTreeSource>& sources);

// p lies inside or on the world box of at least one entry.
bool point_in_part_boxes(const PartDistanceTree& tree, const glm::vec3& p);

// The nearest triangle surface point strictly closer than max_distance. The
// distance is negative when p lies behind the face (the side opposite to
// cross(b - a, c - a)) unless unsigned_distance is set. Pass 1e30 for an
// unbounded search. A part whose matrix cannot be inverted is never reported.
SurfaceHit closest_surface_point(const PartDistanceTree& tree, const glm::vec3& p, float max_distance,
                                 bool unsigned_distance);
