/*
 * Turns the current selection into edits of layers, models and parts, and into the short texts
 * that describe it. The functions take the selection from shared scene state, refuse or skip items
 * that are locked, spline-generated or held by another participant, and then change the scene in
 * place. A gizmo drag lives across frames in multi_drag and drag_in_progress, so its step must run
 * once more after the release to finish the drag. Grouping, the gizmo and the move to the view
 * record undo before the first change, while duplicating collects its entry along the way and
 * pushes it once something was added.
 */
#include "edit/selection_work.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <imgui.h>

#include "analysis/analysis.h"
#include "collab/locks.h"
#include "edit/edit.h"
#include "edit/selection_gizmo.h"
#include "platform/status_message.h"
#include "render/camera.h"
#include "render/splat_renderer.h"
#include "scene/bounds.h"
#include "scene/cloud_transform.h"
#include "scene/hierarchy.h"
#include "scene/point_masks.h"
#include "scene/scene.h"
#include "scene/scene_hooks.h"
#include "scene/selection.h"
#include "scene/splat_store.h"
#include "scene/transforms.h"
#include "scene/undo.h"

MultiDrag multi_drag;
void (*open_node_rename)(int32_t, int32_t) = nullptr;
std::pair<int32_t, int32_t> hand_hovered_parts[2] = {{-1, -1}, {-1, -1}};
bool duplicate_requested = false;

// Looks the item's key up in the session's lock table. A lock under this participant's own id does
// not count, and without a live session or with a stale reference the answer is false, so callers
// need no checks of their own.
bool item_held_by_other(const ItemRef& ref) {
    if (!session_live() || !item_ref_is_valid(ref)) return false;
    const auto found = session_locks.table.find(item_lock_key(ref));
    return found != session_locks.table.end() && found->second != session_locks.own_id;
}

namespace {

// The name itself when no layer or model bears it, else "name (N)" with the
// first free N from 2.
std::string unique_item_name(const std::string& name) {
    // Layers and models share one set of names here, so a copied layer cannot take a model's name
    // either.
    const auto in_use = [](const std::string& candidate) {
        for (const SceneCloud& c : scene_clouds)
            if (c.name == candidate) return true;
        for (const SceneMesh& m : scene_models)
            if (m.name == candidate) return true;
        return false;
    };
    if (!in_use(name)) return name;
    // Ends because the scene holds finitely many names. With "A" and "A (2)" in use, "A" gives "A
    // (3)"; an existing suffix is not parsed, so "A (2)" gives "A (2) (2)".
    for (int n = 2;; ++n) {
        std::string candidate = name + " (" + std::to_string(n) + ")";
        if (!in_use(candidate)) return candidate;
    }
}

bool is_mesh_item(const ItemRef& r) { return r.kind == ItemKind::model || r.kind == ItemKind::part; }

// A part that is locked (itself or an ancestor), or an item of a model a
// spline use generated: such an item is never moved by the selection tools.
bool item_locked_or_generated(const ItemRef& r) {
    // Layers pass at once. For the rest r.object indexes scene_models without a range check, so
    // the reference must be valid.
    if (!is_mesh_item(r)) return false;
    const SceneMesh& m = scene_models[size_t(r.object)];
    if (m.splineUseId != 0) return true;
    return r.kind == ItemKind::part && node_or_ancestor_locked(m, r.node);
}

}  // namespace

// Goes through the whole selection without stopping early, so both reasons can be set together.
MultiSelectionBlock multi_selection_block() {
    MultiSelectionBlock b;
    for (const ItemRef& r : selected_items()) {
        b.locked |= item_locked_or_generated(r);
        b.held |= item_held_by_other(r);
    }
    return b;
}

// Any mode outside 1 to 3 falls back to moving.
gizmo::OPERATION multi_gizmo_operation(int32_t mode) {
    switch (mode) {
    case 1: return gizmo::ROTATE;
    case 2: return gizmo::SCALEU;
    case 3: return gizmo::UNIVERSAL;
    default: return gizmo::TRANSLATE;
    }
}

