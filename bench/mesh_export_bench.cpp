// The textured mesh export of a terrain scan (by default 2 million splats
// over 100 m x 50 m, 5 cm apart on a rolling surface) at the default 5 cm
// voxel and a 2048 px texture: the time and the peak resident memory of each
// stage, the density splatting, the marching cubes and the texel bake on
// every core against one worker in the same run, and the export's peak
// memory above the scene's against the 96,000,000-node grid bound plus 20 %.
//
// The stages are told apart by the progress marks the build and the bake set
// (0.05 -> 0.45 is the splatting, 0.45 -> 0.85 the iso level and the
// marching cubes, 0.5 -> 0.85 of the bake the texel bake). A watching thread
// notes each mark's time and, through /proc/self/status and clear_refs, the
// peak resident memory since the mark before it, and the processor time, so
// the bench also says how many cores a stage on every worker was actually
// given (on a loaded machine, fewer than its workers). Prints "[mesh] ..."
// lines.
// Each worker count runs `repeats` times (3 unless told): the stage times
// are the shortest of them, the least disturbed by whatever else the
// machine is doing; the memory is the highest. Before each run the heap's
// free pages go back to the system, so every run starts from the splat
// records and the program alone.
// Run: build/bench/mesh_export_bench [splat count] [repeats]   (under a memory cap)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

#include "survey/fbx_writer.h"
#include "survey/parallel_for.h"
#include "survey/surface_mesh.h"
#include "survey/texture_bake.h"
#include "bench/machine_load.h"

namespace {

using Clock = std::chrono::steady_clock;

// Splats 5 cm apart on a rolling sheet twice as long as it is wide.
std::vector<SplatRecord> make_scan(size_t count) {
    const int cols = std::max(2, int(std::lround(std::sqrt(2.0 * double(count)))));
    const int rows = std::max(2, int(count / size_t(cols)));
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<SplatRecord> splats;
    splats.reserve(size_t(cols) * size_t(rows));
    const float width = float(cols) * 0.05f, depth = float(rows) * 0.05f;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) {
            SplatRecord s;
            const float x = float(i) * 0.05f + u(rng) * 0.02f, y = float(j) * 0.05f + u(rng) * 0.02f;
            s.position = {x, y, 0.6f * std::sin(x * 0.15f) * std::cos(y * 0.2f) + 0.02f * u(rng)};
            s.scale = glm::vec3(0.03f + 0.02f * (u(rng) + 0.5f));
            s.opacity = 0.6f + 0.4f * (u(rng) + 0.5f);
            s.color = glm::vec3(x / width - 0.5f, y / depth - 0.5f, u(rng)) * 3.0f;
            splats.push_back(s);
        }
    return splats;
}

// A memory line of /proc/self/status in KiB ("VmHWM": the peak resident
// size since the last reset; "VmRSS": the resident size now), and the reset
// itself (the peak starts again from the current resident size).
long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}
long peak_kib() { return status_kib("VmHWM"); }
long resident_kib() { return status_kib("VmRSS"); }
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The time and peak memory between progress marks, seen by a thread that
// watches the value.
struct MarkWatch {
    struct Mark {
        float progress;
        Clock::time_point at;
        long peak_kib;  // peak since the mark before
        double cpu;     // the process's processor time so far, seconds
    };
    std::atomic<float> progress{0.0f};
    std::atomic<bool> stop{false};
    std::vector<Mark> marks;
    std::thread watcher;
    long overall_kib = 0;

