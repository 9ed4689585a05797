/*
 * Assembles the GLSL text for drawing splats as quads or points and for flat shapes, and turns
 * source pairs into linked programs. Quads have two routes: the vertex route projects a splat
 * again for each of its six corners, while the pre-pass projects it once in compute and reads the
 * result back per instance. Both share the projection text, the quad helpers and one fragment
 * stage, so a change to the Pre struct or to a varying must be made in every piece that declares
 * it. The two functions at the end use 0 for "no shader" and "no program".
 */
#include "render/splat_shaders.h"

#include "platform/log.h"
#include "render/clip_state.h"
#include "render/gl_functions.h"
#include "render/lighting_block.h"

// Scans carry their lighting baked in: they are only dimmed and shadowed by
// the sun and brightened by spotlights, never relit from a normal.
const char* const kScanLightingGlsl = R"GLSL(
uniform float u_lsgain;
uniform float u_lsshadow;

vec3 light_splat(vec3 p, vec3 c) {
    float vis = u_lsun_sh == 1 ? light_sun_vis(p, vec3(0.0), 4) : 1.0;
    float f = u_lsgain * mix(u_lsshadow, 1.0, vis);
    vec3 add = vec3(0.0);
    vec3 l;
    int n = min(4, u_lnspot);
    for (int i = 0; i < n; ++i) add += light_spot(i, p, vec3(0.0), l, 2);
    return c * (f + 0.6 * add);
}
)GLSL";

namespace {

// Inputs of every splat stage, the view-dependent colour and the
// projection of one splat, shared by the vertex path and the pre-pass so
// both draw the same picture.
const char* const kProjectionBody = R"GLSL(
uniform samplerBuffer u_geom;
uniform samplerBuffer u_colors;
uniform usamplerBuffer u_sh;
uniform mat4 u_view;
uniform mat4 u_view_proj;
uniform vec2 u_viewport;
uniform vec2 u_focal;
uniform float u_max_radius;
uniform int u_sh_degree;
uniform vec3 u_cam_pos;
uniform mat4 u_xf;
uniform int u_xf_begin;
uniform int u_xf_end;

struct Pre {
    vec4 p;    // ndc x, y, z and the radius in pixels (0 = culled)
    vec4 c;    // conic a, b, d and the opacity
    vec4 col;  // colour (may exceed 1 with view-dependent highlights), 0
};

#define SHK(j) vec3(h[3 * (j)], h[3 * (j) + 1], h[3 * (j) + 2])

vec3 sh_color(int i, vec3 d) {
    float h[48];
    for (int k = 0; k < 6; ++k) {
        uvec4 t = texelFetch(u_sh, i * 6 + k);
        for (int j = 0; j < 4; ++j) {
            vec2 v = unpackHalf2x16(t[j]);
            h[8 * k + 2 * j] = v.x;
            h[8 * k + 2 * j + 1] = v.y;
        }
    }
    float x = d.x, y = d.y, z = d.z;
    vec3 c = vec3(h[45], h[46], h[47]) - 0.4886025119029199 * y * SHK(0) + 0.4886025119029199 * z * SHK(1) -
             0.4886025119029199 * x * SHK(2);
    if (u_sh_degree > 1) {
        float xx = x * x, yy = y * y, zz = z * z;
        c += 1.0925484305920792 * x * y * SHK(3) - 1.0925484305920792 * y * z * SHK(4) +
             0.31539156525252005 * (2.0 * zz - xx - yy) * SHK(5) - 1.0925484305920792 * x * z * SHK(6) +
             0.5462742152960396 * (xx - yy) * SHK(7);
        if (u_sh_degree > 2) {
            c += -0.5900435899266435 * y * (3.0 * xx - yy) * SHK(8) + 2.890611442640554 * x * y * z * SHK(9) -
                 0.4570457994644658 * y * (4.0 * zz - xx - yy) * SHK(10) +
                 0.3731763325901154 * z * (2.0 * zz - 3.0 * xx - 3.0 * yy) * SHK(11) -
                 0.4570457994644658 * x * (4.0 * zz - xx - yy) * SHK(12) +
                 1.445305721320277 * z * (xx - yy) * SHK(13) - 0.5900435899266435 * x * (xx - 3.0 * yy) * SHK(14);
        }
    }
    return max(c, vec3(0.0));
}

// False when the splat is culled; clip_w is the centre's clip-space w.
bool splat_project_at(int i, out Pre q, out float clip_w) {
    q.p = vec4(0.0);
    q.c = vec4(0.0);
    q.col = vec4(0.0);
    clip_w = 1.0;
    vec4 t0 = texelFetch(u_geom, i * 3);
    vec4 t1 = texelFetch(u_geom, i * 3 + 1);
    vec4 t2 = texelFetch(u_geom, i * 3 + 2);
    vec3 pos = t0.xyz;
    float opacity = t0.w;
    mat3 sigma = mat3(t1.x, t1.y, t1.z, t1.y, t1.w, t2.x, t1.z, t2.x, t2.y);
    bool moved = i >= u_xf_begin && i < u_xf_end;
    mat3 a3 = mat3(u_xf);
    if (moved) {
        pos = (u_xf * vec4(pos, 1.0)).xyz;
        sigma = a3 * sigma * transpose(a3);
    }
    vec4 clip = u_view_proj * vec4(pos, 1.0);
    if (clip.w <= 0.001) return false;
    vec4 v = u_view * vec4(pos, 1.0);
    if (v.z >= -0.001) return false;

    vec3 color = texelFetch(u_colors, i).rgb;
    if (u_sh_degree > 0) {
        vec3 d = normalize(pos - u_cam_pos);
        // The coefficients live in the splat's own frame.
        if (moved) d = normalize(transpose(a3) * d);
        color = sh_color(i, d);
    }
    apply_edit(pos, color, opacity);
    if (u_lmode == 1) color = light_splat(pos, color);
    color = light_fog(color, pos);

    // Local affine approximation of the projection at the centre.
    float tz = v.z;
    vec3 r0 = vec3(u_view[0][0], u_view[1][0], u_view[2][0]);
    vec3 r1 = vec3(u_view[0][1], u_view[1][1], u_view[2][1]);
    vec3 r2 = vec3(u_view[0][2], u_view[1][2], u_view[2][2]);
    vec3 j0 = u_focal.x * (r0 / tz - v.x * r2 / (tz * tz));
    vec3 j1 = u_focal.y * (r1 / tz - v.y * r2 / (tz * tz));
    // 0.3 px^2 on the diagonal: a low-pass term so tiny splats still cover a pixel.
    float ca = dot(j0, sigma * j0) + 0.3;
    float cb = dot(j0, sigma * j1);
    float cd = dot(j1, sigma * j1) + 0.3;
    float det = ca * cd - cb * cb;
    if (det <= 0.0) return false;
    float mid = 0.5 * (ca + cd);
    float lambda = mid + sqrt(max(0.1, mid * mid - det));
    float radius = ceil(2.5 * sqrt(max(0.0, lambda)));
    if (radius > u_max_radius) return false;

    q.p = vec4(clip.xyz / clip.w, radius);
    q.c = vec4(cd / det, -cb / det, ca / det, opacity);
    q.col = vec4(color, 0.0);
    clip_w = clip.w;
    return true;
}

bool splat_project(int i, out Pre q) {
    float w;
    return splat_project_at(i, q, w);
}
)GLSL";

