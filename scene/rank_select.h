#pragma once
// The values at two ranks of a large list of floats, as a full selection
// (std::nth_element) gives them, found on every core: one counting pass over
// the high bits of the values' order keys, then a selection among the few
// values that share the buckets where the ranks fall. The robust bounds of
// a cloud and the framing of a new one use it on millions of values.

#include <cstddef>
#include <utility>

// The values of ranks first and second (first <= second < n) of v[0, n),
// which holds no NaN. Zeros of both signs are told apart (-0 ranks below 0).
std::pair<float, float> values_at_ranks(const float* v, size_t n, size_t first, size_t second);
