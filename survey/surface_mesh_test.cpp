/*
 * Exercises the path from splats to mesh: which splats are kept, how the density grid is sized,
 * how the iso surface is extracted, how small pieces are dropped, and the build as a whole.
 * Geometry is judged by properties, such as closed edges, agreeing windings and distance from the
 * origin, rather than against stored meshes. The worker-count tests take a one-worker run as the
 * reference and compare runs with other counts to it byte by byte. The noise and the shuffle start
 * from fixed seeds, so they repeat from run to run.
 */
#include "survey/surface_mesh.h"

#include <cmath>
#include <cstring>
#include <tuple>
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
            // The modulo closes the triangle: for e = 2 the edge runs from corner 2 back to corner
            // 0.
            const uint32_t a = m.indices[t + size_t(e)], b = m.indices[t + size_t(e + 1) % 3];
            ++c.directed[{a, b}];
            // Ordering the pair makes (7, 3) and (3, 7) one key, so two triangles that walk a
            // shared edge in opposite directions add up to 2 here and to 1 under each directed
            // key.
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
        // The cross product follows the winding, so a negative dot product would mean a triangle
        // facing against its own vertex normals. Zero is let through because a sliver without area
        // has no direction.
        EXPECT_GE(glm::dot(m.normals[a] + m.normals[b] + m.normals[c], cross), 0.0f) << t / 3;
    }
    const EdgeCounts edges = count_edges(m);
    // An edge used once would be the rim of a hole, and one used three or more times a place where
    // sheets meet.
    for (const auto& [edge, n] : edges.undirected) ASSERT_EQ(n, 2) << edge.first << "-" << edge.second;
    // Neighbours wound alike cross their shared edge in opposite directions, so a directed edge
    // seen twice means one of the two is flipped.
    for (const auto& [edge, n] : edges.directed) ASSERT_EQ(n, 1) << "windings disagree across an edge";
    // Normals point away from the dense inside, and the surface sits near the ball's rim.
    int outward = 0;
    for (size_t i = 0; i < m.positions.size(); ++i) {
        EXPECT_NEAR(glm::length(m.normals[i]), 1.0f, 1e-4f);
        EXPECT_NEAR(glm::length(m.positions[i]), 1.0f, 0.2f);
        // The ball is centred on the origin, so a vertex position doubles as the outward direction
        // there.
        if (glm::dot(m.normals[i], m.positions[i]) > 0.0f) ++outward;
    }
    EXPECT_EQ(outward, int(m.positions.size()));
}

