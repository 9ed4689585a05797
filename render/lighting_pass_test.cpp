// The lighting pre-pass: the record it builds from the settings, the quality
// table, shadow maps cached by their inputs, and a cube's shadow on the
// ground catcher, through whole frames.

#include <glm/gtc/matrix_transform.hpp>

#include "render/scene_test_fixture.h"

namespace {

using LightingFrameTest = SceneFrameTest;

TEST(LightingQuality, TableAndOcclusionSize) {
    EXPECT_EQ(graphics_quality(0).sun_map, 2048);
    EXPECT_EQ(graphics_quality(0).spot_map, 1024);
    EXPECT_EQ(graphics_quality(1).sun_map, 4096);
    EXPECT_EQ(graphics_quality(2).spot_map, 2048);
    EXPECT_FALSE(graphics_quality(2).half_occlusion);
    struct Case {
        int32_t w, h, level, want_w, want_h;
    };
    // Halving rounds down: 1921 x 1081 becomes 960 x 540, and 97 x 73 becomes 48 x 36 at level 0
    // as well as level 1. Level 2 keeps the full size, and 1 x 1 has to stay 1 x 1, since a plain
    // halving would give an empty target.
    for (const Case& c : {Case{1921, 1081, 1, 960, 540}, Case{97, 73, 1, 48, 36}, Case{97, 73, 0, 48, 36},
                          Case{97, 73, 2, 97, 73}, Case{1, 1, 1, 1, 1}}) {
        int32_t w = 0, h = 0;
        occlusion_size(c.w, c.h, c.level, w, h);
        EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h << " level " << c.level;
        EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h << " level " << c.level;
    }
}

TEST(LightingSun, AnglesAndHorizonFade) {
    // Elevation is passed first, then azimuth, both in degrees. Azimuth 0 points along +Y and 90
    // along +X, so the angle turns clockwise seen from above; elevation 90 points along +Z.
    const glm::vec3 north = sun_direction_from_angles(0.0f, 0.0f);
    EXPECT_NEAR(north.y, 1.0f, 1e-5f);
    const glm::vec3 east = sun_direction_from_angles(0.0f, 90.0f);
    EXPECT_NEAR(east.x, 1.0f, 1e-5f);
    EXPECT_NEAR(sun_direction_from_angles(90.0f, 0.0f).z, 1.0f, 1e-5f);
    EXPECT_NEAR(sun_horizon_fade(north), 0.2f, 1e-5f) << "elevation 0: 20 % of the colour";
    // At -10 degrees the sun gives nothing and at 30 degrees its full colour; the 0.2 at the
    // horizon lies on the ramp between the two.
    EXPECT_FLOAT_EQ(sun_horizon_fade(sun_direction_from_angles(-10.0f, 0.0f)), 0.0f);
    EXPECT_FLOAT_EQ(sun_horizon_fade(sun_direction_from_angles(30.0f, 0.0f)), 1.0f);
}

TEST_F(LightingFrameTest, SettingsBecomeTheFrameRecord) {
    lighting_inputs.sun = true;
    lighting_inputs.elevation = -10.0f;
    lighting_inputs.ambient = 0.05f;
    lighting_inputs.visibility = 60.0f;
    draw_frame();
    EXPECT_EQ(frame_lighting.mode, 1);
    EXPECT_EQ(frame_lighting.sun_color, glm::vec3(0.0f)) << "sun below the horizon";
    EXPECT_FLOAT_EQ(frame_lighting.scan_gain, 0.12f) << "ambient clamped to 0.12";
    // 60 x 0.0652 is about 3.912, the natural logarithm of 50: an exponential fade of that density
    // leaves 2 % at the visibility distance.
    EXPECT_NEAR(frame_lighting.fog_density, 0.0652f, 1e-4f);
    // Meshes and splats each hold a lighting record of their own, so both are checked after the
    // frame as well.
    EXPECT_EQ(mesh_lighting.fog_density, frame_lighting.fog_density);
    EXPECT_EQ(main_splat_renderer.lighting.mode, 1);
    EXPECT_EQ(lighting_frame.ground_on, 0) << "no bounds, no catcher";

    // With neither sun nor spots the mode falls back to 0. A visibility of 0 stands for no fog at
    // all, not for an infinitely dense one.
    lighting_inputs.sun = false;
    lighting_inputs.visibility = 0.0f;
    draw_frame();
    EXPECT_EQ(frame_lighting.mode, 0) << "headlight: sun off and no spots";
    EXPECT_EQ(frame_lighting.fog_density, 0.0f);
}

TEST_F(LightingFrameTest, TheInputSunReachesTheLightingBlock) {
    struct Case {
        const char* what;
        bool sun;
        float elevation, azimuth, intensity;
        glm::vec3 colour;
        int32_t mode;
        glm::vec3 want_direction, want_colour;
    };
    // At elevation 30 the unit direction has cos 30 along the ground and sin 30 = 0.5 upwards;
    // azimuth 180 turns the ground part to -Y.
    const float c30 = std::cos(glm::radians(30.0f)), s30 = 0.5f;
    const Case cases[] = {
        {"overhead", true, 90.0f, 0.0f, 2.0f, {1.0f, 0.5f, 0.25f}, 1, {0, 0, 1}, {2.0f, 1.0f, 0.5f}},
        {"low in the south", true, 30.0f, 180.0f, 1.0f, {1, 1, 1}, 1, {0, -c30, s30}, {1, 1, 1}},
        {"on the horizon in the east: a fifth of its colour", true, 0.0f, 90.0f, 1.0f, {1, 1, 1}, 1, {1, 0, 0},
         {0.2f, 0.2f, 0.2f}},
        {"switched off: headlight, the block keeps its default", false, 60.0f, 0.0f, 1.0f, {1, 1, 1}, 0, {0, 0, 1},
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The inputs outlive a frame, so each case starts again from the defaults and cannot
        // inherit values from the one before.
        lighting_inputs = LightingInputs{};
        lighting_inputs.sun = c.sun;
        lighting_inputs.elevation = c.elevation;
        lighting_inputs.azimuth = c.azimuth;
        lighting_inputs.sunIntensity = c.intensity;
        lighting_inputs.sunColor = c.colour;
        lighting_inputs.ambient = 0.0f;
        draw_frame();
        EXPECT_EQ(frame_lighting.mode, c.mode) << c.what;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(frame_lighting.sun_direction[k], c.want_direction[k], 1e-5f) << c.what << " direction " << k;
            // The wanted colour is intensity times colour times horizon fade: overhead, 2 x (1,
            // 0.5, 0.25) x 1 gives (2, 1, 0.5); on the horizon, 1 x 1 x 0.2 gives 0.2.
            EXPECT_NEAR(frame_lighting.sun_color[k], c.want_colour[k], 1e-5f) << c.what << " colour " << k;
        }
        EXPECT_EQ(mesh_lighting.sun_color, frame_lighting.sun_color) << c.what;
    }
}

TEST_F(LightingFrameTest, SpotlightsAreClampedAndAtMostFourAreUsed) {
    lighting_inputs.sun = false;
    for (int i = 0; i < kMaxSpotLights; ++i) {
        SpotLight& l = lighting_inputs.spots[i];
        l.pos = {float(i), 0.0f, 3.0f};
        l.aim = {float(i), 0.0f, 0.0f};
        // The first angle lies below the lower limit of 1 degree and the others above the upper
        // limit of 85, so both ends of the clamp are exercised.
        l.angle = i == 0 ? 0.5f : 90.0f;
        l.soft = 0.0f;
        l.intensity = float(i + 1);
    }
    // A count past the four slots (which lighting_inputs_from never writes)
    // is held to them.
    lighting_inputs.spot_count = 5;
    draw_frame();
    EXPECT_EQ(frame_lighting.mode, 1);
    ASSERT_EQ(frame_lighting.spot_count, 4);
    // The record keeps the cosine of the whole clamped angle, not of half of it.
    EXPECT_NEAR(frame_lighting.spot_parameters[0].x, std::cos(glm::radians(1.0f)), 1e-6f);
    EXPECT_NEAR(frame_lighting.spot_parameters[1].x, std::cos(glm::radians(85.0f)), 1e-6f);
    // Intensities were set to i + 1, so slot 3 has to carry 4 times the default colour.
    EXPECT_EQ(frame_lighting.spot_color[3], glm::vec3(4.0f) * SpotLight{}.color) << "the fifth is ignored";
    EXPECT_NEAR(frame_lighting.spot_direction[0].z, -1.0f, 1e-6f);
    EXPECT_EQ(frame_lighting.spot_parameters[0].w, -1.0f) << "no casters: no shadow layer";
}

TEST_F(LightingFrameTest, AnUnchangedSceneRendersNoNewShadowMap) {
    graphics_level = 0;
    add_model(make_cube_model(), glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 0.5f)));
    // Only differences from this starting value count, because the counter is global and may
    // already have run on.
    const uint64_t before = shadow_map_renders;
    draw_frame();
    EXPECT_EQ(shadow_map_renders, before + 1);
    EXPECT_NE(frame_lighting.sun_map, 0u);
    look_from({1.0f, -4.0f, 2.0f}, {0.0f, 0.0f, 0.0f});
    draw_frame();
    EXPECT_EQ(shadow_map_renders, before + 1) << "a moving camera renders no shadow map";
    scene_models[0].baseXf = glm::translate(glm::mat4(1.0f), glm::vec3(0.2f, 0.0f, 0.5f));
    draw_frame();
    EXPECT_EQ(shadow_map_renders, before + 2) << "a moved model does";
    lighting_inputs.azimuth += 10.0f;
    draw_frame();
    EXPECT_EQ(shadow_map_renders, before + 3) << "and so does a moved sun";

    scene_models[0].opacity = 0.5f;
    // With its only caster gone the map is dropped instead of being rendered empty: the count
    // stays where it was while sun_map turns to 0.
    draw_frame();
    EXPECT_EQ(shadow_map_renders, before + 3) << "translucent models cast no shadow";
    EXPECT_EQ(frame_lighting.sun_map, 0u);
    graphics_level = 1;
}

