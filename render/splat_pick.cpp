/*
 * Picks splats by scanning the renderer's current draw order on the CPU, and draws single-colour
 * lines and triangles over the scene. The picks read only the front list and the positions, so a
 * splat absent from the current order cannot be hit. Two picks share a narrow cone test around a
 * ray and differ in how they choose among its candidates, while the third compares projected pixel
 * distances. The drawing functions trim the point list, set depth and blend state, then hand over
 * to one upload-and-draw helper that refills a shared vertex buffer on each call.
 */
#include "render/splat_pick.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/type_ptr.hpp>

#include "render/camera.h"
#include "render/gl_functions.h"
#include "render/splat_renderer.h"

namespace {

// Nearer splats are skipped, which also keeps the division by the distance away from zero.
constexpr float kMinPickDistance = 0.001f;
constexpr float kPickCosine = 0.99939f;  // cos(2 degrees)

struct Candidate {
    float dist;
    float cosine;
    int32_t index;
};

glm::mat4 view_projection(const ViewportCamera& camera, int32_t w, int32_t h) {
    // A height of zero or less falls back to a square aspect instead of dividing by it.
    const float aspect = h > 0 ? float(w) / float(h) : 1.0f;
    return camera_projection(camera, aspect) * camera_view(camera);
}

// Calls keep(candidate) for every drawn splat within the cone of the ray.
template <typename Keep>
void for_each_candidate(const SplatRenderer& r, const glm::vec3& origin, const glm::vec3& direction, Keep keep) {
    // The count and the list are separate fields, so the smaller one bounds the scan; the index
    // check below likewise guards the read of positions.
    const int32_t count = std::min<int32_t>(r.front_count, int32_t(r.front.size()));
    for (int32_t k = 0; k < count; ++k) {
        const int32_t i = r.front[size_t(k)];
        if (i < 0 || size_t(i) >= r.positions.size()) continue;
        const glm::vec3 d = r.positions[size_t(i)] - origin;
        const float dist = glm::length(d);
        // Written as a negated comparison so that a NaN distance is rejected too.
        if (!(dist >= kMinPickDistance)) continue;
        // Only the offset is normalised here, so direction must have unit length for the result to
        // be a cosine.
        const float c = glm::dot(d / dist, direction);
        if (c >= kPickCosine) keep(Candidate{dist, c, i});
    }
}

// Expects the caller to have set depth and blend state already, and used to be no larger than
// points.size().
void draw_flat(SplatRenderer& r, const std::vector<glm::vec3>& points, size_t used, GLenum mode,
               const glm::vec4& color, const ViewportCamera& camera, int32_t w, int32_t h) {
    const GlFunctionTable& gl = gl_functions;
    const glm::mat4 vp = view_projection(camera, w, h);
    gl.glBindBuffer(GL_ARRAY_BUFFER, r.flat_buffer);
    gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(used * sizeof(glm::vec3)), points.data(), GL_STREAM_DRAW);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl.glUseProgram(r.flat_program);
    gl.glUniformMatrix4fv(r.flat_vp, 1, GL_FALSE, glm::value_ptr(vp));
    gl.glUniform4fv(r.flat_color, 1, glm::value_ptr(color));
    gl.glBindVertexArray(r.flat_vao);
    gl.glDrawArrays(mode, 0, GLsizei(used));
    gl.glBindVertexArray(0);
    gl.glUseProgram(0);
}

}  // namespace

// Returns the position whose projection lies closest to pixel (x, y), with y counted down from the
// top. There is no distance limit, so a far-off splat still wins if nothing is closer; the camera
// target is returned when nothing projects.
glm::vec3 nearest_splat_on_screen(const SplatRenderer& r, const ViewportCamera& camera, float x, float y,
                                  int32_t w, int32_t h) {
    if (r.splat_count == 0) return camera.target;
    const glm::mat4 vp = view_projection(camera, w, h);
    float best = 3.4028235e38f;
    int32_t taken = -1;
    const int32_t count = std::min<int32_t>(r.front_count, int32_t(r.front.size()));
    for (int32_t k = 0; k < count; ++k) {
        const int32_t i = r.front[size_t(k)];
        if (i < 0 || size_t(i) >= r.positions.size()) continue;
        const glm::vec4 clip = vp * glm::vec4(r.positions[size_t(i)], 1.0f);
        // Points at or behind the eye plane would project mirrored, so they are dropped before the
        // divide.
        if (!(clip.w > 0.0f)) continue;
        // Maps -1..1 to 0..w: with w = 64, a projected x of 0 lands on pixel 32. The y line flips
        // the sign because clip space points up.
        const float sx = (clip.x / clip.w + 1.0f) / 2.0f * float(w) - x;
        const float sy = (1.0f - clip.y / clip.w) / 2.0f * float(h) - y;
        const float d2 = sx * sx + sy * sy;
        if (d2 < best) {
            best = d2;
            taken = i;
        }
    }
    return taken >= 0 ? r.positions[size_t(taken)] : camera.target;
}

