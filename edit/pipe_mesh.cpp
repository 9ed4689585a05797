/*
 * Sweeps a circle along the path's samples to make a one-primitive tube model. A normal is carried
 * from sample to sample first, because each ring is laid out from its normal and tangent, and
 * neighbouring rings are joined vertex by vertex. Closed paths have the leftover twist spread
 * along them; open ones get flat end caps instead. The bounds and the final model pass come after
 * all geometry is in place.
 */
#include "edit/pipe_mesh.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "edit/primitives.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// v turned about the unit axis by angle (right-hand rule), Rodrigues' form.
glm::vec3 rotate_about(const glm::vec3& v, const glm::vec3& axis, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return v * c + glm::cross(axis, v) * s + axis * glm::dot(axis, v) * (1.0f - c);
}

}  // namespace

std::shared_ptr<MeshModel> build_pipe_mesh(const SplinePath& path, float radius, int32_t sides,
                                           const glm::vec4& color, const std::string& name) {
    const std::vector<PathSample>& s = path.samples;
    // The negated comparisons also reject NaN, which a plain <= test would let through.
    if (s.size() < 2 || !(path.length > 1e-6f) || !(radius > 0.0f)) return nullptr;
    const int S = std::clamp(sides, 3, 64);
    const size_t n = s.size();

    // Frame normals: a horizontal start (or, for a vertical tangent, one
    // across X), carried along by the turn between consecutive tangents.
    std::vector<glm::vec3> normals(n);
    {
        const glm::vec3 t = s[0].tangent;
        glm::vec3 start(t.y, -t.x, 0.0f);
        // Both candidates are perpendicular to t; the first shrinks to nothing as t nears Z, where
        // this one is long.
        if (glm::length(start) < 0.001f) start = glm::vec3(0.0f, t.z, -t.y);
        normals[0] = glm::normalize(start);
    }
    for (size_t i = 1; i < n; ++i) {
        const glm::vec3 a = s[i - 1].tangent, b = s[i].tangent;
        const glm::vec3 axis = glm::cross(a, b);
        const float len = glm::length(axis);
        glm::vec3 v = normals[i - 1];
        // Parallel or opposite tangents give no usable axis, so the normal then carries over
        // unturned.
        if (len > 1e-7f) v = rotate_about(v, axis / len, std::atan2(len, glm::dot(a, b)));
        // Removes rounding drift along the tangent, keeping the ring square to the path.
        v -= b * glm::dot(v, b);
        const float rest = glm::length(v);
        normals[i] = rest <= 1e-6f ? normals[i - 1] : v / rest;
    }
    if (path.closed) {
        const glm::vec3 first = normals[0], last = normals[n - 1], tl = s[n - 1].tangent;
        const float theta = std::atan2(glm::dot(glm::cross(last, first), tl), glm::dot(last, first));
        // Ring 0 stays and the last ring turns by the full theta to meet it; with n = 5 and theta
        // = 0.4, ring 2 turns by 0.2.
        for (size_t i = 1; i < n; ++i)
            normals[i] = rotate_about(normals[i], s[i].tangent, float(i) * theta / float(n - 1));
    }

    MeshPrimitive prim;
    // The seam vertex is stored twice, since its second texture coordinate must be both 0 and 1.
    const size_t ring = size_t(S) + 1;
    prim.positions.reserve(n * ring + 2 * (ring + 1));
    auto push = [&](const glm::vec3& p, const glm::vec3& nrm, const glm::vec2& uv) {
        prim.positions.push_back(p);
        prim.normals.push_back(nrm);
        prim.texcoords.push_back(uv);
    };
    for (size_t i = 0; i < n; ++i) {
        const glm::vec3 t = s[i].tangent, N = normals[i], B = glm::cross(t, N);
        for (int j = 0; j <= S; ++j) {
            const float phi = float(j) * 2.0f * kPi / float(S);
            const glm::vec3 d = std::cos(phi) * N + std::sin(phi) * B;
            push(s[i].pos + radius * d, d, {s[i].s / (2.0f * kPi * radius), float(j) / float(S)});
        }
    }
    // Ring i-1 then ring i: counter-clockwise seen from outside.
    const uint32_t r = uint32_t(ring);
    for (uint32_t i = 1; i < uint32_t(n); ++i)
        for (uint32_t j = 0; j < uint32_t(S); ++j) {
            const uint32_t k = (i - 1) * r + j;
            // With S = 3, r is 4, so the first quad is 0, 1, 4 and 1, 5, 4.
            prim.indices.insert(prim.indices.end(), {k, k + 1, k + r, k + 1, k + r + 1, k + r});
        }
    if (!path.closed) {
        for (int end = 0; end < 2; ++end) {
            const size_t e = end == 0 ? 0 : n - 1;
            const glm::vec3 normal = end == 0 ? -s[0].tangent : s[n - 1].tangent;
            const uint32_t c = uint32_t(prim.positions.size());
            push(s[e].pos, normal, {0.0f, 0.0f});
            // Rim points are repeated because caps need flat normals, not the wall's radial ones.
            for (int j = 0; j <= S; ++j) push(prim.positions[e * ring + size_t(j)], normal, {0.0f, 0.0f});
            for (uint32_t j = 0; j < uint32_t(S); ++j) {
                // The start cap faces backwards along the path, so its winding is reversed.
                if (end == 0)
                    prim.indices.insert(prim.indices.end(), {c, c + 2 + j, c + 1 + j});
                else
                    prim.indices.insert(prim.indices.end(), {c, c + 1 + j, c + 2 + j});
            }
        }
    }
    prim.material = 0;
    primitive_bounds_from_positions(prim);

    auto model = std::make_shared<MeshModel>();
    model->materials.push_back(generated_material(color));
    model->primitives.push_back(std::move(prim));
    model->groupPrimitives.push_back({0});
    MeshNode node;
    node.treeNode = 0;
    node.group = 0;
    node.name = name;
    model->nodes.push_back(node);
    ModelTreeNode tree;
    tree.name = name;
    tree.instance = 0;
    model->tree.push_back(tree);
    model->roots = {0};
    finish_mesh_model(*model);
    return model;
}
