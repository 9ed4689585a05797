#include "scene/selection_box.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "platform/status_message.h"
#include "scene/cloud_transform.h"
#include "scene/scene.h"
#include "scene/scene_hooks.h"
#include "scene/selection.h"
#include "scene/transforms.h"
#include "scene/undo.h"

int32_t scale_about = kScaleAboutPivot;

namespace {

glm::vec3 apply_point(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }

struct FrameBox {
    glm::mat3 axes{1.0f};
    glm::vec3 lo{1e30f}, hi{-1e30f};
    bool any = false;
    void add(const glm::vec3& p) {
        const glm::vec3 c(glm::dot(axes[0], p), glm::dot(axes[1], p), glm::dot(axes[2], p));
        lo = glm::min(lo, c);
        hi = glm::max(hi, c);
        any = true;
    }
    void add_box(const glm::mat4& m, const glm::vec3& a, const glm::vec3& b) {
        for (int i = 0; i < 8; ++i)
            add(apply_point(m, glm::vec3(i & 1 ? b.x : a.x, i & 2 ? b.y : a.y, i & 4 ? b.z : a.z)));
    }
};

// The union of the bounds of the instance's primitives, in its own frame.
bool instance_local_box(const MeshModel& g, const MeshNode& n, glm::vec3& lo, glm::vec3& hi) {
    if (n.group < 0 || static_cast<size_t>(n.group) >= g.groupPrimitives.size()) return false;
    lo = glm::vec3(1e30f);
    hi = glm::vec3(-1e30f);
    bool any = false;
    for (int32_t p : g.groupPrimitives[static_cast<size_t>(n.group)]) {
        if (p < 0 || static_cast<size_t>(p) >= g.primitives.size()) continue;
        lo = glm::min(lo, g.primitives[static_cast<size_t>(p)].boundsMin);
        hi = glm::max(hi, g.primitives[static_cast<size_t>(p)].boundsMax);
        any = true;
    }
    return any;
}

bool oriented_box(glm::vec3& min, glm::vec3& max, glm::mat3& rotation) {
    if (has_multi_selection() || (selection.kind != ItemKind::model && selection.kind != ItemKind::part)) return false;
    glm::mat4 gizmo, parent;
    glm::vec3 pivot;
    if (!item_gizmo_frame(selection, gizmo, parent, pivot)) return false;
    FrameBox box;
    for (int i = 0; i < 3; ++i) {
        glm::vec3 c(gizmo[i]);
        float len = glm::length(c);
        box.axes[i] = len < 1e-12f ? glm::vec3(0.0f) : c / len;
    }
    if (std::fabs(glm::determinant(box.axes)) < 0.5f) return false;

    const SceneMesh& m = scene_models[static_cast<size_t>(selection.object)];
    const glm::mat4 world = model_world_matrix(m);
    if (selection.kind == ItemKind::model && m.bboxOverrideOn) {
        box.add_box(world, m.bboxLo, m.bboxHi);
    } else if (m.model) {
        std::vector<int32_t> instances;
        if (selection.kind == ItemKind::model)
            for (int32_t r : m.roots) collect_subtree_instances(m, r, instances);
        else
            collect_subtree_instances(m, selection.node, instances);
        for (int32_t k : instances) {
            if (k < 0 || static_cast<size_t>(k) >= m.model->nodes.size()) continue;
            const size_t ki = static_cast<size_t>(k);
            if (ki < m.instanceHidden.size() && m.instanceHidden[ki]) continue;
            const MeshNode& n = m.model->nodes[ki];
            glm::vec3 lo, hi;
            if (!instance_local_box(*m.model, n, lo, hi)) continue;
            const glm::mat4 inst = ki < m.instanceMatrix.size() ? m.instanceMatrix[ki] : glm::mat4(1.0f);
            box.add_box(world * inst * n.matrix, lo, hi);
        }
    }
    if (!box.any) return false;
    min = box.lo;
    max = box.hi;
    rotation = box.axes;
    return true;
}

void status(bool show, const std::string& text) {
    if (show) post_toast(text);
}

}  // namespace

bool selection_box(glm::vec3& min, glm::vec3& max, glm::mat3& rotation) {
    rotation = glm::mat3(1.0f);
    if (!item_ref_is_valid(selection)) return false;
    if (oriented_box(min, max, rotation)) return true;
    rotation = glm::mat3(1.0f);
    return selection_world_bounds(min, max);
}

