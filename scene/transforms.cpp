#include "scene/transforms.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "scene/bounds.h"
#include "scene/cloud_transform.h"
#include "scene/selection.h"

bool placement_approximated = false;

namespace {

constexpr float kDegToRad = 0.0174532924f;
constexpr float kRadToDeg = 57.2957802f;

bool valid_node(const SceneMesh& m, int32_t node) {
    return node >= 0 && static_cast<size_t>(node) < m.hierarchy.size();
}

glm::mat4 translation(const glm::vec3& v) {
    glm::mat4 m(1.0f);
    m[3] = glm::vec4(v, 1.0f);
    return m;
}

glm::vec3 transform_point(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }

// Grows [lo, hi] by the 8 corners of the box [a, b] carried through m.
void add_box_corners(const glm::mat4& m, const glm::vec3& a, const glm::vec3& b, glm::vec3& lo, glm::vec3& hi) {
    for (int i = 0; i < 8; ++i) {
        glm::vec3 c((i & 1) ? b.x : a.x, (i & 2) ? b.y : a.y, (i & 4) ? b.z : a.z);
        glm::vec3 w = transform_point(m, c);
        lo = glm::min(lo, w);
        hi = glm::max(hi, w);
    }
}

}  // namespace

// ---- Euler and TRS -----------------------------------------------------------

glm::mat3 euler_degrees_to_matrix(const glm::vec3& e) {
    float cx = std::cos(e.x * kDegToRad), sx = std::sin(e.x * kDegToRad);
    float cy = std::cos(e.y * kDegToRad), sy = std::sin(e.y * kDegToRad);
    float cz = std::cos(e.z * kDegToRad), sz = std::sin(e.z * kDegToRad);
    // Columns of right-handed rotations about x, y and z.
    glm::mat3 rx(1, 0, 0, 0, cx, sx, 0, -sx, cx);
    glm::mat3 ry(cy, 0, -sy, 0, 1, 0, sy, 0, cy);
    glm::mat3 rz(cz, sz, 0, -sz, cz, 0, 0, 0, 1);
    return rx * ry * rz;
}

glm::vec3 matrix_to_euler_degrees(const glm::mat3& m) {
    float a = std::atan2(m[2][1], m[2][2]);
    float sa = std::sin(a), ca = std::cos(a);
    float c = std::atan2(sa * m[0][2] - ca * m[0][1], ca * m[1][1] - sa * m[1][2]);
    float b = std::atan2(-m[2][0], std::sqrt(m[0][0] * m[0][0] + m[1][0] * m[1][0]));
    glm::vec3 e(-a * kRadToDeg, -b * kRadToDeg, -c * kRadToDeg);
    for (int i = 0; i < 3; ++i)
        if (std::fabs(e[i]) < 0.0001f) e[i] = 0.0f;
    return e;
}

glm::mat4 compose_trs_degrees(const glm::vec3& t, const glm::vec3& euler, const glm::vec3& s) {
    glm::mat3 rs = euler_degrees_to_matrix(euler);
    rs[0] *= s.x;
    rs[1] *= s.y;
    rs[2] *= s.z;
    glm::mat4 m(rs);
    m[3] = glm::vec4(t, 1.0f);
    return m;
}

TrsDegrees decompose_trs_degrees(const glm::mat4& m) {
    TrsDegrees out;
    out.t = glm::vec3(m[3]);
    glm::mat3 r;
    for (int i = 0; i < 3; ++i) {
        glm::vec3 col(m[i]);
        out.s[i] = glm::length(col);
        r[i] = col / std::max(1e-12f, out.s[i]);
    }
    out.euler = matrix_to_euler_degrees(r);
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(out.t[i]) < 1e-6f) out.t[i] = 0.0f;
        if (std::fabs(out.s[i] - 1.0f) <= 1e-6f) out.s[i] = 1.0f;
    }
    return out;
}

// ---- Models --------------------------------------------------------------------

glm::vec3 model_pivot_point(const SceneMesh& model) {
    glm::vec3 centre(0.0f);
    if (model.model) centre = 0.5f * (model.model->boundsMin + model.model->boundsMax);
    return transform_point(model.baseXf, centre) + model.pivot;
}

glm::mat4 model_world_matrix(const SceneMesh& model) {
    glm::vec3 p = model_pivot_point(model);
    return translation(p + model.trsPos) *
           glm::mat4(euler_degrees_to_matrix(model.trsEuler) * model.trsScale) * translation(-p) * model.baseXf;
}

