// Clash check of 1,000 parts of about 1,000 triangles each, a few hundred of
// them crossing a neighbour or within the clearance of one: check_clashes on
// every core, on 8 threads and on one thread, against a brute-force check
// that takes every pair of parts and, where their boxes come within the
// clearance, every triangle pair and every vertex-triangle pair. Both must
// find the same pairs with the same hard flags and gaps.
// Run: build/bench/clash_bench

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "analysis/cad_test_meshes.h"
#include "analysis/clash.h"
#include "analysis/clash_pair.h"
#include "analysis/part_geometry.h"
#include "bench/best_of.h"
#include "bench/machine_load.h"

namespace {

// A UV sphere of radius 1: 20 stacks of 25 slices, 1,000 triangles (those at
// the poles collapsed).
void add_sphere_part(MeshModel& model) {
    std::vector<glm::vec3> corners;
    const int stacks = 20, slices = 25;
    auto at = [&](int i, int j) {
        const float th = float(M_PI) * float(i) / float(stacks), ph = 2.0f * float(M_PI) * float(j) / float(slices);
        return glm::vec3(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th));
    };
    for (int i = 0; i < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            // Each cell of the sphere becomes triangles a, b, c and a, c, d, wound so that their
            // normals point outward. In the first stack a and d are both the pole, so a, c, d has
            // no area, and in the last stack b and c all but coincide, which flattens a, b, c.
            const glm::vec3 a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            corners.insert(corners.end(), {a, b, c, a, c, d});
        }
    add_triangles_part(model, corners);
}

// Triangles stay in part space, where distance and ray tests run after a query point is mapped in.
// Vertices are kept in world space because they serve as the query points against the other part.
struct BrutePart {
    PreparedPart p;
    std::vector<glm::vec3> local;  // corners, three per triangle
    std::vector<glm::vec3> world_vertices;
};

// Flattens the primitives of the part's group into one triangle list. Indices count from the start
// of their own primitive, so each is resolved before moving to the next.
BrutePart brute_part(const PreparedPart& p) {
    BrutePart b{p, {}, {}};
    for (int32_t pi : p.model->groupPrimitives[size_t(p.group)]) {
        const MeshPrimitive& prim = p.model->primitives[size_t(pi)];
        for (uint32_t i : prim.indices) b.local.push_back(prim.positions[i]);
        for (const glm::vec3& v : prim.positions) b.world_vertices.push_back(glm::vec3(p.world * glm::vec4(v, 1.0f)));
    }
    return b;
}

// Finds the closest point of each triangle in part space but measures it in world space, so the
// result is in world units. This is exact for rotation, translation and uniform scale; under
// uneven scale the closest point in part space need not be the closest in the world. A part
// without triangles gives infinity.
float brute_surface_distance(const BrutePart& b, const glm::vec3& w) {
    const glm::vec3 l = glm::vec3(b.p.inverse * glm::vec4(w, 1.0f));
    float best2 = std::numeric_limits<float>::infinity();
    for (size_t t = 0; t + 2 < b.local.size(); t += 3) {
        const glm::vec3 k = closest_point_on_triangle(l, b.local[t], b.local[t + 1], b.local[t + 2]);
        const glm::vec3 d = glm::vec3(b.p.world * glm::vec4(k, 1.0f)) - w;
        best2 = std::min(best2, glm::dot(d, d));
    }
    return std::sqrt(best2);
}

// Tests the centroid and first corner of each triangle of a, and returns true at the first one
// that lies inside b by at least tol. Inside is decided by the parity of ray crossings, so b has
// to be a closed surface.
bool brute_inside(const BrutePart& a, const BrutePart& b, float tol) {
    // The slanted direction keeps the ray from running along faces of axis-aligned boxes. Below, w
    // = 0 maps it without the translation.
    const glm::vec3 dir = glm::vec3(1.0f, 0.1234f, 0.0789f) / std::sqrt(1.0214528f);
    const glm::vec3 d = glm::vec3(b.p.inverse * glm::vec4(dir, 0.0f));
    for (size_t t = 0; t + 2 < a.local.size(); t += 3) {
        glm::vec3 w[3];
        for (int k = 0; k < 3; ++k) w[k] = glm::vec3(a.p.world * glm::vec4(a.local[t + size_t(k)], 1.0f));
        for (const glm::vec3& q : {(w[0] + w[1] + w[2]) / 3.0f, w[0]}) {
            // A point inside b by tol must also be inside b's box shrunk by tol, so this skips the
            // costly tests for the rest. With a box from -1 to 1 and tol 0.001, x = 0.9995 is
            // skipped.
            if (!glm::all(glm::greaterThan(q, b.p.worldMin + tol)) || !glm::all(glm::lessThan(q, b.p.worldMax - tol)))
                continue;
            if (std::min(brute_surface_distance(b, q), tol) < tol) continue;
            const glm::vec3 o = glm::vec3(b.p.inverse * glm::vec4(q, 1.0f));
            int count = 0;
            for (size_t s = 0; s + 2 < b.local.size(); s += 3) {
                const glm::vec3 c0 = b.local[s], e1 = b.local[s + 1] - c0, e2 = b.local[s + 2] - c0;
                const glm::vec3 p = glm::cross(d, e2);
                const float det = glm::dot(e1, p);
                // The ray is parallel to the triangle, or the triangle has no area as at the
                // sphere's poles; dividing by det would be meaningless.
                if (std::fabs(det) < 1e-12f) continue;
                const glm::vec3 sv = o - c0;
                const float u = glm::dot(sv, p) / det;
                if (u < 0.0f || u > 1.0f) continue;
                const glm::vec3 qv = glm::cross(sv, e1);
                const float v = glm::dot(d, qv) / det;
                if (v < 0.0f || u + v > 1.0f) continue;
                // Only crossings ahead of the point count. The sign is enough, so d need not have
                // unit length in part space.
                if (glm::dot(e2, qv) / det > 0.0f) ++count;
            }
            if (count % 2 == 1) return true;
        }
    }
    return false;
}

