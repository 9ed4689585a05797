#include "scene/sh_rotation.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

struct Band {
    int first_basis;  // index in sh_basis_16
    int first_coeff;  // coefficient index in the block
    int size;
    int at;           // place in ShRotation::m
};
constexpr Band kBands[3] = {{1, 0, 3, kShBand1At}, {4, 3, 5, kShBand2At}, {9, 8, 7, kShBand3At}};

// 16 directions on a golden-angle spiral: spread evenly enough that the
// least-squares fit of every band is well conditioned.
struct SampleDirections {
    glm::dvec3 d[16];
    SampleDirections() {
        const double pi = 3.14159265358979323846;
        for (int i = 0; i < 16; ++i) {
            double y = 1.0 - (2.0 * i + 1.0) / 16.0;
            double r = std::sqrt(1.0 - y * y);
            double phi = i * (3.0 - std::sqrt(5.0)) * pi;
            d[i] = glm::dvec3(r * std::cos(phi), y, r * std::sin(phi));
        }
    }
};
const SampleDirections kSamples;

// Fits the band's matrix X with f_new(d) = f_old(M^T d) over the samples.
void fit_sh_band_matrix(const Band& band, const glm::dmat3& m_columns, ShRotation& out) {
    const int n = band.size;
    double a[16][7] = {}, b[16][7] = {};
    for (int s = 0; s < 16; ++s) {
        const glm::dvec3 d = kSamples.d[s];
        // M^T d: component i is column i of the matrix dotted with d.
        const glm::dvec3 rd(glm::dot(m_columns[0], d), glm::dot(m_columns[1], d), glm::dot(m_columns[2], d));
        const auto ya = sh_basis_16(float(d.x), float(d.y), float(d.z));
        const auto yb = sh_basis_16(float(rd.x), float(rd.y), float(rd.z));
        for (int k = 0; k < n; ++k) {
            a[s][k] = ya[size_t(band.first_basis + k)];
            b[s][k] = yb[size_t(band.first_basis + k)];
        }
    }
    double p[7][7] = {}, q[7][7] = {};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int s = 0; s < 16; ++s) {
                p[i][j] += a[s][i] * a[s][j];
                q[i][j] += a[s][i] * b[s][j];
            }
    solve_linear_rows(n, p, q);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) out.m[size_t(band.at + i * n + j)] = float(q[i][j]);
}

void apply_sh_band(SplatSH& block, const Band& band, const ShRotation& r) {
    const int n = band.size;
    for (int c = 0; c < 3; ++c) {
        float old[7];
        for (int j = 0; j < n; ++j) old[j] = sh_half_to_float(block, band.first_coeff + j, c);
        for (int i = 0; i < n; ++i) {
            float v = 0.0f;
            for (int j = 0; j < n; ++j) v += r.m[size_t(band.at + i * n + j)] * old[j];
            float_to_sh_half(block, band.first_coeff + i, c, v);
        }
    }
}

}  // namespace

std::array<float, 16> sh_basis_16(float x, float y, float z) {
    const float xx = x * x, yy = y * y, zz = z * z;
    return {0.2820948f,
            -0.48860252f * y,
            0.48860252f * z,
            -0.48860252f * x,
            1.0925485f * x * y,
            -1.0925485f * y * z,
            0.31539157f * (2.0f * zz - xx - yy),
            -1.0925485f * x * z,
            0.54627424f * (xx - yy),
            -0.5900436f * y * (3.0f * xx - yy),
            2.8906114f * x * y * z,
            -0.4570458f * y * (4.0f * zz - xx - yy),
            0.37317634f * z * (2.0f * zz - 3.0f * xx - 3.0f * yy),
            -0.4570458f * x * (4.0f * zz - xx - yy),
            1.4453057f * z * (xx - yy),
            -0.5900436f * x * (xx - 3.0f * yy)};
}

void solve_linear_rows(int n, double p[7][7], double q[7][7]) {
    for (int j = 0; j < n; ++j) {
        int pivot = j;
        for (int r = j + 1; r < n; ++r)
            if (std::fabs(p[r][j]) > std::fabs(p[pivot][j])) pivot = r;
        if (pivot != j)
            for (int k = 0; k < 7; ++k) {
                std::swap(p[j][k], p[pivot][k]);
                std::swap(q[j][k], q[pivot][k]);
            }
        for (int i = 0; i < n; ++i) {
            if (i == j) continue;
            const double f = p[i][j] / p[j][j];
            if (f == 0.0) continue;
            for (int k = 0; k < 7; ++k) {
                p[i][k] -= f * p[j][k];
                q[i][k] -= f * q[j][k];
            }
        }
    }
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 7; ++k) q[i][k] /= p[i][i];
}

ShRotation build_sh_rotation(const glm::mat3& rotation) {
    const glm::dmat3 m(rotation);
    ShRotation out;
    for (const Band& band : kBands) fit_sh_band_matrix(band, m, out);
    return out;
}

void rotate_sh_coefficients(SplatSH& block, int32_t degree, const ShRotation& rotation) {
    for (int b = 0; b < 3 && b < degree; ++b) apply_sh_band(block, kBands[b], rotation);
}

uint16_t float_to_half(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000u);
    const int32_t float_exp = int32_t((bits >> 23) & 0xffu);
    uint32_t m = bits & 0x7fffffu;
    if (float_exp == 0xff) {
        if (m == 0) return uint16_t(sign | 0x7c00u);
        uint16_t payload = uint16_t(m >> 13);
        if (payload == 0) payload = 1;
        return uint16_t(sign | 0x7c00u | payload);
    }
    int32_t e = float_exp - 112;
    if (e <= 0) {
        if (e < -10) return sign;
        uint32_t t = (m | 0x800000u) >> (1 - e);
        if (t & 0x1000u) t += 0x2000u;  // may carry into the smallest normal, which is right
        return uint16_t(sign | (t >> 13));
    }
    if (m & 0x1000u) {
        m += 0x2000u;
        if (m & 0x800000u) {
            m = 0;
            e += 1;
        }
    }
    if (e > 30) return uint16_t(sign | 0x7c00u);
    return uint16_t(sign | uint32_t(e) << 10 | (m >> 13));
}

float half_to_float(uint16_t half) {
    const uint32_t sign = uint32_t(half & 0x8000u) << 16;
    uint32_t e = (half >> 10) & 0x1fu;
    uint32_t m = half & 0x3ffu;
    uint32_t bits;
    if (e == 0x1f) {
        bits = sign | 0x7f800000u | (m << 13);
    } else if (e == 0) {
        if (m == 0) {
            bits = sign;
        } else {
            // Subnormal: shift the mantissa up until its leading bit is the
            // implicit one, lowering the exponent as it goes.
            int32_t exp = 113;
            while ((m & 0x400u) == 0) {
                m <<= 1;
                --exp;
            }
            m &= 0x3ffu;
            bits = sign | uint32_t(exp) << 23 | (m << 13);
        }
    } else {
        bits = sign | (e + 112) << 23 | (m << 13);
    }
    float out;
    std::memcpy(&out, &bits, 4);
    return out;
}

float sh_half_to_float(const SplatSH& block, int k, int c) { return half_to_float(block.half[3 * k + c]); }

void float_to_sh_half(SplatSH& block, int k, int c, float value) { block.half[3 * k + c] = float_to_half(value); }