void model_world_bounds(const SceneMesh& model, glm::vec3& min, glm::vec3& max) {
    glm::vec3 a(0.0f), b(0.0f);
    if (model.bboxOverrideOn) {
        a = model.bboxLo;
        b = model.bboxHi;
    } else if (model.boundsValid) {
        a = model.boundsMin;
        b = model.boundsMax;
    } else if (model.model) {
        a = model.model->boundsMin;
        b = model.model->boundsMax;
    }
    min = glm::vec3(1e30f);
    max = glm::vec3(-1e30f);
    add_box_corners(model_world_matrix(model), a, b, min, max);
}

void transform_all_models(const glm::mat4& m) {
    for (SceneMesh& model : scene_models) {
        model.baseXf = m * model_world_matrix(model);
        model.trsPos = glm::vec3(0.0f);
        model.trsEuler = glm::vec3(0.0f);
        model.trsScale = 1.0f;
    }
}

// ---- Parts -----------------------------------------------------------------------

bool node_edit_is_set(const NodeEdit& e) {
    return e.pos != glm::vec3(0.0f) || e.euler != glm::vec3(0.0f) || e.scale != glm::vec3(1.0f);
}

bool node_edit_or_offset_set(const NodeEdit& e) {
    return node_edit_is_set(e) || e.pivotOffset != glm::vec3(0.0f);
}

NodeEdit blend_node_edits(const NodeEdit& a, const NodeEdit& b, float t) {
    NodeEdit r;
    r.pos = glm::mix(a.pos, b.pos, t);
    r.scale = glm::mix(a.scale, b.scale, t);
    r.pivotOffset = glm::mix(a.pivotOffset, b.pivotOffset, t);
    if (t <= 0.0f) {
        r.euler = a.euler;
    } else if (t >= 1.0f) {
        r.euler = b.euler;
    } else {
        glm::quat q0 = glm::quat_cast(euler_degrees_to_matrix(a.euler));
        const glm::quat q1 = glm::quat_cast(euler_degrees_to_matrix(b.euler));
        if (glm::dot(q0, q1) < 0.0f) q0 = -q0;
        r.euler = matrix_to_euler_degrees(glm::mat3_cast(glm::normalize(glm::slerp(q0, q1, t))));
    }
    return r;
}

static glm::vec3 effective_pivot(const SceneMesh& model, int32_t node) {
    size_t n = static_cast<size_t>(node);
    glm::vec3 p = n < model.nodePivot.size() ? model.nodePivot[n] : glm::vec3(0.0f);
    if (n < model.nodeEdits.size()) p += model.nodeEdits[n].pivotOffset;
    return p;
}

glm::mat4 node_local_matrix(const SceneMesh& model, int32_t node) {
    if (node < 0 || static_cast<size_t>(node) >= model.nodeEdits.size()) return glm::mat4(1.0f);
    const NodeEdit& e = model.nodeEdits[static_cast<size_t>(node)];
    if (!node_edit_is_set(e)) return glm::mat4(1.0f);
    glm::vec3 p = effective_pivot(model, node);
    return compose_trs_degrees(p + e.pos, e.euler, e.scale) * translation(-p);
}

glm::mat4 node_chain_matrix(const SceneMesh& model, int32_t node) {
    glm::mat4 chain(1.0f);
    if (!valid_node(model, node)) return chain;
    int32_t p = model.hierarchy[static_cast<size_t>(node)].parent;
    // The step bound keeps a corrupted parent loop from hanging the caller.
    for (size_t steps = 0; valid_node(model, p) && steps < model.hierarchy.size(); ++steps) {
        chain = node_local_matrix(model, p) * chain;
        p = model.hierarchy[static_cast<size_t>(p)].parent;
    }
    return chain;
}

glm::mat4 node_world_matrix(int32_t model_index, int32_t node) {
    const SceneMesh& m = scene_models[static_cast<size_t>(model_index)];
    return model_world_matrix(m) * node_chain_matrix(m, node) * node_local_matrix(m, node);
}

bool node_world_position(int32_t model_index, int32_t node, glm::vec3& out) {
    const SceneMesh* found = model_at(model_index);
    if (!found) return false;
    const SceneMesh& m = *found;
    if (node >= 0) {
        size_t n = static_cast<size_t>(node);
        if (n >= m.hierarchy.size() || n >= m.nodeHasGeometry.size() || !m.nodeHasGeometry[n] ||
            n >= m.nodePivot.size())
            return false;
        out = transform_point(node_world_matrix(model_index, node), m.nodePivot[n]);
        return true;
    }
    if (!m.boundsValid) return false;
    out = transform_point(model_world_matrix(m), 0.5f * (m.boundsMin + m.boundsMax));
    return true;
}

