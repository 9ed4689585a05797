// The lighting and sky settings handed to the renderer once a frame: every
// setting the pre-pass reads comes through, only spotlights that are on are
// lit and at most four of them, and the sky inputs follow the sky settings.

#include "media/lighting.h"

#include <gtest/gtest.h>

#include "media/media.h"
#include "media/sky.h"
#include "render/scene_pass.h"

namespace {

TEST(LightingInputsFrom, TheSettingsComeThroughWithTheirStoredSun) {
    LightingSettings s;
    s.sun = false;
    s.elevation = 12.0f;
    s.azimuth = 250.0f;
    s.sunColor = {0.9f, 0.8f, 0.7f};
    s.groundStrength = 0.9f;
    s.fogColor = {0.1f, 0.2f, 0.3f};
    s.wetness = 0.6f;
    const LightingInputs in = lighting_inputs_from(s, {});
    EXPECT_FALSE(in.sun);
    EXPECT_EQ(in.elevation, 12.0f) << "the stored angles while the sun is not taken from the time";
    EXPECT_EQ(in.azimuth, 250.0f);
    EXPECT_EQ(in.sunColor, s.sunColor);
    EXPECT_EQ(in.groundStrength, 0.9f);
    EXPECT_EQ(in.fogColor, s.fogColor);
    EXPECT_EQ(in.wetness, 0.6f);
    EXPECT_EQ(in.spot_count, 0);
}

TEST(LightingInputsFrom, TheFirstFourSpotlightsThatAreOnAreLit) {
    struct Case {
        const char* what;
        std::vector<bool> on;
        std::vector<float> want_intensities;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"all off", {false, false}, {}},
        {"two on", {true, true}, {1, 2}},
        {"five on: the fifth is ignored", {true, true, true, true, true}, {1, 2, 3, 4}},
        {"an off light makes room for a later one", {true, false, true, true, true, true}, {1, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        std::vector<SpotLight> lights;
        for (size_t i = 0; i < c.on.size(); ++i) {
            SpotLight l;
            l.on = c.on[i];
            l.intensity = float(i + 1);
            l.pos = {float(i), 0.0f, 3.0f};
            l.aim = {float(i), 1.0f, 0.0f};
            l.angle = 20.0f + float(i);
            l.soft = 0.1f * float(i);
            l.shadows = i % 2 == 0;
            l.color = {1.0f, 0.5f, float(i) / 10.0f};
            lights.push_back(l);
        }
        const LightingInputs in = lighting_inputs_from(LightingSettings{}, lights);
        ASSERT_EQ(in.spot_count, int32_t(c.want_intensities.size())) << c.what;
        for (int32_t k = 0; k < in.spot_count; ++k) {
            const SpotLight& got = in.spots[k];
            EXPECT_EQ(got.intensity, c.want_intensities[size_t(k)]) << c.what << " slot " << k;
            const SpotLight& from = lights[size_t(got.intensity) - 1];
            EXPECT_TRUE(got.pos == from.pos && got.aim == from.aim && got.angle == from.angle &&
                        got.soft == from.soft && got.shadows == from.shadows && got.color == from.color)
                << c.what << " slot " << k;
        }
    }
}

TEST(SkyInputs, TheSkySettingsReachTheScenePass) {
    ScenePassInputs in;
    in.sky_texture = 9;  // left from an earlier frame
    in.sky_texture_width = 512;
    sky_name = "proc:blue";
    sky_rotation = 40.0f;
    sky_brightness = 0.25f;
    fill_sky_inputs(in);
    EXPECT_EQ(in.sky_name, "proc:blue");
    EXPECT_EQ(in.sky_rotation, 40.0f);
    EXPECT_EQ(in.sky_brightness, 0.25f);
    EXPECT_EQ(in.sky_texture, 0u) << "a built-in sky has no panorama";
    EXPECT_EQ(in.sky_texture_width, 0);
    sky_name.clear();
    sky_rotation = 0.0f;
    sky_brightness = 1.0f;
    fill_sky_inputs(in);
    EXPECT_TRUE(in.sky_name.empty());
    EXPECT_EQ(in.sky_brightness, 1.0f);
}

}  // namespace
