// The splat depth sort as the renderer runs it (cull, keys, parallel radix
// sort on every core this process may use) against std::sort of the same
// kept indices by the same keys, like with like: ours on one thread against
// std::sort on one thread, and ours on every core against the parallel
// std::sort (std::execution::par) on the same cores, for 1 and 8 million
// splats of a scene the camera sees three fifths of (the rest is culled,
// as when one looks across a scan); for 8 million also ours on every core
// against ours on one, and the machine's limit: a parallel copy, on the
// same cores, of the (key, index) pairs the sort moves, once for each of its
// three trips through memory (cull writing the pairs, scatter into buckets,
// bucket sort writing the order). Every kind runs the same number of times;
// each line gives the shortest run and the median. Prints after the table:
//   "[sort] N splats (K kept): one thread X ms, std::sort one thread Y ms, ..."
//   "[sort] N splats (K kept): W threads X ms, std::sort(par) W threads Y ms, ..."
//   "[sort] 8388608 splats: X ms on W threads, Y ms on one: Zx (target >= 4x)"
//   "[sort] 8388608 splats: X ms, 3 parallel copies of the pairs Y ms: Zx (target <= 2x)"
// Run pinned, e.g. taskset -c 0-7 build/bench/splat_sort_bench.

#include <sched.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <execution>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include "render/splat_renderer.h"
#include "render/splat_sort.h"
#include "bench/machine_load.h"

namespace {

struct Scene {
    std::vector<glm::vec3> positions;
    DepthSortJob job;
};

// A scan-like slab of splats 240 m across, the camera above one edge looking
// in: about two splats in five lie outside its view and are culled.
const Scene& scene_of(size_t n) {
    static std::map<size_t, Scene> scenes;
    Scene& s = scenes[n];
    if (s.positions.empty()) {
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> xy(-120.0f, 120.0f), z(-2.0f, 6.0f);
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

// Every kind of run, the same number of times: the shortest is the one
// least disturbed by the machine's other work, the median the typical one.
constexpr int kRuns = 9;

enum Kind { kOurs, kStdSortOne, kOursOne, kCopies, kStdSortPar };

struct Times {
    std::vector<double> ms;
    double shortest() const { return *std::min_element(ms.begin(), ms.end()); }
    double median() const {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    }
};

// (kind, n) -> the time of each run, and (n) -> the splats kept in view.
std::map<std::pair<int, size_t>, Times> times;
std::map<size_t, int32_t> kept_of;

double elapsed_ms(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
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
    Times& t = times[{one_thread ? kOursOne : kOurs, n}];
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        kept = depth_sort(s.job, order.data(), keys.data(), scratch, nullptr, workers);
        t.ms.push_back(elapsed_ms(t0));
        benchmark::DoNotOptimize(order.data());
    }
    // Exactly back to front, or the number means nothing.
    for (int32_t k = 1; k < kept; ++k)
        if (keys[size_t(order[size_t(k - 1)])] > keys[size_t(order[size_t(k)])]) state.SkipWithError("not sorted");
    state.counters["kept"] = double(kept);
    kept_of[n] = kept;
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
    Times& t = times[{kCopies, n}];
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
        for (std::thread& thread : threads) thread.join();
        t.ms.push_back(elapsed_ms(t0));
        benchmark::DoNotOptimize(b.data());
    }
}

// std::sort of the kept indices by the same keys, on one thread or, with
// std::execution::par, on the parallel algorithms' threads (the cores this
// process may use).
void BM_StdSortSameKeys(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    const bool parallel = state.range(1) != 0;
    std::vector<int32_t> order;
    std::vector<float> keys;
    const int32_t kept = sort_once(n, order, keys);
    std::vector<int32_t> base(order.begin(), order.begin() + kept);
    std::mt19937 rng(1);
    std::shuffle(base.begin(), base.end(), rng);  // index order, as the cull leaves it, is not sorted either
    std::vector<int32_t> work;
    Times& t = times[{parallel ? kStdSortPar : kStdSortOne, n}];
    const auto by_key = [&](int32_t a, int32_t b) { return keys[size_t(a)] < keys[size_t(b)]; };
    for (auto _ : state) {
        state.PauseTiming();
        work = base;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        if (parallel) std::sort(std::execution::par, work.begin(), work.end(), by_key);
        else std::sort(work.begin(), work.end(), by_key);
        t.ms.push_back(elapsed_ms(t0));
        benchmark::DoNotOptimize(work.data());
    }
}

BENCHMARK(BM_SplatDepthSort)
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 1})
    ->Args({8 << 20, 0})
    ->Args({8 << 20, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kRuns);
BENCHMARK(BM_CopyPairsThreeTimes)->Arg(8 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns);
BENCHMARK(BM_StdSortSameKeys)
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 1})
    ->Args({8 << 20, 0})
    ->Args({8 << 20, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kRuns);

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("sort");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto found = [](int kind, size_t n) -> const Times* {
        const auto it = times.find({kind, n});
        return it == times.end() || it->second.ms.empty() ? nullptr : &it->second;
    };
    const unsigned cores = usable_cores();
    for (size_t n : {size_t(1) << 20, size_t(8) << 20}) {
        const Times *one = found(kOursOne, n), *std_one = found(kStdSortOne, n);
        const Times *ours = found(kOurs, n), *std_par = found(kStdSortPar, n);
        if (one && std_one)
            std::printf("[sort] %zu splats (%d kept): one thread %.1f ms (median %.1f), std::sort one thread %.1f ms "
                        "(median %.1f): %.2fx\n",
                        n, kept_of[n], one->shortest(), one->median(), std_one->shortest(), std_one->median(),
                        std_one->shortest() / one->shortest());
        if (ours && std_par)
            std::printf("[sort] %zu splats (%d kept): %u threads %.1f ms (median %.1f), std::sort(par) %u threads %.1f "
                        "ms (median %.1f): %.2fx\n",
                        n, kept_of[n], cores, ours->shortest(), ours->median(), cores, std_par->shortest(),
                        std_par->median(), std_par->shortest() / ours->shortest());
    }
    const size_t big = size_t(8) << 20;
    const Times *ours = found(kOurs, big), *one = found(kOursOne, big), *copies = found(kCopies, big);
    if (ours && one)
        std::printf("[sort] %zu splats: %.1f ms (median %.1f) on %u threads, %.1f ms (median %.1f) on one: %.2fx "
                    "(target >= 4x)\n",
                    big, ours->shortest(), ours->median(), cores, one->shortest(), one->median(),
                    one->shortest() / ours->shortest());
    if (ours && copies)
        std::printf("[sort] %zu splats: %.1f ms, 3 parallel copies of the pairs %.1f ms (median %.1f): %.2fx "
                    "(target <= 2x)\n",
                    big, ours->shortest(), copies->shortest(), copies->median(), ours->shortest() / copies->shortest());
    return 0;
}
