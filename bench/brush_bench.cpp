// One frame of the point-edit brush over 10 million splats: the brush step
// (brush_delete_under_cursor) on every core against the same test in a plain
// loop over the draw order on one thread, run on the same scene, with the
// deleted indices of the two compared entry by entry (they must be the same
// points in the same order). The brush step on one thread is timed too, so
// the share of the record-order pass and that of the cores show apart.
//
//   build/bench/brush_bench [splat count] [brush radius px]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include "present/viewport_edit.h"
#include "render/camera.h"
#include "render/splat_renderer.h"
#include "scene/point_masks.h"
#include "bench/best_of.h"
#include "bench/machine_load.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// Splats filling a box in front of a camera at the origin that looks along
// +Y, drawn in a scattered order as a depth sort leaves them.
void make_scene(SplatRenderer& r, size_t n) {
    SplatSet set;
    set.splats.resize(n);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> across(-20.0f, 20.0f), depth(2.0f, 60.0f);
    for (SplatRecord& s : set.splats) s.position = glm::vec3(across(random), depth(random), across(random) * 0.6f);
    set_splats(r, std::move(set));
    std::shuffle(r.front.begin(), r.front.end(), random);
}

// The brush's test in the plainest form: one thread, the draw order in turn.
size_t plain_brush(const SplatRenderer& r, const glm::mat4& m, glm::vec2 c, float radius, PointMask& mask,
                   std::vector<uint32_t>& stroke) {
    size_t added = 0;
    for (int32_t k = 0; k < r.front_count; ++k) {
        const int32_t i = r.front[size_t(k)];
        if (i < 0 || size_t(i) >= r.store.splats.size() || mask.test(size_t(i))) continue;
        if (!brush_covers(m, r.store.splats[size_t(i)].position, c, radius, kWidth, kHeight)) continue;
        mask.set(size_t(i));
        stroke.push_back(uint32_t(i));
        ++added;
    }
    return added;
}

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("brush");
    const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000;
    const float radius = argc > 2 ? std::strtof(argv[2], nullptr) : 60.0f;
    SplatRenderer renderer;
    make_scene(renderer, n);
    ViewportCamera camera;
    camera.eye = glm::vec3(0.0f);
    camera.direction = glm::vec3(0, 1, 0);
    camera.up = glm::vec3(0, 0, 1);
    camera.target = camera.direction * 10.0f;
    camera.distance = 10.0f;
    camera.far = 1000.0f;
    const glm::mat4 m = camera_projection(camera, float(kWidth) / float(kHeight)) * camera_view(camera);
    const glm::vec2 cursor(kWidth * 0.5f, kHeight * 0.5f);
    // Some points are deleted already, as after earlier strokes.
    PointMask start;
    start.resize(n);
    for (size_t i = 0; i < n; i += 97) start.set(i);

    PointMask mask;
    std::vector<uint32_t> plain, parallel;
    const double one = best_of(5, [&] {
        mask = start;
        plain.clear();
        plain_brush(renderer, m, cursor, radius, mask, plain);
    });
    auto brush_step = [&] {
        mask = start;
        parallel.clear();
        brush_delete_under_cursor(renderer, m, cursor, radius, kWidth, kHeight, 0, uint32_t(n), mask, parallel);
    };
    double step_one = 0.0;
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        step_one = best_of(5, brush_step);
    }
    const bool same_one = plain == parallel;
    const double all = best_of(9, brush_step);
    const bool same = same_one && plain == parallel;
    std::printf("[brush] %zu splats, radius %.0f px, %zu deleted: plain loop on one thread %.2f ms; brush step on "
                "one thread %.2f ms, on %d threads %.2f ms; speed-up against the plain loop %.2fx; deleted indices %s\n",
                n, radius, parallel.size(), one * 1e3, step_one * 1e3, tbb::info::default_concurrency(), all * 1e3,
                one / all, same ? "identical, in the same order" : "DIFFERENT");
    return same ? 0 : 1;
}
