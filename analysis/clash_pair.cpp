/*
 * Decides how two prepared parts clash and at which point. test_clash_pair looks for crossing
 * triangles by walking both trees together, then, if asked, for one part inside the other by
 * counting ray crossings, and last for the smallest gap between the vertices of one and the
 * surface of the other. The trees stay in their parts' local frames, so points and boxes pass
 * through the matrices that prepare_clash_part has to fill in first. Tests share only data they
 * read, and each writes its own result slot.
 */
#include "analysis/clash_pair.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/part_geometry.h"
#include "analysis/walk_stack.h"
#include "scene/mesh_model.h"

namespace {

// The corners of a tree's triangle as stored (the importer's trees hold only
// triangles whose indices are in range).
void tree_triangle(const MeshModel& model, const TriangleRef& ref, glm::vec3 (&c)[3]) {
    const MeshPrimitive& prim = model.primitives[ref.primitive];
    const size_t base = 3 * size_t(ref.triangle);
    c[0] = prim.positions[prim.indices[base]];
    c[1] = prim.positions[prim.indices[base + 1]];
    c[2] = prim.positions[prim.indices[base + 2]];
}

glm::vec3 transform_point(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }

// In a leaf, first is the start of its run in the tree's triangle list. In an inner node count is
// 0 and first is the left child, with the right child directly after it.
bool is_leaf(const TriangleTreeNode& n) { return n.count > 0; }

// Equality counts as meeting, so flat boxes and boxes that share a face are not dropped.
bool boxes_meet(const glm::vec3& alo, const glm::vec3& ahi, const glm::vec3& blo, const glm::vec3& bhi) {
    return blo.x <= ahi.x && alo.x <= bhi.x && blo.y <= ahi.y && alo.y <= bhi.y && blo.z <= ahi.z &&
           alo.z <= bhi.z;
}

// On each axis at most one of the two differences is positive, and inside the box none is, which
// gives 0. For a box from 0 to 1 and p = (3, 0.5, -1), d is (2, 0, 1) and the result 5. It is
// squared to save the root.
float box_distance2(const glm::vec3& p, const glm::vec3& lo, const glm::vec3& hi) {
    const glm::vec3 d = glm::max(glm::vec3(0.0f), glm::max(p - hi, lo - p));
    return glm::dot(d, d);
}

// The primitive list of the part's group; empty for a group beyond the list.
const std::vector<int32_t>& group_primitives(const PreparedPart& part) {
    // The function returns a reference, so the empty list has to outlive the call.
    static const std::vector<int32_t> none;
    const MeshModel& m = *part.model;
    if (part.group < 0 || size_t(part.group) >= m.groupPrimitives.size()) return none;
    return m.groupPrimitives[size_t(part.group)];
}

const MeshPrimitive* primitive_at(const MeshModel& m, int32_t index) {
    return index >= 0 && size_t(index) < m.primitives.size() ? &m.primitives[size_t(index)] : nullptr;
}

// One step of the double tree walk: a node index in a's tree and one in b's.
struct NodePair {
    uint32_t a, b;
};

}  // namespace

// Starts from the translation and adds, for each matrix entry, the smaller product to the low
// corner and the larger to the high one. This gives the box around all eight transformed corners
// without computing them. A quarter turn about z takes x 0..2, y 0..1 to x -1..0, y 0..2. The
// matrix must be affine.
void transform_box(const glm::mat4& m, const glm::vec3& lo, const glm::vec3& hi, glm::vec3& outLo, glm::vec3& outHi) {
    outLo = outHi = glm::vec3(m[3]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const float a = m[i][j] * lo[i], b = m[i][j] * hi[i];
            outLo[j] += std::min(a, b);
            outHi[j] += std::max(a, b);
        }
}

