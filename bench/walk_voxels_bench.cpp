// The collision voxels of walk and possess mode: building them for a scan of
// 20 million points (a floor plan of rooms: floors, walls and a ceiling,
// stored row by row as a scanner writes them, a point in 16 deleted), with
// the sharded map on 8 threads against the same build on one thread into a
// std::unordered_map, in the same run; then the ground probes and body tests
// per second that walking makes on the built cells.
// Target: the build at least 4x faster on 8 cores.
//
//   build/bench/walk_voxels_bench [point count] [threads]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unordered_map>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include "present/walk.h"
#include "present/walk_voxels.h"
#include "scene/picking.h"
#include "bench/best_of.h"
#include "bench/machine_load.h"

namespace {


// Points on the surfaces of a building of 10 m x 10 m rooms, 3 m high: the
// floor, the ceiling and the walls, each surface scanned in rows.
std::vector<SplatRecord> make_scan(size_t n, float side) {
    std::vector<SplatRecord> pts(n);
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> jitter(-0.004f, 0.004f);
    const size_t floor_points = n * 4 / 10, ceiling_points = n * 3 / 10;
    const size_t wall_points = n - floor_points - ceiling_points;
    auto plane = [&](size_t first, size_t count, float z) {
        const size_t row = size_t(std::sqrt(double(count)));
        for (size_t i = 0; i < count; ++i) {
            const float u = float(i % row) / float(row) * side, v = float(i / row) / float(row) * side;
            pts[first + i].position = {u + jitter(rng), v + jitter(rng), z + jitter(rng)};
        }
    };
    plane(0, floor_points, 0.0f);
    plane(floor_points, ceiling_points, 3.0f);
    // Walls every 10 m along x and along y, full height.
    const int walls = int(side / 10.0f) + 1;
    const size_t per_wall = wall_points / size_t(2 * walls);
    const size_t cols = size_t(std::sqrt(double(per_wall) * side / 3.0));
    const size_t first_wall = floor_points + ceiling_points;
    for (size_t i = 0; i < wall_points; ++i) {
        const size_t w = std::min(i / std::max<size_t>(per_wall, 1), size_t(2 * walls - 1));
        const size_t k = i % std::max<size_t>(per_wall, 1);
        const float along = float(k % cols) / float(cols) * side;
        const float up = float(k / cols) / float(std::max<size_t>(per_wall / cols, 1)) * 3.0f;
        const float at = float(w % size_t(walls)) * 10.0f;
        glm::vec3 p = w < size_t(walls) ? glm::vec3(at, along, up) : glm::vec3(along, at, up);
        pts[first_wall + i].position = p + glm::vec3(jitter(rng), jitter(rng), jitter(rng));
    }
    return pts;
}

// The baseline: one thread, one point at a time, into std::unordered_map.
std::unordered_map<uint64_t, VoxelCell> build_unordered(const std::vector<SplatRecord>& pts, const PointMask& mask,
                                                        float c) {
    std::unordered_map<uint64_t, VoxelCell> cells;
    cells.reserve(pts.size() / 4 + 16);
    for (size_t i = 0; i < pts.size(); ++i) {
        if (mask.test(i)) continue;
        const glm::vec3& p = pts[i].position;
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
        const uint64_t key = voxel_key(voxel_cell_index(p.x, c), voxel_cell_index(p.y, c), voxel_cell_index(p.z, c));
        VoxelCell& cell = cells[key];
        if (cell.count < 65535) ++cell.count;
        cell.top = std::max(cell.top, p.z);
    }
    return cells;
}

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("walk");
    const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000000;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    const float cell = 0.1f;
    const float side = 100.0f;
    std::printf("[walk] making a scan of %zu points over %.0f m x %.0f m\n", n, side, side);
    const std::vector<SplatRecord> pts = make_scan(n, side);
    PointMask mask;
    mask.resize(n);
    for (size_t i = 0; i < n; i += 16) mask.set(i);

    std::unordered_map<uint64_t, VoxelCell> baseline;
    const double t_base = best_of(3, [&] { baseline = build_unordered(pts, mask, cell); });
    VoxelMap one_thread, parallel;
    double t_one, t_all;
    {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        t_one = best_of(3, [&] { one_thread = build_voxel_map(pts, mask, cell); });
    }
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
        t_all = best_of(5, [&] { parallel = build_voxel_map(pts, mask, cell); });
    }

    // Both builds must hold the same cells.
    size_t mismatches = parallel.size() == baseline.size() ? 0 : 1;
    for (const auto& [key, want] : baseline) {
        const VoxelCell* got = parallel.find(key);
        if (!got || got->count != want.count || got->top != want.top) ++mismatches;
    }
    std::printf("[walk] voxel build, %zu points -> %zu cells (%s):\n", n, parallel.size(),
                mismatches ? "CELLS DIFFER" : "same cells in both builds");
    std::printf("[walk]   std::unordered_map, 1 thread  %8.1f ms (%.1f Mpoints/s)\n", t_base * 1e3, n / t_base / 1e6);
    std::printf("[walk]   sharded map, 1 thread         %8.1f ms (%.1f Mpoints/s), %.2fx\n", t_one * 1e3,
                n / t_one / 1e6, t_base / t_one);
    std::printf("[walk]   sharded map, %d threads        %8.1f ms (%.1f Mpoints/s), %.2fx (target 4x; %d cores here)\n",
                threads, t_all * 1e3, n / t_all / 1e6, t_base / t_all, tbb::info::default_concurrency());

    // Walking's queries on the built cells, on the main thread.
    collision_voxels.cells = std::move(parallel);
    collision_voxels.cell_size = cell;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.5f, side - 0.5f);
    const int probes = 2000000, bodies = 500000;
    std::vector<glm::vec3> at(size_t(std::max(probes, bodies)));
    for (glm::vec3& p : at) p = {u(rng), u(rng), 0.0f};
    size_t found = 0, blocked = 0;
    const double t_probe = best_of(3, [&] {
        found = 0;
        float h = 0.0f;
        for (int i = 0; i < probes; ++i) found += ground_height_below(at[size_t(i)], 0.45f, 50.0f, h);
    });
    const double t_body = best_of(3, [&] {
        blocked = 0;
        for (int i = 0; i < bodies; ++i)
            blocked += walk_body_blocked(at[size_t(i)], {0.05f, 0.0f, 0.0f}, 0.3f, 0.45f, 1.65f);
    });
    std::printf("[walk] ground probes: %.2f M/s (%zu of %d found the floor)\n", probes / t_probe / 1e6, found, probes);
    std::printf("[walk] body tests:    %.2f M/s (%zu of %d blocked by a wall)\n", bodies / t_body / 1e6, blocked,
                bodies);
    return mismatches ? 1 : 0;
}
