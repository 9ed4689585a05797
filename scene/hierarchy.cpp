#include "scene/hierarchy.h"

#include <algorithm>
#include <vector>

#include "scene/bounds.h"
#include "scene/transforms.h"

namespace {

std::vector<int32_t>& sibling_list(SceneMesh& model, int32_t parent) {
    return parent >= 0 ? model.hierarchy[static_cast<size_t>(parent)].children : model.roots;
}

bool valid_node(const SceneMesh& model, int32_t node) {
    return node >= 0 && static_cast<size_t>(node) < model.hierarchy.size();
}

}  // namespace

void attach_node(SceneMesh& model, int32_t node, int32_t parent, int32_t before) {
    std::vector<int32_t>& list = sibling_list(model, parent);
    auto at = before >= 0 ? std::find(list.begin(), list.end(), before) : list.end();
    list.insert(at, node);
    model.hierarchy[static_cast<size_t>(node)].parent = parent;
}

void detach_node(SceneMesh& model, int32_t node) {
    int32_t parent = model.hierarchy[static_cast<size_t>(node)].parent;
    std::erase(sibling_list(model, parent), node);
    model.hierarchy[static_cast<size_t>(node)].parent = -1;
}

bool node_is_under(const SceneMesh& model, int32_t node, int32_t ancestor) {
    // The step bound keeps a malformed (cyclic) tree from looping forever.
    for (size_t steps = 0; node >= 0 && steps <= model.hierarchy.size(); ++steps) {
        if (node == ancestor) return true;
        if (static_cast<size_t>(node) >= model.hierarchy.size()) return false;
        node = model.hierarchy[static_cast<size_t>(node)].parent;
    }
    return false;
}

bool reparent_node(SceneMesh& model, int32_t node, int32_t new_parent, int32_t before) {
    if (new_parent >= 0 && node_is_under(model, new_parent, node)) return false;
    if (before == node) return false;
    const glm::mat4 placement = node_chain_matrix(model, node) * node_local_matrix(model, node);
    detach_node(model, node);
    attach_node(model, node, new_parent, before);
    set_node_local_from_matrix(model, node, placement);
    update_model_bounds(model, true);
    update_model_nodes(model);
    return true;
}

int32_t insert_group_node(SceneMesh& model, int32_t parent, int32_t before, const std::string& name) {
    const int32_t index = static_cast<int32_t>(model.hierarchy.size());
    ModelTreeNode group;
    group.name = name;
    model.hierarchy.push_back(group);
    model.nodeEdits.push_back(NodeEdit{});
    model.nodeHidden.push_back(0);
    model.nodeLocked.push_back(0);
    model.nodeHasGeometry.push_back(0);
    glm::vec3 pivot(0.0f);
    if (parent >= 0 && static_cast<size_t>(parent) < model.nodePivot.size())
        pivot = model.nodePivot[static_cast<size_t>(parent)];
    else if (parent < 0 && model.model)
        pivot = 0.5f * (model.model->boundsMin + model.model->boundsMax);
    model.nodePivot.push_back(pivot);
    model.nodeTextures.push_back(TextureMapping{});
    attach_node(model, index, parent, before);
    return index;
}

std::string next_group_name(const SceneMesh& model) {
    for (int n = 1;; ++n) {
        std::string candidate = "Group " + std::to_string(n);
        bool taken = std::any_of(model.hierarchy.begin(), model.hierarchy.end(),
                                 [&](const ModelTreeNode& t) { return t.name == candidate; });
        if (!taken) return candidate;
    }
}

int32_t group_node(SceneMesh& model, int32_t node) {
    const int32_t parent = model.hierarchy[static_cast<size_t>(node)].parent;
    const int32_t g = insert_group_node(model, parent, node, next_group_name(model));
    model.nodePivot[static_cast<size_t>(g)] = model.nodePivot[static_cast<size_t>(node)];
    reparent_node(model, node, g, -1);
    return g;
}

void ungroup_node(SceneMesh& model, int32_t group) {
    const int32_t parent = model.hierarchy[static_cast<size_t>(group)].parent;
    const std::vector<int32_t> children = model.hierarchy[static_cast<size_t>(group)].children;
    for (int32_t child : children) reparent_node(model, child, parent, group);
    detach_node(model, group);
    update_model_bounds(model, true);
    update_model_nodes(model);
}

