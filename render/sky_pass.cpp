/*
 * Draws the programs around the scene content without vertex data: the vertex shaders work out
 * their corners from gl_VertexID, so a pass binds only an empty vertex array. Each pass keeps its
 * GL names and a failed flag in a record that outlives the frame; the first use builds the
 * program, later uses reuse it, and a failure makes the draw return early. The outline needs its
 * calls in order: begin_outline_mask redirects drawing into a mask texture, end_outline_mask goes
 * back to the earlier framebuffer, and composite_outline searches that mask around each pixel to
 * paint the halo. Depth and blend settings are left at fixed values, not at what the caller had.
 */
#include "render/sky_pass.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <glm/gtc/type_ptr.hpp>

#include "platform/log.h"
#include "render/gl_functions.h"

namespace {

// ---- Shader text ----------------------------------------------------------

// One triangle that covers the screen: (-1,-1), (3,-1), (-1,3).
constexpr const char* kSkyVertex = R"GLSL(#version 330 core
out vec2 v_ndc;
void main() {
    vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
    v_ndc = p;
    gl_Position = vec4(p, 1.0, 1.0);
}
)GLSL";

// The matrix holds no camera translation, so the unprojected far-plane point is itself the view
// direction. In the gradient an exponent below 1 makes the colour leave the horizon quickly: at z
// = 0.1 the top colour already has a share of 0.1^0.6, about 0.25. In the panorama, looking along
// +Y without rotation gives atan = pi/2, so u = 0.5 - 0.25 + 0.25 = 0.5, the image centre.
constexpr const char* kSkyFragment = R"GLSL(#version 330 core
in vec2 v_ndc;
out vec4 frag;
uniform mat4 u_invVP;
uniform int u_mode;
uniform vec3 u_top;
uniform vec3 u_hor;
uniform vec3 u_bot;
uniform sampler2D u_tex;
uniform float u_rot;
uniform float u_bright;
uniform float u_lod;
void main() {
    vec4 w = u_invVP * vec4(v_ndc, 1.0, 1.0);
    vec3 d = normalize(w.xyz / w.w);
    vec3 c;
    if (u_mode == 1) {
        // Equirectangular, image centre towards +Y, top row at the zenith. The
        // level is explicit: derivatives jump at the seam where u wraps.
        float u = fract(0.5 - (atan(d.y, d.x) - u_rot) / 6.28318531 + 0.25);
        float v = acos(clamp(d.z, -1.0, 1.0)) / 3.14159265;
        c = textureLod(u_tex, vec2(u, v), u_lod).rgb;
    } else {
        float z = d.z;
        c = z >= 0.0 ? mix(u_hor, u_top, pow(z, 0.6)) : mix(u_hor, u_bot, pow(-z, 0.4));
    }
    frag = vec4(c * u_bright, 1.0);
}
)GLSL";

// Strip vertices 0 to 3 become (-1,-1), (1,-1), (-1,1), (1,1). The square reaches 2 u_r from the
// centre while the fragment fade ends at 1.9 u_r, so its edge never shows; keep that margin when
// changing either number. Only x and y of u_c are used, the height comes from u_z.
constexpr const char* kGroundVertex = R"GLSL(#version 330 core
uniform mat4 u_vp;
uniform vec3 u_c;
uniform float u_r;
uniform float u_z;
out vec3 v_w;
void main() {
    vec2 q = vec2(float(gl_VertexID & 1), float((gl_VertexID / 2) & 1)) * 2.0 - 1.0;
    v_w = vec3(u_c.xy + q * u_r * 2.0, u_z);
    gl_Position = u_vp * vec4(v_w, 1.0);
}
)GLSL";