// Shared by both quad routes and placed after a declaration of Pre, which emit_varyings takes.
// v_uv is the distance from the centre in pixels, the unit the conic is in, so the fragment stage
// can combine them directly. A culled splat puts all six vertices at z = -2 with w = 1, outside
// the clip range of -1 to 1, so nothing is rasterised; its varyings are still written because
// unwritten outputs are undefined.
const char* const kQuadCorners = R"GLSL(
const vec2 QUAD[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(-1.0, 1.0), vec2(1.0, -1.0),
                             vec2(1.0, 1.0));
out vec2 v_uv;
out vec3 v_color;
out float v_opacity;
out float v_conic_a;
out float v_conic_b;
out float v_conic_d;

void emit_culled() {
    gl_Position = vec4(0.0, 0.0, -2.0, 1.0);
    v_uv = vec2(0.0);
    v_color = vec3(0.0);
    v_opacity = 0.0;
    v_conic_a = v_conic_b = v_conic_d = 0.0;
}

void emit_varyings(Pre q, vec2 corner) {
    v_uv = corner * q.p.w;
    v_color = q.col.rgb;
    v_opacity = q.c.w;
    v_conic_a = q.c.x;
    v_conic_b = q.c.y;
    v_conic_d = q.c.z;
}
)GLSL";

