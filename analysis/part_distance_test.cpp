#include "analysis/part_distance.h"

#include <cmath>
#include <random>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "analysis/cad_test_models.h"
#include "analysis/part_geometry.h"

namespace {

const glm::vec3 kLo(-0.5f), kHi(0.5f);

PartTreeSource source_of(const MeshModel& model, const glm::mat4& world = glm::mat4(1.0f)) {
    PartTreeSource s;
    s.model = &model;
    s.world = world;
    return s;
}

PartDistanceTree tree_of(const std::vector<PartTreeSource>& sources) {
    PartDistanceTree tree;
    build_part_distance_tree(tree, sources);
    return tree;
}

void expect_no_hit(const SurfaceHit& h) {
    EXPECT_TRUE(std::isnan(h.distance));
    EXPECT_EQ(h.source, -1);
    EXPECT_EQ(h.node, -1);
}

TEST(PartDistanceTree, WithoutGeometryIsEmptyAndAnswersNothing) {
    auto cube = model_of_primitives({box_primitive(kLo, kHi)});
    MeshModel no_group = *cube;
    no_group.nodes[0].group = -1;
    MeshModel group_out_of_range = *cube;
    group_out_of_range.nodes[0].group = 7;
    MeshModel empty_tree = *cube;
    empty_tree.groupTriangleTrees[0] = PartTriangleTree{};
    const std::vector<uint8_t> skip_all{1};
    PartTreeSource skipped = source_of(*cube);
    skipped.skip_nodes = &skip_all;

    const std::vector<std::vector<PartTreeSource>> cases = {
        {},
        {PartTreeSource{}},
        {source_of(no_group)},
        {source_of(group_out_of_range)},
        {source_of(empty_tree)},
        {skipped},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        PartDistanceTree tree = tree_of(cases[c]);
        EXPECT_TRUE(tree.entries.empty());
        EXPECT_TRUE(tree.nodes.empty());
        EXPECT_FALSE(point_in_part_boxes(tree, glm::vec3(0.0f)));
        expect_no_hit(closest_surface_point(tree, glm::vec3(0.0f), 1e30f, false));
    }
}

TEST(PartDistanceTree, DistanceIsSignedByTheSideOfTheFace) {
    auto cube = model_of_primitives({box_primitive(kLo, kHi)});
    PartDistanceTree tree = tree_of({source_of(*cube)});
    struct Case {
        glm::vec3 p;
        bool unsigned_distance;
        float distance;
    };
    const Case cases[] = {
        {{0.1f, 0.2f, 0.6f}, false, 0.1f},    // 0.1 above the top face
        {{0.1f, 0.2f, 0.4f}, false, -0.1f},   // 0.1 below it, inside
        {{0.1f, 0.2f, 0.4f}, true, 0.1f},     // the same, unsigned
        {{-0.75f, 0.0f, 0.0f}, false, 0.25f}, // beside the -x face
        {{0.0f, 0.0f, -0.25f}, false, -0.25f},
        {{1.5f, 1.5f, 0.5f}, false, std::sqrt(2.0f)},  // nearest the edge x = y = 0.5
    };
    for (const Case& c : cases) {
        const SurfaceHit h = closest_surface_point(tree, c.p, 1e30f, c.unsigned_distance);
        EXPECT_NEAR(h.distance, c.distance, 1e-6f) << c.p.x << " " << c.p.y << " " << c.p.z;
        EXPECT_EQ(h.source, 0);
        EXPECT_EQ(h.node, 0);
    }
    // On a face: 0, and not a negative zero.
    const SurfaceHit on = closest_surface_point(tree, glm::vec3(0.1f, 0.2f, 0.5f), 1.0f, false);
    EXPECT_EQ(on.distance, 0.0f);
    EXPECT_FALSE(std::signbit(on.distance));
}

TEST(PartDistanceTree, ASurfaceExactlyAtTheSearchDistanceIsNotReported) {
    auto cube = model_of_primitives({box_primitive(kLo, kHi)});
    PartDistanceTree tree = tree_of({source_of(*cube)});
    const glm::vec3 p(0.0f, 0.0f, 1.0f);  // exactly 0.5 above the top face
    expect_no_hit(closest_surface_point(tree, p, 0.5f, false));
    EXPECT_EQ(closest_surface_point(tree, p, 0.50001f, false).distance, 0.5f);
    EXPECT_EQ(closest_surface_point(tree, p, 1e30f, false).distance, 0.5f);
    // 1e30 is unbounded: a surface a million units away is still found.
    // (Unsigned: that far out the edge faces are just as near in single
    // precision, and either may give the sign.)
    EXPECT_NEAR(closest_surface_point(tree, glm::vec3(0.0f, 0.0f, 1e6f), 1e30f, true).distance, 1e6f, 1.0f);
}

TEST(PartDistanceTree, ASkippedPartIsNeverTheAnswer) {
    // Part 0 at the origin, part 1 three units along x.
    auto model = model_of_primitives({box_primitive(kLo, kHi), box_primitive(kLo, kHi)});
    const std::vector<glm::mat4> placement{glm::mat4(1.0f),
                                           glm::translate(glm::mat4(1.0f), glm::vec3(3.0f, 0.0f, 0.0f))};
    const std::vector<uint8_t> skip{1, 0};
    PartTreeSource s = source_of(*model);
    s.node_matrices = &placement;
    s.skip_nodes = &skip;
    PartDistanceTree tree = tree_of({s});
    ASSERT_EQ(tree.entries.size(), 1u);

    const SurfaceHit h = closest_surface_point(tree, glm::vec3(0.0f, 0.0f, 0.5f), 1e30f, false);
    EXPECT_EQ(h.node, 1);
    EXPECT_NEAR(h.distance, 2.5f, 1e-6f);
    EXPECT_FALSE(point_in_part_boxes(tree, glm::vec3(0.0f)));
    EXPECT_TRUE(point_in_part_boxes(tree, glm::vec3(3.5f, 0.5f, -0.5f)));  // a corner counts as inside
    EXPECT_FALSE(point_in_part_boxes(tree, glm::vec3(3.5f, 0.5f, -0.5001f)));
}

TEST(PartDistanceTree, ReportsTheSourceAndNodeOfTheNearestPartUnderItsTransforms) {
    auto model = model_of_primitives({box_primitive(kLo, kHi), box_primitive(kLo, kHi)});
    // Source 1 is the model doubled in size and moved to x = 10; its node 1
    // is placed a further 4 units up (in model space, before the doubling).
    const std::vector<glm::mat4> placement{glm::mat4(1.0f),
                                           glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 4.0f))};
    PartTreeSource far = source_of(*model, glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(10.0f, 0.0f, 0.0f)),
                                                      glm::vec3(2.0f)));
    far.node_matrices = &placement;
    PartDistanceTree tree = tree_of({source_of(*model), far});
    ASSERT_EQ(tree.entries.size(), 4u);

    struct Case {
        glm::vec3 p;
        int32_t source, node;
        float distance;
    };
    const Case cases[] = {
        {{0.0f, 0.0f, 0.75f}, 0, -1, 0.25f},  // both nodes of source 0 coincide: either may answer
        {{10.0f, 0.0f, 1.5f}, 1, 0, 0.5f},    // above the doubled box at the origin of source 1
        {{10.0f, 0.0f, 9.5f}, 1, 1, 0.5f},    // above node 1, whose box spans z 7 .. 9
        {{10.0f, 0.0f, 8.5f}, 1, 1, -0.5f},   // inside it
    };
    for (const Case& c : cases) {
        const SurfaceHit h = closest_surface_point(tree, c.p, 1e30f, false);
        EXPECT_NEAR(h.distance, c.distance, 1e-5f) << c.p.z;
        EXPECT_EQ(h.source, c.source) << c.p.z;
        if (c.node >= 0) {
            EXPECT_EQ(h.node, c.node) << c.p.z;
        }
    }
}