// Has no #version line because draw_ground puts that and the lighting block in front; the u_l...
// uniforms and light_... functions come from that block. The shadow ramps in as the sun
// direction's z goes from 0 to 0.25, so it does not pop up when the sun crosses the horizon. At
// most four spotlights are added, whatever u_lnspot says.
constexpr const char* kGroundFragmentBody = R"GLSL(
in vec3 v_w;
out vec4 frag;
uniform vec3 u_c;
uniform float u_r;
uniform float u_str;
void main() {
    vec3 n = vec3(0.0, 0.0, 1.0);
    float fade = 1.0 - smoothstep(0.55 * u_r, 1.9 * u_r, length(v_w.xy - u_c.xy));
    float dark = 0.0;
    if (u_lsun_sh == 1 && u_lsun_dir.z > 0.0)
        dark = (1.0 - light_sun_vis(v_w, n, 8)) * u_str * smoothstep(0.0, 0.25, u_lsun_dir.z);
    vec3 pool = vec3(0.0);
    for (int i = 0; i < min(4, u_lnspot); ++i) {
        vec3 l;
        vec3 c = light_spot(i, v_w, n, l, 4);
        pool += c * max(l.z, 0.0) * 0.30;
    }
    // Premultiplied: blended with (1, 1 - alpha) the shadow darkens and the
    // pools brighten; elsewhere the catcher leaves the frame as it was.
    frag = vec4(pool * fade, dark * fade);
}
)GLSL";

// The same four-corner strip as the ground, but reaching 60 radii from the centre. The fragment
// stage has blended fully into the horizon colour by 22 radii, so the border of the square is not
// visible as a change of colour.
constexpr const char* kBackdropVertex = R"GLSL(#version 330 core
uniform mat4 u_vp;
uniform vec3 u_c;
uniform float u_r;
uniform float u_z;
out vec3 v_w;
void main() {
    vec2 q = vec2(float(gl_VertexID & 1), float((gl_VertexID / 2) & 1)) * 2.0 - 1.0;
    v_w = vec3(u_c.xy + q * u_r * 60.0, u_z);
    gl_Position = u_vp * vec4(v_w, 1.0);
}
)GLSL";

// grid() takes the distance to the nearest whole number (p = 2.1 gives 0.1) and divides it by
// fwidth, which keeps lines about a pixel wide at any distance. Cells are 0.5 and 2.5 radii wide.
// The ring's radius runs from 0.6 to 9.6 radii and restarts each time u_t grows by 9 / 0.55, about
// 16.4; its strength decays with the radius, so the jump back happens when it is nearly invisible.
// The floor is darkened by up to 75 % around the centre, over an area scaled by u_half.
constexpr const char* kBackdropFragment = R"GLSL(#version 330 core
in vec3 v_w;
out vec4 frag;
uniform vec3 u_c;
uniform vec2 u_half;
uniform float u_r;
uniform vec3 u_base;
uniform vec3 u_hor;
uniform vec3 u_acc;
uniform float u_t;
float grid(vec2 p) {
    vec2 g = abs(fract(p - 0.5) - 0.5) / max(fwidth(p), vec2(1e-6));
    return 1.0 - min(min(g.x, g.y), 1.0);
}
void main() {
    vec2 d = v_w.xy - u_c.xy;
    float r = length(d) / u_r;
    float fade = exp(-0.22 * r);
    vec3 c = u_base + 0.055 * grid(v_w.xy / (0.5 * u_r)) * fade + 0.085 * grid(v_w.xy / (2.5 * u_r)) * fade;
    c += u_acc * 0.07 * exp(-0.35 * r * r) + 0.035 * exp(-0.8 * r * r);
    float ring_r = mod(0.55 * u_t, 9.0) + 0.6;
    float ring = exp(-pow((r - ring_r) * 4.0, 2.0)) * exp(-0.35 * ring_r);
    c += u_acc * ring * 0.22;
    vec2 q = d / max(1.15 * u_half, vec2(0.05 * u_r));
    c *= 1.0 - 0.75 * exp(-1.2 * dot(q, q));
    c = mix(c, u_hor, smoothstep(2.5, 22.0, r));
    frag = vec4(c, mix(0.88, 1.0, smoothstep(0.8, 5.0, r)));
}
)GLSL";