// The corner comes from gl_VertexID % 6, so the six vertices of a quad must all receive the same
// a_idx. NDC spans 2 units across the viewport, hence the factor 2 / u_viewport: a radius of 10
// pixels in a viewport 1000 wide gives an offset of 0.02.
const char* const kSplatVertexMain = R"GLSL(
layout(location = 0) in int a_idx;

void main() {
    Pre q;
    float w;
    if (!splat_project_at(a_idx, q, w)) {
        emit_culled();
        return;
    }
    vec2 corner = QUAD[gl_VertexID % 6];
    vec2 offset = corner * q.p.w * 2.0 / u_viewport;
    // Scaled back by w so the quad keeps the centre's depth.
    gl_Position = vec4((q.p.xy + offset) * w, q.p.z * w, w);
    emit_varyings(q, corner);
}
)GLSL";

// Slot k of the output belongs to the k-th entry of the index list, not to splat k, so the quads
// keep the list's drawing order. Work runs in whole groups of 256: 1000 splats need four groups,
// and the last 24 of the 1024 invocations return early instead of writing beyond the list. Culled
// splats still fill their slot, with radius 0, which the pre-pass vertex stage tests.
const char* const kComputeMain = R"GLSL(
layout(local_size_x = 256) in;
layout(std430, binding = 0) writeonly buffer PreBuf { Pre pre[]; };
layout(std430, binding = 1) readonly buffer IdxBuf { int sidx[]; };
uniform int u_count;

void main() {
    int k = int(gl_GlobalInvocationID.x);
    if (k >= u_count) return;
    Pre q;
    if (!splat_project(sidx[k], q)) {
        q.p = vec4(0.0);
        q.c = vec4(0.0);
        q.col = vec4(0.0);
    }
    pre[k] = q;
}
)GLSL";

// Works from the centre alone: covariance and view-dependent coefficients are not read, so the
// colour is the base colour from u_colors. The preview transform comes before apply_edit, lighting
// and fog, as in the quad route, so that these see the moved position.
const char* const kPointsVertexBody = R"GLSL(
layout(location = 0) in int a_idx;
uniform samplerBuffer u_geom;
uniform samplerBuffer u_colors;
uniform mat4 u_view_proj;
uniform float u_point_size;
uniform mat4 u_xf;
uniform int u_xf_begin;
uniform int u_xf_end;
out vec3 v_color;
out float v_opacity;

void main() {
    vec4 t0 = texelFetch(u_geom, a_idx * 3);
    vec3 pos = t0.xyz;
    float opacity = t0.w;
    vec3 color = texelFetch(u_colors, a_idx).rgb;
    if (a_idx >= u_xf_begin && a_idx < u_xf_end) pos = (u_xf * vec4(pos, 1.0)).xyz;
    apply_edit(pos, color, opacity);
    if (u_lmode == 1) color = light_splat(pos, color);
    color = light_fog(color, pos);
    gl_Position = u_view_proj * vec4(pos, 1.0);
    gl_PointSize = u_point_size;
    v_color = color;
    v_opacity = opacity;
}
)GLSL";

// Evaluates the Gaussian as exp(-0.5 * d^T * conic * d), with d in pixels. For a round splat with
// a variance of 4 px^2 the conic is a = d = 0.25, b = 0; two pixels from the centre the exponent
// is -0.5 and full opacity falls to about 0.61. A positive exponent would make alpha grow away
// from the centre, so it is dropped. As the colour is already multiplied by alpha, blending must
// not multiply it by source alpha again.
const char* const kSplatFragment = R"GLSL(#version 330 core
in vec2 v_uv;
in vec3 v_color;
in float v_opacity;
in float v_conic_a;
in float v_conic_b;
in float v_conic_d;
out vec4 frag_color;

void main() {
    float dx = v_uv.x, dy = v_uv.y;
    float power = -0.5 * (v_conic_a * dx * dx + 2.0 * v_conic_b * dx * dy + v_conic_d * dy * dy);
    if (power > 0.0) discard;
    float alpha = min(0.99, v_opacity * exp(power));
    if (alpha < 0.00392) discard;
    frag_color = vec4(v_color * alpha, alpha);  // premultiplied
}
)GLSL";

// Maps gl_PointCoord from 0..1 to -1..1 and cuts the square point to its inscribed circle. Opacity
// is constant across the disc, with the same limits and premultiplied output as the splat fragment
// stage.
const char* const kPointsFragment = R"GLSL(#version 330 core
in vec3 v_color;
in float v_opacity;
out vec4 frag_color;

