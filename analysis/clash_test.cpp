/*
 * Tests the clash search from single pairs up to thousands of parts, and its tree walks against
 * plain loops over every triangle. A case fills a MeshModel with boxes or triangles, calls
 * build_trees once the parts are in, wraps nodes as ClashPart with a world matrix and hands them
 * to check_clashes with a ClashQuery. Hits name parts by their place in that list, not by node.
 * Cases that call an inner walk directly need the part prepared first.
 */
#include "analysis/clash.h"

#include <cmath>
#include <limits>
#include <random>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "analysis/cad_test_meshes.h"
#include "analysis/clash_pair.h"
#include "analysis/part_geometry.h"

namespace {

glm::mat4 at(const glm::vec3& offset) { return glm::translate(glm::mat4(1.0f), offset); }

// Keeps a pointer to the model, which therefore has to outlive the part.
ClashPart part(const MeshModel& model, int32_t node, const glm::mat4& world = glm::mat4(1.0f)) {
    ClashPart p;
    p.model = &model;
    p.node = node;
    p.world = world;
    return p;
}

// Uses EXPECT because an ASSERT macro returns without a value and would not compile in a function
// that returns a part. A failed preparation is reported, and the test goes on with the part as it
// is.
PreparedPart prepared(const MeshModel& model, int32_t node, const glm::mat4& world = glm::mat4(1.0f)) {
    PreparedPart p;
    EXPECT_TRUE(prepare_clash_part(part(model, node, world), p));
    return p;
}

// By default neither touching pairs nor nested parts are asked for. Fields not set here, such as
// maxHits, minHitZ and partMask, keep the defaults of ClashQuery.
ClashQuery query(float clearance, float tolerance, bool touching = false, bool containment = false) {
    ClashQuery q;
    q.clearance = clearance;
    q.tolerance = tolerance;
    q.listTouching = touching;
    q.checkContainment = containment;
    return q;
}

// ---- Pair verdicts ----------------------------------------------------------

struct PairCase {
    const char* what;
    glm::vec3 lo, hi;  // the second box; the first is the unit cube [0, 1]^3
    ClashQuery q;
    int results;       // 0 or 1
    bool hard;
    float gap;         // expected gap of a clearance result
};

TEST(ClashPairs, VerdictsOfTwoBoxes) {
    // The second box's y and z extents keep its edges off the first box's face
    // diagonals, so that a crossing never falls on an edge of a face triangle.
    const glm::vec3 thin_lo(0, 0.2f, 0.3f), thin_hi(0, 0.7f, 0.6f);
    // Only x varies. The first box ends at x = 1, so a start of 0.995 is 0.005 deep, 0.8 is 0.2
    // deep and 1.3 leaves a gap of 0.3.
    auto slab = [&](float x0, float x1) {
        return std::pair{glm::vec3(x0, thin_lo.y, thin_lo.z), glm::vec3(x1, thin_hi.y, thin_hi.z)};
    };
    const auto shallow = slab(0.995f, 1.995f), deep = slab(0.8f, 1.8f), apart = slab(1.3f, 2.3f);
    // The tolerance separates touching from hard: at 0.01, an overlap of 0.005 is touching and one
    // of 0.2 is hard. A touching pair is listed only on request, and its gap is the size of the
    // overlap, 0.005, not a negative number.
    const PairCase cases[] = {
        {"boxes sharing a face are not hard", {1, 0, 0}, {2, 1, 1}, query(0, 1e-4f), 0, false, 0},
        {"sharing a face, touching dropped", {1, 0, 0}, {2, 1, 1}, query(0.1f, 1e-4f), 0, false, 0},
        {"sharing a face, touching listed", {1, 0, 0}, {2, 1, 1}, query(0.1f, 1e-4f, true), 1, false, 0},
        {"shallow penetration, no clearance", shallow.first, shallow.second, query(0, 0.01f), 0, false, 0},
        {"shallow penetration is touching", shallow.first, shallow.second, query(0.1f, 0.01f), 0, false, 0},
        {"shallow penetration listed", shallow.first, shallow.second, query(0.1f, 0.01f, true), 1, false, 0.005f},
        {"deep penetration is hard", deep.first, deep.second, query(0, 0.01f), 1, true, 0},
        {"within the clearance", apart.first, apart.second, query(0.5f, 0.01f), 1, false, 0.3f},
        {"beyond the clearance", apart.first, apart.second, query(0.25f, 0.01f), 0, false, 0},
        {"clearance 0 gives hard or nothing", apart.first, apart.second, query(0, 0.01f), 0, false, 0},
    };
    for (const PairCase& c : cases) {
        MeshModel model;  // two parts of one model are paired like any others
        add_box_part(model, glm::vec3(0.0f), glm::vec3(1.0f), 2);
        add_box_part(model, c.lo, c.hi, 2);
        build_trees(model);
        const auto hits = check_clashes({part(model, 0), part(model, 1)}, c.q);
        ASSERT_EQ(int(hits.size()), c.results) << c.what;
        if (hits.empty()) continue;
        EXPECT_EQ(hits[0].a, 0) << c.what;
        EXPECT_EQ(hits[0].b, 1) << c.what;
        EXPECT_EQ(bool(hits[0].hard), c.hard) << c.what;
        EXPECT_NEAR(hits[0].gap, c.gap, 1e-5f) << c.what;
    }
}

TEST(ClashPairs, DeepPenetrationReportsTheCrossingPointOnBothSurfaces) {
    MeshModel model;
    add_box_part(model, glm::vec3(0.0f), glm::vec3(1.0f), 2);
    add_box_part(model, glm::vec3(0.8f, 0.2f, 0.3f), glm::vec3(1.8f, 0.7f, 0.6f), 2);
    build_trees(model);
    const auto hits = check_clashes({part(model, 0), part(model, 1)}, query(0, 0.01f));
    ASSERT_EQ(hits.size(), 1u);
    // Only the second box's long sides cut the first box, all of them through the face x = 1, as
    // its end at x = 0.8 lies inside. That fixes x; y and z may be anywhere on the cut, so they
    // are only bounded.
    const glm::vec3 p = hits[0].point;
    // On the first box's face x = 1 and inside the second box's section.
    EXPECT_NEAR(p.x, 1.0f, 1e-5f);
    EXPECT_TRUE(p.y >= 0.2f - 1e-5f && p.y <= 0.7f + 1e-5f && p.z >= 0.3f - 1e-5f && p.z <= 0.6f + 1e-5f);
}

TEST(ClashPairs, NestedBoxIsHardOnlyWithContainment) {
    // The small box stays at least 1 away from the big one's walls, so no triangles cross and only
    // the containment check can find the pair. Both list orders run because the inner part may be
    // either a or b.
    for (const bool small_first : {true, false}) {
        MeshModel model;
        const int32_t big = add_box_part(model, glm::vec3(0.0f), glm::vec3(4.0f));
        const int32_t small = add_box_part(model, glm::vec3(1.0f), glm::vec3(2.0f));
        build_trees(model);
        const std::vector<ClashPart> parts =
            small_first ? std::vector{part(model, small), part(model, big)} : std::vector{part(model, big), part(model, small)};
        EXPECT_TRUE(check_clashes(parts, query(0, 1e-3f)).empty()) << "without containment";
        const auto hits = check_clashes(parts, query(0, 1e-3f, false, true));
        ASSERT_EQ(hits.size(), 1u) << small_first;
        EXPECT_TRUE(hits[0].hard);
        EXPECT_EQ(hits[0].gap, 0.0f);
        const glm::vec3 p = hits[0].point;  // a sample point of the small box
        EXPECT_TRUE(glm::all(glm::greaterThanEqual(p, glm::vec3(1.0f))) &&
                    glm::all(glm::lessThanEqual(p, glm::vec3(2.0f))))
            << p.x << " " << p.y << " " << p.z;
    }
}

TEST(ClashPairs, ZeroAreaTrianglesNeverCross) {
    glm::vec3 point;
    // A proper triangle through the plane z = 0 crosses the square's triangle...
    const glm::vec3 q0(-1, -1, 0), q1(3, -1, 0), q2(-1, 3, 0);
    EXPECT_TRUE(triangles_intersect({0.5f, 0.5f, -1}, {0.5f, 0.6f, 1}, {0.6f, 0.5f, 1}, q0, q1, q2, 1e-4f, point));
    EXPECT_NEAR(point.z, 0.0f, 1e-6f);
    // ...but collinear corners or a collapsed triangle along the same line do not.
    EXPECT_FALSE(triangles_intersect({0.5f, 0.5f, -1}, {0.5f, 0.5f, 0}, {0.5f, 0.5f, 1}, q0, q1, q2, 1e-4f, point));
    EXPECT_FALSE(triangles_intersect({0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {0.5f, 0.5f, 1}, q0, q1, q2, 1e-4f, point));
    // The same collapsed triangle as the second argument, since either side of a pair may hold it.
    EXPECT_FALSE(triangles_intersect(q0, q1, q2, {0.5f, 0.5f, -1}, {0.5f, 0.5f, 1}, {0.5f, 0.5f, 1}, 1e-4f, point));

    // A part of one collapsed triangle through a box is never hard.
    MeshModel model;
    add_box_part(model, glm::vec3(0.0f), glm::vec3(1.0f));
    // The three corners lie on one line that runs from z = -1 to z = 2 through the box. It pierces
    // the bottom and the top, so only the missing area keeps the pair from being hard.
    add_triangles_part(model, {{0.3f, 0.4f, -1}, {0.3f, 0.4f, 2}, {0.3f, 0.4f, 0.5f}});
    build_trees(model);
    EXPECT_TRUE(check_clashes({part(model, 0), part(model, 1)}, query(0, 1e-4f)).empty());
}

TEST(ClashPairs, CrossingBelowMinHitZIsSkippedForTheNext) {
    // A wall 10 high, pierced by two triangles of one part at z = 1 and z = 8.
    MeshModel model;
    // The wall is 0.1 thick and the triangles reach from x = -1 to x = 1, so each level triangle
    // cuts it at its own height.
    add_box_part(model, glm::vec3(0, 0, 0), glm::vec3(0.1f, 1, 10));
    add_triangles_part(model, {{-1, 0.3f, 1}, {1, 0.3f, 1}, {0, 0.7f, 1}, {-1, 0.3f, 8}, {1, 0.3f, 8}, {0, 0.7f, 8}});
    build_trees(model);
    const std::vector<ClashPart> parts{part(model, 0), part(model, 1)};
    struct Row {
        float minHitZ;
        bool hard;
        float z;
    };
    // Without a lower limit either crossing may be reported, so z = -1 means that the height is
    // not checked. A limit of 5 passes over the crossing at 1 for the one at 8, a limit of exactly
    // 8 still accepts it, and 9 leaves nothing.
    for (const Row& r : {Row{-1e30f, true, -1}, Row{5.0f, true, 8.0f}, Row{8.0f, true, 8.0f}, Row{9.0f, false, 0}}) {
        ClashQuery q = query(0, 1e-4f);
        q.minHitZ = r.minHitZ;
        const auto hits = check_clashes(parts, q);
        ASSERT_EQ(hits.size(), r.hard ? 1u : 0u) << r.minHitZ;
        if (r.hard && r.z > 0) {
            EXPECT_NEAR(hits[0].point.z, r.z, 1e-5f) << r.minHitZ;
        }
    }
}

// ---- The search -----------------------------------------------------------

TEST(ClashSearch, BoxesExactlyClearanceApartArePaired) {
    MeshModel model;
    add_box_part(model, glm::vec3(0.0f), glm::vec3(1.0f));
    add_box_part(model, glm::vec3(1.25f, 0, 0), glm::vec3(2.25f, 1, 1));  // 0.25 apart along x
    add_box_part(model, glm::vec3(0, 1.25f, 0), glm::vec3(1, 2.25f, 1));  // 0.25 apart along y
    build_trees(model);
    const std::vector<PreparedPart> parts{prepared(model, 0), prepared(model, 1), prepared(model, 2)};
    using Pairs = std::vector<std::pair<int32_t, int32_t>>;
    // The test fixes which pairs are found, not the order in which the search gives them.
    auto sorted = [](Pairs p) {
        std::sort(p.begin(), p.end());
        return p;
    };
    // Parts 1 and 2 are 0.25 apart along both x and y: paired too.
    EXPECT_EQ(sorted(clash_candidate_pairs(parts, {0, 1, 2}, query(0.25f, 0))), (Pairs{{0, 1}, {0, 2}, {1, 2}}));
    // 0.25 and the box corners are exact as floats, so the case above meets the limit without
    // rounding; this clearance falls just short of it.
    EXPECT_EQ(sorted(clash_candidate_pairs(parts, {0, 1, 2}, query(0.2499f, 0))), Pairs{});
    // A negative clearance searches like 0.
    EXPECT_EQ(sorted(clash_candidate_pairs(parts, {0, 1, 2}, query(-1.0f, 0))), Pairs{});
    ClashQuery masked = query(0.25f, 0);
    // Only part 2 is marked. A pair needs just one marked part, so 0-2 and 1-2 stay while 0-1
    // goes.
    masked.partMask = {0, 0, 1};
    EXPECT_EQ(sorted(clash_candidate_pairs(parts, {0, 1, 2}, masked)), (Pairs{{0, 2}, {1, 2}}));
}

TEST(ClashSearch, UnmaskedCrossingPairGivesNothingUnderAMask) {
    MeshModel model;
    add_box_part(model, glm::vec3(0.0f), glm::vec3(1.0f), 2);
    add_box_part(model, glm::vec3(0.8f, 0.2f, 0.3f), glm::vec3(1.8f, 0.7f, 0.6f), 2);
    add_box_part(model, glm::vec3(10.0f), glm::vec3(11.0f));
    build_trees(model);
    const std::vector<ClashPart> parts{part(model, 0), part(model, 1), part(model, 2)};
    ClashQuery q = query(0, 1e-4f);
    EXPECT_EQ(check_clashes(parts, q).size(), 1u) << "no mask";
    // Parts 0 and 1 cross but neither is marked, and the marked part 2 is far from both. Marking
    // part 1 alone is enough to bring the pair back.
    q.partMask = {0, 0, 1};
    EXPECT_TRUE(check_clashes(parts, q).empty());
    q.partMask = {0, 1, 0};
    EXPECT_EQ(check_clashes(parts, q).size(), 1u);
}

TEST(ClashSearch, SixThousandCrossingPairsStopAtMaxHits) {
    MeshModel model;
    add_box_part(model, glm::vec3(0.0f), glm::vec3(1.0f));
    add_box_part(model, glm::vec3(0.5f, 0.2f, 0.3f), glm::vec3(1.5f, 0.7f, 0.6f));
    build_trees(model);
    std::vector<ClashPart> parts;
    for (int i = 0; i < 6000; ++i) {
        // Spreads the pairs over layers of 20 by 20 cells, 3 apart: i = 421 lands at (3, 3, 3). A
        // pair is 1.5 long, so neighbouring cells stay clear of each other.
        const glm::vec3 cell(float(i % 20) * 3.0f, float((i / 20) % 20) * 3.0f, float(i / 400) * 3.0f);
        parts.push_back(part(model, 0, at(cell)));
        parts.push_back(part(model, 1, at(cell)));
    }
    ClashQuery q = query(0, 1e-4f);
    q.maxHits = 5000;
    const auto hits = check_clashes(parts, q);
    ASSERT_EQ(hits.size(), 5000u);
    // Which 5000 of the pairs are kept is left open. Each hit must still join the two parts of one
    // cell, which were added one after the other, so a is even and b follows it.
    for (const ClashPairHit& h : hits) {
        ASSERT_TRUE(h.hard);
        ASSERT_EQ(h.b, h.a + 1);
        ASSERT_EQ(h.a % 2, 0);
    }
}

TEST(ClashSearch, BadEntriesAreSkippedAndKeepTheOthersIndices) {
    MeshModel model;
    add_box_part(model, glm::vec3(0.0f), glm::vec3(1.0f), 2);                                    // node 0
    add_box_part(model, glm::vec3(0.8f, 0.2f, 0.3f), glm::vec3(1.8f, 0.7f, 0.6f), 2);            // node 1
    add_box_part(model, glm::vec3(-0.8f, 0.2f, 0.3f), glm::vec3(0.2f, 0.7f, 0.6f), 2);           // node 2
    build_trees(model);
    // The broken nodes are added after build_trees, so the tree building never meets them.
    MeshNode no_group;  // group -1
    model.nodes.push_back(no_group);
    MeshNode empty_tree;
    // The size is read before the new tree is added, so it is the index that tree will have. A
    // group's primitive list and its tree share an index, which is why both vectors grow here.
    empty_tree.group = int32_t(model.groupTriangleTrees.size());
    model.groupPrimitives.push_back({});
    model.groupTriangleTrees.emplace_back();
    model.nodes.push_back(empty_tree);
    MeshNode beyond;
    beyond.group = 99;
    model.nodes.push_back(beyond);

    ClashPart null_model;
    // The model has six nodes, so 7 and -1 are out of range, and 3 to 5 are the broken ones. The
    // usable nodes 0, 1 and 2 stand at places 1, 3 and 7 of the list, and the hits must give those
    // places.
    const std::vector<ClashPart> parts{null_model,     part(model, 0),  part(model, 7), part(model, 1),
                                       part(model, 3), part(model, 4),  part(model, 5), part(model, 2),
                                       part(model, -1)};
    auto hits = check_clashes(parts, query(0, 1e-4f));
    ASSERT_EQ(hits.size(), 2u);
    // Both hits have a = 1, so sorting by b makes the checks independent of the order in which
    // they were found.
    std::sort(hits.begin(), hits.end(), [](auto& x, auto& y) { return x.b < y.b; });
    EXPECT_EQ(hits[0].a, 1);
    EXPECT_EQ(hits[0].b, 3);
    EXPECT_EQ(hits[1].a, 1);
    EXPECT_EQ(hits[1].b, 7);

    EXPECT_TRUE(check_clashes({}, query(1, 0)).empty());
    EXPECT_TRUE(check_clashes({null_model, part(model, 3)}, query(1, 0)).empty());
    EXPECT_TRUE(check_clashes({part(model, 0)}, query(1, 0)).empty()) << "one usable part: no pairs";
}

TEST(ClashSearch, HardFirstThenNearestFirstUpToMaxHits) {
    MeshModel model;
    add_box_part(model, glm::vec3(0.0f), glm::vec3(1.0f), 2);
    build_trees(model);
    // Pairs along x, 20 apart: gaps 0.3 (parts 0, 1), hard (2, 3), 0.1 (4, 5).
    const std::vector<ClashPart> parts{part(model, 0, at({0, 0, 0})),   part(model, 0, at({1.3f, 0, 0})),
                                       part(model, 0, at({20, 0, 0})),  part(model, 0, at({20.3f, 0.2f, 0.3f})),
                                       part(model, 0, at({40, 0, 0})),  part(model, 0, at({41.1f, 0, 0}))};
    // The expected order is parts 2-3, 4-5, 0-1. It differs from the list order, so the hits must
    // really have been sorted.
    ClashQuery q = query(0.5f, 1e-3f);
    auto hits = check_clashes(parts, q);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_TRUE(hits[0].hard);
    EXPECT_EQ(hits[0].a, 2);
    EXPECT_FALSE(hits[1].hard);
    EXPECT_NEAR(hits[1].gap, 0.1f, 1e-5f);
    EXPECT_EQ(hits[1].a, 4);
    EXPECT_NEAR(hits[2].gap, 0.3f, 1e-5f);
    EXPECT_NEAR(hits[2].point.x, 1.0f, 1e-5f) << "the first part's vertex that gave the gap";
    // The hit dropped is the widest gap, 0.3, though its parts come first in the list. The limit
    // therefore has to keep the best hits, not the first ones found.
    q.maxHits = 2;
    hits = check_clashes(parts, q);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(hits[1].gap, 0.1f, 1e-5f);
}

// ---- The walks against every triangle ---------------------------------------

float brute_distance(const PreparedPart& b, const glm::vec3& w) {
    // Stays infinite for a part without triangles, so the smaller of it and a limit is then the
    // limit.
    float best = std::numeric_limits<float>::infinity();
    const MeshModel& m = *b.model;
    for (int32_t p : m.groupPrimitives[size_t(b.group)]) {
        const MeshPrimitive& prim = m.primitives[size_t(p)];
        // The closest point on each triangle is sought in the part's own space.
        const glm::vec3 l = glm::vec3(b.inverse * glm::vec4(w, 1.0f));
        // Stops before an incomplete last triangle, and does not run at all for an empty index
        // list.
        for (size_t t = 0; 3 * t + 2 < prim.indices.size(); ++t) {
            const glm::vec3 k = closest_point_on_triangle(l, prim.positions[prim.indices[3 * t]],
                                                          prim.positions[prim.indices[3 * t + 1]],
                                                          prim.positions[prim.indices[3 * t + 2]]);
            // The distance is measured after the point is taken back to world space. Under uneven
            // scale the order of these steps affects the number, and the test below compares
            // exactly.
            best = std::min(best, glm::length(glm::vec3(b.world * glm::vec4(k, 1.0f)) - w));
        }
    }
    return best;
}

TEST(ClashWalks, DistanceUnderTurnAndUnevenScaleMatchesEveryTriangle) {
    MeshModel model;
    add_box_part(model, glm::vec3(-1.0f), glm::vec3(1.0f), 4);
    build_trees(model);
    // The scale factors 0.2, 3 and 1 stretch distances differently in each direction. A walk that
    // pruned its tree with one wrong factor could skip the nearest triangle.
    const glm::mat4 world = glm::scale(glm::rotate(at({3, -2, 1}), 0.7f, glm::normalize(glm::vec3(1, 2, 3))),
                                       glm::vec3(0.2f, 3.0f, 1.0f));
    const PreparedPart b = prepared(model, 0, world);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-5.0f, 5.0f);
    for (int i = 0; i < 300; ++i) {
        const glm::vec3 w = glm::vec3(3, -2, 1) + glm::vec3(u(rng), u(rng), u(rng));
        const float expected = brute_distance(b, w);
        // Exact equality is meant: the walk has to end at the same triangle and the same
        // arithmetic as the loop. The limit of 100 is far beyond any distance here, so it plays no
        // part.
        EXPECT_EQ(point_to_part_distance(b, w, 100.0f), expected) << i;
        const float limit = 1.0f;  // nothing at or beyond the limit is reported
        // With nothing nearer, the walk returns the limit itself: a true distance of 3.2 gives 1,
        // and one of 0.4 stays 0.4.
        EXPECT_EQ(point_to_part_distance(b, w, limit), std::min(expected, limit)) << i;
    }
}

TEST(ClashWalks, CrossingVerdictMatchesEveryTrianglePair) {
    MeshModel model;
    add_box_part(model, glm::vec3(-1.0f), glm::vec3(1.0f), 3);
    build_trees(model);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    int crossing = 0;
    for (int i = 0; i < 200; ++i) {
        const glm::mat4 wa = glm::rotate(glm::mat4(1.0f), u(rng) * 3.0f, glm::normalize(glm::vec3(u(rng), u(rng), 1)));
        const glm::mat4 wb = glm::scale(glm::rotate(at(glm::vec3(u(rng), u(rng), u(rng)) * 2.5f), u(rng) * 3.0f,
                                                    glm::normalize(glm::vec3(1, u(rng), u(rng)))),
                                        glm::vec3(0.5f + 0.5f * std::fabs(u(rng))));
        const PreparedPart a = prepared(model, 0, wa), b = prepared(model, 0, wb);
        const float tolerance = 1e-3f;
        bool expected = false;
        // Takes b's local coordinates into a's, so the triangles of both parts are compared in a's
        // space.
        const glm::mat4 m = a.inverse * b.world;
        const MeshPrimitive& prim = model.primitives[0];
        const size_t tris = prim.indices.size() / 3;
        // s goes through a's triangles and t through b's. Both loops stop at the first crossing,
        // since only the verdict is compared.
        for (size_t s = 0; s < tris && !expected; ++s)
            for (size_t t = 0; t < tris && !expected; ++t) {
                auto corner = [&](size_t tri, int k) { return prim.positions[prim.indices[3 * tri + size_t(k)]]; };
                auto mapped = [&](size_t tri, int k) { return glm::vec3(m * glm::vec4(corner(tri, k), 1.0f)); };
                glm::vec3 p;
                // The tolerance is a world length, so it is divided by a's mean scale to fit a's
                // local space.
                expected = triangles_intersect(corner(s, 0), corner(s, 1), corner(s, 2), mapped(t, 0), mapped(t, 1),
                                               mapped(t, 2), tolerance / a.meanScale, p);
            }
        glm::vec3 point;
        EXPECT_EQ(meshes_intersect(a, b, tolerance, -1e30f, point), expected) << i;
        crossing += expected;
    }
    // Guards the sample itself: if nearly all 200 poses crossed, or nearly none, a walk with a
    // constant answer would almost pass.
    EXPECT_GT(crossing, 20);
    EXPECT_LT(crossing, 180);
}

// ---- A tree a hundred levels deep ------------------------------------------

TEST(ClashWalks, TreeAHundredLevelsDeepLosesNoTriangle) {
    MeshModel model;
    // Six faces of 3 by 3 cells with two triangles each.
    const int32_t box = add_box_part(model, glm::vec3(-1.0f), glm::vec3(1.0f), 3);  // 108 triangles
    const int32_t inner = add_box_part(model, glm::vec3(-0.2f), glm::vec3(0.2f));
    build_trees(model);
    // Triangles farthest along +x deepest: the ray and the probe below need them.
    make_chain_tree(model, model.nodes[size_t(box)].group,
                    [](const glm::vec3& a, const glm::vec3& b) { return a.x < b.x; });
    // Checked first, so that the case cannot pass on a shallow tree. A walk whose stack is too
    // small for this depth would lose the triangles at the largest x.
    ASSERT_GE(tree_depth(model.groupTriangleTrees[size_t(model.nodes[size_t(box)].group)]), 100);
    const PreparedPart b = prepared(model, box);

    // 1.0214528 is 1 + 0.1234² + 0.0789², so the direction has unit length. The ray leaves once
    // through the face x = 1, at about y = 0.137 and z = 0.105, clear of the triangle edges there.
    const glm::vec3 dir = glm::vec3(1.0f, 0.1234f, 0.0789f) / std::sqrt(1.0214528f);
    EXPECT_EQ(count_ray_crossings(b, glm::vec3(0.05f, 0.02f, 0.03f), dir), 1) << "the inside parity";
    // The point is 0.1 beyond the face x = 1. Without the deepest triangles the nearest one left
    // would be farther away.
    EXPECT_NEAR(point_to_part_distance(b, glm::vec3(1.1f, 0.2f, 0.3f), 10.0f), 0.1f, 1e-6f);
    glm::vec3 point;
    // The inner box touches no wall, so the answer rests on the inside test, which a lost triangle
    // could turn round.
    EXPECT_TRUE(part_inside_part(prepared(model, inner), b, 1e-3f, point));
}

}  // namespace
