#pragma once
// The scene's lighting as the user set it, its JSON form, the lighting and
// weather presets, the sun from date and time, and the spotlight list's
// edits. The Lighting tab, the presets and the scene document edit
// `lighting` and `spotlights` (scene/items.h); once a frame the frame loop
// turns both into the renderer's LightingInputs (lighting_inputs_from).
// Main thread only.
//
// JSON form: one object with every key of the record in byte order (the
// json library sorts them) and "spots" holding one object per spotlight.
// Reading starts from the defaults: a key of the wrong type keeps its
// default, a colour or vector that is not an array of three numbers keeps
// its default, and spot objects past the fourth are dropped.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>
#include <nlohmann/json.hpp>

#include "render/lighting_pass.h"

struct SpotLight;

inline constexpr int32_t kLightPresetCustom = -1;
inline constexpr size_t kMaxSceneSpotLights = 4;

// The renderer's lighting values with the defaults of a new scene, the
// labels of the last presets applied, and where the sun may come from
// instead of its stored angles. The spotlights are the list `spotlights`.
struct LightingSettings : LightingValues {
    int32_t preset = 0;       // 0 Headlight, 1 Sun, 2 Studio, 3 Night, -1 Custom
    bool useTime = false;     // take the sun from latitude, day and hour
    float latitude = 55.95f;  // degrees, north positive
    float hour = 13.0f;       // solar time; 12 is solar noon
    float north = 0.0f;       // compass bearing the scene's +Y axis points to
    int32_t day = 172;        // day of the year, 1 = 1 January
    int32_t weather = 0;      // 0 Clear, 1 Fog, 2 Overcast, 3 Rain, -1 custom

    LightingSettings();
};
extern LightingSettings lighting;

// What the renderer lights this frame with: the settings' values, the sun's
// angles taken from sun_direction_at while useTime is on (else the stored
// elevation and azimuth), and the first kMaxSpotLights spotlights of the
// list that are on, in list order.
LightingInputs lighting_inputs_from(const LightingSettings& settings, const std::vector<SpotLight>& lights);

// The JSON form of the settings with these spotlights, in list order.
nlohmann::json lighting_to_json(const LightingSettings& settings, const std::vector<SpotLight>& spots);
// The settings of a JSON value; `spots` is replaced by its spotlights (at
// most four). A value that is not an object gives the defaults and no
// spotlights. A spot without a uid (or uid 0) gets a fresh one.
LightingSettings lighting_from_json(const nlohmann::json& value, std::vector<SpotLight>& spots);

// `lighting` and `spotlights` in their JSON form, and back: the scene
// document's "lighting" key and the saved views use these.
nlohmann::json scene_lighting_to_json();
void scene_lighting_from_json(const nlohmann::json& value);

// The preset's fields (0 Headlight, 1 Sun, 2 Studio, 3 Night; any other
// number does nothing). Every preset switches the spotlights off and the
// date and time off; Night adds a spotlight to a lit scene without one and
// switches every spotlight on. Sets preset and scene_modified.
void apply_lighting_preset(int32_t preset);
// 0 Clear, 1 Fog, 2 Overcast, 3 Rain set visibility, fog colour and
// wetness; any other number only becomes the weather label. Sets
// scene_modified.
void weather_preset(int32_t weather);
// The button label and tooltip of a weather preset 0..3.
const char* weather_preset_name(int32_t weather);
const char* weather_preset_tooltip(int32_t weather);

// The sun's elevation and azimuth in degrees for a latitude (degrees, north
// positive), a day of the year, a solar hour and a north bearing. Solar
// time: no longitude, time zone or equation of time. Elevation lies in
// -90..90, azimuth in [0, 360) clockwise from the scene's +Y axis.
void sun_direction_at(float latitude, int32_t day, float hour, float north, float& elevation, float& azimuth);

// Appends a spotlight aimed at the target, standing above it and leaning
// towards the camera's eye at 0.8 x half the scene's diagonal; refused with
// "Four spotlights at most" when four exist. Sets preset to Custom and
// scene_modified; selects nothing and pushes no undo entry.
void add_spotlight(const glm::vec3& target);
// Erases spotlight i (nothing for an index out of range) and keeps the
// selection on the same light: removing the selected light clears it, one
// before it moves it down by one. Sets scene_modified; pushes no undo entry.
void erase_spotlight(int32_t index);
