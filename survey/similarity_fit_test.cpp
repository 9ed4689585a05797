// The control-point fits: recovered transforms, weights, failures, and the
// two-point fit with a known vertical.
#include "survey/similarity_fit.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

namespace {

// Builds a turn about the height axis, counterclockwise seen from above, so 90 degrees takes east
// to north.
glm::mat3 yaw(float deg) {
    return glm::mat3(glm::rotate(glm::mat4(1.0f), glm::radians(deg), glm::vec3(0, 0, 1)));
}

const std::vector<glm::vec3> kModel = {{0, 0, 0}, {10, 0, 1}, {0, 8, 2}, {5, 5, -3}, {-4, 6, 1}};
// A flat site: every point at one height, the common case of a levelled scan.
const std::vector<glm::vec3> kFlat = {{0, 0, 0}, {10, 0, 0}, {0, 8, 0}, {5, 5, 0}, {-4, 6, 0}};

// Applies scale, rotation and translation in the order the fit assumes, so s, r and t are the
// exact answer it should recover.
std::vector<glm::vec3> mapped(float s, const glm::mat3& r, const glm::vec3& t,
                              const std::vector<glm::vec3>& model = kModel) {
    std::vector<glm::vec3> out;
    for (const glm::vec3& m : model) out.push_back(s * (r * m) + t);
    return out;
}

// Compares entry by entry and prints the column, then the row, of a mismatch.
void expect_rotation(const glm::mat3& got, const glm::mat3& want, float tol) {
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) EXPECT_NEAR(got[c][r], want[c][r], tol) << c << "," << r;
}

}  // namespace

TEST(SimilarityFit, RecoversScaleTurnAndTranslation) {
    struct Case {
        float scale, yaw_deg;
        glm::vec3 t;
    };
    // The turns at and near 180 degrees, of either sign, bring the quaternion's w close to zero,
    // and 270 must come back as the same matrix as -90.
    const Case cases[] = {
        {2.0f, 90.0f, {500, 300, 10}}, {1.0f, 180.0f, {0, 0, 0}}, {0.5f, 179.9f, {-20, 40, 3}},
        {3.0f, -180.0f, {1, 2, 3}},    {1.5f, 0.0f, {7, 8, 9}},   {1.0f, 270.0f, {100, -50, 0}},
    };
    for (const Case& c : cases)
        for (const std::vector<glm::vec3>* model : {&kModel, &kFlat}) {
            const glm::mat3 r = yaw(c.yaw_deg);
            const SimilarityFit fit = fit_similarity(*model, mapped(c.scale, r, c.t, *model), {}, 1.0f);
            ASSERT_TRUE(fit.valid) << c.yaw_deg;
            EXPECT_NEAR(fit.scale, c.scale, 1e-4f) << c.yaw_deg;
            expect_rotation(fit.rotation, r, 1e-4f);
            // Looser than the scale check because floats near 500 are about 3e-5 apart, and errors
            // in scale and rotation carry over into the translation.
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(fit.translation[i], c.t[i], 2e-3f) << c.yaw_deg;
            EXPECT_LT(fit.rms, 2e-3f) << c.yaw_deg;
        }
}

TEST(SimilarityFit, WeightsAndHeightWeightDefaults) {
    // A perturbed set: the result depends on the weights.
    std::vector<glm::vec3> gis = mapped(2.0f, yaw(30.0f), {5, 5, 5});
    // Without this shift the points would match exactly and no choice of weights could change the
    // scale.
    gis[3] += glm::vec3(0.3f, -0.2f, 0.5f);
    const SimilarityFit ones = fit_similarity(kModel, gis, {1, 1, 1, 1, 1}, 1.0f);
    EXPECT_EQ(fit_similarity(kModel, gis, {}, 1.0f).scale, ones.scale);
    // Covers zero, negative and missing weights together; each becomes 1, so the sums are
    // identical and exact equality can be asked for.
    EXPECT_EQ(fit_similarity(kModel, gis, {0, -1, 1}, 1.0f).scale, ones.scale);
    // Pulls the fit towards the shifted point; the fifth weight is missing and counts as 1.
    EXPECT_NE(fit_similarity(kModel, gis, {1, 1, 1, 5}, 1.0f).scale, ones.scale);
    // Uses the floor value itself, which zero and negative height weights must reproduce.
    const SimilarityFit tiny = fit_similarity(kModel, gis, {}, 0.0001f);
    for (float hw : {0.0f, -3.0f}) {
        const SimilarityFit f = fit_similarity(kModel, gis, {}, hw);
        EXPECT_EQ(f.scale, tiny.scale);
        // The scale does not depend on the height weight, so this rotation check is the one that
        // exercises the floor; tolerance zero demands identical entries.
        expect_rotation(f.rotation, tiny.rotation, 0.0f);
    }
}

