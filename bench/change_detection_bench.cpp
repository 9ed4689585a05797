// Change detection and the CAD vs scan clash run on 5 million points.
//
// Change detection: a scan of 5 million points against a reference of 5
// million (a jittered grid) on the same wavy ground, raised by a few centimetres, in Height and
// in 3D mode; each on every core against one thread. A 1,000-point sample of
// the 3D result is checked against a search over the whole reference: the
// nearest reference point must be at the same distance.
// The CAD vs scan run: 5 million points scattered around 400 boxes, on every
// core against one thread.
//
//   build/bench/change_detection_bench [points]

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <tbb/info.h>
#include <tbb/task_arena.h>

#include "analysis/cad_test_models.h"
#include "analysis/change_detection.h"
#include "analysis/clash_run.h"
#include "analysis/deviation.h"
#include "bench/bench_models.h"
#include "bench/best_of.h"
#include "scene/point_masks.h"
#include "scene/scene.h"
#include "scene/splat_store.h"
#include "scene/transforms.h"
#include "bench/machine_load.h"

namespace {

constexpr float kSize = 500.0f;  // metres across

float ground(float x, float y) { return 2.0f * std::sin(x * 0.03f) * std::cos(y * 0.02f) + 0.2f * std::sin(x * 0.4f + y); }

std::vector<glm::vec3> ground_points(size_t count, uint32_t seed, float lift) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> across(0.0f, kSize);
    std::vector<glm::vec3> p(count);
    for (glm::vec3& v : p) {
        const float x = across(rng), y = across(rng);
        v = glm::vec3(x, y, ground(x, y) + lift);
    }
    return p;
}

// About count points on a grid over the ground, each moved by up to a
// quarter of the grid step: an even, dense reference.
std::vector<glm::vec3> jittered_grid(size_t count, uint32_t seed) {
    const size_t side = size_t(std::sqrt(double(count)));
    const float step = kSize / float(side);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> jitter(-0.25f * step, 0.25f * step);
    std::vector<glm::vec3> p;
    p.reserve(side * side);
    for (size_t j = 0; j < side; ++j)
        for (size_t i = 0; i < side; ++i) {
            const float x = (float(i) + 0.5f) * step + jitter(rng), y = (float(j) + 0.5f) * step + jitter(rng);
            p.push_back(glm::vec3(x, y, ground(x, y)));
        }
    return p;
}

void put_store(const std::vector<glm::vec3>& points) {
    SplatSet store;
    store.splats.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i) store.splats[i].position = points[i];
    scene_clouds.clear();
    SceneCloud cloud;
    cloud.splatCount = uint32_t(points.size());
    scene_clouds.push_back(cloud);
    replace_scene_splats(std::move(store));
    deleted_point_mask.clear();
    deleted_point_mask.resize(points.size());
    point_masks_dirty = true;
}

template <class F>
void every_core_against_one(const char* what, F&& run) {
    const double all = best_of(2, run);
    tbb::task_arena one(1);
    double single = 0.0;
    one.execute([&] { single = best_of(1, run); });
    std::printf("%s: %.3f s on %d threads, %.3f s on one: %.1fx\n", what, all, tbb::info::default_concurrency(), single,
                single / all);
}

void check_against_every_reference_point() {
    const std::vector<glm::vec3> scene = [] {
        std::vector<glm::vec3> p;
        for (const SplatRecord& s : scene_splats.splats) p.push_back(s.position);
        return p;
    }();
    const size_t step = scene.size() / 1000;
    size_t same = 0, compared = 0;
    for (size_t k = 0; k < 1000; ++k) {
        const size_t i = k * step;
        float best = 1e30f;
        for (const glm::vec3& r : reference_points) best = std::min(best, glm::length(scene[i] - r));
        const float got = deviation_distances[i];
        if (std::isnan(got)) continue;
        ++compared;
        if (std::fabs(std::fabs(got) - best) <= 1e-6f * std::max(1.0f, best)) ++same;
    }
    std::printf("[compare] 3D sample: %zu of %zu matched points at the distance of the nearest reference point\n",
                same, compared);
}

void boxes_model() {
    std::vector<MeshPrimitive> boxes;
    for (int j = 0; j < 20; ++j)
        for (int i = 0; i < 20; ++i) {
            const glm::vec3 c(25.0f * float(i) + 12.0f, 25.0f * float(j) + 12.0f, ground(25.0f * float(i), 25.0f * float(j)));
            boxes.push_back(box_primitive(c - 4.0f, c + 4.0f));
        }
    std::shared_ptr<MeshModel> model = model_of_primitives(boxes);
    for (size_t i = 0; i < model->nodes.size(); ++i) {
        ModelTreeNode t;
        t.name = "box " + std::to_string(i);
        t.instance = int32_t(i);
        model->tree.push_back(t);
        model->roots.push_back(int32_t(i));
        model->nodes[i].treeNode = int32_t(i);
    }
    add_bench_model(model, "boxes");
}

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("compare");
    const size_t count = argc > 1 ? size_t(std::strtoull(argv[1], nullptr, 10)) : 5'000'000;
    take_compare_reference(jittered_grid(count, 1), glm::dvec3(0.0), count, "reference.ply");
    put_store(ground_points(count, 2, 0.05f));
    deviation_range_m = 0.5f;
    std::printf("[compare] %zu points against %zu, reference spacing %.4f m\n", count, reference_points.size(),
                reference_point_spacing);

    change_delta_mode = 1;
    every_core_against_one("[compare] Height mode", [] { compute_change_detection(); });
    change_delta_mode = 0;
    every_core_against_one("[compare] 3D mode", [] { compute_change_detection(); });
    check_against_every_reference_point();

    boxes_model();
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> across(0.0f, kSize), off(-5.0f, 5.0f);
    std::vector<glm::vec3> scan(count);
    for (glm::vec3& v : scan) {
        const float x = across(rng), y = across(rng);
        v = glm::vec3(x, y, ground(x, y) + off(rng));
    }
    put_store(scan);
    clash_mode = 1;
    clash_clearance_m = 0.5f;
    every_core_against_one("[clash] CAD vs scan", [] { run_clash_check(false); });
    std::printf("[clash] %lld inside, %lld within clearance, %zu parts\n", (long long)clash_scan_inside,
                (long long)clash_scan_near, clash_scan_rows.size());
    return 0;
}
