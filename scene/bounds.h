#pragma once
// Bounding boxes of clouds, models and the whole scene, and whether the
// scene has unsaved changes. Main thread only.
//
// An empty box is min = (1e30, 1e30, 1e30), max = (-1e30, -1e30, -1e30); a box
// is non-empty when max.x >= min.x.

#include <glm/glm.hpp>

#include "scene/scene.h"

struct BoundsBox {
    glm::vec3 min{1e30f};
    glm::vec3 max{-1e30f};
};

// The box of all clouds and all models, visible or not, as last computed by
// update_scene_bounds_cache.
extern BoundsBox scene_bounds_cache;

// Robust bounds of the cloud's splats in the scene frame: sampled down to about
// a million points, deleted points skipped, and from 200 samples on the lowest
// and highest 0.5 percent per axis cut off so stray points do not blow the box
// up. An empty or out-of-range cloud gets a zero box; a cloud whose points are
// all deleted keeps its previous box.
void update_cloud_bounds(SceneCloud& cloud);
// The box update_cloud_bounds gives a cloud of these count positions with
// none deleted, from the positions alone: any thread may work it out.
void cloud_bounds_of_positions(const glm::vec3* positions, size_t count, glm::vec3& lo, glm::vec3& hi);

// Model-space bounds of the edited part tree, per-node subtree pivots and
// geometry flags. With keep_pivots each node's pivot offset absorbs the move of
// its default pivot, so the effective pivot stays where it was.
void update_model_bounds(SceneMesh& model, bool keep_pivots);

// World box of a model: its override box, else its edited bounds, else the
// geometry bounds, through model_world_matrix.
void model_world_bounds(const SceneMesh& model, glm::vec3& min, glm::vec3& max);

// Recomputes scene_bounds_cache from every cloud and model (hidden ones too)
// and hands it to scene_hooks.bounds_changed (the main camera's zoom limits
// follow its diagonal). Does nothing when the scene is empty (the cache
// keeps its old value).
void update_scene_bounds_cache();

// The box of what is visible: visible models and visible non-empty clouds.
// Returns whether it is non-empty; min and max are always written.
bool scene_bounds(glm::vec3& min, glm::vec3& max);

// The cache (when a cloud exists) plus the world boxes of visible models.
bool scene_bounds_cached(glm::vec3& min, glm::vec3& max);

// Half the diagonal of scene_bounds, at least 0.0001; 1 when nothing is visible.
float scene_radius();

// scene_has_unsaved_changes() is declared in scene/scene.h and defined with these.
