#include "analysis/section_cut.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "analysis/part_geometry.h"
#include "analysis/section.h"
#include "analysis/walk_stack.h"
#include "scene/mesh_model.h"
#include "scene/scene.h"
#include "scene/transforms.h"

std::vector<glm::vec3> section_cut_segments() {
    const std::vector<glm::vec4> planes = section_clip_planes();
    const glm::mat3 rotation = euler_degrees_to_matrix(section_state.boxEuler);
    const float eps = section_plane_extent() * 1e-4f;
    const bool box = section_state.mode == 1;

    std::vector<glm::vec3> result;
    std::vector<glm::vec3> cut;
    for (const SceneMesh& model : scene_models) {
        if (!model.visible || !model.model) continue;
        const int32_t instances = int32_t(model.model->nodes.size());
        for (int32_t i = 0; i < instances; ++i) {
            if (size_t(i) < model.instanceHidden.size() && model.instanceHidden[size_t(i)]) continue;
            const glm::mat4 w = part_world_matrix(model, i);
            for (const glm::vec4& plane : planes) {
                cut.clear();
                cut_instance_with_plane(*model.model, i, w, glm::vec3(plane), plane.w, cut);
                for (size_t k = 0; k + 1 < cut.size(); k += 2) {
                    glm::vec3 p = cut[k], q = cut[k + 1];
                    if (box && !clip_segment_to_section_box(p, q, rotation, eps)) continue;
                    result.push_back(p);
                    result.push_back(q);
                }
            }
        }
    }
    return result;
}

void cut_instance_with_plane(const MeshModel& model, int32_t instance, const glm::mat4& w,
                             const glm::vec3& n, float d, std::vector<glm::vec3>& out) {
    if (instance < 0 || size_t(instance) >= model.nodes.size()) return;
    const int32_t group = model.nodes[size_t(instance)].group;
    if (group < 0 || size_t(group) >= model.groupTriangleTrees.size()) return;
    const PartTriangleTree& tree = model.groupTriangleTrees[size_t(group)];
    if (tree.nodes.empty()) return;

    // The plane in the instance's frame: a local x lies on it when nl . x = dl.
    const glm::vec3 nl(glm::dot(n, glm::vec3(w[0])), glm::dot(n, glm::vec3(w[1])), glm::dot(n, glm::vec3(w[2])));
    const float dl = d - glm::dot(n, glm::vec3(w[3]));
    const glm::vec3 a = glm::abs(nl);

    WalkStack<uint32_t> stack;
    stack.push(0);
    while (!stack.empty()) {
        const TriangleTreeNode& node = tree.nodes[stack.pop()];
        const glm::vec3 c = (node.boundsMin + node.boundsMax) * 0.5f;
        const glm::vec3 e = (node.boundsMax - node.boundsMin) * 0.5f;
        if (std::fabs(glm::dot(nl, c) - dl) > glm::dot(e, a)) continue;
        if (node.count == 0) {
            stack.push(node.first);
            stack.push(node.first + 1);
            continue;
        }
        for (uint32_t r = node.first; r < node.first + node.count; ++r) {
            const TriangleRef& ref = tree.triangles[r];
            const MeshPrimitive& prim = model.primitives[ref.primitive];
            glm::vec3 p[3];
            float s[3];
            for (int k = 0; k < 3; ++k) {
                p[k] = prim.positions[prim.indices[3 * size_t(ref.triangle) + size_t(k)]];
                s[k] = glm::dot(nl, p[k]) - dl;
                if (s[k] == 0.0f) s[k] = 1e-12f;  // on the plane counts as in front
            }
            glm::vec3 x[2];
            int found = 0;
            for (int k = 0; k < 3 && found < 2; ++k) {
                const int next = (k + 1) % 3;
                if ((s[k] < 0.0f) != (s[next] < 0.0f))
                    x[found++] = p[k] + (p[next] - p[k]) * (s[k] / (s[k] - s[next]));
            }
            if (found == 2) {
                out.push_back(glm::vec3(w * glm::vec4(x[0], 1.0f)));
                out.push_back(glm::vec3(w * glm::vec4(x[1], 1.0f)));
            }
        }
    }
}

