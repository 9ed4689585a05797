#pragma once
// The small programs drawn around the scene content: the sky (gradient or
// panorama), the ground shadow catcher, the backdrop floor of the empty
// scene, and the selection outline made from a mask of the highlighted
// parts. Each is built on first use and switched off for the run when it
// cannot be built. Main thread only.

#include <cstdint>
#include <string_view>

#include <glm/glm.hpp>

#include "render/lighting_block.h"

// The sky of one frame.
struct SkyParams {
    int32_t mode = 0;  // 0 gradient, 1 panorama texture
    glm::vec3 top{0.0f};
    glm::vec3 horizon{0.0f};
    glm::vec3 bottom{0.0f};
    uint32_t texture = 0;       // panorama (mode 1)
    int32_t texture_width = 0;  // texels, for its mip level
    float rotation = 0.0f;      // degrees about the vertical axis
    float brightness = 1.0f;
};

// Depth test, blending and depth writes off while it draws; depth writes on
// afterwards, depth testing left off.
void draw_sky(const glm::mat4& view, const glm::mat4& projection, float fov_y, int32_t viewport_height,
              const SkyParams& sky);

// A transparent horizontal plane at height that darkens where the sun's
// shadow falls and brightens in the spotlights' pools.
void draw_ground(const glm::mat4& view, const glm::mat4& projection, const glm::vec3& centre, float radius,
                 float height, float strength, const LightingState& lighting);

// The grid floor under the sample scan; blending and depth are the caller's.
void draw_backdrop(const glm::mat4& view, const glm::mat4& projection, const glm::vec3& centre,
                   const glm::vec2& half_size, float radius, float height, const glm::vec3& base,
                   const glm::vec3& horizon, const glm::vec3& accent, float time);

// The outline mask: begin binds it (cleared), the mesh layer draws into it in
// mask mode, end rebinds the framebuffer that was bound; composite draws the
// halo over the frame.
void begin_outline_mask(int32_t width, int32_t height);
void end_outline_mask();
void composite_outline(int32_t width, int32_t height, const glm::vec4& selection_color,
                       const glm::vec4& hover_color, float line_width);

// Shutdown steps. Sky and outline stay off afterwards (nothing is rebuilt
// once shutdown has released them); ground and backdrop are just deleted.
void release_sky_program();
void release_ground_program();
void release_backdrop_program();
void release_outline_pass();

// For a new GL context (a test window): lets the programs that a release or
// a failure switched off be built again on their next use.
void allow_frame_programs_again();

// Compile one stage; on failure log "[sky] shader: ", "[backdrop] shader: "
// or "[outline] shader: " with the driver's log, delete the shader, give 0.
uint32_t compile_sky_shader(uint32_t stage, std::string_view source);
uint32_t compile_backdrop_shader(uint32_t stage, std::string_view source);
uint32_t compile_outline_shader(uint32_t stage, std::string_view source);

// The panorama's mip level: texels per screen pixel as a level, 0 for a
// gradient or an unknown height.
float sky_mip_level(int32_t mode, int32_t texture_width, float fov_y, int32_t viewport_height);
