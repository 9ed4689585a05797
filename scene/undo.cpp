#include "scene/undo.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/status_message.h"
#include "scene/cloud_transform.h"
#include "scene/layers.h"
#include "scene/selection.h"
#include "scene/transforms.h"

std::vector<UndoEntry> undo_stack;
std::vector<UndoEntry> redo_stack;
bool spring_back = false;
bool drag_in_progress = false;
bool pivot_edit_mode = false;
PoseAnimation pose_animation;

namespace {

bool valid_cloud(int32_t c) { return c >= 0 && static_cast<size_t>(c) < scene_clouds.size(); }

void trim_undo_stack() {
    if (undo_stack.size() > kUndoLimit) undo_stack.erase(undo_stack.begin(), undo_stack.end() - kUndoLimit);
}

UndoEntry list_entry() {
    UndoEntry e;
    e.target.stamp = item_stamp;
    return e;
}

UndoEntry model_entry(int32_t model) {
    UndoEntry e = list_entry();
    e.target.kind = ItemKind::model;
    e.target.object = model;
    return e;
}

template <typename T>
std::shared_ptr<const std::vector<T>> snapshot(const std::vector<T>& list) {
    return std::make_shared<const std::vector<T>>(list);
}

// The selection of a multi-item step: the entry's references are re-stamped
// (the step itself may have moved item_stamp on by removing added items).
void restore_selection(const std::vector<ItemRef>& refs, const ItemRef& target) {
    multi_selection.clear();
    for (ItemRef r : refs) {
        r.stamp = item_stamp;
        if (item_ref_is_valid(r) && !same_item(r, target)) multi_selection.push_back(r);
    }
    if (item_ref_is_valid(target)) select_item(target.kind, target.object, target.node);
}

bool holds_list_snapshot(const UndoEntry& e) {
    return e.tree || e.callouts || e.splines || e.folders || e.measurements || e.spotlights || e.cameras ||
           e.sounds || e.joints || e.explodes;
}

}  // namespace

void push_undo(const UndoEntry& entry) {
    undo_stack.push_back(entry);
    trim_undo_stack();
    redo_stack.clear();
}

void push_undo_callouts() {
    UndoEntry e = list_entry();
    e.callouts = snapshot(callouts);
    push_undo(e);
}

void push_undo_cameras() {
    UndoEntry e = list_entry();
    e.cameras = snapshot(scene_cameras);
    push_undo(e);
}

void push_undo_explodes(int32_t model) {
    // An explode whose model is gone still changes its amount (the dock
    // plays it): the entry then holds the list alone.
    const SceneMesh* m = model_at(model);
    UndoEntry e = m ? model_entry(model) : list_entry();
    if (m) e.tree = capture_tree_snap(*m);
    e.explodes = snapshot(explodes);
    push_undo(e);
}

void push_undo_folders() {
    UndoEntry e = list_entry();
    e.folders = capture_folder_snap();
    push_undo(e);
}

void push_undo_joints(int32_t model) {
    UndoEntry e = model_entry(model);
    e.joints = snapshot(joints);
    if (const SceneMesh* m = model_at(model)) e.tree = capture_tree_snap(*m);
    push_undo(e);
}

void push_undo_lights() {
    UndoEntry e = list_entry();
    e.spotlights = snapshot(spotlights);
    push_undo(e);
}

void push_undo_measurements() {
    UndoEntry e = list_entry();
    e.measurements = snapshot(measurements);
    push_undo(e);
}

void push_undo_sounds() {
    UndoEntry e = list_entry();
    e.sounds = snapshot(scene_sounds);
    push_undo(e);
}

void push_undo_splines() {
    UndoEntry e = list_entry();
    e.splines = snapshot(splines);
    push_undo(e);
}

void push_undo_model_tree(int32_t model) {
    const SceneMesh* m = model_at(model);
    if (!m) return;
    UndoEntry e = model_entry(model);
    e.tree = capture_tree_snap(*m);
    push_undo(e);
}

void push_undo_selection_move() {
    if (!item_ref_is_valid(selection)) return;
    push_undo(capture_item_transform(selection));
}

void push_undo_selection_trees() {
    std::vector<ItemRef> top = top_selected_items();
    if (top.empty()) return;
    UndoEntry e;
    e.target = selection;
    for (const ItemRef& r : top) e.subEntries.push_back(capture_item_transform(r));
    e.selection = selected_items();
    push_undo(e);
}

