// The import road of a 2-million-splat PLY with full view-dependent colour
// (spherical harmonics of degree 3, about 470 MB, read from the page cache),
// timed three ways in the same run:
//   plain read  - new char[size] and one fread of the whole file: the least
//                 any reader pays to have the bytes in fresh memory
//   reader      - load_splat_ply alone
//   whole road  - from the request (queue_import, as the open-file path
//                 makes it) through the reader thread, the per-frame job step
//                 (run when the reader signals, as korvan's waiting frame
//                 loop is woken, else every 16 ms), the hand-over into the
//                 scene with its upload, to the first frame that draws the
//                 splats, with everything that frame uploads (the SH colour
//                 buffer, the draw order)
// Each is run several times, the three taking turns, and its fastest run
// counts (other work on the machine only ever slows a run down). Prints the
// whole road against the reader and the reader against the plain read
// (targets: at most 1.3 each), and where the road spends its time.
//
// The drawing of that first frame (draw_scene at 1280 x 800, to glFinish)
// is timed and printed too, but not counted in the road: it is the
// renderer's cost of any frame of these splats, the same before the import
// as after, and under Mesa's software rasteriser (llvmpipe) it takes seconds
// for 2 million splats by itself, which would hide every cost of the import.
// With --with-draw it is counted. Run:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/import_road_bench [rounds] [--with-draw]

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "bench/bench_scan.h"
#include "import/import.h"
#include "import/import_jobs.h"
#include "import/splat_ply.h"
#include "render/camera.h"
#include "render/gl_functions.h"
#include "render/lighting_block.h"
#include "render/render.h"
#include "render/scene_pass.h"
#include "render/lighting_pass.h"
#include "render/mesh_layer.h"
#include "render/sky_pass.h"
#include "render/splat_renderer.h"
#include "render/ssao.h"
#include "tests/support/gl_window.h"
#include "bench/machine_load.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280, kHeight = 800;

// The reader's signals, as the frame loop's event wait gets them.
std::mutex event_lock;
std::condition_variable event_wake;
bool event_seen = false;

void reader_event() {
    {
        std::lock_guard<std::mutex> lock(event_lock);
        event_seen = true;
    }
    event_wake.notify_one();
}

