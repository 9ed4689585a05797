// Loading a splat PLY of 2 million splats with full spherical harmonics
// (degree 3, 59 float properties, about 470 MB) against the plainest way to
// get the same bytes into memory: one bulk read of the whole file into a
// freshly allocated buffer (first touches of fresh memory included, as the
// loader pays them too). The file comes from save_ply and is read from the
// page cache in both cases.
//   BulkRead      - new char[size], one fread of the whole file
//   LoadSplatPly  - load_splat_ply (fast path: one read, parallel convert)
//   WriteSplatPly - save_ply of the same set (not a target, for reference)
// Prints the ratio LoadSplatPly / BulkRead at the end (target: at most 1.5).
// Run: build/bench/ply_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "import/splat_ply.h"
#include "import/splat_writers.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t kSplats = 2'000'000;

SplatSet make_set() {
    SplatSet s;
    s.shDegree = 3;
    s.splats.resize(kSplats);
    s.sh.resize(kSplats);
    for (size_t i = 0; i < kSplats; ++i) {
        SplatRecord& r = s.splats[i];
        const float f = float(i % 100000) * 0.001f;
        r.position = glm::vec3(f, f * 0.5f, float(i / 100000));
        r.rotation = glm::normalize(glm::vec4(0.1f, f, 0.3f, 1.0f));
        r.scale = glm::vec3(0.01f + f * 0.01f);
        r.opacity = 0.2f + float(i % 7) * 0.1f;
        r.color = glm::vec3(f - 0.5f, 0.2f, -0.3f);
        for (int h = 0; h < 45; ++h) s.sh[i].half[h] = uint16_t(0x2000 + (i + size_t(h) * 97) % 0x1800);
    }
    return s;
}

const std::string& ply_path() {
    static const std::string path = [] {
        const std::string p = (fs::temp_directory_path() / "korvan_ply_bench.ply").string();
        const SplatSet s = make_set();
        if (save_ply(p, s, PointMask{}, glm::dvec3(1000.0, 2000.0, 0.0)) != int32_t(kSplats)) std::abort();
        return p;
    }();
    return path;
}

void BulkRead(benchmark::State& state) {
    const std::string& path = ply_path();
    const size_t size = size_t(fs::file_size(path));
    for (auto _ : state) {
        std::unique_ptr<char[]> buffer(new char[size]);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        const size_t got = std::fread(buffer.get(), 1, size, f);
        std::fclose(f);
        if (got != size) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.get());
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
        if (s.splats.size() != kSplats || s.shDegree != 3) state.SkipWithError("wrong load");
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
    const SplatSet s = make_set();
    const std::string path = (fs::temp_directory_path() / "korvan_ply_bench_write.ply").string();
    for (auto _ : state)
        if (save_ply(path, s, PointMask{}, glm::dvec3(0.0)) != int32_t(kSplats)) state.SkipWithError("write failed");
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