UndoEntry capture_item_transform(const ItemRef& ref) {
    UndoEntry e;
    e.target = ref;
    const SceneMesh* m = model_at(ref.object);
    if (ref.kind == ItemKind::part && m) {
        if (ref.node >= 0 && static_cast<size_t>(ref.node) < m->nodeEdits.size())
            e.nodeEdit = m->nodeEdits[static_cast<size_t>(ref.node)];
    } else if (ref.kind == ItemKind::model && m) {
        e.pos = m->trsPos;
        e.euler = m->trsEuler;
        e.scale = m->trsScale;
        e.pivot = m->pivot;
    } else if (ref.kind == ItemKind::cloud && valid_cloud(ref.object)) {
        const SceneCloud& c = scene_clouds[static_cast<size_t>(ref.object)];
        e.pos = c.editPos;
        e.euler = c.editEuler;
        e.scale = c.editScale;
        e.pivot = c.pivot;
        e.hasPivot = c.hasPivot;
        e.matrix = cloud_transform_changed(c) ? edit_transform_matrix(c) * c.matrix : c.matrix;
    }
    return e;
}

std::shared_ptr<const TreeSnap> capture_tree_snap(const SceneMesh& model) {
    auto s = std::make_shared<TreeSnap>();
    s->hierarchy = model.hierarchy;
    s->roots = model.roots;
    s->nodeEdits = model.nodeEdits;
    s->nodeHidden = model.nodeHidden;
    s->nodeLocked = model.nodeLocked;
    s->nodeHasGeometry = model.nodeHasGeometry;
    s->nodePivot = model.nodePivot;
    s->nodeTextures = model.nodeTextures;
    return s;
}

void restore_tree_snap(SceneMesh& model, const TreeSnap& snap) {
    model.hierarchy = snap.hierarchy;
    model.roots = snap.roots;
    model.nodeEdits = snap.nodeEdits;
    model.nodeHidden = snap.nodeHidden;
    model.nodeLocked = snap.nodeLocked;
    model.nodeHasGeometry = snap.nodeHasGeometry;
    model.nodePivot = snap.nodePivot;
    model.nodeTextures = snap.nodeTextures;
    update_model_nodes(model);
}

bool capture_inverse_entry(const UndoEntry& e, UndoEntry& k) {
    k = UndoEntry{};
    k.target = e.target;
    if (e.target.stamp != item_stamp) return false;
    if (e.measurements) {
        k.measurements = snapshot(measurements);
        return true;
    }
    if (e.spotlights) {
        k.spotlights = snapshot(spotlights);
        return true;
    }
    if (e.cameras) {
        k.cameras = snapshot(scene_cameras);
        return true;
    }
    if (e.sounds) {
        k.sounds = snapshot(scene_sounds);
        return true;
    }
    if (e.joints) {
        k.joints = snapshot(joints);
        if (const SceneMesh* m = model_at(e.target.object); e.tree && m) k.tree = capture_tree_snap(*m);
        return true;
    }
    if (e.callouts) {
        k.callouts = snapshot(callouts);
        return true;
    }
    if (e.tree) {
        const SceneMesh* m = model_at(e.target.object);
        if (!m) return false;
        k.tree = capture_tree_snap(*m);
        if (e.explodes) k.explodes = snapshot(explodes);
        return true;
    }
    if (e.explodes) {
        k.explodes = snapshot(explodes);
        return true;
    }
    if (e.splines) {
        k.splines = snapshot(splines);
        return true;
    }
    if (e.folders) {
        k.folders = capture_folder_snap();
        return true;
    }
    if (!e.addedItems.empty()) return false;  // a step that added items cannot be redone
    if (e.subEntries.empty()) {
        if (!item_ref_is_valid(e.target)) return false;
        k = capture_item_transform(e.target);
        if (e.hasVisible && e.target.kind == ItemKind::model) {
            k.hasVisible = true;
            k.visible = scene_models[static_cast<size_t>(e.target.object)].visible;
        }
        return true;
    }
    for (const UndoEntry& s : e.subEntries) {
        UndoEntry sub;
        if (!capture_inverse_entry(s, sub)) return false;
        k.subEntries.push_back(std::move(sub));
    }
    k.selection = selected_items();
    k.label = e.label;
    if (item_ref_is_valid(selection)) k.target = selection;
    return true;
}

