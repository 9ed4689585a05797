// Renderer calls whose drawing is not written yet. Each does the least that
// keeps the frame loop honest: no fake drawing, no claimed success beyond
// what it did. Delete an entry here when its real code lands.

#include "platform/log.h"
#include "render/gl_functions.h"
#include "render/render.h"
#include "render/splat_renderer.h"

bool init_splat_renderer(SplatRenderer& renderer) {
    // Nothing to build yet; failing here would end the start-up.
    renderer.prepass_built = false;
    log_line("[renderer] splat drawing is not available in this build");
    return true;
}

void shutdown_splat_renderer(SplatRenderer&) {}

void set_splats(SplatRenderer& renderer, const SplatSet& set) {
    // The store is kept so the scene's bookkeeping is right; nothing is uploaded.
    renderer.store = set;
    renderer.splat_count = static_cast<int32_t>(set.splats.size());
}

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

// Scene-model services.
ShRotation build_sh_rotation(const glm::mat3&) {
    log_line("[renderer] rotating view-dependent colour is not available in this build");
    return ShRotation{};
}

void rotate_sh_coefficients(SplatSH&, int32_t, const ShRotation&) {}

int64_t max_texture_buffer_texels() { return 0; }  // not known: no limit is applied

bool pick_splat_on_ray(const SplatRenderer&, const glm::vec3&, const glm::vec3&, glm::vec3&, uint32_t&) {
    return false;
}
