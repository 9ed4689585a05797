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

// The spotlights are the list `spotlights` of the scene.
struct LightingSettings {
    bool sun = true;
    float elevation = 45.0f;  // degrees above the horizon
    float azimuth = 35.0f;    // degrees; 0 looks along +Y, 90 along +X
    float sunIntensity = 1.0f;
    float ambient = 0.35f;
    glm::vec3 sunColor{1.0f, 0.97f, 0.92f};
    bool useTime = false;     // take the sun from latitude, day and hour
    float latitude = 48.0f;
    float hour = 12.0f;
    int32_t day = 172;
    float north = 0.0f;       // degrees
    bool shadows = true;
    float softness = 1.5f;    // filter radius, texels
    bool ground = true;       // the ground shadow catcher
    float groundStrength = 0.5f;
    bool ao = true;
    float aoStrength = 1.0f;
    float aoSize = 1.0f;
    float visibility = 0.0f;  // metres; 0 no fog
    glm::vec3 fogColor{0.7f, 0.75f, 0.8f};
    float wetness = 0.0f;
};
extern LightingSettings lighting;

// What the renderer lights this frame with: the settings' values, the sun's
// angles taken from sun_direction_at while useTime is on (else the stored
// elevation and azimuth), and the first kMaxSpotLights spotlights of the
// list that are on, in list order.
LightingInputs lighting_inputs_from(const LightingSettings& settings, const std::vector<SpotLight>& lights);
