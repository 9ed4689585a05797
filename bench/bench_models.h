#pragma once
// The scene entry of a benchmark's CAD model: its own part tree as the
// edited tree, every part shown, nothing edited. Header-only.

#include <memory>
#include <string>

#include "scene/mesh_model.h"
#include "scene/scene.h"
#include "scene/transforms.h"

inline void add_bench_model(const std::shared_ptr<MeshModel>& model, const std::string& name) {
    SceneMesh entry;
    entry.name = name;
    entry.model = model;
    entry.hierarchy = model->tree;
    entry.roots = model->roots;
    const size_t nodes = model->tree.size();
    entry.nodeEdits.resize(nodes);
    entry.nodeHidden.assign(nodes, 0);
    entry.nodePivot.assign(nodes, glm::vec3(0.0f));
    entry.nodeHasGeometry.assign(nodes, 1);
    entry.nodeLocked.assign(nodes, 0);
    entry.nodeTextures.resize(nodes);
    update_model_nodes(entry);
    scene_models.push_back(entry);
}