void set_node_local_from_matrix(SceneMesh& model, int32_t node, const glm::mat4& m) {
    if (node < 0 || static_cast<size_t>(node) >= model.nodeEdits.size()) return;
    glm::mat4 l = glm::inverse(node_chain_matrix(model, node)) * m;
    TrsDegrees trs = decompose_trs_degrees(l);
    NodeEdit& e = model.nodeEdits[static_cast<size_t>(node)];
    glm::vec3 p = effective_pivot(model, node);
    glm::mat3 a = glm::mat3(compose_trs_degrees(glm::vec3(0.0f), trs.euler, trs.s));
    e.pos = a * p + trs.t - p;
    e.euler = trs.euler;
    e.scale = trs.s;
    // The decomposition has no shear: compare what it rebuilds with L.
    glm::mat3 rebuilt = a, wanted(l);
    float worst = 0.0f;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) worst = std::max(worst, std::fabs(rebuilt[c][r] - wanted[c][r]));
    if (worst > 0.001f * std::max(1.0f, glm::length(trs.s))) placement_approximated = true;
}

void collect_subtree_instances(const SceneMesh& model, int32_t node, std::vector<int32_t>& list) {
    if (!valid_node(model, node)) return;
    std::vector<uint8_t> seen(model.hierarchy.size(), 0);
    std::vector<int32_t> stack{node};
    while (!stack.empty()) {
        int32_t n = stack.back();
        stack.pop_back();
        if (!valid_node(model, n) || seen[static_cast<size_t>(n)]) continue;
        seen[static_cast<size_t>(n)] = 1;
        const ModelTreeNode& t = model.hierarchy[static_cast<size_t>(n)];
        if (t.instance >= 0) list.push_back(t.instance);
        stack.insert(stack.end(), t.children.rbegin(), t.children.rend());
    }
}

bool node_or_ancestor_locked(const SceneMesh& model, int32_t node) {
    for (size_t steps = 0; valid_node(model, node) && steps <= model.hierarchy.size(); ++steps) {
        size_t n = static_cast<size_t>(node);
        if (n < model.nodeLocked.size() && model.nodeLocked[n]) return true;
        node = model.hierarchy[n].parent;
    }
    return false;
}

std::string node_name_or_number(const SceneMesh& model, int32_t node) {
    if (valid_node(model, node) && !model.hierarchy[static_cast<size_t>(node)].name.empty())
        return model.hierarchy[static_cast<size_t>(node)].name;
    return "node " + std::to_string(node + 1);
}

std::string node_display_name(int32_t model, int32_t mesh_node) {
    const SceneMesh* found = model_at(model);
    if (!found) return "?";
    const SceneMesh& m = *found;
    if (!m.model || mesh_node < 0 || static_cast<size_t>(mesh_node) >= m.model->nodes.size()) return m.name;
    const MeshNode& mn = m.model->nodes[static_cast<size_t>(mesh_node)];
    if (valid_node(m, mn.treeNode) && !m.hierarchy[static_cast<size_t>(mn.treeNode)].name.empty())
        return m.hierarchy[static_cast<size_t>(mn.treeNode)].name;
    if (!mn.name.empty()) return mn.name;
    return m.name;
}

// ---- Per-instance arrays ---------------------------------------------------------

void update_model_nodes(SceneMesh& model) {
    size_t n = model.model ? model.model->nodes.size() : 0;
    model.instanceTexture.assign(n, -1);
    model.instanceHidden.assign(n, 1);
    model.instanceBlocked.assign(n, 1);
    model.instanceMatrix.resize(n, glm::mat4(1.0f));

    struct Visit {
        int32_t node;
        glm::mat4 parent;
        bool hidden, locked;
        int32_t texture;
    };
    const int32_t root_texture = model.modelTexture.ref.empty() ? -1 : -2;
    std::vector<uint8_t> seen(model.hierarchy.size(), 0);
    std::vector<Visit> stack;
    for (auto it = model.roots.rbegin(); it != model.roots.rend(); ++it)
        stack.push_back({*it, glm::mat4(1.0f), false, false, root_texture});
    while (!stack.empty()) {
        Visit v = stack.back();
        stack.pop_back();
        if (!valid_node(model, v.node) || seen[static_cast<size_t>(v.node)]) continue;
        size_t i = static_cast<size_t>(v.node);
        seen[i] = 1;
        glm::mat4 w = v.parent * node_local_matrix(model, v.node);
        bool hidden = v.hidden || (i < model.nodeHidden.size() && model.nodeHidden[i]);
        bool locked = v.locked || (i < model.nodeLocked.size() && model.nodeLocked[i]);
        int32_t texture =
            (i < model.nodeTextures.size() && !model.nodeTextures[i].ref.empty()) ? v.node : v.texture;
        const ModelTreeNode& t = model.hierarchy[i];
        if (t.instance >= 0 && static_cast<size_t>(t.instance) < n) {
            size_t k = static_cast<size_t>(t.instance);
            model.instanceMatrix[k] = w;
            model.instanceHidden[k] = hidden;
            model.instanceBlocked[k] = hidden || locked;
            model.instanceTexture[k] = texture;
        }
        for (auto c = t.children.rbegin(); c != t.children.rend(); ++c) stack.push_back({*c, w, hidden, locked, texture});
    }
}

