// A batch deviation run as a script makes it, `korvan scan.ply plate.stl
// --deviation d.csv --save-scene x.korvan`, on a scan of 2,000,000 splats
// sampled 2 mm above a 40 m x 40 m plate: the whole run's wall time against
// the distances' own time (the "[deviation] ..." line gives it), and the
// time from the run's last output line to the end of the process (target:
// at most 0.5 s). The run draws no 3D frame, as a batch run with only file
// outputs needs none. Run with
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/batch_deviation_bench [runs]
// (the scan is written once into the temporary folder; each run has a data
// folder of its own, so the import cache starts empty).

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "import/splat_writers.h"
#include "bench/machine_load.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kSplats = 2'000'000;

void write_inputs(const fs::path& dir) {
    SplatSet set;
    set.splats.resize(kSplats);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-20.0f, 20.0f);
    for (SplatRecord& s : set.splats) {
        s.position = {u(rng), u(rng), 0.002f};
        s.scale = glm::vec3(0.01f);
        s.opacity = 0.9f;
        s.color = glm::vec3(0.2f, 0.1f, -0.3f);
    }
    if (save_ply((dir / "scan.ply").string(), set, PointMask{}, glm::dvec3(0.0)) != int32_t(kSplats)) std::abort();
    // The plate, 40 m x 40 m and 10 cm thick, in millimetres as CAD comes.
    std::ofstream stl(dir / "plate.stl");
    const float h = 20000.0f, t = -100.0f;
    const float v[8][3] = {{-h, -h, t}, {h, -h, t}, {h, h, t}, {-h, h, t}, {-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
    const int quads[6][4] = {{4, 5, 6, 7}, {0, 3, 2, 1}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    stl << "solid plate\n";
    for (const auto& q : quads) {
        const int tris[2][3] = {{q[0], q[1], q[2]}, {q[0], q[2], q[3]}};
        for (const auto& tri : tris) {
            stl << " facet normal 0 0 0\n  outer loop\n";
            for (int k : tri) stl << "   vertex " << v[k][0] << ' ' << v[k][1] << ' ' << v[k][2] << '\n';
            stl << "  endloop\n endfacet\n";
        }
    }
    stl << "endsolid plate\n";
}

struct Result {
    int status = -1;
    double whole = 0.0, tail = 0.0, distances = -1.0;
};

Result run_once(const fs::path& dir, int index) {
    const fs::path data = dir / ("data_" + std::to_string(index));
    fs::remove_all(data);
    fs::create_directories(data);
    int out[2];
    if (::pipe(out) != 0) std::abort();
    const Clock::time_point t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        const std::string scan = (dir / "scan.ply").string(), plate = (dir / "plate.stl").string();
        const std::string csv = (dir / "d.csv").string(), doc = (dir / "x.korvan").string();
        ::execl(KORVAN_EXE, KORVAN_EXE, scan.c_str(), plate.c_str(), "--deviation", csv.c_str(), "--save-scene",
                doc.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    Result r;
    Clock::time_point last_line = t0;
    std::string pending;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
        pending.append(buf, size_t(n));
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
            const std::string line = pending.substr(0, eol);
            if (line.rfind("[scene] --", 0) == 0) last_line = Clock::now();
            const size_t at = line.find(" parts, ");
            if (line.rfind("[deviation] ", 0) == 0 && at != std::string::npos)
                r.distances = std::atof(line.c_str() + at + 8);
        }
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const Clock::time_point end = Clock::now();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.whole = std::chrono::duration<double>(end - t0).count();
    r.tail = std::chrono::duration<double>(end - last_line).count();
    fs::remove_all(data);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("batch");
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (!std::getenv("DISPLAY")) {
        std::printf("[batch] no display: run under xvfb-run\n");
        return 1;
    }
    const fs::path dir = fs::temp_directory_path() / ("korvan_batch_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    write_inputs(dir);
    Result best;
    double worst_tail = 0.0;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        const Result r = run_once(dir, i);
        std::printf("[batch] run %d: exit %d, whole run %.2f s, distances %.3f s, last output to exit %.3f s\n", i + 1,
                    r.status, r.whole, r.distances, r.tail);
        if (r.status != 0 || r.distances < 0.0) ++failures;
        if (i == 0 || r.whole < best.whole) best = r;
        worst_tail = std::max(worst_tail, r.tail);
    }
    std::printf("[batch] %zu splats against a plate: whole run %.2f s (shortest of %d), distances %.3f s: %.1fx; "
                "last output to exit at most %.3f s (target <= 0.5 s)\n",
                kSplats, best.whole, runs, best.distances, best.whole / std::max(best.distances, 1e-9), worst_tail);
    fs::remove_all(dir);
    return failures ? 1 : 0;
}
