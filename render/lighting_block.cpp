#include "render/lighting_block.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include <glm/gtc/type_ptr.hpp>

#include "platform/log.h"
#include "render/gl_functions.h"

LightingState frame_lighting;
LightingState mesh_lighting;

namespace {

struct FallbackTextures {
    GLuint depth_2d = 0;
    GLuint depth_array = 0;
    GLuint occlusion = 0;
};
FallbackTextures fallbacks;

// Locations per program id. Entries leave with delete_lighting_program, so a
// recycled id is looked up afresh.
std::unordered_map<GLuint, LightingUniforms>& uniform_cache() {
    static std::unordered_map<GLuint, LightingUniforms> cache;
    return cache;
}

LightingUniforms look_up(GLuint program) {
    auto at = [program](const char* name) { return gl_functions.glGetUniformLocation(program, name); };
    LightingUniforms u;
    u.mode = at("u_lmode");
    u.sun_dir = at("u_lsun_dir");
    u.sun_col = at("u_lsun_col");
    u.ambient = at("u_lamb");
    u.sun_shadow_on = at("u_lsun_sh");
    u.sun_vp = at("u_lsun_vp");
    u.sun_bias = at("u_lsun_bias");
    u.softness = at("u_lsoft");
    u.spot_count = at("u_lnspot");
    u.spot_pos = at("u_lspot_pos");
    u.spot_dir = at("u_lspot_dir");
    u.spot_col = at("u_lspot_col");
    u.spot_par = at("u_lspot_par");
    u.spot_vp = at("u_lspot_vp");
    u.spot_bias = at("u_lspot_bias");
    u.spot_shadow_on = at("u_lspot_sh");
    u.occlusion_on = at("u_lao_on");
    u.occlusion_inv = at("u_lao_inv");
    u.scan_gain = at("u_lsgain");
    u.scan_shadow = at("u_lsshadow");
    u.camera = at("u_lcam");
    u.fog_col = at("u_lfog_col");
    u.fog_density = at("u_lfog_density");
    u.wetness = at("u_lwet");
    u.sun_map = at("u_lsun_map");
    u.spot_map = at("u_lspot_map");
    u.occlusion = at("u_lao");
    return u;
}

void set_int(GLint location, int value) {
    if (location >= 0) gl_functions.glUniform1i(location, value);
}
void set_float(GLint location, float value) {
    if (location >= 0) gl_functions.glUniform1f(location, value);
}
void set_vec2(GLint location, const glm::vec2& v) {
    if (location >= 0) gl_functions.glUniform2fv(location, 1, glm::value_ptr(v));
}
void set_vec3(GLint location, const glm::vec3& v) {
    if (location >= 0) gl_functions.glUniform3fv(location, 1, glm::value_ptr(v));
}
void set_mat4(GLint location, const glm::mat4& m) {
    if (location >= 0) gl_functions.glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(m));
}

void set_depth_compare(GLenum target) {
    gl_functions.glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl_functions.glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl_functions.glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    gl_functions.glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
}

}  // namespace

void ensure_lighting_fallback_textures() {
    if (fallbacks.depth_2d != 0) return;
    // Made on unit 7 so that whatever unit 0 holds stays bound.
    gl_functions.glActiveTexture(GL_TEXTURE0 + kOcclusionUnit);
    const float depth_one = 1.0f;

    gl_functions.glGenTextures(1, &fallbacks.depth_2d);
    gl_functions.glBindTexture(GL_TEXTURE_2D, fallbacks.depth_2d);
    gl_functions.glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, 1, 1, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                              &depth_one);
    set_depth_compare(GL_TEXTURE_2D);

    gl_functions.glGenTextures(1, &fallbacks.depth_array);
    gl_functions.glBindTexture(GL_TEXTURE_2D_ARRAY, fallbacks.depth_array);
    gl_functions.glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_DEPTH_COMPONENT24, 1, 1, 1, 0, GL_DEPTH_COMPONENT,
                              GL_FLOAT, &depth_one);
    set_depth_compare(GL_TEXTURE_2D_ARRAY);

    GLint alignment = 4;
    gl_functions.glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    gl_functions.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const unsigned char unoccluded = 255;
    gl_functions.glGenTextures(1, &fallbacks.occlusion);
    gl_functions.glBindTexture(GL_TEXTURE_2D, fallbacks.occlusion);
    gl_functions.glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 1, 1, 0, GL_RED, GL_UNSIGNED_BYTE, &unoccluded);
    gl_functions.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl_functions.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl_functions.glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    gl_functions.glActiveTexture(GL_TEXTURE0);
}

