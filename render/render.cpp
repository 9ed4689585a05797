/*
 * Defines the renderer's shared globals with their starting values, and ties the main splat
 * renderer to scene_splats.
 */
#include "render/render.h"

#include "render/splat_renderer.h"
#include "scene/splat_store.h"

float tiny_part_cull = 0.0f;
float highlight_pulse = 0.0f;
bool mesh_cull_disabled = false;
BackdropState backdrop_state;

SplatRenderer main_splat_renderer{scene_splats};
SplatRenderer* backdrop_splat_renderers[2] = {nullptr, nullptr};
