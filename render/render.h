#pragma once
// What the shell's frame loop asks of the renderer each frame and at exit.

#include <cstdint>

#include "render/scene_pass.h"

// Inputs the loop writes once per frame.
extern float tiny_part_cull;     // projected size in pixels below which CAD parts are skipped, 0 off
extern float highlight_pulse;    // 0..1, the selection highlight's pulse
extern bool mesh_cull_disabled;  // "--no-cull": no CAD part is skipped

// The empty-scene backdrop, read by the loop and the idle rule.
struct BackdropState {
    bool shown = false;  // drawn this frame
    float fade = 0.0f;   // fade-in amount 0..1
};
extern BackdropState backdrop_state;

// Builds the clipping state of the crop, section, slice and cylinder tools
// and hands it to the renderers; once per frame before drawing.
void sync_clip_state(int width, int height);

// draw_scene and draw_scene_supersampled: render/scene_pass.h.

// Re-renders the scene-camera monitor textures that are due (the slots,
// targets and the rest of the monitors: render/camera_monitors.h).
void update_camera_monitors();

// Shutdown steps; each deletes its own GPU objects.
void release_ssao_targets();
void release_lighting_resources();
void release_ground_program();
void release_sky_program();
void release_outline_pass();
void release_monitor_targets();  // render/camera_monitors.h
