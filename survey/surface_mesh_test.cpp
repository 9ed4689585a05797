#include "survey/surface_mesh.h"

#include <cmath>
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "survey/mesh_test_splats.h"

namespace {

// Counts each undirected edge and each directed edge of the mesh.
struct EdgeCounts {
    std::map<std::pair<uint32_t, uint32_t>, int> undirected, directed;
};

EdgeCounts count_edges(const SurfaceMesh& m) {
    EdgeCounts c;
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3)
        for (int e = 0; e < 3; ++e) {
            const uint32_t a = m.indices[t + size_t(e)], b = m.indices[t + size_t(e + 1) % 3];
            ++c.directed[{a, b}];
            ++c.undirected[{std::min(a, b), std::max(a, b)}];
        }
    return c;
}

}  // namespace

TEST(SurfaceMesh, BallGivesAClosedConsistentlyWoundMesh) {
    const SurfaceMesh& m = ball_mesh();
    ASSERT_GT(m.indices.size(), 300u);
    ASSERT_EQ(m.positions.size(), m.normals.size());
    for (size_t t = 0; t < m.indices.size(); t += 3) {
        const uint32_t a = m.indices[t], b = m.indices[t + 1], c = m.indices[t + 2];
        ASSERT_TRUE(a != b && b != c && a != c) << "triangle " << t / 3 << " repeats an index";
        const glm::vec3 cross = glm::cross(m.positions[b] - m.positions[a], m.positions[c] - m.positions[a]);
        EXPECT_GE(glm::dot(m.normals[a] + m.normals[b] + m.normals[c], cross), 0.0f) << t / 3;
    }
    const EdgeCounts edges = count_edges(m);
    for (const auto& [edge, n] : edges.undirected) ASSERT_EQ(n, 2) << edge.first << "-" << edge.second;
    for (const auto& [edge, n] : edges.directed) ASSERT_EQ(n, 1) << "windings disagree across an edge";
    // Normals point away from the dense inside, and the surface sits near the ball's rim.
    int outward = 0;
    for (size_t i = 0; i < m.positions.size(); ++i) {
        EXPECT_NEAR(glm::length(m.normals[i]), 1.0f, 1e-4f);
        EXPECT_NEAR(glm::length(m.positions[i]), 1.0f, 0.2f);
        if (glm::dot(m.normals[i], m.positions[i]) > 0.0f) ++outward;
    }
    EXPECT_EQ(outward, int(m.positions.size()));
}

TEST(SurfaceMesh, NothingToMeshGivesTheEmptyMeshAndLeavesTheVoxelAlone) {
    std::vector<SplatRecord> faint = ball_splats();
    for (SplatRecord& s : faint) s.opacity = 0.049f;
    const std::vector<std::vector<SplatRecord>> cases = {{}, {mesh_test_splat({1, 2, 3}, 0.1f)}, faint};
    for (const auto& splats : cases) {
        float voxel = -1.0f;
        const SurfaceMesh m = build_surface_mesh(splats, PointMask{}, mesh_test_params(0.1f), nullptr, 1.0f, &voxel);
        EXPECT_TRUE(m.positions.empty() && m.normals.empty() && m.indices.empty()) << splats.size();
        EXPECT_EQ(voxel, -1.0f) << splats.size();
    }
}

TEST(SurfaceMesh, MaskOfTheRightLengthLeavesSplatsOutAndScaleGrowsTheMesh) {
    const std::vector<SplatRecord> splats = ball_splats();
    PointMask all;
    all.resize(splats.size());
    for (size_t i = 0; i < splats.size(); ++i) all.set(i);
    EXPECT_TRUE(build_surface_mesh(splats, all, mesh_test_params(0.1f), nullptr, 1.0f).empty());
    PointMask wrong_length;
    wrong_length.resize(splats.size() - 1);
    for (size_t i = 0; i + 1 < splats.size(); ++i) wrong_length.set(i);
    EXPECT_FALSE(build_surface_mesh(splats, wrong_length, mesh_test_params(0.1f), nullptr, 1.0f).empty());
    float voxel = 0.0f;
    const SurfaceMesh big = build_surface_mesh(splats, PointMask{}, mesh_test_params(0.2f), nullptr, 2.0f, &voxel);
    ASSERT_FALSE(big.empty());
    EXPECT_FLOAT_EQ(voxel, 0.2f);
    for (const glm::vec3& p : big.positions) EXPECT_NEAR(glm::length(p), 2.0f, 0.4f);
}

TEST(SurfaceMesh, SmallIslandsGoAndTheirVerticesWithThem) {
    // A strip of 199 triangles, then one of 200, not joined.
    SurfaceMesh m;
    auto strip = [&](int tris, float y) {
        const uint32_t base = uint32_t(m.positions.size());
        for (int i = 0; i < tris + 2; ++i) {
            m.positions.push_back({float(i / 2), y + float(i % 2), 0.0f});
            m.normals.push_back({0, 0, 1});
        }
        for (int t = 0; t < tris; ++t)
            m.indices.insert(m.indices.end(), {base + uint32_t(t), base + uint32_t(t + 1), base + uint32_t(t + 2)});
    };
    strip(199, 0.0f);
    strip(200, 10.0f);
    SurfaceMesh kept_all = m;
    remove_small_islands(kept_all, 199);
    EXPECT_EQ(kept_all.indices, m.indices);
    remove_small_islands(m, 200);
    ASSERT_EQ(m.indices.size(), 600u);
    EXPECT_EQ(m.positions.size(), 202u);
    EXPECT_EQ(m.indices[0], 0u);
    for (const glm::vec3& p : m.positions) EXPECT_GE(p.y, 10.0f);
    remove_small_islands(m, 201);
    EXPECT_TRUE(m.indices.empty() && m.positions.empty());
}

