// Uploading 8 million splats with set_splats: the set is handed over by
// move (its records are never copied), the covariances go to the GPU through
// one reused 3 MiB staging chunk, and the bytes the CPU writes are counted.
// Needs a display for the GPU part (xvfb-run); without one only the CPU side
// is measured.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>

#include "render/gl_functions.h"
#include "render/splat_renderer.h"
#include "tests/support/gl_window.h"
#include "bench/machine_load.h"

namespace {

constexpr size_t kSplats = 8 << 20;

SplatSet make_set(size_t n) {
    SplatSet set;
    set.splats.resize(n);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (SplatRecord& s : set.splats) {
        s.position = {u(rng) * 50, u(rng) * 50, u(rng) * 5};
        s.rotation = {u(rng), u(rng), u(rng), 1.0f};
        s.scale = glm::vec3(0.01f + 0.02f * (u(rng) + 1));
        s.opacity = 0.5f + 0.5f * u(rng);
        s.color = {u(rng), u(rng), u(rng)};
    }
    return set;
}

std::unique_ptr<GlTestWindow> window;
SplatRenderer renderer;
bool gpu = false;
bool taken_over = true;

void BM_SetSplats8M(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        SplatSet set = make_set(kSplats);
        const SplatRecord* records = set.splats.data();
        state.ResumeTiming();
        set_splats(renderer, std::move(set));
        if (gpu) gl_functions.glFinish();  // the driver's copy counts too
        state.PauseTiming();
        taken_over = taken_over && renderer.store.splats.data() == records;
        state.ResumeTiming();
    }
    state.counters["splats"] = double(kSplats);
}

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("upload");
    if (std::getenv("DISPLAY")) {
        window = std::make_unique<GlTestWindow>(64, 64);
        gpu = window->ok() && init_splat_renderer(renderer);
    }
    std::printf("[upload] GPU part: %s\n", gpu ? "on" : "off (no display)");
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_SetSplats8M", BM_SetSplats8M)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // What the CPU writes per upload: the positions kept for sorting and
    // picking, one 12-float geometry record per splat through the reused
    // staging chunk, and the colour bytes. The 56-byte records themselves
    // are moved in, not copied.
    const double mib = 1.0 / (1 << 20);
    const size_t positions = 12 * kSplats, geometry = 48 * kSplats, colors = 4 * kSplats;
    std::printf("[upload] %zu splats: records copied: %s (%.0f MiB left in place)\n", kSplats,
                taken_over ? "none" : "YES", 56 * kSplats * mib);
    std::printf("[upload] CPU bytes written: positions %.0f MiB + geometry %.0f MiB (3 MiB staging reused) + colours "
                "%.0f MiB = %.0f MiB, each byte once\n",
                positions * mib, geometry * mib, colors * mib, (positions + geometry + colors) * mib);
    shutdown_splat_renderer(renderer);
    if (gpu) release_lighting_block();
    window.reset();
    return 0;
}
