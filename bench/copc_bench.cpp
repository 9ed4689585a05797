// vardo's COPC export against its tile run of the same file: wall time and
// peak memory of `vardo scan.las -o tiles` and of the same run with
// `--copc-out`, which also writes the plain LAS file and runs lascopcindex
// -ondisk, and whether two COPC runs of the same file give the same bytes. The peak memory is that of the whole process tree at once: vardo
// holds its own memory while lascopcindex runs, so the two are summed,
// sampled every 10 ms from /proc (the kernel's own figure for a waited-for
// child is only the larger of the two). Not a CI gate: run copc_bench.sh.
//
//   copc_bench [scratch-dir] [millions ...]     (default: 5 20 50)
//   COPC_BENCH_RUNS=n   runs of each kind per size, best time kept (default 3)
//   COPC_BENCH_KEEP=1   keep the generated files
//   COPC_BENCH_VARDO=p  measure the vardo at p (with its own lascopcindex
//                       beside it), e.g. an earlier build, side by side

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tiler/file_io.h"
#include "tiler/octree.h"
#include "bench/machine_load.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// An aerial survey of 1 km by 1 km: point format 3 (position, intensity,
// GPS time, RGB) on rolling ground with a little scatter, in flight-line
// order, colour changing slowly along the lines.
void make_las(const fs::path& path, uint64_t count) {
    constexpr uint16_t kLen = 34;
    std::vector<unsigned char> h(227, 0);
    auto put = [&](size_t at, const auto& v) { std::memcpy(h.data() + at, &v, sizeof v); };
    std::memcpy(h.data(), "LASF", 4);
    h[24] = 1;
    h[25] = 2;
    put(94, uint16_t(227));
    put(96, uint32_t(227));
    h[104] = 3;
    put(105, kLen);
    put(107, uint32_t(count));
    for (int a = 0; a < 3; ++a) put(131 + 8 * a, 0.001);
    put(155, 500000.0);
    put(163, 6000000.0);
    tiler::OutFile out;
    if (!out.open(path) || !out.write(h.data(), h.size())) throw std::runtime_error(out.error());
    uint64_t s = 88172645463325252ull;
    auto rnd = [&] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    const uint64_t lines = std::max<uint64_t>(1, static_cast<uint64_t>(std::sqrt(static_cast<double>(count) / 4)));
    const uint64_t per_line = (count + lines - 1) / lines;
    std::vector<unsigned char> rec(kLen * 65536);
    int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    for (uint64_t done = 0; done < count;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(65536, count - done));
        for (size_t i = 0; i < n; ++i) {
            const uint64_t k = done + i;
            unsigned char* r = rec.data() + kLen * i;
            const uint64_t v = rnd();
            const double along = static_cast<double>(k % per_line) / static_cast<double>(per_line) * 1000.0;
            const double across = (static_cast<double>(k / per_line) + static_cast<double>(v % 1000) / 1000.0) /
                                  static_cast<double>(lines) * 1000.0;
            const double ground = 20.0 * std::sin(along / 150.0) * std::cos(across / 210.0) + 5.0 * std::sin(across / 37.0);
            const double z = ground + static_cast<double>((v >> 10) % 300) * 0.001 + ((v >> 20) % 50 == 0 ? 8.0 : 0.0);
            const int32_t xyz[3] = {static_cast<int32_t>(along * 1000), static_cast<int32_t>(across * 1000),
                                    static_cast<int32_t>((z + 50.0) * 1000)};
            std::memcpy(r, xyz, 12);
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], xyz[a]);
                hi[a] = std::max(hi[a], xyz[a]);
            }
            const uint16_t intensity = static_cast<uint16_t>(200 + (v >> 30) % 3000);
            std::memcpy(r + 12, &intensity, 2);
            r[14] = 0x09;  // return 1 of 1
            r[15] = 2;     // ground
            r[16] = 0;
            r[17] = 0;
            const uint16_t source = static_cast<uint16_t>(k / per_line);
            std::memcpy(r + 18, &source, 2);
            const double t = 300000.0 + static_cast<double>(k) * 1e-5;
            std::memcpy(r + 20, &t, 8);
            const uint16_t rgb[3] = {static_cast<uint16_t>((90 + static_cast<int>(ground * 3)) << 8),
                                     static_cast<uint16_t>((120 + (v >> 40) % 40) << 8),
                                     static_cast<uint16_t>((60 + static_cast<int>(along / 10) % 60) << 8)};
            std::memcpy(r + 28, rgb, 6);
        }
        if (!out.write(rec.data(), kLen * n)) throw std::runtime_error(out.error());
        done += n;
    }
    if (!out.close()) throw std::runtime_error(out.error());
    // The header states the points' extent, as every writer's does.
    const double offset[3] = {500000.0, 6000000.0, 0.0};
    unsigned char extent[48];
    for (int a = 0; a < 3; ++a) {
        const double top = hi[a] * 0.001 + offset[a], bottom = lo[a] * 0.001 + offset[a];
        std::memcpy(extent + 16 * a, &top, 8);
        std::memcpy(extent + 16 * a + 8, &bottom, 8);
    }
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(179);
    f.write(reinterpret_cast<const char*>(extent), sizeof extent);
    if (!f) throw std::runtime_error("cannot state the extent in " + path.string());
}

