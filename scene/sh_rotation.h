#pragma once
// Rotating the view-dependent colour of splats: the real spherical-harmonic
// coefficients of bands 1 to 3 that a SplatSH block holds (half floats,
// colour channel fastest), their conversion between half and single
// precision, and the per-band rotation matrices that turn the colour a
// splat shows in each direction together with the splat.
//
// Pure functions; rotate_sh_coefficients touches only the block it gets, so
// callers run it over many blocks at once with one shared ShRotation.

#include <array>
#include <cstdint>

#include <glm/glm.hpp>

#include "scene/splat.h"

// Where each band's matrix starts in ShRotation::m, and its size.
inline constexpr int kShBand1At = 0;   // 3 x 3
inline constexpr int kShBand2At = 9;   // 5 x 5
inline constexpr int kShBand3At = 34;  // 7 x 7

// The three band matrices of one rotation, each row by row: row i gives the
// band's new coefficient i from its old ones.
struct ShRotation {
    std::array<float, 83> m{};
};

// rotation: the rotation applied to the splats (world = rotation * local),
// in the vector library's column-major layout.
ShRotation build_sh_rotation(const glm::mat3& rotation);

// Rotates bands 1 .. degree of the block in place (degree 0 or below: no
// change). Halves 45..47 are never touched.
void rotate_sh_coefficients(SplatSH& block, int32_t degree, const ShRotation& rotation);

// IEEE binary16 conversions. To half: round to nearest, ties away from zero;
// magnitudes past the half range give infinity (no clamping to 65504); NaN
// keeps its sign and stays NaN.
uint16_t float_to_half(float value);
// Exact widening: subnormals normalised, infinities and NaNs kept.
float half_to_float(uint16_t half);

// Coefficient k (0..14) of colour channel c (0..2): half 3k + c.
float sh_half_to_float(const SplatSH& block, int k, int c);
void float_to_sh_half(SplatSH& block, int k, int c, float value);

// The 16 real spherical-harmonic basis values (bands 0..3) of a unit
// direction, in the order the blocks use (coefficient k is basis k + 1).
std::array<float, 16> sh_basis_16(float x, float y, float z);

// Gauss-Jordan with partial pivoting on the first n (<= 7) rows and columns:
// replaces q by p^-1 * q. p is destroyed.
void solve_linear_rows(int n, double p[7][7], double q[7][7]);