// Runs each frame and finds the start and end of a drag by comparing this frame's in_use with
// drag_in_progress, which still holds the previous frame's answer until the last lines.
bool multi_selection_gizmo_step(const SelectionGizmoInput& in) {
    const std::vector<ItemRef> items = selected_items();
    glm::vec3 lo(0.0f), hi(0.0f);
    const bool has_bounds = selection_world_bounds(lo, hi);
    // Recentred only between drags. During a drag the matrix carries the change since the press,
    // and resetting it to the moving bounds would lose that change.
    if (!drag_in_progress) multi_drag.gizmo = glm::translate(glm::mat4(1.0f), 0.5f * (lo + hi));

    const MultiSelectionBlock block = multi_selection_block();
    bool changed = false, in_use = false;
    // Manipulate writes into multi_drag.gizmo, so the matrix is kept first. It becomes the drag's
    // start, and the motion of the very first frame then counts.
    const glm::mat4 before = multi_drag.gizmo;
    // When this turns false in the middle of a drag, for example because another participant takes
    // an item, in_use stays false and the drag is finished below as if the handle had been
    // released.
    if (!block.locked && !block.held && has_bounds && items.size() > 1) {
        const float step = selection_gizmo_snap(gizmo_operation, false);
        const float snap[3] = {step, step, step};
        gizmo::SetOrthographic(false);
        gizmo::SetDrawlist(ImGui::GetBackgroundDrawList());
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        gizmo::SetRect(0.0f, 0.0f, display.x, display.y);
        // Snapping applies when either gizmo_snap is on or Ctrl is held; otherwise the pointer is
        // null. The || binds tighter than the ?: in the last argument.
        changed = gizmo::Manipulate(glm::value_ptr(in.view), glm::value_ptr(in.projection),
                                    multi_gizmo_operation(gizmo_operation), gizmo::WORLD,
                                    glm::value_ptr(multi_drag.gizmo), nullptr,
                                    gizmo_snap || in.ctrl ? snap : nullptr);
        in_use = gizmo::IsUsing();
    }
    // First frame of a drag: the undo record and the frames must be taken before transform_items
    // below moves anything.
    if (in_use && !drag_in_progress) {
        push_undo_selection_trees();
        multi_drag.start = before;
        multi_drag.items = items;
        multi_drag.frames = gizmo_frames_of_items(items);
    }
    if (in_use && changed) {
        // The change is measured from the press, not from the last frame, and goes with the frames
        // captured then, so rounding does not build up. A start at x = 2 and a gizmo now at x = 5
        // give a shift of 3 along x.
        const glm::mat4 delta = multi_drag.gizmo * glm::inverse(multi_drag.start);
        transform_items(multi_drag.items, multi_drag.frames, delta, false);
    }
    // The drag has ended. Layers with a pending transform are baked before the undo step is
    // committed, and each reference is checked again because the scene may have changed since the
    // press.
    if (!in_use && drag_in_progress) {
        for (const ItemRef& r : multi_drag.items)
            if (item_ref_is_valid(r) && r.kind == ItemKind::cloud &&
                cloud_transform_changed(scene_clouds[size_t(r.object)]))
                bake_cloud_transform(r.object);
        multi_drag.items.clear();
        multi_drag.frames.clear();
        commit_move_undo();
    }
    // Must come last: the branches above need the previous frame's value.
    drag_in_progress = in_use;
    return in_use;
}

std::string selected_item_name(const ItemRef& r) {
    if (!item_ref_is_valid(r)) return {};
    if (r.kind == ItemKind::cloud) return scene_clouds[size_t(r.object)].name;
    const SceneMesh& m = scene_models[size_t(r.object)];
    return r.kind == ItemKind::model ? m.name : node_name_or_number(m, r.node);
}

// Seven items give five names and "  ... and 2 more"; exactly five give no closing line.
std::vector<std::string> multi_selection_lines(const std::vector<ItemRef>& items) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < items.size() && i < 5; ++i)
        lines.push_back((i == 0 ? "> " : "  ") + selected_item_name(items[i]));
    if (items.size() > 5) lines.push_back("  ... and " + std::to_string(items.size() - 5) + " more");
    return lines;
}