bool apply_undo_entry(const UndoEntry& e, std::string& label) {
    if (e.target.stamp != item_stamp) return false;
    if (e.joints) {
        joints = *e.joints;
        if (SceneMesh* m = model_at(e.target.object); e.tree && m) restore_tree_snap(*m, *e.tree);
        label = "joint edit";
    } else if (e.measurements) {
        measurements = *e.measurements;
        angle_readout_a = angle_readout_b = -1;
        label = "measurement";
    } else if (e.spotlights) {
        spotlights = *e.spotlights;
        if (selected_light >= static_cast<int32_t>(spotlights.size())) selected_light = -1;
        label = "light";
    } else if (e.cameras) {
        scene_cameras = *e.cameras;
        if (selected_camera >= static_cast<int32_t>(scene_cameras.size())) selected_camera = -1;
        label = "camera";
    } else if (e.sounds) {
        scene_sounds = *e.sounds;
        if (selected_sound >= static_cast<int32_t>(scene_sounds.size())) selected_sound = -1;
        label = "sound";
    } else if (e.callouts) {
        callouts = *e.callouts;
        label = "callout edit";
    } else if (e.tree) {
        SceneMesh* m = model_at(e.target.object);
        if (!m) return false;
        restore_tree_snap(*m, *e.tree);
        if (e.explodes) {
            explodes = *e.explodes;
            explode_animation_index = -1;  // the running explode animation stops
        }
        if (!item_ref_is_valid(selection)) selection = ItemRef{};
        label = e.explodes ? "explode" : "hierarchy edit";
    } else if (e.explodes) {
        explodes = *e.explodes;
        explode_animation_index = -1;
        label = "explode";
    } else if (e.splines) {
        splines = *e.splines;
        // Zero hashes force every path and generated model to be rebuilt.
        for (SceneSpline& s : splines) {
            s.pathHash = 0;
            for (SplineUse& u : s.uses) u.cachedHash = 0;
        }
        label = "spline edit";
    } else if (e.folders) {
        restore_folder_snap(*e.folders);
        label = "folder edit";
    } else if (!e.subEntries.empty() || !e.addedItems.empty()) {
        for (const UndoEntry& s : e.subEntries) {
            std::string ignored;
            apply_undo_entry(s, ignored);
        }
        ItemRef target = e.target;
        if (remove_items(e.addedItems)) {
            target.stamp = item_stamp;
            scene_modified = true;
        }
        restore_selection(e.selection, target);
        label = !e.label.empty() ? e.label : e.addedItems.empty() ? "move" : "duplicate";
    } else {
        const ItemRef& t = e.target;
        if (t.kind == ItemKind::part) {
            SceneMesh* m = model_at(t.object);
            if (!m || t.node < 0 || static_cast<size_t>(t.node) >= m->nodeEdits.size()) return false;
            m->nodeEdits[static_cast<size_t>(t.node)] = e.nodeEdit;
            update_model_nodes(*m);
        } else if (t.kind == ItemKind::model) {
            SceneMesh* m = model_at(t.object);
            if (!m) return false;
            m->trsPos = e.pos;
            m->trsEuler = e.euler;
            m->trsScale = e.scale;
            m->pivot = e.pivot;
            if (e.hasVisible) m->visible = e.visible;
        } else if (t.kind == ItemKind::cloud) {
            if (!valid_cloud(t.object)) return false;
            if (cloud_transform_changed(scene_clouds[static_cast<size_t>(t.object)])) bake_cloud_transform(t.object);
            const glm::mat4 current = scene_clouds[static_cast<size_t>(t.object)].matrix;
            set_cloud_transform_from_matrix(t.object, e.matrix * glm::inverse(current), true);
            SceneCloud& c = scene_clouds[static_cast<size_t>(t.object)];
            c.pivot = e.pivot;
            c.hasPivot = e.hasPivot;
            c.editPos = c.bakedPos = e.pos;
            c.editEuler = c.bakedEuler = e.euler;
            c.editScale = c.bakedScale = e.scale;
        } else {
            return false;
        }
        label = "move";
        multi_selection.clear();
        select_item(t.kind, t.object, t.node);
    }
    scene_modified = true;
    return true;
}

void undo() {
    for (;;) {
        if (undo_stack.empty()) {
            post_toast("Nothing to undo");
            return;
        }
        UndoEntry e = std::move(undo_stack.back());
        undo_stack.pop_back();
        UndoEntry k;
        const bool ok = capture_inverse_entry(e, k);
        std::string label;
        if (!apply_undo_entry(e, label)) continue;  // stale: try the next older one
        if (ok)
            redo_stack.push_back(std::move(k));
        else
            redo_stack.clear();
        post_toast("Undo " + label);
        return;
    }
}

