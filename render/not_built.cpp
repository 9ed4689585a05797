// Renderer calls whose drawing is not written yet. Each does the least that
// keeps the frame loop honest: no fake drawing, no claimed success beyond
// what it did. Delete an entry here when its real code lands.

#include "platform/log.h"
#include "render/gl_functions.h"
#include "render/render.h"
#include "render/splat_renderer.h"

void sync_clip_state(int, int) {}

void draw_scene(int width, int height, bool) {
    // No scene drawing yet: clear to the empty view's background.
    gl_functions.glViewport(0, 0, width, height);
    gl_functions.glClearColor(0.10f, 0.11f, 0.12f, 1.0f);
    gl_functions.glClearDepth(1.0);
    gl_functions.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void draw_scene_supersampled(int width, int height, float) { draw_scene(width, height, false); }

void update_camera_monitors() {}
void release_ssao_targets() {}
void release_lighting_resources() {}
void release_ground_program() {}
void release_sky_program() {}
void release_outline_pass() {}