    void start() {
        progress = 0.0f;
        stop = false;
        marks.clear();
        reset_peak();
        marks.push_back({0.0f, Clock::now(), 0, process_cpu_seconds()});
        watcher = std::thread([this] {
            float last = 0.0f;
            for (;;) {
                const bool last_look = stop.load();
                const float p = progress.load();
                if (p != last || last_look) {
                    marks.push_back({p, Clock::now(), peak_kib(), process_cpu_seconds()});
                    reset_peak();
                    last = p;
                }
                if (last_look) break;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    void finish() {
        stop = true;
        watcher.join();
        for (const Mark& m : marks) overall_kib = std::max(overall_kib, m.peak_kib);
    }
    // The span from the first mark >= a to the first mark >= b.
    bool span(float a, float b, size_t& first, size_t& last) const {
        first = last = marks.size();
        for (size_t i = 0; i < marks.size(); ++i) {
            if (first == marks.size() && marks[i].progress >= a) first = i;
            if (last == marks.size() && marks[i].progress >= b) last = i;
        }
        return first < marks.size() && last < marks.size() && first <= last;
    }
    double seconds(float a, float b) const {
        size_t f, l;
        return span(a, b, f, l) ? std::chrono::duration<double>(marks[l].at - marks[f].at).count() : -1.0;
    }
    // Processor seconds per second between the marks: the cores the stage
    // was given (on a loaded machine fewer than its workers).
    double cores(float a, float b) const {
        size_t f, l;
        if (!span(a, b, f, l)) return -1.0;
        const double wall = std::chrono::duration<double>(marks[l].at - marks[f].at).count();
        return wall > 0.0 ? (marks[l].cpu - marks[f].cpu) / wall : -1.0;
    }
    double peak_mib(float a, float b) const {
        size_t f, l;
        if (!span(a, b, f, l)) return -1.0;
        long peak = 0;
        for (size_t i = f + 1; i <= l; ++i) peak = std::max(peak, marks[i].peak_kib);
        return double(peak) / 1024.0;
    }
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("mesh");
    const size_t count = argc > 1 ? size_t(std::strtoull(argv[1], nullptr, 10)) : 2'000'000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    if (count < 4 || repeats < 1) {
        std::fprintf(stderr, "usage: mesh_export_bench [splat count, at least 4] [repeats, at least 1]\n");
        return 2;
    }
    const std::vector<SplatRecord> splats = make_scan(count);
    std::printf("[mesh] %zu splats (%.0f MiB of splat records)\n", splats.size(),
                double(splats.size() * sizeof(SplatRecord)) / 1048576.0);
    const PointMask no_mask;
    SurfaceMeshParams params;  // the Export panel's defaults: 5 cm voxel, iso 0.35, islands of 200
    const std::string dir = std::filesystem::temp_directory_path().string();
    const std::string png = dir + "/korvan_mesh_bench_diffuse.png", fbx = dir + "/korvan_mesh_bench.fbx";
    const unsigned all = default_worker_count();
    double splat_time[2] = {1e30, 1e30}, extract_time[2] = {1e30, 1e30}, bake_time[2] = {1e30, 1e30};
    double splat_cores = 0.0, extract_cores = 0.0, bake_cores = 0.0;  // of the run on every worker
    long overall_kib = 0;
    const long before_kib = resident_kib();
    for (int turn = 0; turn < 2 * repeats; ++turn) {
        const int run = turn / repeats;
        const unsigned workers = run == 0 ? all : 1;
        malloc_trim(0);
        MarkWatch build_watch;
        build_watch.start();
        float voxel = 0.0f;
        auto t0 = Clock::now();
        SurfaceMesh mesh =
            build_surface_mesh(splats, no_mask, params, nullptr, 1.0f, &voxel, &build_watch.progress, workers);
        const double build = seconds_since(t0);
        build_watch.finish();
        const size_t tris = mesh.indices.size() / 3, verts = mesh.positions.size();
        const double splatting = build_watch.seconds(0.05f, 0.45f), extraction = build_watch.seconds(0.45f, 0.85f);
        if (run == 0 && splatting < splat_time[run]) splat_cores = build_watch.cores(0.05f, 0.45f);
        if (run == 0 && extraction < extract_time[run]) extract_cores = build_watch.cores(0.45f, 0.85f);
        splat_time[run] = std::min(splat_time[run], splatting);
        extract_time[run] = std::min(extract_time[run], extraction);
        std::printf("[mesh] %u worker(s): voxel %.3f, %zu vertices, %zu tris\n", workers, double(voxel), verts, tris);
        std::printf("[mesh]   build %.2f s: select %.2f s (%.0f MiB), splatting %.2f s (%.0f MiB), iso + marching "
                    "cubes %.2f s (%.0f MiB), islands %.2f s (%.0f MiB)\n",
                    build, build_watch.seconds(0.0f, 0.05f), build_watch.peak_mib(0.0f, 0.05f), splatting,
                    build_watch.peak_mib(0.05f, 0.45f), extraction, build_watch.peak_mib(0.45f, 0.85f),
                    build_watch.seconds(0.85f, 1.0f), build_watch.peak_mib(0.85f, 1.0f));
        std::printf("[mesh]   resident before the bake %.0f MiB\n", double(resident_kib()) / 1024.0);
        MarkWatch bake_watch;
        bake_watch.start();
        TexturedMesh textured;
        std::string error;
        t0 = Clock::now();
        const bool baked = bake_mesh_texture(std::move(mesh), splats, no_mask, nullptr, 1.0f, voxel, 2048, png,
                                             textured, &error, &bake_watch.progress, nullptr, workers);
        const double bake = seconds_since(t0);
        bake_watch.finish();
        if (!baked) {
            std::fprintf(stderr, "[mesh] bake failed: %s\n", error.c_str());
            return 1;
        }
        reset_peak();
        t0 = Clock::now();
        const double origin[3] = {500000.0, 4000000.0, 100.0};
        bool written = false;
        try {
            written = write_fbx(fbx, textured, "korvan_mesh_bench_diffuse.png", origin);
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "[mesh] the FBX write ran out of memory\n");
        }
        const double write = seconds_since(t0);
        const long write_kib = peak_kib();
        std::error_code size_error;
        const uintmax_t fbx_bytes = written ? std::filesystem::file_size(fbx, size_error) : 0;
        overall_kib = std::max({overall_kib, build_watch.overall_kib, bake_watch.overall_kib, write_kib});
        const double texels = bake_watch.seconds(0.5f, 0.85f);
        if (run == 0 && texels < bake_time[run]) bake_cores = bake_watch.cores(0.5f, 0.85f);
        bake_time[run] = std::min(bake_time[run], texels);
        std::printf("[mesh]   %zu atlas vertices; bake %.2f s: atlas %.2f s (%.0f MiB), samples %.2f s (%.0f MiB), texel bake %.2f s "
                    "(%.0f MiB), dilation + PNG %.2f s (%.0f MiB); FBX %.2f s (%.0f MiB, file %.0f MiB)%s\n",
                    textured.positions.size(), bake, bake_watch.seconds(0.0f, 0.4f), bake_watch.peak_mib(0.0f, 0.4f),
                    bake_watch.seconds(0.4f, 0.5f), bake_watch.peak_mib(0.4f, 0.5f), texels,
                    bake_watch.peak_mib(0.5f, 0.85f), bake_watch.seconds(0.85f, 1.0f),
                    bake_watch.peak_mib(0.85f, 1.0f), write, double(write_kib) / 1024.0, double(fbx_bytes) / 1048576.0,
                    written ? "" : " (FBX write FAILED)");
    }
    std::printf("[mesh] on %u workers against one: splatting %.2fx, marching cubes %.2fx, texel bake %.2fx\n", all,
                splat_time[1] / splat_time[0], extract_time[1] / extract_time[0], bake_time[1] / bake_time[0]);
    std::printf("[mesh] cores given on %u workers: splatting %.1f, marching cubes %.1f, texel bake %.1f\n", all,
                splat_cores, extract_cores, bake_cores);
    const double bound_mib = 96e6 * 4 / 1048576.0 * 1.2;
    // The export's own memory is what it holds above the scene it exports.
    std::printf("[mesh] the export's peak: %.0f MiB above the %.0f MiB resident before it (the splat records and the "
                "program), against the 96,000,000-node grid + 20 %%: %.0f MiB; the process's peak %.0f MiB\n",
                double(overall_kib - before_kib) / 1024.0, double(before_kib) / 1024.0, bound_mib,
                double(overall_kib) / 1024.0);
    std::filesystem::remove(png);
    std::filesystem::remove(fbx);
    return 0;
}
