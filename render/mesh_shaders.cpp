/*
 * Assembles the GLSL of the mesh and geometry programs, builds each program on first demand and
 * looks up its uniform locations. The fragment sources join shared blocks with a local body, so
 * the body can call functions it does not define. Each ensure function goes through build_program,
 * which compiles with compile_mesh_shader and links; the result reaches the global only when it is
 * complete, and a nonzero program there marks it as built. Building and releasing need the GL
 * context to be current.
 */
#include "render/mesh_shaders.h"

#include <algorithm>
#include <string>

#include "platform/log.h"
#include "render/gl_functions.h"
#include "render/lighting_block.h"

MeshProgram mesh_program;
MeshGeometryProgram mesh_geometry_program;

// ---- Sources ------------------------------------------------------------------

const char* const kMeshVertexGlsl = R"GLSL(#version 330 core
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_nrm;
layout(location = 2) in vec2 a_uv;
uniform mat4 u_model;
uniform mat4 u_vp;
uniform mat3 u_nmat;
uniform mat3 u_uvxf;
uniform mat4 u_tframe;
out vec3 v_world;
out vec3 v_nrm;
out vec2 v_uv;
out vec2 v_raw_uv;
out vec3 v_tpos;
out vec3 v_tnrm;
void main() {
    vec4 w = u_model * vec4(a_pos, 1.0);
    v_world = w.xyz;
    // A primitive without normals reads (0, 0, 0): the fragment stage then
    // shades it faceted.
    v_nrm = u_nmat * a_nrm;
    v_uv = (u_uvxf * vec3(a_uv, 1.0)).xy;
    v_raw_uv = a_uv;
    // The part as imported, so an applied texture moves with the part.
    v_tpos = (u_tframe * vec4(a_pos, 1.0)).xyz;
    v_tnrm = mat3(u_tframe) * a_nrm;
    gl_Position = u_vp * w;
}
)GLSL";

namespace {

// The clip block names its flags u_edit_flags; the mesh programs take their
// own flags as u_clip (bits 1, 2, 4, 8 only: meshes never ghost, they discard),
// so the block is pasted with the name mapped. One clip test for everything.
const char* const kMeshClipPrefix = "#define u_edit_flags u_clip\n";
// Ends the renaming before the body begins, so the macro reaches only the pasted clip block.
const char* const kMeshClipSuffix = "#undef u_edit_flags\n";

const char* const kMeshFragmentBody = R"GLSL(
uniform vec4 u_base;
uniform int u_has_tex;
uniform sampler2D u_tex;
uniform vec3 u_cam;
uniform float u_opacity;
uniform int u_highlight;
uniform float u_pulse;
uniform int u_mask;
uniform vec3 u_selcol;
uniform int u_ovr;
uniform sampler2D u_otex;
uniform float u_otile;
uniform vec2 u_orot;
uniform vec3 u_otint;
uniform float u_owet;
uniform sampler2D u_lao;
uniform int u_lao_on;
uniform vec2 u_lao_inv;
in vec3 v_world;
in vec3 v_nrm;
in vec2 v_uv;
in vec2 v_raw_uv;
in vec3 v_tpos;
in vec3 v_tnrm;
out vec4 frag;

vec4 applied_texture(mat2 r) {
    if (u_ovr == 2) return texture(u_otex, r * v_raw_uv / u_otile);
    vec3 tn = v_tnrm;
    if (dot(tn, tn) < 1e-6) tn = cross(dFdx(v_tpos), dFdy(v_tpos));
    vec3 a = abs(normalize(tn));
    vec3 w = a * a * a * a;
    w /= max(w.x + w.y + w.z, 1e-12);
    vec3 q = v_tpos / u_otile;
    // Image up is +Z on the side faces.
    return w.x * texture(u_otex, r * vec2(q.y, -q.z)) + w.y * texture(u_otex, r * vec2(q.x, -q.z)) +
           w.z * texture(u_otex, r * vec2(q.x, -q.y));
}

void main() {
    if (u_clip != 0 && edit_outside(v_world) != 0) discard;
    if (u_mask == 1) {
        frag = vec4(u_highlight == 2 ? 1.0 : 0.5, 0.0, 0.0, 1.0);
        return;
    }
    vec3 n = v_nrm;
    if (dot(n, n) < 1e-6) n = cross(dFdx(v_world), dFdy(v_world));
    n = normalize(n);
    vec3 V = normalize(u_cam - v_world);
    if (dot(n, V) < 0.0) n = -n;  // two-sided: CAD shells are often open or flipped

    vec4 c = u_base;
    if (u_has_tex == 1) c *= texture(u_tex, v_uv);
    if (u_ovr != 0) {
        mat2 r = mat2(u_orot.x, u_orot.y, -u_orot.y, u_orot.x);
        vec4 t = applied_texture(r);
        c = vec4(t.rgb * u_otint, c.a);
    }

    float head = max(dot(n, V), 0.0);
    float sky = 0.5 + 0.5 * n.z;
    float ao = 1.0;
    if (u_lao_on == 1) ao = texture(u_lao, gl_FragCoord.xy * u_lao_inv).r;
    vec3 color;
    if (u_lmode == 0) {
        color = c.rgb * (0.18 + 0.62 * head + 0.25 * sky);
        if (u_lao_on == 1) color *= mix(1.0, ao, 0.85);
    } else {
        // A faint headlight keeps faces turned away from every light visible.
        vec3 L = u_lamb * (0.55 + 0.45 * sky) * ao + vec3(0.07 * head);
        float nd = dot(n, u_lsun_dir);
        if (nd > 0.0) L += u_lsun_col * nd * light_sun_vis(v_world, n, 8) * mix(0.6, 1.0, ao);
        int spots = min(4, u_lnspot);
        for (int i = 0; i < spots; ++i) {
            vec3 l;
            vec3 s = light_spot(i, v_world, n, l, 8);
            L += s * max(dot(n, l), 0.0);
        }
        color = c.rgb * L;
    }

    float rim = (1.0 - head) * (1.0 - head);
    if (u_lwet > 0.0 || u_owet > 0.0) {
        // Weather wets only upward faces; a wet applied texture is wet everywhere.
        float wet = max(smoothstep(0.2, 0.6, n.z) * u_lwet, u_owet);
        color *= mix(1.0, 0.78, wet);
        color = mix(color, vec3(0.85, 0.90, 1.0), clamp(rim * wet, 0.0, 1.0) * 0.85);
    }

    if (u_highlight == 3) {
        color = mix(color, vec3(1.0, 0.12, 0.08), 0.45 + 0.35 * u_pulse) + vec3(1.0, 0.2, 0.1) * rim * 0.8;
    } else if (u_highlight == 2) {
        color = mix(color, u_selcol, 0.35) + u_selcol * rim * 0.8;
    } else if (u_highlight == 1) {
        color += vec3(0.3, 0.6, 1.0) * rim * 0.6;
    }

    color = light_fog(color, v_world);
    frag = vec4(color, c.a * u_opacity);
}
)GLSL";

