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

// An aerial survey in small: 9,000 points over 100 m x 50 m (1.8 a square
// metre, as a plane's laser gives), on gently sloping ground with flat-roofed
// blocks 8 m high and one point in seven in the vegetation up to 10 m above
// the ground, each the size a point cloud's splat gets at that spacing.
// Meshed at a voxel near the spacing, its vegetation is a froth of small
// closed pieces and its ground a rough sheet.
inline std::vector<SplatRecord> aerial_splats() {
    std::vector<SplatRecord> out;
    uint32_t noise = 3;
    auto random = [&] {
        noise = noise * 1664525u + 1013904223u;
        return float(noise >> 8) / float(1u << 24);
    };
    for (int i = 0; i < 9000; ++i) {
        const float x = 100.0f * random() - 50.0f, y = 50.0f * random() - 25.0f;
        float z = 0.02f * x + 0.5f * std::sin(0.05f * y) + 0.2f * (random() - 0.5f);
        if (std::fmod(x + 50.0f, 30.0f) < 12.0f && std::fmod(y + 25.0f, 25.0f) < 9.0f) z += 8.0f;
        else if (random() < 0.15f) z += 2.0f + 8.0f * random();
        out.push_back(mesh_test_splat({x, y, z}, 0.37f, glm::vec3(random(), random(), random()) - 0.5f));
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
