// The splat depth sort as the renderer runs it (cull, keys, parallel radix
// sort on every core this process may use) against std::sort of the same
// kept indices by the same keys on one thread, for 1 and 8 million splats in
// view; for 8 million also the sort on one thread, and the machine's limit:
// a parallel copy, on the same cores, of the (key, index) pairs the sort
// moves, once for each of its three trips through memory (cull writing the
// pairs, scatter into buckets, bucket sort writing the order). Prints after
// the table:
//   "[sort] N splats: X ms, std::sort Y ms, ratio Z"
//   "[sort] 8388608 splats: X ms on W threads, Y ms on one: Zx (target >= 4x)"
//   "[sort] 8388608 splats: X ms, 3 parallel copies of the pairs Y ms: Zx (target <= 2x)"
// Run pinned, e.g. taskset -c 0-7 build/bench/splat_sort_bench.

#include <sched.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include "render/splat_renderer.h"
#include "render/splat_sort.h"

namespace {

struct Scene {
    std::vector<glm::vec3> positions;
    DepthSortJob job;
};

// A scan-like slab of splats in front of the camera, most of them in view.
const Scene& scene_of(size_t n) {
    static std::map<size_t, Scene> scenes;
    Scene& s = scenes[n];
    if (s.positions.empty()) {
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> xy(-40.0f, 40.0f), z(-2.0f, 6.0f);
        s.positions.resize(n);
        for (glm::vec3& p : s.positions) p = {xy(rng), xy(rng), z(rng)};
        s.job.positions = s.positions.data();
        s.job.count = n;
        s.job.view = glm::lookAt(glm::vec3(0, -60, 30), glm::vec3(0), glm::vec3(0, 0, 1));
        const glm::vec2 f = frustum_factors(glm::perspective(glm::radians(60.0f), 16.0f / 9.0f, 0.1f, 1000.0f));
        s.job.frustum_x = f.x;
        s.job.frustum_y = f.y;
    }
    return s;
}

// The cores this process may run on (taskset narrows them), not the machine's.
unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// (0 ours | 1 std::sort | 2 ours on one thread | 3 pair copies, n) -> best ms of a run
std::map<std::pair<int, size_t>, double> best;

// The best of a benchmark's runs: the one least disturbed by the machine's other work.
void record(int which, size_t n, double best_ms) {
    if (best_ms < 1e30) best[{which, n}] = best_ms;
}

void BM_SplatDepthSort(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    const bool one_thread = state.range(1) != 0;
    const Scene& s = scene_of(n);
    std::vector<int32_t> order(n);
    std::vector<float> keys(n);
    DepthSortBuffers scratch;
    const unsigned workers = one_thread ? 1u : usable_cores();
    int32_t kept = depth_sort(s.job, order.data(), keys.data(), scratch, nullptr, workers);  // warm the buffers
    double fastest = 1e30;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        kept = depth_sort(s.job, order.data(), keys.data(), scratch, nullptr, workers);
        fastest = std::min(fastest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(order.data());
    }
    // Exactly back to front, or the number means nothing.
    for (int32_t k = 1; k < kept; ++k)
        if (keys[size_t(order[size_t(k - 1)])] > keys[size_t(order[size_t(k)])]) state.SkipWithError("not sorted");
    state.counters["kept"] = double(kept);
    record(one_thread ? 2 : 0, n, fastest);
}

// The scene of n splats sorted once on one thread: the kept count, their
// order and every splat's key.
int32_t sort_once(size_t n, std::vector<int32_t>& order, std::vector<float>& keys) {
    order.assign(n, 0);
    keys.assign(n, 0.0f);
    DepthSortBuffers scratch;
    return std::max(0, depth_sort(scene_of(n).job, order.data(), keys.data(), scratch, nullptr, 1));
}

// The floor: the sort's three trips of every kept (key, index) pair through
// memory, done as plain copies on as many threads as the sort starts.
void BM_CopyPairsThreeTimes(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    std::vector<int32_t> order;
    std::vector<float> keys;
    const size_t kept = size_t(sort_once(n, order, keys));
    std::vector<uint64_t> a(kept, 1), b(kept, 2);
    const unsigned workers = usable_cores();
    double fastest = 1e30;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::barrier<> sync{std::ptrdiff_t(workers)};
        auto copy = [&](unsigned w) {
            const size_t lo = kept * w / workers, hi = kept * (w + 1) / workers;
            for (int pass = 0; pass < 3; ++pass) {
                const uint64_t* from = pass % 2 ? b.data() : a.data();
                uint64_t* to = pass % 2 ? a.data() : b.data();
                std::memcpy(to + lo, from + lo, (hi - lo) * sizeof(uint64_t));
                sync.arrive_and_wait();
            }
        };
        std::vector<std::thread> threads;
        for (unsigned w = 1; w < workers; ++w) threads.emplace_back(copy, w);
        copy(0);
        for (std::thread& t : threads) t.join();
        fastest = std::min(fastest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(b.data());
    }
    record(3, n, fastest);
}

void BM_StdSortSameKeys(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    std::vector<int32_t> order;
    std::vector<float> keys;
    const int32_t kept = sort_once(n, order, keys);
    std::vector<int32_t> base(order.begin(), order.begin() + kept);
    std::mt19937 rng(1);
    std::shuffle(base.begin(), base.end(), rng);  // index order, as the cull leaves it, is not sorted either
    std::vector<int32_t> work;
    double fastest = 1e30;
    for (auto _ : state) {
        state.PauseTiming();
        work = base;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        std::sort(work.begin(), work.end(), [&](int32_t a, int32_t b) { return keys[size_t(a)] < keys[size_t(b)]; });
        fastest = std::min(fastest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(work.data());
    }
    record(1, n, fastest);
}

BENCHMARK(BM_SplatDepthSort)
    ->Args({1 << 20, 0})
    ->Args({8 << 20, 0})
    ->Args({8 << 20, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CopyPairsThreeTimes)->Arg(8 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StdSortSameKeys)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (size_t n : {size_t(1) << 20, size_t(8) << 20}) {
        auto ours = best.find({0, n}), reference = best.find({1, n});
        if (ours == best.end() || reference == best.end()) continue;
        std::printf("[sort] %zu splats: %.1f ms, std::sort %.1f ms, ratio %.1fx (%u threads)\n", n, ours->second,
                    reference->second, reference->second / ours->second, usable_cores());
    }
    const size_t big = size_t(8) << 20;
    const auto ours = best.find({0, big}), one = best.find({2, big}), copies = best.find({3, big});
    if (ours != best.end() && one != best.end())
        std::printf("[sort] %zu splats: %.1f ms on %u threads, %.1f ms on one: %.2fx (target >= 4x)\n", big,
                    ours->second, usable_cores(), one->second, one->second / ours->second);
    if (ours != best.end() && copies != best.end())
        std::printf("[sort] %zu splats: %.1f ms, 3 parallel copies of the pairs %.1f ms: %.2fx (target <= 2x)\n", big,
                    ours->second, copies->second, ours->second / copies->second);
    return 0;
}
