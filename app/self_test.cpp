#include "app/self_test.h"

// [SECTION] Order and arming of the scene self-tests
// [SECTION] Benchmark
// [SECTION] Graphics-class check
// [SECTION] Idle check
// [SECTION] Placement measures

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <GLFW/glfw3.h>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/quaternion.hpp>

#include "app/command_line.h"
#include "app/main_loop.h"
#include "app/sample_maker.h"
#include "app/self_test_joints.h"
#include "app/self_test_media.h"
#include "app/self_test_text.h"
#include "app/self_test_models.h"
#include "app/self_test_vr_map.h"
#include "app/ui/graphics_presets.h"
#include "app/ui/shell_settings.h"
#include "import/import.h"
#include "media/video_target.h"
#include "platform/log.h"
#include "platform/main_window.h"
#include "present/motion_resolution.h"
#include "render/camera.h"
#include "render/gl_functions.h"
#include "render/mesh_layer.h"
#include "render/render.h"
#include "render/scene_pass.h"
#include "render/splat_renderer.h"
#include "scene/bounds.h"
#include "scene/scene.h"
#include "scene/splat_store.h"
#include "scene/transforms.h"
#include "vr/vr.h"

// ============================================================================
// [SECTION] Order and arming of the scene self-tests
// ============================================================================

namespace {

// "--vr": VR starts once the scene has settled; the outcome goes to the log.
void enter_vr_once() {
    disarm_self_test("--vr");
    enter_vr();
    log_line("[vr] " + vr_state.status_text);
}

// The fixed order.
const SceneCheck kSceneChecks[] = {
    // Walking, pivots and part trees.
    {"--walk-test", walk_test_step},
    {"--pivot-test", pivot_test_step},
    {"--tree-test", tree_test_step, SceneNeed::model},
    {"--multi-test", multi_test_step, SceneNeed::model},
    // Primitives, antialiasing, bounding boxes, copies and detach.
    {"--primitive-test", primitive_test_step},
    {"--aa-test", aa_test_step},
    {"--bbox-test", bbox_test_step},
    {"--dup-test", dup_test_step, SceneNeed::model},
    {"--detach-test", detach_test_step, SceneNeed::model},
    // Explodes and procedures, and the sample-scene maker.
    {"--explode-test", explode_test_step, SceneNeed::model},
    {"--proc-test", proc_test_step, SceneNeed::model},
    {"--make-sample", sample_maker_step, SceneNeed::splats},
    // Lighting and audio.
    {"--light-test", light_test_step, SceneNeed::model},
    {"--audio-test", audio_test_step, SceneNeed::model},
    // Joints, undo, sizes and box selection.
    {"--joint-test", joint_test_step, SceneNeed::model},
    {"--undo-test", undo_test_step, SceneNeed::model},
    {"--size-test", size_test_step, SceneNeed::model},
    {"--box-test", box_test_step, SceneNeed::model},
    // The VR mapping.
    {"--vr-map-test", vr_map_test_step},
    {"--vr", enter_vr_once},
    // Splines.
    {"--spline-list", spline_list_step},
    {"--spline-test", spline_test_step, SceneNeed::model},
    // Input devices.
    {"--input-list", input_list_step},
    {"--input-test", input_test_step},
    // Placement, possess and flight.
    {"--placement-sum", placement_sum_step, SceneNeed::model},
    {"--bank-test", bank_test_step},
    {"--possess-test", possess_test_step},
};

}  // namespace

std::span<const SceneCheck> scene_check_order() { return kSceneChecks; }

bool self_test_armed(const std::string& option) {
    if (option == "--walk-test") return launch.walk_test;
    if (option == "--possess-test") return launch.possess_test;
    if (option == "--make-sample") return !launch.make_sample.empty();
    if (option == "--bench") return launch.bench_frames > 0;
    return launch.self_tests.count(option) > 0;
}

void disarm_self_test(const std::string& option) {
    if (option == "--walk-test") launch.walk_test = false;
    else if (option == "--possess-test") launch.possess_test = false;
    else if (option == "--make-sample") launch.make_sample.clear();
    else if (option == "--bench") launch.bench_frames = 0;
    else launch.self_tests.erase(option);
}

std::string cannot_run_line(const std::string& option, const char* why) {
    return "[selftest] " + option + " cannot run: " + why;
}

namespace {

// Why the settled scene cannot serve the need; null when it can.
const char* missing_need(SceneNeed need) {
    if (need == SceneNeed::model && scene_models.empty()) return "the scene has no CAD model";
    if (need == SceneNeed::splats && (main_splat_renderer.splat_count <= 0 || scene_splats.splats.empty()))
        return "the scene has no splats";
    return nullptr;
}

void report_cannot_run(const std::string& option, const char* why) {
    disarm_self_test(option);
    log_line(cannot_run_line(option, why));
    note_batch_failure();
}

}  // namespace

void run_self_tests() {
    if (!scene_settled()) return;
    for (const SceneCheck& check : kSceneChecks) {
        if (!self_test_armed(check.option)) continue;
        if (const char* why = missing_need(check.need)) report_cannot_run(check.option, why);
        else check.step();
    }
}

