/*
 * Checks the generated shapes through build_primitive_model, then the shared routines for quads,
 * empty primitives and models with several nodes. Counts, bounds and texture coordinates are
 * compared with values worked out from the clamped side count. One test goes over each triangle
 * and compares its winding with its vertex normals, which guards the sign of distances measured to
 * these models.
 */
#include "edit/primitives.h"

#include <gtest/gtest.h>

#include "edit/edit.h"

namespace {

// The reference points into the model, so the caller has to keep the shared pointer alive while
// using it.
const MeshPrimitive& only_primitive(const MeshModel& m) { return m.primitives.at(0); }

TEST(Primitives, OnlyTheFiveKindWordsBuildAShape) {
    for (const char* kind : {"box", "cylinder", "sphere", "cone", "plane"}) {
        auto m = build_primitive_model(kind, {1, 1, 1}, 8, "P");
        ASSERT_TRUE(m) << kind;
        EXPECT_EQ(m->nodes.size(), 1u);
        EXPECT_EQ(m->tree.at(0).name, "P");
        EXPECT_EQ(m->nodes[0].name, "P");
        EXPECT_EQ(m->groupTriangleTrees.size(), 1u);
        EXPECT_FALSE(m->groupTriangleTrees[0].nodes.empty()) << kind;
        // The two counts agree because a single node places the single part; a part placed twice
        // would count double.
        EXPECT_EQ(m->triangleCount, only_primitive(*m).indices.size() / 3) << kind;
        EXPECT_EQ(m->materials.at(0).baseColor, glm::vec4(0.7f, 0.7f, 0.72f, 1.0f));
        EXPECT_EQ(m->materials[0].doubleSided, 1);
    }
    // The match is exact: a capital letter or a trailing space is enough to get no model.
    for (const char* kind : {"Box", "", "torus", "box "}) EXPECT_FALSE(build_primitive_model(kind, {1, 1, 1}, 8, "P"));
}

TEST(Primitives, CountsFollowTheClampedSideCounts) {
    struct Case {
        const char* kind;
        glm::vec3 params;
        int32_t sides;
        size_t vertices, triangles;
    };
    // A cylinder has 2(n + 1) wall and 2(n + 2) cap vertices, so 4n + 6, and 4n triangles. A cone
    // has 3n wall and n + 2 cap vertices. A sphere with m bands has (m + 1)(n + 1) vertices and
    // 2n(m - 1) triangles: 16 sides give 8 bands, 153 vertices and 224 triangles.
    const Case cases[] = {
        {"sphere", {0.5f, 0, 0}, 3, 15, 8},             // 4 sides, 2 rings
        {"cylinder", {1, 2, 0}, 200, 4 * 128 + 6, 4 * 128},
        {"cylinder", {1, 2, 0}, 2, 4 * 3 + 6, 4 * 3},
        {"cylinder", {1, 2, 0}, 16, 4 * 16 + 6, 4 * 16},
        {"cone", {1, 2, 0}, 16, 4 * 16 + 2, 2 * 16},
        {"cone", {1, 2, 0}, 1, 4 * 3 + 2, 2 * 3},
        {"box", {1, 2, 3}, 0, 24, 12},
        {"plane", {1, 2, 0}, 0, 4, 2},
        {"sphere", {1, 0, 0}, 16, 9 * 17, 2 * 16 * 7},
    };
    for (const Case& c : cases) {
        auto m = build_primitive_model(c.kind, c.params, c.sides, "P");
        ASSERT_TRUE(m);
        EXPECT_EQ(only_primitive(*m).positions.size(), c.vertices) << c.kind << " " << c.sides;
        EXPECT_EQ(only_primitive(*m).normals.size(), c.vertices);
        EXPECT_EQ(only_primitive(*m).texcoords.size(), c.vertices);
        EXPECT_EQ(only_primitive(*m).indices.size(), 3 * c.triangles) << c.kind << " " << c.sides;
    }
}

TEST(Primitives, SizesAreFlooredAndBoundsMatch) {
    // Zero and negative edges both end at 1e-4; a negative size does not mirror the box. The valid
    // edge between them stays 1.
    auto box = build_primitive_model("box", {0, 1, -2}, 0, "B");
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->boundsMax.x - box->boundsMin.x, 1e-4f, 1e-9f);
    EXPECT_NEAR(box->boundsMax.y - box->boundsMin.y, 1.0f, 1e-6f);
    EXPECT_NEAR(box->boundsMax.z - box->boundsMin.z, 1e-4f, 1e-9f);
    EXPECT_EQ(box->nodes[0].boundsMin, box->boundsMin);
    auto cyl = build_primitive_model("cylinder", {0.5f, 3, 0}, 64, "C");
    EXPECT_NEAR(cyl->boundsMax.z, 1.5f, 1e-6f);
    // With 64 sides, vertex 32 sits at exactly half a turn, so the polygon really reaches -0.5 in
    // x.
    EXPECT_NEAR(cyl->boundsMin.x, -0.5f, 1e-6f);
}

