#include "document/part_hierarchy.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "document/json_forms.h"
#include "scene/bounds.h"
#include "scene/hierarchy.h"
#include "scene/transforms.h"

using nlohmann::json;

namespace {

// The largest instance index a stored group copy may name at all.
constexpr int64_t kInstanceIndexLimit = 9'999'999;

// A JSON number that holds a whole value, as int64 (saturated); false for
// anything else (text, booleans, fractions, non-numbers).
bool whole_number(const json& v, int64_t& out) {
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        out = u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max() : int64_t(u);
        return true;
    }
    if (v.is_number_integer()) {
        out = v.get<int64_t>();
        return true;
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || d != std::floor(d)) return false;
        out = d >= 9.0e18 ? std::numeric_limits<int64_t>::max() : d <= -9.0e18 ? std::numeric_limits<int64_t>::min()
                                                                              : int64_t(d);
        return true;
    }
    return false;
}

// A node index from a list element; -1 (never valid) for a number that is
// not a whole index of int32 range.
int32_t node_index_of(const json& v) {
    int64_t n = -1;
    if (!whole_number(v, n) || n < 0 || n > std::numeric_limits<int32_t>::max()) return -1;
    return int32_t(n);
}

// An array of numbers as node indices; false for anything else.
bool index_list(const json& v, std::vector<int32_t>& out) {
    if (!v.is_array()) return false;
    out.clear();
    out.reserve(v.size());
    for (const json& e : v) {
        if (!e.is_number()) return false;
        out.push_back(node_index_of(e));
    }
    return true;
}

// One element of "groups" as read.
struct StoredGroup {
    std::string name = "Group";
    int64_t inst = -1;
    int64_t mesh = -1;
    bool has_world = false;
    glm::mat4 world{1.0f};
};

// False when the element's keys have the wrong types.
bool read_group(const json& e, StoredGroup& g) {
    if (e.is_string()) {
        g.name = e.get<std::string>();
        return true;
    }
    if (!e.is_object()) return true;  // anything else is a plain group named "Group"
    const json& name = json_member(e, "name");
    if (!name.is_null()) {
        if (!name.is_string()) return false;
        g.name = name.get<std::string>();
    }
    for (auto [key, out] : {std::pair{"inst", &g.inst}, std::pair{"mesh", &g.mesh}}) {
        const json& v = json_member(e, key);
        if (v.is_null()) continue;
        if (!v.is_number()) return false;
        if (!whole_number(v, *out)) *out = -1;  // a fraction names no instance or mesh
    }
    const json& world = json_member(e, "world");
    if (world.is_array() && world.size() == 16) {
        for (const json& x : world)
            if (!x.is_number()) return false;
        // Column by column; a matrix that does not narrow to finite floats
        // places nothing.
        g.has_world = true;
        for (size_t i = 0; i < 16; ++i) {
            const float v = float(world[i].get<double>());
            g.world[int(i / 4)][int(i % 4)] = v;
            g.has_world = g.has_world && std::isfinite(v);
        }
    }
    return true;
}

// The imported instance count: one past the highest instance an imported
// node owns. Stays the same however often stored trees extend the list.
size_t imported_instance_count(const MeshModel& g) {
    size_t count = 0;
    for (const ModelTreeNode& t : g.tree)
        if (t.instance >= 0) count = std::max(count, size_t(t.instance) + 1);
    return count;
}

// Model-frame box of mesh (primitive group) `mesh` placed by `world`.
void instance_bounds(const MeshModel& g, int32_t mesh, const glm::mat4& world, glm::vec3& lo, glm::vec3& hi) {
    lo = glm::vec3(1e30f);
    hi = glm::vec3(-1e30f);
    glm::vec3 llo(1e30f), lhi(-1e30f);
    bool any = false;
    for (int32_t p : g.groupPrimitives[size_t(mesh)]) {
        if (p < 0 || size_t(p) >= g.primitives.size()) continue;
        llo = glm::min(llo, g.primitives[size_t(p)].boundsMin);
        lhi = glm::max(lhi, g.primitives[size_t(p)].boundsMax);
        any = true;
    }
    if (!any) return;
    for (int c = 0; c < 8; ++c) {
        const glm::vec3 corner((c & 1) ? lhi.x : llo.x, (c & 2) ? lhi.y : llo.y, (c & 4) ? lhi.z : llo.z);
        const glm::vec3 w(world * glm::vec4(corner, 1.0f));
        lo = glm::min(lo, w);
        hi = glm::max(hi, w);
    }
}