TEST(SurfaceMesh, NothingToMeshGivesTheEmptyMeshAndLeavesTheVoxelAlone) {
    std::vector<SplatRecord> faint = ball_splats();
    for (SplatRecord& s : faint) s.opacity = 0.049f;
    // Three ways to end up without a surface: no splats, a single splat whose bounds are flat, and
    // a full ball whose opacities all lie just below the 0.05 limit.
    const std::vector<std::vector<SplatRecord>> cases = {{}, {mesh_test_splat({1, 2, 3}, 0.1f)}, faint};
    for (const auto& splats : cases) {
        // A value no sizing could produce, so any write to it shows up in the check below.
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
    // One bit short and with all its bits set: if this mask were applied, at most one splat would
    // remain, so a surface proves that it was ignored.
    wrong_length.resize(splats.size() - 1);
    for (size_t i = 0; i + 1 < splats.size(); ++i) wrong_length.set(i);
    EXPECT_FALSE(build_surface_mesh(splats, wrong_length, mesh_test_params(0.1f), nullptr, 1.0f).empty());
    float voxel = 0.0f;
    // Scale and voxel both double, so the grid has the same proportions as at 0.1 and scale 1; the
    // radius to expect and its tolerance double with them.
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
        // The vertices zigzag between y and y + 1, with i / 2 as a whole-number step in x. Each
        // triangle takes three consecutive vertices and shares two with the next, so n triangles
        // need n + 2 vertices and form one piece.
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
    // The limit is exclusive: a piece of exactly 199 triangles survives a minimum of 199, and at
    // 200 it goes while the strip of 200 stays.
    remove_small_islands(kept_all, 199);
    EXPECT_EQ(kept_all.indices, m.indices);
    remove_small_islands(m, 200);
    ASSERT_EQ(m.indices.size(), 600u);
    EXPECT_EQ(m.positions.size(), 202u);
    // The surviving strip started at vertex 201 (199 + 2 came before it), so a first index of 0
    // shows that the indices were renumbered along with the vertices.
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
            // The arithmetic stays in float here and the voxel is rounded to float after each
            // step, because a last-bit difference could tip a ceil and change the number of tries.
            for (float e : {1.0f, 2.0f, 3.0f}) total *= std::ceil((e + 4.0f * float(v)) / float(v)) + 1;
            if (total <= double(cap)) return tries;
            // One correction is often not enough, since the margin nodes and the rounding up do
            // not shrink with the voxel. With a cap of 6000, the first 13 * 21 * 29 = 7917 nodes
            // raise the voxel to about 0.1385, which still needs 13 * 20 * 27 = 7020.
            v = double(float(v * std::cbrt(total / double(cap)) * 1.01));
        }
    };
    int64_t cap8 = 0, cap9 = 0;
    double v8 = 0, v = 0;
    // The search stays above 216 = 6 * 6 * 6, the smallest grid there is; for a cap below that the
    // sizing loop would never return.
    for (int64_t cap = 6000; cap > 216 && (!cap8 || !cap9); --cap) {
        const int tries = sizings(cap, v);
        if (tries == 8 && !cap8) cap8 = cap, v8 = v;
        if (tries == 9 && !cap9) cap9 = cap;
    }
    // Guards the checks below against running with a cap of 0 if the search found no match.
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
    // A single flat axis is enough to fail, and so is a voxel below 1e-6, even with plenty of
    // nodes allowed.
    EXPECT_FALSE(estimate_mesh_grid({0, 0, 0}, {1, 0, 1}, 0.125f, 1'000'000, m, &untouched));
    EXPECT_FALSE(estimate_mesh_grid({0, 0, 0}, {1, 1, 1}, 1e-7f, 1'000'000, m, &untouched));
}

TEST(SurfaceMesh, CropBoxAndOpacityDecideWhichSplatsAreKept) {
    SplatCropBox box;
    box.centre = {1, 1, 1};
    // The half sizes are 1, 2 and 3, so the cases step just inside or just outside those distances
    // along the turned axes.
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
    // The last case shows that the two tests are independent: switching the box off does not lift
    // the opacity limit.
    for (const Case& c : cases) {
        box.enabled = c.enabled;
        SplatRecord s = mesh_test_splat(c.p, 0.1f);
        EXPECT_EQ(splat_kept_for_mesh(s, c.opacity, &box), c.kept) << c.p.x << " " << c.p.y << " " << c.p.z;
    }
    EXPECT_TRUE(splat_kept_for_mesh(mesh_test_splat({100, 0, 0}, 0.1f), 0.5f, nullptr));
    // Exactly on a face of an axis-aligned box counts as inside.
    SplatCropBox aligned;
    // Small whole numbers are exact in float, so these points hit the faces precisely: (1, -1, 4)
    // is offset by -2 in y and 3 in z, exactly half of 4 and 6. On turned axes rounding could push
    // them to either side.
    aligned.centre = {1, 1, 1};
    aligned.size = {2, 4, 6};
    EXPECT_TRUE(splat_kept_for_mesh(mesh_test_splat({2, 1, 1}, 0.1f), 0.5f, &aligned));
    EXPECT_TRUE(splat_kept_for_mesh(mesh_test_splat({1, -1, 4}, 0.1f), 0.5f, &aligned));
    EXPECT_FALSE(splat_kept_for_mesh(mesh_test_splat({1, -1.001f, 4}, 0.1f), 0.5f, &aligned));
}

