// LAZ speed on a generated 5-million-point file of LAS point format 3
// (position, GPS time, colour), in points per second:
//   LazDecodeOneThread  - every chunk decoded in turn on one thread
//   LazEncodeOneThread  - every chunk encoded in turn on one thread
//   LazDecodeParallel   - the reader's chunk-parallel decoding
//   LazEncodeFormat7 / LazDecodeFormat7 - the same points as LAS 1.4 point
//                         format 7 records (the layered chunks that
//                         lascopcindex writes), each chunk in turn on one thread
//   VardoImportLaz      - vardo's whole import stage on the LAZ file
//                         (decode, convert, spill file), with the number
//                         of progress reports it makes
//   VardoImportLas      - the same on the points as plain LAS
// After the table it prints the targets' figures, from the best run of each:
//   "[laz] one thread: X M points/s (target >= 3)"
//   "[laz] chunk-parallel on W threads: Y M points/s, Z of linear scaling (target >= 0.7)"
//   "[laz] point format 7 on one thread: encode E M points/s, decode D M points/s; encode/decode R"
// and, when LAZ_PERF_MODULES names a node_modules folder holding the npm
// laz-perf package, the one-thread figure against laz-perf decoding the same
// file on the same cores (its WASM build under node, the best of two runs),
// once the hash of laz-perf's records equals that of ours:
//   "[laz] laz-perf (WASM, node) on the same file: V M points/s; ours R times that (target >= 1.25)"
// The one-thread benchmark also checks that every decoded record is the one
// written. bench/laz_bench.sh builds it in Release with laz-perf beside it.
// Run pinned: taskset -c 0-7 build/bench/laz_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tbb/info.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "tiler/laz_file.h"
#include "tiler/point_source.h"
#include "bench/machine_load.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr size_t kPoints = 5'000'000;

// The best wall-clock seconds of each decode benchmark's runs.
double best_one_thread = 0, best_parallel = 0;
double best_one_thread_cpu = 0;  // the decoding thread's own processor time, which other work does not lengthen
double best_encode7_cpu = 0, best_decode7_cpu = 0;  // the same for the format 7 pair

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void keep_best(double& best, std::chrono::steady_clock::time_point since) {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    if (best == 0 || s < best) best = s;
}
constexpr uint16_t kLen = 34;

// A terrestrial-scan-like sweep: neighbouring points close together, time
// rising steadily, colour changing slowly, occasional jumps.
const std::vector<uint8_t>& records() {
    static const std::vector<uint8_t> recs = [] {
        std::vector<uint8_t> r(kPoints * kLen, 0);
        std::mt19937 rng(1);
        double t = 400000.0;
        for (size_t i = 0; i < kPoints; ++i) {
            uint8_t* p = r.data() + i * kLen;
            const double a = static_cast<double>(i % 20000) / 20000.0 * 6.2831853;
            const double ring = static_cast<double>(i / 20000);
            const double range = 20.0 + 5.0 * std::sin(a * 3.0) + (rng() % 100) * 0.001;
            const int32_t xyz[3] = {static_cast<int32_t>(range * std::cos(a) * 1000), static_cast<int32_t>(range * std::sin(a) * 1000),
                                    static_cast<int32_t>(ring * 30 + (rng() % 20))};
            std::memcpy(p, xyz, 12);
            const uint16_t intensity = static_cast<uint16_t>(1000 + (i % 700) + rng() % 50);
            std::memcpy(p + 12, &intensity, 2);
            p[14] = 1 | 1 << 3;
            p[15] = 2;
            t += 0.00001;
            std::memcpy(p + 20, &t, 8);
            const uint16_t rgb[3] = {static_cast<uint16_t>((i / 37 % 256) << 8), static_cast<uint16_t>((i / 53 % 256) << 8),
                                     static_cast<uint16_t>((i / 71 % 256) << 8)};
            std::memcpy(p + 28, rgb, 6);
        }
        return r;
    }();
    return recs;
}

const fs::path& laz_file() {
    static const fs::path path = [] {
        const fs::path p = fs::temp_directory_path() / "vardo_laz_bench.laz";
        tiler::LazWriteHeader h;
        h.version_minor = 2;
        h.point_format = 3;
        h.record_length = kLen;
        tiler::LazWriter w;
        if (!w.open(p, h)) std::abort();
        const auto& r = records();
        for (size_t i = 0; i < kPoints; ++i) w.add(r.data() + i * kLen);
        if (!w.close()) std::abort();
        return p;
    }();
    return path;
}

void LazEncodeOneThread(benchmark::State& state) {
    const auto& r = records();
    const auto items = tiler::laz::items_for_format(3, 0);
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (size_t first = 0; first < kPoints; first += 50000)
            bytes += tiler::laz::encode_chunk(items, r.data() + first * kLen, std::min<size_t>(50000, kPoints - first)).size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
    state.counters["bytes_per_point"] = static_cast<double>(bytes) / kPoints;
}