// ============================================================================
// [SECTION] Benchmark
// ============================================================================

size_t median_index(size_t n) { return n / 2; }
size_t p95_index(size_t n) { return std::min(n * 95 / 100, n - 1); }

FrameTimes summarize_frame_times(std::vector<double> times) {
    FrameTimes t;
    if (times.empty()) return t;
    std::sort(times.begin(), times.end());
    double sum = 0.0;
    for (double v : times) sum += v;
    t.average = sum / double(times.size());
    t.median = times[median_index(times.size())];
    t.p95 = times[p95_index(times.size())];
    return t;
}

std::string bench_line(const BenchReport& r) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "[bench] %d frames %dx%d%s: avg %.2f ms, median %.2f, p95 %.2f (splats %zu, triangles %llu; "
                  "parts drawn %zu, skipped %zu per frame)",
                  r.frames, r.width, r.height, r.inside ? " inside" : "", r.times.average, r.times.median,
                  r.times.p95, r.splats, r.triangles, r.parts_drawn, r.parts_skipped);
    return text;
}

CameraPose bench_camera_pose(int i, int frames, const CameraPose& base) {
    const glm::quat base_rotation = glm::normalize(base.rotation);
    // The camera looks down its own -Z, so the eye sits +Z x distance from the target.
    const glm::vec3 eye = base.target + (base_rotation * glm::vec3(0.0f, 0.0f, 1.0f)) * base.distance;
    const float angle = float(i + 10) * 2.0f * glm::pi<float>() / float(frames + 10);
    CameraPose pose;
    pose.rotation = glm::angleAxis(angle, glm::vec3(0.0f, 0.0f, 1.0f)) * base_rotation;
    pose.distance = base.distance;
    pose.target = eye - (pose.rotation * glm::vec3(0.0f, 0.0f, 1.0f)) * base.distance;
    return pose;
}

namespace {

bool scene_has_something_to_draw() { return main_splat_renderer.splat_count > 0 || !scene_models.empty(); }

void run_benchmark() {
    const int frames = launch.bench_frames;
    launch.bench_frames = 0;
    adaptive_quality = false;
    main_splat_renderer.motion_stride = 1;
    set_motion_resolution_scale(1.0f);

    const int width = 1920, height = 1080;
    if (!create_video_target(width, height, 1)) {
        log_line("[bench] FAILED: no render target");
        note_batch_failure();
        return;
    }
    const CameraPose saved = current_camera_pose();
    CameraPose base = saved;
    glm::vec3 lo, hi;
    if (launch.bench_inside && scene_bounds(lo, hi)) {
        base.target = (lo + hi) * 0.5f;
        base.distance = 0.03f * glm::length(hi - lo);
        base.rotation = look_rotation(glm::normalize(glm::vec3(1.0f, 0.2f, -0.05f)), glm::vec3(0.0f, 0.0f, 1.0f));
    }
    tiny_part_cull = 1.5f;  // what the adaptive control uses while the view moves

    GlFunctionTable& gl = gl_functions;
    std::vector<double> times;
    uint64_t drawn = 0, skipped = 0;
    for (int i = -10; i < frames; ++i) {
        const CameraPose pose = bench_camera_pose(i, frames, base);
        set_camera_pose(pose.target, pose.rotation, pose.distance);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, video_target_framebuffer());
        gl.glFinish();
        const double start = glfwGetTime();
        draw_scene(width, height, false);
        gl.glFinish();
        const double elapsed_ms = (glfwGetTime() - start) * 1000.0;
        if (i < 0) continue;
        times.push_back(elapsed_ms);
        drawn += mesh_nodes_drawn;
        skipped += mesh_nodes_culled;
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    free_video_target();
    set_camera_pose(saved.target, saved.rotation, saved.distance);
    tiny_part_cull = 0.0f;

    BenchReport report;
    report.frames = frames;
    report.width = width;
    report.height = height;
    report.inside = launch.bench_inside;
    report.times = summarize_frame_times(times);
    const size_t n = std::max<size_t>(times.size(), 1);
    report.parts_drawn = size_t(drawn / n);
    report.parts_skipped = size_t(skipped / n);
    for (const SceneMesh& m : scene_models)
        if (m.model) report.triangles += m.model->triangleCount;
    report.splats = size_t(std::max(main_splat_renderer.splat_count, 0));
    log_line(bench_line(report));
}

}  // namespace

// ============================================================================
// [SECTION] Graphics-class check
// ============================================================================

