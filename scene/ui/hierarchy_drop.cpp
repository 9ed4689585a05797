/*
 * Drives drag and drop in the scene tree: rows hand out small payloads of indices, and the rows
 * they are dropped on work out where the items would land. Layer and folder moves are not made
 * while the tree is drawn; they wait in deferred_action, are discarded if item_stamp changes
 * first, and check their indices again when they run. Part moves get a preview from
 * node_drop_target on each hovered frame and end in move_nodes_action, which records an undo step
 * before the first change and removes it if nothing moved.
 */
#include "scene/ui/hierarchy_drop.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <imgui.h>

#include "platform/status_message.h"
#include "scene/folders.h"
#include "scene/hierarchy.h"
#include "scene/ui/part_tree_actions.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"
#include "scene/undo.h"

namespace {

bool valid_folder_or_top(int32_t f) { return f == -1 || (f >= 0 && static_cast<size_t>(f) < scene_folders.size()); }

// Posts body so that it runs only while item_stamp is the one seen now.
template <typename F>
void post_stamped(F body) {
    const uint32_t stamp = item_stamp;
    // deferred_action is a single slot, so a second post before it runs replaces the first. The
    // body outlives the calling function and must capture by value; the indices it holds are used
    // only if the stamp still matches.
    deferred_action = [stamp, body] {
        if (stamp == item_stamp) body();
    };
}

// node already sits under parent right in front of before (last for -1).
bool already_there(const SceneMesh& m, int32_t node, int32_t parent, int32_t before) {
    if (m.hierarchy[static_cast<size_t>(node)].parent != parent) return false;
    const std::vector<int32_t>& list = parent >= 0 ? m.hierarchy[static_cast<size_t>(parent)].children : m.roots;
    auto it = std::find(list.begin(), list.end(), node);
    if (it == list.end()) return false;
    // The iterator now points at the next sibling. With children 4, 5, 6 and node 5, before = 6 is
    // already satisfied, while before = -1 is not, because 5 is not last.
    ++it;
    if (before < 0) return it == list.end();
    return it != list.end() && *it == before;
}

// ImGui gives the content region relative to the window, so the window position is added to get
// the screen coordinates the draw list needs.
float available_right_edge() { return ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x; }

}  // namespace

void layer_drag_source(ItemKind kind, int32_t index, const char* preview) {
    if (!ImGui::BeginDragDropSource()) return;
    const LayerPayload p{kind, index};
    // ImGui copies the payload bytes, so p may go out of scope. The receiving side checks the size
    // and copies them back with memcpy.
    ImGui::SetDragDropPayload(kPayloadLayer, &p, sizeof(p));
    ImGui::TextUnformatted(preview);
    ImGui::EndDragDropSource();
}

void node_drag_source(int32_t model, int32_t node, const char* preview) {
    if (!ImGui::BeginDragDropSource()) return;
    const NodePayload p{model, node};
    ImGui::SetDragDropPayload(kPayloadNode, &p, sizeof(p));
    ImGui::TextUnformatted(preview);
    ImGui::EndDragDropSource();
}

void folder_drag_source(int32_t folder, const char* preview) {
    if (!ImGui::BeginDragDropSource()) return;
    ImGui::SetDragDropPayload(kPayloadFolder, &folder, sizeof(folder));
    ImGui::TextUnformatted(preview);
    ImGui::EndDragDropSource();
}

// Refuses a move that would close a loop. If folder 2 lies in 1 and 1 in 0, moving 0 into 2 walks
// 2, 1, 0 and is refused; moving 2 into 0 walks only 0 and is allowed. A folder dropped on itself
// fails at the first step.
bool folder_move_refused(int32_t folder, int32_t target) {
    if (target == -1) return false;
    // Walk up from the target; the step bound guards a malformed cycle.
    for (size_t steps = 0; target >= 0 && static_cast<size_t>(target) < scene_folders.size() &&
                           steps <= scene_folders.size();
         ++steps) {
        if (target == folder) return true;
        target = scene_folders[static_cast<size_t>(target)].parent;
    }
    return false;
}

void drop_on_folder(int32_t folder, bool accept_parts) {
    if (!ImGui::BeginDragDropTarget()) return;
    // Without extra flags ImGui returns the payload only on the frame the mouse is released, so
    // each drop posts once and not on every hovered frame.
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kPayloadLayer)) {
        if (p->DataSize == sizeof(LayerPayload)) {
            LayerPayload l;
            std::memcpy(&l, p->Data, sizeof(l));
            post_move_layers_to_folder(l.kind, l.index, folder);
        }
    }
    if (accept_parts) {
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kPayloadNode)) {
            if (p->DataSize == sizeof(NodePayload)) {
                NodePayload n;
                std::memcpy(&n, p->Data, sizeof(n));
                post_detach_part(n.model, n.node, folder);
            }
        }
    }
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kPayloadFolder)) {
        if (p->DataSize == sizeof(int32_t)) {
            int32_t g;
            std::memcpy(&g, p->Data, sizeof(g));
            if (!folder_move_refused(g, folder)) post_move_folder(g, folder);
        }
    }
    ImGui::EndDragDropTarget();
}

