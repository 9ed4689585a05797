// Live points in a 1 m box: points_in_box through the collision grid over a
// 10-million-point scene store, against a scan that tests every point of the
// store (the same mask rule, the same box, the same indices in index order).
// A tenth of the points are deleted. The boxes move over the whole store, so
// each query meets cells that the last one did not. Prints
// "[grids] points_in_box X us, scan Y us, ratio Z (N points per box)" after
// the table.
// Run: build/bench/point_grids_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "analysis/point_grids.h"
#include "app/job_bodies.h"
#include "scene/point_masks.h"
#include "scene/scene.h"
#include "scene/splat_store.h"
#include "bench/machine_load.h"

namespace {

constexpr size_t kPoints = 10'000'000;
constexpr size_t kBoxes = 256;
// A 100 m x 100 m x 10 m site: about 100 points per cubic metre.
const glm::vec3 kSite(100.0f, 100.0f, 10.0f);

struct Fixture {
    std::vector<glm::vec3> box_lo;
    double mean_points = 0.0;
    Fixture() {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        SplatSet store;
        store.splats.resize(kPoints);
        for (SplatRecord& s : store.splats) s.position = glm::vec3(u(rng), u(rng), u(rng)) * kSite;
        SceneCloud cloud;
        cloud.splatCount = uint32_t(kPoints);
        scene_clouds.push_back(cloud);
        replace_scene_splats(std::move(store));
        deleted_point_mask.resize(kPoints);
        for (size_t i = 0; i < kPoints; i += 10) deleted_point_mask.set(i);
        ++edit_generation;

        collide_grid_build_job = start_collide_grid_build;
        acquire_collide_grid();
        collide_grid_future.wait();
        if (!acquire_collide_grid()) std::abort();

        for (size_t b = 0; b < kBoxes; ++b)
            box_lo.push_back(glm::vec3(u(rng), u(rng), u(rng)) * (kSite - glm::vec3(1.0f)));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The reference: every point of the store against the box.
void scan_every_point(const glm::vec3& lo, const glm::vec3& hi, std::vector<uint32_t>& out) {
    const PointMask& mask = active_point_mask();
    const std::vector<SplatRecord>& splats = scene_splats.splats;
    for (size_t i = 0; i < splats.size(); ++i) {
        const glm::vec3& p = splats[i].position;
        if (p.x < lo.x || p.x > hi.x || p.y < lo.y || p.y > hi.y || p.z < lo.z || p.z > hi.z) continue;
        if (mask.test(i)) continue;
        out.push_back(uint32_t(i));
    }
}

double grid_us = 0.0, scan_us = 0.0;

void BM_PointsInBox(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint32_t> out, reference;
    // The same indices as the scan, in index order, or the number means nothing.
    size_t total = 0;
    for (size_t b = 0; b < 16; ++b) {
        out.clear();
        reference.clear();
        points_in_box(f.box_lo[b], f.box_lo[b] + 1.0f, out, 200000);
        scan_every_point(f.box_lo[b], f.box_lo[b] + 1.0f, reference);
        std::sort(out.begin(), out.end());
        if (out != reference) state.SkipWithError("points_in_box and the scan differ");
        total += out.size();
    }
    f.mean_points = double(total) / 16.0;
    size_t b = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        out.clear();
        const glm::vec3& lo = f.box_lo[b++ % kBoxes];
        const auto t0 = std::chrono::steady_clock::now();
        points_in_box(lo, lo + 1.0f, out, 200000);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(out.data());
    }
    grid_us = seconds * 1e6 / double(state.iterations());
    state.counters["points"] = f.mean_points;
}

void BM_ScanEveryPoint(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint32_t> out;
    size_t b = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        out.clear();
        const glm::vec3& lo = f.box_lo[b++ % kBoxes];
        const auto t0 = std::chrono::steady_clock::now();
        scan_every_point(lo, lo + 1.0f, out);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(out.data());
    }
    scan_us = seconds * 1e6 / double(state.iterations());
}

BENCHMARK(BM_PointsInBox)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ScanEveryPoint)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("grids");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (grid_us > 0.0 && scan_us > 0.0)
        std::printf("[grids] points_in_box %.2f us, scan %.0f us, ratio %.0fx (%.0f points per box)\n", grid_us,
                    scan_us, scan_us / grid_us, fixture().mean_points);
    return 0;
}
