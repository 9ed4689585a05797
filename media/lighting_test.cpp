// The lighting and sky settings handed to the renderer once a frame: every
// setting the pre-pass reads comes through, only spotlights that are on are
// lit and at most four of them, and the sky inputs follow the sky settings.

#include "media/lighting.h"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "media/media.h"
#include "media/sky.h"
#include "render/camera.h"
#include "render/scene_pass.h"
#include "scene/test_support.h"

namespace {

using nlohmann::json;

// Fixture for tests that change the global settings. The base is set up first and torn down last,
// so the resets here run while its scene is in place.
struct Lighting : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        lighting = LightingSettings{};
        spotlights.clear();
        // add_spotlight reads the camera's eye, so a camera left by another test would move the
        // lights it places.
        main_camera = ViewportCamera{};
    }
    void TearDown() override {
        lighting = LightingSettings{};
        spotlights.clear();
        SceneTest::TearDown();
    }
};

// The intensity doubles as a tag: 2 gives uid 102. Whole intensities that differ therefore give
// different uids, and none of the values used here gives 0, which reading would replace.
SpotLight spot_with(float intensity, bool on = true) {
    SpotLight l;
    l.uid = uint32_t(100 + intensity);
    l.on = on;
    l.intensity = intensity;
    return l;
}

TEST(LightingJson, ADefaultRecordListsItsKeysInByteOrderAndComesBack) {
    const LightingSettings d;
    EXPECT_FALSE(d.sun);
    EXPECT_EQ(d.preset, 0);
    EXPECT_EQ(d.latitude, 55.95f);
    EXPECT_EQ(d.elevation, 42.0f);
    EXPECT_EQ(d.azimuth, 135.0f);
    const json j = lighting_to_json(d, {});
    const char* keys[] = {"ambient",   "ao",       "aoSize",    "aoStrength", "azimuth",        "day",
                          "elevation", "fogColor", "ground",    "groundStrength", "hour",       "latitude",
                          "north",     "preset",   "shadows",   "softness",   "spots",          "sun",
                          "sunColor",  "sunIntensity", "useTime", "visibility", "weather",      "wetness"};
    // An assertion rather than an expectation, because the loop below indexes keys[] once per JSON
    // entry and would run past its end if there were more.
    ASSERT_EQ(j.size(), 24u);
    size_t k = 0;
    for (auto it = j.begin(); it != j.end(); ++it, ++k) EXPECT_EQ(it.key(), keys[k]);
    EXPECT_EQ(j.at("spots"), json::array());
    // Starts with a light in it, so an empty list afterwards shows that reading cleared it and did
    // not merely append nothing.
    std::vector<SpotLight> spots{spot_with(2.0f)};
    const LightingSettings back = lighting_from_json(json::parse(j.dump()), spots);
    EXPECT_TRUE(spots.empty()) << "the list is replaced";
    // Comparing the text of two dumps covers the written fields in one step, including ones that
    // have no check of their own.
    EXPECT_EQ(lighting_to_json(back, {}).dump(), j.dump());
}

// The fields set here mostly differ from their defaults, so a key that was written but not read
// back would change the second dump.
TEST(LightingJson, ValuesAndSpotsRoundTripAsText) {
    LightingSettings s;
    s.preset = -1;
    s.sun = s.useTime = s.ao = true;
    s.day = 40;
    s.hour = 9.25f;
    s.sunColor = {0.1f, 0.2f, 0.3f};
    s.visibility = 150.0f;
    s.weather = 3;
    SpotLight a = spot_with(3.0f, false);
    a.pos = {1.5f, -2.0f, 3.0f};
    // Differs from the downward aim that spot_from_json starts with, so a lost "aim" key would
    // show.
    a.aim = {0.0f, 1.0f, 0.0f};
    a.color = {0.3f, 0.6f, 0.9f};
    a.angle = 12.0f;
    a.shadows = false;
    const std::string text = lighting_to_json(s, {a, spot_with(1.0f)}).dump();
    std::vector<SpotLight> spots;
    const LightingSettings back = lighting_from_json(json::parse(text), spots);
    // Values such as 0.1f have no short decimal form. They still match because the dump holds the
    // widened double, which narrows to the same float on reading.
    EXPECT_EQ(lighting_to_json(back, spots).dump(), text);
    ASSERT_EQ(spots.size(), 2u);
    EXPECT_EQ(spots[0].uid, a.uid);
    EXPECT_FALSE(spots[0].on);
    EXPECT_EQ(spots[0].pos, a.pos);
    EXPECT_EQ(back.day, 40);
    EXPECT_TRUE(back.useTime);
}

