// Part triangle trees against Embree 3 on the same triangles and rays, one
// thread each: the tree build of a 2-million-triangle model and 300,000
// random rays cast at it. Each side is built and cast several times and its
// fastest run counts (other work on the machine only ever slows a run down).
// The cast is timed against Embree's default mode; every hit is compared with
// Embree's robust mode, which lets no ray through a shared edge either, and
// must be the same (within float tolerance). Targets: casting at most 2
// times Embree's time, with no hit differing.
//
//   triangle_tree_bench [triangles] [rays] [hits.bin]
//
// With a third argument, our per-ray results (-1 for a miss, else t) are
// written there as raw floats, so that two builds can be compared bit for bit.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "import/triangle_tree.h"
#include "import/triangle_tree_embree.h"
#include "bench/machine_load.h"

namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

constexpr int kBuildRounds = 3;
constexpr int kCastRounds = 5;

struct Ray {
    glm::vec3 o, d;
};

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("triangle tree");
    const size_t tri_target = argc > 1 ? size_t(std::atoll(argv[1])) : 2'000'000;
    const size_t ray_count = argc > 2 ? size_t(std::atoll(argv[2])) : 300'000;
    MeshModel model = make_wavy_height_field(tri_target);
    const MeshPrimitive& prim = model.primitives[0];
    const size_t tris = prim.indices.size() / 3;

    // Builds: ours into a fresh tree list each round, Embree a fresh scene.
    double our_build = 1e30, embree_build = 1e30;
    std::unique_ptr<EmbreeReference> embree, robust;
    for (int round = 0; round < kBuildRounds; ++round) {
        model.groupTriangleTrees.assign(1, PartTriangleTree{});
        auto t0 = Clock::now();
        build_part_triangle_tree(model, 0);
        our_build = std::min(our_build, seconds_since(t0));
        embree.reset();
        t0 = Clock::now();
        embree = std::make_unique<EmbreeReference>(prim, false);
        embree_build = std::min(embree_build, seconds_since(t0));
    }
    robust = std::make_unique<EmbreeReference>(prim, true);
    const TriangleTreeNode& root = model.groupTriangleTrees[0].nodes[0];
    MeshNode node;
    node.group = 0;
    node.boundsMin = root.boundsMin;
    node.boundsMax = root.boundsMax;
    model.nodes.push_back(node);

    // Rays from around the model towards random points in its box.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<Ray> rays(ray_count);
    const glm::vec3 lo = root.boundsMin, hi = root.boundsMax, ext = hi - lo;
    for (Ray& r : rays) {
        const glm::vec3 target = lo + glm::vec3(u(rng), u(rng), u(rng)) * ext;
        const glm::vec3 from = lo - 0.5f * ext + glm::vec3(u(rng), u(rng), u(rng)) * 2.0f * ext;
        r.o = from;
        r.d = glm::normalize(target - from);
    }

    // Casts, the sides taking turns.
    std::vector<float> ours(ray_count, -1.0f), theirs(ray_count, -1.0f), reference(ray_count, -1.0f);
    double our_cast = 1e30, embree_cast = 1e30, robust_cast = 1e30;
    for (int round = 0; round < kCastRounds; ++round) {
        auto t0 = Clock::now();
        for (size_t i = 0; i < ray_count; ++i) {
            float t;
            ours[i] = pick_mesh_model(model, rays[i].o, rays[i].d, t, nullptr, nullptr, nullptr) ? t : -1.0f;
        }
        our_cast = std::min(our_cast, seconds_since(t0));
        t0 = Clock::now();
        for (size_t i = 0; i < ray_count; ++i) theirs[i] = embree->cast(rays[i].o, rays[i].d);
        embree_cast = std::min(embree_cast, seconds_since(t0));
        t0 = Clock::now();
        for (size_t i = 0; i < ray_count; ++i) reference[i] = robust->cast(rays[i].o, rays[i].d);
        robust_cast = std::min(robust_cast, seconds_since(t0));
    }
    if (argc > 3) {
        if (FILE* f = std::fopen(argv[3], "wb")) {
            std::fwrite(ours.data(), sizeof(float), ours.size(), f);
            std::fclose(f);
        }
    }

    // Hit by hit against each Embree mode; the differences from the robust
    // mode are listed.
    struct Differences {
        size_t hits = 0, hit_mismatch = 0, t_mismatch = 0;
        double worst = 0.0;
    };
    auto compare = [&](const std::vector<float>& other, bool list) {
        Differences d;
        for (size_t i = 0; i < ray_count; ++i) {
            const bool a = ours[i] >= 0.0f, b = other[i] >= 0.0f;
            d.hits += a;
            bool differs = a != b;
            if (a != b) {
                ++d.hit_mismatch;
            } else if (a) {
                const double diff = std::fabs(double(ours[i]) - double(other[i]));
                d.worst = std::max(d.worst, diff);
                differs = diff > 1e-5 * std::max(1.0, double(other[i]));
                d.t_mismatch += differs;
            }
            if (differs && list) std::printf("[triangle tree]   ray %zu: ours %.7g, embree %.7g\n", i, ours[i], other[i]);
        }
        return d;
    };
    const Differences robust_diff = compare(reference, true);
    const Differences default_diff = compare(theirs, false);

    std::printf("[triangle tree] %zu triangles, %zu rays, %zu hits; fastest of %d builds and %d casts\n", tris,
                ray_count, robust_diff.hits, kBuildRounds, kCastRounds);
    std::printf("[triangle tree] build  %8.1f ms   embree %8.1f ms   ratio %.2fx\n", our_build * 1e3,
                embree_build * 1e3, our_build / embree_build);
    std::printf("[triangle tree] cast   %8.1f ms   embree %8.1f ms   ratio %.2fx  (%.2f / %.2f Mrays/s; target <= 2)\n",
                our_cast * 1e3, embree_cast * 1e3, our_cast / embree_cast, double(ray_count) / our_cast * 1e-6,
                double(ray_count) / embree_cast * 1e-6);
    std::printf("[triangle tree] cast   %8.1f ms   embree robust %8.1f ms   ratio %.2fx\n", our_cast * 1e3,
                robust_cast * 1e3, our_cast / robust_cast);
    std::printf("[triangle tree] against embree robust: hit/miss differences %zu, t differences beyond 1e-5 "
                "(relative) %zu, largest |dt| %.3g\n",
                robust_diff.hit_mismatch, robust_diff.t_mismatch, robust_diff.worst);
    std::printf("[triangle tree] against embree default: hit/miss differences %zu, t differences beyond 1e-5 "
                "(relative) %zu, largest |dt| %.3g (its rays through shared edges)\n",
                default_diff.hit_mismatch, default_diff.t_mismatch, default_diff.worst);
    return robust_diff.hit_mismatch + robust_diff.t_mismatch == 0 ? 0 : 1;
}
