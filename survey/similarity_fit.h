#pragma once
// The similarity transform GIS = scale * R * model + t that best maps picked
// scene points onto surveyed, projected points (metres, reduced by a local
// origin). Pure functions; they never touch the scene.
//
// Component 0 is easting, 1 northing, 2 height; the model's z is its vertical.

#include <vector>

#include <glm/glm.hpp>

struct SimilarityFit {
    float scale = 1.0f;            // scene units to metres
    glm::mat3 rotation{1.0f};      // column by column
    glm::vec3 translation{0.0f};
    float rms = 0.0f;              // root-mean-square residual of the fit itself
    bool valid = false;
};

// Weighted absolute orientation (unit quaternions) over the first
// min(model, gis) pairs. Weights not above 0, or missing, count as 1; heights
// enter the orientation with the height weight (floored at 0.0001) but the
// scale with full weight. Fails (valid false, identity) with fewer than three
// pairs, or when the model or the GIS points all coincide (spread below 1e-12).
SimilarityFit fit_similarity(const std::vector<glm::vec3>& model, const std::vector<glm::vec3>& gis,
                             const std::vector<float>& weights, float height_weight);

// Two points and a known vertical (model coordinates, either sign): levels
// the vertical onto +Z, then takes heading, scale and position from the pair.
// Fails on a zero vertical, coincident points or a pair that is nearly
// vertical in either frame.
SimilarityFit fit_two_point_level(const glm::vec3& model_a, const glm::vec3& model_b, const glm::vec3& gis_a,
                                  const glm::vec3& gis_b, const glm::vec3& vertical);

// Jacobi eigen decomposition of a symmetric 4 x 4 matrix (row major) in
// double: eigenvalues ascending, eigenvector k in column k of vectors.
void eigen_decompose_symmetric_4x4(const double a[16], double values[4], double vectors[16]);