// The leading decimal number of a "names" key; 0 when it starts otherwise.
size_t leading_number(const std::string& key) {
    size_t n = 0;
    for (char ch : key) {
        if (ch < '0' || ch > '9') break;
        n = std::min<size_t>(n * 10 + size_t(ch - '0'), size_t(1) << 40);  // saturates far past any tree
    }
    return n;
}

}  // namespace

size_t max_instance_count(const SceneMesh& model, size_t added_nodes) {
    const size_t imported = model.model ? imported_instance_count(*model.model) : 0;
    return 2 * imported + added_nodes;
}

void resize_node_lists(SceneMesh& m, size_t count) {
    const glm::vec3 centre = m.model ? 0.5f * (m.model->boundsMin + m.model->boundsMax) : glm::vec3(0.0f);
    m.nodeEdits.resize(count, NodeEdit{});
    m.nodeHidden.resize(count, 0);
    m.nodeLocked.resize(count, 0);
    m.nodeHasGeometry.resize(count, 0);
    m.nodePivot.resize(count, centre);
    m.nodeTextures.resize(count, TextureMapping{});
}

json model_hierarchy_to_json(const SceneMesh& m) {
    if (!hierarchy_differs_from_source(m)) return json();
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
    return json{{"children", children}, {"groups", groups},          {"locked", locked},
                {"names", names},       {"partial", hierarchy_is_partial(m)}, {"roots", m.roots}};
}

