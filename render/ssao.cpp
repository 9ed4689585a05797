#include "render/ssao.h"

#include <string>

#include <glm/gtc/type_ptr.hpp>

#include "platform/log.h"
#include "render/gl_functions.h"
#include "render/lighting_block.h"
#include "render/render.h"

namespace {

// One triangle over the screen; uv runs 0..2 so the visible part is 0..1.
constexpr const char* kFullScreenVertex = R"GLSL(#version 330 core
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
    v_uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)GLSL";

constexpr const char* kOcclusionFragment = R"GLSL(#version 330 core
in vec2 v_uv;
out float frag;
uniform sampler2D u_nrm;
uniform sampler2D u_depth;
uniform mat4 u_proj;
uniform mat4 u_iproj;
uniform float u_radius;
uniform float u_strength;
vec3 view_position(vec2 uv) {
    float d = texture(u_depth, uv).r;
    vec4 v = u_iproj * vec4(uv * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
    return v.xyz / v.w;
}
void main() {
    float d = texture(u_depth, v_uv).r;
    vec4 nn = texture(u_nrm, v_uv);
    if (d >= 1.0 || nn.a < 0.5) {
        frag = 1.0;  // no geometry here: sky, splats
        return;
    }
    vec3 P = view_position(v_uv);
    vec3 N = normalize(nn.xyz);
    // A rotation per pixel of a 4 x 4 tile breaks up the sample pattern.
    ivec2 f = ivec2(gl_FragCoord.xy) & 3;
    float a = (4.0 * float(f.x) + float(f.y) + 0.5) * 6.28318531 / 16.0;
    vec3 r = vec3(cos(a), sin(a), 0.0);
    vec3 T = normalize(r - N * dot(r, N));
    vec3 B = cross(N, T);
    float occlusion = 0.0;
    for (int i = 0; i < 12; ++i) {
        float fi = float(i) + 0.5;
        float phase = fi * 2.399963;
        float z = 1.0 - fi / 12.0;
        float ring = sqrt(1.0 - z * z);
        float scale = mix(0.15, 1.0, (fi / 12.0) * (fi / 12.0));
        vec3 s = P + (T * cos(phase) * ring + B * sin(phase) * ring + N * (0.9 * z + 0.1)) * u_radius * scale;
        vec4 q = u_proj * vec4(s, 1.0);
        vec2 suv = q.xy / q.w * 0.5 + 0.5;
        if (suv.x <= 0.0 || suv.y <= 0.0 || suv.x >= 1.0 || suv.y >= 1.0) continue;
        float sz = view_position(suv).z;
        float range = smoothstep(0.0, 1.0, u_radius / max(abs(P.z - sz), 1e-6));
        if (sz >= s.z + 0.02 * u_radius) occlusion += range;
    }
    frag = clamp(1.0 - occlusion / 12.0 * u_strength, 0.0, 1.0);
}
)GLSL";

constexpr const char* kBlurFragment = R"GLSL(#version 330 core
in vec2 v_uv;
out float frag;
uniform sampler2D u_ao;
void main() {
    vec2 ts = 1.0 / vec2(textureSize(u_ao, 0));
    float sum = 0.0;
    for (int y = -2; y < 2; ++y)
        for (int x = -2; x < 2; ++x) sum += texture(u_ao, v_uv + (vec2(x, y) + 0.5) * ts).r;
    frag = sum / 16.0;
}
)GLSL";

struct SsaoTargets {
    GLuint normal_framebuffer = 0;
    GLuint normal_texture = 0;
    GLuint depth_texture = 0;
    GLuint occlusion_framebuffer = 0, blur_framebuffer = 0;
    GLuint raw_texture = 0, blurred_texture = 0;
    uint32_t occlusion_program = 0, blur_program = 0;
    GLuint vao = 0;
    int32_t width = 0, height = 0;
    GLint saved_framebuffer = 0;
    GLint saved_viewport[4] = {0, 0, 0, 0};
    uint8_t failed = 0;
};
SsaoTargets ssao;

void texture_2d(GLuint& name, GLint internal_format, GLenum format, GLenum type, int32_t w, int32_t h, GLint filter) {
    GlFunctionTable& gl = gl_functions;
    if (name) gl.glDeleteTextures(1, &name);
    gl.glGenTextures(1, &name);
    gl.glBindTexture(GL_TEXTURE_2D, name);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, internal_format, w, h, 0, format, type, nullptr);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
}

bool attach_colour(GLuint& framebuffer, GLuint texture) {
    GlFunctionTable& gl = gl_functions;
    if (!framebuffer) gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    return gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void delete_everything() {
    GlFunctionTable& gl = gl_functions;
    SsaoTargets& t = ssao;
    for (GLuint* f : {&t.normal_framebuffer, &t.occlusion_framebuffer, &t.blur_framebuffer})
        if (*f) gl.glDeleteFramebuffers(1, f);
    for (GLuint* x : {&t.normal_texture, &t.depth_texture, &t.raw_texture, &t.blurred_texture})
        if (*x) gl.glDeleteTextures(1, x);
    if (t.occlusion_program) delete_lighting_program(t.occlusion_program);
    if (t.blur_program) delete_lighting_program(t.blur_program);
    if (t.vao) gl.glDeleteVertexArrays(1, &t.vao);
    const uint8_t failed = t.failed;
    t = SsaoTargets{};
    t.failed = failed;
}

}  // namespace