// The bench's points as format 7 records: return 1 of 1, classification 2,
// the flight line as point source, time and colour where that format keeps them.
constexpr uint16_t kLen7 = 36;
const std::vector<uint8_t>& records7() {
    static const std::vector<uint8_t> recs = [] {
        const auto& r3 = records();
        std::vector<uint8_t> r(kPoints * kLen7, 0);
        for (size_t i = 0; i < kPoints; ++i) {
            const uint8_t* a = r3.data() + i * kLen;
            uint8_t* b = r.data() + i * kLen7;
            std::memcpy(b, a, 14);  // position and intensity
            b[14] = 1 | 1 << 4;
            b[16] = 2;
            const uint16_t source = static_cast<uint16_t>(i / 20000);
            std::memcpy(b + 20, &source, 2);
            std::memcpy(b + 22, a + 20, 8);
            std::memcpy(b + 30, a + 28, 6);
        }
        return r;
    }();
    return recs;
}
constexpr size_t kChunk7 = 20000;

void LazEncodeFormat7(benchmark::State& state) {
    const auto& r = records7();
    const auto items = tiler::laz::items_for_format(7, 0);
    for (auto _ : state) {
        const double cpu0 = thread_cpu_seconds();
        for (size_t first = 0; first < kPoints; first += kChunk7)
            benchmark::DoNotOptimize(
                tiler::laz::encode_chunk(items, r.data() + first * kLen7, std::min(kChunk7, kPoints - first)).size());
        const double cpu = thread_cpu_seconds() - cpu0;
        if (best_encode7_cpu == 0 || cpu < best_encode7_cpu) best_encode7_cpu = cpu;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
}

void LazDecodeFormat7(benchmark::State& state) {
    const auto& r = records7();
    const auto items = tiler::laz::items_for_format(7, 0);
    std::vector<std::vector<uint8_t>> chunks;
    for (size_t first = 0; first < kPoints; first += kChunk7)
        chunks.push_back(tiler::laz::encode_chunk(items, r.data() + first * kLen7, std::min(kChunk7, kPoints - first)));
    std::vector<uint8_t> out(kChunk7 * kLen7);
    for (auto _ : state) {
        const double cpu0 = thread_cpu_seconds();
        for (size_t i = 0; i < chunks.size(); ++i)
            tiler::laz::decode_chunk(items, chunks[i], std::min(kChunk7, kPoints - i * kChunk7), out.data());
        benchmark::DoNotOptimize(out.data());
        const double cpu = thread_cpu_seconds() - cpu0;
        if (best_decode7_cpu == 0 || cpu < best_decode7_cpu) best_decode7_cpu = cpu;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
    for (size_t i = 0; i < chunks.size(); ++i) {
        const size_t n = std::min(kChunk7, kPoints - i * kChunk7);
        tiler::laz::decode_chunk(items, chunks[i], n, out.data());
        if (std::memcmp(out.data(), r.data() + i * kChunk7 * kLen7, n * kLen7) != 0) {
            state.SkipWithError("a decoded format 7 record differs from the one written");
            best_decode7_cpu = 0;
            return;
        }
    }
}

void LazDecodeOneThread(benchmark::State& state) {
    tiler::LazReader reader;
    if (!reader.open(laz_file())) std::abort();
    std::vector<std::vector<uint8_t>> raw;
    tiler::InFile in;
    in.open(laz_file());
    for (const tiler::LazChunk& c : reader.chunks()) {
        raw.emplace_back(c.bytes);
        in.seek(c.offset);
        in.read(raw.back().data(), raw.back().size());
    }
    std::vector<uint8_t> out(50000 * kLen);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = thread_cpu_seconds();
        for (size_t i = 0; i < raw.size(); ++i)
            tiler::laz::decode_chunk(reader.vlr().items, raw[i], reader.chunks()[i].points, out.data());
        benchmark::DoNotOptimize(out.data());
        keep_best(best_one_thread, t0);
        const double cpu = thread_cpu_seconds() - cpu0;
        if (best_one_thread_cpu == 0 || cpu < best_one_thread_cpu) best_one_thread_cpu = cpu;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
    size_t first = 0;
    for (size_t i = 0; i < raw.size(); first += reader.chunks()[i].points, ++i) {
        tiler::laz::decode_chunk(reader.vlr().items, raw[i], reader.chunks()[i].points, out.data());
        if (std::memcmp(out.data(), records().data() + first * kLen, reader.chunks()[i].points * kLen) != 0) {
            state.SkipWithError("a decoded record differs from the one written");
            best_one_thread = 0;
            return;
        }
    }
}

void LazDecodeParallel(benchmark::State& state) {
    tiler::LazReader reader;
    if (!reader.open(laz_file())) std::abort();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        reader.decode(0, reader.chunks().size(), out);
        keep_best(best_parallel, t0);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
}

void VardoImportLaz(benchmark::State& state) {
    const fs::path spill = fs::temp_directory_path() / "vardo_laz_bench_spill.bin";
    laz_file();
    int events = 0;
    for (auto _ : state) {
        events = 0;
        const tiler::SourceSummary s = tiler::import_las(laz_file(), false, spill, [&](double) { ++events; });
        if (s.code != 0) state.SkipWithError(s.message.c_str());
    }
    fs::remove(spill);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
    state.counters["progress_events"] = events;
}

// The same points as plain LAS records, for comparison.
void VardoImportLas(benchmark::State& state) {
    const fs::path las = fs::temp_directory_path() / "vardo_laz_bench.las";
    const fs::path spill = fs::temp_directory_path() / "vardo_laz_bench_spill.bin";
    {
        std::vector<uint8_t> head(227, 0);
        std::memcpy(head.data(), "LASF", 4);
        head[24] = 1;
        head[25] = 2;
        const uint16_t hs = 227;
        const uint32_t offset = 227, count = kPoints;
        std::memcpy(head.data() + 94, &hs, 2);
        std::memcpy(head.data() + 96, &offset, 4);
        head[104] = 3;
        std::memcpy(head.data() + 105, &kLen, 2);
        std::memcpy(head.data() + 107, &count, 4);
        for (int a = 0; a < 3; ++a) {
            const double scale = 0.001;
            std::memcpy(head.data() + 131 + 8 * a, &scale, 8);
        }
        tiler::OutFile o;
        o.open(las);
        o.write(head.data(), head.size());
        o.write(records().data(), records().size());
        o.close();
    }
    int events = 0;
    for (auto _ : state) {
        events = 0;
        const tiler::SourceSummary s = tiler::import_las(las, false, spill, [&](double) { ++events; });
        if (s.code != 0) state.SkipWithError(s.message.c_str());
    }
    state.counters["progress_events"] = events;
    fs::remove(spill);
    fs::remove(las);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
}

BENCHMARK(LazDecodeOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(LazEncodeOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LazDecodeParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(LazEncodeFormat7)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(LazDecodeFormat7)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(VardoImportLaz)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VardoImportLas)->Unit(benchmark::kMillisecond)->UseRealTime();

uint32_t fnv1a(const uint8_t* p, size_t n) {
    uint32_t h = 0x811c9dc5u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x01000193u;
    return h;
}

// laz-perf's figures for the bench file: {seconds, points, hash}, or
// seconds 0 when it could not run.
struct Baseline {
    double seconds = 0;
    unsigned long long points = 0, hash = 0;
};

Baseline run_laz_perf(const char* modules) {
    Baseline b;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return b;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    const std::string node_path = std::string("NODE_PATH=") + modules;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "NODE_PATH=", 10) != 0) env.push_back(*e);
    env.push_back(const_cast<char*>(node_path.c_str()));
    env.push_back(nullptr);
    const std::string file = laz_file().string();
    const char* argv[] = {"node", LAZ_PERF_SCRIPT, file.c_str(), "2", nullptr};
    pid_t pid = -1;
    const bool started = posix_spawnp(&pid, "node", &actions, nullptr, const_cast<char**>(argv), env.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; started && (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    if (!started || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return b;
    if (std::sscanf(text.c_str(), "{\"points\":%llu,\"seconds\":%lf,\"fnv1a\":%llu}", &b.points, &b.seconds, &b.hash) != 3)
        b.seconds = 0;
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("laz");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (best_one_thread > 0)
        std::printf("[laz] one thread: %.2f M points/s (target >= 3); by its own processor time %.2f M points/s\n",
                    kPoints / best_one_thread / 1e6, kPoints / best_one_thread_cpu / 1e6);
    if (best_one_thread > 0 && best_parallel > 0) {
        const int threads = tbb::info::default_concurrency();
        std::printf("[laz] chunk-parallel on %d threads: %.2f M points/s, %.2f of linear scaling (target >= 0.7)\n",
                    threads, kPoints / best_parallel / 1e6, best_one_thread / best_parallel / threads);
    }
    if (best_encode7_cpu > 0 && best_decode7_cpu > 0)
        std::printf("[laz] point format 7 on one thread (by its own processor time): encode %.2f M points/s, decode "
                    "%.2f M points/s; encode/decode %.2f (target >= 1)\n",
                    kPoints / best_encode7_cpu / 1e6, kPoints / best_decode7_cpu / 1e6, best_decode7_cpu / best_encode7_cpu);
    if (const char* modules = std::getenv("LAZ_PERF_MODULES"); modules && best_one_thread > 0) {
        const Baseline b = run_laz_perf(modules);
        const uint32_t ours = fnv1a(records().data(), records().size());
        if (b.seconds <= 0)
            std::printf("[laz] laz-perf did not run (node with laz-perf in %s)\n", modules);
        else if (b.points != kPoints || b.hash != ours)
            std::printf("[laz] laz-perf decoded other records (%llu points, hash %llu, ours %u): no ratio\n", b.points,
                        b.hash, ours);
        else
            std::printf("[laz] laz-perf (WASM, node) on the same file: %.2f M points/s; ours %.2f times that (target >= 1.25)\n",
                        kPoints / b.seconds / 1e6, b.seconds / best_one_thread);
    }
    std::error_code ec;
    fs::remove(fs::temp_directory_path() / "vardo_laz_bench.laz", ec);
    return 0;
}
