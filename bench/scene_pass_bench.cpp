// Frame time of the scene pass for a 1-million-splat scan and a
// 1-million-triangle CAD model at 1280 x 800, with each step's share, on
// whatever OpenGL the display offers (llvmpipe under Xvfb). Run with
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/scene_pass_bench
// Each step ends with glFinish so its share is the GPU and CPU time it
// took; the full frame is timed the same way.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <glm/gtc/matrix_transform.hpp>

#include "render/camera.h"
#include "render/gl_functions.h"
#include "render/lighting_block.h"
#include "render/lighting_pass.h"
#include "render/mesh_layer.h"
#include "render/mesh_test_models.h"
#include "render/render.h"
#include "render/scene_pass.h"
#include "render/sky_pass.h"
#include "render/splat_renderer.h"
#include "render/splat_sort.h"
#include "render/ssao.h"
#include "scene/test_support.h"
#include "tests/support/gl_window.h"
#include "bench/machine_load.h"

namespace {

// Times draw_scene on one prepared scene and splits the frame time among the steps of the pass.
// scene() builds the window, splats, sheet model, selection and camera on first use, and both
// benchmarks and main share that one instance. BM_ScenePass installs time_step as the step hook,
// which collects seconds per step name in step_seconds; the moving-sun benchmark draws whole
// frames without the hook. main releases the GL resources after the runs, while the window still
// exists.
constexpr int kWidth = 1280, kHeight = 800;

using Clock = std::chrono::steady_clock;
std::map<std::string, double> step_seconds;
Clock::time_point step_start;

// Called through scene_pass_step_hook. The time read after glFinish closes this step and opens the
// next, so consecutive steps leave no gap between them. A name that comes again, in this frame or
// a later one, adds to the same entry.
void time_step(const char* step) {
    gl_functions.glFinish();
    const Clock::time_point now = Clock::now();
    step_seconds[step] += std::chrono::duration<double>(now - step_start).count();
    step_start = now;
}

// A wavy 500 x 1000 quad sheet: 1,000,000 triangles.
std::shared_ptr<MeshModel> million_triangle_model() {
    auto m = std::make_shared<MeshModel>();
    m->primitives.resize(1);
    MeshPrimitive& p = m->primitives[0];
    const int nx = 500, ny = 1000;
    // Both loops include their upper bound: 500 x 1000 quads need 501 x 1001 = 501,501 vertices.
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            const float x = float(i) / nx * 2.0f - 1.0f, y = float(j) / ny * 2.0f - 1.0f;
            const float z = 0.1f * std::sin(8.0f * x) * std::cos(5.0f * y) + 0.2f;
            p.positions.push_back({x, y, z});
            // The normal is (-dz/dx, -dz/dy, 1) of the height formula above, normalised; a change
            // to z needs the same change here.
            p.normals.push_back(glm::normalize(glm::vec3(-0.8f * std::cos(8.0f * x) * std::cos(5.0f * y),
                                                         0.5f * std::sin(8.0f * x) * std::sin(5.0f * y), 1.0f)));
            p.texcoords.push_back({float(i) / nx, float(j) / ny});
        }
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            // A row holds nx + 1 = 501 vertices, so for j = 1, i = 2 the corners are a = 503, b =
            // 504, c = 1004, d = 1005. Both triangles, a b d and a d c, run counter-clockwise seen
            // from +z.
            const uint32_t a = uint32_t(j * (nx + 1) + i), b = a + 1, c = a + uint32_t(nx + 1), d = c + 1;
            for (uint32_t k : {a, b, d, a, d, c}) p.indices.push_back(k);
        }
    finish_single_node_model(*m, {});
    return m;
}

// The fixed seed gives the same cloud on each run of a build. It spans -1.5 to 1.5 in x and y and
// 0 to 1 in z, so the sheet, whose z stays within 0.1 to 0.3, lies inside it.
SplatSet million_splats() {
    SplatSet set;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    set.splats.resize(1000000);
    for (SplatRecord& s : set.splats) {
        s.position = {u(rng) * 1.5f, u(rng) * 1.5f, 0.5f + u(rng) * 0.5f};
        s.scale = glm::vec3(0.004f + 0.003f * std::abs(u(rng)));
        s.opacity = 0.8f;
        s.color = {u(rng), u(rng), u(rng)};
    }
    return set;
}

struct BenchScene {
    std::unique_ptr<GlTestWindow> window;
    std::shared_ptr<MeshLayer> layer;
    bool ok = false;
};