// The screen triangle again, with no output to the next stage: the fragment shader finds its mask
// texel from gl_FragCoord, so mask and target must match pixel for pixel.
constexpr const char* kOutlineVertex = R"GLSL(#version 330 core
void main() {
    vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
    gl_Position = vec4(p, 0.0, 1.0);
}
)GLSL";

// The mask's red channel encodes the state: above 0.75 selected, above 0.25 hovered, else nothing.
// Each pixel looks for the nearest marked texel within R and turns the distance into coverage with
// a soft last pixel. With width 4, a selected texel 3 away gives 4.5 - 3, clamped to 1, and one 4
// away gives 0.5; for hover the reach is 2.4, so 2 away gives 0.9. Selection wins where both
// apply, and its halo may cross a hovered part.
constexpr const char* kOutlineFragment = R"GLSL(#version 330 core
out vec4 frag;
uniform sampler2D u_mask;
uniform vec2 u_size;
uniform float u_width;
uniform vec4 u_sel;
uniform vec4 u_hov;
float m(ivec2 q) {
    return texelFetch(u_mask, clamp(q, ivec2(0), ivec2(u_size) - 1), 0).r;
}
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    float self = m(p);
    if (self > 0.75) discard;  // inside a selected part
    int R = int(ceil(u_width));
    float d_sel = 1e9;
    float d_hov = 1e9;
    for (int y = -R; y <= R; ++y)
        for (int x = -R; x <= R; ++x) {
            float v = m(p + ivec2(x, y));
            float dist = length(vec2(x, y));
            if (v > 0.75) d_sel = min(d_sel, dist);
            else if (v > 0.25) d_hov = min(d_hov, dist);
        }
    float a_sel = clamp(u_width + 0.5 - d_sel, 0.0, 1.0);
    float a_hov = self > 0.25 ? 0.0 : clamp(0.6 * u_width + 0.5 - d_hov, 0.0, 1.0);
    vec4 c = a_sel > 0.0 ? vec4(u_sel.rgb, u_sel.a * a_sel) : vec4(u_hov.rgb, u_hov.a * a_hov);
    if (c.a <= 0.0) discard;
    frag = c;
}
)GLSL";

// ---- Program records ------------------------------------------------------

struct SkyPass {
    GLuint program = 0, vao = 0;
    // -1 is also what GL returns for a uniform the linked program does not use, and glUniform
    // calls ignore it, so a uniform dropped by the driver needs no special case.
    GLint inv_vp = -1, mode = -1, top = -1, hor = -1, bot = -1, tex = -1, rot = -1, bright = -1, lod = -1;
    // Set by a failed build and by release_sky_program; while it is true no build is attempted.
    bool failed = false;
};
// Holds no uniform locations because draw_ground asks for them at each draw. The program comes
// from link_lighting_program and has to go back through delete_lighting_program.
struct GroundProgram {
    uint32_t program = 0;
    GLuint vao = 0;
    bool failed = false;
};
struct BackdropProgram {
    GLuint program = 0, vao = 0;
    GLint vp = -1, c = -1, half = -1, r = -1, z = -1, base = -1, hor = -1, acc = -1, t = -1;
    bool failed = false;
};
struct OutlinePass {
    GLuint framebuffer = 0, mask = 0, program = 0, vao = 0;
    // The size of the mask's current storage, compared with each request to decide whether it must
    // be made again.
    int32_t mask_width = 0, mask_height = 0;
    // Meaningful only between begin_outline_mask and end_outline_mask.
    GLint saved_framebuffer = 0;
    GLint u_mask = -1, size = -1, width = -1, sel = -1, hov = -1;
    bool failed = false;
};

// The GL names in these records belong to the context they were created in, so the release
// functions have to run while that context is current.
SkyPass sky_pass;
GroundProgram ground_program;
BackdropProgram backdrop_program;
OutlinePass outline_pass;

