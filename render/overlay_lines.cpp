/*
 * Builds wireframe shapes as flat lists of world-space points, two per segment, and draws each
 * list in a single colour through draw_on_top. draw_scene_overlay_lines is the way in: it reads
 * the pass inputs, decides which overlays are due and calls the helpers, which take their shapes
 * from the clip state mirror and the selected cloud layers. The corner numbering is shared by
 * box_corners, the crop box loop and kEdges, so these must change together.
 */
#include "render/overlay_lines.h"

#include <algorithm>
#include <cmath>

#include <GLFW/glfw3.h>

#include "render/camera.h"
#include "render/clip_state.h"
#include "render/gravity_pass.h"
#include "render/mesh_passes.h"
#include "render/section_pass.h"
#include "render/splat_pick.h"
#include "render/splat_renderer.h"
#include "scene/bounds.h"
#include "scene/cloud_transform.h"
#include "scene/scene.h"
#include "scene/selection.h"

#include "render/scene_pass.h"

namespace {

constexpr float kTwoPi = 6.28318531f;
// The two indices of a pair differ in exactly one bit: the first four edges run along x, the next
// four along y, the last four along z. {4, 6} is 100 and 110 in binary, so only y changes.
constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                               {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

const glm::vec4 kCropColour{1.0f, 0.55f, 0.0f, 1.0f};
const glm::vec4 kClipGridColour{0.2f, 0.65f, 1.0f, 0.55f};
const glm::vec4 kClipArrowColour{0.0f, 1.0f, 0.9f, 1.0f};

// Falls back to +Y when the length is 1e-6 or less, so a zero normal or axis does not divide by
// zero and spread NaN through the points.
glm::vec3 unit_or_y(const glm::vec3& v) {
    const float l = glm::length(v);
    return l > 1e-6f ? v / l : glm::vec3(0.0f, 1.0f, 0.0f);
}

void draw_on_top(const std::vector<glm::vec3>& segments, const glm::vec4& colour, int32_t w, int32_t h) {
    if (segments.empty()) return;
    draw_lines(main_splat_renderer, segments, colour, main_camera, w, h, false);
}

void draw_selected_layer_boxes(int32_t w, int32_t h) {
    for (const ItemRef& ref : selected_items()) {
        if (ref.kind != ItemKind::cloud || ref.object < 0 || size_t(ref.object) >= scene_clouds.size()) continue;
        const SceneCloud& layer = scene_clouds[size_t(ref.object)];
        const glm::vec3 c = cloud_centre(layer);
        const CloudDelta d = cloud_transform_delta(layer);
        std::array<glm::vec3, 8> corners = box_corners(layer.boundsMin, layer.boundsMax);
        // Applies the layer's pending edit about its centre, then adds the offset. With no
        // rotation, scale 2 and offset (1, 0, 0), a corner 1 unit right of the centre ends 3 units
        // right of it. Moving all eight corners, not just min and max, lets the box turn with the
        // layer.
        for (glm::vec3& p : corners) p = d.rotation * (p - c) * d.scale + c + d.offset;
        draw_on_top(box_edge_segments(corners), glm::vec4(scene_highlight.color, 1.0f), w, h);
    }
}

void draw_edit_tool_shapes(int32_t w, int32_t h) {
    const ClipState& clip = clip_state_mirror;
    if (clip.crop_on) {
        std::array<glm::vec3, 8> corners;
        for (int k = 0; k < 8; ++k) {
            // e holds halves, so crop_size is the full edge length: 0.6 puts the corners 0.3 from
            // the centre. The size is applied before the rotation and so runs along the box's own
            // axes.
            const glm::vec3 e((k & 1) ? 0.5f : -0.5f, (k & 2) ? 0.5f : -0.5f, (k & 4) ? 0.5f : -0.5f);
            corners[size_t(k)] = clip.crop_rotation * (clip.crop_size * e) + clip.crop_centre;
        }
        draw_on_top(box_edge_segments(corners), kCropColour, w, h);
    }
    if (clip.plane_on) {
        const glm::vec3 n = unit_or_y(clip.plane_normal);
        // The grid is centred on the plane's point nearest the world origin, not on the scene.
        const glm::vec3 p = n * clip.plane_offset;
        // An extent of 5 gives a half-size of 3; without a scene the floor of 1 still leaves a
        // visible grid.
        const float e = std::max(1.0f, 0.6f * scene_largest_extent());
        draw_on_top(plane_grid_segments(p, n, e, 0.99f), kClipGridColour, w, h);
        draw_on_top({p, p + 0.25f * e * n}, kClipArrowColour, w, h);
    }
    if (clip.cylinder_on)
        draw_on_top(cylinder_segments(clip.cylinder_centre, clip.cylinder_axis, clip.cylinder_radius,
                                      clip.cylinder_height),
                    kCropColour, w, h);
}

}  // namespace

std::array<glm::vec3, 8> box_corners(const glm::vec3& min, const glm::vec3& max) {
    std::array<glm::vec3, 8> c;
    for (int k = 0; k < 8; ++k)
        c[size_t(k)] = {(k & 1) ? max.x : min.x, (k & 2) ? max.y : min.y, (k & 4) ? max.z : min.z};
    return c;
}

std::vector<glm::vec3> box_edge_segments(const std::array<glm::vec3, 8>& corners) {
    std::vector<glm::vec3> out;
    out.reserve(24);
    for (const auto& e : kEdges) {
        out.push_back(corners[size_t(e[0])]);
        out.push_back(corners[size_t(e[1])]);
    }
    return out;
}

void plane_axes(const glm::vec3& n, float threshold, glm::vec3& u, glm::vec3& v) {
    // h must not be parallel to n, or the cross product is zero and normalising it gives NaN. For
    // n = +Z, h is +Y, which makes u = -X and v = -Y.
    const glm::vec3 h = std::abs(n.y) >= threshold ? glm::vec3(1.0f, 0.0f, 0.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
    u = glm::normalize(glm::cross(n, h));
    v = glm::normalize(glm::cross(n, u));
}

std::vector<glm::vec3> plane_grid_segments(const glm::vec3& p, const glm::vec3& n, float e, float threshold) {
    glm::vec3 u, v;
    plane_axes(n, threshold, u, v);
    std::vector<glm::vec3> out;
    out.reserve(44);
    // Each turn adds one line along u and one along v, 0.2 e apart: with e = 2 the offsets run
    // from -2 to 2 in steps of 0.4.
    for (int i = -5; i <= 5; ++i) {
        const float o = float(i) / 5.0f * e;
        out.push_back(p + o * v - e * u);
        out.push_back(p + o * v + e * u);
        out.push_back(p + o * u - e * v);
        out.push_back(p + o * u + e * v);
    }
    return out;
}

std::vector<glm::vec3> cylinder_segments(const glm::vec3& centre, const glm::vec3& axis, float radius, float height) {
    const glm::vec3 a = unit_or_y(axis);
    glm::vec3 u, v;
    plane_axes(a, 0.9f, u, v);
    const float hh = height * 0.5f;
    auto ring_point = [&](const glm::vec3& c, float theta) {
        return c + (u * std::cos(theta) + v * std::sin(theta)) * radius;
    };
    std::vector<glm::vec3> out;
    out.reserve(144);
    for (const glm::vec3& c : {centre + a * hh, centre - a * hh})
        for (int j = 0; j < 32; ++j) {
            // Neighbouring segments repeat their shared point because the list holds separate
            // pairs, not a strip. The last one ends at a full turn, which closes the ring.
            out.push_back(ring_point(c, kTwoPi * float(j) / 32.0f));
            out.push_back(ring_point(c, kTwoPi * float(j + 1) / 32.0f));
        }
    // The side lines stand 45 degrees apart, at every fourth ring point, so they meet both rings
    // at a vertex.
    for (int k = 0; k < 8; ++k) {
        const float theta = kTwoPi * float(k) / 8.0f;
        out.push_back(ring_point(centre - a * hh, theta));
        out.push_back(ring_point(centre + a * hh, theta));
    }
    return out;
}

float scene_largest_extent() {
    // The clamp makes bounds with min above max count as zero extent instead of a negative one.
    const glm::vec3 d = glm::max(scene_bounds_cache.max - scene_bounds_cache.min, glm::vec3(0.0f));
    return std::max({d.x, d.y, d.z});
}

std::vector<glm::vec3> clash_point_crosses(const std::vector<glm::vec3>& points, const glm::vec3& eye) {
    std::vector<glm::vec3> out;
    out.reserve(points.size() * 6);
    for (const glm::vec3& p : points) {
        const float s = 0.004f * glm::length(p - eye);
        for (const glm::vec3& d : {glm::vec3(s, 0.0f, 0.0f), glm::vec3(0.0f, s, 0.0f), glm::vec3(0.0f, 0.0f, s)}) {
            out.push_back(p - d);
            out.push_back(p + d);
        }
    }
    return out;
}

void draw_scene_overlay_lines(int32_t w, int32_t h) {
    // draw_scene makes this call outside its own size check, so an empty window has to be caught
    // here.
    if (w <= 0 || h <= 0) return;
    const bool hide_overlays = mesh_pass_inputs.hide_overlays != 0;
    if (!scene_pass_inputs.live_clash_points.empty()) {
        // An orange that pulses at 10 radians a second.
        const float pulse = 0.5f + 0.5f * std::sin(10.0f * float(glfwGetTime()));
        // pulse runs from 0 to 1, so green swings between 0.15 and 0.35 while red and blue stay
        // fixed.
        draw_on_top(clash_point_crosses(scene_pass_inputs.live_clash_points, main_camera.eye),
                    glm::vec4(1.0f, 0.15f + 0.2f * pulse, 0.1f, 1.0f), w, h);
    }
    draw_section_overlay_lines(w, h);  // the frame loop leaves the frame out while overlays are hidden
    if (!hide_overlays) draw_selected_layer_boxes(w, h);
    if (scene_pass_inputs.point_edit_mode && !hide_overlays) draw_edit_tool_shapes(w, h);
    draw_gravity_pass(w, h);  // the plane and the camera poses, in stills too
}
