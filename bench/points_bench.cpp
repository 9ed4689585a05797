// Parsing point text: a generated PTS file of 4 million rows (x y z
// intensity r g b, about 190 MB) read by read_text_points on one thread,
// with no budget (every row parsed and kept) and with a budget of 1 million
// (every row parsed, a quarter kept). Google Benchmark prints bytes per
// second of PTS text (target: at least 20 MB/s per thread).
// Run: build/bench/points_bench

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "import/point_text.h"
#include "bench/machine_load.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t kRows = 4'000'000;

const std::string& pts_path() {
    static const std::string path = [] {
        const std::string p = (fs::temp_directory_path() / "korvan_points_bench.pts").string();
        std::FILE* f = std::fopen(p.c_str(), "wb");
        std::mt19937 rng(3);
        std::fprintf(f, "%zu\n", kRows);
        for (size_t i = 0; i < kRows; ++i)
            std::fprintf(f, "%.4f %.4f %.4f %d %d %d %d\n", 512345.0 + double(rng() % 1000000) * 0.001,
                         6789012.0 + double(rng() % 1000000) * 0.001, 120.0 + double(rng() % 50000) * 0.001,
                         int(rng() % 4096) - 2048, int(rng() % 256), int(rng() % 256), int(rng() % 256));
        std::fclose(f);
        return p;
    }();
    return path;
}

void ReadPts(benchmark::State& state) {
    const std::string& path = pts_path();
    const uint64_t budget = uint64_t(state.range(0));
    for (auto _ : state) {
        PointSet p;
        const PointReadResult r = read_text_points(path, budget, p);
        if (!r.ok || p.source_points != kRows) state.SkipWithError("wrong read");
        benchmark::DoNotOptimize(p.positions.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
}
BENCHMARK(ReadPts)->Arg(0)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("points");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ec;
    fs::remove(pts_path(), ec);
    benchmark::Shutdown();
    return 0;
}