// Maps b's corners into a's space once, so the pair loop does no transforms. The tolerance goes
// along into a's units: at a mean scale of 2, 0.001 becomes 0.0005.
bool brute_cross(const BrutePart& a, const BrutePart& b, float tolerance) {
    const glm::mat4 m = a.p.inverse * b.p.world;
    const float tl = tolerance / std::max(1e-12f, a.p.meanScale);
    std::vector<glm::vec3> mapped(b.local.size());
    for (size_t i = 0; i < b.local.size(); ++i) mapped[i] = glm::vec3(m * glm::vec4(b.local[i], 1.0f));
    for (size_t s = 0; s + 2 < a.local.size(); s += 3)
        for (size_t t = 0; t + 2 < mapped.size(); t += 3) {
            glm::vec3 point;
            if (triangles_intersect(a.local[s], a.local[s + 1], a.local[s + 2], mapped[t], mapped[t + 1], mapped[t + 2],
                                    tl, point))
                return true;
        }
    return false;
}

// Every pair, on every core (the brute force is slow enough as it is).
std::vector<ClashPairHit> brute_force(const std::vector<BrutePart>& parts, const ClashQuery& q) {
    // Taking j above i lists each pair once with the lower index first. Boxes 1 apart fail the
    // overlap test at a clearance of 0.1, since 2 <= 1 + 0.1 is false.
    std::vector<std::pair<int32_t, int32_t>> pairs;
    const float m = std::max(q.clearance, 0.0f);
    for (int32_t i = 0; i < int32_t(parts.size()); ++i)
        for (int32_t j = i + 1; j < int32_t(parts.size()); ++j) {
            const PreparedPart &a = parts[size_t(i)].p, &b = parts[size_t(j)].p;
            if (glm::all(glm::lessThanEqual(a.worldMin, b.worldMax + m)) &&
                glm::all(glm::lessThanEqual(b.worldMin, a.worldMax + m)))
                pairs.emplace_back(i, j);
        }
    // Each task writes only its own slot, so no lock is needed and the order does not depend on
    // threads. A slot left unwritten must keep a negative a, or the filter at the end would report
    // it.
    std::vector<ClashPairHit> slots(pairs.size());
    tbb::parallel_for(size_t(0), pairs.size(), [&](size_t k) {
        const auto [i, j] = pairs[k];
        const BrutePart &a = parts[size_t(i)], &b = parts[size_t(j)];
        const bool meet = glm::all(glm::lessThanEqual(a.p.worldMin, b.p.worldMax)) &&
                          glm::all(glm::lessThanEqual(b.p.worldMin, a.p.worldMax));
        bool hard = meet && brute_cross(a, b, q.tolerance);
        // Surfaces that do not cross can still mean one part encloses the other, and either may be
        // the inner one, so both directions are tried.
        if (meet && !hard && q.checkContainment) hard = brute_inside(a, b, q.tolerance) || brute_inside(b, a, q.tolerance);
        if (hard) {
            slots[k] = ClashPairHit{i, j, 1, 0.0f, {}};
            return;
        }
        if (q.clearance <= 0.0f) return;
        // Starting at the clearance means d drops below it only if a vertex is nearer. Vertices of
        // both parts are measured, as the nearest one can belong to either.
        float d = q.clearance;
        for (const glm::vec3& w : a.world_vertices) d = std::min(d, brute_surface_distance(b, w));
        for (const glm::vec3& w : b.world_vertices) d = std::min(d, brute_surface_distance(a, w));
        // With clearance 0.1 and tolerance 0.001, a gap of 0.05 is kept, exactly 0.1 is dropped,
        // and 0.0005 is kept only with listTouching.
        if (!(d < q.clearance) || (!q.listTouching && d < q.tolerance)) return;
        slots[k] = ClashPairHit{i, j, 0, d, {}};
    });
    std::vector<ClashPairHit> hits;
    for (const ClashPairHit& h : slots)
        if (h.a >= 0) hits.push_back(h);
    return hits;
}

void by_pair(std::vector<ClashPairHit>& h) {
    std::sort(h.begin(), h.end(), [](const auto& x, const auto& y) { return std::pair(x.a, x.b) < std::pair(y.a, y.b); });
}

}  // namespace

