// Baking a layer's edit transform into 10 million splats: the whole bake
// (store copy, parallel transform, hand-over, bounds) and the transform loop
// alone, on one thread and on every core, with the speed-up between them.
//
//   build/bench/scene_bench [splat count]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include "render/splat_renderer.h"
#include "scene/bounds.h"
#include "scene/cloud_transform.h"
#include "scene/scene.h"
#include "scene/scene_hooks.h"
#include "scene/splat_store.h"
#include "bench/best_of.h"
#include "bench/machine_load.h"

namespace {


void make_scene(size_t n) {
    SplatSet s;
    s.splats.resize(n);
    for (size_t i = 0; i < n; ++i) s.splats[i].position = glm::vec3(float(i % 1000), float((i / 1000) % 1000), float(i / 1000000));
    // The bake hands its result to the main renderer as the program does.
    scene_hooks.splats_replaced = [] { upload_splat_store(main_splat_renderer); };
    replace_scene_splats(std::move(s));
    scene_clouds.assign(1, SceneCloud{});
    scene_clouds[0].splatCount = static_cast<uint32_t>(n);
    update_cloud_bounds(scene_clouds[0]);
}

// Best of a few runs, in seconds.
double time_full_bake(int runs) {
    float angle = 0.0f;
    return best_of(runs, [&] {
        angle += 10.0f;
        scene_clouds[0].editEuler = glm::vec3(0.0f, 0.0f, angle);
        scene_clouds[0].editScale = 1.0f + angle * 0.001f;
        bake_cloud_transform(0);
    });
}

double time_kernel(SplatSet& set, int runs) {
    glm::mat3 r = glm::mat3(glm::vec3(0, 1, 0), glm::vec3(-1, 0, 0), glm::vec3(0, 0, 1));
    return best_of(runs, [&] { transform_splat_range(set, 0, set.splats.size(), r, 1.001f, glm::vec3(1), glm::vec3(0.5f)); });
}

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("scene");
    size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000;
    int cores = tbb::info::default_concurrency();
    make_scene(n);
    SplatSet kernel_set = scene_splats;

    double kernel_one, bake_one;
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        kernel_one = time_kernel(kernel_set, 3);
        bake_one = time_full_bake(3);
    }
    double kernel_all = time_kernel(kernel_set, 5);
    double bake_all = time_full_bake(5);

    auto report = [&](const char* what, double one, double all) {
        std::printf("[scene] %s, %zu splats: 1 thread %.1f ms (%.1f Msplats/s), %d threads %.1f ms (%.1f Msplats/s), speed-up %.2fx\n",
                    what, n, one * 1e3, n / one / 1e6, cores, all * 1e3, n / all / 1e6, one / all);
    };
    report("splat transform", kernel_one, kernel_all);
    report("whole bake", bake_one, bake_all);
    return 0;
}