TEST_F(LightingFrameTest, ACubeOnTheGroundCastsAShadow) {
    graphics_level = 0;
    lighting_inputs.elevation = 40.0f;
    lighting_inputs.azimuth = 90.0f;  // the sun in +X: the shadow falls towards -X
    lighting_inputs.groundStrength = 0.8f;
    // The cube stands on z = 0 and is 1 high. With the sun at 40 degrees its shadow is 1 / tan 40
    // = 1.19 long and runs from x = -0.5 to about -1.69, so the probe at -0.9 lies inside it.
    add_model(make_cube_model(), glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 0.5f)));
    look_from({0.0f, -5.0f, 4.0f}, {0.0f, 0.0f, 0.0f});
    draw_frame();
    ASSERT_EQ(lighting_frame.ground_on, 1);
    auto pixel_at = [&](glm::vec3 p) {
        // The projected y is flipped before the read, because brightness takes its row counted
        // from the other end of the image.
        const glm::vec2 s = world_to_screen(main_camera, p, kWidth, kHeight);
        return brightness(int(s.x), kHeight - 1 - int(s.y));
    };
    const int shadow = pixel_at({-0.9f, 0.0f, 0.0f});
    const int lit_beside = pixel_at({0.9f, 0.0f, 0.0f});
    EXPECT_LT(shadow, lit_beside - 10) << "beside the cube in the sun's shadow is darker than on its sunny side";
    // The background comes to 3 x 26 = 78, so the shadowed ground has to stay below 68. That shows
    // the catcher darkens what lies under it and is not just less bright than its lit side.
    EXPECT_LT(shadow, 3 * 26 - 10) << "darker than the background";
    graphics_level = 1;
}

}  // namespace