// ---- Items -------------------------------------------------------------------------

bool world_matrix_of_ref(uint32_t kind, int32_t object, int32_t node, glm::mat4& out) {
    if (kind == static_cast<uint32_t>(ItemKind::cloud)) {
        if (object < 0 || static_cast<size_t>(object) >= scene_clouds.size()) return false;
        const SceneCloud& c = scene_clouds[static_cast<size_t>(object)];
        out = edit_transform_matrix(c) * c.matrix;
        return true;
    }
    if (kind == static_cast<uint32_t>(ItemKind::model)) {
        const SceneMesh* found = model_at(object);
        if (!found) return false;
        const SceneMesh& m = *found;
        if (node < 0 || static_cast<size_t>(node) >= m.instanceMatrix.size()) return false;
        out = model_world_matrix(m) * m.instanceMatrix[static_cast<size_t>(node)];
        return true;
    }
    return false;
}

bool item_world_bounds(const ItemRef& ref, glm::vec3& min, glm::vec3& max) {
    if (!item_ref_is_valid(ref)) return false;
    if (ref.kind == ItemKind::cloud) {
        const SceneCloud& c = scene_clouds[static_cast<size_t>(ref.object)];
        min = c.boundsMin;
        max = c.boundsMax;
        return true;
    }
    const SceneMesh& m = scene_models[static_cast<size_t>(ref.object)];
    if (ref.kind == ItemKind::model) {
        model_world_bounds(m, min, max);
        return true;
    }
    if (ref.kind != ItemKind::part || !m.model) return false;
    std::vector<int32_t> instances;
    collect_subtree_instances(m, ref.node, instances);
    if (instances.empty()) return false;
    const MeshModel& g = *m.model;
    glm::mat4 world = model_world_matrix(m);
    glm::vec3 lo(1e30f), hi(-1e30f);
    bool any = false;
    for (int32_t k : instances) {
        if (k < 0 || static_cast<size_t>(k) >= g.nodes.size() || static_cast<size_t>(k) >= m.instanceMatrix.size())
            continue;
        const MeshNode& mn = g.nodes[static_cast<size_t>(k)];
        if (mn.group < 0 || static_cast<size_t>(mn.group) >= g.groupPrimitives.size()) continue;
        glm::vec3 a(1e30f), b(-1e30f);
        for (int32_t p : g.groupPrimitives[static_cast<size_t>(mn.group)]) {
            if (p < 0 || static_cast<size_t>(p) >= g.primitives.size()) continue;
            a = glm::min(a, g.primitives[static_cast<size_t>(p)].boundsMin);
            b = glm::max(b, g.primitives[static_cast<size_t>(p)].boundsMax);
        }
        if (b.x < a.x) continue;  // a group without primitives adds nothing
        add_box_corners(world * m.instanceMatrix[static_cast<size_t>(k)] * mn.matrix, a, b, lo, hi);
        any = true;
    }
    if (!any) return false;
    min = lo;
    max = hi;
    return true;
}

bool item_gizmo_frame(const ItemRef& ref, glm::mat4& gizmo, glm::mat4& parent, glm::vec3& pivot) {
    if (!item_ref_is_valid(ref)) return false;
    const SceneMesh& m = scene_models[static_cast<size_t>(ref.object)];
    if (ref.kind == ItemKind::part) {
        const NodeEdit& e = m.nodeEdits[static_cast<size_t>(ref.node)];
        parent = model_world_matrix(m) * node_chain_matrix(m, ref.node);
        pivot = effective_pivot(m, ref.node);
        gizmo = parent * compose_trs_degrees(pivot + e.pos, e.euler, e.scale);
        return true;
    }
    if (ref.kind == ItemKind::model) {
        parent = glm::mat4(1.0f);
        pivot = model_pivot_point(m);
        gizmo = compose_trs_degrees(pivot + m.trsPos, m.trsEuler, glm::vec3(m.trsScale));
        return true;
    }
    return false;
}

