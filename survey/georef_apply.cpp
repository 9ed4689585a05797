/*
 * Moves the global scene state through a similarity or a uniform scale about the origin. Each
 * function first builds the transformed splats as a copy of the live store, then rewrites the
 * globals that hold positions, directions and lengths, and only then swaps the copy in. The
 * closing steps mark the clouds and the point masks, fit the deleted mask to the new store and
 * raise edit_generation once, so the mask fit has to follow the swap.
 */
#include "survey/georef_apply.h"

#include <algorithm>
#include <cmath>

#include "analysis/point_edit.h"
#include "render/camera.h"
#include "scene/bounds.h"
#include "scene/cloud_transform.h"
#include "scene/point_masks.h"
#include "scene/scene.h"
#include "scene/splat_store.h"
#include "scene/transforms.h"
#include "survey/calibration.h"

namespace {

// The box of the eight mapped corners of (lo, hi); an empty box stays empty.
void map_box(const glm::mat4& m, glm::vec3& lo, glm::vec3& hi) {
    // An empty box is known by its x range alone. Mapping its inverted corners would turn it into
    // a real box, since the minimum and maximum below sort them.
    if (hi.x < lo.x) return;
    glm::vec3 nlo(1e30f), nhi(-1e30f);
    for (int i = 0; i < 8; ++i) {
        const glm::vec3 c((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
        const glm::vec3 p = glm::vec3(m * glm::vec4(c, 1.0f));
        nlo = glm::min(nlo, p);
        nhi = glm::max(nhi, p);
    }
    lo = nlo;
    hi = nhi;
}

// The deleted-point mask keeps one bit per splat of the store.
void fit_deleted_mask() {
    // A mask that already has the right length keeps its bits; otherwise clearing before resizing
    // stops old bits from carrying over to other splats.
    if (deleted_point_mask.size() != scene_splats.splats.size()) {
        deleted_point_mask.clear();
        deleted_point_mask.resize(scene_splats.splats.size());
    }
}

}  // namespace

void apply_georef_transform(const SimilarityFit& fit) {
    scene_modified = true;
    if (!fit.valid) return;
    const float s = fit.scale;
    const glm::mat3& r = fit.rotation;
    const glm::vec3& t = fit.translation;
    glm::mat4 m(s * r);
    m[3] = glm::vec4(t, 1.0f);
    auto map = [&](const glm::vec3& p) { return s * (r * p) + t; };

    for (SceneCloud& cloud : scene_clouds) cloud.matrix = m * cloud.matrix;

    // Positions, scales, quaternions (R on the left) and view-dependent colour.
    SplatSet next = transformed_splat_copy(scene_splats, 0, scene_splats.splats.size(), r, s, glm::vec3(0.0f), t);

    ViewportCamera& cam = main_camera;
    cam.eye = map(cam.eye);
    cam.target = map(cam.target);
    cam.distance *= s;
    const glm::vec3 to_target = cam.target - cam.eye;
    if (glm::length(to_target) > 0.0f) cam.direction = glm::normalize(to_target);
    const glm::vec3 up = r * cam.up;
    if (glm::length(up) > 0.0f) {
        // The rotated up is made perpendicular to the view direction again. If the two are
        // parallel the cross product is zero and the old up stays, as normalising zero would give
        // NaN.
        const glm::vec3 right = glm::cross(cam.direction, glm::normalize(up));
        if (glm::length(right) > 0.0f) cam.up = glm::normalize(glm::cross(glm::normalize(right), cam.direction));
    }
    cam.near = cam.distance * 0.001f;
    cam.far = cam.distance * 100.0f;

    map_box(m, scene_bounds_cache.min, scene_bounds_cache.max);

    crop_box_center = map(crop_box_center);
    crop_box_size *= s;
    crop_cyl_center = map(crop_cyl_center);
    crop_cyl_axis = r * crop_cyl_axis;
    crop_cyl_radius *= s;
    crop_cyl_height *= s;
    // n . x = d stays in place: n' = R n, d' = n' . t + s d.
    glm::vec3 n = crop_plane_normal;
    if (glm::length(n) > 1e-6f) n = glm::normalize(n);
    n = r * n;
    if (glm::length(n) > 1e-6f) n = glm::normalize(n);
    crop_plane_normal = n;
    // This needs the unit normal and takes the old offset as a distance along it: normal (2, 0, 0)
    // with offset 3, turned 90 degrees about z, scaled by 2 and moved by (500, 300, 10), gives
    // normal (0, 1, 0) and offset 300 + 6 = 306.
    crop_plane_offset = glm::dot(n, t) + s * crop_plane_offset;

    CalibrationState& cal = calibration;
    for (glm::vec3& p : cal.reference_points) p = map(p);
    for (DistancePair& pair : cal.pairs) {
        pair.point_a = map(pair.point_a);
        pair.point_b = map(pair.point_b);
    }
    for (ControlPoint& cp : cal.control_points)
        if (cp.set) cp.model = map(cp.model);

    const glm::mat3 sr = s * r;
    for (SceneCloud& cloud : scene_clouds) {
        map_box(m, cloud.boundsMin, cloud.boundsMax);
        // The translation is left out here, so a zero value stays zero; cloud.matrix carries the
        // translation.
        cloud.editPos = sr * cloud.editPos;
        cloud.bakedPos = sr * cloud.bakedPos;
    }

    replace_scene_splats(std::move(next));
    transform_all_models(m);
    for (SceneCloud& cloud : scene_clouds) cloud.splatsTransformed = true;
    update_scene_bounds_cache();
    point_masks_dirty = true;
    fit_deleted_mask();
    ++edit_generation;
}

void apply_known_distance_scale(float f) {
    scene_modified = true;
    // Written as a negated test so that NaN is turned away too.
    if (!(f > 0.0f) || f == 1.0f) return;

    SplatSet next = scene_splats;
    for (SplatRecord& rec : next.splats) {
        rec.position *= f;
        rec.scale *= f;
    }

    ViewportCamera& cam = main_camera;
    cam.target *= f;
    cam.distance *= f;
    // Scaling about the origin leaves the view direction alone, so the eye is rebuilt from the
    // scaled target and distance.
    cam.eye = cam.target - cam.distance * cam.direction;
    cam.near = cam.distance * 0.001f;
    cam.far = cam.distance * 100.0f;

    if (scene_bounds_cache.max.x >= scene_bounds_cache.min.x) {
        scene_bounds_cache.min *= f;
        scene_bounds_cache.max *= f;
    }

    crop_box_center *= f;
    crop_box_size *= f;
    crop_cyl_center *= f;
    crop_cyl_radius *= f;
    crop_cyl_height *= f;
    crop_plane_offset *= f;

    CalibrationState& cal = calibration;
    for (glm::vec3& p : cal.reference_points) p *= f;
    for (DistancePair& pair : cal.pairs) {
        pair.point_a *= f;
        pair.point_b *= f;
    }

    // Going through mat3 leaves 1 in the last corner; glm::mat4(f) would put f there and cancel
    // the scale in homogeneous coordinates.
    const glm::mat4 sm = glm::mat4(glm::mat3(f));
    for (SceneCloud& cloud : scene_clouds) {
        if (cloud.boundsMax.x >= cloud.boundsMin.x) {
            cloud.boundsMin *= f;
            cloud.boundsMax *= f;
        }
        cloud.editPos *= f;
        cloud.bakedPos *= f;
        cloud.matrix = sm * cloud.matrix;
    }

    replace_scene_splats(std::move(next));
    transform_all_models(sm);
    for (SceneCloud& cloud : scene_clouds) cloud.splatsTransformed = true;
    point_masks_dirty = true;
    fit_deleted_mask();
    ++edit_generation;
}
