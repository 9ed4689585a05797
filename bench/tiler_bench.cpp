// vardo conversion speed and memory against a plain read of the same LAS
// records, at 2 and 20 million points, then the same points as LAZ against
// a plain decode; each run also counts its import progress events. Each LAS
// run is also held against the machine's own limit, measured in the same
// sitting: reading the input file from the page cache plus writing the same
// tile bytes again (a parallel copy of the tile files), which prints
//   "[tiler] N points: vardo X s; read input R s + write the tiles (M MB) W s: Zx"
// and the same limit as the shell gives it, `cat` of the input plus `cp -r`
// of the tile folder:
//   "[tiler] N points: vardo X s; cat of the input C s + cp -r of the tiles P s: Zx (target <= 2x)"
// Not a CI gate: run tiler_bench.sh.
//
//   tiler_bench [scratch-dir] [millions ...]     (default: 2 20)
//   VARDO=/path/to/vardo tiler_bench ...         (another vardo, to compare builds)

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tiler/file_io.h"
#include "tiler/las_reader.h"
#include "tiler/laz_file.h"
#include "tiler/octree.h"
#include "bench/machine_load.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Point format 2 (position, intensity, RGB) spread over a 1 km box, written
// in large blocks so generation stays a small part of the run.
void make_las(const fs::path& path, uint64_t count) {
    std::vector<unsigned char> h(227, 0);
    auto put = [&](size_t at, const auto& v) { std::memcpy(h.data() + at, &v, sizeof v); };
    std::memcpy(h.data(), "LASF", 4);
    h[24] = 1;
    h[25] = 2;
    put(94, uint16_t(227));
    put(96, uint32_t(227));
    h[104] = 2;
    put(105, uint16_t(26));
    put(107, uint32_t(count));
    for (int a = 0; a < 3; ++a) put(131 + 8 * a, 0.001);
    put(155, 500000.0);
    put(163, 6000000.0);
    uint64_t s = 88172645463325252ull;
    auto rnd = [&] { s ^= s << 13; s ^= s >> 7; s ^= s << 17; return s; };
    // The header states the extent of the points, as writers do.
    int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t v = rnd();
        const int32_t xyz[3] = {int32_t(v % 1000000), int32_t((v >> 20) % 1000000), int32_t((v >> 40) % 50000)};
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], xyz[a]), hi[a] = std::max(hi[a], xyz[a]);
    }
    const double offset[3] = {500000.0, 6000000.0, 0.0};
    for (int a = 0; a < 3 && count > 0; ++a) {
        put(179 + 16 * a, hi[a] * 0.001 + offset[a]);
        put(187 + 16 * a, lo[a] * 0.001 + offset[a]);
    }
    s = 88172645463325252ull;
    tiler::OutFile out;
    if (!out.open(path) || !out.write(h.data(), h.size())) throw std::runtime_error(out.error());
    std::vector<unsigned char> rec(26 * 65536);
    for (uint64_t done = 0; done < count;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(65536, count - done));
        for (size_t i = 0; i < n; ++i) {
            unsigned char* r = rec.data() + 26 * i;
            const uint64_t v = rnd();
            const int32_t xyz[3] = {int32_t(v % 1000000), int32_t((v >> 20) % 1000000), int32_t((v >> 40) % 50000)};
            std::memcpy(r, xyz, 12);
            std::memcpy(r + 12, &v, 8);  // intensity, flags, class ...
            std::memcpy(r + 20, &v, 6);  // RGB
        }
        if (!out.write(rec.data(), 26 * n)) throw std::runtime_error(out.error());
        done += n;
    }
    if (!out.close()) throw std::runtime_error(out.error());
}

// The reference: open, read and decode every record, nothing else.
double read_and_decode(const fs::path& path, uint64_t& count) {
    const auto t0 = Clock::now();
    tiler::LasReader r;
    if (!r.open(path)) throw std::runtime_error("cannot open " + path.string());
    std::vector<tiler::LasPoint> block;
    double sum = 0;
    count = 0;
    while (size_t n = r.read(block, 65536)) {
        for (size_t i = 0; i < n; ++i) sum += block[i].x + block[i].y + block[i].z + block[i].intensity;
        count += n;
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (sum == 1.0) std::puts("");  // keeps the loop from being optimised away
    return secs;
}

// The same records as LAZ, in chunks of 50,000 points.
void make_laz(const fs::path& las, const fs::path& laz) {
    tiler::LasReader r;
    if (!r.open(las)) throw std::runtime_error("cannot open " + las.string());
    tiler::LazWriteHeader h;
    h.version_minor = 2;
    h.point_format = 2;
    h.record_length = 26;
    h.scale[0] = h.scale[1] = h.scale[2] = 0.001;
    h.offset[0] = 500000.0;
    h.offset[1] = 6000000.0;
    tiler::LazWriter w;
    if (!w.open(laz, h)) throw std::runtime_error(w.error());
    tiler::InFile in;
    if (!in.open(las) || !in.seek(227)) throw std::runtime_error("cannot read " + las.string());
    std::vector<unsigned char> rec(26 * 65536);
    for (uint64_t done = 0, count = r.header().point_count; done < count;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(65536, count - done));
        if (!in.read(rec.data(), 26 * n)) throw std::runtime_error("cannot read " + las.string());
        for (size_t i = 0; i < n; ++i) w.add(rec.data() + 26 * i);
        done += n;
    }
    if (!w.close()) throw std::runtime_error(w.error());
}

