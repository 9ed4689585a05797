#pragma once
// The headset's glowing effects (rays, markers, sigils, rings, trails,
// labels): each frame's triangles collected in a VrFxList and drawn in one
// upload and at most two draw calls with one small program, additively,
// optionally showing the parts hidden behind the scene faintly.
//
//   vr_fx_add_* (list) ... -> draw_vr_effects(list, vp, time, font, gain)

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

struct ImFont;

// 13 floats, the vertex buffer layout: a_pos (0), a_uv (1), a_col (2), a_prm (3).
struct VrFxVertex {
    glm::vec3 pos{0.0f};
    glm::vec2 uv{0.0f};
    glm::vec4 col{0.0f};
    glm::vec4 prm{0.0f};  // style, parameter y, parameter z, 0
};
static_assert(sizeof(VrFxVertex) == 52, "the vertex buffer's stride");

// Styles, the first element of a_prm.
enum VrFxStyle { kFxGlowDot = 0, kFxReticle, kFxSigil, kFxMenuRing, kFxGlyph, kFxRibbon, kFxSoftDisc, kFxHalo };

struct VrFxList {
    glm::vec3 eye{0.0f};  // where the viewer is, in the vertices' space
    std::vector<VrFxVertex> vertices;
};

void vr_fx_add_sprite(VrFxList& list, int style, const glm::vec3& p, float half_size, const glm::vec4& colour,
                      float param_y, float param_z);
void vr_fx_add_quad(VrFxList& list, int style, const glm::vec3& centre, const glm::vec3& u, const glm::vec3& v,
                    const glm::vec4& colour, float param_y, float param_z);
void vr_fx_add_ribbon(VrFxList& list, const std::vector<glm::vec3>& points, float width, const glm::vec4& colour,
                      float alpha_start, float alpha_end);
// One quad per visible glyph of the UI font; centred text is symmetric
// about the origin along the right axis.
void vr_fx_add_text(VrFxList& list, const ImFont* font, const std::string& text, const glm::vec3& origin,
                    const glm::vec3& right, const glm::vec3& up, float height, const glm::vec4& colour, bool centred);
// A straight glowing beam from a to b: a two-point ribbon.
void vr_fx_add_beam(VrFxList& list, const glm::vec3& a, const glm::vec3& b, float width, const glm::vec4& colour);
// A flat glowing square of half size s facing along the normal.
void vr_fx_add_box(VrFxList& list, int style, const glm::vec3& centre, const glm::vec3& normal, float half_size,
                   const glm::vec4& colour, float param_y);

// Draws the list; nothing (and no GL state touched) when it is empty.
void draw_vr_effects(const VrFxList& list, const glm::mat4& vp, float time, uint32_t font_texture, float gain);
// Frees the program and buffer (at exit).
void release_vr_effects();

// The fragment stage; a test puts a broken one here to see that a program
// that does not build is reported once and never drawn with.
extern const char* vr_fx_fragment_source;
// How many draw calls the last draw_vr_effects issued.
extern int32_t vr_fx_draw_calls;