MultiSelectionButtons multi_selection_buttons(const std::vector<ItemRef>& items) {
    MultiSelectionButtons b;
    // Both all_of and none_of are true for an empty list, which would otherwise switch on every
    // button.
    if (items.empty()) return b;
    const bool all_parts = std::all_of(items.begin(), items.end(), [](const ItemRef& r) {
        return r.kind == ItemKind::part;
    });
    const bool no_parts = std::none_of(items.begin(), items.end(), [](const ItemRef& r) {
        return r.kind == ItemKind::part;
    });
    b.hide = all_parts;
    // The object indices are compared only once all items are known to be parts; until then equal
    // numbers could mean a layer and a model.
    b.group = all_parts && std::all_of(items.begin(), items.end(), [&](const ItemRef& r) {
        return r.object == items.front().object;
    });
    b.folder = no_parts;
    return b;
}

// ---- Grouping ------------------------------------------------------------------

void group_selected_parts(int32_t m, int32_t n) {
    // Wraps the selected nodes of model m in a new group, or node n alone when fewer than two of
    // them belong to this model. Indices out of range leave everything untouched, with no undo
    // step.
    if (m < 0 || size_t(m) >= scene_models.size()) return;
    SceneMesh& model = scene_models[size_t(m)];
    if (n < 0 || size_t(n) >= model.hierarchy.size()) return;
    push_undo_model_tree(m);
    const std::vector<int32_t> nodes = has_multi_selection() ? selected_nodes_of_model(m) : std::vector<int32_t>{};
    int32_t group = -1;
    if (nodes.size() >= 2) {
        const int32_t first = nodes.front();
        // The group takes the place of the first selected node under that node's parent and
        // borrows its pivot; the nodes, the first included, are then moved into it.
        group = insert_group_node(model, model.hierarchy[size_t(first)].parent, first, next_group_name(model));
        model.nodePivot[size_t(group)] = model.nodePivot[size_t(first)];
        for (int32_t node : nodes) reparent_node(model, node, group, -1);
    } else {
        group = group_node(model, n);
    }
    // Refreshes the model once, after all the tree edits and before the new group is selected and
    // offered for renaming.
    update_model_nodes(model);
    scene_modified = true;
    select_only(ItemKind::part, m, group);
    reveal_selection = true;
    if (open_node_rename) open_node_rename(m, group);
}

// ---- Duplicate -----------------------------------------------------------------

SplatSet extract_cloud_splats(const SplatSet& store, const SceneCloud& c) {
    SplatSet out;
    out.shDegree = store.shDegree;
    const bool with_sh = !store.sh.empty();
    const size_t first = c.firstSplat;
    // Cut to the store's end, so a range reaching past it is shortened: first 100 with count 50 in
    // a store of 120 yields at most 20 splats. The cast to size_t keeps the sum from wrapping at
    // 32 bits.
    const size_t last = std::min(store.splats.size(), size_t(c.firstSplat) + c.splatCount);
    for (size_t i = first; i < last; ++i) {
        if (deleted_point_mask.test(i)) continue;  // past the mask's end: not deleted
        out.splats.push_back(store.splats[i]);
        // If the store's colour blocks run out early, only the last copied splats lack one, since
        // the indices rise; duplicate_cloud can therefore fill the gap by lengthening the list.
        if (with_sh && i < store.sh.size()) out.sh.push_back(store.sh[i]);
    }
    // Without colour blocks the degree must not promise any, also when every splat was deleted.
    if (out.sh.empty()) out.shDegree = 0;
    return out;
}

