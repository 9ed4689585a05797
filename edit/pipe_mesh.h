#pragma once
// A tube of circular cross-section swept along a sampled path, built as an
// ordinary one-part, one-node CAD model. The ring frames follow the path by
// parallel transport; on a closed path the twist left between the last and
// the first frame is spread along it, so the tube closes on itself. Open
// paths get flat end caps. Walls and caps wind counter-clockwise seen from
// outside, with outward normals. Scene units. Pure: reads only its
// arguments.

#include <cstdint>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "scene/items.h"
#include "scene/mesh_model.h"

// Sides are clamped to 3..64. An empty pointer when the path has fewer than
// 2 samples or a length not above 1e-6, or the radius is not above 0.
std::shared_ptr<MeshModel> build_pipe_mesh(const SplinePath& path, float radius, int32_t sides,
                                           const glm::vec4& color, const std::string& name);
