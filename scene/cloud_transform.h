#pragma once
// Moving, turning and scaling a point-cloud or splat layer. Edits go into
// the layer's pending edit transform first (editPos, editEuler, editScale);
// its effective matrix is edit_transform_matrix x matrix. Baking folds the
// pending difference into the splats of the shared store, so that saving,
// exporting and point tools see the moved splats. Main thread only.

#include <cstdint>

#include <glm/glm.hpp>

#include "scene/scene.h"
#include "scene/splat.h"

// Edit differs from baked: position by more than 1e-7, the Euler triple by
// more than 1e-5 degrees, scale by more than 1e-6.
bool cloud_transform_changed(const SceneCloud& cloud);

// The pending edit relative to the baked transform.
struct CloudDelta {
    glm::mat3 rotation{1.0f};  // R(editEuler) x transpose(R(bakedEuler))
    float scale = 1.0f;        // editScale / bakedScale, both floored at 0.0001
    glm::vec3 offset{0.0f};    // editPos - bakedPos
};
CloudDelta cloud_transform_delta(const SceneCloud& cloud);

// matrix x pivot when a pivot is set, else the middle of the bounds.
glm::vec3 cloud_centre(const SceneCloud& cloud);

// T(c + d) (s R) T(-c) about the centre c; identity when nothing is pending.
glm::mat4 edit_transform_matrix(const SceneCloud& cloud);

// Sets the layer's edit so that it applies M relative to its baked state
// (a gizmo delta, or a stored matrix times the inverse of the layer's
// matrix), and bakes it when bake is set. A mirroring or collapsing M
// (determinant not above zero) cannot be expressed as a layer's uniform scale
// and rotation: it is refused with a status message, nothing changes, and
// the result is false.
bool set_cloud_transform_from_matrix(int32_t index, const glm::mat4& m, bool bake);

// Folds the layer's pending edit into its splats: copies the whole store,
// moves, scales and turns the layer's splats (and their view-dependent
// colour) in the copy (transformed_splat_copy) and puts the copy in place of
// the store (replace_scene_splats). Sets
// scene_modified in every case; does nothing more for an invalid index, an
// unchanged transform or an empty layer.
void bake_cloud_transform(int32_t index);

// Rotates the view-dependent colour blocks first .. last - 1 of the set by R,
// in parallel; nothing when the set has none.
void rotate_splat_sh(SplatSet& set, const glm::mat3& rotation, size_t first, size_t last);

// Applies the similarity p -> s R (p - c) + c + d to splats first ..
// first + count - 1 of the set: positions, the three scales and the
// rotation quaternions (q r, q the unit quaternion of R). Runs on all cores.
void transform_splat_range(SplatSet& set, size_t first, size_t count, const glm::mat3& rotation, float scale,
                           const glm::vec3& centre, const glm::vec3& offset);

// A copy of the set in which splats first .. first + count - 1 (clamped to
// the set) are moved as transform_splat_range moves them and their
// view-dependent colour blocks are turned as rotate_splat_sh turns them; the
// rest is copied unchanged. Built in one parallel pass over fresh buffers,
// piece splats at a time (0: the default); the piece size changes only the
// speed, never the result.
SplatSet transformed_splat_copy(const SplatSet& set, size_t first, size_t count, const glm::mat3& rotation, float scale,
                                const glm::vec3& centre, const glm::vec3& offset, size_t piece = 0);
