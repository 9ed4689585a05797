// Whole frames through the scene pass, read back by pixels: the clear
// colours of the scene kinds, who clears when only splats are shown, the
// supersampled target's size and its blit, and when the outline pass runs.

#include <glm/gtc/matrix_transform.hpp>

#include "render/mesh_passes.h"
#include "render/sky_pass.h"
#include "render/scene_test_fixture.h"

namespace {

using ScenePass = SceneFrameTest;

TEST(ScenePassSizes, SupersampledSizeRoundsToNearestAndIsAtLeastOne) {
    struct Case {
        int32_t n;
        float factor;
        int32_t want;
    };
    for (const Case& c : {Case{1001, 1.5f, 1502}, Case{1, 1.5f, 2}, Case{1280, 2.0f, 2560}, Case{0, 1.5f, 1},
                          Case{3, 1.5f, 5}, Case{800, 1.0f, 800}})
        EXPECT_EQ(supersampled_size(c.n, c.factor), c.want) << c.n << " x " << c.factor;
}

TEST(ScenePassSkies, BuiltInSkiesAreMatchedByExactName) {
    ASSERT_EQ(builtin_skies().size(), 5u);
    const BuiltinSky* white = find_builtin_sky("proc:white");
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white->label, "White");
    EXPECT_EQ(white->horizon, glm::vec3(1.0f));
    EXPECT_EQ(find_builtin_sky("proc:White"), nullptr);
    EXPECT_EQ(find_builtin_sky("proc:blue")->label, "Blue sky");
    EXPECT_EQ(find_builtin_sky("")->label, "Default");
}

TEST(ScenePassSkies, TheDefaultSkyAndPassthroughDrawNoSky) {
    const std::string saved = scene_pass_inputs.sky_name;
    SkyParams sky;
    scene_pass_inputs.sky_name.clear();
    EXPECT_FALSE(frame_sky(false, sky));
    scene_pass_inputs.sky_name = "proc:studio";
    scene_pass_inputs.sky_brightness = 0.5f;
    EXPECT_FALSE(frame_sky(true, sky)) << "a passthrough frame has no sky";
    ASSERT_TRUE(frame_sky(false, sky));
    EXPECT_EQ(sky.mode, 0);
    EXPECT_FLOAT_EQ(sky.top.x, 0.91f);
    EXPECT_FLOAT_EQ(sky.brightness, 0.5f);
    scene_pass_inputs.sky_name = "panorama-not-in-the-library";
    EXPECT_FALSE(frame_sky(false, sky)) << "a panorama that is not loaded gives no sky this frame";
    scene_pass_inputs.sky_name = saved;
    scene_pass_inputs.sky_brightness = 1.0f;
}

TEST(ScenePassSkies, APanoramaIdDrawsTheTextureTheFrameLoopResolved) {
    scene_pass_inputs = ScenePassInputs{};
    scene_pass_inputs.sky_name = "sky-from-the-library";
    scene_pass_inputs.sky_rotation = 30.0f;
    SkyParams sky;
    EXPECT_FALSE(frame_sky(false, sky)) << "no texture yet: the panorama is loading";
    scene_pass_inputs.sky_texture = 42;
    scene_pass_inputs.sky_texture_width = 4096;
    ASSERT_TRUE(frame_sky(false, sky));
    EXPECT_EQ(sky.mode, 1);
    EXPECT_EQ(sky.texture, 42u);
    EXPECT_EQ(sky.texture_width, 4096);
    EXPECT_FLOAT_EQ(sky.rotation, 30.0f);
    EXPECT_FALSE(frame_sky(true, sky)) << "passthrough";
    scene_pass_inputs.sky_name = "proc:grey";
    ASSERT_TRUE(frame_sky(false, sky));
    EXPECT_EQ(sky.mode, 0) << "a built-in name is a gradient whatever texture is given";
    EXPECT_EQ(sky.texture, 0u);
    scene_pass_inputs = ScenePassInputs{};
}

std::vector<std::string> marker_calls;
void first_marker(int w, int h) { marker_calls.push_back("first " + std::to_string(w) + "x" + std::to_string(h)); }
void second_marker(int w, int h) { marker_calls.push_back("second " + std::to_string(w) + "x" + std::to_string(h)); }

TEST_F(ScenePass, MarkerStepsRunInListOrderInEveryFrameWithItsSize) {
    const auto saved = scene_marker_steps;
    scene_marker_steps = {first_marker, nullptr, second_marker};
    marker_calls.clear();
    draw_frame();
    EXPECT_EQ(marker_calls, (std::vector<std::string>{"first 96x72", "second 96x72"}));
    marker_calls.clear();
    draw_scene_supersampled(kWidth, kHeight, 1.5f);
    EXPECT_EQ(marker_calls, (std::vector<std::string>{"first 144x108", "second 144x108"}))
        << "a supersampled frame draws its markers at the drawn size";
    scene_marker_steps = saved;
}

