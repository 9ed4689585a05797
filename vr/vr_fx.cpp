#include "vr/vr_fx.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "platform/log.h"
#include "render/gl_functions.h"

namespace {

const char* kFxVertex = R"(#version 430 core
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec4 a_prm;
uniform mat4 u_vp;
out vec2 v_uv;
out vec4 v_col;
out vec4 v_prm;
void main() {
    v_uv = a_uv;
    v_col = a_col;
    v_prm = a_prm;
    gl_Position = u_vp * vec4(a_pos, 1.0);
}
)";

struct FxProgram {
    bool tried = false;
    uint32_t program = 0, vao = 0, vbo = 0;
    int64_t capacity = 0;
    int32_t u_vp = -1, u_time = -1, u_font = -1, u_gain = -1;
};
FxProgram fx;

void push(VrFxList& list, const glm::vec3& p, const glm::vec2& uv, const glm::vec4& col, const glm::vec4& prm) {
    list.vertices.push_back({p, uv, col, prm});
}

// Corners 0..3 as two triangles 0, 1, 2 and 0, 2, 3.
void push_quad(VrFxList& list, const glm::vec3 (&p)[4], const glm::vec2 (&uv)[4], const glm::vec4& col,
               const glm::vec4 (&prm)[4]) {
    for (int i : {0, 1, 2, 0, 2, 3}) push(list, p[i], uv[i], col, prm[i]);
}

bool build_program() {
    fx.tried = true;
    GlFunctionTable& gl = gl_functions;
    bool vs_ok = false, fs_ok = false;
    std::string vs_error, fs_error;
    GLuint vs = compile_gl_shader(GL_VERTEX_SHADER, kFxVertex, vs_ok, vs_error);
    GLuint fs = compile_gl_shader(GL_FRAGMENT_SHADER, vr_fx_fragment_source, fs_ok, fs_error);
    if (!vs_ok || !fs_ok || !vs || !fs) {
        log_error("[vrfx] shader: " + (vs_ok ? fs_error : vs_error).substr(0, 2048));
        if (vs) gl.glDeleteShader(vs);
        if (fs) gl.glDeleteShader(fs);
        return false;
    }
    GLuint program = gl.glCreateProgram();
    std::string error;
    if (!link_gl_program(program, vs, fs, error)) {
        log_error("[vrfx] program: " + error.substr(0, 2048));
        gl.glDeleteProgram(program);
        return false;
    }
    fx.program = program;
    fx.u_vp = gl.glGetUniformLocation(program, "u_vp");
    fx.u_time = gl.glGetUniformLocation(program, "u_time");
    fx.u_font = gl.glGetUniformLocation(program, "u_font");
    fx.u_gain = gl.glGetUniformLocation(program, "u_gain");
    gl.glGenVertexArrays(1, &fx.vao);
    gl.glGenBuffers(1, &fx.vbo);
    gl.glBindVertexArray(fx.vao);
    gl.glBindBuffer(GL_ARRAY_BUFFER, fx.vbo);
    const GLsizei stride = sizeof(VrFxVertex);
    gl.glEnableVertexAttribArray(0);
    gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(0));
    gl.glEnableVertexAttribArray(1);
    gl.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(12));
    gl.glEnableVertexAttribArray(2);
    gl.glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(20));
    gl.glEnableVertexAttribArray(3);
    gl.glVertexAttribPointer(3, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(36));
    gl.glBindVertexArray(0);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
}

}  // namespace

const char* vr_fx_fragment_source = R"(#version 430 core
in vec2 v_uv;
in vec4 v_col;
in vec4 v_prm;
uniform float u_time;
uniform sampler2D u_font;
uniform float u_gain;
out vec4 o_color;

const float TAU = 6.28318531;