// The outer quarters of a row mean before and after, the middle half means into. For a row from
// 100 to 120, y below 105 is Before, above 115 is After, and 105 and 115 themselves are Into.
DropZone node_drop_zone(float top, float bottom, float mouse_y) {
    const float h = bottom - top;
    if (mouse_y < top + h / 4.0f) return DropZone::Before;
    if (mouse_y > bottom - h / 4.0f) return DropZone::After;
    return DropZone::Into;
}

NodeDropTarget node_drop_target(int32_t dragged_model, int32_t dragged, int32_t model, int32_t node, DropZone zone) {
    NodeDropTarget t;
    const SceneMesh* found = model_at(model);
    if (!found) return t;
    const SceneMesh& m = *found;
    const auto valid_node = [&](int32_t n) { return n >= 0 && static_cast<size_t>(n) < m.hierarchy.size(); };
    if (node < 0) {
        t.parent = -1;
        t.before = -1;
    } else if (!valid_node(node)) {
        return t;
    } else if (zone == DropZone::Into) {
        t.parent = node;
        t.before = -1;
    } else {
        const int32_t parent = m.hierarchy[static_cast<size_t>(node)].parent;
        t.parent = valid_node(parent) ? parent : -1;
        if (zone == DropZone::Before) {
            t.before = node;
        } else {
            const std::vector<int32_t>& list = t.parent >= 0 ? m.hierarchy[static_cast<size_t>(t.parent)].children : m.roots;
            auto it = std::find(list.begin(), list.end(), node);
            // A position is expressed only as "in front of a sibling", so After becomes the next
            // sibling, or -1 when the row is the last.
            t.before = (it != list.end() && it + 1 != list.end()) ? *(it + 1) : -1;
        }
    }
    if (t.before == dragged) t.before = -1;
    // Needs the final t.parent, so it comes last. The subtree test stops a group from landing
    // among its own descendants: with 5 under 2, dropping 2 into 5 is refused.
    t.valid = dragged_model == model && dragged != node && valid_node(dragged) &&
              (t.parent == -1 || !node_is_under(m, t.parent, dragged));
    return t;
}

const char* node_drop_refusal_text(int32_t dragged_model, int32_t model) {
    return dragged_model == model ? "Can't move a group into itself"
                                  : "Parts can't move into another model.\nDrop it on a folder or the empty space "
                                    "below\nto make it a model of its own.";
}

uint32_t node_drop_indicator_color(bool valid) {
    return valid ? IM_COL32(255, 150, 40, 255) : IM_COL32(200, 60, 60, 255);
}

void drop_node_on_row(int32_t model, int32_t node) {
    // These read the last submitted item, so the function must be called right after the row is
    // drawn.
    const ImVec2 row_min = ImGui::GetItemRectMin();
    const ImVec2 row_max = ImGui::GetItemRectMax();
    if (!ImGui::BeginDragDropTarget()) return;
    // AcceptBeforeDelivery returns the payload while it still hovers, which the preview needs; the
    // move must therefore wait for IsDelivery. The other flag turns off ImGui's own highlight in
    // favour of the line or box drawn here.
    const ImGuiPayload* p =
        ImGui::AcceptDragDropPayload(kPayloadNode, ImGuiDragDropFlags_AcceptBeforeDelivery |
                                                       ImGuiDragDropFlags_AcceptNoDrawDefaultRect);
    if (p && p->DataSize == sizeof(NodePayload)) {
        NodePayload d;
        std::memcpy(&d, p->Data, sizeof(d));
        const DropZone zone = node < 0 ? DropZone::Into : node_drop_zone(row_min.y, row_max.y, ImGui::GetMousePos().y);
        const NodeDropTarget t = node_drop_target(d.model, d.node, model, node, zone);

        const ImU32 colour = node_drop_indicator_color(t.valid);
        const float right = std::max(row_max.x, available_right_edge());
        ImDrawList* draw = ImGui::GetWindowDrawList();
        if (node >= 0 && zone == DropZone::Before)
            draw->AddLine(ImVec2(row_min.x, row_min.y), ImVec2(right, row_min.y), colour, 2.0f);
        else if (node >= 0 && zone == DropZone::After)
            draw->AddLine(ImVec2(row_min.x, row_max.y), ImVec2(right, row_max.y), colour, 2.0f);
        else
            draw->AddRect(row_min, ImVec2(right, row_max.y), colour, 2.0f, 0, 2.0f);

        if (!t.valid)
            ImGui::SetTooltip("%s", node_drop_refusal_text(d.model, model));
        else if (p->IsDelivery())
            post_move_nodes(model, d.node, t.parent, t.before);
    }
    ImGui::EndDragDropTarget();
}