int32_t duplicate_cloud(int32_t index, int64_t gpu_limit, CloudCopyOutcome* outcome) {
    CloudCopyOutcome dummy;
    CloudCopyOutcome& result = outcome ? *outcome : dummy;
    result = CloudCopyOutcome::empty;
    if (index < 0 || size_t(index) >= scene_clouds.size()) return -1;
    // Baked before the extraction, so that the copy is taken from the splats at their edited
    // place. This happens even if the copy is then refused.
    if (cloud_transform_changed(scene_clouds[size_t(index)])) bake_cloud_transform(index);
    SplatSet copy = extract_cloud_splats(scene_splats, scene_clouds[size_t(index)]);
    const size_t n = copy.splats.size();
    if (n == 0) return -1;
    // Counts the store after the addition. With a limit of 300 and 90 splats present, 10 more make
    // exactly 300 and pass, while 11 make 303 and are refused.
    if (gpu_limit > 0 && int64_t(scene_splats.splats.size() + n) * 3 > gpu_limit) {
        result = CloudCopyOutcome::over_gpu_limit;
        return -1;
    }
    // Taken before the store grows: this is the index of the copy's first splat.
    const uint32_t old_total = uint32_t(scene_splats.splats.size());
    SplatSet next = scene_splats;
    // A store with colour blocks keeps one per splat: a copy without them gets zeros.
    if (!next.sh.empty()) copy.sh.resize(n);
    next.splats.insert(next.splats.end(), copy.splats.begin(), copy.splats.end());
    if (!next.sh.empty()) next.sh.insert(next.sh.end(), copy.sh.begin(), copy.sh.end());
    replace_scene_splats(std::move(next));
    // The mask has to follow the store's new length so that the appended splats have entries too.
    deleted_point_mask.resize(scene_splats.splats.size());
    ++edit_generation;
    if (scene_hooks.clear_deviation_colouring) scene_hooks.clear_deviation_colouring();

    // A copy, not a reference, because the push_back below may move the vector's elements.
    SceneCloud c = scene_clouds[size_t(index)];
    c.name = unique_item_name(c.name);
    c.firstSplat = old_total;
    c.splatCount = uint32_t(n);
    c.splatsTransformed = true;
    c.sidecar = false;
    c.sidecarGeneration = -1;
    scene_clouds.push_back(std::move(c));
    point_masks_dirty = true;
    update_scene_bounds_cache();
    scene_modified = true;
    result = CloudCopyOutcome::added;
    return int32_t(scene_clouds.size() - 1);
}

// Duplicates each top item and gathers everything into one undo entry, so a single undo takes back
// the whole action. Items that cannot be copied are skipped without stopping the others.
void duplicate_selection_with_limit(int64_t gpu_limit) {
    const std::vector<ItemRef> items = top_selected_items();
    if (items.empty()) return;
    UndoEntry entry;
    entry.target = selection;
    entry.target.stamp = item_stamp;
    entry.selection = selected_items();
    std::vector<int32_t> part_models;
    // A first pass, before any part is duplicated, so that the trees are captured unchanged.
    // Several parts of one model share a single snapshot.
    for (const ItemRef& r : items) {
        if (r.kind != ItemKind::part || scene_models[size_t(r.object)].splineUseId != 0) continue;
        if (std::find(part_models.begin(), part_models.end(), r.object) != part_models.end()) continue;
        part_models.push_back(r.object);
        UndoEntry sub;
        sub.target = ItemRef{ItemKind::model, r.object, -1, item_stamp};
        sub.tree = capture_tree_snap(scene_models[size_t(r.object)]);
        entry.subEntries.push_back(std::move(sub));
    }

    std::vector<ItemRef> results;
    int skipped_for_gpu = 0;
    // New layers and models are appended at the end, so the indices in items stay valid throughout
    // the loop.
    for (const ItemRef& r : items) {
        if (r.kind == ItemKind::model) {
            if (scene_models[size_t(r.object)].splineUseId != 0) continue;
            SceneMesh copy = scene_models[size_t(r.object)];
            copy.name = unique_item_name(copy.name);
            scene_models.push_back(std::move(copy));
            update_scene_bounds_cache();
            scene_modified = true;
            const int32_t added = int32_t(scene_models.size() - 1);
            entry.addedItems.emplace_back(ItemKind::model, added);
            results.push_back(ItemRef{ItemKind::model, added, -1, 0});
        } else if (r.kind == ItemKind::part) {
            SceneMesh& m = scene_models[size_t(r.object)];
            if (m.splineUseId != 0) continue;
            const int32_t node = duplicate_part(m, r.node);
            results.push_back(ItemRef{ItemKind::part, r.object, node, 0});
        } else if (r.kind == ItemKind::cloud) {
            CloudCopyOutcome outcome;
            const int32_t added = duplicate_cloud(r.object, gpu_limit, &outcome);
            if (outcome == CloudCopyOutcome::over_gpu_limit) ++skipped_for_gpu;
            if (added < 0) continue;
            entry.addedItems.emplace_back(ItemKind::cloud, added);
            results.push_back(ItemRef{ItemKind::cloud, added, -1, 0});
        }
    }
    // Stamped after the loop, so that all results carry the value current once every addition is
    // done.
    for (ItemRef& r : results) r.stamp = item_stamp;

    const std::string gpu_note =
        skipped_for_gpu == 0 ? std::string()
        : skipped_for_gpu == 1
            ? " (1 point cloud skipped: it would not fit in the graphics card's buffer)"
            : " (" + std::to_string(skipped_for_gpu) +
                  " point clouds skipped: they would not fit in the graphics card's buffer)";
    if (results.empty()) {
        post_toast("Nothing could be duplicated" + gpu_note);
        return;
    }
    // Reached only when something was added; a fruitless attempt leaves no undo step.
    push_undo(entry);
    scene_modified = true;
    const ItemRef& first = results.front();
    select_item(first.kind, first.object, first.node);
    // The first result is the primary selection, so only the others go into the list of further
    // items.
    multi_selection.assign(results.begin() + 1, results.end());
    reveal_selection = true;
    post_toast("Duplicated " + std::to_string(results.size()) + (results.size() == 1 ? " item" : " items") +
               " in place - move it with the gizmo" + gpu_note);
}

