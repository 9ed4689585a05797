#include "survey/surface_mesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "survey/parallel_for.h"

namespace {

// Cube corners (x, y, z offsets) and the twelve edges as corner pairs, in
// the usual marching-cubes numbering.
constexpr int kCorner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
constexpr int kEdge[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                              {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
// Axis of each edge and the corner it starts from (smaller coordinate).
constexpr int kEdgeAxis[12] = {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2};
constexpr int kEdgeBase[12] = {0, 1, 3, 0, 4, 5, 7, 4, 0, 1, 2, 3};

// The six faces as corner cycles.
constexpr int kFace[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5}};

// For every corner case: which edges the surface crosses and the triangles
// (edge numbers in threes, -1 after the last). The triangles are derived
// from the case itself: on each cube face the crossing edges are joined in
// pairs, and on a face whose set corners sit on a diagonal each set corner
// is cut off on its own. The decision depends only on the face's four
// corners, so the two cells sharing a face always cut it the same way and the
// surface has no cracks. The loops these segments form around the cube are
// fanned into triangles.
struct CubeTables {
    uint16_t edge_mask[256];
    std::array<int8_t, 37> tris[256];  // at most 12 triangles and the end mark
};

int edge_of(int a, int b) {
    for (int e = 0; e < 12; ++e)
        if ((kEdge[e][0] == a && kEdge[e][1] == b) || (kEdge[e][0] == b && kEdge[e][1] == a)) return e;
    return -1;
}

CubeTables make_tables() {
    CubeTables t{};
    for (int c = 0; c < 256; ++c) {
        uint16_t mask = 0;
        for (int e = 0; e < 12; ++e)
            if (((c >> kEdge[e][0]) & 1) != ((c >> kEdge[e][1]) & 1)) mask |= uint16_t(1u << e);
        t.edge_mask[c] = mask;
        t.tris[c].fill(-1);
        // Two neighbours per crossed edge, one from each face it borders.
        int link[12][2];
        int links[12] = {};
        for (auto& l : link) l[0] = l[1] = -1;
        auto join = [&](int a, int b) {
            link[a][links[a]++] = b;
            link[b][links[b]++] = a;
        };
        for (const auto& f : kFace) {
            int fe[4];
            bool set[4];
            for (int k = 0; k < 4; ++k) {
                fe[k] = edge_of(f[k], f[(k + 1) % 4]);
                set[k] = (c >> f[k]) & 1;
            }
            int crossed[4], n = 0;
            for (int k = 0; k < 4; ++k)
                if (set[k] != set[(k + 1) % 4]) crossed[n++] = k;
            if (n == 2) {
                join(fe[crossed[0]], fe[crossed[1]]);
            } else if (n == 4) {
                // Corner k sits between face edges k - 1 and k.
                for (int k = 0; k < 4; ++k)
                    if (set[k]) join(fe[(k + 3) % 4], fe[k]);
            }
        }
        bool used[12] = {};
        int out = 0;
        for (int start = 0; start < 12; ++start) {
            if (!((mask >> start) & 1) || used[start]) continue;
            int loop[12], m = 0, prev = -1, cur = start;
            while (!used[cur]) {
                used[cur] = true;
                loop[m++] = cur;
                const int next = link[cur][0] != prev ? link[cur][0] : link[cur][1];
                prev = cur;
                cur = next;
            }
            for (int k = 1; k + 1 < m; ++k) {
                t.tris[c][size_t(out++)] = int8_t(loop[0]);
                t.tris[c][size_t(out++)] = int8_t(loop[k]);
                t.tris[c][size_t(out++)] = int8_t(loop[k + 1]);
            }
        }
    }
    return t;
}

const CubeTables& cube_tables() {
    static const CubeTables tables = make_tables();
    return tables;
}

struct KeptSplat {
    glm::vec3 p;
    float radius, weight;
};

uint32_t find_root(std::vector<uint32_t>& parent, uint32_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

void set_progress(std::atomic<float>* progress, float v) {
    if (progress) progress->exchange(v);
}

}  // namespace

void remove_small_islands(SurfaceMesh& mesh, int32_t min_tris) {
    const size_t nv = mesh.positions.size();
    std::vector<uint32_t> parent(nv);
    for (uint32_t i = 0; i < nv; ++i) parent[i] = i;
    auto unite = [&](uint32_t x, uint32_t y) {
        const uint32_t rx = find_root(parent, x), ry = find_root(parent, y);
        if (rx != ry) parent[ry] = rx;
    };
    const size_t nt = mesh.indices.size() / 3;
    for (size_t t = 0; t < nt; ++t) {
        unite(mesh.indices[3 * t], mesh.indices[3 * t + 1]);
        unite(mesh.indices[3 * t], mesh.indices[3 * t + 2]);
    }
    std::vector<int64_t> tris_of_root(nv, 0);
    for (size_t t = 0; t < nt; ++t) ++tris_of_root[find_root(parent, mesh.indices[3 * t])];
    std::vector<uint32_t> kept;
    kept.reserve(mesh.indices.size());
    for (size_t t = 0; t < nt; ++t)
        if (tris_of_root[find_root(parent, mesh.indices[3 * t])] >= min_tris)
            kept.insert(kept.end(), mesh.indices.begin() + long(3 * t), mesh.indices.begin() + long(3 * t + 3));
    if (kept.size() == mesh.indices.size()) return;
    SurfaceMesh out;
    std::vector<uint32_t> renumber(nv, UINT32_MAX);
    out.indices.reserve(kept.size());
    for (uint32_t v : kept) {
        if (renumber[v] == UINT32_MAX) {
            renumber[v] = uint32_t(out.positions.size());
            out.positions.push_back(mesh.positions[v]);
            out.normals.push_back(mesh.normals[v]);
        }
        out.indices.push_back(renumber[v]);
    }
    mesh = std::move(out);
}

bool splat_kept_for_mesh(const SplatRecord& s, float opacity, const SplatCropBox* crop) {
    if (!(opacity >= 0.05f)) return false;
    if (crop && crop->enabled) {
        const glm::vec3 d = s.position - crop->centre;
        for (int k = 0; k < 3; ++k)
            if (std::fabs(glm::dot(d, crop->axes[k])) > 0.5f * crop->size[k]) return false;
    }
    return true;
}

bool estimate_mesh_grid(const glm::vec3& lo, const glm::vec3& hi, float voxel, int64_t max_voxels, int32_t counts[3],
                        float* voxel_out) {
    const glm::vec3 ext = hi - lo;
    if (!(ext.x > 0.0f && ext.y > 0.0f && ext.z > 0.0f) || !(voxel > 1e-6f)) return false;
    for (int attempt = 0; attempt < 8; ++attempt) {
        int64_t n[3];
        for (int a = 0; a < 3; ++a) n[a] = int64_t(std::ceil((ext[a] + 4.0f * voxel) / voxel)) + 1;
        const double total = double(n[0]) * double(n[1]) * double(n[2]);
        if (total <= double(max_voxels)) {
            for (int a = 0; a < 3; ++a) counts[a] = int32_t(n[a]);
            if (voxel_out) *voxel_out = voxel;
            return true;
        }
        voxel = float(double(voxel) * std::cbrt(total / double(max_voxels)) * 1.01);
    }
    return false;
}

SurfaceMesh build_surface_mesh(const std::vector<SplatRecord>& splats, const PointMask& mask,
                               const SurfaceMeshParams& params, const SplatCropBox* crop, float scale,
                               float* voxel_out, std::atomic<float>* progress, unsigned workers) {
    SurfaceMesh mesh;
    if (splats.empty()) return mesh;
    if (!(scale > 0.0f)) scale = 1.0f;
    std::vector<KeptSplat> kept;
    for_each_mesh_splat(splats, mask, crop, [&](const SplatRecord& s) {
        kept.push_back({s.position * scale, (s.scale.x + s.scale.y + s.scale.z) * (1.0f / 3.0f) * scale, s.opacity});
    });
    if (kept.empty()) return mesh;
    set_progress(progress, 0.05f);

    glm::vec3 lo = kept[0].p, hi = kept[0].p;
    for (const KeptSplat& k : kept) {
        lo = glm::min(lo, k.p);
        hi = glm::max(hi, k.p);
    }
    int32_t n[3];
    float v = 0.0f;
    if (!estimate_mesh_grid(lo, hi, params.voxel_size, params.max_voxels, n, &v)) return mesh;
    if (voxel_out) *voxel_out = v;
    const int32_t nx = n[0], ny = n[1], nz = n[2];
    const glm::vec3 o = lo - glm::vec3(2.0f * v);
    const size_t nodes = size_t(nx) * size_t(ny) * size_t(nz);
    std::vector<float> rho(nodes, 0.0f);
    auto at = [&](int32_t i, int32_t j, int32_t k) { return (size_t(k) * size_t(ny) + size_t(j)) * size_t(nx) + size_t(i); };

    // Splatting: each splat's isotropic Gaussian over the nodes within its
    // kernel radius; several workers may add to one node, so the adds are
    // atomic.
    const float min_sigma = 0.3f * v, max_sigma = 2.0f * v;
    parallel_for(
        kept.size(), 4096,
        [&](size_t first, size_t end) {
            for (size_t s = first; s < end; ++s) {
                const KeptSplat& ks = kept[s];
                const float sigma = std::min(std::max(ks.radius, min_sigma), max_sigma);
                const float R = std::max(v, 1.5f * sigma);
                const float c = 1.0f / (2.0f * sigma * sigma);
                int32_t lo_i[3], hi_i[3];
                for (int a = 0; a < 3; ++a) {
                    lo_i[a] = std::max(int32_t(std::floor((ks.p[a] - R - o[a]) / v)), 0);
                    hi_i[a] = std::min(int32_t(std::ceil((ks.p[a] + R - o[a]) / v)), n[a] - 1);
                }
                if (lo_i[2] > hi_i[2]) continue;
                for (int32_t k = lo_i[2]; k <= hi_i[2]; ++k)
                    for (int32_t j = lo_i[1]; j <= hi_i[1]; ++j)
                        for (int32_t i = lo_i[0]; i <= hi_i[0]; ++i) {
                            const glm::vec3 d = o + glm::vec3(float(i), float(j), float(k)) * v - ks.p;
                            const float d2 = glm::dot(d, d);
                            if (d2 > R * R) continue;
                            std::atomic_ref<float>(rho[at(i, j, k)])
                                .fetch_add(std::exp(-d2 * c) * ks.weight, std::memory_order_relaxed);
                        }
            }
        },
        workers);
    set_progress(progress, 0.45f);

    // Iso level from a strided sample of the non-empty nodes.
    float iso = 0.0f;
    {
        const size_t stride = std::max<size_t>(1, nodes / 1'048'576);
        std::vector<float> sample;
        for (size_t k = 0; k < nodes; k += stride)
            if (rho[k] > 0.0f) sample.push_back(rho[k]);
        if (sample.empty()) return mesh;
        auto mid = sample.begin() + long(sample.size() / 2);
        std::nth_element(sample.begin(), mid, sample.end());
        iso = std::max(*mid * params.iso_threshold, 1e-8f);
    }

    const CubeTables& tables = cube_tables();
    std::unordered_map<uint64_t, uint32_t> edge_vertex;
    edge_vertex.reserve(262'144);
    auto gradient = [&](int32_t i, int32_t j, int32_t k) {
        return glm::vec3(rho[at(std::min(i + 1, nx - 1), j, k)] - rho[at(std::max(i - 1, 0), j, k)],
                         rho[at(i, std::min(j + 1, ny - 1), k)] - rho[at(i, std::max(j - 1, 0), k)],
                         rho[at(i, j, std::min(k + 1, nz - 1))] - rho[at(i, j, std::max(k - 1, 0))]);
    };
    auto edge_vertex_of = [&](int32_t i, int32_t j, int32_t k, int e) -> uint32_t {
        const int* base = kCorner[kEdgeBase[e]];
        const uint64_t key = uint64_t(at(i + base[0], j + base[1], k + base[2])) * 3u + uint64_t(kEdgeAxis[e]);
        auto found = edge_vertex.find(key);
        if (found != edge_vertex.end()) return found->second;
        const int* ca = kCorner[kEdge[e][0]];
        const int* cb = kCorner[kEdge[e][1]];
        const int32_t ai = i + ca[0], aj = j + ca[1], ak = k + ca[2];
        const int32_t bi = i + cb[0], bj = j + cb[1], bk = k + cb[2];
        const float da = rho[at(ai, aj, ak)], db = rho[at(bi, bj, bk)];
        float t = std::fabs(db - da) > 1e-12f ? (iso - da) / (db - da) : 0.5f;
        t = std::clamp(t, 0.0f, 1.0f);
        const glm::vec3 pa = o + glm::vec3(float(ai), float(aj), float(ak)) * v;
        const glm::vec3 pb = o + glm::vec3(float(bi), float(bj), float(bk)) * v;
        const glm::vec3 ga = gradient(ai, aj, ak), gb = gradient(bi, bj, bk);
        glm::vec3 nrm = -(ga + t * (gb - ga));
        const float len = glm::length(nrm);
        nrm = len > 1e-12f ? nrm / len : glm::vec3(0.0f, 0.0f, 1.0f);
        const uint32_t index = uint32_t(mesh.positions.size());
        mesh.positions.push_back(pa + t * (pb - pa));
        mesh.normals.push_back(nrm);
        edge_vertex.emplace(key, index);
        return index;
    };

    for (int32_t k = 0; k + 1 < nz; ++k) {
        for (int32_t j = 0; j + 1 < ny; ++j)
            for (int32_t i = 0; i + 1 < nx; ++i) {
                int cube = 0;
                for (int c = 0; c < 8; ++c)
                    if (iso > rho[at(i + kCorner[c][0], j + kCorner[c][1], k + kCorner[c][2])]) cube |= 1 << c;
                const uint16_t edges = tables.edge_mask[cube];
                if (edges == 0) continue;
                uint32_t vert[12];
                for (int e = 0; e < 12; ++e)
                    if ((edges >> e) & 1) vert[e] = edge_vertex_of(i, j, k, e);
                const auto& row = tables.tris[cube];
                for (size_t r = 0; row[r] >= 0; r += 3) {
                    const uint32_t a = vert[row[r]], b = vert[row[r + 1]], c = vert[row[r + 2]];
                    if (a == b || b == c || a == c) continue;
                    const glm::vec3& pa = mesh.positions[a];
                    const glm::vec3 cross = glm::cross(mesh.positions[b] - pa, mesh.positions[c] - pa);
                    const float dot = glm::dot(mesh.normals[a] + mesh.normals[b] + mesh.normals[c], cross);
                    if (dot < 0.0f)
                        mesh.indices.insert(mesh.indices.end(), {a, c, b});
                    else
                        mesh.indices.insert(mesh.indices.end(), {a, b, c});
                }
            }
        set_progress(progress, 0.45f + 0.4f * float(k + 1) / float(nz - 1));
    }
    std::vector<float>().swap(rho);
    if (mesh.indices.empty()) return SurfaceMesh{};

    if (params.min_island_tris > 1) {
        remove_small_islands(mesh, params.min_island_tris);
        if (mesh.indices.empty()) return SurfaceMesh{};
    }
    set_progress(progress, 1.0f);
    return mesh;
}
