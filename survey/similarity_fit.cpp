/*
 * Turns matched model and GIS points into one scale, rotation and translation, by two routes that
 * share the result struct but no state. With three or more pairs, fit_similarity centres both
 * sets, sums their products into a 4 x 4 matrix, has eigen_decompose_symmetric_4x4 diagonalise it
 * and reads the top eigenvector as a quaternion. With two pairs and a vertical,
 * fit_two_point_level composes a tilt with a turn about Z. Both work out the translation after
 * scale and rotation, which it depends on, and then measure the residual. A failure returns a
 * default struct, so callers must check valid first.
 */
#include "survey/similarity_fit.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

void eigen_decompose_symmetric_4x4(const double in[16], double values[4], double vectors[16]) {
    double a[4][4], v[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a[r][c] = in[r * 4 + c];
            v[r][c] = r == c ? 1.0 : 0.0;
        }
    // Cyclic Jacobi sweeps; each rotation zeroes one off-diagonal pair.
    for (int sweep = 0; sweep < 64; ++sweep) {
        double off = 0.0;
        for (int r = 0; r < 4; ++r)
            for (int c = r + 1; c < 4; ++c) off += a[r][c] * a[r][c];
        if (off < 1e-300) break;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q) {
                // A zero entry needs no rotation and would divide by zero in theta.
                if (a[p][q] == 0.0) continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                // The smaller of the two possible tangents keeps the turn within 45 degrees, which
                // the convergence of the sweeps relies on. For the block 4, 1, 1, 3 theta is -0.5
                // and t about -0.618, and the diagonal becomes 4.618 and 2.382.
                const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                // Columns first, then rows: both halves are needed to keep a symmetric with its
                // eigenvalues unchanged. The old pair is copied out because both updates read it.
                for (int k = 0; k < 4; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 4; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                // v takes the column half alone, so its column k stays paired with a[k][k].
                for (int k = 0; k < 4; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
    }
    int order[4] = {0, 1, 2, 3};
    // Indices are sorted instead of values so that each eigenvector can follow its eigenvalue.
    std::sort(order, order + 4, [&](int x, int y) { return a[x][x] < a[y][y]; });
    for (int k = 0; k < 4; ++k) {
        values[k] = a[order[k]][order[k]];
        for (int r = 0; r < 4; ++r) vectors[r * 4 + k] = v[r][order[k]];
    }
}

namespace {

// Expects a unit quaternion; any other length would distort the matrix. Each term is a product of
// two components, so q and -q give the same rotation and the eigenvector's arbitrary sign does no
// harm.
glm::mat3 quaternion_rotation(double w, double x, double y, double z) {
    glm::mat3 r;
    // glm is column-major: r[column][row].
    r[0][0] = float(1 - 2 * (y * y + z * z));
    r[1][0] = float(2 * (x * y - w * z));
    r[2][0] = float(2 * (x * z + w * y));
    r[0][1] = float(2 * (x * y + w * z));
    r[1][1] = float(1 - 2 * (x * x + z * z));
    r[2][1] = float(2 * (y * z - w * x));
    r[0][2] = float(2 * (x * z - w * y));
    r[1][2] = float(2 * (y * z + w * x));
    r[2][2] = float(1 - 2 * (x * x + y * y));
    return r;
}

}  // namespace

SimilarityFit fit_similarity(const std::vector<glm::vec3>& model, const std::vector<glm::vec3>& gis,
                             const std::vector<float>& weights, float height_weight) {
    const SimilarityFit failed;
    const size_t n = std::min(model.size(), gis.size());
    if (n < 3) return failed;
    const float hw = std::max(0.0001f, height_weight);
    // The root is applied to both sets, so a product of two heights carries the full weight: with
    // 0.25, h is 0.5 and the z-z sum is scaled by 0.25, a mixed x-z sum by 0.5.
    const float h = std::sqrt(hw);
    std::vector<float> w(n);
    // A weight of zero therefore does not drop a pair; to leave one out, the caller must remove it
    // from both lists.
    for (size_t i = 0; i < n; ++i) w[i] = (i < weights.size() && weights[i] > 0.0f) ? weights[i] : 1.0f;

    float total = 0.0f;
    glm::vec3 cm(0.0f), cg(0.0f), cmh(0.0f), cgh(0.0f);
    const glm::vec3 hs(1.0f, 1.0f, h);
    for (size_t i = 0; i < n; ++i) {
        total += w[i];
        cm += w[i] * model[i];
        cg += w[i] * gis[i];
        cmh += w[i] * (model[i] * hs);
        cgh += w[i] * (gis[i] * hs);
    }
    if (total < 1e-12f) return failed;
    cm /= total;
    cg /= total;
    cmh /= total;
    cgh /= total;

    // Row j is the model axis and column k the GIS axis; swapping them would yield the inverse
    // rotation.
    float s[3][3] = {};
    for (size_t i = 0; i < n; ++i) {
        const glm::vec3 a = model[i] * hs - cmh;
        const glm::vec3 b = gis[i] * hs - cgh;
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) s[j][k] += w[i] * a[j] * b[k];
    }
    const double sxx = s[0][0], sxy = s[0][1], sxz = s[0][2];
    const double syx = s[1][0], syy = s[1][1], syz = s[1][2];
    const double szx = s[2][0], szy = s[2][1], szz = s[2][2];
    const double nm[16] = {
        sxx + syy + szz, syz - szy,        szx - sxz,        sxy - syx,
        syz - szy,       sxx - syy - szz,  sxy + syx,        szx + sxz,
        szx - sxz,       sxy + syx,        -sxx + syy - szz, syz + szy,
        sxy - syx,       szx + sxz,        syz + szy,        -sxx - syy + szz,
    };
    // The optimal rotation is the eigenvector of the largest (signed)
    // eigenvalue; a full decomposition finds it whatever the turn, a half
    // turn included.
    double values[4], vectors[16];
    eigen_decompose_symmetric_4x4(nm, values, vectors);
    // Eigenvalues ascend, so column 3 belongs to the largest; its entries are w, x, y, z, the
    // order in which nm is laid out.
    double q[4] = {vectors[3], vectors[7], vectors[11], vectors[15]};
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // Written as a negation so that a NaN length fails too.
    if (!(len > 0.0)) return failed;
    for (double& c : q) c /= len;
    const glm::mat3 r = quaternion_rotation(q[0], q[1], q[2], q[3]);

    float dm = 0.0f, dg = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const glm::vec3 a = model[i] - cm, b = gis[i] - cg;
        dm += w[i] * glm::dot(a, a);
        dg += w[i] * glm::dot(b, b);
    }
    // Coincident points on either side leave no scale to fit.
    if (dm < 1e-12f || dg < 1e-12f) return failed;

    SimilarityFit fit;
    // The ratio of the spreads about the centroids does not depend on the rotation: GIS offsets
    // twice as long give dg / dm = 4 and a scale of 2.
    fit.scale = std::sqrt(dg / dm);
    fit.rotation = r;
    // Sends the model centroid exactly onto the GIS centroid, using the centroids with unscaled
    // heights.
    fit.translation = cg - fit.scale * (r * cm);
    float err = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const glm::vec3 e = fit.scale * (r * model[i]) + fit.translation - gis[i];
        err += w[i] * glm::dot(e, e);
    }
    fit.rms = std::sqrt(err / total);
    fit.valid = true;
    return fit;
}

