// Scan-to-CAD deviation: 5 million points against a 200,000-triangle model
// (a wavy sheet cut into 16 parts). Prints the time of the whole deviation
// run, the nearest-surface queries on every core against one thread, and
// per point against a loop over every triangle on a 1,000-point sample,
// whose distances must come out equal.
//
//   build/bench/deviation_bench [points]

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "analysis/deviation.h"
#include "analysis/part_distance.h"
#include "analysis/part_geometry.h"
#include "bench/bench_models.h"
#include "bench/best_of.h"
#include "import/triangle_tree.h"
#include "scene/point_masks.h"
#include "scene/scene.h"
#include "scene/splat_store.h"
#include "scene/transforms.h"
#include "bench/machine_load.h"

namespace {

constexpr int kTiles = 4;          // 4 x 4 parts
constexpr int kCellsPerTile = 79;  // 2 x 79 x 79 x 16 = 199,712 triangles
constexpr float kSize = 100.0f;    // metres across
// In metres. The scene run, the tree queries and the triangle loop all share this range, so their
// misses line up.
constexpr float kRange = 0.5f;

// Depends on x and y alone, so mesh vertices and scattered points are placed against the same
// surface.
float surface_height(float x, float y) { return 0.4f * std::sin(x * 0.21f) * std::cos(y * 0.17f) + 0.05f * std::sin(x * 2.3f + y); }

// Builds each tile as its own primitive, group, node and root tree entry, all under one index,
// then a triangle tree per group once every tile is in.
std::shared_ptr<MeshModel> wavy_sheet() {
    auto model = std::make_shared<MeshModel>();
    const float step = kSize / float(kTiles * kCellsPerTile);
    for (int ty = 0; ty < kTiles; ++ty)
        for (int tx = 0; tx < kTiles; ++tx) {
            MeshPrimitive p;
            const int n = kCellsPerTile + 1;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    // The tile offset is added as an integer before scaling, so neighbours get
                    // identical border vertices: tile 0 with i = 79 and tile 1 with i = 0 both
                    // give 79 * step.
                    const float x = float(tx * kCellsPerTile + i) * step, y = float(ty * kCellsPerTile + j) * step;
                    p.positions.push_back(glm::vec3(x, y, surface_height(x, y)));
                }
            for (int j = 0; j < kCellsPerTile; ++j)
                for (int i = 0; i < kCellsPerTile; ++i) {
                    // Corners a and b lie on row j, c and d on the next. With n = 80 the first
                    // cell has a = 0, b = 1, c = 80, d = 81, giving triangles 0 1 81 and 0 81 80,
                    // both counter-clockwise from above.
                    const uint32_t a = uint32_t(j * n + i), b = a + 1, c = a + uint32_t(n), d = c + 1;
                    p.indices.insert(p.indices.end(), {a, b, d, a, d, c});
                }
            p.boundsMin = glm::vec3(1e30f);
            p.boundsMax = glm::vec3(-1e30f);
            for (const glm::vec3& v : p.positions) {
                p.boundsMin = glm::min(p.boundsMin, v);
                p.boundsMax = glm::max(p.boundsMax, v);
            }
            // Taken before the push, so it is the slot this tile will fill. The triangles are also
            // counted first, since the move gives p's index list away.
            const int32_t index = int32_t(model->primitives.size());
            model->triangleCount += p.indices.size() / 3;
            model->primitives.push_back(std::move(p));
            model->groupPrimitives.push_back({index});
            MeshNode node;
            node.treeNode = index;
            node.group = index;
            node.boundsMin = model->primitives.back().boundsMin;
            node.boundsMax = model->primitives.back().boundsMax;
            model->nodes.push_back(node);
            ModelTreeNode tree_node;
            tree_node.name = "tile " + std::to_string(index);
            tree_node.instance = index;
            model->tree.push_back(tree_node);
            model->roots.push_back(index);
        }
    model->groupTriangleTrees.resize(model->groupPrimitives.size());
    for (size_t g = 0; g < model->groupPrimitives.size(); ++g) build_part_triangle_tree(*model, int32_t(g));
    return model;
}

// The nearest distance by testing every triangle, as the tree's queries
// measure it; NaN when none is strictly closer than the range.
float every_triangle(const MeshModel& model, const glm::vec3& p, float range) {
    // Compared as squares to spare a root per triangle: a range of 0.5 starts best at 0.25, and a
    // distance of exactly 0.5 is not below it, so it stays a miss.
    float best = range * range;
    bool found = false;
    for (const MeshPrimitive& prim : model.primitives)
        for (size_t t = 0; t + 2 < prim.indices.size(); t += 3) {
            const glm::vec3 x = closest_point_on_triangle(p, prim.positions[prim.indices[t]],
                                                          prim.positions[prim.indices[t + 1]],
                                                          prim.positions[prim.indices[t + 2]]);
            const glm::vec3 d = x - p;
            const float d2 = glm::dot(d, d);
            if (d2 < best) best = d2, found = true;
        }
    // Without the flag a miss would come back as the range itself, which looks like a real
    // distance.
    return found ? std::sqrt(best) : NAN;
}