// Compiles one stage; on failure logs "<prefix><log>" with at most 1024
// bytes of the driver's log, deletes the shader and gives 0.
GLuint compile_prefixed(std::string_view prefix, GLenum stage, std::string_view source) {
    bool compiled = false;
    std::string error;
    const GLuint shader = compile_gl_shader(stage, source, compiled, error);
    if (shader != 0 && compiled) return shader;
    // A failed compile can still leave a shader object behind, and its name would be lost with the
    // return of 0.
    if (shader != 0) gl_functions.glDeleteShader(shader);
    if (error.size() > 1024) error.resize(1024);
    log_line(std::string(prefix) + error);
    return 0;
}

// Both stages compiled and linked; 0 when any step fails. A compile failure
// is logged by compile_prefixed, a link failure is silent.
GLuint build_program(GLuint (*compile)(uint32_t, std::string_view), const char* vertex, const char* fragment) {
    const GLuint vs = compile(GL_VERTEX_SHADER, vertex);
    // The fragment stage is not tried once the vertex stage has failed, so one broken program logs
    // one message.
    const GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, fragment) : 0;
    if (!vs || !fs) {
        // Only the vertex shader can be left over here, since fs is 0 on both ways into this
        // branch.
        if (vs) gl_functions.glDeleteShader(vs);
        return 0;
    }
    const GLuint program = gl_functions.glCreateProgram();
    std::string error;
    if (!link_gl_program(program, vs, fs, error)) {
        gl_functions.glDeleteProgram(program);
        return 0;
    }
    return program;
}

// A core profile context refuses to draw without a bound vertex array, even when the shader reads
// no attributes.
GLuint make_vao() {
    GLuint vao = 0;
    gl_functions.glGenVertexArrays(1, &vao);
    return vao;
}

void set_vec3(GLint at, const glm::vec3& v) { gl_functions.glUniform3f(at, v.x, v.y, v.z); }
void set_vec4(GLint at, const glm::vec4& v) { gl_functions.glUniform4f(at, v.x, v.y, v.z, v.w); }
void set_mat4(GLint at, const glm::mat4& m) { gl_functions.glUniformMatrix4fv(at, 1, GL_FALSE, glm::value_ptr(m)); }

// Builds a pass's program on first use and remembers a failure, so a broken
// shader is reported once instead of being compiled again every frame.
// 1: built by this call (its uniforms are still to be looked up), 0: built
// earlier, -1: failed now or before.
int build_once(GLuint& program, bool& failed, GLuint (*compile)(uint32_t, std::string_view), const char* vertex,
               const char* fragment) {
    // The flag is tested before the program because a released sky or outline has program 0, which
    // would otherwise look like a first use.
    if (failed) return -1;
    if (program) return 0;
    program = build_program(compile, vertex, fragment);
    failed = program == 0;
    return failed ? -1 : 1;
}

bool ensure_sky_program() {
    SkyPass& s = sky_pass;
    const int built = build_once(s.program, s.failed, compile_sky_shader, kSkyVertex, kSkyFragment);
    // 0 means the locations below are already stored, -1 that there is no program to draw with.
    if (built <= 0) return built == 0;
    auto at = [&](const char* name) { return gl_functions.glGetUniformLocation(s.program, name); };
    s.inv_vp = at("u_invVP");
    s.mode = at("u_mode");
    s.top = at("u_top");
    s.hor = at("u_hor");
    s.bot = at("u_bot");
    s.tex = at("u_tex");
    s.rot = at("u_rot");
    s.bright = at("u_bright");
    s.lod = at("u_lod");
    s.vao = make_vao();
    return true;
}

bool ensure_backdrop_program() {
    BackdropProgram& b = backdrop_program;
    const int built = build_once(b.program, b.failed, compile_backdrop_shader, kBackdropVertex, kBackdropFragment);
    if (built <= 0) return built == 0;
    auto at = [&](const char* name) { return gl_functions.glGetUniformLocation(b.program, name); };
    b.vp = at("u_vp");
    b.c = at("u_c");
    b.half = at("u_half");
    b.r = at("u_r");
    b.z = at("u_z");
    b.base = at("u_base");
    b.hor = at("u_hor");
    b.acc = at("u_acc");
    b.t = at("u_t");
    b.vao = make_vao();
    return true;
}