// Returns false before writing anything, so a refused entry stays blank. The result points into
// the model, which must stay alive and unchanged while the prepared part is in use.
bool prepare_clash_part(const ClashPart& part, PreparedPart& prepared) {
    if (!part.model) return false;
    const MeshModel& m = *part.model;
    if (part.node < 0 || size_t(part.node) >= m.nodes.size()) return false;
    const int32_t g = m.nodes[size_t(part.node)].group;
    if (g < 0 || size_t(g) >= m.groupTriangleTrees.size()) return false;
    const PartTriangleTree& tree = m.groupTriangleTrees[size_t(g)];
    if (tree.nodes.empty()) return false;

    prepared.model = &m;
    prepared.tree = &tree;
    prepared.group = g;
    prepared.world = part.world;
    prepared.inverse = glm::inverse(part.world);
    // The root of the summed squares of the inverse is at least its greatest stretch, so minScale
    // never exceeds the least factor by which the world matrix scales a length. A pure rotation
    // gives 1 / sqrt(3) = 0.577 where the true factor is 1. The search radius in
    // point_to_part_distance relies on this being a lower bound.
    const glm::mat3 inv3 = glm::inverse(glm::mat3(part.world));
    float f2 = 0.0f;
    for (int c = 0; c < 3; ++c) f2 += glm::dot(inv3[c], inv3[c]);
    prepared.minScale = std::max(1e-12f, 1.0f / std::max(1e-12f, std::sqrt(f2)));
    // The average length of the three axes, which turns the world tolerance into a local one in
    // meshes_intersect.
    prepared.meanScale = (glm::length(glm::vec3(part.world[0])) + glm::length(glm::vec3(part.world[1])) +
                          glm::length(glm::vec3(part.world[2]))) /
                         3.0f;
    transform_box(part.world, tree.nodes[0].boundsMin, tree.nodes[0].boundsMax, prepared.worldMin,
                  prepared.worldMax);
    return true;
}

// The tests run in order of rank: a hard result ends the work, and the gap is measured only for
// pairs that are not hard. When nothing is found the slot is left as it was.
void test_clash_pair(const ClashPairContext& context, size_t pairIndex) {
    const auto [ia, ib] = (*context.pairs)[pairIndex];
    const PreparedPart& a = (*context.parts)[size_t(ia)];
    const PreparedPart& b = (*context.parts)[size_t(ib)];
    const ClashQuery& q = *context.query;
    ClashPairHit& slot = (*context.hits)[pairIndex];

    // Parts whose boxes do not meet can neither cross nor contain one another, but they may still
    // be closer than the clearance.
    if (boxes_meet(a.worldMin, a.worldMax, b.worldMin, b.worldMax)) {
        glm::vec3 point(0.0f);
        bool hard = meshes_intersect(a, b, q.tolerance, q.minHitZ, point);
        if (!hard && q.checkContainment)
            hard = part_inside_part(a, b, q.tolerance, point) || part_inside_part(b, a, q.tolerance, point);
        if (hard) {
            slot = ClashPairHit{ia, ib, 1, 0.0f, point};
            return;
        }
    }
    if (q.clearance <= 0.0f) return;
    glm::vec3 pa(0.0f), pb(0.0f);
    const float d1 = vertex_to_part_distance(a, b, q.clearance, pa);
    // The second search starts from the first one's result, so it only looks for something nearer.
    // If d1 is 0.2 and no vertex of b is closer, d2 is 0.2 as well and the point pa is kept.
    const float d2 = vertex_to_part_distance(b, a, std::min(d1, q.clearance), pb);
    const float d = std::min(d1, d2);
    // A search without a find returns its limit, so a result equal to the clearance means that no
    // vertex was near enough.
    if (!(d < q.clearance)) return;
    if (!q.listTouching && d < q.tolerance) return;  // touching
    slot = ClashPairHit{ia, ib, 0, d, d1 <= d2 ? pa : pb};
}

