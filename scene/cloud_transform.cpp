#include "scene/cloud_transform.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <glm/gtc/quaternion.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "analysis/analysis.h"
#include "platform/status_message.h"
#include "render/splat_renderer.h"
#include "scene/bounds.h"
#include "scene/transforms.h"

bool cloud_transform_changed(const SceneCloud& c) {
    return glm::length(c.editPos - c.bakedPos) > 1e-7f || glm::length(c.editEuler - c.bakedEuler) > 1e-5f ||
           std::fabs(c.editScale - c.bakedScale) > 1e-6f;
}

CloudDelta cloud_transform_delta(const SceneCloud& c) {
    CloudDelta d;
    d.rotation = euler_degrees_to_matrix(c.editEuler) * glm::transpose(euler_degrees_to_matrix(c.bakedEuler));
    d.scale = std::max(0.0001f, c.editScale) / std::max(0.0001f, c.bakedScale);
    d.offset = c.editPos - c.bakedPos;
    return d;
}

glm::vec3 cloud_centre(const SceneCloud& c) {
    if (c.hasPivot) return glm::vec3(c.matrix * glm::vec4(c.pivot, 1.0f));
    return 0.5f * (c.boundsMin + c.boundsMax);
}

glm::mat4 edit_transform_matrix(const SceneCloud& c) {
    if (!cloud_transform_changed(c)) return glm::mat4(1.0f);
    glm::vec3 centre = cloud_centre(c);
    CloudDelta d = cloud_transform_delta(c);
    glm::mat4 m(d.rotation * d.scale);
    m[3] = glm::vec4(centre + d.offset - glm::mat3(m) * centre, 1.0f);
    return m;
}

bool set_cloud_transform_from_matrix(int32_t index, const glm::mat4& m, bool bake) {
    if (index < 0 || static_cast<size_t>(index) >= scene_clouds.size()) return false;
    SceneCloud& c = scene_clouds[static_cast<size_t>(index)];
    glm::mat3 a(m);
    float det = glm::determinant(a);
    // A layer carries one positive uniform scale and a rotation. A mirror
    // (negative determinant) would turn the cube root and the Euler angles
    // into garbage, and a collapsed matrix has no rotation to recover.
    if (!(det > 0.0f) || !std::isfinite(det)) {
        post_toast("Mirrored or flattened transforms cannot be applied to a point cloud");
        return false;
    }
    float s = std::cbrt(std::max(1e-12f, det));
    glm::mat3 r = a / s;
    glm::vec3 centre = cloud_centre(c);
    glm::vec3 t(m[3]);
    c.editPos = c.bakedPos + a * centre + t - centre;
    c.editEuler = matrix_to_euler_degrees(r * euler_degrees_to_matrix(c.bakedEuler));
    c.editScale = s * c.bakedScale;
    if (bake && cloud_transform_changed(c)) bake_cloud_transform(index);
    return true;
}

void rotate_splat_sh(SplatSet& set, const glm::mat3& rotation, size_t first, size_t last) {
    if (set.sh.empty() || set.shDegree < 1) return;
    last = std::min(last, set.sh.size());
    if (first >= last) return;
    const ShRotation bands = build_sh_rotation(rotation);
    const int32_t degree = set.shDegree;
    tbb::parallel_for(tbb::blocked_range<size_t>(first, last, 4096), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) rotate_sh_coefficients(set.sh[i], degree, bands);
    });
}

void transform_splat_range(SplatSet& set, size_t first, size_t count, const glm::mat3& rotation, float scale,
                           const glm::vec3& centre, const glm::vec3& offset) {
    size_t end = std::min(set.splats.size(), first + count);
    if (first >= end) return;
    const glm::quat q = glm::normalize(glm::quat_cast(rotation));
    const glm::mat3 sr = rotation * scale;
    const glm::vec3 shift = centre + offset;
    SplatRecord* data = set.splats.data();
    tbb::parallel_for(tbb::blocked_range<size_t>(first, end, 16384), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
            SplatRecord& sp = data[i];
            sp.position = sr * (sp.position - centre) + shift;
            sp.scale *= scale;
            glm::quat rq(sp.rotation.w, sp.rotation.x, sp.rotation.y, sp.rotation.z);
            glm::quat out = q * rq;
            sp.rotation = glm::vec4(out.x, out.y, out.z, out.w);
        }
    });
}

void bake_cloud_transform(int32_t index) {
    scene_modified = true;
    if (index < 0 || static_cast<size_t>(index) >= scene_clouds.size()) return;
    SceneCloud& c = scene_clouds[static_cast<size_t>(index)];
    if (!cloud_transform_changed(c) || c.splatCount == 0) return;

    update_cloud_bounds(c);
    const glm::vec3 centre = cloud_centre(c);
    const glm::mat4 edit = edit_transform_matrix(c);
    const CloudDelta d = cloud_transform_delta(c);
    c.matrix = edit * c.matrix;

    // The renderer's sort thread may be reading the store, so the change is
    // made on a copy that replaces it in one piece.
    SplatSet copy = main_splat_renderer.store;
    size_t first = c.firstSplat;
    size_t count = std::min<size_t>(c.splatCount, copy.splats.size() > first ? copy.splats.size() - first : 0);
    rotate_splat_sh(copy, d.rotation, first, first + count);
    transform_splat_range(copy, first, count, d.rotation, d.scale, centre, d.offset);
    set_splats(main_splat_renderer, std::move(copy));
    clear_deviation_colouring();
    ++edit_generation;
    point_masks_dirty = true;

    c.bakedPos = c.editPos;
    c.bakedEuler = c.editEuler;
    c.bakedScale = c.editScale;
    c.splatsTransformed = true;

    update_cloud_bounds(c);
    update_scene_bounds_cache();
}
