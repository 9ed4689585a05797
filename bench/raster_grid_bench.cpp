// The raster grid of the survey exports: 4 million splats scattered over a
// 1020 m x 1020 m site rasterised at 0.25 m into 4096 x 4096 cells, on every
// core and on 8 threads against one thread, in the same run. The grids must
// be the same cell for cell (the parallel accumulation adds each cell's
// splats in splat order). Prints
// "[raster] 1 thread X s, 8 threads Y s (Z x), N threads W s (V x)".
// Run: build/bench/raster_grid_bench

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/best_of.h"
#include "survey/parallel_for.h"
#include "survey/raster_grid.h"
#include "bench/machine_load.h"

namespace {

constexpr size_t kSplats = 4'000'000;
constexpr float kPixel = 0.25f;
constexpr float kSite = 4085.0f * kPixel;  // + 2 x 5 margin cells + 1 = 4096 cells a side

std::vector<SplatRecord> make_splats() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<SplatRecord> splats(kSplats);
    for (SplatRecord& s : splats) {
        s.position = glm::vec3(u(rng) * kSite, u(rng) * kSite, u(rng) * 10.0f);
        glm::vec4 q(u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f);
        s.rotation = q / std::sqrt(glm::dot(q, q) + 1e-12f);
        s.scale = glm::vec3(0.05f + 0.3f * u(rng), 0.05f + 0.3f * u(rng), 0.02f + 0.1f * u(rng));
        s.opacity = 0.2f + 0.8f * u(rng);
        s.color = glm::vec3(u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f) * 3.0f;
    }
    // The corners pin the extent to the whole site.
    splats[0].position = glm::vec3(0.0f, 0.0f, 0.0f);
    splats[1].position = glm::vec3(kSite, kSite, 0.0f);
    return splats;
}

bool same_grid(const RasterGrid& a, const RasterGrid& b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb &&
           std::memcmp(a.heights.data(), b.heights.data(), a.heights.size() * 4) == 0 &&
           std::memcmp(a.coverage.data(), b.coverage.data(), a.coverage.size() * 4) == 0;
}

}  // namespace

int main() {
    report_machine_load("raster");
    const std::vector<SplatRecord> splats = make_splats();
    const PointMask no_mask;
    const unsigned all = default_worker_count();
    RasterGrid one, eight, many;
    const double t1 = best_of(2, [&] { one = rasterize_splats_to_grid(splats, no_mask, kPixel, 8192, nullptr, 1); });
    const double t8 = best_of(3, [&] { eight = rasterize_splats_to_grid(splats, no_mask, kPixel, 8192, nullptr, 8); });
    const double tn = best_of(3, [&] { many = rasterize_splats_to_grid(splats, no_mask, kPixel, 8192, nullptr, all); });
    std::printf("[raster] grid %d x %d, %zu splats\n", one.width, one.height, splats.size());
    std::printf("[raster] 1 thread %.3f s, 8 threads %.3f s (%.2f x), %u threads %.3f s (%.2f x)\n", t1, t8, t1 / t8,
                all, tn, t1 / tn);
    if (!same_grid(one, eight) || !same_grid(one, many)) {
        std::printf("[raster] FAILED: the parallel grids differ from the one-thread grid\n");
        return 1;
    }
    std::printf("[raster] the grids are the same cell for cell\n");
    return 0;
}
