#include "scene/rank_select.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

namespace {

// Larger floats give larger keys.
inline uint32_t order_key(float f) {
    const uint32_t b = std::bit_cast<uint32_t>(f);
    return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}

inline float value_of(uint32_t key) { return std::bit_cast<float>((key & 0x80000000u) ? (key & 0x7fffffffu) : ~key); }

constexpr int kShift = 16;
constexpr size_t kBuckets = size_t(1) << (32 - kShift);
constexpr size_t kGrain = size_t(1) << 14;

// The selection itself, for lists too short to be worth the counting.
std::pair<float, float> by_selection(const float* v, size_t n, size_t first, size_t second) {
    std::vector<uint32_t> keys(n);
    for (size_t i = 0; i < n; ++i) keys[i] = order_key(v[i]);
    auto a = keys.begin() + std::ptrdiff_t(first), b = keys.begin() + std::ptrdiff_t(second);
    std::nth_element(keys.begin(), a, keys.end());
    const uint32_t at_first = *a;  // the next selection may move it
    std::nth_element(a, b, keys.end());  // rank second lies at or after rank first
    return {value_of(at_first), value_of(*b)};
}

}  // namespace

std::pair<float, float> values_at_ranks(const float* v, size_t n, size_t first, size_t second) {
    if (n < kBuckets) return by_selection(v, n, first, second);
    using Counts = std::vector<uint32_t>;
    tbb::enumerable_thread_specific<Counts> counts([] { return Counts(kBuckets, 0); });
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, kGrain), [&](const tbb::blocked_range<size_t>& r) {
        Counts& c = counts.local();
        for (size_t i = r.begin(); i != r.end(); ++i) ++c[order_key(v[i]) >> kShift];
    });
    Counts total(kBuckets, 0);
    for (const Counts& c : counts)
        for (size_t b = 0; b < kBuckets; ++b) total[b] += c[b];
    // The bucket where a rank falls, and how many values lie below it.
    auto bucket_of = [&](size_t rank, size_t& below) {
        size_t bucket = 0;
        below = 0;
        while (below + total[bucket] <= rank) below += total[bucket++];
        return uint32_t(bucket);
    };
    size_t below[2];
    const uint32_t bucket[2] = {bucket_of(first, below[0]), bucket_of(second, below[1])};
    // The keys of the two buckets, gathered on every core; their order does
    // not change which key has a given rank among them.
    tbb::enumerable_thread_specific<std::vector<uint32_t>> found[2];
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, kGrain), [&](const tbb::blocked_range<size_t>& r) {
        std::vector<uint32_t>& f0 = found[0].local();
        std::vector<uint32_t>& f1 = found[1].local();
        for (size_t i = r.begin(); i != r.end(); ++i) {
            const uint32_t key = order_key(v[i]), b = key >> kShift;
            if (b == bucket[0]) f0.push_back(key);
            else if (b == bucket[1]) f1.push_back(key);
        }
    });
    float out[2];
    std::vector<uint32_t> all[2];
    for (int k = 0; k < 2; ++k)
        for (const std::vector<uint32_t>& f : found[k]) all[k].insert(all[k].end(), f.begin(), f.end());
    const size_t rank[2] = {first, second};
    for (int k = 0; k < 2; ++k) {
        // Both ranks in one bucket: its keys were all gathered as the first's.
        std::vector<uint32_t>& keys = bucket[k] == bucket[0] ? all[0] : all[1];
        auto at = keys.begin() + std::ptrdiff_t(rank[k] - below[k]);
        std::nth_element(keys.begin(), at, keys.end());
        out[k] = value_of(*at);
    }
    return {out[0], out[1]};
}