// The reference for LAZ: open and decode every chunk, on every core.
double decode_laz(const fs::path& path, uint64_t& count) {
    const auto t0 = Clock::now();
    tiler::LazReader r;
    if (!r.open(path)) throw std::runtime_error("cannot open " + path.string());
    std::vector<uint8_t> records;
    count = 0;
    for (size_t first = 0; first < r.chunks().size(); first += 40) {
        r.decode(first, first + 40, records);
        count += records.size() / r.header().record_length;
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The best of `runs` timings of f, in seconds.
template <class F>
double best_seconds(int runs, F&& f) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

// Runs body(t) on `threads` threads, the caller's among them.
template <class F>
void on_threads(unsigned threads, F&& body) {
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back([&body, t] { body(t); });
    body(0);
    for (std::thread& t : pool) t.join();
}

unsigned bench_threads() { return static_cast<unsigned>(std::max(1, tiler::octree_threads())); }

// Reads the whole file, in blocks of 8 MB shared out over the threads, and
// keeps nothing: the least any converter must spend on its input.
void read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string());
    const uint64_t size = fs::file_size(path);
    constexpr uint64_t kBlock = 8u << 20;
    std::atomic<uint64_t> next{0};
    on_threads(bench_threads(), [&](unsigned) {
        std::vector<unsigned char> buf(kBlock);
        for (uint64_t at; (at = next.fetch_add(kBlock)) < size;)
            if (::pread(fd, buf.data(), kBlock, static_cast<off_t>(at)) < 0) std::abort();
    });
    ::close(fd);
}

// Copies every file of `from` into `to` with plain reads and writes, files
// shared out over the threads: writing the same bytes as the tiles, from
// the page cache. Returns the bytes copied.
uint64_t copy_tiles(const fs::path& from, const fs::path& to) {
    std::vector<fs::path> files;
    uint64_t bytes = 0;
    for (const auto& e : fs::directory_iterator(from)) {
        files.push_back(e.path());
        bytes += e.file_size();
    }
    fs::create_directories(to);
    std::atomic<size_t> next{0};
    on_threads(bench_threads(), [&](unsigned) {
        std::vector<unsigned char> buf(size_t(1) << 20);
        for (size_t i; (i = next.fetch_add(1)) < files.size();) {
            const int in = ::open(files[i].c_str(), O_RDONLY);
            const int out = ::open((to / files[i].filename()).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0) std::abort();
            for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;)
                if (::write(out, buf.data(), static_cast<size_t>(n)) != n) std::abort();
            ::close(in);
            ::close(out);
        }
    });
    return bytes;
}

