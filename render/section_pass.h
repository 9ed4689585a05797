#pragma once
// The section tool's share of the scene pass: the caps that fill closed CAD
// solids where the section cuts them (drawn with the stencil buffer right
// after the opaque meshes), and the cut outline and section frame among the
// overlay lines. The section itself lives above the renderer; the frame loop
// fills section_pass_inputs from it each frame. Main thread, context current.
//
//   frame loop: section tool -> section_pass_inputs
//   draw_scene: opaque meshes -> draw_section_cut -> ... -> overlay lines
//               -> draw_section_overlay_lines

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

struct SectionPassInputs {
    // Caps are drawn: the section is on, its caps option is on and the point
    // edit tool is closed.
    bool caps = false;
    glm::vec3 cap_colour{0.85f, 0.30f, 0.22f};
    // The section's clipping planes (n, d), a point kept where n . p >= d,
    // and per plane the two triangles (six points) that cover its face.
    std::vector<glm::vec4> planes;
    std::vector<glm::vec3> cap_triangles;
    // The cut outline (two points per segment), empty when not drawn, and
    // the section's frame (the plane's square or the box's edges), empty when
    // the panel is closed or overlays are hidden.
    std::vector<glm::vec3> outline;
    std::vector<glm::vec3> frame;
};
extern SectionPassInputs section_pass_inputs;

// Counters of the last frame, for tests: how many caps were drawn.
struct SectionPassStats {
    uint32_t caps_drawn = 0;
};
extern SectionPassStats section_pass_stats;

// The caps, one clipping plane at a time: each visible, opaque model with a
// GPU layer is drawn clipped by the plane with colour and depth writes off,
// inverting the stencil on every fragment, so the stencil is odd where the
// view ray enters a closed solid through the cut; the cap is then filled in
// the cap colour only there, without depth test and without depth writes.
// Clears the bound framebuffer's stencil itself; ends with depth test on
// (LESS) and depth writes on. Nothing when section_pass_inputs.caps is off.
void draw_section_cut(const glm::mat4& view, const glm::mat4& projection, int32_t width, int32_t height);

// The outline pulled 0.2 % of its distance towards the eye and drawn
// depth-tested in near black, so surfaces in front hide it and the cut
// faces do not; then the frame on top in light blue.
void draw_section_overlay_lines(int32_t width, int32_t height);

// The outline's points moved towards eye by 0.2 % of their distance.
std::vector<glm::vec3> pulled_towards_eye(const std::vector<glm::vec3>& points, const glm::vec3& eye);