bool ensure_outline_program() {
    OutlinePass& o = outline_pass;
    const int built = build_once(o.program, o.failed, compile_outline_shader, kOutlineVertex, kOutlineFragment);
    if (built <= 0) return built == 0;
    auto at = [&](const char* name) { return gl_functions.glGetUniformLocation(o.program, name); };
    o.u_mask = at("u_mask");
    o.size = at("u_size");
    o.width = at("u_width");
    o.sel = at("u_sel");
    o.hov = at("u_hov");
    o.vao = make_vao();
    // Created together with the program but without an attachment; begin_outline_mask attaches the
    // mask once its size is known.
    gl_functions.glGenFramebuffers(1, &o.framebuffer);
    return true;
}

}  // namespace

GLuint compile_sky_shader(uint32_t stage, std::string_view source) {
    return compile_prefixed("[sky] shader: ", stage, source);
}
GLuint compile_backdrop_shader(uint32_t stage, std::string_view source) {
    return compile_prefixed("[backdrop] shader: ", stage, source);
}
GLuint compile_outline_shader(uint32_t stage, std::string_view source) {
    return compile_prefixed("[outline] shader: ", stage, source);
}

float sky_mip_level(int32_t mode, int32_t texture_width, float fov_y, int32_t viewport_height) {
    if (mode != 1 || viewport_height <= 0) return 0.0f;
    // Texels per radian around the full circle times radians per pixel. A panorama 8192 wide seen
    // with a 90 degree field on 540 rows gives 1303.8 * 0.00291 = 3.79 texels per pixel, and log2
    // of that is level 1.92.
    const double texels_per_pixel =
        (double(texture_width) / (2.0 * 3.14159265358979)) * (double(fov_y) / double(viewport_height));
    // The inner floor keeps log2 away from zero when the width is 0; the outer one turns
    // magnification, which has a negative level, into the base level.
    return float(std::max(0.0, std::log2(std::max(1e-6, texels_per_pixel))));
}

void draw_sky(const glm::mat4& view, const glm::mat4& projection, float fov_y, int32_t viewport_height,
              const SkyParams& sky) {
    if (!ensure_sky_program()) return;
    // Tested before any GL state changes, so a panorama without its texture leaves everything as
    // it was.
    if (sky.mode == 1 && sky.texture == 0) return;
    GlFunctionTable& gl = gl_functions;
    // Dropping the translation keeps the sky infinitely far away: moving the eye does not shift
    // it, only turning does.
    const glm::mat4 rotation_only = glm::mat4(glm::mat3(view));
    const glm::mat4 inverse_vp = glm::inverse(projection * rotation_only);
    // With neither depth test nor blending, the triangle overwrites every pixel of the viewport,
    // so the sky has to be drawn before the content it stands behind.
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_BLEND);
    gl.glDepthMask(GL_FALSE);
    gl.glUseProgram(sky_pass.program);
    set_mat4(sky_pass.inv_vp, inverse_vp);
    gl.glUniform1i(sky_pass.mode, sky.mode);
    set_vec3(sky_pass.top, sky.top);
    set_vec3(sky_pass.hor, sky.horizon);
    set_vec3(sky_pass.bot, sky.bottom);
    gl.glUniform1f(sky_pass.rot, sky.rotation * 3.14159265f / 180.0f);
    gl.glUniform1f(sky_pass.bright, sky.brightness);
    gl.glUniform1f(sky_pass.lod, sky_mip_level(sky.mode, sky.texture_width, fov_y, viewport_height));
    gl.glUniform1i(sky_pass.tex, 0);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, sky.mode == 1 ? sky.texture : 0);
    gl.glBindVertexArray(sky_pass.vao);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    gl.glBindVertexArray(0);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glUseProgram(0);
    gl.glDepthMask(GL_TRUE);
}