namespace {

const GfxChip kGfxChips[] = {
    {"Intel(R) UHD Graphics 620", 0, 0},
    {"Intel(R) Iris(R) Xe Graphics", 0, 0},
    {"Intel(R) Arc(TM) A770 Graphics", 0, 2},
    {"AMD Radeon(TM) Graphics", 0, 0},
    {"AMD Radeon(TM) Vega 8 Graphics", 0, 0},
    {"AMD Radeon RX 6700 XT", 0, 2},
    {"AMD Radeon RX 580 Series", 0, 1},
    {"NVIDIA GeForce GTX 1050/PCIe/SSE2", 2097152, 0},
    {"NVIDIA GeForce GTX 1660 SUPER/PCIe/SSE2", 6291456, 1},
    {"NVIDIA GeForce RTX 3060/PCIe/SSE2", 12582912, 2},
    {"NVIDIA GeForce RTX 4050 Laptop GPU/PCIe/SSE2", 6291456, 1},
    {"Microsoft Basic Render Driver", 0, 0},
    {"llvmpipe (LLVM 15.0.7, 256 bits)", 0, 0},
};

const char* preset_name(int32_t index) {
    return index >= 0 && index <= 2 ? graphics_presets[index].name : "?";
}

}  // namespace

std::span<const GfxChip> gfx_test_chips() { return kGfxChips; }

std::vector<std::string> gfx_check_lines(int32_t (*classify)(const std::string&, int32_t, std::string&)) {
    std::vector<std::string> lines;
    for (const GfxChip& chip : kGfxChips) {
        std::string note;
        const int32_t got = classify(chip.renderer, chip.memory_kb, note);
        if (got != chip.wanted)
            lines.push_back(std::string("[gfx] FAIL ") + chip.renderer + ": " + preset_name(got) + ", want " +
                            preset_name(chip.wanted));
    }
    lines.push_back(std::string("[gfx] ") + (lines.empty() ? "OK" : "FAILED") + " (" +
                    std::to_string(std::size(kGfxChips)) + " chips)");
    return lines;
}

void run_benchmark_steps() {
    // This step opens the pass, before the pass builds what the scene
    // generates (a spline's pipe): an empty scene counts as empty only once
    // it has stayed settled for a few passes.
    static int settled_passes = 0;
    settled_passes = scene_settled() ? settled_passes + 1 : 0;
    if (launch.bench_frames > 0 && settled_passes > 0) {
        if (scene_has_something_to_draw()) run_benchmark();
        else if (settled_passes >= 3) report_cannot_run("--bench", "the scene has nothing to draw");
    }
    if (launch.self_tests.erase("--gfx-test")) log_lines(gfx_check_lines(classify_gpu));
}

// ============================================================================
// [SECTION] Idle check
// ============================================================================

std::string idle_test_step(IdleTest& t, double now) {
    if (t.start < 0.0) {
        t.start = now;
        return {};
    }
    if (now - t.start > 3.0) ++t.frames;
    if (now - t.start <= 6.0) return {};
    return "[idle] " + std::to_string(t.frames) + " frames in 3 s while idle (" +
           (t.frames <= 45 ? "OK" : "FAIL: not throttled") + ")";
}

void step_idle_test(IdleTest& t) {
    if (!launch.self_tests.count("--idle-test") || !scene_settled()) return;
    const std::string verdict = idle_test_step(t, glfwGetTime());
    if (verdict.empty()) return;
    log_lines({verdict});
    launch.self_tests.erase("--idle-test");
    glfwSetWindowShouldClose(main_window, GLFW_TRUE);
}

// ============================================================================
// [SECTION] Placement measures
// ============================================================================

float model_scale(const SceneMesh& model) {
    glm::vec3 lo, hi;
    model_world_bounds(model, lo, hi);
    const float diagonal = glm::length(hi - lo);
    // A NaN box must not make every later difference NaN (and so pass).
    return std::isfinite(diagonal) ? std::max(diagonal, 1.0f) : 1.0f;
}

std::vector<glm::mat4> placement_list(const SceneMesh& model) {
    std::vector<glm::mat4> list;
    if (!model.model) return list;
    const glm::mat4 world = model_world_matrix(model);
    const size_t n = std::min(model.model->nodes.size(), model.instanceMatrix.size());
    list.reserve(n);
    for (size_t i = 0; i < n; ++i) list.push_back(world * model.instanceMatrix[i]);
    return list;
}

float absolute_matrix_difference(const glm::mat4& a, const glm::mat4& b) {
    float largest = 0.0f;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            const float d = std::fabs(a[c][r] - b[c][r]);
            // A NaN element is the largest difference there is.
            if (!(d <= largest)) largest = std::isnan(d) ? std::numeric_limits<float>::infinity() : d;
        }
    return largest;
}

float relative_matrix_difference(const glm::mat4& a, const glm::mat4& b, float scale) {
    return absolute_matrix_difference(a, b) / scale;
}

float largest_placement_change(const std::vector<glm::mat4>& before, const std::vector<glm::mat4>& after,
                               float scale) {
    if (before.size() != after.size()) return std::numeric_limits<float>::infinity();
    float largest = 0.0f;
    for (size_t i = 0; i < before.size(); ++i)
        largest = std::max(largest, relative_matrix_difference(before[i], after[i], scale));
    return largest;
}

bool mesh_node_world_matrix(const SceneMesh& model, int32_t node, glm::mat4& out) {
    if (!model.model || node < 0 || size_t(node) >= model.model->nodes.size() ||
        size_t(node) >= model.instanceMatrix.size())
        return false;
    out = model_world_matrix(model) * model.instanceMatrix[size_t(node)] * model.model->nodes[size_t(node)].matrix;
    return true;
}
