#include "render/backdrop.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "platform/log.h"
#include "render/camera.h"
#include "render/gl_functions.h"
#include "render/render.h"
#include "render/sky_pass.h"
#include "render/splat_draw.h"
#include "render/splat_renderer.h"
#include "render/splat_sort.h"
#include "scene/scene.h"

BackdropInputs backdrop_inputs;

namespace {

constexpr float kFieldOfView = 0.4537856f;  // 26 degrees, also the orbit's elevation

struct EmptySceneBackdrop {
    glm::vec3 low{0.0f}, high{0.0f};
    bool load_started = false;
    bool hidden_for_good = false;
    double load_start_time = 0.0;
    double last_frame_time = 0.0;
    std::future<std::pair<SplatSet, SplatSet>> pending;
    bool pending_valid = false;
    std::unique_ptr<SplatRenderer> renderers[2];
};
EmptySceneBackdrop backdrop;

double now_seconds() {
    if (backdrop_inputs.clock) return backdrop_inputs.clock();
    return glfwGetTime();
}

float quantile(std::vector<float>& v, double q) {
    const size_t n = v.size();
    const size_t rank = std::min(size_t(std::floor(double(n - 1) * q)), n - 1);
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(rank), v.end());
    return v[rank];
}

void drop_renderers() {
    for (auto& r : backdrop.renderers) {
        if (r) shutdown_splat_renderer(*r);
        r.reset();
    }
    backdrop_splat_renderers[0] = backdrop_splat_renderers[1] = nullptr;
}

void take_sample(std::pair<SplatSet, SplatSet>&& loaded) {
    SplatSet& sample = loaded.first;
    SplatSet& mirrored = loaded.second;
    if (sample.splats.empty()) return;
    backdrop_sample_bounds(sample, backdrop.low, backdrop.high);
    for (SplatRecord& s : mirrored.splats) s.position.z += 2.0f * backdrop.low.z;
    drop_renderers();
    for (auto& r : backdrop.renderers) r = std::make_unique<SplatRenderer>();
    const bool first = init_splat_renderer(*backdrop.renderers[0]);
    const bool second = init_splat_renderer(*backdrop.renderers[1]);
    if (!first || !second) {
        log_line("[backdrop] the sample renderers could not be set up; showing the floor alone");
        drop_renderers();
        return;
    }
    set_splats(*backdrop.renderers[0], std::move(sample));
    set_splats(*backdrop.renderers[1], std::move(mirrored));
    for (auto& r : backdrop.renderers) r->depth_tested = true;
    backdrop_splat_renderers[0] = backdrop.renderers[0].get();
    backdrop_splat_renderers[1] = backdrop.renderers[1].get();
}

// Takes a finished load without waiting. A load that threw is logged and
// the backdrop goes on without the sample.
void poll_sample() {
    if (!backdrop.pending_valid || !backdrop.pending.valid()) return;
    if (backdrop.pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    backdrop.pending_valid = false;
    std::pair<SplatSet, SplatSet> loaded;
    try {
        loaded = backdrop.pending.get();
    } catch (const std::exception& e) {
        log_line(std::string("[backdrop] the sample scan could not be loaded: ") + e.what());
        return;
    } catch (...) {
        log_line("[backdrop] the sample scan could not be loaded");
        return;
    }
    take_sample(std::move(loaded));
}

void start_load(double now) {
    backdrop.load_started = true;
    backdrop.load_start_time = now;
    const std::filesystem::path path = std::filesystem::path(backdrop_inputs.sample_folder) / "QTS.ply";
    std::error_code ec;
    if (backdrop_inputs.sample_folder.empty() || !std::filesystem::is_regular_file(path, ec)) return;
    if (!backdrop_inputs.start_sample_load) return;
    try {
        backdrop.pending = backdrop_inputs.start_sample_load(path.string());
        backdrop.pending_valid = backdrop.pending.valid();
    } catch (const std::exception& e) {
        log_line(std::string("[backdrop] the sample scan load could not start: ") + e.what());
    }
}

bool have_renderers() { return backdrop.renderers[0] && backdrop.renderers[1]; }

}  // namespace

void backdrop_sample_bounds(const SplatSet& set, glm::vec3& low, glm::vec3& high) {
    std::vector<float> xs, ys, zs;
    for (const SplatRecord& s : set.splats) {
        if (s.opacity <= 0.5f) continue;
        xs.push_back(s.position.x);
        ys.push_back(s.position.y);
        zs.push_back(s.position.z);
    }
    low = high = glm::vec3(0.0f);
    if (xs.empty()) return;
    low = {quantile(xs, 0.02), quantile(ys, 0.02), quantile(zs, 0.01)};
    high = {quantile(xs, 0.98), quantile(ys, 0.98), quantile(zs, 0.99)};
}

