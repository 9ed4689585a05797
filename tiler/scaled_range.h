#pragma once
// Whether a scale and offset can turn a file's integer coordinates into
// positions: every integer i of [lo, hi] gives i * scale + offset, finite,
// and two neighbouring integers give two different values. The spacing of
// doubles is widest at the largest magnitude, which a line takes at an end
// of its range, so the two ends decide. A denormal scale, or an offset so
// large that the scale is lost beside it, collapses coordinates together.
// Tiles keep positions as single-precision offsets, so a step below the
// smallest normal float (a denormal scale among them) collapses them too.

#include <cmath>
#include <cstdint>
#include <limits>

inline bool scaled_range_usable(double scale, double offset, int64_t lo, int64_t hi) {
    if (lo < hi && !(std::fabs(scale) >= double(std::numeric_limits<float>::min()))) return false;
    const auto at = [&](int64_t i) { return static_cast<double>(i) * scale + offset; };
    if (!std::isfinite(at(lo)) || !std::isfinite(at(hi))) return false;
    if (lo >= hi) return true;
    return at(lo) != at(lo + 1) && at(hi) != at(hi - 1);
}
