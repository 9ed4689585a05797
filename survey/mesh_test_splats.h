#pragma once
// Splat scenes shared by the mesh export tests: a solid ball and a gently
// rolling terrain sheet, with the meshes built from them once per process.

#include <cmath>
#include <vector>

#include "survey/surface_mesh.h"

inline SplatRecord mesh_test_splat(glm::vec3 p, float scale, glm::vec3 colour_dc = glm::vec3(0.0f)) {
    SplatRecord s;
    s.position = p;
    s.scale = glm::vec3(scale);
    s.opacity = 0.9f;
    s.color = colour_dc;
    return s;
}

// Splats filling a ball of radius 1 about the origin, 0.05 apart.
inline std::vector<SplatRecord> ball_splats() {
    std::vector<SplatRecord> out;
    for (int k = -20; k <= 20; ++k)
        for (int j = -20; j <= 20; ++j)
            for (int i = -20; i <= 20; ++i) {
                const glm::vec3 p(float(i) * 0.05f, float(j) * 0.05f, float(k) * 0.05f);
                if (glm::length(p) <= 1.0f) out.push_back(mesh_test_splat(p, 0.05f));
            }
    return out;
}

// A 4 x 4 sheet z = 0.2 sin(x) cos(y), splats 0.04 apart.
inline std::vector<SplatRecord> terrain_splats() {
    std::vector<SplatRecord> out;
    for (int j = -50; j <= 50; ++j)
        for (int i = -50; i <= 50; ++i) {
            const float x = float(i) * 0.04f, y = float(j) * 0.04f;
            out.push_back(mesh_test_splat({x, y, 0.2f * std::sin(x) * std::cos(y)}, 0.04f));
        }
    return out;
}

inline SurfaceMeshParams mesh_test_params(float voxel) {
    SurfaceMeshParams p;
    p.voxel_size = voxel;
    return p;
}

inline const SurfaceMesh& ball_mesh() {
    static const SurfaceMesh mesh = build_surface_mesh(ball_splats(), PointMask{}, mesh_test_params(0.1f), nullptr, 1.0f);
    return mesh;
}

inline const SurfaceMesh& terrain_mesh() {
    static const SurfaceMesh mesh =
        build_surface_mesh(terrain_splats(), PointMask{}, mesh_test_params(0.08f), nullptr, 1.0f);
    return mesh;
}