int32_t duplicate_part(SceneMesh& model, int32_t node) {
    // Entries that share one MeshModel must not change its node list.
    if (model.model && model.model.use_count() >= 2) model.model = std::make_shared<MeshModel>(*model.model);

    const int32_t parent = model.hierarchy[static_cast<size_t>(node)].parent;
    int32_t before = -1;
    {
        const std::vector<int32_t>& list = sibling_list(model, parent);
        auto it = std::find(list.begin(), list.end(), node);
        if (it != list.end() && std::next(it) != list.end()) before = *std::next(it);
    }

    // Depth first with an explicit stack; copies of the source lists are taken
    // before appending, because appending moves the hierarchy's storage.
    // Visited flags keep a malformed tree from copying itself forever.
    std::vector<uint8_t> visited(model.hierarchy.size(), 0);
    int32_t root_copy = -1;
    struct Step {
        int32_t source, parent, before;
    };
    std::vector<Step> stack{{node, parent, before}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        const size_t s = static_cast<size_t>(step.source);
        if (s >= visited.size() || visited[s]) continue;
        visited[s] = 1;
        const int32_t n = static_cast<int32_t>(model.hierarchy.size());
        ModelTreeNode copy;
        copy.name = model.hierarchy[s].name;
        const int32_t k = model.hierarchy[s].instance;
        if (model.model && k >= 0 && static_cast<size_t>(k) < model.model->nodes.size()) {
            MeshNode instance = model.model->nodes[static_cast<size_t>(k)];
            // The copy shares the primitive group but belongs to the new tree
            // node, so picks and names on it resolve to the copy.
            instance.treeNode = n;
            model.model->nodes.push_back(instance);
            copy.instance = static_cast<int32_t>(model.model->nodes.size()) - 1;
        }
        const std::vector<int32_t> children = model.hierarchy[s].children;
        model.hierarchy.push_back(copy);
        model.nodeEdits.push_back(model.nodeEdits[s]);
        model.nodeHidden.push_back(model.nodeHidden[s]);
        model.nodePivot.push_back(model.nodePivot[s]);
        model.nodeHasGeometry.push_back(model.nodeHasGeometry[s]);
        model.nodeTextures.push_back(model.nodeTextures[s]);
        model.nodeLocked.push_back(0);
        attach_node(model, n, step.parent, step.before);
        if (root_copy < 0) root_copy = n;
        // Reverse order on the stack so children are copied first to last.
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, n, -1});
    }
    model.hierarchy[static_cast<size_t>(root_copy)].name = node_name_or_number(model, node) + " copy";
    update_model_nodes(model);
    return root_copy;
}

bool hierarchy_differs_from_source(const SceneMesh& model) {
    static const std::vector<ModelTreeNode> kNoTree;
    static const std::vector<int32_t> kNoRoots;
    const auto& tree = model.model ? model.model->tree : kNoTree;
    const auto& roots = model.model ? model.model->roots : kNoRoots;
    if (model.hierarchy.size() != tree.size()) return true;
    if (model.roots != roots) return true;
    for (size_t i = 0; i < tree.size(); ++i) {
        if (model.hierarchy[i].children != tree[i].children) return true;
        if (model.hierarchy[i].name != tree[i].name) return true;
        if (i < model.nodeLocked.size() && model.nodeLocked[i]) return true;
    }
    return false;
}

bool hierarchy_is_partial(const SceneMesh& model) {
    if (!model.model) return false;
    const size_t count = std::min(model.model->tree.size(), model.hierarchy.size());
    for (size_t i = 0; i < count; ++i) {
        int32_t top = static_cast<int32_t>(i);
        for (size_t steps = 0; steps <= model.hierarchy.size(); ++steps) {
            int32_t p = model.hierarchy[static_cast<size_t>(top)].parent;
            if (!valid_node(model, p)) break;
            top = p;
        }
        if (std::find(model.roots.begin(), model.roots.end(), top) == model.roots.end()) return true;
    }
    return false;
}

std::string unique_model_name(const std::string& name) {
    auto taken = [](const std::string& candidate) {
        return std::any_of(scene_models.begin(), scene_models.end(),
                           [&](const SceneMesh& m) { return m.name == candidate; });
    };
    if (!taken(name)) return name;
    for (int n = 2;; ++n) {
        std::string candidate = name + " " + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}
