/*
 * Checks the nearest point on a triangle against hand-worked answers, and the world matrix and box
 * of one placed instance. The triangle cases run through one table whose labels name the failing
 * row. The placement test combines a node offset, a doubling and a model move, so a wrong order or
 * a repeated matrix changes the numbers.
 */
#include "analysis/part_geometry.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "scene/mesh_model.h"
#include "scene/scene.h"
#include "scene/test_support.h"
#include "scene/transforms.h"

namespace {

struct TriangleCase {
    const char* what;
    glm::vec3 p, a, b, c, expected;
};

TEST(ClosestPointOnTriangle, EveryRegionAndCollapsedTriangles) {
    const glm::vec3 a(0, 0, 0), b(2, 0, 0), c(0, 2, 0);
    // One right triangle in the z = 0 plane serves the seven region cases; the last two rows bring
    // their own corners to reach the edge-only fallback.
    const TriangleCase cases[] = {
        {"inside, above the face", {0.5f, 0.5f, 3.0f}, a, b, c, {0.5f, 0.5f, 0.0f}},
        {"vertex a region", {-1, -1, 1}, a, b, c, a},
        {"vertex b region", {3, -1, 0}, a, b, c, b},
        {"vertex c region", {-1, 3, 0}, a, b, c, c},
        {"edge ab", {1, -2, 0}, a, b, c, {1, 0, 0}},
        {"edge ac", {-2, 1, 0}, a, b, c, {0, 1, 0}},
        {"edge bc", {2, 2, 5}, a, b, c, {1, 1, 0}},
        {"collinear corners answer the nearest edge point", {1, 1, 0}, {0, 0, 0}, {2, 0, 0}, {4, 0, 0},
         {1, 0, 0}},
        {"all corners on one point", {1, 1, 1}, {3, 3, 3}, {3, 3, 3}, {3, 3, 3}, {3, 3, 3}},
    };
    for (const TriangleCase& t : cases) {
        const glm::vec3 q = closest_point_on_triangle(t.p, t.a, t.b, t.c);
        EXPECT_NEAR(q.x, t.expected.x, 1e-6f) << t.what;
        EXPECT_NEAR(q.y, t.expected.y, 1e-6f) << t.what;
        EXPECT_NEAR(q.z, t.expected.z, 1e-6f) << t.what;
    }
}

TEST(PartGeometry, WorldMatrixAndBoxFollowModelPlacementAndNode) {
    SceneMesh m = make_model({-1, 0}, {false, true});
    // The node's own geometry matrix moves it by +1 in x; the model sits at +10 in z.
    place_model_node(*m.model, 0, glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 0)));
    m.trsPos = glm::vec3(0, 0, 10);
    m.instanceMatrix.assign(1, glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));

    const glm::vec4 origin = part_world_matrix(m, 0) * glm::vec4(0, 0, 0, 1);
    EXPECT_NEAR(origin.x, 2.0f, 1e-5f);  // node offset, then doubled by the placement
    // The model's move comes after the doubling, so z stays 10 rather than becoming 20.
    EXPECT_NEAR(origin.z, 10.0f, 1e-5f);

    glm::vec3 lo, hi;
    part_bounds_in_world(m, 0, lo, hi);  // the node bounds are already in model space
    // Model-space x bounds of 0.5 to 1.5 double to 1 to 3. Applying the node's offset again would
    // give 3 to 5.
    EXPECT_NEAR(lo.x, 1.0f, 1e-5f);
    EXPECT_NEAR(hi.x, 3.0f, 1e-5f);
    EXPECT_NEAR(lo.z, 9.0f, 1e-5f);
    EXPECT_NEAR(hi.z, 11.0f, 1e-5f);
}

}  // namespace
