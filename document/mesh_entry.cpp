#include "document/mesh_entry.h"

#include <functional>

#include "document/file_reference.h"
#include "document/json_forms.h"
#include "document/media_refs.h"
#include "scene/hierarchy.h"

using nlohmann::json;

json hierarchy_to_json(const SceneMesh& m) {
    const size_t imported = m.model ? m.model->tree.size() : 0;
    json groups = json::array(), children = json::array(), names = json::object(), locked = json::array();
    for (size_t i = imported; i < m.hierarchy.size(); ++i) {
        const ModelTreeNode& n = m.hierarchy[i];
        if (n.instance < 0 || !m.model || size_t(n.instance) >= m.model->nodes.size()) {
            groups.push_back(n.name);
        } else {
            const MeshNode& inst = m.model->nodes[size_t(n.instance)];
            groups.push_back(json{{"inst", n.instance}, {"mesh", inst.group}, {"name", n.name},
                                  {"world", mat4_to_json(inst.matrix)}});
        }
    }
    for (size_t i = 0; i < m.hierarchy.size(); ++i) {
        children.push_back(m.hierarchy[i].children);
        if (i < imported && m.hierarchy[i].name != m.model->tree[i].name) names[std::to_string(i)] = m.hierarchy[i].name;
        if (i < m.nodeLocked.size() && m.nodeLocked[i]) locked.push_back(i);
    }
    // An imported node whose top ancestor is not a root cannot be reached.
    bool partial = false;
    for (size_t i = 0; i < imported && i < m.hierarchy.size() && !partial; ++i) {
        int32_t top = int32_t(i);
        for (size_t steps = 0; steps <= m.hierarchy.size(); ++steps) {
            int32_t p = m.hierarchy[size_t(top)].parent;
            if (p < 0 || size_t(p) >= m.hierarchy.size()) break;
            top = p;
        }
        partial = std::find(m.roots.begin(), m.roots.end(), top) == m.roots.end();
    }
    return json{{"children", children}, {"groups", groups}, {"locked", locked},
                {"names", names},       {"partial", partial}, {"roots", m.roots}};
}

json scene_mesh_to_json(const SceneMesh& m, const std::string& document_folder) {
    json e = json::object();
    if (!m.primitive.empty())
        e["primitive"] = json{{"kind", m.primitive}, {"params", vec3_to_json(m.params)}, {"sides", m.sides}};
    else
        e = file_reference_to_json(m.source, document_folder);
    if (m.bboxOverrideOn) e["bboxOverride"] = json{{"hi", vec3_to_json(m.bboxHi)}, {"lo", vec3_to_json(m.bboxLo)}};
    e["baseXf"] = mat4_to_json(m.baseXf);
    e["folder"] = m.folder;
    if (hierarchy_differs_from_source(m)) e["hierarchy"] = hierarchy_to_json(m);
    e["name"] = m.name;
    e["nodeCount"] = m.model ? m.model->tree.size() : 0;
    json nodes = json::array();
    for (size_t i = 0; i < m.hierarchy.size(); ++i) {
        NodeEdit ed = i < m.nodeEdits.size() ? m.nodeEdits[i] : NodeEdit{};
        json n{{"hidden", i < m.nodeHidden.size() && m.nodeHidden[i] != 0},
               {"index", i},
               {"name", m.hierarchy[i].name},
               {"pos", vec3_to_json(ed.pos)},
               {"rot", vec3_to_json(ed.euler)},
               {"scale", vec3_to_json(finite_or(ed.scale, glm::vec3(1.0f), "meshes.nodes.scale"))}};
        if (ed.pivotOffset != glm::vec3(0.0f)) n["pivot"] = vec3_to_json(ed.pivotOffset);
        nodes.push_back(n);
    }
    e["nodes"] = nodes;
    e["opacity"] = finite_or(double(m.opacity), 1.0, "meshes.opacity");
    if (m.pivot != glm::vec3(0.0f)) e["pivot"] = vec3_to_json(m.pivot);
    e["trsEuler"] = vec3_to_json(m.trsEuler);
    e["trsPos"] = vec3_to_json(m.trsPos);
    e["trsScale"] = finite_or(double(m.trsScale), 1.0, "meshes.trsScale");
    e["textures"] = texture_maps_to_json(m, &document_folder);
    e["visible"] = m.visible;
    add_unread_keys(e, m.unreadKeys);
    return e;
}

void add_unread_keys(json& entry, const std::string& unread) {
    if (unread.empty()) return;
    json kept = json::parse(unread, nullptr, false);
    if (!kept.is_object()) return;
    // A part tree edited in this build replaces the saved one, and the kept
    // node entries index the saved tree: both go together.
    const bool own_tree = entry.contains("hierarchy");
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it.key() == "nodes") {
            if (own_tree || !it.value().is_array()) continue;
            json& nodes = entry["nodes"];
            if (!nodes.is_array()) nodes = json::array();
            for (const json& n : it.value()) nodes.push_back(n);
        } else if (it.key() == "hierarchy" && own_tree) {
            continue;
        } else if (!entry.contains(it.key())) {
            entry[it.key()] = it.value();  // what this build writes itself takes over
        }
    }
}