TEST(PartDistanceTree, ACollapsedTriangleAnswersItsPoint) {
    MeshPrimitive dot;
    dot.positions = {{1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f}};
    dot.indices = {0, 1, 2};
    dot.boundsMin = dot.boundsMax = dot.positions[0];
    auto model = model_of_primitives({dot});
    PartDistanceTree tree = tree_of({source_of(*model)});
    const SurfaceHit h = closest_surface_point(tree, glm::vec3(1.0f, 2.0f, 5.0f), 10.0f, false);
    EXPECT_EQ(h.distance, 2.0f);
    EXPECT_EQ(h.node, 0);
}

TEST(PartDistanceTree, APartFlattenedToZeroScaleIsNeverReported) {
    auto model = model_of_primitives({box_primitive(kLo, kHi)});
    auto other = model_of_primitives({box_primitive(kLo, kHi)});
    PartDistanceTree tree = tree_of({source_of(*model, glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, 1.0f, 0.0f))),
                                     source_of(*other, glm::translate(glm::mat4(1.0f), glm::vec3(5.0f, 0.0f, 0.0f)))});
    ASSERT_EQ(tree.entries.size(), 2u);
    const SurfaceHit h = closest_surface_point(tree, glm::vec3(0.0f, 0.0f, 0.25f), 1e30f, false);
    EXPECT_EQ(h.source, 1);
    EXPECT_NEAR(h.distance, 4.5f, 1e-5f);
    expect_no_hit(closest_surface_point(tree_of({source_of(*model, glm::scale(glm::mat4(1.0f), glm::vec3(0.0f)))}),
                                        glm::vec3(0.0f), 1e30f, false));
}