TEST(SimilarityFit, DegenerateSetsFail) {
    const std::vector<glm::vec3> same(4, glm::vec3(3, 4, 5));
    const std::vector<glm::vec3> gis = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}, {0, 1, 0}};
    EXPECT_FALSE(fit_similarity(same, gis, {}, 1.0f).valid);            // coincident model points
    EXPECT_FALSE(fit_similarity(gis, same, {}, 1.0f).valid);            // coincident GIS points
    // The shorter list decides the count: two model points against four GIS points leave two
    // pairs.
    EXPECT_FALSE(fit_similarity({gis[0], gis[1]}, gis, {}, 1.0f).valid);  // two pairs
    const SimilarityFit f = fit_similarity(same, gis, {}, 1.0f);
    EXPECT_EQ(f.scale, 1.0f);
    EXPECT_EQ(f.translation, glm::vec3(0.0f));
    // Exactly collinear points still fit.
    const std::vector<glm::vec3> line = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}};
    // The turn about the line itself is undetermined, so validity is checked and the rotation is
    // not.
    EXPECT_TRUE(fit_similarity(line, line, {}, 1.0f).valid);
}

TEST(SimilarityFit, EigenDecompositionOrdersValues) {
    // Two independent 2 x 2 blocks, whose eigenvalues can be worked out by hand: about 4.618 and
    // 2.382 from the first, -7.472 and 1.472 from the second.
    const double a[16] = {4, 1, 0, 0, 1, 3, 0, 0, 0, 0, -7, 2, 0, 0, 2, 1};
    double v[4], vec[16];
    eigen_decompose_symmetric_4x4(a, v, vec);
    for (int k = 0; k < 4; ++k) {
        for (int r = 0; r < 4; ++r) {
            double av = 0;
            // Row r of the matrix times eigenvector k, which must equal the eigenvalue times the
            // vector's own entry. This holds for either sign of the vector.
            for (int c = 0; c < 4; ++c) av += a[r * 4 + c] * vec[c * 4 + k];
            EXPECT_NEAR(av, v[k] * vec[r * 4 + k], 1e-10);
        }
        if (k > 0) {
            EXPECT_LE(v[k - 1], v[k]);
        }
    }
    // From the block -7, 2, 2, 1: the mean of the diagonal is -3, and the root is of 4 * 4 + 2 *
    // 2.
    EXPECT_NEAR(v[0], -7.4721359549995796, 1e-9);  // -3 - sqrt(20)
}

TEST(TwoPointFit, LevelledPairs) {
    const glm::vec3 a(0, 0, 0), b(10, 0, 0);
    // Ten units east map to twenty metres north, hence scale 2 and a quarter turn.
    const glm::vec3 ga(100, 200, 5), gb(100, 220, 5);
    for (glm::vec3 up : {glm::vec3(0, 0, 1), glm::vec3(0, 0, -1)}) {
        const SimilarityFit f = fit_two_point_level(a, b, ga, gb, up);
        ASSERT_TRUE(f.valid);
        EXPECT_NEAR(f.scale, 2.0f, 1e-5f);
        expect_rotation(f.rotation, yaw(90.0f), 1e-5f);
        EXPECT_LT(f.rms, 1e-4f);
    }
    // A tilted model vertical is levelled onto +Z first.
    const glm::vec3 tilted = glm::normalize(glm::vec3(0.0f, 0.3f, 1.0f));
    const SimilarityFit t = fit_two_point_level(a, b, ga, gb, tilted);
    ASSERT_TRUE(t.valid);
    // Looks at the vertical alone, since the heading turn about Z cannot move it.
    EXPECT_NEAR(glm::length(t.rotation * tilted - glm::vec3(0, 0, 1)), 0.0f, 1e-5f);
    // A vertical pair has no heading; a zero vertical fails.
    EXPECT_FALSE(fit_two_point_level(a, glm::vec3(0, 0, 5), ga, gb, {0, 0, 1}).valid);
    // Here the GIS pair is the vertical one, while the model pair is level.
    EXPECT_FALSE(fit_two_point_level(a, b, ga, glm::vec3(100, 200, 9), {0, 0, 1}).valid);
    EXPECT_FALSE(fit_two_point_level(a, b, ga, gb, {0, 0, 0}).valid);
    // Height mismatch shows in the rms but the fit stays valid.
    const SimilarityFit h = fit_two_point_level(a, b, ga, glm::vec3(100, 220, 7), {0, 0, 1});
    EXPECT_TRUE(h.valid);
    // The GIS ends differ by 2 in height but the level model pair maps to a level one at height 6,
    // so each end misses by about 1 and the rms is about 1.
    EXPECT_GT(h.rms, 0.5f);
}
