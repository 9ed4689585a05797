// The lighting presets through whole frames: Studio with Fog lights a CAD
// model with both shadow maps, occlusion, the ground catcher and fog; Rain
// wets it; Clear turns fog and wetness off again.

#define FRAME_TEST_WIDTH 320
// Both sizes are defined ahead of the includes, so the fixture's header is read with them already
// in place.
#define FRAME_TEST_HEIGHT 180
#include <glm/gtc/matrix_transform.hpp>

#include "media/lighting.h"
#include "render/scene_test_fixture.h"

namespace {

using LightingPresetFrame = SceneFrameTest;

TEST_F(LightingPresetFrame, StudioFogThenRainThenClear) {
    // The lighting state is global and may hold what an earlier test left, so it is reset here and
    // again at the end.
    lighting = LightingSettings{};
    spotlights.clear();
    add_model(make_cube_model(), glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 0.5f)));
    look_from({0.0f, -5.0f, 4.0f}, {0.0f, 0.0f, 0.5f});
    apply_lighting_preset(2);
    weather_preset(1);
    glm::vec3 lo, hi;
    ASSERT_TRUE(scene_bounds(lo, hi));
    // Added after the preset on purpose: apply_lighting_preset(2) switches existing spotlights
    // off, and this one has to be lit. It changes the preset label to Custom but leaves Studio's
    // sun, shadows, occlusion and ground as they are.
    add_spotlight((lo + hi) * 0.5f);
    ASSERT_EQ(spotlights.size(), 1u);
    EXPECT_TRUE(lighting.sun && lighting.shadows && lighting.ao && lighting.ground);

    // The inputs are a snapshot, so they are rebuilt after each weather change below; without
    // that, draw_frame would be given the previous weather.
    lighting_inputs = lighting_inputs_from(lighting, spotlights);
    draw_frame();
    EXPECT_EQ(frame_lighting.mode, 1) << "scene light on";
    EXPECT_NE(frame_lighting.sun_map, 0u) << "sun shadow map";
    EXPECT_EQ(frame_lighting.spot_count, 1);
    EXPECT_NE(frame_lighting.spot_map, 0u) << "spot shadow map";
    EXPECT_GE(frame_lighting.spot_parameters[0].w, 0.0f) << "the spotlight has a shadow layer";
    EXPECT_NE(mesh_lighting.ambient_occlusion, 0u) << "ambient occlusion";
    EXPECT_EQ(lighting_frame.ground_on, 1) << "ground catcher";
    EXPECT_EQ(lighting.weather, 1);
    EXPECT_EQ(lighting.visibility, 60.0f);
    EXPECT_GT(frame_lighting.fog_density, 0.0f) << "fog density on";

    weather_preset(3);
    EXPECT_EQ(lighting.wetness, 0.75f);
    lighting_inputs = lighting_inputs_from(lighting, spotlights);
    draw_frame();
    EXPECT_GT(frame_lighting.wetness, 0.0f) << "scene light wetness on";

    weather_preset(0);
    lighting_inputs = lighting_inputs_from(lighting, spotlights);
    draw_frame();
    EXPECT_EQ(frame_lighting.fog_density, 0.0f) << "fog density off (Clear)";
    EXPECT_EQ(frame_lighting.wetness, 0.0f) << "wetness off (Clear)";
    lighting = LightingSettings{};
    spotlights.clear();
}

}  // namespace