TEST(SurfaceMesh, GridEstimateCoarsensByTheOvershootAndGivesUpAfterEightTries) {
    int32_t n[3] = {0, 0, 0};
    float voxel = 0.0f;
    ASSERT_TRUE(estimate_mesh_grid({0, 0, 0}, {1, 2, 3}, 0.125f, 1'000'000, n, &voxel));
    EXPECT_EQ(n[0], 13);  // ceil((1 + 0.5) / 0.125) + 1
    EXPECT_EQ(n[1], 21);
    EXPECT_EQ(n[2], 29);
    EXPECT_EQ(voxel, 0.125f);

    // Reference sizing: the number of sizings a bound needs, to find one
    // that the eighth sizing meets and one that would need a ninth.
    auto sizings = [](int64_t cap, double& v) {
        v = 0.125;
        for (int tries = 1;; ++tries) {
            double total = 1;
            for (float e : {1.0f, 2.0f, 3.0f}) total *= std::ceil((e + 4.0f * float(v)) / float(v)) + 1;
            if (total <= double(cap)) return tries;
            v = double(float(v * std::cbrt(total / double(cap)) * 1.01));
        }
    };
    int64_t cap8 = 0, cap9 = 0;
    double v8 = 0, v = 0;
    for (int64_t cap = 6000; cap > 216 && (!cap8 || !cap9); --cap) {
        const int tries = sizings(cap, v);
        if (tries == 8 && !cap8) cap8 = cap, v8 = v;
        if (tries == 9 && !cap9) cap9 = cap;
    }
    ASSERT_TRUE(cap8 && cap9);
    ASSERT_TRUE(estimate_mesh_grid({0, 0, 0}, {1, 2, 3}, 0.125f, cap8, n, &voxel));
    EXPECT_FLOAT_EQ(voxel, float(v8));
    EXPECT_LE(int64_t(n[0]) * n[1] * n[2], cap8);
    float kept = -1.0f;
    EXPECT_FALSE(estimate_mesh_grid({0, 0, 0}, {1, 2, 3}, 0.125f, cap9, n, &kept));
    EXPECT_EQ(kept, -1.0f);

    // At least 6 nodes per axis: 100 can never be reached.
    float untouched = -1.0f;
    int32_t m[3] = {-1, -1, -1};
    EXPECT_FALSE(estimate_mesh_grid({0, 0, 0}, {1, 1, 1}, 0.125f, 100, m, &untouched));
    EXPECT_EQ(untouched, -1.0f);
    EXPECT_EQ(m[0], -1);
    EXPECT_FALSE(estimate_mesh_grid({0, 0, 0}, {1, 0, 1}, 0.125f, 1'000'000, m, &untouched));
    EXPECT_FALSE(estimate_mesh_grid({0, 0, 0}, {1, 1, 1}, 1e-7f, 1'000'000, m, &untouched));
}

TEST(SurfaceMesh, CropBoxAndOpacityDecideWhichSplatsAreKept) {
    SplatCropBox box;
    box.centre = {1, 1, 1};
    box.size = {2, 4, 6};
    box.axes[0] = glm::normalize(glm::vec3(1, 1, 0));
    box.axes[1] = glm::normalize(glm::vec3(-1, 1, 0));
    box.axes[2] = {0, 0, 1};
    struct Case {
        glm::vec3 p;
        float opacity;
        uint8_t enabled;
        bool kept;
    } cases[] = {
        {box.centre + box.axes[0] * 0.99f, 0.5f, 1, true},
        {box.centre + box.axes[2] * 2.99f, 0.5f, 1, true},
        {box.centre + box.axes[0] * 1.01f, 0.5f, 1, false},    // just outside
        {box.centre + box.axes[1] * 2.01f, 0.5f, 1, false},
        {box.centre + box.axes[1] * 2.01f, 0.5f, 0, true},     // disabled box
        {box.centre, 0.05f, 1, true},
        {box.centre, 0.0499f, 1, false},
        {box.centre, 0.0499f, 0, false},
    };
    for (const Case& c : cases) {
        box.enabled = c.enabled;
        SplatRecord s = mesh_test_splat(c.p, 0.1f);
        EXPECT_EQ(splat_kept_for_mesh(s, c.opacity, &box), c.kept) << c.p.x << " " << c.p.y << " " << c.p.z;
    }
    EXPECT_TRUE(splat_kept_for_mesh(mesh_test_splat({100, 0, 0}, 0.1f), 0.5f, nullptr));
    // Exactly on a face of an axis-aligned box counts as inside.
    SplatCropBox aligned;
    aligned.centre = {1, 1, 1};
    aligned.size = {2, 4, 6};
    EXPECT_TRUE(splat_kept_for_mesh(mesh_test_splat({2, 1, 1}, 0.1f), 0.5f, &aligned));
    EXPECT_TRUE(splat_kept_for_mesh(mesh_test_splat({1, -1, 4}, 0.1f), 0.5f, &aligned));
    EXPECT_FALSE(splat_kept_for_mesh(mesh_test_splat({1, -1.001f, 4}, 0.1f), 0.5f, &aligned));
}