// In view space the camera is at the origin, so -v_view points to the viewer and the normal is
// flipped to that side. Mode 0 returns before any normal work but after the clip test, so
// discarded fragments write no depth. A squared length under 1e-8 counts as no normal, and the
// face normal from screen derivatives takes its place.
const char* const kGeometryFragmentBody = R"GLSL(
uniform int u_mode;
in vec3 v_world;
in vec3 v_view;
in vec3 v_vnrm;
out vec4 frag;
void main() {
    if (u_clip != 0 && edit_outside(v_world) != 0) discard;
    if (u_mode == 0) {
        frag = vec4(0.0);
        return;
    }
    vec3 n = v_vnrm;
    if (dot(n, n) < 1e-8) n = cross(dFdx(v_view), dFdy(v_view));
    n = normalize(n);
    if (dot(n, -v_view) < 0.0) n = -n;
    frag = vec4(n, 1.0);
}
)GLSL";

const std::string& mesh_fragment_text() {
    // Joined once, on the first call. The version line must stay first, as GLSL allows only
    // comments and white space before it, and the blocks must precede the body because GLSL needs
    // declarations before use.
    static const std::string text = std::string("#version 330 core\n") + kLightingBlockGlsl + kMeshClipPrefix +
                                    kClipBlockGlsl + kMeshClipSuffix + kMeshFragmentBody;
    return text;
}

const std::string& geometry_fragment_text() {
    static const std::string text =
        std::string("#version 330 core\n") + kMeshClipPrefix + kClipBlockGlsl + kMeshClipSuffix + kGeometryFragmentBody;
    return text;
}

// Compiles both stages and links; on failure logs what with the driver's log,
// deletes the program and gives 0.
GLuint build_program(std::string_view vertex, std::string_view fragment, const char* link_message, bool lit) {
    // Both stages are compiled before either result is looked at, so one failed build can log the
    // errors of both.
    GLuint vs = compile_mesh_shader(GL_VERTEX_SHADER, vertex);
    GLuint fs = compile_mesh_shader(GL_FRAGMENT_SHADER, fragment);
    GLuint program = (vs != 0 && fs != 0) ? gl_functions.glCreateProgram() : 0;
    // A shader with compile errors usually still has a nonzero handle and goes on to the link.
    // This branch is for a shader or program that could not be created, and it deletes whichever
    // shader exists.
    if (program == 0) {
        log_line(std::string(link_message) + " the driver could not create the program");
        if (vs) gl_functions.glDeleteShader(vs);
        if (fs) gl_functions.glDeleteShader(fs);
        return 0;
    }
    std::string error;
    if (link_gl_program(program, vs, fs, error)) return program;
    log_line(std::string(link_message) + " " + error);
    // lit must match the source: a program with the lighting block is deleted the same way here as
    // in release_mesh_programs.
    if (lit)
        delete_lighting_program(program);
    else
        gl_functions.glDeleteProgram(program);
    return 0;
}