// Each row pairs a JSON text with its own check, so a new kind of damage needs only one more
// entry. The texts are valid JSON; what is wrong lies in their types, lengths or missing keys.
TEST(LightingJson, DamagedAndPartialValuesKeepTheirDefaults) {
    struct Case {
        const char* what;
        const char* text;
        std::function<void(const LightingSettings&, const std::vector<SpotLight>&)> check;
    };
    // The lambdas capture this record by reference, so it has to be declared before the table and
    // outlive the loop.
    const LightingSettings d;
    const Case cases[] = {
        {"not an object", "[1, 2]",
         [&](const LightingSettings& s, const std::vector<SpotLight>& l) {
             EXPECT_EQ(lighting_to_json(s, l), lighting_to_json(d, {}));
         }},
        {"a two-element colour", R"({"sunColor": [1, 0], "fogColor": [0.1, 0.2, 0.3]})",
         [&](const LightingSettings& s, const std::vector<SpotLight>&) {
             EXPECT_EQ(s.sunColor, d.sunColor);
             // The good colour beside the damaged one must still be read: a bad key costs only its
             // own value.
             EXPECT_EQ(s.fogColor, glm::vec3(0.1f, 0.2f, 0.3f));
         }},
        {"wrong types", R"({"sun": 1, "ambient": "bright", "day": true, "spots": {}})",
         [&](const LightingSettings& s, const std::vector<SpotLight>& l) {
             // The number 1 is refused as a boolean, and further down `true` is refused as a day
             // number, so the readers convert in neither direction.
             EXPECT_EQ(s.sun, d.sun);
             EXPECT_EQ(s.ambient, d.ambient);
             EXPECT_EQ(s.day, d.day);
             EXPECT_TRUE(l.empty());
         }},
        {"six spots read as four", R"({"spots": [{"intensity": 1}, {"intensity": 2}, {"intensity": 3},
                                                 {"intensity": 4}, {"intensity": 5}, {"intensity": 6}]})",
         [&](const LightingSettings&, const std::vector<SpotLight>& l) {
             ASSERT_EQ(l.size(), 4u);
             // The intensities 1 to 4 show that the first four entries are kept in order, and that
             // entries five and six are the ones dropped.
             for (size_t i = 0; i < 4; ++i) EXPECT_EQ(l[i].intensity, float(i + 1));
         }},
        {"an empty spot object", R"({"spots": [{}, {"uid": 0}]})",
         [&](const LightingSettings&, const std::vector<SpotLight>& l) {
             ASSERT_EQ(l.size(), 2u);
             const SpotLight& x = l[0];
             EXPECT_TRUE(x.on && x.shadows);
             EXPECT_EQ(x.pos, glm::vec3(0.0f));
             EXPECT_EQ(x.aim, glm::vec3(0.0f, 0.0f, -1.0f));
             EXPECT_EQ(x.angle, 28.0f);
             EXPECT_EQ(x.soft, 0.5f);
             EXPECT_EQ(x.intensity, 1.0f);
             EXPECT_EQ(x.color, glm::vec3(1.0f, 0.93f, 0.8f));
             EXPECT_NE(x.uid, 0u) << "a spot read without an id gets a fresh one";
             EXPECT_NE(l[1].uid, 0u);
             // A missing uid and a uid of 0 take the same path through new_uid, and the two
             // results must differ for the lights to be told apart.
             EXPECT_NE(l[1].uid, x.uid);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SpotLight> spots;
        const LightingSettings s = lighting_from_json(json::parse(c.text), spots);
        c.check(s, spots);
    }
}