void release_sky_program() {
    if (sky_pass.program) gl_functions.glDeleteProgram(sky_pass.program);
    if (sky_pass.vao) gl_functions.glDeleteVertexArrays(1, &sky_pass.vao);
    // Resetting the names to 0 makes a second release delete nothing.
    sky_pass = SkyPass{};
    sky_pass.failed = true;  // nothing is rebuilt after shutdown
}

void draw_ground(const glm::mat4& view, const glm::mat4& projection, const glm::vec3& centre, float radius,
                 float height, float strength, const LightingState& lighting) {
    GroundProgram& g = ground_program;
    GlFunctionTable& gl = gl_functions;
    if (!g.program) {
        if (g.failed) return;
        // GLSL wants #version ahead of all other code, and the body uses names that the lighting
        // block declares, so the three parts must stay in this order. The string is put together
        // on the first attempt only.
        static const std::string fragment = std::string("#version 330 core\n") + kLightingBlockGlsl + kGroundFragmentBody;
        g.program = link_lighting_program("ground", kGroundVertex, fragment);
        if (!g.program) {
            g.failed = true;
            return;
        }
        g.vao = make_vao();
    }
    // Must come before the uniforms are set, since glUniform calls act on the program in use.
    gl.glUseProgram(g.program);
    auto at = [&](const char* name) { return gl.glGetUniformLocation(g.program, name); };
    set_mat4(at("u_vp"), projection * view);
    set_vec3(at("u_c"), centre);
    gl.glUniform1f(at("u_r"), radius);
    gl.glUniform1f(at("u_z"), height);
    gl.glUniform1f(at("u_str"), strength);
    bind_lighting_uniforms(g.program, lighting);
    gl.glEnable(GL_BLEND);
    // The source colour is added as it is and alpha only dims the frame: a pool of 0.1 with a
    // shadow of 0.5 over a frame value of 0.8 gives 0.1 + 0.8 * 0.5 = 0.5.
    gl.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LEQUAL);
    // The plane is tested against the depth already drawn but leaves none itself; being mostly
    // transparent, it would otherwise hide whatever is drawn below it later.
    gl.glDepthMask(GL_FALSE);
    gl.glBindVertexArray(g.vao);
    gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl.glBindVertexArray(0);
    gl.glDepthMask(GL_TRUE);
    gl.glDepthFunc(GL_LESS);
    gl.glDisable(GL_BLEND);
    gl.glUseProgram(0);
}

void release_ground_program() {
    if (ground_program.program) delete_lighting_program(ground_program.program);
    if (ground_program.vao) gl_functions.glDeleteVertexArrays(1, &ground_program.vao);
    // This clears the failed flag as well, so a later draw_ground would build the program again.
    ground_program = GroundProgram{};
}

void draw_backdrop(const glm::mat4& view, const glm::mat4& projection, const glm::vec3& centre,
                   const glm::vec2& half_size, float radius, float height, const glm::vec3& base,
                   const glm::vec3& horizon, const glm::vec3& accent, float time) {
    // No blend state is set here, so the floor's alpha, 0.88 near the centre and 1 from 5 radii
    // outwards, counts only if the caller has blending on.
    if (!ensure_backdrop_program()) return;
    GlFunctionTable& gl = gl_functions;
    const BackdropProgram& b = backdrop_program;
    gl.glUseProgram(b.program);
    set_mat4(b.vp, projection * view);
    set_vec3(b.c, centre);
    gl.glUniform2f(b.half, half_size.x, half_size.y);
    // The shader divides by the radius and scales grid, ring and fades with it, so it must be
    // greater than zero.
    gl.glUniform1f(b.r, radius);
    gl.glUniform1f(b.z, height);
    set_vec3(b.base, base);
    set_vec3(b.hor, horizon);
    set_vec3(b.acc, accent);
    gl.glUniform1f(b.t, time);
    gl.glBindVertexArray(b.vao);
    gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl.glBindVertexArray(0);
    gl.glUseProgram(0);
}

void release_backdrop_program() {
    if (backdrop_program.program) gl_functions.glDeleteProgram(backdrop_program.program);
    if (backdrop_program.vao) gl_functions.glDeleteVertexArrays(1, &backdrop_program.vao);
    backdrop_program = BackdropProgram{};
}

