#include "render/clip_state.h"

#include <algorithm>

#include <glm/gtc/type_ptr.hpp>

#include "render/gl_functions.h"

ClipState clip_state_mirror;

namespace {

// A zero-length direction would make every point fail (or pass) the test
// for no visible reason; (0, 1, 0) is the default the tools start from.
glm::vec3 unit_or_fallback(const glm::vec3& v) {
    float length = glm::length(v);
    return length > 1e-6f ? v / length : glm::vec3(0.0f, 1.0f, 0.0f);
}

void set_int(int32_t location, int32_t value) {
    if (location >= 0) gl_functions.glUniform1i(location, value);
}
void set_float(int32_t location, float value) {
    if (location >= 0) gl_functions.glUniform1f(location, value);
}
void set_vec3(int32_t location, const glm::vec3& value) {
    if (location >= 0) gl_functions.glUniform3fv(location, 1, glm::value_ptr(value));
}
void set_mat3(int32_t location, const glm::mat3& value) {
    if (location >= 0) gl_functions.glUniformMatrix3fv(location, 1, GL_FALSE, glm::value_ptr(value));
}

}  // namespace

int32_t clip_edit_flags(const ClipState& s) {
    return (s.crop_on ? kClipCrop : 0) | (s.plane_on ? kClipPlane : 0) | (s.slice_on ? kClipSlice : 0) |
           (s.cylinder_on ? kClipCylinder : 0) | (s.plane_natural_color ? kClipPlaneNaturalColor : 0) |
           (s.cut_away ? kClipCutAway : 0);
}

ClipUniformValues clip_uniform_values(const ClipState& s) {
    ClipUniformValues v;
    v.flags = clip_edit_flags(s);
    v.crop_rt = glm::transpose(s.crop_rotation);
    v.crop_cen = s.crop_centre;
    v.crop_size = glm::max(s.crop_size, glm::vec3(1e-6f));
    v.plane_n = unit_or_fallback(s.plane_normal);
    v.plane_d = s.plane_offset;
    v.plane_sign = s.plane_flipped ? -1.0f : 1.0f;
    v.plane_ghost = s.plane_ghost;
    v.slice_n = unit_or_fallback(s.slice_normal);
    v.slice_pt = s.slice_point;
    v.slice_eps = std::max(1e-6f, s.slice_half_thickness);
    v.cyl_cen = s.cylinder_centre;
    v.cyl_ax = unit_or_fallback(s.cylinder_axis);
    v.cyl_r2 = s.cylinder_radius * s.cylinder_radius;
    v.cyl_hh = s.cylinder_height * 0.5f;
    return v;
}

ClipUniforms get_clip_uniform_locations(uint32_t program) {
    auto at = [program](const char* name) { return gl_functions.glGetUniformLocation(program, name); };
    ClipUniforms u;
    u.edit_flags = at("u_edit_flags");
    u.crop_rt = at("u_crop_rt");
    u.crop_cen = at("u_crop_cen");
    u.crop_size = at("u_crop_size");
    u.plane_n = at("u_plane_n");
    u.plane_d = at("u_plane_d");
    u.plane_sign = at("u_plane_sign");
    u.plane_ghost = at("u_plane_ghost");
    u.slice_n = at("u_slice_n");
    u.slice_pt = at("u_slice_pt");
    u.slice_eps = at("u_slice_eps");
    u.cyl_cen = at("u_cyl_cen");
    u.cyl_ax = at("u_cyl_ax");
    u.cyl_r2 = at("u_cyl_r2");
    u.cyl_hh = at("u_cyl_hh");
    return u;
}

void apply_clip_uniforms(const ClipState& state, const ClipUniforms& u) {
    ClipUniformValues v = clip_uniform_values(state);
    set_int(u.edit_flags, v.flags);
    if (v.flags == 0) return;
    if (state.crop_on) {
        set_mat3(u.crop_rt, v.crop_rt);
        set_vec3(u.crop_cen, v.crop_cen);
        set_vec3(u.crop_size, v.crop_size);
    }
    if (state.plane_on) {
        set_vec3(u.plane_n, v.plane_n);
        set_float(u.plane_d, v.plane_d);
        set_float(u.plane_sign, v.plane_sign);
        set_float(u.plane_ghost, v.plane_ghost);
    }
    if (state.slice_on) {
        set_vec3(u.slice_n, v.slice_n);
        set_vec3(u.slice_pt, v.slice_pt);
        set_float(u.slice_eps, v.slice_eps);
    }
    if (state.cylinder_on) {
        set_vec3(u.cyl_cen, v.cyl_cen);
        set_vec3(u.cyl_ax, v.cyl_ax);
        set_float(u.cyl_r2, v.cyl_r2);
        set_float(u.cyl_hh, v.cyl_hh);
    }
}

const char* const kClipBlockGlsl = R"GLSL(
uniform int u_edit_flags;
uniform mat3 u_crop_rt;
uniform vec3 u_crop_cen;
uniform vec3 u_crop_size;
uniform vec3 u_plane_n;
uniform float u_plane_d;
uniform float u_plane_sign;
uniform float u_plane_ghost;
uniform vec3 u_slice_n;
uniform vec3 u_slice_pt;
uniform float u_slice_eps;
uniform vec3 u_cyl_cen;
uniform vec3 u_cyl_ax;
uniform float u_cyl_r2;
uniform float u_cyl_hh;

int edit_outside(vec3 pos) {
    int outside = 0;
    if ((u_edit_flags & 1) != 0) {
        vec3 local = (u_crop_rt * (pos - u_crop_cen)) / u_crop_size;
        if (any(greaterThan(abs(local), vec3(0.5)))) outside |= 1;
    }
    if ((u_edit_flags & 2) != 0 && (dot(pos, u_plane_n) - u_plane_d) * u_plane_sign < 0.0) outside |= 2;
    if ((u_edit_flags & 4) != 0 && abs(dot(pos - u_slice_pt, u_slice_n)) > u_slice_eps) outside |= 4;
    if ((u_edit_flags & 8) != 0) {
        vec3 d = pos - u_cyl_cen;
        float t = dot(d, u_cyl_ax);
        float r2 = dot(d, d) - t * t;
        if (!(abs(t) <= u_cyl_hh && r2 <= u_cyl_r2)) outside |= 8;
    }
    return outside;
}

void apply_edit(vec3 pos, inout vec3 color, inout float opacity) {
    if (u_edit_flags == 0) return;
    int outside = edit_outside(pos);
    if (outside == 0) return;
    if ((u_edit_flags & 32) != 0) {
        opacity = 0.0;
        return;
    }
    bool out_crop = (outside & 1) != 0;
    bool out_plane = (outside & 2) != 0;
    bool out_slice = (outside & 4) != 0;
    float lum = 0.21 * color.r + 0.72 * color.g + 0.07 * color.b;
    if (out_slice && !out_crop && !out_plane) {
        color = vec3(lum * 0.55 + 0.10);
        opacity *= 0.5;
    } else if (out_plane && !out_crop) {
        if ((u_edit_flags & 16) == 0) color = vec3(lum * 0.4 + 0.15);
        opacity *= u_plane_ghost;
    } else {
        color = vec3(lum * 0.4 + 0.15);
        opacity *= 0.18;
    }
}
)GLSL";
