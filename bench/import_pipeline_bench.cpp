// A splat PLY of 2 million splats (spherical harmonics of degree 3, about
// 470 MB, read from the page cache) opened through the whole import
// pipeline, against the splat PLY reader alone on the same file.
//   ReaderAlone   - load_splat_ply
//   WholePipeline - queue_import as the open-file path does it, the per-frame
//                   job step polled as the main loop would (every 2 ms here,
//                   where a frame is longer), the reader thread, culling, and
//                   the hand-over into the scene up to its "Loaded" line,
//                   including the upload to the GPU when there is a display
//   UploadAlone   - the renderer's set_splats of the same splats by itself
// Prints the ratio WholePipeline / ReaderAlone at the end (target: at most
// 1.2), and the same without the upload. Run:
// xvfb-run -a build/bench/import_pipeline_bench (without a display the
// upload stays on the CPU side).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "import/import.h"
#include "import/import_jobs.h"
#include "import/splat_ply.h"
#include "import/splat_writers.h"
#include "bench/bench_scan.h"
#include "render/gl_functions.h"
#include "render/lighting_block.h"
#include "render/splat_renderer.h"
#include "tests/support/gl_window.h"
#include "bench/machine_load.h"

namespace {

namespace fs = std::filesystem;

const std::string& ply_path() {
    static const std::string path = write_bench_scan("korvan_import_pipeline_bench.ply");
    return path;
}

std::unique_ptr<GlTestWindow> window;
bool gpu = false;

void ReaderAlone(benchmark::State& state) {
    const std::string& path = ply_path();
    QuietStdout quiet;
    for (auto _ : state) {
        SplatSet s = load_splat_ply(path);
        if (s.splats.size() != kBenchSplats) state.SkipWithError("wrong load");
        benchmark::DoNotOptimize(s.splats.data());
    }
}

void WholePipeline(benchmark::State& state) {
    const std::string& path = ply_path();
    ImportManager manager;
    QuietStdout quiet;
    for (auto _ : state) {
        queue_import(manager, path, true, -1, 0);
        ImportResult result;
        bool taken = false;
        while (!taken) {
            update_import_jobs(manager);
            taken = take_import_result(manager, result);
            if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!result.ok) {
            state.SkipWithError(result.error.c_str());
            break;
        }
        load_splats_into_scene(result, true);
        if (gpu) gl_functions.glFinish();  // the driver's copy counts too
        if (main_splat_renderer.store.splats.size() != kBenchSplats) state.SkipWithError("wrong hand-over");
        state.PauseTiming();
        set_splats(main_splat_renderer, SplatSet{});  // the next round starts from an empty scene
        state.ResumeTiming();
    }
}

// The renderer's share of the hand-over on its own: the same splats handed
// to the GPU, so the pipeline's own cost is WholePipeline - ReaderAlone -
// UploadAlone.
void UploadAlone(benchmark::State& state) {
    QuietStdout quiet;
    const SplatSet loaded = load_splat_ply(ply_path());
    for (auto _ : state) {
        state.PauseTiming();
        SplatSet copy = loaded;
        state.ResumeTiming();
        set_splats(main_splat_renderer, std::move(copy));
        if (gpu) gl_functions.glFinish();
        state.PauseTiming();
        set_splats(main_splat_renderer, SplatSet{});
        state.ResumeTiming();
    }
}

// Keeps the real time of each run so the ratio can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) ms[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("import");
    if (std::getenv("DISPLAY")) {
        window = std::make_unique<GlTestWindow>(64, 64);
        gpu = window->ok() && init_splat_renderer(main_splat_renderer);
    }
    std::printf("[import] GPU upload in the pipeline: %s\n", gpu ? "on" : "off (no display)");
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("ReaderAlone", ReaderAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
    benchmark::RegisterBenchmark("WholePipeline", WholePipeline)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(3.0);
    benchmark::RegisterBenchmark("UploadAlone", UploadAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto read = reporter.ms.find("ReaderAlone");
    const auto whole = reporter.ms.find("WholePipeline");
    const auto upload = reporter.ms.find("UploadAlone");
    if (read != reporter.ms.end() && whole != reporter.ms.end())
        std::printf("[import] 2M-splat PLY: whole pipeline %.1f ms, reader alone %.1f ms, ratio %.2f (target <= 1.20)\n",
                    whole->second, read->second, whole->second / read->second);
    if (read != reporter.ms.end() && whole != reporter.ms.end() && upload != reporter.ms.end())
        std::printf("[import] of which the renderer's upload %.1f ms; without it the ratio is %.2f\n", upload->second,
                    (whole->second - upload->second) / read->second);
    std::error_code ec;
    fs::remove(ply_path(), ec);
    shutdown_splat_renderer(main_splat_renderer);
    if (gpu) release_lighting_block();
    window.reset();
    benchmark::Shutdown();
    return 0;
}
