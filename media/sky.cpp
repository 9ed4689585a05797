/*
 * Keeps the sky settings and copies them into the scene pass's inputs, asking the texture cache
 * only for a name that is neither empty nor built-in.
 */
#include "media/sky.h"

#include "media/media.h"
#include "render/scene_pass.h"
#include "scene/scene.h"

std::string sky_name;
float sky_rotation = 0.0f;
float sky_brightness = 1.0f;

void fill_sky_inputs(ScenePassInputs& in) {
    in.sky_name = sky_name;
    in.sky_rotation = sky_rotation;
    in.sky_brightness = sky_brightness;
    // Cleared first, so the early return and a null slot leave no stale texture.
    in.sky_texture = 0;
    in.sky_texture_width = 0;
    if (sky_name.empty() || find_builtin_sky(sky_name)) return;
    if (const TextureCacheSlot* slot = request_texture(sky_name, 0)) {
        in.sky_texture = slot->texture;
        in.sky_texture_width = slot->texture != 0 ? slot->width : 0;
    }
}

void set_sky_name(const std::string& name) {
    if (name == sky_name) return;
    sky_name = name;
    scene_modified = true;
}