// Prefers the first dense cluster along the ray over a lone splat floating in front of it, then
// takes the cluster's best-aligned member. On false, position and index are left untouched.
bool pick_splat_on_ray(const SplatRenderer& r, const glm::vec3& origin, const glm::vec3& direction,
                       glm::vec3& position, uint32_t& index) {
    if (r.splat_count == 0) return false;
    std::vector<Candidate> c;
    for_each_candidate(r, origin, direction, [&](const Candidate& k) { c.push_back(k); });
    if (c.empty()) return false;
    std::sort(c.begin(), c.end(), [](const Candidate& a, const Candidate& b) { return a.dist < b.dist; });

    // A group spans 3% of its first member's distance, with a floor of 0.0001. Distances 1.00,
    // 2.00, 2.03, 2.05 give a lone splat reaching 1.03, then a group of three reaching 2.06, which
    // is chosen.
    auto reach = [&](size_t g) { return c[g].dist + std::max(1e-4f, 0.03f * c[g].dist); };
    auto group_end = [&](size_t g) {
        const float r_g = reach(g);
        size_t e = g + 1;
        while (e < c.size() && c[e].dist <= r_g) ++e;
        return e;
    };
    size_t first = 0, last = 0;
    for (size_t g = 0; g < c.size();) {
        const size_t e = group_end(g);
        if (e - g >= 3) {
            first = g;
            last = e;
            break;
        }
        g = e;
    }
    // A dense group ends at 3 or later, so zero can only mean that none was found.
    if (last == 0) last = group_end(0);  // no dense group: the nearest candidates

    size_t best = first;
    for (size_t k = first + 1; k < last; ++k)
        if (c[k].cosine > c[best].cosine) best = k;
    position = r.positions[size_t(c[best].index)];
    index = uint32_t(c[best].index);
    return true;
}

// Chooses the cone candidate with the smallest distance to the plane, whatever its depth along the
// ray. The gap is a true distance only for a unit plane_normal.
bool pick_splat_on_ray_near_plane(const SplatRenderer& r, const glm::vec3& origin, const glm::vec3& direction,
                                  const glm::vec3& plane_normal, const glm::vec3& plane_point, glm::vec3& position) {
    if (r.splat_count == 0) return false;
    int32_t nearest = -1, aligned = -1;
    float nearest_gap = 0.0f, aligned_cos = kPickCosine;
    bool any = false;
    for_each_candidate(r, origin, direction, [&](const Candidate& k) {
        any = true;
        const float gap = std::fabs(glm::dot(r.positions[size_t(k.index)] - plane_point, plane_normal));
        // The first gap stored must be finite; a NaN there would make each later comparison false
        // and block closer splats.
        if (nearest < 0 ? std::isfinite(gap) : gap < nearest_gap) {
            nearest = k.index;
            nearest_gap = gap;
        }
        if (k.cosine > aligned_cos) {
            aligned = k.index;
            aligned_cos = k.cosine;
        }
    });
    if (!any) return false;
    // The best-aligned candidate serves only when no gap was finite.
    const int32_t chosen = nearest >= 0 ? nearest : aligned;
    if (chosen < 0) return false;
    position = r.positions[size_t(chosen)];
    return true;
}

void draw_lines(SplatRenderer& r, const std::vector<glm::vec3>& points, const glm::vec4& color,
                const ViewportCamera& camera, int32_t w, int32_t h, bool depth_tested) {
    // Lines take points in pairs, so an odd last point is dropped: 3 points draw one line.
    const size_t used = points.size() & ~size_t(1);
    if (used == 0 || r.flat_program == 0) return;
    const GlFunctionTable& gl = gl_functions;
    if (depth_tested) {
        gl.glEnable(GL_DEPTH_TEST);
        gl.glDepthFunc(GL_LEQUAL);
        // Tested lines are hidden by nearer depth but write none, so they cannot hide what is
        // drawn later.
        gl.glDepthMask(GL_FALSE);
    } else {
        gl.glDisable(GL_DEPTH_TEST);
    }
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    draw_flat(r, points, used, GL_LINES, color, camera, w, h);
    // Depth testing is switched on and blending off whichever branch ran, rather than restored to
    // the caller's settings.
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDisable(GL_BLEND);
    if (depth_tested) {
        gl.glDepthMask(GL_TRUE);
        gl.glDepthFunc(GL_LESS);
    }
}

namespace {
// Opaque triangles with blending off: depth-tested and depth-writing, or
// over everything without touching the depth buffer.
void draw_flat_triangle_list(SplatRenderer& r, const std::vector<glm::vec3>& points, const glm::vec4& color,
                             const ViewportCamera& camera, int32_t w, int32_t h, bool depth_tested) {
    // Leftover points that do not complete a triangle are ignored: 4 points draw one triangle.
    const size_t used = points.size() - points.size() % 3;
    if (used == 0 || r.flat_program == 0) return;
    const GlFunctionTable& gl = gl_functions;
    if (depth_tested) {
        gl.glEnable(GL_DEPTH_TEST);
        gl.glDepthFunc(GL_LEQUAL);
        gl.glDepthMask(GL_TRUE);
    } else {
        gl.glDisable(GL_DEPTH_TEST);
        gl.glDepthMask(GL_FALSE);
    }
    gl.glDisable(GL_BLEND);
    draw_flat(r, points, used, GL_TRIANGLES, color, camera, w, h);
    if (depth_tested) gl.glDepthFunc(GL_LESS);
}
}  // namespace

void draw_flat_triangles(SplatRenderer& r, const std::vector<glm::vec3>& points, const glm::vec4& color,
                         const ViewportCamera& camera, int32_t w, int32_t h) {
    draw_flat_triangle_list(r, points, color, camera, w, h, true);
}

void draw_flat_triangles_over(SplatRenderer& r, const std::vector<glm::vec3>& points, const glm::vec4& color,
                              const ViewportCamera& camera, int32_t w, int32_t h) {
    draw_flat_triangle_list(r, points, color, camera, w, h, false);
}
