#include "import/triangle_tree.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr float kFloatMax = std::numeric_limits<float>::max();
constexpr uint32_t kMaxLeafTriangles = 4;

struct WorkItem {
    uint32_t node;
    uint32_t begin;
    uint32_t end;
};

const glm::vec3& corner(const MeshModel& model, const TriangleRef& ref, int k) {
    const MeshPrimitive& p = model.primitives[ref.primitive];
    return p.positions[p.indices[3 * size_t(ref.triangle) + size_t(k)]];
}

// Slab test of a ray against a box: true when the ray enters it at a
// parameter no larger than best (touching counts), with that entry parameter
// (clamped to 0) in tnear_out. An axis the ray runs parallel to gives
// infinite or NaN parameters; written so that a NaN never narrows the range
// (each comparison with NaN is false and keeps the old bound).
inline bool ray_enters_box(const glm::vec3& origin, const glm::vec3& inv_dir, const glm::vec3& lo,
                           const glm::vec3& hi, float best, float& tnear_out) {
    float tnear = 0.0f;
    float tfar = best;
    for (int a = 0; a < 3; ++a) {
        const float t0 = (lo[a] - origin[a]) * inv_dir[a];
        const float t1 = (hi[a] - origin[a]) * inv_dir[a];
        const float tmin = t1 < t0 ? t1 : t0;
        const float tmax = t1 < t0 ? t0 : t1;
        if (tmin > tnear) tnear = tmin;
        if (tmax < tfar) tfar = tmax;
    }
    tnear_out = tnear;
    return !(tfar < tnear);
}

inline bool ray_hits_box(const glm::vec3& origin, const glm::vec3& inv_dir, const glm::vec3& lo, const glm::vec3& hi,
                         float best) {
    float tnear;
    return ray_enters_box(origin, inv_dir, lo, hi, best, tnear);
}

bool is_identity(const glm::mat4& m) {
    const glm::mat4 id(1.0f);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (m[c][r] != id[c][r]) return false;
    return true;
}

