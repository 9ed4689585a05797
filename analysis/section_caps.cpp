/*
 * Turns the section's state into the lists the scene pass draws. fill_section_pass_inputs empties
 * every list it is handed and refills those the switches allow, so nothing from the last frame
 * stays behind. Caps and frame are computed afresh whenever they are shown, while the outline is
 * copied from section_cut_cache, which a file-local stamp (hash and time of the last build) keeps
 * from being rebuilt on each call.
 */
#include "analysis/section_caps.h"

#include <array>

#include "analysis/analysis.h"
#include "analysis/section.h"
#include "analysis/section_cut.h"
#include "render/overlay_lines.h"
#include "render/section_pass.h"
#include "scene/transforms.h"

bool section_panel_open = false;

namespace {

struct CutCacheStamp {
    bool valid = false;
    uint64_t hash = 0;
    double time = -1e30;
};
CutCacheStamp cut_cache_stamp;

constexpr double kCutRebuildSeconds = 0.08;

void push_quad(std::vector<glm::vec3>& out, const glm::vec3& c, const glm::vec3& a, const glm::vec3& b) {
    // a and b are half edges, so the quad's sides are 2a and 2b; both triangles share the diagonal
    // from p00 to p11.
    const glm::vec3 p00 = c - a - b, p10 = c + a - b, p11 = c + a + b, p01 = c - a + b;
    out.insert(out.end(), {p00, p10, p11, p00, p11, p01});
}

glm::vec3 projected_plane_point() {
    const SectionState& s = section_state;
    // With a unit normal the bracket is the signed distance from the plane: the point (1, 2, 7)
    // with normal Z and offset 0.5 is 6.5 off and lands on (1, 2, 0.5).
    return s.planePoint - s.normal * (glm::dot(s.normal, s.planePoint) - s.offset);
}

}  // namespace

std::vector<glm::vec3> section_cap_triangles() {
    const SectionState& s = section_state;
    std::vector<glm::vec3> out;
    if (s.mode != 1) {
        glm::vec3 u, v;
        plane_basis(s.normal, u, v);
        const float e = section_plane_extent();
        push_quad(out, projected_plane_point(), 2.0f * e * u, 2.0f * e * v);
        return out;
    }
    const glm::mat3 r = euler_degrees_to_matrix(s.boxEuler);
    out.reserve(36);
    for (int k = 0; k < 6; ++k) {
        // Each axis i takes two turns, the + face and then the - face, with j and l the next axes
        // wrapping round: k = 3 gives i = 1, j = 2, l = 0 and sign -1.
        const int i = k / 2, j = (i + 1) % 3, l = (i + 2) % 3;
        const float sign = (k % 2 == 0) ? 1.0f : -1.0f;
        const glm::vec3 f = s.boxCentre + sign * (s.boxSize[i] * 0.5f) * r[i];
        push_quad(out, f, (s.boxSize[j] * 0.5f) * r[j], (s.boxSize[l] * 0.5f) * r[l]);
    }
    return out;
}

std::vector<glm::vec3> section_frame_segments() {
    const SectionState& s = section_state;
    if (s.mode == 1) {
        const glm::mat3 r = euler_degrees_to_matrix(s.boxEuler);
        std::array<glm::vec3, 8> corners;
        for (int k = 0; k < 8; ++k) {
            const glm::vec3 e((k & 1) ? 0.5f : -0.5f, (k & 2) ? 0.5f : -0.5f, (k & 4) ? 0.5f : -0.5f);
            corners[size_t(k)] = s.boxCentre + r * (s.boxSize * e);
        }
        return box_edge_segments(corners);
    }
    glm::vec3 u, v;
    plane_basis(s.normal, u, v);
    const float e = section_plane_extent();
    const glm::vec3 p = s.planePoint;
    const glm::vec3 c0 = p + (u + v) * e, c1 = p + (u - v) * e, c2 = p - (u + v) * e, c3 = p + (v - u) * e;
    return {c0, c1, c1, c2, c2, c3, c3, c0};
}

bool update_section_cut_cache(double now) {
    const uint64_t hash = section_state_hash();
    CutCacheStamp& st = cut_cache_stamp;
    if (st.valid && hash == st.hash) return false;
    // A change refused here is not stamped, so the hash still differs on the next call and the
    // rebuild is put off, not lost.
    if (st.valid && now - st.time < kCutRebuildSeconds) return false;
    section_cut_cache = section_cut_segments();
    st = CutCacheStamp{true, hash, now};
    return true;
}

void invalidate_section_cut_cache() { cut_cache_stamp = CutCacheStamp{}; }

void fill_section_pass_inputs(SectionPassInputs& in, double now, bool show_frame) {
    const SectionState& s = section_state;
    const bool live = s.on && !point_edit_mode;
    in.caps = live && s.caps;
    in.cap_colour = s.capColour;
    in.planes.clear();
    in.cap_triangles.clear();
    if (in.caps) {
        in.planes = section_clip_planes();
        in.cap_triangles = section_cap_triangles();
    }
    in.outline.clear();
    if (live) {
        // Runs even with the outline off, because the Section panel counts the cached segments.
        update_section_cut_cache(now);
        if (s.outline) in.outline = section_cut_cache;
    }
    in.frame.clear();
    if (live && section_panel_open && show_frame) in.frame = section_frame_segments();
}
