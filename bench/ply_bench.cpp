// Loading a splat PLY of 2 million splats with full spherical harmonics
// (degree 3, 59 float properties, about 470 MB) against the plainest way to
// get the same bytes into memory: one bulk read of the whole file into a
// freshly allocated buffer (first touches of fresh memory included, as the
// loader pays them too). The buffer is of the same page kind as the
// loader's: a private mapping that asks for huge pages, so both pay the same
// faults per byte. The file comes from save_ply and is read from the page
// cache in both cases.
//   BulkRead      - a fresh mapping on huge pages, one fread of the whole file
//   LoadSplatPly  - load_splat_ply (fast path: one read, parallel convert)
//   WriteSplatPly - save_ply of the same set (not a target, for reference)
// Prints the ratio LoadSplatPly / BulkRead at the end (target: at most 1.5).
// Run: build/bench/ply_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "import/splat_ply.h"
#include "import/splat_writers.h"
#include "bench/bench_scan.h"
#include "bench/machine_load.h"

namespace {

namespace fs = std::filesystem;

const std::string& ply_path() {
    static const std::string path = write_bench_scan("korvan_ply_bench.ply");
    return path;
}

void BulkRead(benchmark::State& state) {
    const std::string& path = ply_path();
    const size_t size = size_t(fs::file_size(path));
    for (auto _ : state) {
        void* buffer = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (buffer == MAP_FAILED) {
            state.SkipWithError("no memory");
            break;
        }
        ::madvise(buffer, size, MADV_HUGEPAGE);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        const size_t got = std::fread(buffer, 1, size, f);
        std::fclose(f);
        if (got != size) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer);
        ::munmap(buffer, size);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BulkRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void LoadSplatPly(benchmark::State& state) {
    const std::string& path = ply_path();
    const size_t size = size_t(fs::file_size(path));
    // The loader's progress lines go to /dev/null while it is timed.
    std::fflush(stdout);
    const int saved = ::dup(1), quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, 1);
    for (auto _ : state) {
        SplatSet s = load_splat_ply(path);
        if (s.splats.size() != kBenchSplats || s.shDegree != 3) state.SkipWithError("wrong load");
        benchmark::DoNotOptimize(s.splats.data());
    }
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(quiet);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(LoadSplatPly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void WriteSplatPly(benchmark::State& state) {
    const SplatSet s = make_bench_splats();
    const std::string path = (fs::temp_directory_path() / "korvan_ply_bench_write.ply").string();
    for (auto _ : state)
        if (save_ply(path, s, PointMask{}, glm::dvec3(0.0)) != int32_t(kBenchSplats)) state.SkipWithError("write failed");
    fs::remove(path);
}
BENCHMARK(WriteSplatPly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Keeps the real time of each run so the ratio can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("import");
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto read = reporter.ms.find("BulkRead/min_time:3.000/real_time");
    const auto load = reporter.ms.find("LoadSplatPly/min_time:3.000/real_time");
    if (read != reporter.ms.end() && load != reporter.ms.end())
        std::printf("[import] splat PLY load %.1f ms, bulk read %.1f ms, ratio %.2f (target <= 1.5)\n", load->second,
                    read->second, load->second / read->second);
    std::error_code ec;
    fs::remove(ply_path(), ec);
    benchmark::Shutdown();
    return 0;
}
