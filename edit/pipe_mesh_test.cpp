/*
 * Checks the swept tube of build_pipe_mesh from three sides: exact vertex and triangle counts, the
 * inputs that must give no model, and the geometry itself. Most paths are straight two-sample
 * lines, so that expected values can be worked out by hand; the circle and the bend come from
 * spline_path. The last tests feed the finished models to a PartDistanceTree, where the sign of a
 * distance shows which way the faces wind.
 */
#include "edit/pipe_mesh.h"

#include <cmath>

#include <gtest/gtest.h>

#include "analysis/part_distance.h"
#include "edit/primitives.h"
#include "edit/spline_path.h"
#include "edit/spline_test_support.h"

namespace {

// finish_path_samples has to run after the samples are set and before the path is used, because
// only the positions are filled in here.
SplinePath two_samples(const glm::vec3& a, const glm::vec3& b) {
    SplinePath p;
    p.samples = {PathSample{a}, PathSample{b}};
    finish_path_samples(p);
    return p;
}

const glm::vec4 kGrey{0.5f, 0.5f, 0.5f, 1.0f};

TEST(PipeMesh, CountsOfAShortOpenPipe) {
    auto m = build_pipe_mesh(two_samples({0, 0, 0}, {1, 0, 0}), 0.1f, 3, kGrey, "Pipe - a");
    ASSERT_TRUE(m);
    const MeshPrimitive& p = m->primitives.at(0);
    // Two rings of 3 + 1 wall vertices make 8, and two caps of a centre plus 3 + 1 rim vertices
    // make 10, together 18. The walls give 6 triangles and the caps 3 each, hence 12.
    EXPECT_EQ(p.positions.size(), 18u);
    EXPECT_EQ(p.indices.size(), 12u * 3);
    EXPECT_EQ(m->triangleCount, 12u);
    EXPECT_EQ(m->materials.at(0).baseColor, kGrey);
    EXPECT_EQ(m->tree.at(0).name, "Pipe - a");
    EXPECT_FALSE(m->groupTriangleTrees.at(0).nodes.empty());
    EXPECT_NEAR(m->boundsMax.x, 1.0f, 1e-6f);
    // A three-sided ring is a triangle with a corner on the Y axis. It reaches 0.1 on that side
    // but only 0.1 * cos(60 degrees) = 0.05 on the other, so the height is 0.15 and not the
    // diameter 0.2.
    EXPECT_NEAR(m->boundsMax.y - m->boundsMin.y, 0.1f * (1.0f + std::cos(3.14159265f / 3.0f)), 1e-5f);
}

TEST(PipeMesh, SidesAreClamped) {
    struct Case {
        int32_t sides, built;
    };
    for (const Case c : {Case{2, 3}, Case{200, 64}, Case{16, 16}}) {
        auto m = build_pipe_mesh(two_samples({0, 0, 0}, {1, 0, 0}), 0.1f, c.sides, kGrey, "P");
        ASSERT_TRUE(m);
        const size_t S = size_t(c.built);
        EXPECT_EQ(m->primitives[0].positions.size(), 2 * (S + 1) + 2 * (S + 2)) << c.sides;
        EXPECT_EQ(m->triangleCount, 2 * S + 2 * S) << c.sides;
    }
}

TEST(PipeMesh, NothingIsBuiltWithoutRadiusOrLength) {
    SplinePath one;
    one.samples = {PathSample{}};
    finish_path_samples(one);
    SplinePath tiny;
    tiny.samples = {PathSample{{0, 0, 0}}, PathSample{{1e-6f, 0, 0}}};
    // The length is set by hand to sit exactly on the limit, which must still be refused.
    tiny.length = 1e-6f;
    const SplinePath line = two_samples({0, 0, 0}, {1, 0, 0});
    EXPECT_FALSE(build_pipe_mesh(line, 0.0f, 8, kGrey, "P"));
    EXPECT_FALSE(build_pipe_mesh(line, -1.0f, 8, kGrey, "P"));
    EXPECT_FALSE(build_pipe_mesh(one, 0.1f, 8, kGrey, "P"));
    EXPECT_FALSE(build_pipe_mesh(tiny, 0.1f, 8, kGrey, "P"));
}

TEST(PipeMesh, VerticalPathStartsItsNormalAcrossX) {
    auto m = build_pipe_mesh(two_samples({0, 0, 0}, {0, 0, 2}), 0.5f, 4, kGrey, "P");
    ASSERT_TRUE(m);
    EXPECT_LT(glm::distance(m->primitives[0].normals[0], glm::vec3(0, 1, 0)), 1e-6f);
    EXPECT_LT(glm::distance(m->primitives[0].positions[0], glm::vec3(0, 0.5f, 0)), 1e-6f);
}

TEST(PipeMesh, ClosedCircleHasNoCapsAndClosesOnItself) {
    SceneSpline circle = spline_of(2, {{0, 0, 0}});
    circle.radius = 3.0f;
    circle.normal = glm::vec3(0.3f, 0.2f, 1.0f);
    const SplinePath& path = spline_path(circle);
    ASSERT_TRUE(path.closed);
    const int S = 8;
    auto m = build_pipe_mesh(path, 0.2f, S, kGrey, "P");
    ASSERT_TRUE(m);
    const MeshPrimitive& p = m->primitives[0];
    // A ring has S + 1 vertices because the seam vertex is doubled. The n samples leave n - 1
    // spans of 2 * S triangles, and no cap adds to either count.
    const size_t n = path.samples.size(), ring = S + 1;
    EXPECT_EQ(p.positions.size(), n * ring);
    EXPECT_EQ(m->triangleCount, 2 * size_t(S) * (n - 1));
    // The last ring must land on the first vertex by vertex, not just as a circle; leftover twist
    // would shift the matching vertices round the ring and fail here.
    for (size_t j = 0; j < ring; ++j) {
        EXPECT_LT(glm::distance(p.positions[j], p.positions[(n - 1) * ring + j]), 1e-4f) << j;
        EXPECT_LT(glm::distance(p.normals[j], p.normals[(n - 1) * ring + j]), 1e-4f) << j;
    }
}

// The walls and caps wind so that the distance tree signs a point outside
// the pipe as positive and one inside as negative.
TEST(PipeMesh, DistanceOutsideTheWallIsPositive) {
    SceneSpline bend = spline_of(1, {{0, 0, 0}, {2, 0, 0}, {2, 2, 1}});
    bend.corner = 0.5f;
    // With 64 sides the flat walls lie at most 0.1 * (1 - cos(pi / 64)), about 0.00012, inside the
    // true circle, far below the tolerance of 2e-3.
    auto m = build_pipe_mesh(spline_path(bend), 0.1f, 64, kGrey, "P");
    ASSERT_TRUE(m);
    PartDistanceTree tree;
    build_part_distance_tree(tree, {PartTreeSource{m.get()}});
    struct Case {
        glm::vec3 p;
        float want;
    };
    // The points near x = 1 lie beside the straight first leg, away from the rounded corner. At
    // 0.15 from the axis the wall is 0.15 - 0.1 = 0.05 away; at 0.05 from it the result is -0.05.
    const Case cases[] = {
        {{1, 0, 0.15f}, 0.05f},   {{1, -0.15f, 0}, 0.05f}, {{1, 0, 0.05f}, -0.05f},
        {{-0.05f, 0, 0}, 0.05f},  // past the start cap
    };
    for (const Case& c : cases) {
        const SurfaceHit h = closest_surface_point(tree, c.p, 1e30f, false);
        EXPECT_NEAR(h.distance, c.want, 2e-3f) << c.p.x << " " << c.p.y << " " << c.p.z;
    }
}

}  // namespace

namespace {

TEST(PipeMesh, PrimitiveCylinderWallsAreSignedLikeThePipe) {
    auto m = build_cylinder_mesh(1.0f, 2.0f, 128, "C");
    PartDistanceTree tree;
    build_part_distance_tree(tree, {PartTreeSource{m.get()}});
    EXPECT_NEAR(closest_surface_point(tree, {1.05f, 0, 0}, 1e30f, false).distance, 0.05f, 1e-3f);
    // The wall is 0.1 away and both caps are 1 away, so the wall decides the distance, negative
    // because the point is inside.
    EXPECT_NEAR(closest_surface_point(tree, {0, -0.9f, 0}, 1e30f, false).distance, -0.1f, 1e-3f);
    EXPECT_NEAR(closest_surface_point(tree, {0, 0, 1.05f}, 1e30f, false).distance, 0.05f, 1e-5f);
}

}  // namespace