float soft_line(float d, float w) { return exp(-abs(d) / w); }
float ring(float r, float at, float w) { return soft_line(r - at, w); }
// n tick marks per turn between r0 and r1, turned by phase.
float ticks(float r, float a, float n, float r0, float r1, float phase) {
    if (r < r0 || r > r1) return 0.0;
    float f = fract((a + phase) / TAU * n);
    return soft_line(f - 0.5, 0.06);
}
// A ring band split into n cells; lit cells carry notches and bright edges.
float runes(float r, float a, float n, float at, float phase) {
    float band = 0.05;
    if (abs(r - at) > band) return 0.0;
    float cell = floor((a + phase) / TAU * n);
    float lit = step(0.3, fract(sin(cell * 12.9898) * 43758.5453));
    float f = fract((a + phase) / TAU * n);
    float notch = soft_line(f - 0.5, 0.08);
    float edges = soft_line(abs(r - at) - band, 0.01);
    return lit * (0.35 + 0.4 * notch + 0.6 * edges);
}
// A triangle of radius rad inscribed in a circle, turned by phase.
float triangle(vec2 p, float rad, float phase) {
    float d = -1e9;
    for (int i = 0; i < 3; ++i) {
        float ang = phase + float(i) * TAU / 3.0;
        vec2 n = vec2(cos(ang), sin(ang));
        d = max(d, dot(p, n) - rad * 0.5);
    }
    return soft_line(d, 0.012);
}

void main() {
    int style = int(floor(v_prm.x + 0.5));
    vec2 p = v_uv;
    float r = length(p);
    float a = atan(p.y, p.x);
    float t = u_time;
    float g = 0.0;
    float core = 0.0;
    if (style == 4) {
        float alpha = texture(u_font, v_uv).a * v_col.a * u_gain;
        o_color = vec4(v_col.rgb * alpha, alpha);
        return;
    }
    if (style == 0) {
        g = exp(-7.0 * r * r);
        core = exp(-30.0 * r * r);
    } else if (style == 1) {
        g = ring(r, 0.78, 0.02) + ring(r, 0.95, 0.02) + ticks(r, a, 4.0, 0.5, 0.68, 1.5 * t) + exp(-200.0 * r * r);
        core = min(g, 1.0) * 0.5;
    } else if (style == 2) {
        float spin = v_prm.y;
        g = ring(r, 0.97, 0.01) + ring(r, 0.91, 0.01) + ticks(r, a, 72.0, 0.91, 0.97, 0.25 * t * spin) +
            runes(r, a, 24.0, 0.80, -0.18 * t * spin) + ring(r, 0.68, 0.01) +
            triangle(mat2(cos(0.12 * t * spin), -sin(0.12 * t * spin), sin(0.12 * t * spin), cos(0.12 * t * spin)) * p, 0.66, 0.0) +
            triangle(mat2(cos(0.12 * t * spin), -sin(0.12 * t * spin), sin(0.12 * t * spin), cos(0.12 * t * spin)) * p, 0.66, TAU / 6.0) +
            ring(r, 0.33, 0.01) + runes(r, a, 12.0, 0.25, 0.4 * t * spin) + exp(-60.0 * r * r);
        g *= 1.0 - smoothstep(0.97, 1.0, r);
        core = pow(min(g, 1.5) / 1.5, 4.0);
    } else if (style == 3) {
        float hover = v_prm.y;
        g = ring(r, 0.90, 0.015 + 0.02 * hover) * (0.7 + 0.6 * hover) +
            ticks(r, a, 16.0, 0.93, 1.0, (0.3 + 2.0 * hover) * t) +
            ((r > 0.8 && r < 0.86) ? 0.04 + 0.14 * hover : 0.0);
        core = pow(min(g, 1.5) / 1.5, 3.0);
    } else if (style == 5) {
        float y = p.y;
        g = exp(-6.0 * y * y) * v_prm.y;
        core = exp(-40.0 * y * y) * v_prm.y;
    } else if (style == 6) {
        g = 0.5 * (1.0 - smoothstep(0.7, 1.0, r)) + ring(r, 0.98, 0.01);
    } else if (style == 7) {
        g = ring(r, 0.95, 0.015) + ticks(r, a, 36.0, 0.80, 0.88, 0.15 * t) + ring(r, 0.62, 0.01) + 0.1 * exp(-8.0 * r * r);
        core = pow(min(g, 1.0), 4.0) / 2.0;
    }
    vec3 color = v_col.rgb * g + vec3(1.0, 0.95, 0.85) * core * 0.8;
    float alpha = clamp(g, 0.0, 1.0) * v_col.a * u_gain;
    o_color = vec4(color * v_col.a * u_gain, alpha);
}
)";