void duplicate_selection() { duplicate_selection_with_limit(max_texture_buffer_texels()); }

// ---- To view and frame -----------------------------------------------------------

float to_view_distance(float r, float near, float fov_y) {
    // The second term is where a sphere of radius r just fits the vertical angle, plus a tenth;
    // the first keeps its near side four near distances from the eye. For r = 1, near = 0.1 and 60
    // degrees (passed in radians) they are 2.2 and 1.4, so 2.2 wins. At 120 degrees the second
    // drops to about 1.27 and 1.4 wins.
    return std::max(4.0f * near + r, 1.1f * r / std::sin(fov_y * 0.5f));
}

namespace {
float stored_aspect(const ViewportCamera& c) {
    // A viewport without height counts as square, which avoids dividing by zero.
    return c.viewport_height > 0.0f ? c.viewport_width / c.viewport_height : 1.0f;
}

// Moves one item by offset in the world, as its gizmo would: a layer's
// splats move at once, a model or part through its edit record. Locked
// parts and spline-generated models stay where they are.
void move_item_by(const ItemRef& item, const glm::vec3& offset) {
    if (!item_ref_is_valid(item) || item_locked_or_generated(item)) return;
    if (item.kind == ItemKind::cloud) {
        SceneCloud& c = scene_clouds[size_t(item.object)];
        c.editPos += offset;
        if (cloud_transform_changed(c)) bake_cloud_transform(item.object);
        scene_modified = true;
        return;
    }
    glm::mat4 frame, parent;
    glm::vec3 pivot;
    if (!item_gizmo_frame(item, frame, parent, pivot)) return;
    // The fourth column of the frame holds its position; the added 0 leaves the homogeneous 1 as
    // it is.
    frame[3] += glm::vec4(offset, 0.0f);
    apply_item_transform(item, frame, parent, pivot);
}
}  // namespace

void bring_selection_to_view() {
    if (!item_ref_is_valid(selection)) return;
    const bool multi = has_multi_selection();
    // The same offset is later applied to each item of this list, so their arrangement is kept.
    const std::vector<ItemRef> items = multi ? top_selected_items() : std::vector<ItemRef>{selection};
    // A collaborator moving any of the items refuses the whole move.
    for (const ItemRef& r : items)
        if (item_held_by_other(r)) {
            post_toast("Someone else is moving this object");
            return;
        }
    glm::vec3 lo, hi;
    if (!selection_world_bounds(lo, hi)) return;
    // The floor keeps a box shrunk to a single point from having radius zero.
    const float r = std::max(0.001f, glm::length(hi - lo) * 0.5f);
    const ViewportCamera& cam = main_camera;
    const float d = to_view_distance(r, cam.near, camera_fov_y(cam, stored_aspect(cam)));
    // Lies d in front of the eye provided direction has unit length. With the eye at the origin
    // looking along +Y, d = 5 and the box centred at (2, 2, 0), the target is (0, 5, 0) and the
    // offset (-2, 3, 0).
    const glm::vec3 target = cam.eye + d * cam.direction;
    const glm::vec3 offset = target - 0.5f * (lo + hi);

    if (multi)
        push_undo_selection_trees();
    else
        push_undo_selection_move();
    for (const ItemRef& item : items) move_item_by(item, offset);
    // Aims at where the centre now is, after the items have moved.
    aim_camera_at(main_camera, target);
}

