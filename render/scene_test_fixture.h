#pragma once
// A hidden window with an empty scene for tests that draw whole frames
// through the scene pass: the main splat renderer initialised, the main
// camera looking at the origin from -Y and a little above, Z up, and every
// GPU object the frame made released again at the end.

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/backdrop.h"
#include "render/camera.h"
#include "render/gl_functions.h"
#include "render/lighting_block.h"
#include "render/lighting_pass.h"
#include "render/mesh_layer.h"
#include "render/mesh_passes.h"
#include "render/mesh_test_models.h"
#include "render/render.h"
#include "render/scene_pass.h"
#include "render/sky_pass.h"
#include "render/ssao.h"
#include "render/splat_renderer.h"
#include "render/splat_sort.h"
#include "scene/test_support.h"
#include "tests/support/gl_window.h"

// The window size; a test file may choose its own before including this.
#ifndef FRAME_TEST_WIDTH
#define FRAME_TEST_WIDTH 96
#define FRAME_TEST_HEIGHT 72
#endif

struct Rgba {
    int r, g, b, a;
};

class SceneFrameTest : public ::testing::Test {
protected:
    static constexpr int kWidth = FRAME_TEST_WIDTH;
    static constexpr int kHeight = FRAME_TEST_HEIGHT;

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        window_ = std::make_unique<GlTestWindow>(kWidth, kHeight);
        if (!window_->ok()) GTEST_SKIP() << "no OpenGL 4.3 window";
        reset_scene_globals();
        saved_camera_ = main_camera;
        testing::internal::CaptureStdout();
        const bool ok = init_splat_renderer(main_splat_renderer);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << log;
        main_splat_renderer.synchronous_sort = true;
        scene_highlight = SceneHighlight{};
        reset_frame_inputs();
        lighting_frame = LightingFrame{};
        look_from({0.0f, -4.0f, 1.5f}, {0.0f, 0.0f, 0.0f});
        set_camera_viewport(main_camera, float(kWidth), float(kHeight));
    }

    void TearDown() override {
        if (!window_ || !window_->ok()) return;
        reset_scene_globals();
        for (auto& layer : layers_) release_mesh_layer(*layer);
        layers_.clear();
        shutdown_splat_renderer(main_splat_renderer);
        release_frame_objects();
        release_mesh_renderer();
        release_lighting_block();
        main_camera = saved_camera_;
        reset_frame_inputs();
        EXPECT_EQ(gl_functions.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // The inputs the frame loop writes, as a fresh program has them.
    static void reset_frame_inputs() {
        lighting_inputs = LightingInputs{};
        scene_pass_inputs = ScenePassInputs{};
        mesh_pass_inputs = MeshPassInputs{};
    }

    // What the shell's shutdown releases, in its order.
    static void release_frame_objects() {
        release_offscreen_target();
        release_ssao_targets();
        release_ssao_resources();
        release_lighting_resources();
        release_shadow_targets();
        release_ground_program();
        release_sky_program();
        release_outline_pass();
        release_backdrop_program();
        release_empty_scene_backdrop();
        backdrop_inputs = BackdropInputs{};
        allow_frame_programs_again();
    }

    void look_from(const glm::vec3& eye, const glm::vec3& target) {
        main_camera.eye = eye;
        main_camera.target = target;
        main_camera.direction = glm::normalize(target - eye);
        const glm::vec3 right = glm::normalize(glm::cross(main_camera.direction, glm::vec3(0, 0, 1)));
        main_camera.up = glm::cross(right, main_camera.direction);
        main_camera.distance = glm::length(target - eye);
        main_camera.near = 0.05f;
        main_camera.far = 100.0f;
    }

    // A CAD model entry of the scene (the layer is released at the end).
    SceneMesh& add_model(std::shared_ptr<MeshModel> model, const glm::mat4& placement = glm::mat4(1.0f)) {
        auto layer = std::make_shared<MeshLayer>();
        EXPECT_TRUE(upload_mesh_layer(*layer, *model));
        layers_.push_back(layer);
        SceneMesh entry;
        entry.name = "model " + std::to_string(scene_models.size());
        entry.model = model;
        entry.layer = layer;
        entry.baseXf = placement;
        entry.hierarchy.resize(model->nodes.size());
        for (size_t i = 0; i < model->nodes.size(); ++i) {
            entry.hierarchy[i].name = model->nodes[i].name;
            entry.hierarchy[i].instance = int32_t(i);
            entry.roots.push_back(int32_t(i));
        }
        entry.nodeEdits.resize(entry.hierarchy.size());
        entry.nodeHidden.assign(entry.hierarchy.size(), 0);
        entry.nodePivot.assign(entry.hierarchy.size(), glm::vec3(0.0f));
        entry.nodeHasGeometry.assign(entry.hierarchy.size(), 1);
        entry.nodeLocked.assign(entry.hierarchy.size(), 0);
        entry.nodeTextures.resize(entry.hierarchy.size());
        scene_models.push_back(entry);
        update_model_bounds(scene_models.back(), false);
        update_model_nodes(scene_models.back());
        return scene_models.back();
    }

    // One layer of splats as the scene's store.
    static void set_scene_splats(const std::vector<SplatRecord>& splats) {
        SplatSet set;
        set.splats = splats;
        set_splats(main_splat_renderer, set);
        SceneCloud cloud;
        cloud.name = "splats";
        cloud.firstSplat = 0;
        cloud.splatCount = uint32_t(splats.size());
        scene_clouds.push_back(cloud);
        deleted_point_mask.resize(splats.size());
        update_cloud_bounds(scene_clouds.back());
    }

    static SplatRecord splat(glm::vec3 p, glm::vec3 color, float scale = 0.3f) {
        SplatRecord s;
        s.position = p;
        s.scale = glm::vec3(scale);
        s.opacity = 1.0f;
        s.color = (color - 0.5f) / 0.2820948f;
        return s;
    }

    void draw_frame() {
        gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        draw_scene(kWidth, kHeight, false);
        pixels_ = window_->read_pixels();
    }

    // Pixel (x, y) of the last frame, y counted from the bottom row.
    Rgba at(int x, int y) const {
        const size_t i = (size_t(y) * kWidth + size_t(x)) * 4u;
        return {pixels_[i], pixels_[i + 1], pixels_[i + 2], pixels_[i + 3]};
    }
    int brightness(int x, int y) const {
        const Rgba p = at(x, y);
        return p.r + p.g + p.b;
    }

    static void expect_rgb(Rgba got, Rgba want, int tolerance, const std::string& what) {
        EXPECT_NEAR(got.r, want.r, tolerance) << what;
        EXPECT_NEAR(got.g, want.g, tolerance) << what;
        EXPECT_NEAR(got.b, want.b, tolerance) << what;
    }

    std::unique_ptr<GlTestWindow> window_;
    std::vector<std::shared_ptr<MeshLayer>> layers_;
    std::vector<uint8_t> pixels_;
    ViewportCamera saved_camera_;
};