void transform_box(const glm::mat4& m, const glm::vec3& lo, const glm::vec3& hi, glm::vec3& out_lo,
                   glm::vec3& out_hi) {
    out_lo = glm::vec3(kFloatMax);
    out_hi = glm::vec3(-kFloatMax);
    for (int i = 0; i < 8; ++i) {
        glm::vec3 c((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
        glm::vec3 p = glm::vec3(m * glm::vec4(c, 1.0f));
        out_lo = glm::min(out_lo, p);
        out_hi = glm::max(out_hi, p);
    }
}

// Kept inline so the tree walk does not pay a call per triangle; the public
// test below forwards to it, so both give bit-identical parameters.
__attribute__((always_inline)) inline bool intersect_triangle(const glm::vec3& origin, const glm::vec3& direction,
                                                            const glm::vec3& a, const glm::vec3& b,
                                                            const glm::vec3& c, float& t) {
    const glm::vec3 e1 = b - a;
    const glm::vec3 e2 = c - a;
    const glm::vec3 p = glm::cross(direction, e2);
    const float det = glm::dot(e1, p);
    if (std::fabs(det) < 1e-12f) return false;
    const float inv_det = 1.0f / det;
    const glm::vec3 s = origin - a;
    const float u = glm::dot(s, p) * inv_det;
    if (u < 0.0f || u > 1.0f) return false;
    const glm::vec3 q = glm::cross(s, e1);
    const float v = glm::dot(direction, q) * inv_det;
    if (v < 0.0f || u + v > 1.0f) return false;
    t = glm::dot(e2, q) * inv_det;
    return t > 0.0f;
}


#if defined(__SSE2__)
// The slab test of both children of an inner node at once, one node per
// 4-lane row. The row's fourth lane holds the node's first/count word; it is
// replaced by -1 / +1 which, with origin 0 and inverse +inf in that lane,
// gives -inf / +inf and drops out of the reductions. minps and maxps return
// their second operand when either is NaN, and the operands are ordered so
// that a NaN parameter is dropped exactly where the scalar test drops it:
// the entry distances and verdicts equal ray_enters_box's bit for bit.
struct SimdRay {
    __m128 origin;
    __m128 inv_dir;
};

inline SimdRay make_simd_ray(const glm::vec3& o, const glm::vec3& inv) {
    return {_mm_setr_ps(o.x, o.y, o.z, 0.0f),
            _mm_setr_ps(inv.x, inv.y, inv.z, std::numeric_limits<float>::infinity())};
}

static_assert(offsetof(TriangleTreeNode, boundsMin) == 0 && offsetof(TriangleTreeNode, first) == 12 &&
                  offsetof(TriangleTreeNode, boundsMax) == 16 && offsetof(TriangleTreeNode, count) == 28,
              "the child test loads a node as two rows of four 32-bit lanes");

inline void slab_rows(const SimdRay& ray, const TriangleTreeNode& n, __m128 best, __m128& tnear, __m128& tfar) {
    const __m128 keep = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const float* row = reinterpret_cast<const float*>(&n);
    const __m128 lo = _mm_or_ps(_mm_and_ps(_mm_loadu_ps(row), keep), _mm_setr_ps(0.0f, 0.0f, 0.0f, -1.0f));
    const __m128 hi = _mm_or_ps(_mm_and_ps(_mm_loadu_ps(row + 4), keep), _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f));
    const __m128 t0 = _mm_mul_ps(_mm_sub_ps(lo, ray.origin), ray.inv_dir);
    const __m128 t1 = _mm_mul_ps(_mm_sub_ps(hi, ray.origin), ray.inv_dir);
    tnear = _mm_max_ps(_mm_min_ps(t1, t0), _mm_setzero_ps());  // NaN -> 0, never narrows
    tfar = _mm_min_ps(_mm_max_ps(t0, t1), best);                // NaN -> best
}

// Bit 0: the ray enters pair[0] no later than best, bit 1: pair[1]; their
// entry distances go to tl and tr.
inline int enter_children(const SimdRay& ray, const TriangleTreeNode* pair, float best, float& tl, float& tr) {
    const __m128 b = _mm_set1_ps(best);
    __m128 nl, fl, nr, fr;
    slab_rows(ray, pair[0], b, nl, fl);
    slab_rows(ray, pair[1], b, nr, fr);
    // Interleaved, one pair of reductions serves both: lane 0 left, lane 1 right.
    __m128 n = _mm_max_ps(_mm_unpacklo_ps(nl, nr), _mm_unpackhi_ps(nl, nr));
    n = _mm_max_ps(n, _mm_movehl_ps(n, n));
    __m128 f = _mm_min_ps(_mm_unpacklo_ps(fl, fr), _mm_unpackhi_ps(fl, fr));
    f = _mm_min_ps(f, _mm_movehl_ps(f, f));
    tl = _mm_cvtss_f32(n);
    tr = _mm_cvtss_f32(_mm_shuffle_ps(n, n, 1));
    return _mm_movemask_ps(_mm_cmpge_ps(f, n)) & 3;
}
#else
struct SimdRay {
    glm::vec3 origin;
    glm::vec3 inv_dir;
};

inline SimdRay make_simd_ray(const glm::vec3& o, const glm::vec3& inv) { return {o, inv}; }

inline int enter_children(const SimdRay& ray, const TriangleTreeNode* pair, float best, float& tl, float& tr) {
    return int(ray_enters_box(ray.origin, ray.inv_dir, pair[0].boundsMin, pair[0].boundsMax, best, tl)) |
           (int(ray_enters_box(ray.origin, ray.inv_dir, pair[1].boundsMin, pair[1].boundsMax, best, tr)) << 1);
}
#endif

// The walk is bound by memory latency: every step loads a child pair that
// the previous step only just named. Asking for the next level as soon as a
// child is known to be entered overlaps those loads with the work in between.
// The build opens the right child of a node right after the node itself, so
// the pairs down a right spine usually follow one another in memory; asking
// for the next two as well lets those steps find their pair already loaded.
// (Only a hint: a tree laid out otherwise is walked the same, just slower.)
inline void prefetch_below(const TriangleTreeNode* nodes, const TriangleRef* refs, const TriangleTreeNode& n) {
    if (n.count == 0) {
        const char* pair = reinterpret_cast<const char*>(nodes + n.first);
        __builtin_prefetch(pair);
        __builtin_prefetch(pair + 64);
        __builtin_prefetch(pair + 128);
        __builtin_prefetch(pair + 6 * sizeof(TriangleTreeNode) - 1);
    } else {
        __builtin_prefetch(refs + n.first);
    }
}

// Casts a group-frame ray through one tree, lowering best on every nearer
// hit; true when it did. Nearer child first: once a hit is found, the farther
// boxes fail the distance test and are dropped without being opened. Each
// stack entry keeps its box's entry distance, so re-testing the box on the
// pop reduces to comparing that distance with the (possibly improved) best.
// The nearer child is walked at once instead of being pushed and popped; the
// pending count is the same either way, so the 62-entry limit on opening a
// node applies exactly as with a push of both.
bool walk_tree(const MeshModel& model, const PartTriangleTree& tree, const glm::vec3& o, const glm::vec3& d,
               float& best) {
    const TriangleTreeNode* nodes = tree.nodes.data();
    const TriangleRef* refs = tree.triangles.data();
    const MeshPrimitive* prims = model.primitives.data();
    const glm::vec3 inv_d = 1.0f / d;
    const SimdRay ray = make_simd_ray(o, inv_d);

    struct Entry {
        uint32_t node;
        float tnear;
    };
    std::array<Entry, 64> stack;
    size_t top = 0;
    bool found = false;
    float root_near = 0.0f;
    if (!ray_enters_box(o, inv_d, nodes[0].boundsMin, nodes[0].boundsMax, best, root_near)) return false;
    uint32_t current = 0;
    for (;;) {
        const TriangleTreeNode& tn = nodes[current];
        if (tn.count > 0) {
            const uint32_t end = tn.first + tn.count;
            for (uint32_t k = tn.first; k < end; ++k) {
                const TriangleRef& ref = refs[k];
                const MeshPrimitive& p = prims[ref.primitive];
                const uint32_t* idx = p.indices.data() + 3 * size_t(ref.triangle);
                const glm::vec3* pos = p.positions.data();
                float t = 0.0f;
                if (intersect_triangle(o, d, pos[idx[0]], pos[idx[1]], pos[idx[2]], t) && t < best) {
                    best = t;
                    found = true;
                }
            }
        } else if (top < 62) {
            float tl = 0.0f, tr = 0.0f;
            const int hit = enter_children(ray, nodes + tn.first, best, tl, tr);
            if (hit & 1) prefetch_below(nodes, refs, nodes[tn.first]);
            if (hit & 2) prefetch_below(nodes, refs, nodes[tn.first + 1]);
            if (hit == 3) {
                if (tl <= tr) {
                    stack[top++] = {tn.first + 1, tr};
                    current = tn.first;
                } else {
                    stack[top++] = {tn.first, tl};
                    current = tn.first + 1;
                }
                continue;
            }
            if (hit != 0) {
                current = tn.first + uint32_t(hit >> 1);
                continue;
            }
        }
        // Next pending box that still starts within the best distance.
        for (;;) {
            if (top == 0) return found;
            const Entry e = stack[--top];
            if (!(e.tnear > best)) {
                current = e.node;
                break;
            }
        }
    }
}

}  // namespace

