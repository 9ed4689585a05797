/*
 * Gathers the scene's explodes and callouts for a web page and turns them into JSON that refers to
 * parts by group number. The two collectors add the model and node keys they use to a shared set,
 * number_page_groups gives those keys their numbers, and the two text functions look them up. The
 * order therefore matters: collect first, then number, then write, because a key missing from the
 * map is left out of the text. Explode offsets are measured by moving the live scene's parts and
 * putting them back.
 */
#include "web/page_groups.h"

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "edit/explode.h"
#include "present/viewport_edit.h"
#include "scene/items.h"
#include "scene/layers.h"
#include "scene/transforms.h"
#include "scene/undo.h"

using nlohmann::json;

// Applied from right to left: the node's own matrix, then the user's edit, then the model's
// placement. A node without an entry in either list gets the identity there.
glm::mat4 node_export_matrix(const SceneMesh& model, size_t node) {
    const glm::mat4 edit = node < model.instanceMatrix.size() ? model.instanceMatrix[node] : glm::mat4(1.0f);
    const glm::mat4 own = model.model && node < model.model->nodes.size() ? model.model->nodes[node].matrix : glm::mat4(1.0f);
    return model_world_matrix(model) * edit * own;
}

bool node_export_visible(const SceneMesh& model, size_t node) {
    // The hidden list may be shorter than the node list; a node beyond its end counts as shown.
    return model.visible && !(node < model.instanceHidden.size() && model.instanceHidden[node]);
}

namespace {

std::vector<glm::vec3> node_translations(const SceneMesh& model) {
    std::vector<glm::vec3> out(model.model ? model.model->nodes.size() : 0);
    // Column 3 of the matrix is the translation.
    for (size_t k = 0; k < out.size(); ++k) out[k] = glm::vec3(node_export_matrix(model, k)[3]);
    return out;
}

// Puts a model's part tree, an explode's factor and the modified flag back
// however the caller leaves, so that the scene ends exactly as it began
// (moving the parts back by the factor change would leave rounding behind).
struct ExplodeRestore {
    // Both are references, so scene_models and explodes must not grow or shrink while this object
    // lives.
    SceneMesh& model;
    ExplodeState& explode;
    // The state is captured on construction, so the object must exist before the first change to
    // the explode.
    std::shared_ptr<const TreeSnap> tree = capture_tree_snap(model);
    float applied = explode.applied;
    bool modified = scene_modified;
    ~ExplodeRestore() {
        restore_tree_snap(model, *tree);
        explode.applied = applied;
        // Comes last, so that whatever the restoring does to the flag is overwritten.
        scene_modified = modified;
    }
};

}  // namespace

std::vector<WebPageExplode> collect_page_explodes(PageGroupSet& groups) {
    std::vector<WebPageExplode> out;
    // Pinned explodes come first and both groups keep their list order: with only entries 1 and 3
    // of four pinned, the order is 1, 3, 0, 2.
    std::vector<size_t> order;
    for (size_t i = 0; i < explodes.size(); ++i)
        if (explodes[i].pinned) order.push_back(i);
    for (size_t i = 0; i < explodes.size(); ++i)
        if (!explodes[i].pinned) order.push_back(i);
    for (size_t i : order) {
        ExplodeState& x = explodes[i];
        const int32_t mi = find_model_by_name(x.model);
        if (mi < 0 || x.offsets.empty()) continue;
        SceneMesh& model = scene_models[size_t(mi)];
        if (!model.model) continue;
        std::vector<glm::vec3> e, f0, f1;
        {
            // The inner block makes the restore happen before the code below reads x.applied and
            // the visibility, which must be those of the untouched scene.
            ExplodeRestore restore{model, x};
            e = node_translations(model);
            apply_explode_amount(x, 0.0f);
            f0 = node_translations(model);
            apply_explode_amount(x, 1.0f);
            f1 = node_translations(model);
        }
        const float d = model.boundsValid ? glm::length(model.boundsMax - model.boundsMin) : 1.0f;
        // Grows with the model's diagonal: at 250 units a part must move 0.00025 to count, while
        // models smaller than one unit use 0.000001.
        const float tolerance = 1e-6f * std::max(1.0f, d);
        WebPageExplode w;
        w.name = x.name.empty() ? "Explode" : x.name;
        w.pinned = x.pinned;
        w.f0 = x.applied;
        for (size_t k = 0; k < e.size(); ++k) {
            if (glm::length(f1[k] - f0[k]) < tolerance || !node_export_visible(model, k)) continue;
            const PageGroupKey key{mi, int32_t(k)};
            // Offsets are relative to where the part stands now. A part at x = 5 that goes from 0
            // to 10 gets -5 and +5.
            w.offsets[key] = {f0[k] - e[k], f1[k] - e[k]};
            groups.insert(key);
        }
        // An explode that moves no visible part is dropped.
        if (!w.offsets.empty()) out.push_back(std::move(w));
    }
    return out;
}