void redo() {
    for (;;) {
        if (redo_stack.empty()) {
            post_toast("Nothing to redo");
            return;
        }
        UndoEntry e = std::move(redo_stack.back());
        redo_stack.pop_back();
        UndoEntry k;
        const bool ok = capture_inverse_entry(e, k);
        std::string label;
        if (!apply_undo_entry(e, label)) continue;
        if (ok) {
            undo_stack.push_back(std::move(k));
            trim_undo_stack();
        }
        post_toast("Redo " + label);
        return;
    }
}

double pose_animation_clock() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void commit_move_undo() { commit_move_undo_at(pose_animation_clock()); }

void commit_move_undo_at(double now) {
    if (!spring_back || pivot_edit_mode || undo_stack.empty()) return;
    const UndoEntry& top = undo_stack.back();
    // Only a move can spring back. A joint snapshot is excluded too: it is a
    // model-targeted entry whose transform fields are defaults, and gliding
    // to those would throw the model to the origin.
    if (top.target.stamp != item_stamp || !top.addedItems.empty() || holds_list_snapshot(top)) return;
    UndoEntry e = std::move(undo_stack.back());
    undo_stack.pop_back();
    std::vector<UndoEntry> moves = e.subEntries.empty() ? std::vector<UndoEntry>{e} : e.subEntries;

    pose_animation = PoseAnimation{};
    pose_animation.start = now;
    pose_animation.duration = 0.35;
    for (const UndoEntry& s : moves) {
        if (!item_ref_is_valid(s.target)) continue;
        if (s.target.kind == ItemKind::cloud) {
            std::string ignored;
            apply_undo_entry(s, ignored);
        } else if (s.target.kind == ItemKind::model || s.target.kind == ItemKind::part) {
            pose_animation.pairs.emplace_back(capture_item_transform(s.target), s);
        }
    }
    if (!e.subEntries.empty()) restore_selection(e.selection, e.target);
    pose_animation.running = !pose_animation.pairs.empty();
}

void keep_pose_animation_after_removal(ItemKind kind, int32_t index, uint32_t stamp_before) {
    for (auto& [current, saved] : pose_animation.pairs) {
        if (saved.target.stamp != stamp_before) continue;  // stale already
        if (kind == ItemKind::model && saved.target.object == index) continue;  // the item that went
        for (UndoEntry* e : {&current, &saved}) {
            if (kind == ItemKind::model && e->target.object > index) --e->target.object;
            e->target.stamp = item_stamp;
        }
    }
}

void tick_pose_animation() {
    if (pose_animation.running) tick_pose_animation_at(pose_animation_clock());
}

void tick_pose_animation_at(double now) {
    PoseAnimation& a = pose_animation;
    if (!a.running) return;
    if (drag_in_progress) {
        a.running = false;
        return;
    }
    const double t = a.duration > 0.0 ? std::clamp((now - a.start) / a.duration, 0.0, 1.0) : 1.0;
    const bool done = t >= 1.0;
    // Ease-out: fast at first, settling into place; 87.5 % of the way at half time.
    const float ease = done ? 1.0f : static_cast<float>(1.0 - std::pow(1.0 - t, 3.0));
    for (const auto& [current, saved] : a.pairs) {
        const ItemRef& r = saved.target;
        if (!item_ref_is_valid(r)) continue;  // removed or restructured meanwhile: left where it is
        SceneMesh& m = scene_models[static_cast<size_t>(r.object)];
        if (r.kind == ItemKind::part) {
            m.nodeEdits[static_cast<size_t>(r.node)] =
                done ? saved.nodeEdit : blend_node_edits(current.nodeEdit, saved.nodeEdit, ease);
            update_model_nodes(m);
        } else if (r.kind == ItemKind::model) {
            // The user transform as a pose with one scale on all axes; the
            // pivot is the one the model had before the move.
            const NodeEdit from{current.pos, current.euler, glm::vec3(current.scale), glm::vec3(0.0f)};
            const NodeEdit to{saved.pos, saved.euler, glm::vec3(saved.scale), glm::vec3(0.0f)};
            const NodeEdit pose = done ? to : blend_node_edits(from, to, ease);
            m.trsPos = pose.pos;
            m.trsEuler = pose.euler;
            m.trsScale = pose.scale.x;
            m.pivot = saved.pivot;
        }
    }
    if (done) {
        scene_modified = true;
        a.running = false;
    }
}
