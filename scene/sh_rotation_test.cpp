#include "scene/sh_rotation.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

namespace {

float from_bits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// The band's function at a direction for one channel's coefficients.
float band_value(int first_basis, int n, const float* coeff, const glm::vec3& d) {
    const auto y = sh_basis_16(d.x, d.y, d.z);
    float v = 0.0f;
    for (int k = 0; k < n; ++k) v += coeff[k] * y[size_t(first_basis + k)];
    return v;
}

glm::mat3 rotation_about(float degrees, glm::vec3 axis) {
    return glm::mat3(glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::normalize(axis)));
}

}  // namespace

TEST(HalfFloat, GoldenConversions) {
    struct Case {
        float in;
        uint16_t out;
    } cases[] = {
        {1.0f, 0x3C00},
        {1.00048828125f, 0x3C01},  // halfway between 0x3C00 and 0x3C01: away from zero
        {-1.00048828125f, 0xBC01},
        {70000.0f, 0x7C00},        // beyond the range: infinity, not 65504
        {-70000.0f, 0xFC00},
        {65504.0f, 0x7BFF},
        {65520.0f, 0x7C00},        // rounds up past the largest half
        {-1e-9f, 0x8000},          // below every subnormal: signed zero
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {0.5f, 0x3800},
        {-2.0f, 0xC000},
        {6.103515625e-05f, 0x0400},       // smallest normal half
        {5.9604644775390625e-08f, 0x0001},  // smallest subnormal half
        {2.98023223876953125e-08f, 0x0001},  // half of the smallest subnormal: away from zero
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {-std::numeric_limits<float>::infinity(), 0xFC00},
    };
    for (const Case& c : cases) EXPECT_EQ(float_to_half(c.in), c.out) << c.in;
}

TEST(HalfFloat, NanStaysNanWithItsSign) {
    uint16_t h = float_to_half(from_bits(0xFFC00000u));
    EXPECT_EQ(h & 0xFC00, 0xFC00);
    EXPECT_NE(h & 0x03FF, 0);
    // A payload only in the low float bits still gives a NaN, not infinity.
    h = float_to_half(from_bits(0x7F800001u));
    EXPECT_EQ(h, 0x7C01);
    EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
}

TEST(HalfFloat, EveryFiniteHalfRoundTrips) {
    for (uint32_t h = 0; h < 0x10000u; ++h) {
        if ((h & 0x7C00u) == 0x7C00u && (h & 0x3FFu) != 0) continue;  // NaN payloads
        EXPECT_EQ(float_to_half(half_to_float(uint16_t(h))), h) << std::hex << h;
    }
    EXPECT_EQ(half_to_float(0x0001), 5.9604644775390625e-08f);
    EXPECT_EQ(half_to_float(0x03FF), 6.0975551605224609375e-05f);
    EXPECT_EQ(half_to_float(0xC000), -2.0f);
}

TEST(ShRotation, NinetyDegreesAboutZTurnsBandOne) {
    // Columns (0,1,0), (-1,0,0), (0,0,1).
    const glm::mat3 r(0, 1, 0, -1, 0, 0, 0, 0, 1);
    const ShRotation rot = build_sh_rotation(r);
    const float want[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(rot.m[size_t(i)], want[i], 1e-5f) << i;

    SplatSH block;
    for (int c = 0; c < 3; ++c) {
        float_to_sh_half(block, 0, c, 1.0f);
        float_to_sh_half(block, 1, c, 2.0f);
        float_to_sh_half(block, 2, c, 3.0f);
    }
    rotate_sh_coefficients(block, 1, rot);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(sh_half_to_float(block, 0, c), 3.0f, 2e-3f);
        EXPECT_NEAR(sh_half_to_float(block, 1, c), 2.0f, 2e-3f);
        EXPECT_NEAR(sh_half_to_float(block, 2, c), -1.0f, 2e-3f);
    }
}

TEST(ShRotation, IdentityGivesIdentityBands) {
    const ShRotation rot = build_sh_rotation(glm::mat3(1.0f));
    struct {
        int at, n;
    } bands[] = {{kShBand1At, 3}, {kShBand2At, 5}, {kShBand3At, 7}};
    for (auto b : bands)
        for (int i = 0; i < b.n; ++i)
            for (int j = 0; j < b.n; ++j)
                EXPECT_NEAR(rot.m[size_t(b.at + i * b.n + j)], i == j ? 1.0f : 0.0f, 1e-5f);

    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    SplatSH block;
    for (int k = 0; k < 15; ++k)
        for (int c = 0; c < 3; ++c) float_to_sh_half(block, k, c, u(rng));
    SplatSH before = block;
    rotate_sh_coefficients(block, 3, rot);
    for (int i = 0; i < 45; ++i)
        EXPECT_NEAR(half_to_float(block.half[i]), half_to_float(before.half[i]), 1e-3f) << i;
}

TEST(ShRotation, RotatedBandsMatchTheTurnedFunction) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const glm::mat3 rotations[] = {rotation_about(37.0f, {1, 2, 3}), rotation_about(-120.0f, {0, 1, 0}),
                                   rotation_about(90.0f, {1, 0, 0}), rotation_about(200.0f, {-1, 0.5f, 2})};
    struct {
        int first_basis, at, n;
    } bands[] = {{1, kShBand1At, 3}, {4, kShBand2At, 5}, {9, kShBand3At, 7}};
    for (const glm::mat3& m : rotations) {
        const ShRotation rot = build_sh_rotation(m);
        for (auto b : bands) {
            float old[7], now[7];
            for (int k = 0; k < b.n; ++k) old[k] = u(rng);
            for (int i = 0; i < b.n; ++i) {
                now[i] = 0.0f;
                for (int j = 0; j < b.n; ++j) now[i] += rot.m[size_t(b.at + i * b.n + j)] * old[j];
            }
            for (int s = 0; s < 20; ++s) {
                glm::vec3 d = glm::normalize(glm::vec3(u(rng), u(rng), u(rng)));
                float after = band_value(b.first_basis, b.n, now, d);
                float before = band_value(b.first_basis, b.n, old, glm::transpose(m) * d);
                EXPECT_NEAR(after, before, 2e-4f) << "band of size " << b.n;
            }
        }
    }
}

TEST(ShRotation, DegreeLimitsTheBandsTouched) {
    const ShRotation rot = build_sh_rotation(rotation_about(50.0f, {0.3f, -1, 0.2f}));
    SplatSH block;
    for (int i = 0; i < 48; ++i) block.half[i] = float_to_half(0.01f * float(i + 1));
    const SplatSH before = block;

    SplatSH d1 = block;
    rotate_sh_coefficients(d1, 1, rot);
    EXPECT_NE(std::memcmp(d1.half, before.half, 9 * 2), 0);
    for (int i = 9; i < 48; ++i) EXPECT_EQ(d1.half[i], before.half[i]) << i;

    SplatSH d0 = block;
    rotate_sh_coefficients(d0, 0, rot);
    EXPECT_EQ(std::memcmp(d0.half, before.half, 96), 0);

    SplatSH d3 = block;
    rotate_sh_coefficients(d3, 3, rot);
    for (int i = 45; i < 48; ++i) EXPECT_EQ(d3.half[i], before.half[i]) << i;
    EXPECT_NE(std::memcmp(d3.half + 24, before.half + 24, 21 * 2), 0);
}