bool ensure_ssao_programs() {
    SsaoTargets& t = ssao;
    if (t.occlusion_program) return true;
    if (t.failed) return false;
    t.occlusion_program = link_lighting_program("ssao", kFullScreenVertex, kOcclusionFragment);
    t.blur_program = link_lighting_program("ssao blur", kFullScreenVertex, kBlurFragment);
    if (!t.occlusion_program || !t.blur_program) {
        if (t.occlusion_program) delete_lighting_program(t.occlusion_program);
        if (t.blur_program) delete_lighting_program(t.blur_program);
        t.failed = 1;
        return false;
    }
    gl_functions.glGenVertexArrays(1, &t.vao);
    return true;
}

bool ensure_ssao_targets(int32_t w, int32_t h) {
    if (!ensure_ssao_programs()) return false;
    if (w < 1 || h < 1) return false;
    GlFunctionTable& gl = gl_functions;
    SsaoTargets& t = ssao;
    gl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &t.saved_framebuffer);
    gl.glGetIntegerv(GL_VIEWPORT, t.saved_viewport);
    if (w != t.width || h != t.height) {
        texture_2d(t.normal_texture, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, w, h, GL_NEAREST);
        texture_2d(t.depth_texture, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, w, h, GL_NEAREST);
        texture_2d(t.raw_texture, GL_R8, GL_RED, GL_UNSIGNED_BYTE, w, h, GL_NEAREST);
        texture_2d(t.blurred_texture, GL_R8, GL_RED, GL_UNSIGNED_BYTE, w, h, GL_LINEAR);
        bool complete = attach_colour(t.normal_framebuffer, t.normal_texture);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, t.depth_texture, 0);
        complete = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE && complete;
        complete = attach_colour(t.occlusion_framebuffer, t.raw_texture) && complete;
        complete = attach_colour(t.blur_framebuffer, t.blurred_texture) && complete;
        gl.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(t.saved_framebuffer));
        if (!complete) {
            log_line("[lighting] ssao targets incomplete");
            t.failed = 1;
            delete_everything();
            return false;
        }
        t.width = w;
        t.height = h;
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, t.normal_framebuffer);
    gl.glViewport(0, 0, w, h);
    gl.glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    gl.glDepthMask(GL_TRUE);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LESS);
    gl.glDisable(GL_BLEND);
    return true;
}

void run_ssao(const glm::mat4& projection, float radius, float strength) {
    GlFunctionTable& gl = gl_functions;
    const SsaoTargets& t = ssao;
    if (!t.occlusion_program || !t.normal_framebuffer) return;
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_BLEND);
    gl.glDepthMask(GL_FALSE);
    gl.glBindVertexArray(t.vao);

    gl.glBindFramebuffer(GL_FRAMEBUFFER, t.occlusion_framebuffer);
    gl.glUseProgram(t.occlusion_program);
    auto at = [&](uint32_t program, const char* name) { return gl.glGetUniformLocation(program, name); };
    gl.glUniform1i(at(t.occlusion_program, "u_nrm"), 0);
    gl.glUniform1i(at(t.occlusion_program, "u_depth"), 1);
    gl.glUniformMatrix4fv(at(t.occlusion_program, "u_proj"), 1, GL_FALSE, glm::value_ptr(projection));
    const glm::mat4 inverse = glm::inverse(projection);
    gl.glUniformMatrix4fv(at(t.occlusion_program, "u_iproj"), 1, GL_FALSE, glm::value_ptr(inverse));
    gl.glUniform1f(at(t.occlusion_program, "u_radius"), radius);
    gl.glUniform1f(at(t.occlusion_program, "u_strength"), strength);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, t.normal_texture);
    gl.glActiveTexture(GL_TEXTURE1);
    gl.glBindTexture(GL_TEXTURE_2D, t.depth_texture);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);

    gl.glBindFramebuffer(GL_FRAMEBUFFER, t.blur_framebuffer);
    gl.glUseProgram(t.blur_program);
    gl.glUniform1i(at(t.blur_program, "u_ao"), 0);
    gl.glBindTexture(GL_TEXTURE_2D, 0);  // unit 1
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, t.raw_texture);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);

    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glBindVertexArray(0);
    gl.glUseProgram(0);
    gl.glDepthMask(GL_TRUE);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(t.saved_framebuffer));
    gl.glViewport(t.saved_viewport[0], t.saved_viewport[1], t.saved_viewport[2], t.saved_viewport[3]);
}

uint32_t ssao_occlusion_texture() { return ssao.blurred_texture; }
int32_t ssao_width() { return ssao.width; }
int32_t ssao_height() { return ssao.height; }

void release_ssao_resources() {
    delete_everything();
    ssao = SsaoTargets{};
}

void release_ssao_targets() { release_ssao_resources(); }

std::vector<uint8_t> read_ssao_occlusion() {
    const SsaoTargets& t = ssao;
    std::vector<uint8_t> out;
    if (!t.blur_framebuffer || t.width < 1 || t.height < 1) return out;
    GlFunctionTable& gl = gl_functions;
    GLint saved = 0;
    gl.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &saved);
    out.resize(size_t(t.width) * size_t(t.height));
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, t.blur_framebuffer);
    gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, 0, t.width, t.height, GL_RED, GL_UNSIGNED_BYTE, out.data());
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(saved));
    return out;
}