int32_t vr_fx_draw_calls = 0;

void vr_fx_add_sprite(VrFxList& list, int style, const glm::vec3& p, float s, const glm::vec4& colour, float py,
                      float pz) {
    const glm::vec3 to_eye = list.eye - p;
    if (glm::length(to_eye) <= 1e-6f) return;
    const glm::vec3 d = glm::normalize(to_eye);
    const glm::vec3 reference = std::abs(d.y) > 0.95f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    const glm::vec3 right = glm::normalize(glm::cross(reference, d));
    const glm::vec3 up = glm::cross(d, right);
    vr_fx_add_quad(list, style, p, right * s, up * s, colour, py, pz);
}

void vr_fx_add_quad(VrFxList& list, int style, const glm::vec3& c, const glm::vec3& u, const glm::vec3& v,
                    const glm::vec4& colour, float py, float pz) {
    const glm::vec3 corners[4] = {c - u - v, c + u - v, c + u + v, c - u + v};
    const glm::vec2 uv[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const glm::vec4 prm(float(style), py, pz, 0.0f);
    const glm::vec4 prms[4] = {prm, prm, prm, prm};
    push_quad(list, corners, uv, colour, prms);
}

void vr_fx_add_ribbon(VrFxList& list, const std::vector<glm::vec3>& pts, float width, const glm::vec4& colour,
                      float alpha_start, float alpha_end) {
    const size_t n = pts.size();
    if (n < 2) return;
    const float h = width / 2.0f;
    std::vector<glm::vec3> side(n);
    std::vector<float> alpha(n);
    for (size_t i = 0; i < n; ++i) {
        const glm::vec3 t = pts[std::min(i + 1, n - 1)] - pts[i == 0 ? 0 : i - 1];
        const glm::vec3 c = glm::cross(t, list.eye - pts[i]);
        side[i] = glm::length(c) < 1e-9f ? glm::vec3(0.0f) : glm::normalize(c) * h;
        alpha[i] = alpha_start + (alpha_end - alpha_start) * float(i) / float(n - 1);
    }
    for (size_t i = 0; i + 1 < n; ++i) {
        const glm::vec3 corners[4] = {pts[i] - side[i], pts[i + 1] - side[i + 1], pts[i + 1] + side[i + 1],
                                      pts[i] + side[i]};
        const glm::vec2 uv[4] = {{0, -1}, {1, -1}, {1, 1}, {0, 1}};
        const glm::vec4 prms[4] = {{5, alpha[i], 0, 0}, {5, alpha[i + 1], 0, 0}, {5, alpha[i + 1], 0, 0},
                                   {5, alpha[i], 0, 0}};
        push_quad(list, corners, uv, colour, prms);
    }
}

void vr_fx_add_text(VrFxList& list, const ImFont* font, const std::string& text, const glm::vec3& origin,
                    const glm::vec3& right, const glm::vec3& up, float height, const glm::vec4& colour, bool centred) {
    if (!font || font->FontSize <= 0.0f) return;
    const float size = font->FontSize;
    const float scale = height / (size * 0.7f);
    float pen = 0.0f;
    if (centred) {
        float total = 0.0f;
        for (unsigned char ch : text)
            if (const ImFontGlyph* g = font->FindGlyphNoFallback(ch)) total += g->AdvanceX;
        pen = -total / 2.0f;
    }
    for (unsigned char ch : text) {
        const ImFontGlyph* g = font->FindGlyphNoFallback(ch);
        if (!g) continue;
        if (g->Visible) {
            const float x0 = (pen + g->X0) * scale, x1 = (pen + g->X1) * scale;
            const float yb = (size / 2.0f - g->Y1) * scale, yt = (size / 2.0f - g->Y0) * scale;
            const glm::vec3 corners[4] = {origin + right * x0 + up * yb, origin + right * x1 + up * yb,
                                          origin + right * x1 + up * yt, origin + right * x0 + up * yt};
            const glm::vec2 uv[4] = {{g->U0, g->V1}, {g->U1, g->V1}, {g->U1, g->V0}, {g->U0, g->V0}};
            const glm::vec4 prm(4, 0, 0, 0);
            const glm::vec4 prms[4] = {prm, prm, prm, prm};
            push_quad(list, corners, uv, colour, prms);
        }
        pen += g->AdvanceX;
    }
}

void vr_fx_add_beam(VrFxList& list, const glm::vec3& a, const glm::vec3& b, float width, const glm::vec4& colour) {
    vr_fx_add_ribbon(list, {a, b}, width, colour, 1.0f, 1.0f);
}

void vr_fx_add_box(VrFxList& list, int style, const glm::vec3& centre, const glm::vec3& normal, float s,
                   const glm::vec4& colour, float param_y) {
    const glm::vec3 n = glm::length(normal) > 1e-9f ? glm::normalize(normal) : glm::vec3(0, 0, 1);
    const glm::vec3 reference = std::abs(n.y) > 0.95f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    const glm::vec3 u = glm::normalize(glm::cross(reference, n));
    const glm::vec3 v = glm::cross(n, u);
    vr_fx_add_quad(list, style, centre, u * s, v * s, colour, param_y, 0.0f);
}

void draw_vr_effects(const VrFxList& list, const glm::mat4& vp, float time, uint32_t font_texture, float gain) {
    vr_fx_draw_calls = 0;
    if (list.vertices.empty()) return;
    if (!fx.tried) build_program();
    if (!fx.program) return;  // reported once when it failed to build
    GlFunctionTable& gl = gl_functions;
    const int64_t bytes = static_cast<int64_t>(list.vertices.size() * sizeof(VrFxVertex));
    gl.glBindBuffer(GL_ARRAY_BUFFER, fx.vbo);
    if (bytes > fx.capacity) {
        fx.capacity = bytes * 2;
        gl.glBufferData(GL_ARRAY_BUFFER, fx.capacity, nullptr, GL_DYNAMIC_DRAW);
    }
    gl.glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, list.vertices.data());
    gl.glUseProgram(fx.program);
    gl.glBindVertexArray(fx.vao);
    gl.glUniformMatrix4fv(fx.u_vp, 1, GL_FALSE, &vp[0][0]);
    gl.glUniform1f(fx.u_time, time);
    gl.glUniform1i(fx.u_font, 0);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, font_texture);
    gl.glEnable(GL_BLEND);
    gl.glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.glBlendEquation(GL_FUNC_ADD);
    gl.glDisable(GL_CULL_FACE);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthMask(GL_FALSE);
    const GLsizei count = static_cast<GLsizei>(list.vertices.size());
    if (gain > 0.0f) {
        gl.glDepthFunc(GL_GREATER);  // only what the scene hides
        gl.glUniform1f(fx.u_gain, gain);
        gl.glDrawArrays(GL_TRIANGLES, 0, count);
        ++vr_fx_draw_calls;
    }
    gl.glDepthFunc(GL_LEQUAL);
    gl.glUniform1f(fx.u_gain, 1.0f);
    gl.glDrawArrays(GL_TRIANGLES, 0, count);
    ++vr_fx_draw_calls;
    gl.glDepthFunc(GL_LESS);
    gl.glDepthMask(GL_TRUE);
    gl.glDisable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glBindVertexArray(0);
    gl.glUseProgram(0);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void release_vr_effects() {
    GlFunctionTable& gl = gl_functions;
    if (fx.program) gl.glDeleteProgram(fx.program);
    if (fx.vao) gl.glDeleteVertexArrays(1, &fx.vao);
    if (fx.vbo) gl.glDeleteBuffers(1, &fx.vbo);
    fx = FxProgram{};
}