void begin_outline_mask(int32_t w, int32_t h) {
    if (!ensure_outline_program()) return;
    OutlinePass& o = outline_pass;
    GlFunctionTable& gl = gl_functions;
    // Has to be read before the resize branch, which binds the mask's own framebuffer.
    gl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &o.saved_framebuffer);
    if (o.mask == 0 || o.mask_width != w || o.mask_height != h) {
        if (o.mask) gl.glDeleteTextures(1, &o.mask);
        gl.glGenTextures(1, &o.mask);
        gl.glBindTexture(GL_TEXTURE_2D, o.mask);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // The default minifying filter expects mip levels; this texture has just one, so without
        // this setting it would be incomplete and could not be read.
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, o.framebuffer);
        // A new size means a new texture name, so the attachment has to be renewed along with it.
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, o.mask, 0);
        o.mask_width = w;
        o.mask_height = h;
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, o.framebuffer);
    gl.glViewport(0, 0, w, h);
    // Zero is the mask value for no highlighted part, so pixels nobody draws to produce no halo.
    gl.glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    // The framebuffer has no depth buffer, so parts are marked even where other geometry covers
    // them. Blending is off because the outline shader compares exact mask levels with 0.25 and
    // 0.75, and mixed values would land in the wrong class.
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDepthMask(GL_FALSE);
    gl.glDisable(GL_BLEND);
}

void end_outline_mask() {
    // Without a program begin_outline_mask returned early and saved no framebuffer to go back to.
    if (!outline_pass.program) return;
    gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(outline_pass.saved_framebuffer));
    gl_functions.glDepthMask(GL_TRUE);
}

void composite_outline(int32_t w, int32_t h, const glm::vec4& selection_color, const glm::vec4& hover_color,
                       float line_width) {
    const OutlinePass& o = outline_pass;
    // The mask exists only after a first begin_outline_mask, so compositing before that does
    // nothing.
    if (!o.program || !o.mask) return;
    GlFunctionTable& gl = gl_functions;
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDepthMask(GL_FALSE);
    gl.glEnable(GL_BLEND);
    // Plain alpha blending, because the outline shader puts coverage into alpha and leaves the
    // colour unmultiplied.
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glUseProgram(o.program);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, o.mask);
    gl.glUniform1i(o.u_mask, 0);
    // Limits the texel fetches at the borders, so it should be the size that begin_outline_mask
    // was given.
    gl.glUniform2f(o.size, float(w), float(h));
    // The upper bound limits the cost: width 6 already means 13 x 13 = 169 fetches per pixel. The
    // lower bound keeps a thin line from vanishing.
    gl.glUniform1f(o.width, std::clamp(line_width, 1.0f, 6.0f));
    set_vec4(o.sel, selection_color);
    set_vec4(o.hov, hover_color);
    gl.glBindVertexArray(o.vao);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    gl.glBindVertexArray(0);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glUseProgram(0);
    gl.glDisable(GL_BLEND);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthMask(GL_TRUE);
}

void release_outline_pass() {
    OutlinePass& o = outline_pass;
    GlFunctionTable& gl = gl_functions;
    // Names that are still 0 are skipped, so this also works when the outline was never used.
    if (o.framebuffer) gl.glDeleteFramebuffers(1, &o.framebuffer);
    if (o.mask) gl.glDeleteTextures(1, &o.mask);
    if (o.program) gl.glDeleteProgram(o.program);
    if (o.vao) gl.glDeleteVertexArrays(1, &o.vao);
    o = OutlinePass{};
    o.failed = true;  // nothing is rebuilt after shutdown
}

// Only the flags are cleared. A record that still holds a program keeps using it, so for a new
// context the release functions have to come first.
void allow_frame_programs_again() {
    sky_pass.failed = false;
    ground_program.failed = false;
    backdrop_program.failed = false;
    outline_pass.failed = false;
}
