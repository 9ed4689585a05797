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

// Segments from each centre along the unit form of the vector of the same
// index.
void pose_lines(const std::vector<glm::vec3>& centres, const std::vector<glm::vec3>& vectors, float length,
                std::vector<glm::vec3>& out) {
    const size_t n = std::min(centres.size(), vectors.size());
    for (size_t i = 0; i < n; ++i) {
        const float l = glm::length(vectors[i]);
        if (!(l > 1e-12f) || !std::isfinite(l)) continue;
        out.push_back(centres[i]);
        out.push_back(centres[i] + vectors[i] / l * length);
    }
}

}  // namespace

float gravity_patch_half_size(const glm::vec3& lo, const glm::vec3& hi) {
    const float e = largest_extent(lo, hi);
    return e > 0.0f ? 0.6f * e : 1.0f;
}

float camera_pose_line_length(const glm::vec3& lo, const glm::vec3& hi) {
    return std::max(0.05f, 0.03f * largest_extent(lo, hi));
}

GravitySegments gravity_segments(const GravityPassInputs& in, const glm::vec3& lo, const glm::vec3& hi) {
    GravitySegments out;
    const float nl = glm::length(in.normal);
    if (in.plane_shown && nl > 1e-12f && std::isfinite(nl)) {
        const glm::vec3 n = in.normal / nl;
        glm::vec3 centre = in.point;
        if (bounds_set(lo, hi)) {
            const glm::vec3 middle = (lo + hi) * 0.5f;
            centre = middle - glm::dot(middle - in.point, n) * n;
        }
        out.plane = plane_grid_segments(centre, n, gravity_patch_half_size(lo, hi), 0.99f);
    }
    if (in.poses_shown) {
        for (size_t i = 1; i < in.camera_centres.size(); ++i) {
            out.path.push_back(in.camera_centres[i - 1]);
            out.path.push_back(in.camera_centres[i]);
        }
        const float length = camera_pose_line_length(lo, hi);
        pose_lines(in.camera_centres, in.camera_ups, length, out.ups);
        pose_lines(in.camera_centres, in.camera_rights, length, out.rights);
    }
    return out;
}

void draw_gravity_pass(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0 || mesh_pass_inputs.hide_overlays != 0) return;
    const GravityPassInputs& in = gravity_pass_inputs;
    if (!in.plane_shown && !in.poses_shown) return;
    const GravitySegments s = gravity_segments(in, scene_bounds_cache.min, scene_bounds_cache.max);
    SplatRenderer& r = main_splat_renderer;
    // The patch lies in the scene: CAD surfaces in front of it hide it.
    if (!s.plane.empty()) draw_lines(r, s.plane, kGravityPlaneColour, main_camera, w, h, true);
    if (!s.path.empty()) draw_lines(r, s.path, kCameraPathColour, main_camera, w, h, false);
    if (!s.ups.empty()) draw_lines(r, s.ups, kCameraUpColour, main_camera, w, h, false);
    if (!s.rights.empty()) draw_lines(r, s.rights, kCameraRightColour, main_camera, w, h, false);
}