bool clip_segment_to_section_box(glm::vec3& p, glm::vec3& q, const glm::mat3& rotation, float eps) {
    const glm::vec3 centre = section_state.boxCentre;
    const glm::mat3 rt = glm::transpose(rotation);
    const glm::vec3 a = rt * (p - centre);
    const glm::vec3 b = rt * (q - centre);
    const glm::vec3 dv = b - a;
    float t0 = 0.0f, t1 = 1.0f;
    for (int i = 0; i < 3; ++i) {
        const float h = section_state.boxSize[i] * 0.5f + eps;
        if (std::fabs(dv[i]) < 1e-12f) {
            if (std::fabs(a[i]) > h) return false;
            continue;
        }
        const float ta = (-h - a[i]) / dv[i];
        const float tb = (h - a[i]) / dv[i];
        t0 = std::max(t0, std::min(ta, tb));
        t1 = std::min(t1, std::max(ta, tb));
        if (t0 > t1) return false;
    }
    const glm::vec3 p0 = p, q0 = q;
    p = p0 + t0 * (q0 - p0);
    q = p0 + t1 * (q0 - p0);
    return true;
}

namespace {

// One coordinate's cell: value x inv rounded half away from zero; 0 for a
// value that is not finite or does not fit in 64 bits.
int64_t cell_of(float value, float inv) {
    const float v = std::round(value * inv);
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18f) return 0;
    return int64_t(v);
}

// A point's cell. Ends join when their cells are equal; the mixed hash
// below only spreads the cells over the map's buckets. (Joining on equal
// hashes alone would join unrelated ends: cells (a, -a, z) and (-a, a, z)
// hash alike, so a cut centred on the origin would fall apart.)
struct Cell {
    int64_t x, y, z;
    bool operator==(const Cell&) const = default;
};

struct CellHash {
    size_t operator()(const Cell& c) const {
        // Wrapping products, done unsigned so the overflow is defined.
        return size_t((uint64_t(c.x) * 73856093ull) ^ (uint64_t(c.y) * 19349663ull) ^
                      (uint64_t(c.z) * 83492791ull));
    }
};

Cell cell_key(const glm::vec3& p, float inv) { return Cell{cell_of(p.x, inv), cell_of(p.y, inv), cell_of(p.z, inv)}; }

}  // namespace

std::vector<std::vector<glm::vec3>> chain_section_segments(const std::vector<glm::vec3>& points, float tol) {
    std::vector<std::vector<glm::vec3>> result;
    const size_t n = points.size();
    if (n < 2) return result;
    const size_t segments = n / 2;
    const size_t ends = 2 * segments;
    const float inv = 1.0f / std::max(tol, 1e-9f);

    // The multimap from cell key to endpoint index, each key's endpoints in a
    // list in increasing index: head per key, then a next link per endpoint.
    constexpr uint32_t kNone = 0xffffffffu;
    std::unordered_map<Cell, uint32_t, CellHash> head;
    head.reserve(ends);
    std::vector<uint32_t> next(ends, kNone), tail_of(ends, kNone);
    std::vector<Cell> key(ends);
    for (uint32_t e = 0; e < ends; ++e) {
        key[e] = cell_key(points[e], inv);
        auto [it, fresh] = head.try_emplace(key[e], e);
        if (fresh) {
            tail_of[e] = e;
        } else {
            const uint32_t first = it->second;
            next[tail_of[first]] = e;
            tail_of[first] = e;
        }
    }

    std::vector<uint8_t> used(segments, 0);
    // Appends to line, from its last point on, the unused segments met end to end.
    auto extend = [&](std::vector<glm::vec3>& line, Cell last_key) {
        for (;;) {
            auto it = head.find(last_key);
            if (it == head.end()) return;
            uint32_t e = it->second;
            // Ends of used segments at the front never serve again: drop them.
            while (e != kNone && used[e / 2]) e = next[e];
            if (e == kNone) return;
            it->second = e;
            used[e / 2] = 1;
            const uint32_t other = e ^ 1u;
            line.push_back(points[other]);
            last_key = key[other];
        }
    };
    for (size_t s = 0; s < segments; ++s) {
        if (used[s]) continue;
        used[s] = 1;
        std::vector<glm::vec3> line{points[2 * s], points[2 * s + 1]};
        extend(line, key[2 * s + 1]);
        std::reverse(line.begin(), line.end());
        extend(line, key[2 * s]);
        std::reverse(line.begin(), line.end());
        result.push_back(std::move(line));
    }
    return result;
}
