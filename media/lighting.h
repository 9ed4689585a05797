#pragma once
// The scene's lighting as the user set it, and its hand-over to the
// renderer. The Lighting tab, the presets and the scene document edit
// `lighting`; once a frame the frame loop turns it, with the spotlight list,
// into the renderer's LightingInputs (lighting_inputs_from). Main thread only.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "render/lighting_pass.h"

struct SpotLight;

// The renderer's lighting values and where the sun may come from instead
// of its stored angles. The spotlights are the list `spotlights` of the scene.
struct LightingSettings : LightingValues {
    bool useTime = false;     // take the sun from latitude, day and hour
    float latitude = 48.0f;
    float hour = 12.0f;
    int32_t day = 172;
    float north = 0.0f;       // degrees
};
extern LightingSettings lighting;

// What the renderer lights this frame with: the settings' values, the sun's
// angles taken from sun_direction_at while useTime is on (else the stored
// elevation and azimuth), and the first kMaxSpotLights spotlights of the
// list that are on, in list order.
LightingInputs lighting_inputs_from(const LightingSettings& settings, const std::vector<SpotLight>& lights);