std::vector<WebPageCallout> collect_page_callouts(PageGroupSet& groups) {
    std::vector<WebPageCallout> out;
    for (const Callout& c : callouts) {
        if (!c.visible || c.number < 1) continue;
        const int32_t mi = find_model_by_name(c.model);
        glm::vec3 at(0.0f);
        if (mi < 0 || !node_world_position(mi, c.node, at)) continue;
        const SceneMesh& model = scene_models[size_t(mi)];
        const bool valid_node = c.node >= 0 && size_t(c.node) < model.hierarchy.size();
        WebPageCallout w;
        w.number = c.number;
        w.position = at;
        w.offset = c.offset;
        // The callout's own text wins, then the node's name or number, then the model's name when
        // the node index is not valid.
        w.text = !c.text.empty() ? c.text : valid_node ? node_name_or_number(model, c.node) : model.name;
        // Without a valid node the callout is still kept, only with no parts.
        if (valid_node) {
            std::vector<int32_t> instances;
            collect_subtree_instances(model, c.node, instances);
            // A callout covers the whole subtree below its node, less the hidden parts.
            for (int32_t k : instances) {
                if (k < 0 || !node_export_visible(model, size_t(k))) continue;
                w.parts.push_back({mi, k});
                groups.insert({mi, k});
            }
        }
        out.push_back(std::move(w));
    }
    // Callouts with equal numbers keep their scene order.
    std::stable_sort(out.begin(), out.end(), [](const WebPageCallout& a, const WebPageCallout& b) { return a.number < b.number; });
    return out;
}

void number_page_groups(const PageGroupSet& groups, PageGroupMap& map) {
    map.clear();
    int32_t next = 0;
    // Numbers run from 0 in the set's own order, so a key added later can shift the others and
    // calls for numbering again.
    for (const PageGroupKey& k : groups) map[k] = next++;
}

std::string page_explodes_text(const std::vector<WebPageExplode>& list, const PageGroupMap& map) {
    // An empty list gives an empty text, not "[]".
    if (list.empty()) return "";
    json out = json::array();
    for (const WebPageExplode& x : list) {
        json rows = json::array();
        for (const auto& [key, pair] : x.offsets) {
            const auto g = map.find(key);
            if (g == map.end()) continue;
            // A row holds seven numbers: the group, then x, y, z of the offset at factor 0 and of
            // the one at factor 1.
            json row = json::array({g->second});
            for (const glm::vec3& v : pair)
                for (int a = 0; a < 3; ++a) row.push_back(round_to_micro(v[a]));
            rows.push_back(std::move(row));
        }
        out.push_back({{"name", x.name}, {"pinned", x.pinned}, {"f0", x.f0}, {"t", std::move(rows)}});
    }
    return out.dump();
}

std::string page_callouts_text(const std::vector<WebPageCallout>& list, const PageGroupMap& map) {
    if (list.empty()) return "";
    json out = json::array();
    for (const WebPageCallout& c : list) {
        json g = json::array();
        std::set<int32_t> seen;
        for (const PageGroupKey& k : c.parts) {
            const auto found = map.find(k);
            // A group number is written once, even when several parts lead to it.
            if (found != map.end() && seen.insert(found->second).second) g.push_back(found->second);
        }
        out.push_back({{"n", c.number},
                       {"t", c.text},
                       {"p", json::array({c.position.x, c.position.y, c.position.z})},
                       {"o", json::array({c.offset.x, c.offset.y})},
                       {"g", std::move(g)}});
    }
    return out.dump();
}