bool model_hierarchy_from_json(SceneMesh& m, const json& h) {
    static const MeshModel kNoGeometry;
    const MeshModel& g = m.model ? *m.model : kNoGeometry;
    const size_t n0 = g.tree.size();

    // Read: nothing of the model changes until the whole value is accepted.
    std::vector<StoredGroup> groups;
    std::vector<int32_t> roots;
    std::vector<std::vector<int32_t>> children;
    bool partial = false;
    const bool stored = h.is_object();
    if (stored) {
        const json& list = json_member(h, "groups");
        if (!list.is_null() && !list.is_array()) return false;
        if (list.is_array())
            for (const json& e : list) {
                groups.emplace_back();
                if (!read_group(e, groups.back())) return false;
            }
        const size_t total = n0 + groups.size();
        const json& kids = json_member(h, "children");
        if (!index_list(json_member(h, "roots"), roots) || !kids.is_array() || kids.size() < total) return false;
        children.resize(total);
        for (size_t i = 0; i < total; ++i)
            if (!index_list(kids[i], children[i])) return false;
        const json& p = json_member(h, "partial");
        if (!p.is_null() && !p.is_boolean()) return false;
        partial = p.is_boolean() && p.get<bool>();
        const json& names = json_member(h, "names");
        if (!names.is_null() && !names.is_object()) return false;
    } else {
        roots = g.roots;
        children.resize(n0);
        for (size_t i = 0; i < n0; ++i) children[i] = g.tree[i].children;
    }
    const size_t total = n0 + groups.size();

    // Validate: a walk from the roots meets every index at most once and
    // only inside the tree.
    std::vector<uint8_t> met(total, 0);
    std::vector<int32_t> parent(total, -1);
    std::vector<uint8_t> subtree_top(total, 0);  // top of a taken-out part's subtree
    std::vector<int32_t> stack;
    auto walk_from = [&](int32_t top) {
        stack.assign(1, top);
        while (!stack.empty()) {
            const size_t n = size_t(stack.back());
            stack.pop_back();
            for (int32_t c : children[n]) {
                if (c < 0 || size_t(c) >= total) return false;
                const size_t k = size_t(c);
                // The top of an earlier taken-out subtree may belong to
                // this one; it cannot be this subtree's own top (a cycle).
                if (met[k] && !(subtree_top[k] && c != top)) return false;
                if (met[k]) {
                    subtree_top[k] = 0;
                    parent[k] = int32_t(n);
                    continue;  // its subtree was walked already
                }
                met[k] = 1;
                parent[k] = int32_t(n);
                stack.push_back(c);
            }
        }
        return true;
    };
    for (int32_t r : roots) {
        if (r < 0 || size_t(r) >= total || met[size_t(r)]) return false;
        met[size_t(r)] = 1;
        if (!walk_from(r)) return false;
    }

    // Repair: imported nodes no root reaches become roots of their own, or,
    // when the tree says parts were taken out, stay out with their subtrees.
    for (size_t i = 0; i < n0; ++i) {
        if (met[i]) continue;
        met[i] = 1;
        if (partial) {
            subtree_top[i] = 1;
            if (!walk_from(int32_t(i))) return false;
        } else {
            roots.push_back(int32_t(i));
            children[i].clear();
        }
    }
    for (size_t i = n0; i < total; ++i)
        if (!met[i]) children[i].clear();  // an added node out of every tree stays empty

    // Commit: the imported nodes first, then one node per group element.
    std::vector<ModelTreeNode> tree(total);
    for (size_t i = 0; i < n0; ++i) {
        tree[i].name = g.tree[i].name;
        tree[i].instance = i < m.hierarchy.size() ? m.hierarchy[i].instance : g.tree[i].instance;
    }
    const size_t instance_limit = max_instance_count(m, groups.size());
    for (size_t k = 0; k < groups.size(); ++k) {
        const StoredGroup& s = groups[k];
        ModelTreeNode& node = tree[n0 + k];
        node.name = s.name;
        const bool fits = s.inst >= 0 && s.inst <= kInstanceIndexLimit && size_t(s.inst) < instance_limit &&
                          s.mesh >= 0 && m.model && size_t(s.mesh) < m.model->groupPrimitives.size() && s.has_world;
        if (!fits) continue;
        if (m.model.use_count() >= 2) m.model = std::make_shared<MeshModel>(*m.model);  // others keep theirs
        MeshModel& own = *m.model;
        MeshNode inst;
        inst.treeNode = int32_t(n0 + k);
        inst.group = int32_t(s.mesh);
        inst.matrix = s.world;
        inst.inverse = glm::inverse(s.world);
        inst.name = s.name;
        instance_bounds(own, inst.group, s.world, inst.boundsMin, inst.boundsMax);
        const size_t at = size_t(s.inst);
        if (own.nodes.size() < at + 1) {
            MeshNode filler = own.nodes.empty() ? inst : own.nodes.front();
            filler.treeNode = -1;
            own.nodes.resize(at + 1, filler);
        }
        own.nodes[at] = inst;
        node.instance = int32_t(at);
    }
    for (size_t i = 0; i < total; ++i) {
        tree[i].parent = parent[i];
        tree[i].children = std::move(children[i]);
    }
    m.hierarchy = std::move(tree);
    m.roots = std::move(roots);
    resize_node_lists(m, total);

    if (stored) {
        // The stored list names every locked node.
        std::fill(m.nodeLocked.begin(), m.nodeLocked.end(), uint8_t(0));
        const json& names = json_member(h, "names");
        if (names.is_object())
            for (auto it = names.begin(); it != names.end(); ++it) {
                const size_t i = leading_number(it.key());
                if (i < n0 && it.value().is_string()) m.hierarchy[i].name = it.value().get<std::string>();
            }
        const json& locked = json_member(h, "locked");
        if (locked.is_array())
            for (const json& e : locked) {
                if (!e.is_number_integer()) continue;  // 2.0 and "2" are not node indices
                int64_t i = -1;
                whole_number(e, i);
                if (i >= 0 && uint64_t(i) < total) m.nodeLocked[size_t(i)] = 1;
            }
    }
    update_model_bounds(m, false);
    update_model_nodes(m);
    return true;
}