TEST(Primitives, CapRimsCarryTheCornerTextureCoordinate) {
    const int n = 12;
    auto m = build_primitive_model("cylinder", {1, 1, 0}, n, "C");
    const MeshPrimitive& p = only_primitive(*m);
    for (int cap = 0; cap < 2; ++cap) {
        // The wall rings come first, then the bottom cap and the top cap. For n = 12 the walls
        // take 26 vertices, so the cap centres are at 26 and 26 + 14 = 40.
        const size_t c = size_t(2 * (n + 1) + cap * (n + 2));
        EXPECT_EQ(p.texcoords[c], glm::vec2(0.5f, 0.5f));
        for (size_t j = 1; j <= size_t(n) + 1; ++j) EXPECT_EQ(p.texcoords[c + j], glm::vec2(0.0f)) << cap << " " << j;
    }
}

TEST(Primitives, EmptyPrimitiveGivesZeroBoundsAndNoTriangles) {
    auto m = mesh_model_from_triangles(MeshPrimitive{}, "E");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->boundsMin, glm::vec3(0.0f));
    EXPECT_EQ(m->boundsMax, glm::vec3(0.0f));
    EXPECT_EQ(m->triangleCount, 0u);
    EXPECT_EQ(m->nodes.size(), 1u);
}

// The winding gives the side that distances are signed by: every triangle's
// cross product must point the way its vertex normals do.
TEST(Primitives, EveryFaceWindsTowardItsNormals) {
    for (const char* kind : {"box", "cylinder", "sphere", "cone", "plane"}) {
        // The sphere raises 3 to 4 sides. The odd count 7 gives it 3 bands, so no row of vertices
        // falls on the equator.
        for (int32_t sides : {3, 4, 7, 32}) {
            auto m = build_primitive_model(kind, {1.0f, 2.0f, 0.7f}, sides, "P");
            const MeshPrimitive& p = only_primitive(*m);
            int wrong = 0;
            for (size_t t = 0; t + 2 < p.indices.size(); t += 3) {
                const uint32_t a = p.indices[t], b = p.indices[t + 1], c = p.indices[t + 2];
                const glm::vec3 cross = glm::cross(p.positions[b] - p.positions[a], p.positions[c] - p.positions[a]);
                // The corners of a curved face have different normals, so their sum serves as the
                // direction of the face.
                const glm::vec3 normal = p.normals[a] + p.normals[b] + p.normals[c];
                // Zero counts as wrong too, so a triangle without area, such as one collapsed at a
                // sphere's pole, also fails the test.
                if (glm::dot(cross, normal) <= 0.0f) ++wrong;
            }
            EXPECT_EQ(wrong, 0) << kind << " with " << sides << " sides";
        }
    }
}

TEST(Primitives, QuadAppendsFourVerticesAndTwoTriangles) {
    MeshPrimitive p;
    add_mesh_quad(p, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1});
    add_mesh_quad(p, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 1});
    // The second quad's indices are shifted by the four vertices already there. Vertex 6 is its
    // third corner, which has texture coordinate (1, 1).
    EXPECT_EQ(p.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    EXPECT_EQ(p.texcoords[6], glm::vec2(1, 1));
}

TEST(Primitives, FinishingCountsSharedPartsOncePerNode) {
    auto m = build_primitive_model("box", {1, 1, 1}, 0, "B");
    MeshNode second = m->nodes[0];
    second.matrix = glm::mat4(1.0f);
    // glm matrices are stored by column, so column 3 holds the translation.
    second.matrix[3] = glm::vec4(10, 0, 0, 1);
    m->nodes.push_back(second);
    finish_mesh_model(*m);
    // Both nodes place the same 12-triangle box, giving 24. The moved box has its centre at x = 10
    // and half an edge beyond it, so the bounds end at 10.5.
    EXPECT_EQ(m->triangleCount, 24u);
    EXPECT_NEAR(m->boundsMax.x, 10.5f, 1e-5f);
    EXPECT_NEAR(m->nodes[1].inverse[3].x, -10.0f, 1e-5f);
}

}  // namespace