void apply_item_transform(const ItemRef& ref, const glm::mat4& gizmo, const glm::mat4& parent,
                          const glm::vec3& pivot) {
    scene_modified = true;
    if (!item_ref_is_valid(ref)) return;
    SceneMesh& m = scene_models[static_cast<size_t>(ref.object)];
    if (ref.kind == ItemKind::part) {
        TrsDegrees trs = decompose_trs_degrees(glm::inverse(parent) * gizmo);
        NodeEdit& e = m.nodeEdits[static_cast<size_t>(ref.node)];
        e.pos = trs.t - pivot;
        e.euler = trs.euler;
        e.scale = trs.s;
        update_model_nodes(m);
    } else if (ref.kind == ItemKind::model) {
        TrsDegrees trs = decompose_trs_degrees(gizmo);
        m.trsPos = trs.t - pivot;
        m.trsEuler = trs.euler;
        m.trsScale = std::max(0.0001f, (trs.s.x + trs.s.y + trs.s.z) / 3.0f);
    }
}

std::string node_lock_key(int32_t model, int32_t node) {
    return "n:" + std::to_string(model) + ":" + std::to_string(node);
}

std::string item_lock_key(const ItemRef& ref) {
    if (!item_ref_is_valid(ref)) return {};
    switch (ref.kind) {
    case ItemKind::cloud: return "c:" + std::to_string(ref.object);
    case ItemKind::model: return "m:" + std::to_string(ref.object);
    case ItemKind::part: return node_lock_key(ref.object, ref.node);
    default: return {};
    }
}

// ---- Math ----------------------------------------------------------------------------

glm::vec3 trs_point_offset(const glm::vec3& c, const glm::vec3& t, const glm::vec3& euler, const glm::vec3& s,
                           const glm::vec3& p) {
    return euler_degrees_to_matrix(euler) * ((p - c) * s) + c + t - p;
}

void eigen_decompose_3x3(const float in[9], float values[3], float vectors[9]) {
    float a[9], v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(in, in + 9, a);
    auto at = [&](int r, int c) -> float& { return a[r * 3 + c]; };
    for (int rotation = 0; rotation < 64; ++rotation) {
        int p = 0, q = 1;
        float best = std::fabs(at(0, 1));
        if (std::fabs(at(0, 2)) > best) { p = 0; q = 2; best = std::fabs(at(0, 2)); }
        if (std::fabs(at(1, 2)) > best) { p = 1; q = 2; best = std::fabs(at(1, 2)); }
        if (best < 1e-8f) break;
        int r = 3 - p - q;
        float apq = at(p, q);
        float theta = (at(q, q) - at(p, p)) / (2.0f * apq);
        float t = theta >= 0.0f ? 1.0f / (theta + std::sqrt(theta * theta + 1.0f))
                                : 1.0f / (theta - std::sqrt(theta * theta + 1.0f));
        float c = 1.0f / std::sqrt(t * t + 1.0f), s = t * c;
        at(p, p) -= t * apq;
        at(q, q) += t * apq;
        at(p, q) = at(q, p) = 0.0f;
        float apr = at(p, r), aqr = at(q, r);
        at(p, r) = at(r, p) = c * apr - s * aqr;
        at(q, r) = at(r, q) = s * apr + c * aqr;
        for (int j = 0; j < 3; ++j) {
            float vp = v[j * 3 + p], vq = v[j * 3 + q];
            v[j * 3 + p] = c * vp - s * vq;
            v[j * 3 + q] = s * vp + c * vq;
        }
    }
    float ev[3] = {at(0, 0), at(1, 1), at(2, 2)};
    auto swap_pair = [&](int i, int j) {
        if (ev[i] <= ev[j]) return;
        std::swap(ev[i], ev[j]);
        for (int row = 0; row < 3; ++row) std::swap(v[row * 3 + i], v[row * 3 + j]);
    };
    swap_pair(0, 1);
    swap_pair(1, 2);
    swap_pair(0, 1);
    std::copy(ev, ev + 3, values);
    std::copy(v, v + 9, vectors);
}