void release_lighting_block() {
    GLuint textures[] = {fallbacks.depth_2d, fallbacks.depth_array, fallbacks.occlusion};
    if (fallbacks.depth_2d != 0) gl_functions.glDeleteTextures(3, textures);
    fallbacks = FallbackTextures{};
    uniform_cache().clear();
}

const LightingUniforms& lighting_uniforms_of(uint32_t program) {
    auto& cache = uniform_cache();
    auto it = cache.find(program);
    if (it == cache.end()) it = cache.emplace(program, look_up(program)).first;
    return it->second;
}

bool lighting_uniforms_cached(uint32_t program) { return uniform_cache().count(program) != 0; }

void delete_lighting_program(uint32_t& program) {
    if (program == 0) return;
    uniform_cache().erase(program);
    gl_functions.glDeleteProgram(program);
    program = 0;
}

void bind_lighting_uniforms(uint32_t program, const LightingState& l) {
    ensure_lighting_fallback_textures();
    const LightingUniforms& u = lighting_uniforms_of(program);
    // A count beyond the arrays would upload memory past them.
    int spots = std::clamp(l.spot_count, 0, kMaxSpotLights);

    set_int(u.mode, l.mode);
    set_vec3(u.sun_dir, l.sun_direction);
    set_vec3(u.sun_col, l.sun_color);
    set_vec3(u.ambient, l.ambient);
    set_int(u.sun_shadow_on, l.sun_map != 0 ? 1 : 0);
    set_mat4(u.sun_vp, l.sun_view_projection);
    set_float(u.sun_bias, l.sun_bias);
    set_float(u.softness, l.softness);
    set_int(u.spot_count, spots);
    if (spots > 0) {
        if (u.spot_pos >= 0) gl_functions.glUniform3fv(u.spot_pos, spots, glm::value_ptr(l.spot_position[0]));
        if (u.spot_dir >= 0) gl_functions.glUniform3fv(u.spot_dir, spots, glm::value_ptr(l.spot_direction[0]));
        if (u.spot_col >= 0) gl_functions.glUniform3fv(u.spot_col, spots, glm::value_ptr(l.spot_color[0]));
        if (u.spot_par >= 0) gl_functions.glUniform4fv(u.spot_par, spots, glm::value_ptr(l.spot_parameters[0]));
        if (u.spot_vp >= 0)
            gl_functions.glUniformMatrix4fv(u.spot_vp, spots, GL_FALSE, glm::value_ptr(l.spot_view_projection[0]));
        if (u.spot_bias >= 0) gl_functions.glUniform1fv(u.spot_bias, spots, l.spot_bias);
    }
    set_int(u.spot_shadow_on, l.spot_map != 0 ? 1 : 0);
    set_int(u.sun_map, kSunMapUnit);
    set_int(u.spot_map, kSpotMapUnit);
    set_int(u.occlusion, kOcclusionUnit);
    set_int(u.occlusion_on, l.ambient_occlusion != 0 ? 1 : 0);
    set_vec2(u.occlusion_inv, l.occlusion_scale);
    set_float(u.scan_gain, l.scan_gain);
    set_float(u.scan_shadow, l.scan_shadow);
    set_vec3(u.camera, l.camera);
    set_vec3(u.fog_col, l.fog_color);
    set_float(u.fog_density, l.fog_density);
    set_float(u.wetness, l.wetness);

    // Every sampler always has a texture of its kind, so shaders never test.
    gl_functions.glActiveTexture(GL_TEXTURE0 + kSunMapUnit);
    gl_functions.glBindTexture(GL_TEXTURE_2D, l.sun_map != 0 ? l.sun_map : fallbacks.depth_2d);
    gl_functions.glActiveTexture(GL_TEXTURE0 + kSpotMapUnit);
    gl_functions.glBindTexture(GL_TEXTURE_2D_ARRAY, l.spot_map != 0 ? l.spot_map : fallbacks.depth_array);
    gl_functions.glActiveTexture(GL_TEXTURE0 + kOcclusionUnit);
    gl_functions.glBindTexture(GL_TEXTURE_2D, l.ambient_occlusion != 0 ? l.ambient_occlusion : fallbacks.occlusion);
    gl_functions.glActiveTexture(GL_TEXTURE0);
}

uint32_t compile_lighting_shader(std::string_view name, uint32_t stage, std::string_view source) {
    bool compiled = false;
    std::string error;
    GLuint shader = compile_gl_shader(stage, source, compiled, error);
    if (compiled) return shader;
    log_line("[lighting] " + std::string(name) + " shader: " + error);
    if (shader) gl_functions.glDeleteShader(shader);
    return 0;
}