// Walks both trees from their roots, dropping node pairs whose boxes are apart and comparing
// triangles where two leaves meet. All of it happens in a's frame, so only b's boxes and triangles
// need transforming. It stops at the first accepted crossing. point is also overwritten by
// crossings that lie too low, so it has a meaning only when the result is true.
bool meshes_intersect(const PreparedPart& a, const PreparedPart& b, float tolerance, float minHitZ,
                      glm::vec3& point) {
    const glm::mat4 m = a.inverse * b.world;  // b's frame to a's
    // The crossing test works in a's units: a tolerance of 0.01 with a mean scale of 0.001 becomes
    // 10.
    const float tl = tolerance / std::max(1e-12f, a.meanScale);
    const std::vector<TriangleTreeNode>& an = a.tree->nodes;
    const std::vector<TriangleTreeNode>& bn = b.tree->nodes;

    WalkStack<NodePair> stack;
    stack.push(NodePair{0, 0});
    while (!stack.empty()) {
        const NodePair pair = stack.pop();
        const TriangleTreeNode& na = an[pair.a];
        const TriangleTreeNode& nb = bn[pair.b];
        glm::vec3 blo, bhi;
        // The box around a turned box can only be larger than its content, so this check may keep
        // a pair needlessly but does not lose a crossing.
        transform_box(m, nb.boundsMin, nb.boundsMax, blo, bhi);
        if (!boxes_meet(na.boundsMin, na.boundsMax, blo, bhi)) continue;

        const bool leaf_a = is_leaf(na), leaf_b = is_leaf(nb);
        if (leaf_a && leaf_b) {
            for (uint32_t ra = na.first; ra < na.first + na.count; ++ra) {
                glm::vec3 p[3];
                tree_triangle(*a.model, a.tree->triangles[ra], p);
                for (uint32_t rb = nb.first; rb < nb.first + nb.count; ++rb) {
                    glm::vec3 t[3];
                    tree_triangle(*b.model, b.tree->triangles[rb], t);
                    for (glm::vec3& c : t) c = transform_point(m, c);
                    glm::vec3 local;
                    if (!triangles_intersect(p[0], p[1], p[2], t[0], t[1], t[2], tl, local)) continue;
                    point = transform_point(a.world, local);
                    // The limit is a world height, hence the conversion before it. A crossing
                    // below it does not end the search, as another one may lie higher.
                    if (point.z >= minHitZ) return true;
                }
            }
            continue;
        }
        // A leaf has no children, so the other node is split. Of two inner nodes the one with the
        // larger box goes first, measured by the sum of its edges in a's frame, which keeps the
        // two boxes similar in size.
        bool split_a;
        if (leaf_a)
            split_a = false;
        else if (leaf_b)
            split_a = true;
        else {
            const glm::vec3 ea = na.boundsMax - na.boundsMin, eb = bhi - blo;
            split_a = ea.x + ea.y + ea.z >= eb.x + eb.y + eb.z;
        }
        if (split_a) {
            stack.push(NodePair{na.first, pair.b});
            stack.push(NodePair{na.first + 1, pair.b});
        } else {
            stack.push(NodePair{pair.a, nb.first});
            stack.push(NodePair{pair.a, nb.first + 1});
        }
    }
    return false;
}

// Tests the three edges of each triangle against the other triangle. Triangles in the same plane
// give no crossing, because no edge has ends on both sides.
bool triangles_intersect(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2, const glm::vec3& q0,
                         const glm::vec3& q1, const glm::vec3& q2, float tolerance, glm::vec3& point) {
    glm::vec3 np = glm::cross(p1 - p0, p2 - p0), nq = glm::cross(q1 - q0, q2 - q0);
    const float lp = glm::length(np), lq = glm::length(nq);
    // A triangle without area has no usable normal and is treated as crossing nothing.
    if (lp < 1e-20f || lq < 1e-20f) return false;
    np /= lp;
    nq /= lq;
    const glm::vec3 p[3] = {p0, p1, p2}, q[3] = {q0, q1, q2};
    for (int k = 0; k < 3; ++k) {
        const int n = (k + 1) % 3;
        if (segment_crosses_triangle(p[k], p[n], q0, q1, q2, nq, tolerance, point)) return true;
        if (segment_crosses_triangle(q[k], q[n], p0, p1, p2, np, tolerance, point)) return true;
    }
    return false;
}

// The ends must lie on opposite sides of the plane, each deeper than the tolerance, so surfaces
// that merely touch do not count. The signs then differ and ds - de cannot be 0. With ds = 0.3, de
// = -0.1 and a tolerance of 0.05, the crossing lies at 0.3 / 0.4 = 0.75 of the way from s to e.
bool segment_crosses_triangle(const glm::vec3& s, const glm::vec3& e, const glm::vec3& t0, const glm::vec3& t1,
                              const glm::vec3& t2, const glm::vec3& n, float tolerance, glm::vec3& point) {
    const float ds = glm::dot(s - t0, n), de = glm::dot(e - t0, n);
    if (!((ds > tolerance && de < -tolerance) || (ds < -tolerance && de > tolerance))) return false;
    const glm::vec3 x = s + (e - s) * (ds / (ds - de));
    if (!point_inside_edge(x, n, tolerance, t0, t1) || !point_inside_edge(x, n, tolerance, t1, t2) ||
        !point_inside_edge(x, n, tolerance, t2, t0))
        return false;
    point = x;
    return true;
}

