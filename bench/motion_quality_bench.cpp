// The frame time of a 2,000,000-splat scan (full view-dependent colour) at
// 1280 x 800 while the camera orbits, against the same scan still, on
// whatever OpenGL the display offers (llvmpipe under Xvfb). While it moves
// the adaptive motion quality runs as in the window: each frame's time goes
// to adapt_motion_quality, whose stride and resolution the next frame draws
// with. Prints one line a frame while moving, then
//   "[motion] still: X ms a frame (median of N)"
//   "[motion] moving: first frame X ms, frames 9..24 Y ms (median), Z.ZZx lighter than still,
//    lightest reached at frame K (stride S, resolution R)"
// Run with
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/motion_quality_bench [frames]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "app/main_loop.h"
#include "app/ui/motion_quality.h"
#include "render/camera.h"
#include "render/gl_functions.h"
#include "render/scene_pass.h"
#include "render/splat_renderer.h"
#include "render/splat_sort.h"
#include "tests/support/gl_window.h"
#include "bench/machine_load.h"

namespace {

constexpr int kWidth = 1280, kHeight = 800;
constexpr size_t kSplats = 2'000'000;

using Clock = std::chrono::steady_clock;

// A scanned yard 40 m x 40 m: rolling ground with a crust of splats a few
// centimetres across, each with degree-3 view-dependent colour.
SplatSet yard_splats() {
    SplatSet set;
    set.shDegree = 3;
    set.splats.resize(kSplats);
    set.sh.resize(kSplats);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (size_t i = 0; i < kSplats; ++i) {
        SplatRecord& s = set.splats[i];
        const float x = 20.0f * u(rng), y = 20.0f * u(rng);
        s.position = {x, y, 0.4f * std::sin(0.3f * x) * std::cos(0.2f * y) + 0.05f * u(rng)};
        s.rotation = glm::normalize(glm::vec4(0.1f * u(rng), 0.1f * u(rng), u(rng), 1.0f));
        s.scale = glm::vec3(0.02f + 0.01f * std::abs(u(rng)), 0.02f + 0.01f * std::abs(u(rng)), 0.004f);
        s.opacity = 0.6f + 0.3f * std::abs(u(rng));
        s.color = {0.5f * u(rng), 0.3f + 0.2f * u(rng), -0.4f + 0.2f * u(rng)};
        for (int h = 0; h < 45; ++h) set.sh[i].half[h] = uint16_t(0x2000 + (i + size_t(h) * 97) % 0x1800);
    }
    return set;
}

double frame_ms() {
    const Clock::time_point t0 = Clock::now();
    draw_scene(kWidth, kHeight, false);
    gl_functions.glFinish();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("motion");
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 24;
    if (!std::getenv("DISPLAY")) {
        std::printf("[motion] no display: run under xvfb-run\n");
        return 1;
    }
    GlTestWindow window(kWidth, kHeight);
    if (!window.ok() || !init_splat_renderer(main_splat_renderer)) {
        std::printf("[motion] no OpenGL 4.3 context\n");
        return 1;
    }
    // The sort runs on the frame's own thread, so each frame draws its own order.
    main_splat_renderer.synchronous_sort = true;
    set_splats(main_splat_renderer, yard_splats());
    main_camera.eye = {0.0f, -30.0f, 14.0f};
    main_camera.up = {0.0f, 0.0f, 1.0f};
    aim_camera_at(main_camera, glm::vec3{0.0f, 0.0f, 0.0f});
    set_camera_viewport(main_camera, float(kWidth), float(kHeight));
    gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // Still: the first frame makes the programs and the sort; the view then
    // stays, so the renderer draws every splat at full resolution.
    frame_ms();
    std::vector<double> still;
    for (int i = 0; i < 5; ++i) still.push_back(frame_ms());

    // Moving: a 2 degree orbit step a frame; the frame's time is the dt the
    // main loop would hand the adaptive quality, on a clock that runs with
    // the frames.
    MotionQuality q;
    double now = 0.0, dt = 0.0;
    std::vector<double> moving;
    int lightest_at = -1;
    for (int i = 0; i < frames; ++i) {
        orbit_camera(main_camera, 2.0f, 0.0f);
        if (i > 0) {
            const MotionOutputs out = adapt_motion_quality(q, dt / 1000.0, true, false, true, now);
            main_splat_renderer.motion_stride = out.splat_stride;
            main_splat_renderer.motion_scale = out.resolution_scale;
        }
        dt = frame_ms();
        now += dt / 1000.0;
        moving.push_back(dt);
        if (lightest_at < 0 && q.stride >= 8 && q.res <= 0.5f + 1e-3f) lightest_at = i + 1;
        std::printf("[motion] frame %2d: %8.1f ms, stride %d, resolution %.2f\n", i + 1, dt,
                    main_splat_renderer.motion_stride, double(main_splat_renderer.motion_scale));
    }
    const double still_ms = median(still);
    const std::vector<double> settled(moving.begin() + std::min<size_t>(8, moving.size() - 1), moving.end());
    const double moving_ms = median(settled);
    std::printf("[motion] still: %.1f ms a frame (median of %zu)\n", still_ms, still.size());
    std::printf("[motion] moving: first frame %.1f ms, frames 9..%d %.1f ms (median), %.2fx lighter than still", moving[0],
                frames, moving_ms, still_ms / std::max(moving_ms, 1e-9));
    if (lightest_at > 0) std::printf(", lightest (stride 8, resolution 0.5) from frame %d\n", lightest_at);
    else std::printf(", lightest not reached (stride %d, resolution %.2f)\n", q.stride, double(q.res));
    shutdown_splat_renderer(main_splat_renderer);
    return 0;
}
