#pragma once
// The renderer of one splat list. main_splat_renderer holds the scene's
// splat store: every layer of the scene names a range of it.

#include <cstdint>

#include "scene/splat.h"

struct SplatRenderer {
    SplatSet store;             // readers take a copy; nobody keeps a pointer into it
    int32_t splat_count = 0;    // 0: nothing loaded
    bool prepass_built = false;
    uint64_t parts_drawn = 0;
    uint64_t parts_skipped = 0;
    bool point_mode = false;    // draw splats as round points
    float point_size = 2.0f;    // pixels
    bool prepass = true;
    int32_t motion_stride = 1;  // splat stride while the view moves, at least 1
    float motion_scale = 1.0f;  // render scale while the view moves, 0.25..1
};

extern SplatRenderer main_splat_renderer;
// The two renderers of the empty-scene backdrop; null until created.
extern SplatRenderer* backdrop_splat_renderers[2];

// Builds the renderer's GPU programs and buffers and starts its depth-sort
// thread. False when its programs cannot be built (the reason is logged).
bool init_splat_renderer(SplatRenderer& renderer);

// Waits for a running sort, stops and joins the sort thread, frees buffers.
void shutdown_splat_renderer(SplatRenderer& renderer);

// Replaces the renderer's splats by a copy of the set.
void set_splats(SplatRenderer& renderer, const SplatSet& set);

// ---- Services the scene model calls ----------------------------------------

// Per-band rotation matrices of the view-dependent colour coefficients for
// one rotation (bands 1, 2 and 3, row-major). valid is false when the
// renderer cannot build them.
struct ShRotation {
    float band1[3 * 3] = {};
    float band2[5 * 5] = {};
    float band3[7 * 7] = {};
    bool valid = false;
};
ShRotation build_sh_rotation(const glm::mat3& rotation);

// Rotates one block's coefficients band by band, bands 1 up to the degree,
// in place. Blocks are independent, so many can be rotated in parallel.
void rotate_sh_coefficients(SplatSH& block, int32_t degree, const ShRotation& rotation);

// The graphics card's texture-buffer limit in texels
// (GL_MAX_TEXTURE_BUFFER_SIZE); below 1 when it is not known.
int64_t max_texture_buffer_texels();

// The renderer's own splat pick: among its visible splats whose direction
// from the origin lies within about 2 degrees of the ray, the chosen one's
// position and index. False when there is none.
bool pick_splat_on_ray(const SplatRenderer& renderer, const glm::vec3& origin, const glm::vec3& direction,
                       glm::vec3& position, uint32_t& index);
