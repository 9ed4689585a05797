#include "scene/rank_select.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

// What a full selection gives.
float selected(std::vector<float> v, size_t rank) {
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(rank), v.end());
    return v[rank];
}

}  // namespace

// Lists short and long (the long ones counted in buckets), of values that
// crowd one bucket, spread over every magnitude of both signs, or repeat:
// the ranks' values are those of a full selection.
TEST(RankSelect, TheValuesAreThoseOfAFullSelection) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), power(-30.0f, 30.0f);
    struct Case {
        const char* name;
        size_t n;
        std::function<float()> value;
    };
    const Case cases[] = {
        {"short, spread", 1000, [&] { return unit(rng) * std::pow(10.0f, power(rng)); }},
        {"long, spread", 300000, [&] { return unit(rng) * std::pow(10.0f, power(rng)); }},
        {"long, one bucket", 200000, [&] { return 1.0f + unit(rng) * 1e-3f; }},
        {"long, repeated", 100000, [&] { return float(int(unit(rng) * 3.0f)); }},
        {"long, positive", 150001, [&] { return std::abs(unit(rng)) * 40.0f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> v(c.n);
        for (float& x : v) x = c.value();
        for (auto [first, second] : {std::pair<size_t, size_t>{0, c.n - 1}, {c.n / 200, c.n - 1 - c.n / 200},
                                     {c.n * 9 / 10, c.n * 9 / 10}, {c.n / 2, c.n / 2 + 1}}) {
            const auto [a, b] = values_at_ranks(v.data(), v.size(), first, second);
            EXPECT_EQ(a, selected(v, first)) << first;
            EXPECT_EQ(b, selected(v, second)) << second;
        }
    }
}