void move_layers_to_folder(ItemKind kind, int32_t index, int32_t folder) {
    if (!valid_folder_or_top(folder)) return;
    push_undo_folders();
    // Dragging a row that belongs to a multiple selection moves the whole selection; any other row
    // moves alone. Selected parts pass through the loop untouched, since only clouds and models
    // carry a folder here.
    std::vector<ItemRef> items{ItemRef{kind, index, -1, item_stamp}};
    if (has_multi_selection() && is_item_selected(kind, index, -1)) items = selected_items();
    for (const ItemRef& r : items) {
        if (r.object < 0) continue;
        if (r.kind == ItemKind::cloud && static_cast<size_t>(r.object) < scene_clouds.size())
            scene_clouds[static_cast<size_t>(r.object)].folder = folder;
        else if (SceneMesh* m = model_at(r.object); r.kind == ItemKind::model && m)
            m->folder = folder;
    }
    scene_modified = true;
}

void post_move_layers_to_folder(ItemKind kind, int32_t index, int32_t folder) {
    post_stamped([kind, index, folder] { move_layers_to_folder(kind, index, folder); });
}

void post_move_folder(int32_t folder, int32_t parent) {
    post_stamped([folder, parent] {
        // Folders may have changed while the action waited: check again.
        if (folder < 0 || static_cast<size_t>(folder) >= scene_folders.size() || !valid_folder_or_top(parent) ||
            folder_move_refused(folder, parent))
            return;
        move_folder(folder, parent);
    });
}

void post_delete_folder(int32_t folder) {
    post_stamped([folder] {
        if (folder >= 0 && static_cast<size_t>(folder) < scene_folders.size()) delete_folder(folder);
    });
}

void post_move_nodes(int32_t model, int32_t node, int32_t new_parent, int32_t before) {
    post_guarded_tree_action(model, node,
                             [model, node, new_parent, before] { move_nodes_action(model, node, new_parent, before); });
}

void move_nodes_action(int32_t model, int32_t node, int32_t new_parent, int32_t before) {
    // new_parent and before may be -1, for the top level and the last place, and
    // tree_target_exists has to accept that. The dragged node may not be -1, hence its separate
    // test.
    if (!tree_target_exists(model, node) || node < 0 || !tree_target_exists(model, new_parent) ||
        !tree_target_exists(model, before))
        return;
    std::vector<int32_t> nodes{node};
    if (has_multi_selection() && is_item_selected(ItemKind::part, model, node)) nodes = selected_nodes_of_model(model);
    if (std::find(nodes.begin(), nodes.end(), before) != nodes.end()) before = -1;

    SceneMesh& m = scene_models[static_cast<size_t>(model)];
    // A drop that puts a part back where it already is (say on the upper
    // quarter of its next sibling) is no move: no undo step, no message.
    const auto moves = [&](int32_t n) {
        if (n == before || (new_parent >= 0 && node_is_under(m, new_parent, n))) return false;
        return !already_there(m, n, new_parent, before);
    };
    if (std::none_of(nodes.begin(), nodes.end(), moves)) return;

    push_undo_model_tree(model);
    placement_approximated = false;
    int moved = 0;
    // moves is asked again for each node because earlier moves change the siblings. With 5, 7, 6,
    // 8 and nodes 5 and 6 going before 8, node 6 is in place at first, but moving 5 gives 7, 6, 5,
    // 8; 6 must then move too, which yields 7, 5, 6, 8.
    for (int32_t n : nodes)
        if (moves(n) && reparent_node(m, n, new_parent, before)) ++moved;
    if (moved == 0) {
        // Every reparent_node call failed, so the step pushed above would undo nothing.
        undo_stack.pop_back();
        return;
    }
    scene_modified = true;
    if (nodes.size() == 1) select_only(ItemKind::part, model, node);
    // The flag was cleared before the loop and gathers over all moved nodes, so one message covers
    // the whole drop.
    if (placement_approximated) post_toast("Moved: a group above has non-uniform scale, placement approximated");
}
