// The textured mesh export of a 2-million-splat terrain scan (100 m x 50 m,
// splats 5 cm apart on a rolling surface) at the default 5 cm voxel and a
// 2048 px texture: the time of each stage, and the density splatting and the
// texel bake on every core against one worker in the same run, and the peak
// memory against the 96,000,000-node grid bound. The stage times come from
// the progress marks the build and the bake set (0.05 -> 0.45 is the
// splatting, 0.5 -> 0.85 the texel bake). Prints "[mesh] ..." lines.
// Run: build/bench/mesh_export_bench

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "survey/fbx_writer.h"
#include "survey/parallel_for.h"
#include "survey/surface_mesh.h"
#include "survey/texture_bake.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<SplatRecord> make_scan() {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<SplatRecord> splats;
    splats.reserve(2'000'000);
    for (int j = 0; j < 1000; ++j)
        for (int i = 0; i < 2000; ++i) {
            SplatRecord s;
            const float x = float(i) * 0.05f + u(rng) * 0.02f, y = float(j) * 0.05f + u(rng) * 0.02f;
            s.position = {x, y, 0.6f * std::sin(x * 0.15f) * std::cos(y * 0.2f) + 0.02f * u(rng)};
            s.scale = glm::vec3(0.03f + 0.02f * (u(rng) + 0.5f));
            s.opacity = 0.6f + 0.4f * (u(rng) + 0.5f);
            s.color = glm::vec3(x / 100.0f - 0.5f, y / 50.0f - 0.5f, u(rng)) * 3.0f;
            splats.push_back(s);
        }
    return splats;
}

// Times between progress marks, seen by a thread that watches the value.
struct MarkWatch {
    std::atomic<float> progress{0.0f};
    std::atomic<bool> stop{false};
    std::vector<std::pair<float, Clock::time_point>> marks;
    std::thread watcher;
    void start() {
        progress = 0.0f;
        stop = false;
        marks.clear();
        watcher = std::thread([this] {
            float last = -1.0f;
            while (!stop) {
                const float p = progress.load();
                if (p != last) marks.push_back({p, Clock::now()}), last = p;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    void finish() {
        stop = true;
        watcher.join();
    }
    // Seconds from the first mark >= a to the first mark >= b.
    double between(float a, float b) const {
        Clock::time_point ta{}, tb{};
        bool sa = false, sb = false;
        for (const auto& [p, t] : marks) {
            if (!sa && p >= a) ta = t, sa = true;
            if (!sb && p >= b) tb = t, sb = true;
        }
        return sa && sb ? std::chrono::duration<double>(tb - ta).count() : -1.0;
    }
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main() {
    const std::vector<SplatRecord> splats = make_scan();
    const PointMask no_mask;
    SurfaceMeshParams params;  // the Export panel's defaults: 5 cm voxel, iso 0.35, islands of 200
    const std::string dir = std::filesystem::temp_directory_path().string();
    const std::string png = dir + "/korvan_mesh_bench_diffuse.png", fbx = dir + "/korvan_mesh_bench.fbx";
    const unsigned all = default_worker_count();
    double splat_time[2] = {}, bake_time[2] = {};
    for (int run = 0; run < 2; ++run) {
        const unsigned workers = run == 0 ? all : 1;
        MarkWatch build_watch;
        build_watch.start();
        float voxel = 0.0f;
        auto t0 = Clock::now();
        const SurfaceMesh mesh =
            build_surface_mesh(splats, no_mask, params, nullptr, 1.0f, &voxel, &build_watch.progress, workers);
        const double build = seconds_since(t0);
        build_watch.finish();
        MarkWatch bake_watch;
        bake_watch.start();
        TexturedMesh textured;
        std::string error;
        t0 = Clock::now();
        const bool baked = bake_mesh_texture(mesh, splats, no_mask, nullptr, 1.0f, voxel, 2048, png, textured, &error,
                                             &bake_watch.progress, nullptr, workers);
        const double bake = seconds_since(t0);
        bake_watch.finish();
        if (!baked) {
            std::fprintf(stderr, "[mesh] bake failed: %s\n", error.c_str());
            return 1;
        }
        t0 = Clock::now();
        const double origin[3] = {500000.0, 4000000.0, 100.0};
        const bool written = write_fbx(fbx, textured, "korvan_mesh_bench_diffuse.png", origin);
        const double write = seconds_since(t0);
        splat_time[run] = build_watch.between(0.05f, 0.45f);
        bake_time[run] = bake_watch.between(0.5f, 0.85f);
        std::printf("[mesh] %u worker(s): voxel %.3f, %zu tris, build %.2f s (select %.2f, splatting %.2f, iso + "
                    "extraction %.2f, islands %.2f), bake %.2f s (atlas %.2f, samples %.2f, texel bake %.2f, "
                    "dilation + PNG %.2f), FBX %.2f s%s\n",
                    workers, double(voxel), mesh.indices.size() / 3, build, build_watch.between(0.0f, 0.05f),
                    splat_time[run], build_watch.between(0.45f, 0.85f), build_watch.between(0.85f, 1.0f), bake,
                    bake_watch.between(0.0f, 0.4f), bake_watch.between(0.4f, 0.5f), bake_time[run],
                    bake_watch.between(0.85f, 1.0f), write, written ? "" : " (FBX write FAILED)");
    }
    std::printf("[mesh] splatting %.2fx, texel bake %.2fx on %u workers against one\n", splat_time[1] / splat_time[0],
                bake_time[1] / bake_time[0], all);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peak_mb = double(usage.ru_maxrss) / 1024.0, bound_mb = 96e6 * 4 / 1048576.0 * 1.2;
    std::printf("[mesh] peak memory %.0f MB (grid bound + 20 %%: %.0f MB)\n", peak_mb, bound_mb);
    std::filesystem::remove(png);
    std::filesystem::remove(fbx);
    return 0;
}
