#pragma once
// The lighting pre-pass: once per frame, before the scene pass clears, turns
// the frame's lighting inputs into the frame's LightingState, renders the
// shadow maps that are out of date and the ambient occlusion, and records
// where the ground shadow catcher goes. Main thread only.

#include <cstdint>

#include <glm/glm.hpp>

#include "render/clip_state.h"
#include "render/lighting_block.h"
#include "scene/items.h"

// The lighting values the renderer draws with, by the names and defaults of
// the user's lighting settings (which add where the sun may come from).
struct LightingValues {
    bool sun = true;
    float elevation = 45.0f;  // degrees above the horizon
    float azimuth = 35.0f;    // degrees; 0 looks along +Y, 90 along +X
    float sunIntensity = 1.0f;
    glm::vec3 sunColor{1.0f, 0.97f, 0.92f};
    float ambient = 0.35f;
    bool shadows = true;      // the sun casts shadows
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

// The scene's lighting as this frame lights it. The frame loop writes it
// from the lighting settings before each frame (feed_renderer_inputs). The
// sun's elevation and azimuth are where it stands this frame: when the
// settings take the sun from date and time, the writer has already turned
// those into angles.
struct LightingInputs : LightingValues {
    // The first spot_count spotlights that are on, in list order; the rest
    // of the list is not lit. Counts outside 0..kMaxSpotLights are held to it.
    int32_t spot_count = 0;
    SpotLight spots[kMaxSpotLights];  // lit as they are: angle held to 1..85 degrees, soft to 0..1
};
extern LightingInputs lighting_inputs;

// Written by the pre-pass, read by the scene pass and by the next frame.
struct LightingFrame {
    glm::vec3 scene_centre{0.0f};
    float scene_radius = 1.0f;
    float ground_height = 0.0f;
    uint8_t ground_on = 0;     // the ground shadow catcher is drawn this frame
    uint64_t sun_hash = 0;     // inputs of the sun map last rendered
    uint64_t spot_hash = 0;    // inputs of the spot maps last rendered
};
extern LightingFrame lighting_frame;

// Leaves the bound framebuffer and the viewport as it found them.
void prepare_lighting_pass(const glm::mat4& view, const glm::mat4& projection, int32_t width, int32_t height,
                           const ClipState* clip);

// Graphics quality: 0 "Low", 1 "Medium", 2 "High". The shell sets the level.
extern int32_t graphics_level;
struct GraphicsQuality {
    int32_t sun_map = 4096;        // texels per side
    int32_t spot_map = 2048;
    bool half_occlusion = true;    // ambient occlusion at half the frame size
};
GraphicsQuality graphics_quality(int32_t level);

// How many shadow-map renders the pre-pass has done (sun and spot passes
// counted once each); maps are re-rendered only when their inputs change.
extern uint64_t shadow_map_renders;

// The ambient-occlusion target size for a frame on a quality level.
void occlusion_size(int32_t width, int32_t height, int32_t level, int32_t& out_width, int32_t& out_height);

// Deletes both shadow framebuffers and depth textures (shutdown).
void release_shadow_targets();

// The sun's light direction for elevation and azimuth in degrees (azimuth 0
// looks along +Y, 90 along +X), and the horizon fade of its colour.
glm::vec3 sun_direction_from_angles(float elevation, float azimuth);
float sun_horizon_fade(const glm::vec3& sun_direction);