// Built once, by whichever caller comes first. Each early return leaves ok false, which the
// benchmarks turn into a skip and main into no clean-up.
BenchScene& scene() {
    static BenchScene s = [] {
        BenchScene b;
        if (!std::getenv("DISPLAY")) return b;
        b.window = std::make_unique<GlTestWindow>(kWidth, kHeight);
        if (!b.window->ok() || !init_splat_renderer(main_splat_renderer)) return b;
        main_splat_renderer.synchronous_sort = true;
        set_splats(main_splat_renderer, million_splats());
        auto model = million_triangle_model();
        b.layer = std::make_shared<MeshLayer>();
        if (!upload_mesh_layer(*b.layer, *model)) return b;
        SceneMesh entry;
        entry.name = "sheet";
        entry.model = model;
        entry.layer = b.layer;
        // The model has a single node, so each per-node array below gets exactly one element.
        entry.hierarchy.resize(1);
        entry.hierarchy[0].instance = 0;
        entry.roots = {0};
        entry.nodeEdits.resize(1);
        entry.nodeHidden.assign(1, 0);
        entry.nodePivot.assign(1, glm::vec3(0.0f));
        entry.nodeHasGeometry.assign(1, 1);
        entry.nodeLocked.assign(1, 0);
        entry.nodeTextures.resize(1);
        scene_models.push_back(entry);
        // push_back stored a copy of entry, so the updates must go to the element in scene_models.
        update_model_bounds(scene_models.back(), false);
        update_model_nodes(scene_models.back());
        selection = ItemRef{ItemKind::model, 0, -1, item_stamp};
        main_camera.eye = {0.4f, -3.2f, 2.2f};
        main_camera.up = {0.0f, 0.0f, 1.0f};
        aim_camera_at(main_camera, glm::vec3{0.0f, 0.0f, 0.3f});
        set_camera_viewport(main_camera, float(kWidth), float(kHeight));
        graphics_level = 1;
        b.ok = true;
        return b;
    }();
    return s;
}

void BM_ScenePass(benchmark::State& state) {
    BenchScene& s = scene();
    if (!s.ok) {
        state.SkipWithError("no OpenGL 4.3 display");
        return;
    }
    gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    draw_scene(kWidth, kHeight, false);  // shadow maps and programs made once, outside the timing
    gl_functions.glFinish();
    // Drops what an earlier run of this function collected; the hook goes in only now, so the
    // warm-up frame is not counted.
    step_seconds.clear();
    scene_pass_step_hook = time_step;
    for (auto _ : state) {
        // Restarted for each frame, so the first step is not charged with the previous frame's
        // closing glFinish or the loop itself.
        step_start = Clock::now();
        draw_scene(kWidth, kHeight, false);
        gl_functions.glFinish();
    }
    // Without this the moving-sun frames would also pay for a glFinish after each step.
    scene_pass_step_hook = nullptr;
    double total = 0.0;
    for (const auto& [name, seconds] : step_seconds) total += seconds;
    const double frames = double(state.iterations());
    // Sum of the steps per frame: 0.4 s over 8 frames gives 50 ms. Time after the last hook call
    // of a frame is not in it.
    state.counters["frame_ms"] = total / frames * 1000.0;
    std::string heaviest;
    double heaviest_seconds = -1.0;
    for (const auto& [name, seconds] : step_seconds) {
        state.counters[name + " %"] = total > 0.0 ? seconds / total * 100.0 : 0.0;
        // The strict comparison keeps the first name in map order on a tie; starting from -1 lets
        // even a step of zero seconds be chosen.
        if (seconds > heaviest_seconds) heaviest_seconds = seconds, heaviest = name;
    }
    state.SetLabel("most expensive: " + heaviest);
}
BENCHMARK(BM_ScenePass)->Unit(benchmark::kMillisecond)->Iterations(8);

// The same frame while the sun moves, so the sun map is re-rendered every frame.
void BM_ScenePassMovingSun(benchmark::State& state) {
    BenchScene& s = scene();
    if (!s.ok) {
        state.SkipWithError("no OpenGL 4.3 display");
        return;
    }
    for (auto _ : state) {
        lighting_inputs.azimuth += 1.0f;
        draw_scene(kWidth, kHeight, false);
        gl_functions.glFinish();
    }
    state.counters["shadow renders"] = double(shadow_map_renders);
}
BENCHMARK(BM_ScenePassMovingSun)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("scene pass");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // If a filter kept both benchmarks from running, this call builds the scene just to release
    // it.
    BenchScene& s = scene();
    if (s.ok) {
        // The model entry shares ownership of the layer, so it goes first; the window goes last
        // because the releases before it need its GL context.
        scene_models.clear();
        release_mesh_layer(*s.layer);
        s.layer.reset();
        shutdown_splat_renderer(main_splat_renderer);
        release_offscreen_target();
        release_ssao_resources();
        release_shadow_targets();
        release_ground_program();
        release_sky_program();
        release_outline_pass();
        release_mesh_renderer();
        release_lighting_block();
        s.window.reset();
    }
    benchmark::Shutdown();
    return 0;
}