// A path as one word of a shell command.
std::string shell_quoted(const fs::path& path) {
    std::string quoted = "'";
    for (char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct VardoRun {
    int status = -1;
    double seconds = 0;
    long peak_kb = 0;
    int import_events = 0;  // progress events of the import stage strictly between 0 and 1
};

const char* vardo_path() {
    const char* v = std::getenv("VARDO");
    return v && *v ? v : VARDO_PATH;
}

VardoRun run_vardo(const fs::path& input, const fs::path& out, const fs::path& events) {
    VardoRun v;
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        const int lines = ::open(events.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(lines, 1);
        dup2(null, 2);  // the colour sample lines would bury the results
        execl(vardo_path(), vardo_path(), input.c_str(), "-o", out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);  // this child's own peak, not the largest child so far
    v.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    v.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    v.peak_kb = ru.ru_maxrss;
    std::FILE* f = std::fopen(events.c_str(), "r");
    const char* key = "{\"event\":\"progress\",\"stage\":\"import\",\"fraction\":";
    for (char line[256]; f && std::fgets(line, sizeof line, f);) {
        if (std::strncmp(line, key, std::strlen(key)) != 0) continue;
        const double fraction = std::atof(line + std::strlen(key));
        v.import_events += fraction > 0 && fraction < 1;
    }
    if (f) std::fclose(f);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("tiler");
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "vardo_bench";
    std::vector<uint64_t> millions;
    for (int i = 2; i < argc; ++i) millions.push_back(std::stoull(argv[i]));
    if (millions.empty()) millions = {2, 20};
    fs::create_directories(dir);
    std::printf("[tiler] octree threads: %d (hardware threads: %u)\n", tiler::octree_threads(),
                std::thread::hardware_concurrency());
    std::vector<long> peaks;
    int failures = 0;
    const bool keep = std::getenv("TILER_BENCH_KEEP") != nullptr;
    const fs::path events = dir / "events.txt";
    std::error_code ec;
    auto las_of = [&](uint64_t m) { return dir / ("bench_" + std::to_string(m) + "m.las"); };
    auto out_of = [&](uint64_t m) { return dir / ("bench_" + std::to_string(m) + "m_tiles"); };
    // The LAS runs come first, as they always have, so that the buffers of
    // the LAZ part do not raise the peak that a forked child starts with.
    for (uint64_t m : millions) {
        const fs::path las = las_of(m), out = out_of(m);
        fs::remove_all(out, ec);
        make_las(las, m * 1000000);
        uint64_t got = 0;
        read_and_decode(las, got);  // warm the page cache for both sides alike
        const double ref = read_and_decode(las, got);
        read_file(las);
        const double input = best_seconds(3, [&] { read_file(las); });
        VardoRun v;
        for (int run = 0; run < 3; ++run) {  // the best of three, as for the references
            fs::remove_all(out, ec);
            const VardoRun r = run_vardo(las, out, events);
            if (run == 0 || r.status != 0 || r.seconds < v.seconds) v = r;
            if (r.status != 0) break;
        }
        const double ratio = v.seconds / ref;
        std::printf("[tiler] %llu points: read+decode %.3f s (%.1f Mpts/s); vardo %.3f s (%.2f Mpts/s), "
                    "%.2fx the read (target <= 3x), peak memory %.1f MB, %d import events, exit %d\n",
                    static_cast<unsigned long long>(got), ref, got / ref / 1e6, v.seconds, got / v.seconds / 1e6,
                    ratio, v.peak_kb / 1024.0, v.import_events, v.status);
        if (v.status == 0) {
            const fs::path copy = dir / "tile_copy";
            uint64_t bytes = 0;
            const double write = best_seconds(3, [&] {
                fs::remove_all(copy, ec);
                bytes = copy_tiles(out, copy);
            });
            fs::remove_all(copy, ec);
            std::printf("[tiler] %llu points: vardo %.3f s; read input %.3f s + write the tiles (%.0f MB) %.3f s: "
                        "%.2fx (parallel reads and writes, %u threads)\n",
                        static_cast<unsigned long long>(got), v.seconds, input, bytes / 1e6, write,
                        v.seconds / (input + write), bench_threads());
            // The same limit as the shell gives it: cat of the input, then
            // cp -r of the tile folder.
            const std::string cat = "cat " + shell_quoted(las) + " > /dev/null";
            const std::string cp = "cp -r " + shell_quoted(out) + " " + shell_quoted(copy);
            bool shell_ok = true;
            const double cat_s = best_seconds(3, [&] { shell_ok &= std::system(cat.c_str()) == 0; });
            const double cp_s = best_seconds(3, [&] {
                fs::remove_all(copy, ec);
                shell_ok &= std::system(cp.c_str()) == 0;
            });
            fs::remove_all(copy, ec);
            if (shell_ok)
                std::printf("[tiler] %llu points: vardo %.3f s; cat of the input %.3f s + cp -r of the tiles %.3f s: "
                            "%.2fx (target <= 2x)\n",
                            static_cast<unsigned long long>(got), v.seconds, cat_s, cp_s, v.seconds / (cat_s + cp_s));
        }
        if (v.status != 0) ++failures;
        peaks.push_back(v.peak_kb);
        if (!keep) fs::remove_all(out, ec);
    }
    if (peaks.size() >= 2 && peaks.front() > 0)
        std::printf("[tiler] peak memory %lluM / %lluM points: %.2fx (target <= 1.5x)\n",
                    static_cast<unsigned long long>(millions.back()), static_cast<unsigned long long>(millions.front()),
                    static_cast<double>(peaks.back()) / static_cast<double>(peaks.front()));
    for (uint64_t m : millions) {
        const fs::path las = las_of(m), out = out_of(m), laz = dir / ("bench_" + std::to_string(m) + "m.laz");
        fs::remove_all(out, ec);
        make_laz(las, laz);
        if (!keep) fs::remove(las, ec);
        uint64_t got = 0;
        decode_laz(laz, got);
        const double ref = decode_laz(laz, got);
        const VardoRun z = run_vardo(laz, out, events);
        std::printf("[tiler] %llu points as LAZ: decode %.3f s (%.1f Mpts/s); vardo %.3f s (%.2f Mpts/s), "
                    "%.2fx the decode, peak memory %.1f MB, %d import events, exit %d\n",
                    static_cast<unsigned long long>(got), ref, got / ref / 1e6, z.seconds, got / z.seconds / 1e6,
                    z.seconds / ref, z.peak_kb / 1024.0, z.import_events, z.status);
        if (z.status != 0) ++failures;
        if (!keep) {
            fs::remove(laz, ec);
            fs::remove_all(out, ec);
        }
    }
    fs::remove(events, ec);
    return failures ? 1 : 0;
}