uint32_t link_lighting_program(std::string_view name, std::string_view vertex_source,
                               std::string_view fragment_source) {
    GLuint vs = compile_lighting_shader(name, GL_VERTEX_SHADER, vertex_source);
    if (vs == 0) return 0;
    GLuint fs = compile_lighting_shader(name, GL_FRAGMENT_SHADER, fragment_source);
    if (fs == 0) {
        gl_functions.glDeleteShader(vs);
        return 0;
    }
    GLuint program = gl_functions.glCreateProgram();
    if (program == 0) {
        log_line("[lighting] " + std::string(name) + " link: the driver could not create a program");
        gl_functions.glDeleteShader(vs);
        gl_functions.glDeleteShader(fs);
        return 0;
    }
    std::string error;
    if (link_gl_program(program, vs, fs, error)) return program;
    log_line("[lighting] " + std::string(name) + " link: " + error);
    delete_lighting_program(program);
    return 0;
}

const char* const kLightingBlockGlsl = R"GLSL(
uniform int u_lmode;
uniform vec3 u_lsun_dir;
uniform vec3 u_lsun_col;
uniform vec3 u_lamb;
uniform int u_lsun_sh;
uniform sampler2DShadow u_lsun_map;
uniform mat4 u_lsun_vp;
uniform float u_lsun_bias;
uniform float u_lsoft;
uniform int u_lnspot;
uniform vec3 u_lspot_pos[4];
uniform vec3 u_lspot_dir[4];
uniform vec3 u_lspot_col[4];
uniform vec4 u_lspot_par[4];
uniform mat4 u_lspot_vp[4];
uniform float u_lspot_bias[4];
uniform int u_lspot_sh;
uniform sampler2DArrayShadow u_lspot_map;
uniform vec3 u_lcam;
uniform vec3 u_lfog_col;
uniform float u_lfog_density;
uniform float u_lwet;

const vec2 LPOIS[8] = vec2[8](vec2(-0.613, 0.354), vec2(0.170, -0.940), vec2(0.705, 0.501),
                              vec2(-0.286, -0.401), vec2(0.958, -0.253), vec2(-0.932, -0.333),
                              vec2(0.084, 0.982), vec2(0.360, -0.180));

vec3 light_fog(vec3 color, vec3 p) {
    if (u_lfog_density <= 0.0) return color;
    float f = exp(-u_lfog_density * length(p - u_lcam));
    return mix(u_lfog_col, color, clamp(f, 0.0, 1.0));
}

float light_sun_vis(vec3 p, vec3 n, int taps) {
    if (u_lsun_sh == 0) return 1.0;
    vec4 q = u_lsun_vp * vec4(p + n * u_lsun_bias, 1.0);
    vec3 s = q.xyz / q.w * 0.5 + 0.5;
    if (s.x <= 0.0 || s.y <= 0.0 || s.x >= 1.0 || s.y >= 1.0 || s.z >= 1.0) return 1.0;
    vec2 ts = vec2(u_lsoft) / vec2(textureSize(u_lsun_map, 0));
    int count = min(taps, 8);
    if (count <= 0) return 1.0;
    float sum = 0.0;
    for (int k = 0; k < count; ++k) sum += texture(u_lsun_map, vec3(s.xy + LPOIS[k] * ts, s.z - 0.0004));
    return sum / float(count);
}

float light_spot_vis(int i, vec3 p, vec3 n, int taps) {
    if (u_lspot_sh == 0 || u_lspot_par[i].w < 0.0) return 1.0;
    vec4 q = u_lspot_vp[i] * vec4(p + n * u_lspot_bias[i], 1.0);
    if (q.w <= 0.0) return 1.0;
    vec3 s = q.xyz / q.w * 0.5 + 0.5;
    if (s.x <= 0.0 || s.y <= 0.0 || s.x >= 1.0 || s.y >= 1.0 || s.z >= 1.0) return 1.0;
    vec2 ts = vec2(u_lsoft) / vec2(textureSize(u_lspot_map, 0).xy);
    int count = min(taps, 8);
    if (count <= 0) return 1.0;
    float sum = 0.0;
    for (int k = 0; k < count; ++k)
        sum += texture(u_lspot_map, vec4(s.xy + LPOIS[k] * ts, u_lspot_par[i].w, s.z - 0.0002));
    return sum / float(count);
}

vec3 light_spot(int i, vec3 p, vec3 n, out vec3 l, int taps) {
    vec3 d = u_lspot_pos[i] - p;
    float dist = max(length(d), 1e-6);
    l = d / dist;
    vec4 par = u_lspot_par[i];
    float cone = smoothstep(par.x, par.y, dot(-l, u_lspot_dir[i]));
    if (cone <= 0.0) return vec3(0.0);
    float x = clamp(dist / par.z, 0.0, 1.0);
    float att = (1.0 - x * x) * (1.0 - x * x);
    if (att <= 0.0) return vec3(0.0);
    return u_lspot_col[i] * cone * att * light_spot_vis(i, p, n, taps);
}
)GLSL";
