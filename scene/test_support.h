#pragma once
// Test helpers: put the scene globals back to an empty scene and build small
// models and layers. Header-only; the scene tests use it, and so do the
// tests of the subsystems above the scene. The store goes through
// replace_scene_splats, so whatever a test has set as scene_hooks sees it.

#include <memory>

#include <gtest/gtest.h>

#include "platform/status_message.h"
#include "scene/bounds.h"
#include "scene/items.h"
#include "scene/layers.h"
#include "scene/picking.h"
#include "scene/point_masks.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/splat_store.h"
#include "scene/transforms.h"

inline void reset_scene_globals() {
    scene_clouds.clear();
    scene_models.clear();
    scene_modified = false;
    edit_generation = 0;
    item_stamp = 0;
    point_masks_dirty = false;
    scene_origin = glm::dvec3(0.0);
    metres_per_unit = 1.0f;
    scan_name.clear();
    replace_scene_splats(SplatSet{});
    deleted_point_mask.clear();
    hidden_point_mask.clear();
    hidden_mask_active = false;
    point_masks_generation = 0;
    mask_generation_counter = 0;
    hidden_mask_generation = 0;
    selection = ItemRef{};
    multi_selection.clear();
    selected_light = selected_camera = selected_sound = -1;
    active_cloud_index = active_model_index = -1;
    active_is_model = false;
    measurements.clear();
    pick_anchor_log.clear();
    placement_approximated = false;
    scene_bounds_cache = BoundsBox{};
    toast_text.clear();
}

struct SceneTest : ::testing::Test {
    void SetUp() override { reset_scene_globals(); }
    void TearDown() override { reset_scene_globals(); }
};

// n splats along x at 0, 1, 2, ... (plus offset), identity rotation, unit scale.
inline SplatSet line_of_splats(size_t n, glm::vec3 offset = glm::vec3(0.0f)) {
    SplatSet s;
    s.splats.resize(n);
    for (size_t i = 0; i < n; ++i) s.splats[i].position = offset + glm::vec3(float(i), 0.0f, 0.0f);
    return s;
}

// Puts the set into the store as the scene's layers, one layer per count.
inline void make_layers(const std::vector<uint32_t>& counts) {
    SplatSet store;
    uint32_t first = 0;
    for (uint32_t c : counts) {
        SceneCloud cloud;
        cloud.name = "layer " + std::to_string(scene_clouds.size());
        cloud.firstSplat = first;
        cloud.splatCount = c;
        SplatSet part = line_of_splats(c, glm::vec3(0.0f, float(scene_clouds.size()), 0.0f));
        store.splats.insert(store.splats.end(), part.splats.begin(), part.splats.end());
        scene_clouds.push_back(cloud);
        first += c;
    }
    replace_scene_splats(SplatSet(store));
    deleted_point_mask.resize(store.splats.size());
    for (SceneCloud& c : scene_clouds) update_cloud_bounds(c);
}

// A model with one unit-cube instance per tree node given as (parent) in
// order; nodes listed in instances carry geometry, the others are groups.
inline SceneMesh make_model(const std::vector<int32_t>& parents, const std::vector<bool>& has_instance) {
    auto g = std::make_shared<MeshModel>();
    MeshPrimitive cube;
    cube.boundsMin = glm::vec3(-0.5f);
    cube.boundsMax = glm::vec3(0.5f);
    // Two triangles of the face z = -0.5 facing -z, enough for a ray along +z.
    cube.positions = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}};
    cube.indices = {0, 1, 2, 0, 2, 3};
    g->primitives.push_back(cube);
    g->groupPrimitives.push_back({0});
    g->tree.resize(parents.size());
    for (size_t i = 0; i < parents.size(); ++i) {
        g->tree[i].name = "part " + std::to_string(i);
        g->tree[i].parent = parents[i];
        if (parents[i] < 0)
            g->roots.push_back(int32_t(i));
        else
            g->tree[size_t(parents[i])].children.push_back(int32_t(i));
        if (has_instance[i]) {
            MeshNode n;
            n.treeNode = int32_t(i);
            n.group = 0;
            n.boundsMin = cube.boundsMin;
            n.boundsMax = cube.boundsMax;
            g->tree[i].instance = int32_t(g->nodes.size());
            g->nodes.push_back(n);
        }
    }
    g->boundsMin = glm::vec3(-0.5f);
    g->boundsMax = glm::vec3(0.5f);
    SceneMesh m;
    m.name = "model";
    m.model = g;
    m.hierarchy = g->tree;
    m.roots = g->roots;
    size_t n = g->tree.size();
    m.nodeEdits.resize(n);
    m.nodeHidden.assign(n, 0);
    m.nodePivot.assign(n, glm::vec3(0.0f));
    m.nodeHasGeometry.assign(n, 0);
    m.nodeLocked.assign(n, 0);
    m.nodeTextures.resize(n);
    update_model_bounds(m, false);
    update_model_nodes(m);
    return m;
}

// Places a model's mesh node: its matrix, its inverse and its box in the
// model frame, the way the importers leave them.
inline void place_model_node(MeshModel& g, size_t node, const glm::mat4& matrix) {
    MeshNode& n = g.nodes[node];
    n.matrix = matrix;
    n.inverse = glm::inverse(matrix);
    n.boundsMin = glm::vec3(1e30f);
    n.boundsMax = glm::vec3(-1e30f);
    for (int32_t p : g.groupPrimitives[size_t(n.group)]) {
        const MeshPrimitive& prim = g.primitives[size_t(p)];
        for (int c = 0; c < 8; ++c) {
            const glm::vec3 corner((c & 1) ? prim.boundsMax.x : prim.boundsMin.x,
                                   (c & 2) ? prim.boundsMax.y : prim.boundsMin.y,
                                   (c & 4) ? prim.boundsMax.z : prim.boundsMin.z);
            const glm::vec3 w(matrix * glm::vec4(corner, 1.0f));
            n.boundsMin = glm::min(n.boundsMin, w);
            n.boundsMax = glm::max(n.boundsMax, w);
        }
    }
}

inline void expect_vec_near(const glm::vec3& a, const glm::vec3& b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}