TEST_F(ScenePass, AnEmptySceneIsClearedToDarkGrey) {
    draw_frame();
    EXPECT_EQ(scene_pass_stats.clears, 1u);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{kWidth / 2, kHeight / 2}, std::pair{kWidth - 1, kHeight - 1}})
        expect_rgb(at(x, y), {26, 26, 26, 255}, 1, "empty scene");
}

TEST_F(ScenePass, SplatsOnlyAreClearedByTheSplatRendererNotTheScenePass) {
    set_scene_splats({splat({0, 0, 0}, {1, 0, 0})});
    draw_frame();
    EXPECT_EQ(scene_pass_stats.clears, 0u);
    EXPECT_FALSE(main_splat_renderer.depth_tested);
    const Rgba centre = at(kWidth / 2, kHeight / 2);
    EXPECT_GT(centre.r, 150);
    EXPECT_LT(centre.g, 60);
    expect_rgb(at(1, 1), {0, 0, 0, 255}, 1, "the splat renderer's own clear is black");
}

TEST_F(ScenePass, SplatsWithAModelAreClearedBlackAndDepthTested) {
    set_scene_splats({splat({0, 0, 0}, {1, 0, 0}, 0.2f)});
    // A grey cube between the eye and the red splat hides it.
    add_model(make_cube_model(), glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -1.5f, 0.5f)));
    draw_frame();
    EXPECT_EQ(scene_pass_stats.clears, 1u);
    EXPECT_TRUE(main_splat_renderer.depth_tested);
    expect_rgb(at(1, 1), {0, 0, 0, 255}, 1, "scans and models: black");
    const glm::vec2 splat_px = world_to_screen(main_camera, glm::vec3(0.0f), kWidth, kHeight);
    const Rgba over_splat = at(int(splat_px.x), kHeight - 1 - int(splat_px.y));
    EXPECT_NEAR(over_splat.r, over_splat.g, 8) << "the cube in front hides the splat";
    EXPECT_GT(over_splat.g, 25);
}

TEST_F(ScenePass, ModelsOnlyAreClearedToDarkGrey) {
    add_model(make_cube_model());
    draw_frame();
    expect_rgb(at(1, 1), {26, 26, 26, 255}, 1, "models only");
    EXPECT_NE(brightness(kWidth / 2, kHeight / 2), 3 * 26) << "the cube is drawn";
    EXPECT_GT(mesh_nodes_drawn, 0u);
}

TEST_F(ScenePass, AHalfTransparentModelIsBlendedOverTheSplats) {
    set_scene_splats({splat({0, 0, 0}, {1, 0, 0}, 0.2f)});
    SceneMesh& glass = add_model(make_cube_model({.color = {0, 0, 1, 1}}),
                                 glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -1.5f, 0.5f)));
    glass.opacity = 0.5f;
    draw_frame();
    const glm::vec2 splat_px = world_to_screen(main_camera, glm::vec3(0.0f), kWidth, kHeight);
    const Rgba over_splat = at(int(splat_px.x), kHeight - 1 - int(splat_px.y));
    EXPECT_GT(over_splat.r, 40) << "the splat shows through the glass";
    EXPECT_GT(over_splat.b, 40) << "the glass tints it";
}

TEST_F(ScenePass, TheOutlinePassRunsOnlyInOutlineStyleWithASelection) {
    add_model(make_cube_model());
    selection = ItemRef{ItemKind::model, 0, -1, item_stamp};
    scene_highlight.style = 0;
    draw_frame();
    EXPECT_FALSE(scene_pass_stats.outline_drawn) << "tint style";
    scene_highlight.style = 1;
    scene_models[0].opacity = 0.5f;
    draw_frame();
    EXPECT_TRUE(scene_pass_stats.outline_drawn) << "outline style, also for a translucent model";
    selection = ItemRef{};
    draw_frame();
    EXPECT_FALSE(scene_pass_stats.outline_drawn) << "nothing selected";
}

TEST_F(ScenePass, SupersamplingDrawsIntoATargetOfTheScaledSizeAndBlitsBack) {
    gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    draw_scene_supersampled(kWidth, kHeight, 1.5f);
    EXPECT_NE(offscreen_target.framebuffer, 0u);
    EXPECT_EQ(offscreen_target.width, 144);
    EXPECT_EQ(offscreen_target.height, 108);
    GLint bound = -1, viewport[4] = {};
    gl_functions.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    gl_functions.glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(viewport[2], kWidth);
    pixels_ = window_->read_pixels();
    expect_rgb(at(kWidth / 2, kHeight / 2), {26, 26, 26, 255}, 1, "blitted empty scene");

    draw_scene_supersampled(kWidth, kHeight, 2.0f);
    EXPECT_EQ(offscreen_target.width, 2 * kWidth) << "the target follows the last request";
    release_offscreen_target();
    EXPECT_EQ(offscreen_target.framebuffer, 0u);
    EXPECT_EQ(offscreen_target.width, 0);
}

}  // namespace
