#pragma once
// The test of one candidate pair of parts for check_clashes, and the pieces
// it is made of. The parts' triangle trees stay in each part's own frame:
// the second part's boxes and triangles are carried into the first part's
// frame only as the walks reach them, so no mesh is ever copied or moved as a
// whole. Every function reads only its arguments and the models they point
// to; test_clash_pair writes only its own result slot, so many run at once.
// All arithmetic is single precision but for closest_point_on_triangle.

#include <cstdint>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "analysis/clash.h"

struct MeshModel;
struct PartTriangleTree;

// One usable part, ready for the pair tests.
struct PreparedPart {
    const MeshModel* model = nullptr;
    const PartTriangleTree* tree = nullptr;  // the tree of the node's group
    int32_t group = -1;
    glm::mat4 world{1.0f};
    glm::mat4 inverse{1.0f};
    // A lower bound of the smallest stretch of world: 1 / the Frobenius norm
    // of the inverse of its 3 x 3 part (at least 1e-12).
    float minScale = 1.0f;
    float meanScale = 1.0f;  // mean length of world's three basis columns
    glm::vec3 worldMin{0.0f}, worldMax{0.0f};  // world box of the tree's root box
};

// Fills prepared from the entry; false (prepared untouched) when the entry
// is not usable: no model, node out of range, or a group without a tree or
// with an empty one.
bool prepare_clash_part(const ClashPart& part, PreparedPart& prepared);

// The pair search of check_clashes: the usable parts (indices into
// prepared) sorted by their boxes' low x and swept, each paired with the
// later ones whose boxes come within the clearance (0 when negative) on
// every axis, the comparisons inclusive; with a mask, only pairs with at
// least one part whose byte is non-zero. Pairs as (smaller, larger) index.
std::vector<std::pair<int32_t, int32_t>> clash_candidate_pairs(const std::vector<PreparedPart>& prepared,
                                                               std::vector<int32_t> usable, const ClashQuery& query);

struct ClashPairContext {
    const std::vector<std::pair<int32_t, int32_t>>* pairs = nullptr;  // part indices, first < second
    const std::vector<PreparedPart>* parts = nullptr;                 // by part index
    const ClashQuery* query = nullptr;
    std::vector<ClashPairHit>* hits = nullptr;  // one slot per pair
};

// Tests pair pairIndex and writes its verdict to slot pairIndex: hard (the
// surfaces cross by more than the tolerance, or, with checkContainment, one
// part lies inside the other), a clearance result (gap below the clearance,
// and at least the tolerance unless listTouching), or nothing (the slot
// keeps a = -1). Boxes touching on a face count as meeting.
void test_clash_pair(const ClashPairContext& context, size_t pairIndex);

// True when a triangle of a and one of b cross at a world point whose z is at
// least minHitZ (written to point). Tolerance in world units.
bool meshes_intersect(const PreparedPart& a, const PreparedPart& b, float tolerance, float minHitZ,
                      glm::vec3& point);

// Both triangles in one frame: true when an edge of either passes through the
// other, its ends farther than the tolerance from the plane on both sides
// and the crossing farther than the tolerance inside every edge. Triangles of
// zero area never cross.
bool triangles_intersect(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2, const glm::vec3& q0,
                         const glm::vec3& q1, const glm::vec3& q2, float tolerance, glm::vec3& point);
bool segment_crosses_triangle(const glm::vec3& s, const glm::vec3& e, const glm::vec3& t0, const glm::vec3& t1,
                              const glm::vec3& t2, const glm::vec3& n, float tolerance, glm::vec3& point);
// x lies on the inner side of edge ab (seen along n) by more than the tolerance.
bool point_inside_edge(const glm::vec3& x, const glm::vec3& n, float tolerance, const glm::vec3& a,
                       const glm::vec3& b);

// True when a sample point of a (each triangle's centroid, then its first
// corner) lies inside b: strictly inside b's box shrunk by the tolerance, at
// least the tolerance from b's surface, and an odd number of b's triangles
// along a fixed ray from it. The sample (world) goes to point.
bool part_inside_part(const PreparedPart& a, const PreparedPart& b, float tolerance, glm::vec3& point);

// The number of b's triangles that the ray origin + t direction, t > 0, meets
// (origin and direction in b's frame).
int32_t count_ray_crossings(const PreparedPart& b, const glm::vec3& origin, const glm::vec3& direction);

// The smallest distance below limit from a world vertex of a (every position
// of its group's primitives) to b's surface, that vertex to point; limit
// (point untouched) when none is closer.
float vertex_to_part_distance(const PreparedPart& a, const PreparedPart& b, float limit, glm::vec3& point);

// World distance from w to b's surface, or limit when nothing is closer.
float point_to_part_distance(const PreparedPart& b, const glm::vec3& w, float limit);

// The axis box of box [lo, hi] carried by m.
void transform_box(const glm::mat4& m, const glm::vec3& lo, const glm::vec3& hi, glm::vec3& outLo, glm::vec3& outHi);
