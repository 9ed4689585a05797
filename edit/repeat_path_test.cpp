/*
 * Checks the repeat builder from copy layout to finished model, on small sources whose results can
 * be worked out by hand. The expected start positions come from path length, object length and
 * spacing or count, and the model tests then compare node matrices, triangle totals and vertices
 * with those positions. Bent copies are compared with the path's own point and frame functions.
 * The gathering test stands apart: it fills the global scene_models, while the others pass a
 * source model directly.
 */
#include "edit/repeat_path.h"

#include <gtest/gtest.h>

#include "edit/edit.h"
#include "edit/primitives.h"
#include "edit/spline_path.h"
#include "edit/spline_test_support.h"
#include "scene/test_support.h"

namespace {

// A source of three triangles, one unit long along X (x in [0, 1]).
std::shared_ptr<MeshModel> three_triangles() {
    // The five vertices span exactly one unit in X, which is why the model tests set params.length
    // to 1. Y and Z offsets are nonzero so that a bent copy with a wrong side or up axis shows an
    // error.
    MeshPrimitive p;
    p.positions = {{0, -0.1f, 0}, {1, -0.1f, 0}, {1, 0.1f, 0}, {0, 0.1f, 0.2f}, {0.5f, 0, 0.3f}};
    p.normals.assign(5, glm::vec3(0, 0, 1));
    p.indices = {0, 1, 2, 0, 2, 3, 1, 2, 4};
    return mesh_model_from_triangles(p, "Post");
}

// On this path the arc length equals x, so a copy's start position can be compared directly with a
// coordinate.
SplinePath straight_path(float length) {
    SceneSpline s = spline_of(1, {{0, 0, 0}, {length, 0, 0}});
    return spline_path(s);
}

// The closing side counts towards the length: 4 x 2.5 = 10, equal to the straight path in the
// layout test, so those cases differ only in being closed.
SplinePath square_loop() {  // a closed 10 m loop
    SceneSpline s = spline_of(1, {{0, 0, 0}, {2.5f, 0, 0}, {2.5f, 2.5f, 0}, {0, 2.5f, 0}}, true);
    return spline_path(s);
}

struct RepeatTest : SceneTest {};

TEST_F(RepeatTest, CopyLayoutBySpacingAndByCount) {
    struct Case {
        const char* what;
        bool closed;
        float object, spacing;
        int32_t count;
        std::vector<float> at;
    };
    // By count on an open path the last copy ends at the path's end: (10 - 1) / (3 - 1) = 4.5. On
    // a loop the step is 10 / 4 = 2.5, since the end meets the start again. By spacing, a copy at
    // 10 is left out: on the open path it would end at 11, on the loop it would cover the first.
    // An object of 12 fits no copy by spacing, while a count of 2 still gives a step of (10 - 12)
    // / 1 = -2.
    const Case cases[] = {
        {"spacing 2", false, 1, 2, 0, {0, 2, 4, 6, 8}},
        {"count 3", false, 1, 0, 3, {0, 4.5f, 9}},
        {"count 1", false, 1, 0, 1, {0}},
        {"loop count 4", true, 1, 0, 4, {0, 2.5f, 5, 7.5f}},
        {"loop spacing 2", true, 1, 2, 0, {0, 2, 4, 6, 8}},
        {"too long by spacing", false, 12, 2, 0, {}},
        {"too long by count", false, 12, 0, 2, {0, -2}},
    };
    for (const Case& c : cases) {
        RepeatParams params;
        params.length = c.object;
        params.spacing = c.spacing;
        params.count = c.count;
        const std::vector<float> at = repeat_copy_positions(params, c.closed ? square_loop() : straight_path(10));
        ASSERT_EQ(at.size(), c.at.size()) << c.what;
        for (size_t i = 0; i < at.size(); ++i) EXPECT_NEAR(at[i], c.at[i], 1e-4f) << c.what << " copy " << i;
    }
    // At a step of 0.001 the 10 unit path has room for nearly 10000 starts, so the default
    // maxCopies of 5000 decides the size.
    RepeatParams zero;
    zero.length = 1e-4f;
    zero.spacing = 0.0f;
    const std::vector<float> dense = repeat_copy_positions(zero, straight_path(10));
    ASSERT_EQ(dense.size(), 5000u) << "spacing 0 acts as 0.001, up to the copy limit";
    EXPECT_NEAR(dense[1], 0.001f, 1e-6f);
}

TEST_F(RepeatTest, RigidCopiesShareTheSourceGeometry) {
    auto source = three_triangles();
    std::vector<RepeatItem> items{{0, glm::mat4(1.0f), "Post"}};
    RepeatParams params;
    params.length = 1.0f;
    params.count = 10;
    int32_t copies = -1;
    auto m = build_repeat_mesh(*source, items, params, straight_path(20), "Repeat - Fence", &copies);
    ASSERT_TRUE(m);
    EXPECT_EQ(copies, 10);
    // Triangles are counted per placed copy, 10 x 3 = 30, although only one primitive is stored.
    EXPECT_EQ(m->triangleCount, 30u);
    EXPECT_EQ(m->primitives.size(), 1u);
    EXPECT_EQ(m->nodes.size(), 10u);
    EXPECT_EQ(m->roots.size(), 10u);
    EXPECT_EQ(m->tree[size_t(m->roots[2])].name, "Repeat - Fence 3");
    EXPECT_EQ(m->tree[size_t(m->tree[size_t(m->roots[2])].children.at(0))].name, "Post");
    // The middle of the second copy (starting at 19/9) sits on the path.
    EXPECT_NEAR(m->nodes[1].matrix[3].x, 19.0f / 9.0f, 1e-4f);
    EXPECT_EQ(m->materials.size(), source->materials.size());
}

TEST_F(RepeatTest, SkippedItemsAndEmptyResults) {
    auto source = three_triangles();
    RepeatParams params;
    params.length = 1.0f;
    params.count = 2;
    // Starting at -1 shows that the count is written as 0 on failure and not just left alone.
    int32_t copies = -1;
    const std::vector<RepeatItem> skipped{{-1, glm::mat4(1.0f), "x"}, {7, glm::mat4(1.0f), "y"}};
    EXPECT_FALSE(build_repeat_mesh(*source, skipped, params, straight_path(10), "R", &copies));
    EXPECT_EQ(copies, 0);
    std::vector<RepeatItem> mixed = skipped;
    mixed.push_back({0, glm::mat4(1.0f), "z"});
    auto m = build_repeat_mesh(*source, mixed, params, straight_path(10), "R", &copies);
    ASSERT_TRUE(m);
    // Two copies of the one usable item give two nodes; parts -1 and 7 lie outside the source's
    // single part.
    EXPECT_EQ(m->nodes.size(), 2u);
    EXPECT_FALSE(build_repeat_mesh(*source, {}, params, straight_path(10), "R"));
    EXPECT_FALSE(build_repeat_mesh(*source, mixed, params, SplinePath{}, "R"));
}

TEST_F(RepeatTest, BentCopiesFollowThePathFrame) {
    auto source = three_triangles();
    std::vector<RepeatItem> items{{0, glm::mat4(1.0f), "Post"}};
    SceneSpline arc = spline_of(2, {{0, 0, 0}});
    arc.radius = 5.0f;
    arc.sweepDeg = 180.0f;
    // Half a circle of radius 5 is about 15.7 long, so a spacing of 1.5 leaves room for well over
    // three copies.
    const SplinePath& path = spline_path(arc);
    RepeatParams params;
    params.length = 1.0f;
    params.spacing = 1.5f;
    params.bend = 1;
    int32_t copies = 0;
    auto m = build_repeat_mesh(*source, items, params, path, "R", &copies);
    ASSERT_TRUE(m);
    ASSERT_GT(copies, 3);
    const std::vector<float> at = repeat_copy_positions(params, path);
    const MeshPrimitive& src = source->primitives[0];
    for (size_t c = 0; c < size_t(copies); ++c) {
        // With one item of one primitive, primitive c belongs to copy c. Its node matrix is the
        // identity because the bent vertices already hold their final positions.
        const MeshPrimitive& p = m->primitives.at(c);
        EXPECT_EQ(m->nodes[c].matrix, glm::mat4(1.0f));
        for (size_t v = 0; v < src.positions.size(); ++v) {
            const glm::vec3 q = src.positions[v];
            glm::vec3 on, tangent;
            // A vertex's x is added to the copy's start to find its own place on the path; y and z
            // then go along the side and up columns there. The source normals all point along Z,
            // so each must become the up column.
            point_at_path_distance(path, q.x + at[c], on, tangent);
            const glm::mat3 f = path_frame_at(path, q.x + at[c]);
            EXPECT_LT(glm::distance(p.positions[v], on + q.y * f[1] + q.z * f[2]), 1e-4f) << c << " " << v;
            EXPECT_LT(glm::distance(p.normals[v], f[2]), 1e-4f);
        }
    }
}

// A heavy source laid many times over: the triangles are counted before
// anything is built.
TEST_F(RepeatTest, CopiesPastTheTriangleBudgetBuildNothingAndSayWhy) {
    MeshPrimitive heavy;
    heavy.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // The zero fill makes all but the first triangle degenerate, which still count because the
    // total comes from the indices.
    heavy.indices.resize(3 * 10000, 0);  // 10000 triangles on three vertices
    heavy.indices[1] = 1;
    heavy.indices[2] = 2;
    auto source = mesh_model_from_triangles(heavy, "Heavy");
    std::vector<RepeatItem> items{{0, glm::mat4(1.0f), "Heavy"}};
    RepeatParams params;
    params.length = 1.0f;
    // 10000 x 5000 = 50000000 triangles, the number the status must name. The count equals the
    // default maxCopies, so the copy limit does not lower it first.
    params.count = 5000;
    params.bend = 1;
    std::string status;
    int32_t copies = -1;
    EXPECT_FALSE(build_repeat_mesh(*source, items, params, straight_path(10), "R", &copies, &status));
    EXPECT_EQ(copies, 0);
    EXPECT_NE(status.find("50000000 triangles"), std::string::npos) << status;
    params.count = 2000;  // exactly at the budget; rigid, so the test stays light
    params.bend = 0;
    status.clear();
    auto m = build_repeat_mesh(*source, items, params, straight_path(10), "R", &copies, &status);
    ASSERT_TRUE(m);
    // 10000 x 2000 = 20000000 equals kRepeatTriangleBudget, so the limit itself is still allowed.
    EXPECT_EQ(m->triangleCount, 20000000u);
    EXPECT_TRUE(status.empty());
}

TEST_F(RepeatTest, GatheredSourceIsNormalizedAndTurnedForward) {
    scene_models.push_back(entry_from_model(build_primitive_model("box", {2, 1, 0.5f}, 0, "Fence"), "Fence",
                                            {10, 20, 30}));
    SplineUse use;
    use.kind = 3;
    use.object = "Fence";
    use.zOffset = 0.25f;
    struct Case {
        int32_t forward;
        float length;
    };
    // Forward 0 and 1 lay the box's X side of 2 along the path, 2 and 3 its Y side of 1.
    for (const Case c : {Case{0, 2}, Case{1, 2}, Case{2, 1}, Case{3, 1}}) {
        use.forward = c.forward;
        std::vector<RepeatItem> items;
        float length = 0;
        // Neither a valid index nor the -1 for a missing source, so the check proves that it was
        // written.
        int32_t source = -2;
        ASSERT_TRUE(gather_repeat_source(use, items, length, source)) << c.forward;
        EXPECT_EQ(source, 0);
        EXPECT_NEAR(length, c.length, 1e-5f) << c.forward;
        ASSERT_EQ(items.size(), 1u);
        glm::vec3 lo(1e30f), hi(-1e30f);
        for (const glm::vec3& p : scene_models[0].model->primitives[0].positions) {
            const glm::vec3 q = glm::vec3(items[0].matrix * glm::vec4(p, 1.0f));
            lo = glm::min(lo, q);
            hi = glm::max(hi, q);
        }
        // The bounds of the transformed vertices show the normalized frame: X starts at 0, Y is
        // symmetric so its limits sum to 0, and the lowest Z equals zOffset.
        EXPECT_NEAR(lo.x, 0.0f, 1e-5f);
        EXPECT_NEAR(hi.x, c.length, 1e-5f);
        EXPECT_NEAR(lo.y + hi.y, 0.0f, 1e-5f);
        EXPECT_NEAR(lo.z, 0.25f, 1e-5f);
    }
    use.object = "Gone";
    // A leftover item and a valid-looking source index show that a failed call clears both.
    std::vector<RepeatItem> items{{0, glm::mat4(1.0f), "stale"}};
    float length = 0;
    int32_t source = 0;
    EXPECT_FALSE(gather_repeat_source(use, items, length, source));
    EXPECT_EQ(source, -1);
    EXPECT_TRUE(items.empty());
}

}  // namespace
