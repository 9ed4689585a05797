#pragma once
// Part triangle trees: one bounding-volume hierarchy per primitive group of a
// MeshModel, shared by every MeshNode that places the group, and the ray pick
// that casts against all instances of a model through them.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "scene/mesh_model.h"

// Builds model.groupTriangleTrees[group] from the group's primitives. The
// entry must be empty (give the model a fresh list of trees first; the list is
// grown when it is too short). Leaves hold at most 4 triangles unless all
// their centroids coincide; splits are at the median of the widest centroid
// axis. Triangles whose indices fall outside their primitive are left out.
void build_part_triangle_tree(MeshModel& model, int32_t group);

// The same build under the name the procedural-geometry builders call.
void rebuild_part_triangle_tree(MeshModel& model, int32_t group);

// Moller-Trumbore without back-face culling, single precision. True when the
// ray meets triangle abc at a parameter > 0; t receives the parameter whenever
// the test gets as far as computing it.
bool ray_triangle_intersect(const glm::vec3& origin, const glm::vec3& direction, const glm::vec3& a,
                            const glm::vec3& b, const glm::vec3& c, float& t);

// Nearest hit of a model-frame ray (direction need not be unit length) with
// the triangles of the model's visible instances. On a hit, distance gets the
// ray parameter (hit = origin + distance * direction) and node, when given, the
// MeshNode index. node_matrices (indexed like model.nodes) move instances on
// top of their own matrix; a non-zero byte of hidden removes that instance.
// Either list may be missing or shorter than the node list. Allocates nothing.
bool pick_mesh_model(const MeshModel& model, const glm::vec3& origin, const glm::vec3& direction, float& distance,
                     int32_t* node, const std::vector<glm::mat4>* node_matrices, const std::vector<uint8_t>* hidden);

// The form the scene's CAD picking calls: every output and list present.
inline bool pick_mesh_model(const MeshModel& model, const glm::vec3& origin, const glm::vec3& direction,
                            float& distance, int32_t& node, const std::vector<glm::mat4>& node_matrices,
                            const std::vector<uint8_t>& hidden) {
    return pick_mesh_model(model, origin, direction, distance, &node, &node_matrices, &hidden);
}