bool point_inside_edge(const glm::vec3& x, const glm::vec3& n, float tolerance, const glm::vec3& a,
                       const glm::vec3& b) {
    const glm::vec3 e = b - a;
    const float len = glm::length(e);
    if (!(len > 0.0f)) return false;
    // The signed distance of x from the edge within the plane, positive on the inner side because
    // n comes from the same corner order. For the edge (0,0,0) to (2,0,0), n along z and x = (1,
    // 0.5, 0) it is 1 / 2 = 0.5. Points within the tolerance of the edge count as outside.
    return glm::dot(glm::cross(e, x - a), n) / len > tolerance;
}

// Takes the centre and first corner of each triangle of a as samples, and is satisfied by the
// first one that lies inside b and at least the tolerance away from its surface. Inside means an
// odd number of crossings along a ray, which presumes that b's surface is closed.
bool part_inside_part(const PreparedPart& a, const PreparedPart& b, float tolerance, glm::vec3& point) {
    // A fixed direction that no axis-aligned face or edge runs along.
    const glm::vec3 dir = glm::vec3(1.0f, 0.1234f, 0.0789f) / std::sqrt(1.0214528f);
    // A sample this close to b's box cannot be deep enough inside, so the cheap box check spares
    // the two tree walks. A box thinner than twice the tolerance admits no sample.
    const glm::vec3 lo = b.worldMin + tolerance, hi = b.worldMax - tolerance;
    // The fourth component 0 leaves the translation out. The length may change, but only the
    // number of crossings ahead matters, and scaling does not affect it.
    const glm::vec3 local_dir = glm::vec3(b.inverse * glm::vec4(dir, 0.0f));
    for (int32_t pi : group_primitives(a)) {
        const MeshPrimitive* prim = primitive_at(*a.model, pi);
        if (!prim) continue;
        const size_t vertices = prim->positions.size();
        for (size_t t = 0; 3 * t + 2 < prim->indices.size(); ++t) {
            const uint32_t i0 = prim->indices[3 * t], i1 = prim->indices[3 * t + 1], i2 = prim->indices[3 * t + 2];
            // These triangles come from the primitives and not from the tree, so their indices are
            // checked here.
            if (i0 >= vertices || i1 >= vertices || i2 >= vertices) continue;
            const glm::vec3 w0 = transform_point(a.world, prim->positions[i0]);
            const glm::vec3 w1 = transform_point(a.world, prim->positions[i1]);
            const glm::vec3 w2 = transform_point(a.world, prim->positions[i2]);
            const glm::vec3 samples[2] = {(w0 + w1 + w2) / 3.0f, w0};
            for (const glm::vec3& q : samples) {
                if (!(q.x > lo.x && q.y > lo.y && q.z > lo.z && q.x < hi.x && q.y < hi.y && q.z < hi.z)) continue;
                // The tolerance is also the search limit, so the walk only visits what could be
                // nearer. With a tolerance of 0 this skips nothing and the ray decides alone.
                if (point_to_part_distance(b, q, tolerance) < tolerance) continue;
                const glm::vec3 o = transform_point(b.inverse, q);
                if (count_ray_crossings(b, o, local_dir) % 2 == 1) {
                    point = q;
                    return true;
                }
            }
        }
    }
    return false;
}

// Takes the start and direction in b's own frame. It visits only nodes whose box the ray enters
// and counts the triangles hit. From the centre of a closed cube one face lies ahead, giving 1;
// from outside a ray passes two faces or none.
int32_t count_ray_crossings(const PreparedPart& b, const glm::vec3& o, const glm::vec3& d) {
    const glm::vec3 inv = 1.0f / d;
    const std::vector<TriangleTreeNode>& nodes = b.tree->nodes;
    int32_t count = 0;
    WalkStack<uint32_t> stack;
    stack.push(0);
    while (!stack.empty()) {
        const TriangleTreeNode& node = nodes[stack.pop()];
        const glm::vec3 t1 = (node.boundsMin - o) * inv, t2 = (node.boundsMax - o) * inv;
        // A NaN slab (a zero direction component on the box's own face) does
        // not narrow the range, so such a box is kept.
        float tnear = 0.0f, tfar = std::numeric_limits<float>::infinity();
        for (int k = 0; k < 3; ++k) {
            const float lo = t1[k] < t2[k] ? t1[k] : t2[k], hi = t1[k] < t2[k] ? t2[k] : t1[k];
            if (lo > tnear) tnear = lo;
            if (hi < tfar) tfar = hi;
        }
        // The ray leaves through one pair of sides before it enters through another, or the box
        // lies wholly behind the start.
        if (tnear > tfar) continue;
        if (!is_leaf(node)) {
            stack.push(node.first);
            stack.push(node.first + 1);
            continue;
        }
        for (uint32_t r = node.first; r < node.first + node.count; ++r) {
            glm::vec3 c[3];
            tree_triangle(*b.model, b.tree->triangles[r], c);
            const glm::vec3 e1 = c[1] - c[0], e2 = c[2] - c[0];
            const glm::vec3 p = glm::cross(d, e2);
            const float det = glm::dot(e1, p);
            // A ray almost parallel to the triangle has no definite crossing, and the divisions
            // below would be unstable.
            if (std::fabs(det) < 1e-12f) continue;
            const glm::vec3 s = o - c[0];
            const float u = glm::dot(s, p) / det;
            if (u < 0.0f || u > 1.0f) continue;
            const glm::vec3 q = glm::cross(s, e1);
            const float v = glm::dot(d, q) / det;
            if (v < 0.0f || u + v > 1.0f) continue;
            // Only hits ahead of the start count; including those behind it would spoil the odd
            // and even rule.
            if (glm::dot(e2, q) / det > 0.0f) ++count;
        }
    }
    return count;
}

