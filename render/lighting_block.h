#pragma once
// The scene's lighting as every lit program receives it: sun, ambient, up to
// four spotlights, shadow maps, ambient occlusion, fog and wetness, as one
// block of uniforms. The CPU record, the GLSL block that declares those
// uniforms with the shared shading functions, the binder that uploads a
// record, and compile/link helpers of the lighting programs.
//
// World up is +Z. Main thread only.

#include <cstdint>
#include <string_view>

#include <glm/glm.hpp>

inline constexpr int kMaxSpotLights = 4;

// Texture units the block's samplers are bound to.
inline constexpr int kSunMapUnit = 5;        // GL_TEXTURE_2D depth, compare mode
inline constexpr int kSpotMapUnit = 6;       // GL_TEXTURE_2D_ARRAY depth, compare mode
inline constexpr int kOcclusionUnit = 7;     // GL_TEXTURE_2D, red channel

struct LightingState {
    int32_t mode = 0;                                // u_lmode: 0 headlight, 1 lit (sun or spots)
    glm::vec3 sun_direction{0.0f, 0.0f, 1.0f};       // u_lsun_dir: unit, towards the sun
    glm::vec3 sun_color{0.0f};                       // u_lsun_col: colour x intensity x horizon fade
    glm::vec3 ambient{0.3f};                         // u_lamb: sky fill
    uint32_t sun_map = 0;                            // GL texture; 0 none (u_lsun_sh off)
    glm::mat4 sun_view_projection{1.0f};             // u_lsun_vp
    float sun_bias = 0.0f;                           // u_lsun_bias: normal offset, world units
    float softness = 1.5f;                           // u_lsoft: filter radius, texels
    int32_t spot_count = 0;                          // u_lnspot, 0..4; only that many entries are used
    glm::vec3 spot_position[kMaxSpotLights]{};       // u_lspot_pos
    glm::vec3 spot_direction[kMaxSpotLights]{};      // u_lspot_dir: unit aim
    glm::vec3 spot_color[kMaxSpotLights]{};          // u_lspot_col: colour x intensity
    // u_lspot_par: cos outer angle, cos inner angle, range, shadow layer (-1 none)
    glm::vec4 spot_parameters[kMaxSpotLights]{};
    glm::mat4 spot_view_projection[kMaxSpotLights]{};  // u_lspot_vp
    float spot_bias[kMaxSpotLights]{};               // u_lspot_bias
    uint32_t spot_map = 0;                           // GL 2D array texture; 0 none (u_lspot_sh off)
    uint32_t ambient_occlusion = 0;                  // GL texture; 0 none (u_lao_on off)
    glm::vec2 occlusion_scale{0.0f};                 // u_lao_inv: 1 / frame width, 1 / frame height
    float scan_gain = 1.0f;                          // u_lsgain
    float scan_shadow = 0.5f;                        // u_lsshadow
    glm::vec3 camera{0.0f};                          // u_lcam: eye, for fog
    glm::vec3 fog_color{0.0f};                       // u_lfog_col
    float fog_density = 0.0f;                        // u_lfog_density; 0 no fog
    float wetness = 0.0f;                            // u_lwet, 0..1
};

// The locations of one program: the 24 uniforms of the record and the three
// samplers; -1 where the program lacks one.
struct LightingUniforms {
    int32_t mode = -1, sun_dir = -1, sun_col = -1, ambient = -1, sun_shadow_on = -1, sun_vp = -1,
            sun_bias = -1, softness = -1, spot_count = -1, spot_pos = -1, spot_dir = -1, spot_col = -1,
            spot_par = -1, spot_vp = -1, spot_bias = -1, spot_shadow_on = -1, occlusion_on = -1,
            occlusion_inv = -1, scan_gain = -1, scan_shadow = -1, camera = -1, fog_col = -1,
            fog_density = -1, wetness = -1;
    int32_t sun_map = -1, spot_map = -1, occlusion = -1;
};

// The frame's record as the lighting pre-pass left it: the ground catcher
// and the self-tests read frame_lighting, the mesh program mesh_lighting.
extern LightingState frame_lighting;
extern LightingState mesh_lighting;

// The program must be in use. Uploads the record (the spot arrays only when
// there are spots), points the samplers at units 5, 6 and 7, binds the
// record's textures there or the fallbacks for those it lacks, and leaves
// unit 0 active.
void bind_lighting_uniforms(uint32_t program, const LightingState& lighting);

// The locations bind_lighting_uniforms uses, looked up once per program and
// kept until the program is deleted through delete_lighting_program.
const LightingUniforms& lighting_uniforms_of(uint32_t program);
bool lighting_uniforms_cached(uint32_t program);

// Deletes a program that may have been bound with lighting and drops its
// cached locations: GL hands a deleted program's id to the next program
// created, which must not inherit the old locations. Every lit program is
// deleted through here. Sets program to 0.
void delete_lighting_program(uint32_t& program);

// 1x1 textures of the right kinds for units without a texture: 2D depth and
// 2D-array depth holding 1.0 (fully lit) and R8 holding 255 (no occlusion).
// Made on first need.
void ensure_lighting_fallback_textures();
// Deletes the fallbacks and forgets every cached program, for the end of the
// context's life (shutdown, or a test window closing).
void release_lighting_block();

// Compiles one stage; on failure logs "[lighting] <name> shader: <log>",
// deletes the shader and gives 0.
uint32_t compile_lighting_shader(std::string_view name, uint32_t stage, std::string_view source);
// Compiles and links; on failure logs "[lighting] <name> link: <log>" (or the
// shader's message), deletes what it made and gives 0.
uint32_t link_lighting_program(std::string_view name, std::string_view vertex_source,
                               std::string_view fragment_source);

// GLSL text pasted after a lit program's version line: the uniforms above
// (u_lao*, u_lsgain and u_lsshadow excepted: their programs declare those)
// and
//   vec3 light_fog(vec3 color, vec3 p);
//   float light_sun_vis(vec3 p, vec3 n, int taps);
//   float light_spot_vis(int i, vec3 p, vec3 n, int taps);
//   vec3 light_spot(int i, vec3 p, vec3 n, out vec3 l, int taps);  // caller applies its cosine
extern const char* const kLightingBlockGlsl;