void build_part_triangle_tree(MeshModel& model, int32_t group) {
    if (group < 0 || size_t(group) >= model.groupPrimitives.size()) return;
    if (model.groupTriangleTrees.size() <= size_t(group)) model.groupTriangleTrees.resize(size_t(group) + 1);
    PartTriangleTree& tree = model.groupTriangleTrees[size_t(group)];
    tree.nodes.clear();
    tree.triangles.clear();

    // Collect every complete triangle of the group with its centroid.
    std::vector<glm::vec3> centroids;
    for (int32_t prim_index : model.groupPrimitives[size_t(group)]) {
        if (prim_index < 0 || size_t(prim_index) >= model.primitives.size()) continue;
        const MeshPrimitive& p = model.primitives[size_t(prim_index)];
        const size_t tris = p.indices.size() / 3;
        for (size_t t = 0; t < tris; ++t) {
            const uint32_t i0 = p.indices[3 * t], i1 = p.indices[3 * t + 1], i2 = p.indices[3 * t + 2];
            // A bad index would make every later pick read outside the positions.
            if (i0 >= p.positions.size() || i1 >= p.positions.size() || i2 >= p.positions.size()) continue;
            tree.triangles.push_back({uint32_t(prim_index), uint32_t(t)});
            centroids.push_back((p.positions[i0] + p.positions[i1] + p.positions[i2]) / 3.0f);
        }
    }
    const uint32_t n = uint32_t(tree.triangles.size());
    if (n == 0) return;

    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    tree.nodes.reserve(size_t(n) / 2 + 1);
    tree.nodes.push_back(TriangleTreeNode{});

    std::vector<WorkItem> stack;
    stack.push_back({0, 0, n});
    while (!stack.empty()) {
        const WorkItem item = stack.back();
        stack.pop_back();

        glm::vec3 lo(kFloatMax), hi(-kFloatMax), clo(kFloatMax), chi(-kFloatMax);
        for (uint32_t i = item.begin; i < item.end; ++i) {
            const TriangleRef& ref = tree.triangles[order[i]];
            for (int k = 0; k < 3; ++k) {
                const glm::vec3& v = corner(model, ref, k);
                lo = glm::min(lo, v);
                hi = glm::max(hi, v);
            }
            clo = glm::min(clo, centroids[order[i]]);
            chi = glm::max(chi, centroids[order[i]]);
        }
        TriangleTreeNode& node = tree.nodes[item.node];
        node.boundsMin = lo;
        node.boundsMax = hi;

        const uint32_t count = item.end - item.begin;
        const glm::vec3 ext = chi - clo;
        if (count <= kMaxLeafTriangles || std::max({ext.x, ext.y, ext.z}) <= 0.0f) {
            node.first = item.begin;
            node.count = count;
            continue;
        }

        // Ties go to the later axis.
        int axis;
        if (ext.x > ext.y && ext.x > ext.z) axis = 0;
        else if (ext.x > ext.y) axis = 2;
        else if (ext.y > ext.z) axis = 1;
        else axis = 2;

        const uint32_t mid = item.begin + count / 2;
        std::nth_element(order.begin() + item.begin, order.begin() + mid, order.begin() + item.end,
                         [&](uint32_t a, uint32_t b) { return centroids[a][axis] < centroids[b][axis]; });

        const uint32_t left = uint32_t(tree.nodes.size());
        node.first = left;  // `node` is not used after the appends below, which may move it
        node.count = 0;
        tree.nodes.push_back(TriangleTreeNode{});
        tree.nodes.push_back(TriangleTreeNode{});
        stack.push_back({left, item.begin, mid});
        stack.push_back({left + 1, mid, item.end});
    }

    std::vector<TriangleRef> sorted(n);
    for (uint32_t i = 0; i < n; ++i) sorted[i] = tree.triangles[order[i]];
    tree.triangles.swap(sorted);
}

