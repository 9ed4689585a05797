#pragma once

// Geometry of one mesh instance of a CAD model, shared by the section cut,
// the clash checks and the distance queries.

#include <cstdint>

#include <glm/glm.hpp>

struct SceneMesh;

// The instance's local-to-world matrix: the model's world matrix, then the
// instance's placement in model space, then the mesh node's own matrix. The
// instance index must be valid for the model's mesh and placement lists.
glm::mat4 part_world_matrix(const SceneMesh& model, int32_t instance);

// The world axis-aligned box of the instance: the eight corners of the mesh
// node's model-space bounds carried by the model's world matrix and the
// instance's placement.
void part_bounds_in_world(const SceneMesh& model, int32_t instance, glm::vec3& lo, glm::vec3& hi);

// The point of triangle abc nearest to p. Worked in double precision, so a
// long thin triangle far from the origin still answers its true nearest
// point; a collapsed triangle answers the nearest point of its edges.
glm::vec3 closest_point_on_triangle(const glm::vec3& p, const glm::vec3& a, const glm::vec3& b,
                                    const glm::vec3& c);
