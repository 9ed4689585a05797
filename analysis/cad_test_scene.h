#pragma once
// Test helpers: scene models built from real primitives and points put in as
// the scene store, for the tests of the analysis runs. Header-only.

#include <string>
#include <vector>

#include "analysis/cad_test_models.h"
#include "scene/test_support.h"

// A scene model showing the primitives, one root part per primitive, named
// "part 0", "part 1", ...
inline SceneMesh cad_model(const std::vector<MeshPrimitive>& primitives, const std::string& name) {
    SceneMesh m = make_model(std::vector<int32_t>(primitives.size(), -1), std::vector<bool>(primitives.size(), true));
    std::shared_ptr<MeshModel> g = model_of_primitives(primitives);
    g->tree = m.model->tree;
    g->roots = m.model->roots;
    for (size_t i = 0; i < g->nodes.size(); ++i) g->nodes[i].treeNode = m.model->nodes[i].treeNode;
    m.model = g;
    m.name = name;
    update_model_bounds(m, false);
    update_model_nodes(m);
    return m;
}

inline MeshPrimitive box_at(const glm::vec3& centre) { return box_primitive(centre - 0.5f, centre + 0.5f); }

// The points as the scene store, one layer per count (all in one layer when
// no counts are given).
inline void put_points(const std::vector<glm::vec3>& points, std::vector<uint32_t> counts = {}) {
    if (counts.empty()) counts = {uint32_t(points.size())};
    SplatSet store;
    for (const glm::vec3& p : points) {
        SplatRecord s;
        s.position = p;
        store.splats.push_back(s);
    }
    uint32_t first = 0;
    for (uint32_t c : counts) {
        SceneCloud cloud;
        cloud.firstSplat = first;
        cloud.splatCount = c;
        scene_clouds.push_back(cloud);
        first += c;
    }
    replace_scene_splats(std::move(store));
    deleted_point_mask.resize(points.size());
    point_masks_dirty = true;
}