SimilarityFit fit_two_point_level(const glm::vec3& model_a, const glm::vec3& model_b, const glm::vec3& gis_a,
                                  const glm::vec3& gis_b, const glm::vec3& vertical) {
    const SimilarityFit failed;
    glm::vec3 u = vertical;
    if (glm::length(u) < 1e-6f) return failed;
    u = glm::normalize(u);
    // A downward vertical is flipped, so the levelling turn is at most 90 degrees.
    if (u.z < 0.0f) u = -u;
    glm::mat3 level(1.0f);
    // This is u cross +Z, the axis that carries u onto +Z. Its length is the sine of the tilt;
    // near zero it cannot be normalised, and level stays the identity.
    const glm::vec3 axis(u.y, -u.x, 0.0f);
    if (glm::length(axis) > 1e-7f) {
        // Rounding can leave u.z just above 1, where acos would return NaN.
        const float angle = std::acos(std::clamp(u.z, -1.0f, 1.0f));
        level = glm::mat3(glm::rotate(glm::mat4(1.0f), angle, glm::normalize(axis)));
    }
    const glm::vec3 d = level * (model_b - model_a);
    const glm::vec3 g = gis_b - gis_a;
    const float dl = glm::length(d), gl = glm::length(g);
    if (dl < 1e-6f || gl < 1e-9f) return failed;
    // Heading comes from the horizontal part alone, so a pair 10 units long needs at least 0.0001
    // of horizontal run.
    if (std::sqrt(d.x * d.x + d.y * d.y) < 1e-5f * dl) return failed;
    if (std::sqrt(g.x * g.x + g.y * g.y) < 1e-5f * gl) return failed;
    const float theta = std::atan2(g.y, g.x) - std::atan2(d.y, d.x);
    const glm::mat3 heading(glm::rotate(glm::mat4(1.0f), theta, glm::vec3(0.0f, 0.0f, 1.0f)));
    SimilarityFit fit;
    // Levelling acts first; the heading then turns about Z and leaves the levelled vertical in
    // place.
    fit.rotation = heading * level;
    fit.scale = gl / glm::length(model_b - model_a);
    // Matching the midpoints splits any misfit evenly between the two ends.
    fit.translation = (gis_a + gis_b) * 0.5f - fit.scale * (fit.rotation * ((model_a + model_b) * 0.5f));
    const glm::vec3 ea = fit.scale * (fit.rotation * model_a) + fit.translation - gis_a;
    const glm::vec3 eb = fit.scale * (fit.rotation * model_b) + fit.translation - gis_b;
    fit.rms = std::sqrt((glm::dot(ea, ea) + glm::dot(eb, eb)) * 0.5f);
    fit.valid = true;
    return fit;
}
