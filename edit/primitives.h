#pragma once
// Generated CAD models: the five primitive shapes and the routines every
// generated model (primitives, pipes, repeats) shares. The shapes are built
// in model space, centred on the origin, Z up, in scene units, each as one
// primitive with one grey, double-sided material. Triangles wind
// counter-clockwise seen from outside, with normals pointing out, so the
// side a face's winding gives agrees with its vertex normals.
//
// Sizes are floored at 1e-4; side counts are clamped (cylinder and cone
// 3..128, sphere 4..128). Pure: the builders read only their arguments.

#include <cstdint>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "scene/mesh_model.h"

// "box" (params = edge lengths), "cylinder" and "cone" (radius, height,
// sides), "sphere" (radius, sides), "plane" (x and y sizes). The kind is
// matched exactly (case matters); any other word gives an empty pointer.
// build_primitive_model itself is declared in edit/edit.h.
std::shared_ptr<MeshModel> build_box_mesh(const glm::vec3& size, const std::string& name);
std::shared_ptr<MeshModel> build_cylinder_mesh(float radius, float height, int32_t sides, const std::string& name);
std::shared_ptr<MeshModel> build_sphere_mesh(float radius, int32_t sides, const std::string& name);
std::shared_ptr<MeshModel> build_cone_mesh(float radius, float height, int32_t sides, const std::string& name);
std::shared_ptr<MeshModel> build_plane_mesh(float size_x, float size_y, const std::string& name);

// Appends the quad p0..p3 (four vertices with the normal and texture
// coordinates (0,0), (1,0), (1,1), (0,1); triangles (b, b+1, b+2) and
// (b, b+2, b+3), b the vertex count before the call).
void add_mesh_quad(MeshPrimitive& prim, const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2,
                   const glm::vec3& p3, const glm::vec3& normal);

// The material of generated models: the colour, no texture, identity uv
// transform, double-sided, not blended.
MeshMaterial generated_material(const glm::vec4& color);

// A one-part, one-node model holding prim (material 0): bounds from its
// positions (zero for an empty list), node and hierarchy node 0 named name,
// identity placement, the part's triangle tree, triangle count. Never fails.
std::shared_ptr<MeshModel> mesh_model_from_triangles(MeshPrimitive prim, const std::string& name);

// The finishing pass of a model assembled with several parts and nodes:
// every part's triangle tree (built afresh), the triangle count (a part
// placed by several nodes counts once per node), node inverses and node
// bounds in model space, and the model bounds around the nodes (kept as
// they are when there is no node).
void finish_mesh_model(MeshModel& model);

// The box of positions, (0,0,0)-(0,0,0) when there are none.
void primitive_bounds_from_positions(MeshPrimitive& prim);