namespace {

// A density grid with lumps and pleats of every size: a few Gaussian blobs,
// a rolling sheet and some noise, so most cube cases and every kind of
// shared edge turn up.
struct TestGrid {
    int32_t n[3] = {37, 29, 23};
    glm::vec3 origin{-1.0f, -0.5f, 0.25f};
    float voxel = 0.1f;
    std::vector<float> rho;
};

TestGrid lumpy_grid() {
    TestGrid g;
    g.rho.resize(size_t(g.n[0]) * size_t(g.n[1]) * size_t(g.n[2]));
    uint32_t noise = 12345;
    for (int32_t k = 0; k < g.n[2]; ++k)
        for (int32_t j = 0; j < g.n[1]; ++j)
            for (int32_t i = 0; i < g.n[0]; ++i) {
                const glm::vec3 p(float(i) * 0.1f, float(j) * 0.1f, float(k) * 0.1f);
                float d = std::exp(-glm::dot(p - glm::vec3(1.2f, 1.0f, 1.1f), p - glm::vec3(1.2f, 1.0f, 1.1f)) * 4.0f);
                d += 0.8f * std::exp(-glm::dot(p - glm::vec3(2.6f, 1.8f, 0.9f), p - glm::vec3(2.6f, 1.8f, 0.9f)) * 9.0f);
                // Distance in z from a wavy height around 0.4. The term below falls to 0.5 at
                // about 0.107 from the sheet, so at iso 0.5 its two sides lie roughly one voxel
                // either way.
                const float sheet = p.z - 0.4f - 0.15f * std::sin(p.x * 3.0f) * std::cos(p.y * 4.0f);
                d += std::exp(-sheet * sheet * 60.0f);
                // Unsigned overflow wraps by definition, which gives the same sequence on every
                // platform. The shift keeps the upper 24 bits, which a float holds exactly, so the
                // noise adds between 0 and 0.15.
                noise = noise * 1664525u + 1013904223u;
                d += 0.15f * float(noise >> 8) / float(1u << 24);
                // Empty on the outer nodes, so every piece of surface closes.
                if (i == 0 || j == 0 || k == 0 || i + 1 == g.n[0] || j + 1 == g.n[1] || k + 1 == g.n[2]) d = 0.0f;
                g.rho[(size_t(k) * size_t(g.n[1]) + size_t(j)) * size_t(g.n[0]) + size_t(i)] = d;
            }
    return g;
}

}  // namespace

