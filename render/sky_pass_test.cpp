// The sky, the selection outline and the shader helpers of the programs
// drawn around the scene, through whole frames of the scene pass.

#include <glm/gtc/matrix_transform.hpp>

#include "render/mesh_passes.h"
#include "render/scene_test_fixture.h"

namespace {

class SkyFrame : public SceneFrameTest {
protected:
    void TearDown() override {
        scene_pass_inputs.sky_name.clear();
        scene_pass_inputs.sky_brightness = 1.0f;
        hovered_model = hovered_node = -1;
        SceneFrameTest::TearDown();
    }
};

int channel(float v) { return int(v * 255.0f + 0.5f); }

TEST(SkyMipLevel, TexelsPerPixelAsALevel) {
    EXPECT_NEAR(sky_mip_level(1, 8192, 3.14159265f / 2.0f, 540), 1.92f, 0.01f);
    EXPECT_FLOAT_EQ(sky_mip_level(1, 512, 1.0f, 2000), 0.0f) << "a small panorama on a large view";
    EXPECT_FLOAT_EQ(sky_mip_level(0, 8192, 1.0f, 100), 0.0f) << "a gradient has no levels";
    EXPECT_FLOAT_EQ(sky_mip_level(1, 8192, 1.0f, 0), 0.0f);
}

TEST_F(SkyFrame, WhiteSkyFillsTheEmptySceneAndBrightnessScalesIt) {
    scene_pass_inputs.sky_name = "proc:white";
    draw_frame();
    for (auto [x, y] : {std::pair{0, 0}, std::pair{kWidth / 2, kHeight / 2}, std::pair{kWidth - 1, kHeight - 1}})
        expect_rgb(at(x, y), {255, 255, 255, 255}, 0, "white sky");
    scene_pass_inputs.sky_brightness = 0.5f;
    draw_frame();
    expect_rgb(at(kWidth / 2, kHeight / 2), {128, 128, 128, 255}, 1, "half brightness");
}

TEST_F(SkyFrame, GradientShowsHorizonAheadAndTopOverhead) {
    scene_pass_inputs.sky_name = "proc:blue";
    const BuiltinSky* blue = find_builtin_sky("proc:blue");
    look_from({0.0f, -4.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
    draw_frame();
    // Each pixel shows the gradient at its own view direction.
    auto expected = [&](int x, int y) {
        const ScreenRay ray = screen_ray(main_camera, float(x) + 0.5f, float(kHeight - 1 - y) + 0.5f, kWidth, kHeight);
        const float z = ray.direction.z;
        const glm::vec3 c = z >= 0.0f ? glm::mix(blue->horizon, blue->top, std::pow(z, 0.6f))
                                      : glm::mix(blue->horizon, blue->bottom, std::pow(-z, 0.4f));
        return Rgba{channel(c.r), channel(c.g), channel(c.b), 255};
    };
    for (int y : {0, kHeight / 2 - 1, kHeight / 2, kHeight - 1})
        expect_rgb(at(kWidth / 2, y), expected(kWidth / 2, y), 3, "row " + std::to_string(y));
    // Straight up (the camera's up is then +Y).
    main_camera.eye = {0, 0, 0};
    main_camera.target = {0, 0, 4};
    main_camera.direction = {0, 0, 1};
    main_camera.up = {0, 1, 0};
    draw_frame();
    expect_rgb(at(kWidth / 2, kHeight / 2), {channel(blue->top.r), channel(blue->top.g), channel(blue->top.b), 255},
               3, "zenith");
}

// The number of pixels of the row left of the model's silhouette, starting
// at the silhouette, that have the colour.
int halo_width(const SceneFrameTest& t, const std::vector<uint8_t>& px, int width, int y, Rgba want) {
    int edge = -1;
    for (int x = 0; x < width && edge < 0; ++x) {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4u;
        const bool grey = std::abs(px[i] - px[i + 1]) < 12 && px[i] > 60;  // the cube's own shading
        if (grey) edge = x;
    }
    (void)t;
    if (edge < 0) return -1;
    int count = 0;
    for (int x = edge - 1; x >= 0; --x) {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4u;
        if (std::abs(px[i] - want.r) > 40 || std::abs(px[i + 1] - want.g) > 40 || std::abs(px[i + 2] - want.b) > 40)
            break;
        ++count;
    }
    return count;
}

TEST_F(SkyFrame, ASelectedModelHasAnOutlineOfTwoAndAHalfPixels) {
    lighting_inputs.sun = false;  // headlight shading: the cube is plain grey
    look_from({0.0f, -4.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
    add_model(make_cube_model());
    scene_highlight = {1, {0.0f, 1.0f, 0.0f}};
    selection = ItemRef{ItemKind::model, 0, -1, item_stamp};
    draw_frame();
    ASSERT_TRUE(scene_pass_stats.outline_drawn);
    // Width 2.5: the pixels 1 and 2 away from the silhouette are fully
    // covered, the one 3 away is not (2.5 + 0.5 - 3 = 0).
    EXPECT_EQ(halo_width(*this, pixels_, kWidth, kHeight / 2, {0, 255, 0, 255}), 2);

    // Hover alone: 0.6 of the width, one pixel, in the hover colour.
    selection = ItemRef{};
    hovered_model = 0;
    hovered_node = 0;
    draw_frame();
    ASSERT_TRUE(scene_pass_stats.outline_drawn);
    const Rgba hover{channel(0.35f * 0.9f + 0.1f * 0.1f), channel(0.7f * 0.9f + 0.1f * 0.1f),
                     channel(1.0f * 0.9f + 0.1f * 0.1f), 255};
    EXPECT_EQ(halo_width(*this, pixels_, kWidth, kHeight / 2, hover), 1);
}

TEST_F(SkyFrame, TintStyleDrawsNoHalo) {
    look_from({0.0f, -4.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
    add_model(make_cube_model());
    scene_highlight = {0, {0.0f, 1.0f, 0.0f}};
    selection = ItemRef{ItemKind::model, 0, -1, item_stamp};
    draw_frame();
    EXPECT_FALSE(scene_pass_stats.outline_drawn);
    for (int x = 0; x < kWidth; ++x) {
        const Rgba p = at(x, kHeight / 2);
        EXPECT_FALSE(p.g > 200 && p.r < 60 && p.b < 60) << "no pure green halo pixel at x " << x;
    }
}

TEST_F(SkyFrame, ReleasedSkyIsNotRebuilt) {
    scene_pass_inputs.sky_name = "proc:white";
    release_sky_program();
    draw_frame();
    expect_rgb(at(kWidth / 2, kHeight / 2), {26, 26, 26, 255}, 1, "after shutdown the sky stays off");
}

}  // namespace