struct Run {
    int status = -1;
    double seconds = 0;
    long peak_kb = 0;  // the process tree's resident memory at its highest
};

// The resident memory of a process and of all its descendants now, in KiB.
long tree_resident_kb(pid_t root) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, long> resident;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        std::string line;
        pid_t ppid = 0;
        long rss = 0;
        while (std::getline(status, line)) {
            if (line.rfind("PPid:", 0) == 0) ppid = pid_t(std::atol(line.c_str() + 5));
            else if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
        }
        const pid_t pid = pid_t(std::atol(name.c_str()));
        parent[pid] = ppid;
        resident[pid] = rss;
    }
    long sum = 0;
    for (const auto& [pid, rss] : resident)
        for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
            if (p == root) {
                sum += rss;
                break;
            }
    return sum;
}

Run run(const std::vector<std::string>& args) {
    Run v;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::atomic<bool> done{false};
    std::atomic<long> peak{0};
    std::thread sampler([&] {
        while (!done.load()) {
            peak = std::max(peak.load(), tree_resident_kb(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    v.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    done = true;
    sampler.join();
    v.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The kernel's figure is the larger of the child's and its children's
    // peaks: the sum sampled is never below it.
    v.peak_kb = std::max(peak.load(), long(ru.ru_maxrss));
    return v;
}

uint64_t copc_point_count(const fs::path& copc) {
    tiler::InFile in;
    unsigned char head[255];
    if (!in.open(copc) || !in.read(head, sizeof head)) return 0;
    uint64_t n;
    std::memcpy(&n, head + 247, 8);
    return n;
}

// A 64-bit FNV-1a digest of a file's bytes (0 when it cannot be read).
uint64_t file_digest(const fs::path& path) {
    tiler::InFile in;
    if (!in.open(path)) return 0;
    std::vector<unsigned char> buf(1 << 20);
    uint64_t h = 1469598103934665603ull;
    for (size_t n; (n = in.read_some(buf.data(), buf.size())) > 0;)
        for (size_t i = 0; i < n; ++i) h = (h ^ buf[i]) * 1099511628211ull;
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("copc");
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "copc_bench";
    std::vector<uint64_t> millions;
    for (int i = 2; i < argc; ++i) millions.push_back(std::stoull(argv[i]));
    if (millions.empty()) millions = {5, 20, 50};
    fs::create_directories(dir);
    const int runs = std::getenv("COPC_BENCH_RUNS") ? std::max(1, std::atoi(std::getenv("COPC_BENCH_RUNS"))) : 3;
    const char* other = std::getenv("COPC_BENCH_VARDO");
    const std::string vardo = other && *other ? other : VARDO_PATH;
    std::printf("[copc] threads: %d (hardware threads: %u); vardo: %s\n", tiler::octree_threads(),
                std::thread::hardware_concurrency(), vardo.c_str());
    int failures = 0;
    long peak_20 = 0, peak_last = 0;
    for (uint64_t m : millions) {
        const uint64_t count = m * 1000000;
        const fs::path las = dir / ("copc_" + std::to_string(m) + "m.las");
        const fs::path tiles = dir / ("copc_" + std::to_string(m) + "m_tiles");
        const fs::path tiles2 = dir / ("copc_" + std::to_string(m) + "m_tiles_copc");
        const fs::path copc = dir / ("copc_" + std::to_string(m) + "m.copc.laz");
        std::error_code ec;
        fs::remove_all(tiles, ec);
        fs::remove_all(tiles2, ec);
        fs::remove(copc, ec);
        make_las(las, count);
        // One tile run to warm the page cache, then the two runs in turn,
        // each keeping its best time and its largest peak: other work on
        // the machine only ever slows a run down.
        run({vardo, las.string(), "-o", tiles.string()});
        Run t, c;
        uint64_t digest = 0;
        bool same_bytes = true;
        for (int i = 0; i < std::max(runs, 2); ++i) {  // two COPC runs at least, to compare their bytes
            const Run ti = run({vardo, las.string(), "-o", tiles.string()});
            const Run ci = run({vardo, las.string(), "-o", tiles2.string(), "--copc-out", copc.string()});
            const uint64_t d = file_digest(copc);
            if (i == 0) digest = d;
            else same_bytes = same_bytes && d == digest;
            if (i == 0 || ti.seconds < t.seconds) t.seconds = ti.seconds;
            if (i == 0 || ci.seconds < c.seconds) c.seconds = ci.seconds;
            t.peak_kb = std::max(t.peak_kb, ti.peak_kb);
            c.peak_kb = std::max(c.peak_kb, ci.peak_kb);
            t.status = i == 0 || t.status == 0 ? ti.status : t.status;
            c.status = i == 0 || c.status == 0 ? ci.status : c.status;
        }
        const uint64_t got = copc_point_count(copc);
        const double ratio = c.seconds / t.seconds;
        std::printf("[copc] %llu M points: tile run %.2f s, %.1f MB; COPC run (tiles, then COPC) %.2f s, %.1f MB "
                    "(vardo and lascopcindex together); "
                    "COPC run / tile run %.2fx (target <= 3x at 5 M and 20 M), COPC stage alone %.2fx%s\n",
                    static_cast<unsigned long long>(m), t.seconds, t.peak_kb / 1024.0, c.seconds, c.peak_kb / 1024.0,
                    ratio, (c.seconds - t.seconds) / t.seconds,
                    m == 20 ? (c.peak_kb <= 150 * 1024 ? ", peak within 150 MB" : ", peak above 150 MB") : "");
        std::printf("[copc]   the same COPC bytes on every run: %s\n", same_bytes ? "yes" : "NO");
        if (t.status != 0 || c.status != 0 || got != count || !same_bytes) {
            std::printf("[copc]   failed: tile run exit %d, COPC run exit %d, COPC points %llu of %llu\n", t.status,
                        c.status, static_cast<unsigned long long>(got), static_cast<unsigned long long>(count));
            ++failures;
        }
        if (m == 20) peak_20 = c.peak_kb;
        peak_last = c.peak_kb;
        if (!std::getenv("COPC_BENCH_KEEP")) {
            fs::remove(las, ec);
            fs::remove_all(tiles, ec);
            fs::remove_all(tiles2, ec);
            fs::remove(copc, ec);
        }
    }
    if (peak_20 > 0 && millions.back() > 20)
        std::printf("[copc] COPC run peak memory %llu M / 20 M points: %.2fx (target: no more at the larger size)\n",
                    static_cast<unsigned long long>(millions.back()),
                    static_cast<double>(peak_last) / static_cast<double>(peak_20));
    return failures ? 1 : 0;
}