TEST(PartDistanceTree, LeavesHoldTwoEntriesUnlessTheirCentresCoincide) {
    auto cube = model_of_primitives({box_primitive(kLo, kHi)});
    std::vector<glm::mat4> worlds;
    for (int i = 0; i < 9; ++i) worlds.push_back(glm::translate(glm::mat4(1.0f), glm::vec3(float(i % 3), float(i / 3), 0.0f)));
    for (bool same : {false, true}) {
        std::vector<PartTreeSource> sources;
        for (const glm::mat4& w : worlds) sources.push_back(source_of(*cube, same ? glm::mat4(1.0f) : w));
        PartDistanceTree tree = tree_of(sources);
        ASSERT_EQ(tree.entries.size(), 9u);
        std::vector<int> seen(9, 0);
        size_t held = 0;
        for (const PartTreeNode& n : tree.nodes) {
            if (n.count == 0) continue;
            EXPECT_LE(n.count, same ? 9u : 2u);
            held += n.count;
            for (uint32_t i = n.first; i < n.first + n.count; ++i) ++seen[tree.order[i]];
        }
        EXPECT_EQ(held, 9u);
        for (int s : seen) EXPECT_EQ(s, 1);
        if (same) {
            EXPECT_EQ(tree.nodes.size(), 1u);
        }
    }
}

// The nearest surface by testing every triangle of every part in world space.
float brute_force_distance(const std::vector<PartTreeSource>& sources, const glm::vec3& p) {
    float best = INFINITY;
    for (const PartTreeSource& s : sources)
        for (size_t j = 0; j < s.model->nodes.size(); ++j) {
            const glm::mat4 m = s.world * (*s.node_matrices)[j] * s.model->nodes[j].matrix;
            for (int32_t prim : s.model->groupPrimitives[size_t(s.model->nodes[j].group)]) {
                const MeshPrimitive& pr = s.model->primitives[size_t(prim)];
                for (size_t t = 0; t + 2 < pr.indices.size(); t += 3) {
                    glm::vec3 c[3];
                    for (int k = 0; k < 3; ++k) c[k] = glm::vec3(m * glm::vec4(pr.positions[pr.indices[t + size_t(k)]], 1.0f));
                    best = std::min(best, glm::length(closest_point_on_triangle(p, c[0], c[1], c[2]) - p));
                }
            }
        }
    return best;
}

TEST(PartDistanceTree, FindsTheSameNearestDistanceAsTestingEveryTriangle) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<MeshPrimitive> soups(3);
    for (MeshPrimitive& soup : soups) {
        soup.boundsMin = glm::vec3(1e30f);
        soup.boundsMax = glm::vec3(-1e30f);
        for (int t = 0; t < 200; ++t) {
            const glm::vec3 centre(u(rng) * 3.0f, u(rng) * 3.0f, u(rng) * 3.0f);
            for (int k = 0; k < 3; ++k) {
                soup.positions.push_back(centre + 0.3f * glm::vec3(u(rng), u(rng), u(rng)));
                soup.boundsMin = glm::min(soup.boundsMin, soup.positions.back());
                soup.boundsMax = glm::max(soup.boundsMax, soup.positions.back());
                soup.indices.push_back(uint32_t(soup.indices.size()));
            }
        }
    }
    auto model = model_of_primitives(soups);
    // Turned, stretched unevenly and moved parts: the pruning radius must
    // hold under any linear map.
    const std::vector<glm::mat4> placement{
        glm::mat4(1.0f), glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1.0f, 2.0f, 3.0f))),
        glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(4.0f, -1.0f, 0.0f)), glm::vec3(0.2f, 3.0f, 1.0f))};
    PartTreeSource a = source_of(*model);
    a.node_matrices = &placement;
    PartTreeSource b = source_of(*model, glm::scale(glm::rotate(glm::mat4(1.0f), 1.9f, glm::vec3(0.0f, 0.0f, 1.0f)),
                                                    glm::vec3(0.5f, 2.5f, 1.5f)));
    b.node_matrices = &placement;
    const std::vector<PartTreeSource> sources{a, b};
    PartDistanceTree tree = tree_of(sources);
    for (int i = 0; i < 300; ++i) {
        const glm::vec3 p(u(rng) * 8.0f, u(rng) * 8.0f, u(rng) * 8.0f);
        const float expected = brute_force_distance(sources, p);
        const SurfaceHit h = closest_surface_point(tree, p, 1e30f, true);
        ASSERT_NEAR(h.distance, expected, 1e-4f * std::max(1.0f, expected)) << i;
        // Within a range just above the answer it is still found; just below, not.
        EXPECT_FALSE(std::isnan(closest_surface_point(tree, p, expected * 1.001f + 1e-6f, true).distance)) << i;
        EXPECT_TRUE(std::isnan(closest_surface_point(tree, p, expected * 0.999f, true).distance)) << i;
    }
}