// Returns the least distance from a's vertices to b's surface. The limit tightens with every find,
// so later vertices have to beat it. With no vertex below the limit it comes back unchanged and
// point is not written.
float vertex_to_part_distance(const PreparedPart& a, const PreparedPart& b, float limit, glm::vec3& point) {
    for (int32_t pi : group_primitives(a)) {
        const MeshPrimitive* prim = primitive_at(*a.model, pi);
        if (!prim) continue;
        for (const glm::vec3& v : prim->positions) {
            const glm::vec3 w = transform_point(a.world, v);
            // The distance to b's world box is never more than that to its surface, so a vertex
            // that fails here needs no tree walk.
            if (!(box_distance2(w, b.worldMin, b.worldMax) < limit * limit)) continue;
            const float d = point_to_part_distance(b, w, limit);
            if (d < limit) {
                limit = d;
                point = w;
            }
        }
    }
    return limit;
}

// The tree is searched in b's frame while distances are compared in world units. As in the caller,
// the limit itself is returned when no triangle is nearer.
float point_to_part_distance(const PreparedPart& b, const glm::vec3& w, float limit) {
    float best2 = limit * limit;
    const glm::vec3 l = transform_point(b.inverse, w);
    const std::vector<TriangleTreeNode>& nodes = b.tree->nodes;
    WalkStack<uint32_t> stack;
    stack.push(0);
    while (!stack.empty()) {
        const TriangleTreeNode& node = nodes[stack.pop()];
        // Dividing by the lower bound of the scale gives a local radius that is large enough for
        // any rotation or scaling. For a best distance of 0.5 and a plain rotation it is 0.5 /
        // 0.577 = 0.866: more nodes are visited, but no nearer triangle is cut off. It is worked
        // out anew for each node because best2 shrinks on the way.
        const float r = std::sqrt(best2) / b.minScale;
        if (box_distance2(l, node.boundsMin, node.boundsMax) > r * r) continue;
        if (!is_leaf(node)) {
            // The nearer child is taken first, so the bound shrinks sooner.
            const TriangleTreeNode& c0 = nodes[node.first];
            const TriangleTreeNode& c1 = nodes[node.first + 1];
            const bool first_nearer = box_distance2(l, c0.boundsMin, c0.boundsMax) <=
                                      box_distance2(l, c1.boundsMin, c1.boundsMax);
            // The stack gives back the last entry first, so the farther child is pushed before the
            // nearer one.
            stack.push(first_nearer ? node.first + 1 : node.first);
            stack.push(first_nearer ? node.first : node.first + 1);
            continue;
        }
        for (uint32_t r2 = node.first; r2 < node.first + node.count; ++r2) {
            glm::vec3 c[3];
            tree_triangle(*b.model, b.tree->triangles[r2], c);
            const glm::vec3 k = closest_point_on_triangle(l, c[0], c[1], c[2]);
            // The closest point goes back to world space before it is measured, so that the result
            // is in the same scene units as the limit.
            const glm::vec3 cw = transform_point(b.world, k);
            const glm::vec3 diff = cw - w;
            best2 = std::min(best2, glm::dot(diff, diff));
        }
    }
    return std::sqrt(best2);
}
