// The splat depth sort as the renderer runs it (cull, keys, parallel radix
// sort on every core) against std::sort of the same kept indices by the same
// keys on one thread, for 1 and 8 million splats in view. Prints
// "[sort] N splats: X ms, std::sort Y ms, ratio Z" after the table.

#include <algorithm>
#include <chrono>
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

std::map<std::pair<int, size_t>, double> mean_ms;  // (0 ours | 1 std::sort, n) -> ms per sort

void record(int which, size_t n, double total_ms, int64_t runs) {
    if (runs > 0) mean_ms[{which, n}] = total_ms / double(runs);
}

void BM_SplatDepthSort(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    const Scene& s = scene_of(n);
    std::vector<int32_t> order(n);
    std::vector<float> keys(n);
    DepthSortBuffers scratch;
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    int32_t kept = depth_sort(s.job, order.data(), keys.data(), scratch, nullptr, workers);  // warm the buffers
    double total = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        kept = depth_sort(s.job, order.data(), keys.data(), scratch, nullptr, workers);
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(order.data());
    }
    // Exactly back to front, or the number means nothing.
    for (int32_t k = 1; k < kept; ++k)
        if (keys[size_t(order[size_t(k - 1)])] > keys[size_t(order[size_t(k)])]) state.SkipWithError("not sorted");
    state.counters["kept"] = double(kept);
    record(0, n, total, int64_t(state.iterations()));
}

void BM_StdSortSameKeys(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    const Scene& s = scene_of(n);
    std::vector<int32_t> order(n);
    std::vector<float> keys(n);
    DepthSortBuffers scratch;
    const int32_t kept = depth_sort(s.job, order.data(), keys.data(), scratch, nullptr, 1);
    std::vector<int32_t> base(order.begin(), order.begin() + kept);
    std::mt19937 rng(1);
    std::shuffle(base.begin(), base.end(), rng);  // index order, as the cull leaves it, is not sorted either
    std::vector<int32_t> work;
    double total = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        work = base;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        std::sort(work.begin(), work.end(), [&](int32_t a, int32_t b) { return keys[size_t(a)] < keys[size_t(b)]; });
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(work.data());
    }
    record(1, n, total, int64_t(state.iterations()));
}

BENCHMARK(BM_SplatDepthSort)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StdSortSameKeys)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (size_t n : {size_t(1) << 20, size_t(8) << 20}) {
        auto ours = mean_ms.find({0, n}), reference = mean_ms.find({1, n});
        if (ours == mean_ms.end() || reference == mean_ms.end()) continue;
        std::printf("[sort] %zu splats: %.1f ms, std::sort %.1f ms, ratio %.1fx (%u threads)\n", n, ours->second,
                    reference->second, reference->second / ours->second, std::thread::hardware_concurrency());
    }
    return 0;
}