// Each index writes only its own slot, so the threads need no lock; out must already be as long as
// points. The caller's task arena limits how many threads join in.
void query_all(const PartDistanceTree& tree, const std::vector<SplatRecord>& points, std::vector<float>& out) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, points.size()), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i)
            out[i] = closest_surface_point(tree, points[i].position, kRange, true).distance;
    });
}

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("deviation");
    const size_t count = argc > 1 ? size_t(std::strtoull(argv[1], nullptr, 10)) : 5'000'000;
    std::shared_ptr<MeshModel> model = wavy_sheet();

    add_bench_model(model, "sheet");

    // Points scattered within 0.6 m of the sheet: most within the range.
    std::mt19937 rng(11);
    // The offset is vertical: about five in six points (0.5 / 0.6) have the surface within range
    // straight above or below, and some of the rest give misses.
    std::uniform_real_distribution<float> across(0.0f, kSize), off(-0.6f, 0.6f);
    SplatSet store;
    store.splats.resize(count);
    for (SplatRecord& s : store.splats) {
        const float x = across(rng), y = across(rng);
        s.position = glm::vec3(x, y, surface_height(x, y) + off(rng));
    }
    replace_scene_splats(std::move(store));
    deleted_point_mask.resize(count);
    point_masks_dirty = true;
    deviation_range_m = kRange;

    const int cores = tbb::info::default_concurrency();
    std::printf("[deviation] %zu points, %llu triangles in %zu parts, %d threads\n", count,
                static_cast<unsigned long long>(model->triangleCount), model->nodes.size(), cores);

    // The run takes no arguments, so the scene and range set above must be in place first.
    const double run_s = best_of(2, [] { run_deviation_check(); });
    std::printf("[deviation] whole run: %.3f s, %lld of %lld points compared\n", run_s,
                static_cast<long long>(deviation_stats.points_compared),
                static_cast<long long>(deviation_stats.points_total));

    // A separate tree, built outside the timers, so the figures below are for the queries alone.
    // The source points into scene_models[0], which must stay put while it is used.
    PartDistanceTree tree;
    PartTreeSource source;
    source.model = model.get();
    source.world = model_world_matrix(scene_models[0]);
    source.node_matrices = &scene_models[0].instanceMatrix;
    source.skip_nodes = &scene_models[0].instanceHidden;
    build_part_distance_tree(tree, {source});

    const std::vector<SplatRecord>& points = scene_splats.splats;
    std::vector<float> distances(points.size());
    const double all_s = best_of(2, [&] { query_all(tree, points, distances); });
    double one_s = 0.0;
    {
        // An arena with one slot keeps the same parallel_for on a single thread, so both timings
        // go through the same code.
        tbb::task_arena one(1);
        one.execute([&] { one_s = best_of(1, [&] { query_all(tree, points, distances); }); });
    }
    std::printf("[deviation] queries: %.3f s on %d threads, %.3f s on one, %.1fx\n", all_s, cores, one_s,
                one_s / all_s);

    // A 1,000-point sample against every triangle.
    const size_t sample = std::min<size_t>(1000, points.size());
    // Spreads the sample over the whole store: 5,000,000 points give a stride of 5000, and the
    // last point read is 999 * 5000 = 4,995,000.
    const size_t stride = points.size() / sample;
    std::vector<float> brute(sample), fast(sample);
    const double brute_s = best_of(1, [&] {
        tbb::task_arena one(1);
        one.execute([&] {
            for (size_t k = 0; k < sample; ++k) brute[k] = every_triangle(*model, points[k * stride].position, kRange);
        });
    });
    const double fast_s = best_of(3, [&] {
        for (size_t k = 0; k < sample; ++k)
            fast[k] = closest_surface_point(tree, points[k * stride].position, kRange, true).distance;
    });
    size_t differ = 0;
    for (size_t k = 0; k < sample; ++k) {
        const bool both_nan = std::isnan(brute[k]) && std::isnan(fast[k]);
        // NaN never equals itself, so two misses need their own check; a hit against a miss still
        // counts as a difference. There is no tolerance.
        if (!both_nan && !(brute[k] == fast[k])) ++differ;
    }
    // Wall time over points: on all threads this is throughput, not the time one query takes. Two
    // seconds for 5 million points give 0.4 us.
    const double per_tree_one = one_s / double(points.size()), per_tree_all = all_s / double(points.size());
    const double per_brute = brute_s / double(sample);
    std::printf("[deviation] every triangle: %.1f us per point; tree %.3f us on one thread (%.0fx), %.3f us on %d "
                "(%.0fx); sample tree %.3f us; %zu of %zu distances differ\n",
                per_brute * 1e6, per_tree_one * 1e6, per_brute / per_tree_one, per_tree_all * 1e6, cores,
                per_brute / per_tree_all, fast_s / double(sample) * 1e6, differ, sample);
    // Only a mismatch fails the run; the timings are just printed.
    return differ == 0 ? 0 : 1;
}