bool scale_selection(float factor, bool show_message) {
    if (!item_ref_is_valid(selection)) return false;
    if (!(factor > 0.0f) || !std::isfinite(factor) || std::fabs(factor - 1.0f) < 1e-6f) return false;
    if (scene_hooks.selection_lock_owner && scene_hooks.selection_lock_owner() >= 0) {
        status(show_message, "Someone else is moving this object");
        return false;
    }
    const bool multi = has_multi_selection();
    const std::vector<ItemRef> items = multi ? top_selected_items() : std::vector<ItemRef>{selection};
    for (const ItemRef& r : items) {
        if (r.kind != ItemKind::model && r.kind != ItemKind::part) continue;
        const SceneMesh& m = scene_models[static_cast<size_t>(r.object)];
        if (m.splineUseId != 0) {
            status(show_message, "Generated pipe / repeat models follow their spline: scale the source instead");
            return false;
        }
        if (r.kind == ItemKind::part && node_or_ancestor_locked(m, r.node)) {
            status(show_message, "That part is locked");
            return false;
        }
    }
    glm::vec3 lo, hi;
    if (!selection_world_bounds(lo, hi)) return false;
    const glm::vec3 centre = 0.5f * (lo + hi);
    glm::vec3 p = centre;
    if (scale_about == kScaleAboutBase) {
        p = glm::vec3(centre.x, centre.y, lo.z);
    } else if (scale_about == kScaleAboutPivot) {
        if (selection.kind == ItemKind::cloud) {
            const SceneCloud& c = scene_clouds[static_cast<size_t>(selection.object)];
            p = cloud_centre(c);
            if (cloud_transform_changed(c)) p = apply_point(edit_transform_matrix(c), p);
        } else {
            // Where the pivot sits in the world is the gizmo's origin: the
            // pivot item_gizmo_frame hands back is in the parent frame for a
            // part and before the user's move for a model.
            glm::mat4 gizmo, parent;
            glm::vec3 pivot;
            if (item_gizmo_frame(selection, gizmo, parent, pivot)) p = glm::vec3(gizmo[3]);
        }
    }
    const glm::mat4 delta = glm::translate(glm::mat4(1.0f), p) * glm::scale(glm::mat4(1.0f), glm::vec3(factor)) *
                            glm::translate(glm::mat4(1.0f), -p);

    if (multi)
        push_undo_selection_trees();
    else
        push_undo_selection_move();
    // A cloud's delta applies to its baked state, so a pending edit is folded
    // in first rather than overwritten.
    for (const ItemRef& r : items)
        if (r.kind == ItemKind::cloud && cloud_transform_changed(scene_clouds[static_cast<size_t>(r.object)]))
            bake_cloud_transform(r.object);
    transform_items(items, gizmo_frames_of_items(items), delta, true);
    for (const ItemRef& r : items)
        if (r.kind == ItemKind::cloud && item_ref_is_valid(r) &&
            cloud_transform_changed(scene_clouds[static_cast<size_t>(r.object)]))
            bake_cloud_transform(r.object);
    if (show_message) {
        char text[96];
        std::snprintf(text, sizeof(text), "Scaled x%.4g  (F frames it, Ctrl+Z undoes)", static_cast<double>(factor));
        post_toast(text);
    }
    return true;
}

void set_selection_pivot(const glm::vec3& world_point, bool reset) {
    if (!item_ref_is_valid(selection)) return;
    if (selection.kind == ItemKind::part) {
        SceneMesh& m = scene_models[static_cast<size_t>(selection.object)];
        const size_t node = static_cast<size_t>(selection.node);
        if (node >= m.nodePivot.size()) return;
        NodeEdit& edit = m.nodeEdits[node];
        const glm::vec3 def = m.nodePivot[node];
        const glm::vec3 old_pivot = def + edit.pivotOffset;
        const glm::mat4 frame = model_world_matrix(m) * node_chain_matrix(m, selection.node) *
                                node_local_matrix(m, selection.node);
        const glm::vec3 new_pivot = reset ? def : apply_point(glm::inverse(frame), world_point);
        edit.pos = edit.pos + old_pivot - new_pivot +
                   euler_degrees_to_matrix(edit.euler) * (edit.scale * (new_pivot - old_pivot));
        edit.pivotOffset = reset ? glm::vec3(0.0f) : new_pivot - def;
        update_model_nodes(m);
    } else if (selection.kind == ItemKind::cloud) {
        if (cloud_transform_changed(scene_clouds[static_cast<size_t>(selection.object)]))
            bake_cloud_transform(selection.object);
        SceneCloud& c = scene_clouds[static_cast<size_t>(selection.object)];
        c.hasPivot = !reset;
        c.pivot = apply_point(glm::inverse(c.matrix), world_point);
    } else if (selection.kind == ItemKind::model) {
        SceneMesh& m = scene_models[static_cast<size_t>(selection.object)];
        glm::vec3 c(0.0f);
        if (m.model) c = 0.5f * (m.model->boundsMin + m.model->boundsMax);
        const glm::vec3 base_centre = apply_point(m.baseXf, c);
        const glm::vec3 old_pivot = model_pivot_point(m);
        const glm::mat4 to_world = model_world_matrix(m) * glm::inverse(m.baseXf);
        const glm::vec3 q = reset ? base_centre : apply_point(glm::inverse(to_world), world_point);
        m.trsPos = m.trsPos + old_pivot - q + euler_degrees_to_matrix(m.trsEuler) * (m.trsScale * (q - old_pivot));
        // The offset is added after baseXf (model_pivot_point), so measuring
        // it there keeps the pivot exactly at q whatever baseXf holds.
        m.pivot = reset ? glm::vec3(0.0f) : q - base_centre;
    }
    scene_modified = true;
}

void show_all_items() {
    for (SceneCloud& c : scene_clouds) c.visible = true;
    for (SceneMesh& m : scene_models) {
        m.visible = true;
        std::fill(m.nodeHidden.begin(), m.nodeHidden.end(), 0);
        update_model_nodes(m);
    }
    scene_modified = true;
    point_masks_dirty = true;
}