glm::vec3 backdrop_projection_shift(float aspect) {
    return aspect > 1.25f ? glm::vec3(0.47f, 0.03f, 0.0f) : glm::vec3(0.0f, 0.48f, 0.0f);
}

void hide_empty_scene_backdrop() {
    backdrop.hidden_for_good = true;
    backdrop_state.fade = 0.0f;
}

bool backdrop_settled() {
    if (!backdrop_state.shown || backdrop_state.fade < 1.0f) return false;
    if (now_seconds() - backdrop.load_start_time <= 2.0) return false;
    if (!have_renderers() && backdrop.pending_valid) return false;
    return true;
}

void release_empty_scene_backdrop() {
    drop_renderers();
    if (backdrop.pending.valid()) {
        try {
            backdrop.pending.wait();
        } catch (...) {
        }
    }
    backdrop = EmptySceneBackdrop{};
    backdrop_state = BackdropState{};
}

bool draw_empty_scene_backdrop(int32_t w, int32_t h) {
    backdrop_state.shown = false;
    if (backdrop.hidden_for_good || main_splat_renderer.splat_count > 0 || !scene_models.empty() ||
        main_camera.explicit_matrices || backdrop_inputs.presentation_on || backdrop_inputs.video_active || w < 1 || h < 1) {
        backdrop_state.fade = 0.0f;
        return false;
    }
    const bool wanted = backdrop_inputs.wanted;
    const double now = now_seconds();
    if (wanted && !backdrop.load_started) start_load(now);
    poll_sample();

    const float dt = float(std::clamp(now - backdrop.last_frame_time, 0.0, 0.1));
    backdrop.last_frame_time = now;
    float& fade = backdrop_state.fade;
    fade = wanted ? std::min(1.0f, fade + dt / 1.1f) : std::max(0.0f, fade - dt / 0.45f);
    if (fade <= 0.0f) return false;

    glm::vec3 c(0.0f), e(1.0f, 0.5f, 0.4f);
    float floor_z = -0.4f;
    if (have_renderers()) {
        c = (backdrop.low + backdrop.high) * 0.5f;
        e = (backdrop.high - backdrop.low) * 0.5f;
        floor_z = backdrop.low.z;
    }
    const float R = std::max(1e-5f, glm::length(e));

    const float t = float(now - backdrop.load_start_time);
    const float a = glm::radians(6.0f * t - 140.0f);
    const float b = kFieldOfView;
    const glm::vec3 target(c.x, c.y, c.z - 0.25f * e.z);
    const glm::vec3 eye = target + 6.8f * R * glm::vec3(std::cos(a) * std::cos(b), std::sin(a) * std::cos(b), std::sin(b));
    const glm::mat4 view = glm::lookAt(eye, target, glm::vec3(0.0f, 0.0f, 1.0f));
    const float aspect = float(w) / float(h);
    const glm::mat4 projection = glm::translate(glm::mat4(1.0f), backdrop_projection_shift(aspect)) *
                                 glm::perspective(kFieldOfView, aspect, 0.05f * R, 400.0f * R);

    GlFunctionTable& gl = gl_functions;
    gl.glViewport(0, 0, w, h);
    gl.glClearColor(0.075f, 0.08f, 0.09f, 1.0f);
    gl.glDepthMask(GL_TRUE);
    gl.glClearDepth(1.0);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    SkyParams sky;
    sky.top = {0.165f, 0.175f, 0.2f};
    sky.horizon = sky.bottom = {0.075f, 0.08f, 0.09f};
    draw_sky(view, projection, kFieldOfView, h, sky);

    const glm::vec3 accent = backdrop_inputs.ui_theme == 0 ? glm::vec3(224, 120, 30) / 255.0f
                                                           : glm::vec3(95, 179, 196) / 255.0f;
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LESS);

    ViewportCamera camera = main_camera;
    camera.explicit_matrices = true;
    camera.explicit_view = view;
    camera.explicit_projection = projection;
    camera.eye = eye;

    if (have_renderers()) draw_splats(*backdrop.renderers[1], camera, w, h);

    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glDepthMask(GL_FALSE);
    draw_backdrop(view, projection, c, glm::vec2(e.x, e.y), R, floor_z, glm::vec3(0.07875f, 0.084f, 0.0945f),
                  glm::vec3(0.075f, 0.08f, 0.09f), accent, t);
    gl.glDepthMask(GL_TRUE);

    if (!have_renderers()) {
        gl.glDisable(GL_BLEND);
        backdrop_state.shown = true;
        return true;
    }
    gl.glClear(GL_DEPTH_BUFFER_BIT);
    draw_splats(*backdrop.renderers[0], camera, w, h);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glDepthMask(GL_TRUE);
    gl.glDisable(GL_BLEND);
    backdrop_state.shown = true;
    return true;
}