// A triangle tree put together by hand, 100 levels deep: every inner node
// has a leaf with one far triangle and, as its other child, the next level;
// the deepest leaf holds the triangle next to the query point. Every inner
// node's box holds its whole subtree, as the tree layout asks.
std::shared_ptr<MeshModel> deep_chain_model(int depth) {
    MeshPrimitive prim;
    auto add_triangle = [&](const glm::vec3& at) {
        for (const glm::vec3& d : {glm::vec3(0.0f), glm::vec3(0.2f, 0.0f, 0.0f), glm::vec3(0.0f, 0.2f, 0.0f)}) {
            prim.positions.push_back(at + d);
            prim.indices.push_back(uint32_t(prim.indices.size()));
        }
    };
    for (int k = 0; k < depth; ++k) add_triangle(glm::vec3(10.0f + float(k), 0.0f, 0.0f));  // sibling leaves
    add_triangle(glm::vec3(0.0f));                                                            // the deepest leaf
    prim.boundsMin = glm::vec3(0.0f);
    prim.boundsMax = glm::vec3(10.2f + float(depth), 0.2f, 0.0f);

    auto model = std::make_shared<MeshModel>();
    model->primitives.push_back(prim);
    model->groupPrimitives.push_back({0});
    MeshNode node;
    node.group = 0;
    model->nodes.push_back(node);
    PartTriangleTree tree;
    const uint32_t deepest = uint32_t(depth);
    auto leaf = [&](uint32_t triangle) {
        TriangleTreeNode n;
        const glm::vec3 at = triangle == deepest ? glm::vec3(0.0f) : glm::vec3(10.0f + float(triangle), 0.0f, 0.0f);
        n.boundsMin = at;
        n.boundsMax = at + glm::vec3(0.2f, 0.2f, 0.0f);
        n.first = uint32_t(tree.triangles.size());
        n.count = 1;
        tree.triangles.push_back(TriangleRef{0, triangle});
        return n;
    };
    // Node 2k is the inner node of level k; its children are 2k + 1 (the
    // sibling leaf) and 2k + 2 (the next level, or the deepest leaf).
    tree.nodes.resize(size_t(2 * depth + 1));
    for (int k = depth - 1; k >= 0; --k) {
        TriangleTreeNode inner;
        inner.boundsMin = glm::vec3(0.0f);
        inner.boundsMax = glm::vec3(10.2f + float(depth - 1), 0.2f, 0.0f);
        inner.first = uint32_t(2 * k + 1);
        inner.count = 0;
        tree.nodes[size_t(2 * k)] = inner;
        tree.nodes[size_t(2 * k + 1)] = leaf(uint32_t(k));
    }
    tree.nodes[size_t(2 * depth)] = leaf(deepest);
    model->groupTriangleTrees.push_back(tree);
    return model;
}

TEST(PartDistanceTree, ADeepTriangleTreeLosesNoTriangle) {
    auto model = deep_chain_model(100);
    PartDistanceTree tree = tree_of({source_of(*model)});
    // Nearest the deepest triangle, with every far sibling still pending.
    const SurfaceHit near = closest_surface_point(tree, glm::vec3(0.05f, 0.05f, 0.5f), 1e30f, false);
    EXPECT_FLOAT_EQ(near.distance, 0.5f);
    EXPECT_EQ(near.node, 0);
    // Past the far end, the sibling leaf at the bottom of the chain is the answer.
    const SurfaceHit far = closest_surface_point(tree, glm::vec3(109.0f, 0.0f, 1.0f), 1e30f, false);
    EXPECT_FLOAT_EQ(far.distance, 1.0f);
}

}  // namespace