TEST(SunDirection, SolarNoonAndTheNorthBearing) {
    struct Case {
        float latitude;
        int32_t day;
        float hour, north, elevation, azimuth;
        // Also chooses the azimuth limit below: a value above 1 allows 30 degrees, otherwise half
        // a degree. The morning row uses 90, so it only checks roughly that the sun is in the
        // east; the formula gives about 18.1 and 74.9 there.
        float elevation_tolerance;
    };
    const Case cases[] = {
        {51.5f, 172, 12.0f, 0.0f, 61.9f, 180.0f, 0.1f},
        {51.5f, 172, 12.0f, 90.0f, 61.9f, 90.0f, 0.1f},
        {-35.0f, 172, 12.0f, 0.0f, 31.6f, 0.0f, 0.2f},
        {51.5f, 172, 6.0f, 0.0f, 9.5f, 68.0f, 90.0f},  // morning: sun in the east (azimuth below 180)
        {89.0f, 355, 12.0f, 0.0f, -22.4f, 180.0f, 0.3f},  // polar night stays in range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.latitude << " " << c.hour << " " << c.north);
        // Start values outside both ranges, so an output the function failed to write would fail
        // the checks.
        float e = -1000.0f, a = -1000.0f;
        sun_direction_at(c.latitude, c.day, c.hour, c.north, e, a);
        EXPECT_NEAR(e, c.elevation, c.elevation_tolerance);
        EXPECT_GE(a, 0.0f);
        EXPECT_LT(a, 360.0f);
        // Azimuths are compared around the circle. For the southern row the result may land at
        // 359.99 instead of 0; d is then 359.99, and the shorter way round is 0.01.
        const float d = std::fmod(std::fabs(a - c.azimuth) + 360.0f, 360.0f);
        EXPECT_LT(std::min(d, 360.0f - d), c.elevation_tolerance > 1.0f ? 30.0f : 0.5f) << a;
    }
}

// The stored default angles are 42 and 135, far from the expected ones, so the test fails if the
// date is not used.
TEST(LightingInputsFrom, UseTimeTakesTheSunFromTheDate) {
    LightingSettings s;
    s.useTime = true;
    s.latitude = 51.5f;
    s.day = 172;
    s.hour = 12.0f;
    const LightingInputs in = lighting_inputs_from(s, {});
    EXPECT_NEAR(in.elevation, 61.9f, 0.1f);
    EXPECT_NEAR(in.azimuth, 180.0f, 0.5f);
}

TEST_F(Lighting, PresetsSetTheirRowAndTheSpotlights) {
    spotlights = {spot_with(1.0f), spot_with(2.0f)};
    lighting.useTime = true;
    // A value from no preset row, so the 3.5 seen afterwards must have come from Studio. The
    // Headlight and Night rows hold a negative softness and have to leave that 3.5 in place.
    lighting.softness = 2.2f;
    apply_lighting_preset(2);
    EXPECT_EQ(lighting.preset, 2);
    EXPECT_TRUE(lighting.sun && lighting.shadows && lighting.ground && lighting.ao);
    EXPECT_FALSE(lighting.useTime);
    EXPECT_EQ(lighting.elevation, 62.0f);
    EXPECT_EQ(lighting.azimuth, 210.0f);
    EXPECT_EQ(lighting.softness, 3.5f);
    EXPECT_EQ(lighting.sunColor, glm::vec3(1.0f));
    EXPECT_TRUE(scene_modified);
    for (const SpotLight& l : spotlights) EXPECT_FALSE(l.on) << "Studio switches the spotlights off";

    // Set by hand between two presets. Row 0 of the table holds an elevation of 0, so a Headlight
    // that copied its row would lose the 20.
    lighting.elevation = 20.0f;
    apply_lighting_preset(0);
    EXPECT_EQ(lighting.preset, 0);
    EXPECT_FALSE(lighting.sun || lighting.shadows || lighting.ground || lighting.ao);
    EXPECT_EQ(lighting.elevation, 20.0f) << "Headlight keeps the sun's angles";
    EXPECT_EQ(lighting.softness, 3.5f);

    apply_lighting_preset(3);
    // The two lights that Studio switched off are still in the list, so Night finds it non-empty,
    // skips adding one and only switches them on.
    EXPECT_EQ(spotlights.size(), 2u) << "Night adds none to a scene that has spotlights";
    for (const SpotLight& l : spotlights) EXPECT_TRUE(l.on);
    EXPECT_EQ(lighting.softness, 3.5f) << "Night keeps the softness";
    EXPECT_EQ(lighting.sunIntensity, 0.14f);
}