void drag_selection(const glm::vec3& point, bool keep_on_surfaces) {
    // Moves the primary item only, even when several are selected, and makes no undo call of its
    // own, unlike bring_selection_to_view.
    if (!item_ref_is_valid(selection)) return;
    if (item_held_by_other(selection)) {
        post_toast("Someone else is moving this object");
        return;
    }
    const GizmoBlock block = selection_gizmo_block(selection);
    if (block == GizmoBlock::locked || block == GizmoBlock::generated) {
        post_toast(block == GizmoBlock::locked ? "Locked (Hierarchy right-click to unlock)"
                                               : "Made by a spline: edit the spline to change it");
        return;
    }
    glm::vec3 lo, hi;
    if (!item_world_bounds(selection, lo, hi)) return;
    // The item's box comes to the point with its centre, or, kept on the
    // surfaces, with the middle of its bottom face (the scene's up is +Z).
    glm::vec3 offset = point - 0.5f * (lo + hi);
    // Raises the centre by half the height. For a box from z = 2 to 6 and a point at z = 0 the
    // offset goes from -4 to -2, and the box ends up from 0 to 4, standing on the point.
    if (keep_on_surfaces) offset.z += 0.5f * (hi.z - lo.z);
    move_item_by(selection, offset);
}

void frame_camera_on_selection() {
    glm::vec3 lo, hi;
    if (!selection_world_bounds(lo, hi)) return;
    fit_camera_to_box(main_camera, lo, hi, stored_aspect(main_camera));
}

// ---- Move hints and the name strip -------------------------------------------------

MoveHint move_hint(bool g_down) {
    MoveHint h;
    // The snapping hint is for models and parts; dragging a layer shows none.
    if (drag_in_progress && item_ref_is_valid(selection) && is_mesh_item(selection))
        h.text = g_down ? "Snapping to the surface under the cursor" : "Hold G: snap to a surface";
    if (!live_clash_active) return h;
    std::string collision;
    if (!live_clash_parts.empty()) {
        std::string names;
        size_t i = 0;
        // Each entry packs a model index in its low 32 bits and a node in its high 32 bits:
        // 0x0000000500000002 is node 5 of model 2. Three are named and the rest counted, so five
        // parts end in " +2".
        for (const uint64_t part : live_clash_parts) {
            if (i == 3) break;
            if (i > 0) names += ", ";
            names += node_display_name(int32_t(uint32_t(part)), int32_t(uint32_t(part >> 32)));
            ++i;
        }
        if (live_clash_parts.size() > 3) names += " +" + std::to_string(live_clash_parts.size() - 3);
        collision = "Collision: " + names;
        h.collision = true;
    } else if (!live_clash_scan_points.empty()) {
        collision = "Collision with the scan";
    }
    if (collision.empty()) return h;
    h.text = h.text.empty() ? collision : h.text + "     " + collision;
    return h;
}

std::string shorten_label(const std::string& text) {
    if (text.size() <= 48) return text;
    // text[cut] is the first byte dropped. If a two-byte character fills bytes 45 and 46, byte 46
    // is a continuation, so the cut moves to 45 and the character goes as a whole.
    size_t cut = 46;
    // Step back over continuation bytes (10xxxxxx) so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

std::string hover_label(int32_t model, int32_t instance) {
    // Pairs of -1 and indices left over from a changed scene give an empty text, as does a model
    // entry without loaded data.
    if (model < 0 || instance < 0 || size_t(model) >= scene_models.size()) return {};
    const SceneMesh& m = scene_models[size_t(model)];
    if (!m.model || size_t(instance) >= m.model->nodes.size()) return {};
    return node_display_name(model, instance);
}

NameStripTexts name_strip_texts(int32_t hovered_model, int32_t hovered_instance) {
    NameStripTexts t;
    t.hover = hover_label(hovered_model, hovered_instance);
    // The cursor's part comes first, then the hands in order; the first one that yields a name
    // wins.
    for (const auto& [model, instance] : hand_hovered_parts) {
        if (!t.hover.empty()) break;
        t.hover = hover_label(model, instance);
    }
    if (item_ref_is_valid(selection)) {
        t.selection = selected_item_name(selection);
        const size_t count = selected_items().size();
        if (count > 1) t.selection += "  +" + std::to_string(count - 1);
    }
    // Done after the suffix is added, so the length limit covers the whole text and not just the
    // name.
    t.hover = shorten_label(t.hover);
    t.selection = shorten_label(t.selection);
    return t;
}
