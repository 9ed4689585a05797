#include "render/gravity_pass.h"

#include <algorithm>
#include <cmath>

#include "render/camera.h"
#include "render/mesh_passes.h"
#include "render/overlay_lines.h"
#include "render/splat_pick.h"
#include "render/splat_renderer.h"
#include "scene/bounds.h"

GravityPassInputs gravity_pass_inputs;

namespace {

bool bounds_set(const glm::vec3& lo, const glm::vec3& hi) { return lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z; }

float largest_extent(const glm::vec3& lo, const glm::vec3& hi) {
    if (!bounds_set(lo, hi)) return 0.0f;
    const glm::vec3 d = hi - lo;
    return std::max({d.x, d.y, d.z});
}

// Segments from each centre along the vector of the same index.
void pose_ticks(const std::vector<glm::vec3>& centres, const std::vector<glm::vec3>& vectors, float length,
                std::vector<glm::vec3>& out) {
    const size_t n = std::min(centres.size(), vectors.size());
    for (size_t i = 0; i < n; ++i) {
        out.push_back(centres[i]);
        out.push_back(centres[i] + length * vectors[i]);
    }
}

void draw_on_top(const std::vector<glm::vec3>& segments, const glm::vec4& colour, int32_t w, int32_t h) {
    if (!segments.empty()) draw_lines(main_splat_renderer, segments, colour, main_camera, w, h, false);
}

}  // namespace

float gravity_patch_half_size(const glm::vec3& lo, const glm::vec3& hi) {
    return std::max(1.0f, 0.6f * largest_extent(lo, hi));
}

float camera_pose_line_length(const glm::vec3& lo, const glm::vec3& hi) {
    return std::max(0.05f, 0.01f * largest_extent(lo, hi));
}

GravitySegments gravity_segments(const GravityPassInputs& in, const glm::vec3& lo, const glm::vec3& hi) {
    GravitySegments out;
    const float nl = glm::length(in.normal);
    if (in.plane_shown && nl > 1e-12f && std::isfinite(nl)) {
        const glm::vec3 n = in.normal / nl;
        const float e = gravity_patch_half_size(lo, hi);
        out.plane = plane_grid_segments(in.point, n, e, 0.99f);
        out.arrow = {in.point, in.point + 0.25f * e * n};
    }
    if (in.poses_shown) {
        for (size_t i = 1; i < in.camera_centres.size(); ++i) {
            out.path.push_back(in.camera_centres[i - 1]);
            out.path.push_back(in.camera_centres[i]);
        }
        const float length = camera_pose_line_length(lo, hi);
        pose_ticks(in.camera_centres, in.camera_ups, length, out.ups);
        pose_ticks(in.camera_centres, in.camera_rights, length, out.rights);
    }
    return out;
}

void draw_gravity_pass(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    const GravityPassInputs& in = gravity_pass_inputs;
    if (!in.plane_shown && !in.poses_shown) return;
    const GravitySegments s = gravity_segments(in, scene_bounds_cache.min, scene_bounds_cache.max);
    draw_on_top(s.plane, kGravityPlaneColour, w, h);
    draw_on_top(s.arrow, kGravityArrowColour, w, h);
    draw_on_top(s.path, kCameraPathColour, w, h);
    draw_on_top(s.ups, kCameraUpColour, w, h);
    draw_on_top(s.rights, kCameraRightColour, w, h);
}