void rebuild_part_triangle_tree(MeshModel& model, int32_t group) { build_part_triangle_tree(model, group); }

bool ray_triangle_intersect(const glm::vec3& origin, const glm::vec3& direction, const glm::vec3& a,
                            const glm::vec3& b, const glm::vec3& c, float& t) {
    return intersect_triangle(origin, direction, a, b, c, t);
}

bool pick_mesh_model(const MeshModel& model, const glm::vec3& origin, const glm::vec3& direction, float& distance,
                     int32_t* node_out, const std::vector<glm::mat4>* node_matrices,
                     const std::vector<uint8_t>* hidden) {
    if (model.nodes.empty()) return false;
    float best = kFloatMax;
    int32_t best_node = -1;
    const glm::vec3 inv_dir = 1.0f / direction;

    for (size_t i = 0; i < model.nodes.size(); ++i) {
        if (hidden && i < hidden->size() && (*hidden)[i] != 0) continue;
        const MeshNode& mesh_node = model.nodes[i];

        glm::vec3 lo = mesh_node.boundsMin, hi = mesh_node.boundsMax;
        glm::mat4 inverse = mesh_node.inverse;
        if (node_matrices && i < node_matrices->size() && !is_identity((*node_matrices)[i])) {
            const glm::mat4& m = (*node_matrices)[i];
            transform_box(m, mesh_node.boundsMin, mesh_node.boundsMax, lo, hi);
            inverse = glm::inverse(m * mesh_node.matrix);
        }
        if (!ray_hits_box(origin, inv_dir, lo, hi, best)) continue;
        if (mesh_node.group < 0 || size_t(mesh_node.group) >= model.groupTriangleTrees.size()) continue;
        const PartTriangleTree& tree = model.groupTriangleTrees[size_t(mesh_node.group)];
        if (tree.nodes.empty()) continue;

        // Not normalised, so t keeps its meaning along the model-frame ray.
        const glm::vec3 o = glm::vec3(inverse * glm::vec4(origin, 1.0f));
        const glm::vec3 d = glm::vec3(inverse * glm::vec4(direction, 0.0f));
        if (walk_tree(model, tree, o, d, best)) best_node = int32_t(i);
    }

    if (best == kFloatMax) return false;
    distance = best;
    if (node_out) *node_out = best_node;
    return true;
}
