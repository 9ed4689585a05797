// Background job bodies: the deviation loop body over a synthetic surface
// query, run on one thread and through the parallel loop, with the number
// of worker threads that took part.

#include <benchmark/benchmark.h>

#include <cmath>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "app/job_bodies.h"

namespace {

// A surface query costly enough to stand for a triangle-tree search.
SurfaceHit bumpy_sphere(const glm::vec3& p, float radius, bool unsigned_distance) {
    float r = glm::length(p);
    float wobble = 0.0f;
    // The terms shrink with k * k and their sum stays below pi * pi / 6, about 1.64, so the 0.01
    // factor below moves the surface by less than 0.02.
    for (int k = 1; k <= 24; ++k) wobble += std::sin(float(k) * p.x) * std::cos(float(k) * p.y) / float(k * k);
    const float d = r - 1.0f - 0.01f * wobble;
    SurfaceHit hit;
    // d is negative inside the sphere, hence the absolute value. Beyond the radius the hit goes
    // back with its default fields.
    if (std::fabs(d) > radius) return hit;
    hit.distance = unsigned_distance ? std::fabs(d) : d;
    hit.source = 0;
    hit.node = 0;
    return hit;
}

struct Fixture {
    std::vector<SplatRecord> points;
    std::vector<uint32_t> indices;
    std::vector<int32_t> record_model{0};
    Fixture() {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-1.5f, 1.5f);
        points.resize(1 << 18);
        for (SplatRecord& s : points) s.position = glm::vec3(u(rng), u(rng), u(rng));
        indices = all_indices(points.size());
    }
};

Fixture& fixture() {
    // Built on the first call and kept, so both benchmarks work on the same points and the setup
    // stays out of the timed loop.
    static Fixture f;
    return f;
}

void run(benchmark::State& state, bool parallel) {
    Fixture& f = fixture();
    std::vector<float> distances(f.points.size());
    std::vector<int32_t> model(f.points.size()), node(f.points.size());
    DeviationJob job{f.points, nullptr, 0.5f, false, bumpy_sphere, f.record_model, distances, model, node};
    std::mutex mutex;
    std::set<std::thread::id> threads;
    for (auto _ : state) {
        auto body = [&](std::span<const uint32_t> r) {
            {
                // Held only to note the thread id, once per span, and released before the real
                // work, so the workers don't queue behind each other.
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            deviation_point_body(job, r);
        };
        if (parallel)
            run_point_body(f.indices, body);
        else
            body(f.indices);
        benchmark::DoNotOptimize(distances.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(f.points.size()));
    // The set gathers ids over all iterations of this call, so it can exceed the number of threads
    // in a single pass.
    state.counters["threads"] = double(threads.size());
}

void BM_DeviationOneThread(benchmark::State& state) { run(state, false); }
void BM_DeviationParallel(benchmark::State& state) { run(state, true); }

}  // namespace

// Real time, because the main thread's CPU time would leave out the work done by the other
// threads.
BENCHMARK(BM_DeviationOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeviationParallel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