TEST(SurfaceMesh, MarchingCubesGiveOneClosedMeshWhateverTheWorkerCount) {
    const TestGrid g = lumpy_grid();
    const float iso = 0.5f;
    SurfaceMesh one;
    extract_iso_surface(g.rho, g.n, g.origin, g.voxel, iso, one, nullptr, 1);
    ASSERT_GT(one.indices.size(), 3000u);
    // Closed and welded: every edge in two triangles, no triangle repeating
    // a vertex and no two vertices in one place. (On a field this rough the
    // winding follows each triangle's own normals, so it is not checked.)
    const EdgeCounts edges = count_edges(one);
    for (const auto& [edge, count] : edges.undirected) ASSERT_EQ(count, 2) << edge.first << "-" << edge.second;
    std::map<std::tuple<float, float, float>, int> places;
    // The key compares coordinates exactly, so this catches a grid edge that was given two
    // vertices instead of one shared vertex.
    for (const glm::vec3& p : one.positions) ASSERT_EQ(++places[std::make_tuple(p.x, p.y, p.z)], 1);
    for (size_t t = 0; t < one.indices.size(); t += 3)
        ASSERT_TRUE(one.indices[t] != one.indices[t + 1] && one.indices[t + 1] != one.indices[t + 2] &&
                    one.indices[t] != one.indices[t + 2]);
    // Three workers and all of them give the same mesh, to the bit.
    for (unsigned workers : {3u, 0u}) {
        SurfaceMesh many;
        std::atomic<float> progress{0.45f};
        extract_iso_surface(g.rho, g.n, g.origin, g.voxel, iso, many, &progress, workers);
        EXPECT_EQ(progress.load(), 0.85f);
        ASSERT_EQ(many.indices, one.indices) << workers;
        ASSERT_EQ(many.positions.size(), one.positions.size());
        // Comparing bytes is stricter than comparing floats, as it tells 0 from -0. The size check
        // before it must stay an ASSERT, or the comparison could read past the shorter array.
        EXPECT_EQ(0, std::memcmp(many.positions.data(), one.positions.data(), one.positions.size() * sizeof(glm::vec3)));
        EXPECT_EQ(0, std::memcmp(many.normals.data(), one.normals.data(), one.normals.size() * sizeof(glm::vec3)));
    }
    // A grid handed over to be dropped behind the marching cubes gives the
    // same mesh too: no layer goes while a block still reads it.
    for (unsigned workers : {1u, 3u, 0u}) {
        // A fresh copy for each round, because the call empties the grid it is handed and g.rho is
        // needed again.
        std::vector<float> grid = g.rho;
        SurfaceMesh consumed;
        extract_iso_surface(std::move(grid), g.n, g.origin, g.voxel, iso, consumed, nullptr, workers);
        EXPECT_TRUE(grid.empty());
        ASSERT_EQ(consumed.indices, one.indices) << workers;
        ASSERT_EQ(consumed.positions.size(), one.positions.size());
        EXPECT_EQ(0, std::memcmp(consumed.positions.data(), one.positions.data(), one.positions.size() * sizeof(glm::vec3)));
        EXPECT_EQ(0, std::memcmp(consumed.normals.data(), one.normals.data(), one.normals.size() * sizeof(glm::vec3)));
    }
    // A grid of the wrong size gives nothing.
    SurfaceMesh none;
    // Claims one layer more than the density holds, 37 * 29 = 1073 nodes too many.
    const int32_t wrong[3] = {g.n[0], g.n[1], g.n[2] + 1};
    extract_iso_surface(g.rho, wrong, g.origin, g.voxel, iso, none);
    EXPECT_TRUE(none.positions.empty() && none.indices.empty());
}

TEST(SurfaceMesh, TheWholeBuildIsTheSameToTheBitWhateverTheWorkerCount) {
    // Four layers of the terrain sheet, a little apart, in a shuffled order:
    // every grid node sums the kernels of splats from many parts of the list.
    std::vector<SplatRecord> splats;
    for (int layer = 0; layer < 4; ++layer)
        for (SplatRecord s : terrain_splats()) {
            // The top layer is raised by 0.033, less than half a voxel of 0.08, so the layers
            // blend into shared nodes instead of forming separate sheets.
            s.position.z += 0.011f * float(layer);
            splats.push_back(s);
        }
    uint32_t noise = 3;
    // A Fisher-Yates shuffle: entry i swaps with one at 0..i. Float sums depend on the order of
    // their terms, so scattering neighbouring splats across the list exposes a sum whose order
    // varies with the worker count.
    for (size_t i = splats.size() - 1; i > 0; --i) {
        noise = noise * 1664525u + 1013904223u;
        std::swap(splats[i], splats[size_t(noise >> 8) % (i + 1)]);
    }
    const SurfaceMeshParams params = mesh_test_params(0.08f);
    const SurfaceMesh one = build_surface_mesh(splats, PointMask{}, params, nullptr, 1.0f, nullptr, nullptr, 1);
    // Without a sizeable mesh the comparisons below could pass on empty arrays and prove nothing.
    ASSERT_GT(one.indices.size(), 3000u);
    for (unsigned workers : {3u, 0u}) {
        const SurfaceMesh many = build_surface_mesh(splats, PointMask{}, params, nullptr, 1.0f, nullptr, nullptr, workers);
        ASSERT_EQ(many.indices, one.indices) << workers;
        ASSERT_EQ(many.positions.size(), one.positions.size());
        EXPECT_EQ(0, std::memcmp(many.positions.data(), one.positions.data(), one.positions.size() * sizeof(glm::vec3)))
            << workers;
        EXPECT_EQ(0, std::memcmp(many.normals.data(), one.normals.data(), one.normals.size() * sizeof(glm::vec3)))
            << workers;
    }
}