int main() {
    report_machine_load("clash");
    MeshModel model;
    // The order of these two calls matters: the box is picked as 0 and the sphere as 1 when the
    // parts are placed.
    add_box_part(model, glm::vec3(-1.0f), glm::vec3(1.0f), 9);  // 972 triangles
    add_sphere_part(model);                                     // 1,000 triangles
    build_trees(model);

    // A 10 x 10 x 10 grid 3 apart: neighbours 1 apart. Of the parts in even
    // columns, 150 move towards their neighbour in +x to cross it by 0.3 and
    // 150 to come within 0.05 of it (clearance 0.1); a little sideways too,
    // so that no edges line up.
    std::mt19937 rng(3);
    // Even columns end at 8, so each of these parts has a neighbour in +x, and that neighbour is
    // in an odd column and stays put.
    std::vector<int> even;
    for (int i = 0; i < 1000; ++i)
        if ((i % 10) % 2 == 0) even.push_back(i);
    std::shuffle(even.begin(), even.end(), rng);
    std::vector<float> shift(1000, 0.0f);
    for (int k = 0; k < 150; ++k) shift[size_t(even[size_t(k)])] = 1.3f;
    for (int k = 150; k < 300; ++k) shift[size_t(even[size_t(k)])] = 0.95f;
    std::uniform_real_distribution<float> side(-0.05f, 0.05f), turn(0.0f, 6.28f);
    std::vector<ClashPart> parts;
    for (int i = 0; i < 1000; ++i) {
        const glm::vec3 cell(float(i % 10) * 3.0f, float((i / 10) % 10) * 3.0f, float(i / 100) * 3.0f);
        // Shape depends on row and layer only, so neighbours in x have the same shape, while those
        // in y and z alternate.
        const bool sphere = (i / 10 + i / 100) % 2 == 1;
        glm::vec3 offset = cell + glm::vec3(shift[size_t(i)], 0, 0);
        if (shift[size_t(i)] > 0) offset += glm::vec3(0, side(rng), side(rng));
        glm::mat4 world = glm::translate(glm::mat4(1.0f), offset);
        // The rotation is applied before the translation, so the sphere turns about its own centre
        // and stays in its cell.
        if (sphere) world = glm::rotate(world, turn(rng), glm::vec3(0, 0, 1));
        parts.push_back(ClashPart{&model, 0, sphere ? 1 : 0, world});
    }
    ClashQuery q;
    q.clearance = 0.1f;
    q.tolerance = 0.001f;
    q.checkContainment = true;
    // brute_force ignores maxHits, so it has to stay above the number of results, with 300 close
    // pairs set up here.
    q.maxHits = 5000;

    std::vector<ClashPairHit> fast;
    const double t_all = best_of(20, [&] { fast = check_clashes(parts, q); });
    double t_8, t_1;
    {
        // The limit lasts as long as this object, so the block ends it before the next timing.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 8);
        t_8 = best_of(20, [&] { check_clashes(parts, q); });
    }
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        t_1 = best_of(10, [&] { check_clashes(parts, q); });
    }

    // Prepared outside the timed call, so the brute-force time covers the pair search alone.
    std::vector<BrutePart> brute_parts;
    for (const ClashPart& p : parts) {
        PreparedPart pp;
        prepare_clash_part(p, pp);
        brute_parts.push_back(brute_part(pp));
    }
    std::vector<ClashPairHit> slow;
    double t_brute;
    {
        // brute_force uses parallel_for, and this limit is what holds it to one thread.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        t_brute = best_of(1, [&] { slow = brute_force(brute_parts, q); });
    }

    by_pair(fast);
    by_pair(slow);
    size_t hard = 0, mismatches = 0;
    for (const ClashPairHit& h : fast) hard += h.hard;
    // Lists of different length cannot be matched by position, so the longer length is reported as
    // the number of mismatches.
    if (fast.size() != slow.size()) {
        mismatches = std::max(fast.size(), slow.size());
    } else {
        // Gaps are compared for exact equality, so a change in the order of the float arithmetic
        // on either side can show up as a mismatch.
        for (size_t i = 0; i < fast.size(); ++i)
            if (fast[i].a != slow[i].a || fast[i].b != slow[i].b || fast[i].hard != slow[i].hard ||
                fast[i].gap != slow[i].gap)
                ++mismatches;
    }
    std::printf("clash: %zu parts, %zu results (%zu hard, %zu clearance)\n", parts.size(), fast.size(), hard,
                fast.size() - hard);
    std::printf("check_clashes all cores %.4f s, 8 threads %.4f s, 1 thread %.4f s (%.1fx on 8 threads)\n", t_all, t_8,
                t_1, t_1 / t_8);
    std::printf("brute force, 1 thread %.3f s: %.0fx slower than check_clashes on one thread, %.0fx than on 8\n",
                t_brute, t_brute / t_1, t_brute / t_8);
    std::printf("brute force agrees: %s (%zu of %zu results differ)\n", mismatches == 0 ? "yes" : "NO", mismatches,
                fast.size());
    return mismatches == 0 ? 0 : 1;
}
