#include "import/splats_from_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <unordered_map>

namespace {

float dc(float colour) { return (colour - 0.5f) / 0.2820948f; }

TEST(SplatsFromPoints, EmptyCloudLeavesTheTypicalSizeAlone) {
    float typical = 42.0f;
    const SplatSet s = splats_from_points(PointSet{}, &typical);
    EXPECT_TRUE(s.splats.empty());
    EXPECT_EQ(typical, 42.0f);
}

TEST(SplatsFromPoints, OnePointEndsAtTheLargestVoxel) {
    PointSet p;
    p.positions = {glm::vec3(5.0f, -2.0f, 1.0f)};
    float typical = 0.0f;
    const SplatSet s = splats_from_points(p, &typical);
    ASSERT_EQ(s.splats.size(), 1u);
    EXPECT_FLOAT_EQ(typical, 0.00025f);
    EXPECT_FLOAT_EQ(s.splats[0].scale.x, 0.000125f);
    EXPECT_EQ(s.splats[0].scale.x, s.splats[0].scale.y);
    EXPECT_EQ(s.splats[0].scale.x, s.splats[0].scale.z);
    EXPECT_EQ(s.splats[0].position, p.positions[0]);
    EXPECT_EQ(s.splats[0].rotation, glm::vec4(0, 0, 0, 1));
    EXPECT_FLOAT_EQ(s.splats[0].opacity, 0.95f);
    EXPECT_EQ(s.shDegree, 0);
    EXPECT_TRUE(s.sh.empty());
    EXPECT_FLOAT_EQ(s.splats[0].color.x, dc(0.75f));  // no colour, no intensity, no surface to shade: grey
}

TEST(SplatsFromPoints, RegularGridGivesSplatsNearTheSpacing) {
    PointSet p;
    const float g = 0.1f;
    for (int i = 0; i < 400; ++i)
        for (int j = 0; j < 400; ++j) p.positions.emplace_back(float(i) * g, float(j) * g, 0.0f);
    float typical = 0.0f;
    const SplatSet s = splats_from_points(p, &typical);
    EXPECT_GT(typical, 0.6f * g);
    EXPECT_LT(typical, 1.6f * g);
    for (const SplatRecord& r : s.splats) {
        ASSERT_GT(r.scale.x, 0.0f);
        ASSERT_LE(r.scale.x, 0.5f * std::sqrt(32.0f) * g * 1.2f);  // half the voxel at most
    }
}

TEST(SplatsFromPoints, ColoursAndIntensities) {
    PointSet p;
    p.positions = {glm::vec3(0), glm::vec3(1), glm::vec3(2)};
    p.colors = {0xFF0000FFu, 0xFFFFFFFFu, 0xFF804020u};
    const SplatSet c = splats_from_points(p);
    EXPECT_FLOAT_EQ(c.splats[0].color.x, (1.0f - 0.5f) / 0.2820948f);
    EXPECT_FLOAT_EQ(c.splats[0].color.y, (0.0f - 0.5f) / 0.2820948f);
    EXPECT_FLOAT_EQ(c.splats[0].color.z, (0.0f - 0.5f) / 0.2820948f);
    EXPECT_FLOAT_EQ(c.splats[2].color.x, dc(32.0f / 255.0f));
    EXPECT_FLOAT_EQ(c.splats[2].color.z, dc(128.0f / 255.0f));

    // Colours win over intensities; without colours intensities stretch
    // between the 1st and 99th percentile.
    PointSet q;
    for (int i = 0; i < 1000; ++i) {
        q.positions.emplace_back(float(i), 0.0f, 0.0f);
        q.intensities.push_back(float(i));
    }
    const SplatSet s = splats_from_points(q);
    EXPECT_FLOAT_EQ(s.splats[0].color.x, dc(0.0f));    // below the 1st percentile: black
    EXPECT_FLOAT_EQ(s.splats[10].color.x, dc(0.0f));   // at it
    EXPECT_FLOAT_EQ(s.splats[999].color.x, dc(1.0f));  // above the 99th: white
    EXPECT_NEAR(s.splats[505].color.x, dc((505.0f - 10.0f) / (990.0f - 10.0f)), 1e-5f);

    // Intensities that are all the same say nothing: not black, but as
    // without intensities (two points: no surface to shade, grey).
    PointSet same;
    same.positions = {glm::vec3(0), glm::vec3(1)};
    same.intensities = {3.0f, 3.0f};
    for (const SplatRecord& r : splats_from_points(same).splats) EXPECT_FLOAT_EQ(r.color.y, dc(0.75f));

    q.colors.assign(1000, 0xFF00FF00u);
    EXPECT_FLOAT_EQ(splats_from_points(q).splats[0].color.y, dc(1.0f));
}

float grey_of(const SplatRecord& r) { return r.color.x * 0.2820948f + 0.5f; }

// Without colour or intensity the points are shaded as a lit surface: on a
// sphere, where the surface faces the light (or away from it) it is bright,
// where the light grazes it dark; a plane facing the light is bright all over.
TEST(SplatsFromPoints, ACloudWithoutColourOrIntensityIsShadedByItsSurfaces) {
    const glm::vec3 light = shading_light_direction();
    PointSet sphere;
    std::mt19937 rng(5);
    std::normal_distribution<float> gauss;
    for (int i = 0; i < 60000; ++i) {
        const glm::vec3 d = glm::normalize(glm::vec3(gauss(rng), gauss(rng), gauss(rng)));
        sphere.positions.push_back(3.0f * d);
    }
    const SplatSet s = splats_from_points(sphere);
    ASSERT_EQ(s.splats.size(), sphere.positions.size());
    float facing_min = 1.0f, grazing_max = 0.0f;
    for (size_t i = 0; i < s.splats.size(); ++i) {
        const float c = std::abs(glm::dot(glm::normalize(sphere.positions[i]), light));
        const float g = grey_of(s.splats[i]);
        ASSERT_EQ(s.splats[i].color.x, s.splats[i].color.y);  // a grey
        if (c > 0.97f) facing_min = std::min(facing_min, g);
        if (c < 0.1f) grazing_max = std::max(grazing_max, g);
    }
    EXPECT_GT(facing_min, 0.85f);
    EXPECT_LT(grazing_max, 0.5f);
    // All intensities 0, as many LAS files store them: shaded the same way.
    PointSet zero = sphere;
    zero.intensities.assign(zero.positions.size(), 0.0f);
    const SplatSet z = splats_from_points(zero);
    for (size_t i = 0; i < z.splats.size(); ++i) ASSERT_EQ(z.splats[i].color, s.splats[i].color) << i;

    PointSet plane;
    const glm::vec3 u = glm::normalize(glm::cross(light, glm::vec3(1, 0, 0))), v = glm::cross(light, u);
    for (int i = 0; i < 200; ++i)
        for (int j = 0; j < 200; ++j) plane.positions.push_back(u * (0.05f * float(i)) + v * (0.05f * float(j)));
    for (const SplatRecord& r : splats_from_points(plane).splats) ASSERT_NEAR(grey_of(r), 0.95f, 0.02f);
}

TEST(SplatsFromPoints, BrokenPositionsDoNotCrash) {
    PointSet p;
    p.positions = {glm::vec3(0), glm::vec3(NAN, 1, 1), glm::vec3(INFINITY, 0, 0), glm::vec3(1)};
    const SplatSet s = splats_from_points(p);
    EXPECT_EQ(s.splats.size(), 4u);
}

TEST(VoxelCountTable, CountsSurviveGrowth) {
    VoxelCountTable t = make_voxel_table(4096);
    std::unordered_map<uint64_t, uint32_t> ref;
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200000; ++i) {
        const uint64_t key = rng() % 30000 * 0x9E3779B97F4A7C15ull >> 1;  // never all bits set
        count_voxel(t, key);
        ++ref[key];
    }
    EXPECT_EQ(t.occupied, ref.size());
    EXPECT_GE(t.keys.size() * 7, t.occupied * 10);
    for (const auto& [k, n] : ref) ASSERT_EQ(voxel_count(t, k), n);
    EXPECT_EQ(voxel_count(t, 12345), 0u);
    EXPECT_EQ(t.keys.size() & (t.keys.size() - 1), 0u);
}

TEST(VoxelKey, PacksTwentyOneBitsPerAxis) {
    const glm::vec3 lo(0.0f);
    EXPECT_EQ(voxel_key(glm::vec3(1.5f, 2.5f, 3.5f), lo, 1.0), 1u + (2ull << 21) + (3ull << 42));
    EXPECT_EQ(voxel_key(glm::vec3(float(1 << 21) + 4.0f, 0, 0), lo, 1.0), 4u);  // truncated to the low bits
    EXPECT_EQ(voxel_key(glm::vec3(NAN, -5.0f, 0), lo, 1.0), 0u);
}

}  // namespace
