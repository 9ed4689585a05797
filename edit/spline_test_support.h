#pragma once
// Small scenes for the spline and generated-geometry tests: a generated
// MeshModel put into scene_models as an ordinary entry, and splines by hand.

#include <memory>
#include <string>
#include <vector>

#include "scene/bounds.h"
#include "scene/scene.h"
#include "scene/transforms.h"

inline SceneMesh entry_from_model(std::shared_ptr<MeshModel> model, const std::string& name,
                                  const glm::vec3& at = glm::vec3(0.0f)) {
    SceneMesh m;
    m.name = name;
    m.model = std::move(model);
    m.hierarchy = m.model->tree;
    m.roots = m.model->roots;
    const size_t n = m.hierarchy.size();
    m.nodeEdits.resize(n);
    m.nodeHidden.assign(n, 0);
    m.nodePivot.assign(n, glm::vec3(0.0f));
    m.nodeHasGeometry.assign(n, 0);
    m.nodeLocked.assign(n, 0);
    m.nodeTextures.resize(n);
    m.trsPos = at;
    update_model_bounds(m, false);
    update_model_nodes(m);
    return m;
}

inline SceneSpline spline_of(int32_t type, std::vector<glm::vec3> pts, bool closed = false) {
    SceneSpline s;
    s.type = type;
    s.pts = std::move(pts);
    s.closed = closed;
    return s;
}