void wait_for_reader_event() {
    std::unique_lock<std::mutex> lock(event_lock);
    event_wake.wait_for(lock, std::chrono::milliseconds(16), [] { return event_seen; });
    event_seen = false;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double plain_read(const std::string& path) {
    const size_t size = size_t(fs::file_size(path));
    const auto t0 = Clock::now();
    std::unique_ptr<char[]> buffer(new char[size]);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    const size_t got = f ? std::fread(buffer.get(), 1, size, f) : 0;
    if (f) std::fclose(f);
    const double s = seconds_since(t0);
    if (got != size) std::abort();
    return s;
}

double reader_alone(const std::string& path) {
    QuietStdout quiet;
    const auto t0 = Clock::now();
    SplatSet s = load_splat_ply(path);
    const double t = seconds_since(t0);
    if (s.splats.size() != kBenchSplats || s.shDegree != 3) std::abort();
    return t;
}

struct Road {
    double total = 0.0, job = 0.0, handover = 0.0, frame_uploads = 0.0, draw = 0.0;
};

Road whole_road(ImportManager& manager, const std::string& path, bool gpu, bool with_draw) {
    QuietStdout quiet;
    Road r;
    const auto t0 = Clock::now();
    queue_import(manager, path, true, -1, 0);
    ImportResult result;
    for (;;) {
        update_import_jobs(manager);
        if (take_import_result(manager, result)) break;
        wait_for_reader_event();
    }
    r.job = seconds_since(t0);
    if (!result.ok || result.splats.splats.size() != kBenchSplats) std::abort();
    auto t1 = Clock::now();
    load_splats_into_scene(result, true);
    if (gpu) gl_functions.glFinish();
    r.handover = seconds_since(t1);
    if (gpu) {
        // What the first frame uploads before it draws: the SH colour
        // buffer (view-dependent colour is on) and, inside the draw, the
        // draw order, which the draw's own time below includes.
        t1 = Clock::now();
        if (sh_fits_texture_buffer(main_splat_renderer) && !main_splat_renderer.sh_uploaded)
            upload_splat_sh(main_splat_renderer);
        gl_functions.glFinish();
        r.frame_uploads = seconds_since(t1);
        t1 = Clock::now();
        gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        set_camera_viewport(main_camera, float(kWidth), float(kHeight));
        draw_scene(kWidth, kHeight, false);
        gl_functions.glFinish();
        r.draw = seconds_since(t1);
    }
    r.total = r.job + r.handover + r.frame_uploads + (with_draw ? r.draw : 0.0);
    if (main_splat_renderer.store.splats.size() != kBenchSplats) std::abort();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("import road");
    int rounds = 5;
    bool with_draw = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--with-draw") with_draw = true;
        else rounds = std::max(1, std::atoi(argv[i]));
    }
    std::unique_ptr<GlTestWindow> window;
    bool gpu = false;
    if (std::getenv("DISPLAY")) {
        window = std::make_unique<GlTestWindow>(kWidth, kHeight);
        gpu = window->ok() && init_splat_renderer(main_splat_renderer);
    }
    std::printf("[import road] first frame: %s\n",
                gpu ? (with_draw ? "drawn at 1280 x 800, its drawing counted" : "drawn at 1280 x 800, its drawing not counted")
                    : "none (no display): the road ends with the hand-over, without the GPU upload");
    const std::string path = write_bench_scan("korvan_import_road_bench.ply");
    std::printf("[import road] %zu splats, SH degree 3, %.0f MB\n", kBenchSplats, double(fs::file_size(path)) / 1e6);

    ImportManager manager;
    import_reader_event = reader_event;
    // One round first that is not timed, so the file is in the page cache
    // and the programs and targets of the first frame exist.
    plain_read(path);
    whole_road(manager, path, gpu, with_draw);
    set_splats(main_splat_renderer, SplatSet{});

    double plain = 1e30, reader = 1e30;
    Road best;
    best.total = 1e30;
    // Each round runs the three in another order, so that none always
    // follows the same one (the memory one leaves behind is the next one's
    // to take).
    for (int i = 0; i < rounds; ++i)
        for (int k = 0; k < 3; ++k) switch ((i + k) % 3) {
                case 0: plain = std::min(plain, plain_read(path)); break;
                case 1: reader = std::min(reader, reader_alone(path)); break;
                default: {
                    const Road r = whole_road(manager, path, gpu, with_draw);
                    if (r.total < best.total) best = r;
                    set_splats(main_splat_renderer, SplatSet{});  // the next road starts from an empty scene
                }
            }

    std::printf("[import road] plain read %.1f ms, reader %.1f ms, whole road %.1f ms (fastest of %d)\n", plain * 1e3,
                reader * 1e3, best.total * 1e3, rounds);
    std::printf("[import road]   of the road: request to result %.1f ms, hand-over and upload %.1f ms, the first "
                "frame's uploads %.1f ms%s\n",
                best.job * 1e3, best.handover * 1e3, best.frame_uploads * 1e3, with_draw ? ", its drawing" : "");
    if (gpu) std::printf("[import road]   drawing the first frame %.1f ms%s\n", best.draw * 1e3, with_draw ? "" : " (not counted)");
    std::printf("[import road] whole road / reader      %.2f (target <= 1.30)\n", best.total / reader);
    std::printf("[import road] reader / plain read      %.2f (target <= 1.30)\n", reader / plain);

    std::error_code ec;
    fs::remove(path, ec);
    shutdown_splat_renderer(main_splat_renderer);
    if (gpu) {
        release_offscreen_target();
        release_ssao_resources();
        release_shadow_targets();
        release_ground_program();
        release_sky_program();
        release_outline_pass();
        release_mesh_renderer();
        release_lighting_block();
    }
    window.reset();
    return 0;
}