// With no bounds the new light is skipped, but the steps after that branch still run, so the
// preset number is set.
TEST_F(Lighting, NightOnAnEmptySceneAddsNoSpotlight) {
    apply_lighting_preset(3);
    EXPECT_TRUE(spotlights.empty());
    EXPECT_EQ(lighting.preset, 3);
}

TEST_F(Lighting, NightOnAScanAddsOneSpotlightAtTheFloorCentre) {
    make_layers({5});
    glm::vec3 lo, hi;
    // Confirms that the scene has bounds before the preset runs; without them Night would add
    // nothing and the checks below would have no light to look at.
    ASSERT_TRUE(scene_bounds(lo, hi));
    apply_lighting_preset(3);
    ASSERT_EQ(spotlights.size(), 1u);
    const SpotLight& l = spotlights[0];
    // The aim takes the middle in x and y but the lowest z, not the centre of the box.
    EXPECT_EQ(l.aim, glm::vec3((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, lo.z));
    EXPECT_EQ(l.intensity, 3.0f);
    EXPECT_EQ(l.angle, 32.0f);
    EXPECT_EQ(l.soft, 0.6f);
    EXPECT_TRUE(l.on);
    // Guards the order inside apply_lighting_preset: the number is written after add_spotlight has
    // set Custom.
    EXPECT_EQ(lighting.preset, 3) << "the preset's own number, not Custom from adding the light";
}

TEST_F(Lighting, AddSpotlightLeansTowardsTheViewerAndStopsAtFour) {
    main_camera.eye = {0.0f, 0.0f, 10.0f};  // straight above the target
    add_spotlight({0.0f, 0.0f, 0.0f});
    ASSERT_EQ(spotlights.size(), 1u);
    // The eye has no sideways offset from the target, so the -Y fallback applies. Normalising (0,
    // -0.6, 1) and scaling by 0.8 puts the light near (0, -0.41, 0.69).
    const glm::vec3 o = glm::normalize(glm::vec3(0.0f, -0.6f, 1.0f));
    expect_vec_near(spotlights[0].pos, o * 0.8f, 1e-5f);  // no bounds: R = 1
    EXPECT_NE(spotlights[0].uid, 0u);
    EXPECT_EQ(lighting.preset, kLightPresetCustom);
    EXPECT_EQ(selected_light, -1);

    main_camera.eye = {10.0f, 0.0f, 2.0f};
    add_spotlight({0.0f, 0.0f, 1.0f});
    // The sideways offset (10, 0) shrinks to (1, 0) before the lean of 0.6 is applied, and the
    // eye's height of 2 plays no part. The light ends near (0.41, 0, 1.69).
    const glm::vec3 o2 = glm::normalize(glm::vec3(0.6f, 0.0f, 1.0f));
    expect_vec_near(spotlights[1].pos, glm::vec3(0.0f, 0.0f, 1.0f) + o2 * 0.8f, 1e-5f);
    add_spotlight({});
    add_spotlight({});
    ASSERT_EQ(spotlights.size(), 4u);
    // Emptied just before the fifth call, so the message checked below can only come from that
    // refusal.
    toast_text.clear();
    add_spotlight({});
    EXPECT_EQ(spotlights.size(), 4u);
    EXPECT_EQ(toast_text, "Four spotlights at most");
}

TEST_F(Lighting, ErasingASpotlightKeepsTheSelectionOnItsLight) {
    struct Case {
        int32_t selected, erased, want;
    };
    // In order: the selected light itself is erased, one before it, one after it, one with nothing
    // selected, and an index past the end, which must change neither the list nor the selection.
    const Case cases[] = {{2, 2, -1}, {2, 0, 1}, {1, 3, 1}, {-1, 1, -1}, {0, 7, 0}};
    for (const Case& c : cases) {
        // Refilled for each case, since a successful erase leaves three lights and the indices
        // assume four.
        spotlights = {spot_with(1.0f), spot_with(2.0f), spot_with(3.0f), spot_with(4.0f)};
        selected_light = c.selected;
        erase_spotlight(c.erased);
        EXPECT_EQ(selected_light, c.want) << "selected " << c.selected << ", erased " << c.erased;
        EXPECT_EQ(spotlights.size(), c.erased < 4 ? 3u : 4u);
    }
}

TEST_F(Lighting, WeatherPresetsSetTheHaze) {
    struct Case {
        int32_t n;
        float visibility, wetness;
    };
    // Clear is last on purpose. It follows Rain, so the check after the loop can tell a kept fog
    // colour from one that was overwritten.
    const Case cases[] = {{1, 60.0f, 0.0f}, {2, 400.0f, 0.15f}, {3, 150.0f, 0.75f}, {0, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        weather_preset(c.n);
        EXPECT_EQ(lighting.weather, c.n);
        EXPECT_EQ(lighting.visibility, c.visibility) << weather_preset_name(c.n);
        EXPECT_EQ(lighting.wetness, c.wetness) << weather_preset_name(c.n);
    }
    EXPECT_EQ(lighting.fogColor, glm::vec3(0.55f, 0.58f, 0.63f)) << "Clear keeps the fog colour of Rain";
    weather_preset(9);
    EXPECT_EQ(lighting.weather, 9);
    // The 0 is left from Clear: a number outside the table changes the label and nothing else
    // about the haze.
    EXPECT_EQ(lighting.visibility, 0.0f);
}

TEST_F(Lighting, TheSceneFormCarriesTheSpotlights) {
    lighting.ambient = 0.8f;
    spotlights = {spot_with(2.0f), spot_with(3.0f)};
    selected_light = 1;
    const json j = scene_lighting_to_json();
    // Both globals are reset before loading, so the values checked next must come from the JSON
    // and not from what was set above.
    lighting = LightingSettings{};
    spotlights.clear();
    scene_lighting_from_json(j);
    EXPECT_EQ(lighting.ambient, 0.8f);
    EXPECT_EQ(spotlights.size(), 2u);
    EXPECT_EQ(selected_light, 1);
    // A default json value is null, not an object, so it loads as default settings with no
    // spotlights. Index 1 then lies past the end of the list, and the selection is cleared.
    scene_lighting_from_json(json());
    EXPECT_TRUE(spotlights.empty());
    EXPECT_EQ(selected_light, -1) << "a selection past the list is cleared";
}

// The stored angles 12 and 250 differ from the defaults and useTime stays off, so they show that
// the sun formula was not run.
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
            // Numbers the lights from 1 so that a lit one can be traced to its source: intensity 3
            // came from lights[2].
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
        // An assertion, because the loop below indexes want_intensities by slot and needs the two
        // counts to agree.
        ASSERT_EQ(in.spot_count, int32_t(c.want_intensities.size())) << c.what;
        for (int32_t k = 0; k < in.spot_count; ++k) {
            const SpotLight& got = in.spots[k];
            EXPECT_EQ(got.intensity, c.want_intensities[size_t(k)]) << c.what << " slot " << k;
            const SpotLight& from = lights[size_t(got.intensity) - 1];
            // Position, aim, angle, softness, shadows and colour vary with the index, so fields
            // taken from a neighbouring light would not match. The uid is not set and not
            // compared.
            EXPECT_TRUE(got.pos == from.pos && got.aim == from.aim && got.angle == from.angle &&
                        got.soft == from.soft && got.shadows == from.shadows && got.color == from.color)
                << c.what << " slot " << k;
        }
    }
}

TEST(SkyInputs, TheSkySettingsReachTheScenePass) {
    ScenePassInputs in;
    // Stale values that the fill must reset: the checks below want 0 for both the texture and its
    // width.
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
    // Fills the same record a second time, to show that the name and brightness of the previous
    // fill are replaced.
    fill_sky_inputs(in);
    EXPECT_TRUE(in.sky_name.empty());
    EXPECT_EQ(in.sky_brightness, 1.0f);
}

}  // namespace