ClipUniforms mesh_clip_locations(GLuint program) {
    // The same names as the splat programs; u_edit_flags is u_clip here.
    return get_clip_uniform_locations(program);
}

}  // namespace

// The view points into a function-local static string, so it stays valid after the call.
std::string_view mesh_fragment_source() { return mesh_fragment_text(); }
std::string_view mesh_geometry_fragment_source() { return geometry_fragment_text(); }

// The normal matrix is derived from u_model here, so there is no u_nmat to set. For a model scaled
// by 2 along X, the inverse transpose scales the normal's x by 0.5, which keeps it perpendicular
// to the surface. The length is not kept; the fragment stage normalizes.
const char* const kMeshGeometryVertexGlsl = R"GLSL(#version 330 core
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_nrm;
uniform mat4 u_model;
uniform mat4 u_vp;
uniform mat4 u_view;
out vec3 v_world;
out vec3 v_view;
out vec3 v_vnrm;
void main() {
    vec4 w = u_model * vec4(a_pos, 1.0);
    v_world = w.xyz;
    v_view = (u_view * w).xyz;
    v_vnrm = mat3(u_view) * (transpose(inverse(mat3(u_model))) * a_nrm);
    gl_Position = u_vp * w;
}
)GLSL";

uint32_t compile_mesh_shader(uint32_t stage, std::string_view source) {
    bool compiled = false;
    std::string error;
    GLuint shader = compile_gl_shader(stage, source, compiled, error);
    // A shader that did not compile is still returned: the link then fails and says so.
    if (!compiled) log_line("[mesh] shader error: " + error);
    return shader;
}

bool ensure_mesh_program() {
    if (mesh_program.program != 0) return true;
    GLuint program = build_program(kMeshVertexGlsl, mesh_fragment_text(), "[mesh] link error:", true);
    if (program == 0) return false;
    // A uniform the linker dropped as unused gives -1, and glUniform calls ignore that location.
    auto at = [program](const char* name) { return gl_functions.glGetUniformLocation(program, name); };
    MeshProgram p;
    p.program = program;
    p.model = at("u_model");
    p.vp = at("u_vp");
    p.nmat = at("u_nmat");
    p.uvxf = at("u_uvxf");
    p.base = at("u_base");
    p.has_tex = at("u_has_tex");
    p.tex = at("u_tex");
    p.cam = at("u_cam");
    p.opacity = at("u_opacity");
    p.highlight = at("u_highlight");
    p.pulse = at("u_pulse");
    p.mask = at("u_mask");
    p.selcol = at("u_selcol");
    p.clip = at("u_clip");
    p.clip_uniforms = mesh_clip_locations(program);
    p.tframe = at("u_tframe");
    p.ovr = at("u_ovr");
    p.otex = at("u_otex");
    p.otile = at("u_otile");
    p.orot = at("u_orot");
    p.otint = at("u_otint");
    p.owet = at("u_owet");
    mesh_program = p;
    return true;
}

bool ensure_mesh_geometry_program() {
    if (mesh_geometry_program.program != 0) return true;
    GLuint program =
        build_program(kMeshGeometryVertexGlsl, geometry_fragment_text(), "[mesh] geometry link error:", false);
    if (program == 0) return false;
    auto at = [program](const char* name) { return gl_functions.glGetUniformLocation(program, name); };
    MeshGeometryProgram p;
    p.program = program;
    p.model = at("u_model");
    p.vp = at("u_vp");
    p.view = at("u_view");
    p.mode = at("u_mode");
    p.clip = at("u_clip");
    p.clip_uniforms = mesh_clip_locations(program);
    mesh_geometry_program = p;
    return true;
}

void release_mesh_programs() {
    if (mesh_program.program != 0) delete_lighting_program(mesh_program.program);
    if (mesh_geometry_program.program != 0) gl_functions.glDeleteProgram(mesh_geometry_program.program);
    // Program 0 makes the next ensure call rebuild. The old locations are cleared too, since they
    // belong to the deleted program and a new link may number its uniforms differently.
    mesh_program = MeshProgram{};
    mesh_geometry_program = MeshGeometryProgram{};
}