void main() {
    vec2 c = gl_PointCoord * 2.0 - 1.0;
    if (dot(c, c) > 1.0) discard;
    float alpha = min(0.99, v_opacity);
    if (alpha < 0.00392) discard;
    frag_color = vec4(v_color * alpha, alpha);
}
)GLSL";

// Carries its own version line and takes no shared blocks, so clip edits, lighting and fog do not
// affect flat shapes.
const char* const kFlatVertex = R"GLSL(#version 330 core
layout(location = 0) in vec3 a_pos;
uniform mat4 u_vp;
void main() { gl_Position = u_vp * vec4(a_pos, 1.0); }
)GLSL";

const char* const kFlatFragment = R"GLSL(#version 330 core
uniform vec4 u_color;
out vec4 frag_color;
void main() { frag_color = u_color; }
)GLSL";

// Pre is declared again here because the projection text is not included; its fields must keep the
// order and types the compute stage writes. Instance k reads slot k. The clip-space w is not
// stored, so positions go out already divided, with w = 1. The first literal is wrapped in
// std::string because two character pointers cannot be added.
const std::string kPrepassVertex = std::string(R"GLSL(#version 430 core
struct Pre {
    vec4 p;
    vec4 c;
    vec4 col;
};
layout(std430, binding = 0) readonly buffer PreBuf { Pre pre[]; };
uniform vec2 u_viewport;
)GLSL") + kQuadCorners + R"GLSL(
void main() {
    Pre q = pre[gl_InstanceID];
    if (q.p.w <= 0.0) {
        emit_culled();
        return;
    }
    vec2 corner = QUAD[gl_VertexID % 6];
    gl_Position = vec4(q.p.xy + corner * q.p.w * 2.0 / u_viewport, q.p.z, 1.0);
    emit_varyings(q, corner);
}
)GLSL";

// GLSL needs names declared before use, so the scan lighting follows the lighting block, and the
// bodies that call light_splat come after this prefix.
std::string lit_prefix(const char* version) {
    // The newline ends the #version directive, which must stand alone on its line ahead of all
    // other code.
    return std::string(version) + "\n" + kClipBlockGlsl + kLightingBlockGlsl + kScanLightingGlsl;
}

}  // namespace

// Version 430 is needed because sh_color calls unpackHalf2x16, which GLSL 3.30 lacks.
std::string splat_vertex_source() {
    return lit_prefix("#version 430 core") + kProjectionBody + kQuadCorners + kSplatVertexMain;
}
std::string points_vertex_source() { return lit_prefix("#version 330 core") + kPointsVertexBody; }
// Leaves out the quad helpers: they declare out varyings, which a compute stage cannot have.
std::string prepass_compute_source() { return lit_prefix("#version 430 core") + kProjectionBody + kComputeMain; }
const char* splat_fragment_source() { return kSplatFragment; }
const char* points_fragment_source() { return kPointsFragment; }
const char* flat_vertex_source() { return kFlatVertex; }
const char* flat_fragment_source() { return kFlatFragment; }
// The pointer refers to the file-level string's own storage, so callers must not free it.
const char* prepass_vertex_source() { return kPrepassVertex.c_str(); }

uint32_t compile_shader(uint32_t stage, const std::string& source) {
    bool compiled = false;
    std::string error;
    GLuint shader = compile_gl_shader(stage, source, compiled, error);
    if (compiled) return shader;
    // With no shader object there is nothing to delete, and this path returns without logging.
    if (shader == 0) return 0;
    log_line("Shader error:");
    log_line(error);
    gl_functions.glDeleteShader(shader);
    return 0;
}

uint32_t link_program(const std::string& vertex_source, const std::string& fragment_source) {
    GLuint vs = compile_shader(GL_VERTEX_SHADER, vertex_source);
    if (vs == 0) return 0;
    GLuint fs = compile_shader(GL_FRAGMENT_SHADER, fragment_source);
    // The vertex shader has not been handed to a program yet, so it must be deleted here or it
    // would leak.
    if (fs == 0) {
        gl_functions.glDeleteShader(vs);
        return 0;
    }
    GLuint program = gl_functions.glCreateProgram();
    std::string error;
    // Neither shader is touched again below, on success or failure, so the header's promise that
    // they are deleted rests on link_gl_program.
    if (link_gl_program(program, vs, fs, error)) return program;
    log_line("Link error:");
    log_line(error);
    // The log text is already held in error, so the program can go; the caller gets 0 and has
    // nothing to release.
    gl_functions.glDeleteProgram(program);
    return 0;
}
