/*
 * Draws the folder, cloud, model and part rows of the hierarchy tree and turns clicks, menus,
 * renames and visibility toggles on them into scene changes. Folder rows recurse into subfolders,
 * clouds and models, and model rows recurse into their parts; the selectable item rows append
 * themselves to tree_rows in drawing order, which shift-click ranges rely on. Filter matches and
 * the path to open for a reveal are computed once per model and handed down the recursion.
 * Removals and tree restructuring are requested through hierarchy_removals and the post functions
 * instead of being done in the loops that walk the same vectors. ImGui's item queries refer to the
 * last item submitted, so the order of calls within a row matters.
 */
#include "scene/ui/hierarchy_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "app/ui/imgui_compat.h"

#include "app/ui/text_helpers.h"
#include "edit/edit.h"
#include "scene/folders.h"
#include "scene/hierarchy.h"
#include "scene/ui/hierarchy_drop.h"
#include "scene/ui/hierarchy_panel.h"
#include "scene/ui/part_tree_actions.h"
#include "scene/selection.h"
#include "scene/selection_box.h"
#include "scene/transforms.h"
#include "scene/undo.h"

// The part being renamed, as a model index and a node index; -1 in both means none.
// draw_node_row_in shows the text field on the matching row and resets both when the edit ends.
int32_t node_rename_model = -1;
int32_t node_rename_node = -1;
std::vector<DrawnRow>* drawn_row_log = nullptr;

// Records the rectangle of the last ImGui item, so it has to be called straight after the row's
// TreeNodeEx, before a toggle or text field replaces that item. It does nothing while no log is
// set.
void log_drawn_row(uint32_t kind, int32_t object, int32_t node) {
    if (!drawn_row_log) return;
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    drawn_row_log->push_back(DrawnRow{kind, object, node, a.x, a.y, b.x, b.y});
}

namespace {

// Rows take the full width for hover and click, so overlap must be allowed: otherwise the row
// would take the mouse from the visibility toggle and the rename field that are drawn on top of
// it.
constexpr ImGuiTreeNodeFlags kRowFlags = ImGuiTreeNodeFlags_SpanAvailWidth | kTreeNodeAllowOverlap;

// Also rejects -1, the value for an item that lies in no folder.
bool valid_folder(int32_t f) { return f >= 0 && static_cast<size_t>(f) < scene_folders.size(); }

bool filter_active() { return hierarchy_filter[0] != '\0'; }

// Whether folder f is folder or lies below it (bounded against cycles).
bool folder_at_or_below(int32_t f, int32_t folder) {
    // Walks up the parents from f. With Plant as folder 0 and Pumps as folder 1 inside it, asking
    // whether 1 lies below 0 compares 1, then its parent 0, and succeeds. A parent loop ends after
    // size + 1 steps.
    for (size_t steps = 0; valid_folder(f) && steps <= scene_folders.size(); ++steps) {
        if (f == folder) return true;
        f = scene_folders[static_cast<size_t>(f)].parent;
    }
    return false;
}

// Nodes below this index came with the model; those at or above it were added in the editor. With
// 5 tree entries and 7 hierarchy nodes the result is 5, so nodes 5 and 6 are editor groups.
// Without a loaded model it is 0.
size_t imported_count(const SceneMesh& m) {
    return m.model ? std::min(m.model->tree.size(), m.hierarchy.size()) : 0;
}

// Listed by the first rule: has geometry, or was made in the editor.
bool node_listable(const SceneMesh& m, int32_t n) {
    const size_t i = static_cast<size_t>(n);
    // nodeHasGeometry may be shorter than the hierarchy; an imported node beyond its end counts as
    // having no geometry and is not listed.
    return (i < m.nodeHasGeometry.size() && m.nodeHasGeometry[i]) || i >= imported_count(m);
}

// Child, root and parent indices are passed through this before use, since a root's parent is
// negative.
bool node_valid(const SceneMesh& m, int32_t n) { return n >= 0 && static_cast<size_t>(n) < m.hierarchy.size(); }

void push_dimmed(bool dimmed) {
    // The matching pop_dimmed has to get the same value, or ImGui's style stack becomes
    // unbalanced. Callers therefore keep it in a const local taken before the row can change the
    // visibility.
    if (dimmed) ImGui::PushStyleColor(ImGuiCol_Text, hierarchy_dimmed_color());
}
void pop_dimmed(bool dimmed) {
    if (dimmed) ImGui::PopStyleColor();
}

void scroll_into_view_if_revealed(bool highlighted) {
    // Places the row 40 percent down the visible region. It uses the current layout position, so
    // it must run while the row is being drawn.
    if (highlighted && reveal_selection) ImGui::SetScrollHereY(0.4f);
}

// The rename field on the row's line; returns true when the edit ended
// this frame (the caller commits the text).
bool rename_field(const char* id) {
    ImGui::SameLine();
    // Focus is requested once and the flag cleared. Asking again in later frames would keep
    // pulling focus back to the field, so clicking elsewhere could not end the edit.
    if (rename_focus) {
        ImGui::SetKeyboardFocusHere();
        rename_focus = false;
    }
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 26.0f);
    ImGui::InputText(id, rename_buffer, sizeof(rename_buffer),
                     ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
    // The result of InputText is true only on Enter, whereas deactivation also covers clicking
    // away, so both ways of leaving the field commit the text.
    return ImGui::IsItemDeactivated();
}

// The folder of the primary selection when it is a cloud or a model, else -1.
int32_t folder_of_primary() {
    // A stale or empty selection must be ruled out before its object index is used on the vectors
    // below.
    if (!item_ref_is_valid(selection)) return -1;
    if (selection.kind == ItemKind::cloud) return scene_clouds[static_cast<size_t>(selection.object)].folder;
    if (selection.kind == ItemKind::model) return scene_models[static_cast<size_t>(selection.object)].folder;
    return -1;
}

// Needs a non-empty list. The first item becomes the primary selection and the others go to
// multi_selection, which holds the selected items other than the primary.
void select_folder_items(const std::vector<ItemRef>& items) {
    multi_selection.clear();
    select_item(items[0].kind, items[0].object, items[0].node);
    for (size_t i = 1; i < items.size(); ++i) multi_selection.push_back(items[i]);
}

// The "Duplicate" and "New folder from selection" entries act on the
// selection, so an unselected row becomes the selection first.
void select_row_unless_selected(ItemKind kind, int32_t object, int32_t node) {
    // Opening the menu on a row inside a multi-selection keeps the whole selection, so the entry
    // applies to the group.
    if (!is_item_selected(kind, object, node)) select_only(kind, object, node);
}

void item_selection_entries(ItemKind kind, int32_t object) {
    if (ImGui::MenuItem("Duplicate", "Ctrl+D")) {
        select_row_unless_selected(kind, object, -1);
        duplicate_requested = true;
    }
    if (ImGui::MenuItem("New folder from selection", "Ctrl+G")) {
        select_row_unless_selected(kind, object, -1);
        // The folder is looked up after the selection may have changed, so the new folder is
        // placed beside the row whose menu was used.
        post_new_folder(folder_of_primary(), true);
    }
}

// Whether the row just drawn was clicked. A plain press on a row of a
// multi-selection may start dragging the whole selection, so that click
// acts on release, and only when the mouse did not move away meanwhile.
bool row_clicked(ItemKind kind, int32_t object, int32_t node) {
    // A press on the tree arrow or the visibility toggle also lands on the row, but must not
    // change the selection.
    if (ImGui::IsItemToggledOpen() || pointer_on_visibility_toggle()) return false;
    const ImGuiIO& io = ImGui::GetIO();
    const bool in_multi = has_multi_selection() && is_item_selected(kind, object, node);
    // With Ctrl or Shift held, or outside a multi-selection, the press acts at once. Otherwise a
    // press would reduce the selection to one row before a drag of the whole group could begin.
    if (!in_multi || io.KeyCtrl || io.KeyShift) return ImGui::IsItemClicked(ImGuiMouseButton_Left);
    const float t = io.MouseDragThreshold;
    // The distance is stored squared, so the threshold is squared too: with a threshold of 6, a
    // movement of 4 pixels gives 16 < 36 and counts as a click, while 8 pixels gives 64 and counts
    // as a drag.
    return ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
           ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
           io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] < t * t;
}

void double_click_frames(bool hovered, ItemKind kind, int32_t object, int32_t node) {
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        // Selecting comes first because the camera is framed on whatever is selected at that
        // moment.
        select_only(kind, object, node);
        frame_camera_on_selection();
    }
}

// Declared ahead because draw_model_row and draw_node_row call it before its definition in the
// second unnamed namespace below, which is the same namespace within this source file.
void draw_node_row_in(int32_t m, int32_t n, const std::vector<int32_t>& open_path, const std::vector<uint8_t>* matches,
                      bool ancestor_locked);

}  // namespace

std::string cut_utf8(const std::string& text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // Reading text[end] is valid here because the text is longer than max_bytes. For "a" followed
    // by a two-byte letter and a limit of 2, byte 2 is a continuation byte, so the cut moves back
    // to 1 and the result is "a".
    size_t end = max_bytes;
    // Back off continuation bytes so the cut falls before a lead byte.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void copy_name_to_rename_buffer(const std::string& text) {
    // One byte is held back for the terminator, and a name too long for the buffer is shortened at
    // a character boundary, so the field never starts with half a character.
    const std::string cut = cut_utf8(text, sizeof(rename_buffer) - 1);
    std::memcpy(rename_buffer, cut.data(), cut.size());
    rename_buffer[cut.size()] = '\0';
}

// Only sets up the state; the field appears when draw_node_row_in next draws this row. A negative
// node is refused because the name is read from the hierarchy by that index.
void begin_node_rename(int32_t model, int32_t node) {
    if (!tree_target_exists(model, node) || node < 0) return;
    node_rename_model = model;
    node_rename_node = node;
    rename_focus = true;
    copy_name_to_rename_buffer(scene_models[static_cast<size_t>(model)].hierarchy[static_cast<size_t>(node)].name);
}

void rename_node(int32_t model, int32_t node, const std::string& text) {
    if (!tree_target_exists(model, node) || node < 0) return;
    SceneMesh& m = scene_models[static_cast<size_t>(model)];
    // Leaving the field without a change ends here, so it adds no undo step and does not mark the
    // scene as modified.
    if (m.hierarchy[static_cast<size_t>(node)].name == text) return;
    // The undo state is taken before the name is written, so that it still holds the old name.
    push_undo_model_tree(model);
    m.hierarchy[static_cast<size_t>(node)].name = text;
    scene_modified = true;
}

// A substring search that ignores case for A to Z only; other bytes, including those of UTF-8
// letters, must match exactly. "SPOT" finds "spot 1", and a null or empty filter matches any name.
bool name_matches_filter(const std::string& name, const char* filter) {
    if (!filter || !filter[0]) return true;
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); };
    std::string n(name), f(filter);
    std::transform(n.begin(), n.end(), n.begin(), lower);
    std::transform(f.begin(), f.end(), f.begin(), lower);
    return n.find(f) != std::string::npos;
}

bool folder_passes_filter(int32_t folder) {
    if (!valid_folder(folder)) return false;
    // A matching folder name is enough by itself. Otherwise one matching cloud or model name keeps
    // the folder listed; part names are not looked at here.
    if (name_matches_filter(scene_folders[static_cast<size_t>(folder)].name, hierarchy_filter)) return true;
    for (const ItemRef& r : items_in_folder(folder)) {
        const std::string& name = r.kind == ItemKind::cloud ? scene_clouds[static_cast<size_t>(r.object)].name
                                                       : scene_models[static_cast<size_t>(r.object)].name;
        if (name_matches_filter(name, hierarchy_filter)) return true;
    }
    return false;
}

// Marks a node when its own name or that of a descendant matches, so the branches leading to a hit
// stay in the list. For a chain 0, 1, 2 where only node 2 matches, the result is 1, 1, 1.
std::vector<uint8_t> node_filter_matches(const SceneMesh& model, const char* filter) {
    const size_t count = model.hierarchy.size();
    std::vector<uint8_t> match(count, 0);
    // Post-order with an explicit stack: each node's answer needs its
    // children's, and each node is visited once however deep the tree.
    std::vector<uint8_t> state(count, 0);  // 0 new, 1 children pushed, 2 done
    std::vector<int32_t> stack;
    for (size_t start = 0; start < count; ++start) {
        if (state[start]) continue;
        stack.push_back(static_cast<int32_t>(start));
        while (!stack.empty()) {
            const size_t n = static_cast<size_t>(stack.back());
            // On the first visit the node stays on the stack and its children go above it, so they
            // are finished by the time it is on top again. Children already in progress are not
            // pushed, which ends a loop in the links.
            if (state[n] == 0) {
                state[n] = 1;
                for (int32_t c : model.hierarchy[n].children)
                    if (node_valid(model, c) && state[static_cast<size_t>(c)] == 0) stack.push_back(c);
                continue;
            }
            stack.pop_back();
            // A node linked from several places can be on the stack more than once; later copies
            // are dropped here.
            if (state[n] == 2) continue;
            state[n] = 2;
            bool m = name_matches_filter(model.hierarchy[n].name, filter);
            for (int32_t c : model.hierarchy[n].children)
                if (node_valid(model, c) && match[static_cast<size_t>(c)]) m = true;
            match[n] = m;
        }
    }
    return match;
}

// Evaluates the whole tree to answer for one node. The row code does not call this per row but
// computes the match list once per model and passes it down.
bool node_matches_filter(int32_t model, int32_t node) {
    const SceneMesh* found = model_at(model);
    if (!found) return false;
    const SceneMesh& m = *found;
    if (!node_valid(m, node)) return false;
    const std::vector<uint8_t> match = node_filter_matches(m, hierarchy_filter);
    return match[static_cast<size_t>(node)] != 0;
}

// Gives "999" for 999, "12k" for 12345 and "1.2M" for 1234567.
std::string format_splat_count(uint64_t count) {
    char text[32];
    // Below a thousand the count itself: "0k" would say a small layer is empty.
    if (count < 1000)
        std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(count));
    else if (count < 1000000)
        std::snprintf(text, sizeof(text), "%.0fk", double(count) / 1000.0);
    else
        std::snprintf(text, sizeof(text), "%.1fM", double(count) / 1000000.0);
    return text;
}

std::string node_row_label(const SceneMesh& model, int32_t node) { return node_name_or_number(model, node); }

// Counts the distinct model nodes reached from the current roots. An instance met twice counts
// once: instances 3, 3 and 5 give two parts. Indices outside the model's node list are skipped.
size_t model_part_count(const SceneMesh& model) {
    if (!model.model) return 0;
    std::vector<int32_t> instances;
    for (int32_t root : model.roots) collect_subtree_instances(model, root, instances);
    std::vector<uint8_t> counted(model.model->nodes.size(), 0);
    size_t parts = 0;
    for (int32_t i : instances)
        if (i >= 0 && static_cast<size_t>(i) < counted.size() && !counted[static_cast<size_t>(i)]) {
            counted[static_cast<size_t>(i)] = 1;
            ++parts;
        }
    return parts;
}

// An estimate from array sizes, not a measurement. With 100 positions, normals and texture
// coordinates plus 300 indices it gives 1200 + 1200 + 800 + 1200 = 4400 bytes; images add four
// bytes per pixel.
uint64_t model_gpu_bytes(const MeshModel& model) {
    uint64_t bytes = 0;
    for (const MeshPrimitive& p : model.primitives)
        bytes += p.positions.size() * 12 + p.normals.size() * 12 + p.texcoords.size() * 8 + p.indices.size() * 4;
    // Negative sizes are clamped to zero before the conversion, which would otherwise turn them
    // into huge unsigned values. Widening before the multiplication keeps large images from
    // overflowing an int.
    for (const MeshImage& i : model.images) bytes += uint64_t(std::max(0, i.width)) * uint64_t(std::max(0, i.height)) * 4;
    return bytes;
}

void click_tree_row(ItemKind kind, int32_t object, int32_t node, bool shift, bool ctrl) {
    // Ranges are looked up in previous_tree_rows because tree_rows is still being filled while
    // this row is drawn. If either end is not listed there, the click falls through to the Ctrl or
    // plain handling.
    if (shift && item_ref_is_valid(selection)) {
        const ItemRef clicked{kind, object, node, item_stamp};
        auto find = [&](const ItemRef& r) {
            return std::find_if(previous_tree_rows.begin(), previous_tree_rows.end(),
                                [&](const ItemRef& row) { return same_item(row, r); });
        };
        auto a = find(selection), b = find(clicked);
        if (a != previous_tree_rows.end() && b != previous_tree_rows.end()) {
            // The clicked row may lie above the selection, so the ends are put in order first.
            // With the selection at row 2 and a click on row 5, rows 2 to 4 go to multi_selection
            // and row 5 becomes the primary.
            if (a > b) std::swap(a, b);
            multi_selection.clear();
            for (auto it = a; it <= b; ++it) {
                if (same_item(*it, clicked)) continue;
                ItemRef r = *it;
                // Copied rows get the current stamp, since the list they come from was built
                // earlier.
                r.stamp = item_stamp;
                multi_selection.push_back(r);
            }
            select_item(kind, object, node);
            return;
        }
    }
    if (ctrl)
        toggle_item_selection(kind, object, node);
    else
        select_only(kind, object, node);
}

void click_folder_row(int32_t folder, bool ctrl) {
    const std::vector<ItemRef> items = items_in_folder(folder);
    if (items.empty()) return;
    // Ctrl adds the folder's items to the selection. Items already selected are skipped, because
    // toggling them would deselect them.
    if (ctrl) {
        for (const ItemRef& r : items)
            if (!is_item_selected(r.kind, r.object, r.node)) toggle_item_selection(r.kind, r.object, r.node);
        return;
    }
    select_folder_items(items);
}

// ---- Folder rows ----------------------------------------------------------------

void draw_folder_row(int32_t f) {
    if (!valid_folder(f)) return;
    if (filter_active() && !folder_passes_filter(f)) return;
    const std::vector<ItemRef> items = items_in_folder(f);
    // Rows share the label "##row", so the ID must tell them apart. The offsets of one, two and
    // three million keep cloud 0, model 0 and folder 0 from getting the same ID under one parent.
    ImGui::PushID(f + 3000000);

    // A folder is highlighted when everything in it is selected; an empty folder is not.
    bool highlighted = item_ref_is_valid(selection) && !items.empty();
    for (const ItemRef& r : items)
        if (highlighted && !is_item_selected(r.kind, r.object, r.node)) highlighted = false;

    bool force_open = filter_active();
    // A reveal opens this folder if a selected item lies in it or further down. A selected part
    // counts through the folder of its model.
    if (!force_open && reveal_selection && item_ref_is_valid(selection)) {
        for (const ItemRef& r : selected_items()) {
            const int32_t sel_folder = r.kind == ItemKind::cloud ? scene_clouds[static_cast<size_t>(r.object)].folder
                                                            : scene_models[static_cast<size_t>(r.object)].folder;
            force_open = force_open || folder_at_or_below(sel_folder, f);
        }
    }
    // Applies to the next tree node submitted, so it has to come directly before TreeNodeEx.
    if (force_open) ImGui::SetNextItemOpen(true);

    const bool renaming = folder_rename_index == f;
    ImGuiTreeNodeFlags flags = kRowFlags | ImGuiTreeNodeFlags_DefaultOpen | ImGuiTreeNodeFlags_OpenOnArrow;
    if (highlighted) flags |= ImGuiTreeNodeFlags_Selected;
    const SceneFolder& folder = scene_folders[static_cast<size_t>(f)];
    // The ID comes from "##row" and not from the shown text, so a new name or item count does not
    // lose the open state. During a rename the text is blank to make room for the field on the
    // same line.
    const bool open = renaming ? ImGui::TreeNodeEx("##row", flags, "%s", "")
                               : ImGui::TreeNodeEx("##row", flags, "[ %s ]   %d", folder.name.c_str(), int(items.size()));
    log_drawn_row(kRowFolder, f, -1);
    const bool hovered = ImGui::IsItemHovered();
    // The visibility toggle is drawn only for folders with items, so an empty folder can be
    // clicked over its full width.
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left) && !ImGui::IsItemToggledOpen() &&
                         !(!items.empty() && pointer_on_visibility_toggle());
    if (clicked) click_folder_row(f, ImGui::GetIO().KeyCtrl);
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && !items.empty()) frame_camera_on_selection();
    folder_drag_source(f, folder.name.c_str());
    drop_on_folder(f, true);
    if (hovered && !ImGui::GetDragDropPayload())
        ImGui::SetTooltip("Folder: click selects everything in it (moves together)\nDrag models / clouds / folders onto it");
    scroll_into_view_if_revealed(highlighted);

    if (ImGui::BeginPopupContextItem("##fctx")) {
        if (ImGui::MenuItem("Rename")) {
            folder_rename_index = f;
            rename_focus = true;
            copy_name_to_rename_buffer(folder.name);
        }
        if (ImGui::MenuItem("New folder inside")) post_new_folder(f, false);
        if (!items.empty() && ImGui::MenuItem("Frame")) {
            select_folder_items(items);
            frame_camera_on_selection();
        }
        if (ImGui::MenuItem("Delete folder")) post_delete_folder(f);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Only the folder: what's in it moves up a level");
        ImGui::EndPopup();
    }

    if (renaming && rename_field("##frename")) {
        rename_folder(f, rename_buffer);
        folder_rename_index = -1;
    }

    // The toggle appears on if at least one item is visible. Clicking it on a folder with one of
    // three items visible therefore hides the three, and another click shows them all.
    if (!items.empty()) {
        bool any_visible = false;
        for (const ItemRef& r : items)
            any_visible = any_visible || (r.kind == ItemKind::cloud ? scene_clouds[static_cast<size_t>(r.object)].visible
                                                               : scene_models[static_cast<size_t>(r.object)].visible);
        if (visibility_toggle(any_visible)) {
            for (const ItemRef& r : items) {
                if (r.kind == ItemKind::cloud)
                    scene_clouds[static_cast<size_t>(r.object)].visible = any_visible;
                else
                    scene_models[static_cast<size_t>(r.object)].visible = any_visible;
            }
            point_masks_dirty = true;
            scene_modified = true;
        }
    }

    if (open) {
        // Subfolders come first, then clouds, then models. The check against f stops a folder that
        // is its own parent from recursing without end.
        for (size_t g = 0; g < scene_folders.size(); ++g)
            if (scene_folders[g].parent == f && static_cast<int32_t>(g) != f) draw_folder_row(static_cast<int32_t>(g));
        for (size_t i = 0; i < scene_clouds.size(); ++i)
            if (scene_clouds[i].folder == f) draw_cloud_row(static_cast<int32_t>(i));
        for (size_t i = 0; i < scene_models.size(); ++i)
            if (scene_models[i].folder == f) draw_model_row(static_cast<int32_t>(i));
        ImGui::TreePop();
    }
    ImGui::PopID();
}

// ---- Cloud rows -------------------------------------------------------------------

void draw_cloud_row(int32_t i) {
    if (i < 0 || static_cast<size_t>(i) >= scene_clouds.size()) return;
    SceneCloud& c = scene_clouds[static_cast<size_t>(i)];
    if (filter_active() && !name_matches_filter(c.name, hierarchy_filter)) return;
    // Added after the filter check, so a shift-click range cannot pick up rows that were not
    // drawn.
    tree_rows.push_back(ItemRef{ItemKind::cloud, i, -1, item_stamp});
    ImGui::PushID(i + 1000000);

    const bool highlighted = item_ref_is_valid(selection) && is_item_selected(ItemKind::cloud, i, -1);
    // A leaf with no tree push, which is why this function has no TreePop.
    ImGuiTreeNodeFlags flags = kRowFlags | ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen;
    if (highlighted) flags |= ImGuiTreeNodeFlags_Selected;
    const bool dimmed = !c.visible;
    push_dimmed(dimmed);
    ImGui::TreeNodeEx("##row", flags, "%s   %s %s", c.name.c_str(), cloud_kind_text(c.kind),
                      format_splat_count(c.splatCount).c_str());
    pop_dimmed(dimmed);
    log_drawn_row(static_cast<uint32_t>(ItemKind::cloud), i, -1);
    const bool hovered = ImGui::IsItemHovered();
    if (row_clicked(ItemKind::cloud, i, -1))
        click_tree_row(ItemKind::cloud, i, -1, ImGui::GetIO().KeyShift, ImGui::GetIO().KeyCtrl);
    double_click_frames(hovered, ItemKind::cloud, i, -1);
    layer_drag_source(ItemKind::cloud, i, c.name.c_str());
    drop_on_folder(c.folder, true);
    if (hovered && !ImGui::GetDragDropPayload()) {
        // The tooltip mentions the source count only when the cloud holds fewer points than its
        // source did.
        if (c.kind == CloudKind::points && c.sourcePoints > c.splatCount)
            ImGui::SetTooltip("%s\n%d of %llu points (point budget)", c.source.c_str(), int(c.splatCount),
                              static_cast<unsigned long long>(c.sourcePoints));
        else
            ImGui::SetTooltip("%s\n%d %s", c.source.c_str(), int(c.splatCount), cloud_kind_text(c.kind));
    }
    scroll_into_view_if_revealed(highlighted);

    if (ImGui::BeginPopupContextItem("##ctx")) {
        if (ImGui::MenuItem("Frame", "F")) {
            select_only(ItemKind::cloud, i, -1);
            frame_camera_on_selection();
        }
        if (ImGui::MenuItem("Isolate")) isolate_item(ItemKind::cloud, i, -1);
        if (ImGui::MenuItem("Show all")) show_all_items();
        ImGui::Separator();
        item_selection_entries(ItemKind::cloud, i);
        ImGui::Separator();
        // Only notes the index. Erasing here would leave c dangling for the toggle below and shift
        // the vector under the loop that is drawing the rows.
        if (ImGui::MenuItem("Remove from scene")) hierarchy_removals.cloud = i;
        ImGui::EndPopup();
    }

    if (visibility_toggle(c.visible)) {
        // The toggle has already flipped c.visible; the point masks depend on cloud visibility and
        // must be rebuilt.
        point_masks_dirty = true;
        scene_modified = true;
    }
    ImGui::PopID();
}

// ---- Model rows ----------------------------------------------------------------------

void draw_model_row(int32_t mi) {
    SceneMesh* found = model_at(mi);
    if (!found) return;
    SceneMesh& m = *found;
    std::vector<uint8_t> matches;
    if (filter_active()) {
        matches = node_filter_matches(m, hierarchy_filter);
        // A model is listed for its own name or for a match below one of its roots. If only the
        // model name matches, its row appears without any part rows.
        bool listed = name_matches_filter(m.name, hierarchy_filter);
        for (int32_t r : m.roots)
            if (node_valid(m, r) && matches[static_cast<size_t>(r)]) listed = true;
        if (!listed) return;
    }
    tree_rows.push_back(ItemRef{ItemKind::model, mi, -1, item_stamp});
    ImGui::PushID(mi + 2000000);

    const bool highlighted = item_ref_is_valid(selection) && is_item_selected(ItemKind::model, mi, -1);
    std::vector<int32_t> open_path;
    bool force_open = filter_active();
    // A reveal opens exactly the branches leading to the selected parts of
    // this model (every selected part, so a multi-selection shows whole).
    if (reveal_selection && item_ref_is_valid(selection)) {
        for (const ItemRef& r : selected_items()) {
            if (r.kind != ItemKind::part || r.object != mi) continue;
            force_open = true;
            // Starts at the parent, since the selected part needs to be seen but not opened. With
            // parents -1, 0, 1, 2 and part 3 selected, the path becomes 2, 1, 0. Repeated entries
            // do no harm, as the path is only searched.
            int32_t p = m.hierarchy[static_cast<size_t>(r.node)].parent;
            for (size_t steps = 0; node_valid(m, p) && steps <= m.hierarchy.size(); ++steps) {
                open_path.push_back(p);
                p = m.hierarchy[static_cast<size_t>(p)].parent;
            }
        }
    }
    if (force_open) ImGui::SetNextItemOpen(true);

    ImGuiTreeNodeFlags flags = kRowFlags | ImGuiTreeNodeFlags_OpenOnArrow;
    if (highlighted) flags |= ImGuiTreeNodeFlags_Selected;
    const bool dimmed = !m.visible;
    // Counted before the row is submitted, because both the label and the tooltip show it.
    const size_t parts = model_part_count(m);
    push_dimmed(dimmed);
    const bool open = ImGui::TreeNodeEx("##row", flags, "%s   CAD %zu", m.name.c_str(), parts);
    pop_dimmed(dimmed);
    log_drawn_row(static_cast<uint32_t>(ItemKind::model), mi, -1);
    const bool hovered = ImGui::IsItemHovered();
    if (row_clicked(ItemKind::model, mi, -1))
        click_tree_row(ItemKind::model, mi, -1, ImGui::GetIO().KeyShift, ImGui::GetIO().KeyCtrl);
    double_click_frames(hovered, ItemKind::model, mi, -1);
    layer_drag_source(ItemKind::model, mi, m.name.c_str());
    drop_on_folder(m.folder, false);
    drop_node_on_row(mi, -1);
    if (hovered && !ImGui::GetDragDropPayload() && m.model)
        ImGui::SetTooltip("%s\n%zu parts, %llu triangles\nGPU %.0f MB", m.source.c_str(), parts,
                          static_cast<unsigned long long>(m.model->triangleCount),
                          double(model_gpu_bytes(*m.model)) / 1048576.0);
    scroll_into_view_if_revealed(highlighted);

    if (ImGui::BeginPopupContextItem("##ctx")) {
        if (ImGui::MenuItem("Frame", "F")) {
            select_only(ItemKind::model, mi, -1);
            frame_camera_on_selection();
        }
        if (ImGui::MenuItem("Isolate")) isolate_item(ItemKind::model, mi, -1);
        if (ImGui::MenuItem("Show all")) show_all_items();
        if (ImGui::MenuItem("Reset all part edits")) reset_all_part_edits(mi);
        if (ImGui::MenuItem("New group")) post_new_model_group(mi);
        const bool detached = model_has_detached_part(m);
        if (ImGui::MenuItem("Reset hierarchy", nullptr, false, !detached)) post_reset_hierarchy(mi);
        // Ordinary hover tests fail on a disabled entry, so the flag is needed for the text that
        // explains why it is disabled.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", detached ? "Not for a model with detached parts (Ctrl+Z to undo a detach)"
                                             : "Undo every regroup / rename (parts stay where they are)");
        item_selection_entries(ItemKind::model, mi);
        ImGui::Separator();
        if (ImGui::MenuItem("Remove from scene")) hierarchy_removals.model = mi;
        ImGui::EndPopup();
    }

    if (visibility_toggle(m.visible)) scene_modified = true;

    if (open) {
        // A copy: a row's menu may not change the roots, but a rename commit
        // must not leave this loop holding a stale reference either.
        const std::vector<int32_t> roots = m.roots;
        // The roots start with no locked ancestor; the recursion adds locks as it goes down.
        for (int32_t r : roots) draw_node_row_in(mi, r, open_path, filter_active() ? &matches : nullptr, false);
        ImGui::TreePop();
    }
    ImGui::PopID();
}

// ---- Part rows ------------------------------------------------------------------------

void draw_node_row(int32_t model, int32_t node, const std::vector<int32_t>& open_path) {
    const SceneMesh* found = model_at(model);
    if (!found) return;
    const SceneMesh& m = *found;
    if (!node_valid(m, node)) return;
    std::vector<uint8_t> matches;
    if (filter_active()) matches = node_filter_matches(m, hierarchy_filter);
    const int32_t parent = m.hierarchy[static_cast<size_t>(node)].parent;
    draw_node_row_in(model, node, open_path, filter_active() ? &matches : nullptr,
                     node_valid(m, parent) && node_or_ancestor_locked(m, parent));
}

namespace {

void part_context_menu(int32_t mi, int32_t n) {
    // The indices must have been checked by the caller: hierarchy and nodeEdits are read without a
    // bounds test.
    SceneMesh& m = scene_models[static_cast<size_t>(mi)];
    const size_t i = static_cast<size_t>(n);
    const bool edited = node_edit_is_set(m.nodeEdits[i]);
    if (ImGui::MenuItem("Frame", "F")) {
        select_only(ItemKind::part, mi, n);
        frame_camera_on_selection();
    }
    if (ImGui::MenuItem("Isolate")) isolate_item(ItemKind::part, mi, n);
    if (ImGui::MenuItem("Show all")) show_all_items();
    if (ImGui::MenuItem("Reset transform", nullptr, false, edited)) {
        // The undo step covers the current selection, so this part is selected first, and the step
        // is taken before the edit is overwritten.
        select_only(ItemKind::part, mi, n);
        push_undo_selection_move();
        NodeEdit& e = m.nodeEdits[i];
        e.pos = glm::vec3(0.0f);
        e.euler = glm::vec3(0.0f);
        // The neutral scale is 1, not 0; a zero scale would collapse the part.
        e.scale = glm::vec3(1.0f);
        update_model_nodes(m);
        scene_modified = true;
    }
    ImGui::Separator();
    if (ImGui::MenuItem("Duplicate", "Ctrl+D")) {
        select_row_unless_selected(ItemKind::part, mi, n);
        duplicate_requested = true;
    }
    if (ImGui::MenuItem("Rename", "F2")) begin_node_rename(mi, n);
    const bool group_selected = is_item_selected(ItemKind::part, mi, n) && has_multi_selection();
    // The label changes only when this row belongs to a multi-selection; both forms post the same
    // request.
    if (ImGui::MenuItem(group_selected ? "Group selected" : "Group", "Ctrl+G")) post_group_selection(mi, n);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Put it (or every selected part of this model) in a new group");
    if (ImGui::MenuItem("New group inside")) post_new_group_inside(mi, n);
    const bool has_children = !m.hierarchy[i].children.empty();
    if (ImGui::MenuItem("Ungroup", nullptr, false, has_children)) post_ungroup(mi, n);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Move what's inside up a level and remove this group");
    // Disabled for a part that has no parent, since it is already at the root.
    if (ImGui::MenuItem("Move to model root", nullptr, false, m.hierarchy[i].parent >= 0))
        post_move_nodes(mi, n, -1, -1);
    if (ImGui::MenuItem("Detach as a separate model")) post_detach_part(mi, n, m.folder);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Its own model in the Hierarchy (can go in folders); nothing moves");
    // Offered for groups made in the editor that have no children; imported nodes are never
    // deleted this way.
    if (i >= imported_count(m) && !has_children && ImGui::MenuItem("Delete empty group"))
        post_delete_empty_group(mi, n);
    const bool locked = i < m.nodeLocked.size() && m.nodeLocked[i];
    if (ImGui::MenuItem(locked ? "Unlock" : "Lock")) {
        push_undo_model_tree(mi);
        // The lock list may be shorter than the hierarchy, with missing entries read as unlocked,
        // so it is extended before the write.
        m.nodeLocked.resize(m.hierarchy.size(), 0);
        m.nodeLocked[i] = locked ? 0 : 1;
        update_model_nodes(m);
        scene_modified = true;
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Locked: can't be clicked in the view or moved by the gizmo");
}

// Draws one part and, if it is open, its children, adding rows in top-down order. A part that is
// not listable or not in matches returns early along with everything below it. Expects a valid
// model index.
void draw_node_row_in(int32_t mi, int32_t n, const std::vector<int32_t>& open_path, const std::vector<uint8_t>* matches,
                      bool ancestor_locked) {
    SceneMesh& m = scene_models[static_cast<size_t>(mi)];
    if (!node_valid(m, n) || !node_listable(m, n)) return;
    const size_t i = static_cast<size_t>(n);
    if (matches && !(*matches)[i]) return;

    // Only children that can be listed make this a branch, so a part whose children have no
    // geometry gets no arrow that opens onto nothing.
    bool branch = false;
    for (int32_t c : m.hierarchy[i].children)
        if (node_valid(m, c) && node_listable(m, c)) {
            branch = true;
            break;
        }
    tree_rows.push_back(ItemRef{ItemKind::part, mi, n, item_stamp});
    ImGui::PushID(n);

    // Under a filter every listed part is opened so the hits show. During a reveal only the parts
    // on the path are opened, and the others keep their state.
    if (matches || std::find(open_path.begin(), open_path.end(), n) != open_path.end()) ImGui::SetNextItemOpen(true);

    const bool locked = i < m.nodeLocked.size() && m.nodeLocked[i];
    const bool hidden = i < m.nodeHidden.size() && m.nodeHidden[i];
    const bool edited = node_edit_is_set(m.nodeEdits[i]);
    const bool highlighted = is_item_selected(ItemKind::part, mi, n);
    const bool renaming = node_rename_model == mi && node_rename_node == n;

    ImGuiTreeNodeFlags flags = kRowFlags | (branch ? ImGuiTreeNodeFlags_OpenOnArrow
                                                   : ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen);
    if (highlighted) flags |= ImGuiTreeNodeFlags_Selected;
    const bool dimmed = hidden || locked || ancestor_locked;
    // Rows scrolled out of the tree's region are only laid out: big models
    // list tens of thousands of parts, and a clipped row needs no label
    // text, hover text, menu or eye toggle.
    const bool visible = ImGui::IsRectVisible(ImVec2(1.0f, ImGui::GetFontSize()));
    // The source row of a drag can scroll out of the region while node_drag_source still needs its
    // text, so the label is also built while the mouse is dragging.
    const std::string label = visible || ImGui::IsMouseDragging(ImGuiMouseButton_Left) ? node_row_label(m, n) : "";
    push_dimmed(dimmed);
    // A clipped row is still submitted, with blank text, so that it takes up its height and keeps
    // its open state and the scroll range stays correct.
    const bool open = renaming || !visible
                          ? ImGui::TreeNodeEx("##row", flags, "%s", "")
                          : ImGui::TreeNodeEx("##row", flags, "%s%s%s", label.c_str(), edited ? "  *" : "",
                                              locked ? "  [locked]" : "");
    pop_dimmed(dimmed);
    log_drawn_row(static_cast<uint32_t>(ItemKind::part), mi, n);
    const bool hovered = ImGui::IsItemHovered();
    if (row_clicked(ItemKind::part, mi, n))
        click_tree_row(ItemKind::part, mi, n, ImGui::GetIO().KeyShift, ImGui::GetIO().KeyCtrl);
    double_click_frames(hovered, ItemKind::part, mi, n);
    node_drag_source(mi, n, label.c_str());
    drop_node_on_row(mi, n);
    // Only the primary part scrolls into view; with several selected, the rows would otherwise
    // compete for the position. This stays outside the visibility check because the wanted row is
    // often still clipped.
    scroll_into_view_if_revealed(highlighted && item_ref_is_valid(selection) && selection.object == mi &&
                                 selection.node == n);
    // A row being renamed is handled even when scrolled away, as the end of the edit would
    // otherwise go unnoticed and the text would not be committed.
    if (visible || renaming) {
        if (hovered && !ImGui::GetDragDropPayload())
            ImGui::SetTooltip("%s", edited ? "* moved / rotated / scaled\nDrag to move it in the tree"
                                           : "Drag to move it in the tree");
        if (ImGui::BeginPopupContextItem("##ctx")) {
            part_context_menu(mi, n);
            ImGui::EndPopup();
        }
        if (renaming && rename_field("##rename")) {
            rename_node(mi, n, rename_buffer);
            node_rename_model = node_rename_node = -1;
        }
        // nodeHidden stores the opposite of what the toggle shows, so the toggle works on a local
        // value that is inverted again when written back.
        bool shown = !hidden;
        if (visibility_toggle(shown)) {
            m.nodeHidden.resize(m.hierarchy.size(), 0);
            m.nodeHidden[i] = shown ? 0 : 1;
            update_model_nodes(m);
            scene_modified = true;
        }
    }

    // ImGui reports leaves as open too, but they pushed nothing, so TreePop may only run for
    // branches.
    if (open && branch) {
        // A copy, so the loop does not depend on the stored list staying unchanged while child
        // rows handle their menus and edits.
        const std::vector<int32_t> children = m.hierarchy[i].children;
        // A lock is passed on to the whole subtree, which dims the rows below a locked part even
        // if they are not locked themselves.
        for (int32_t c : children) draw_node_row_in(mi, c, open_path, matches, ancestor_locked || locked);
        ImGui::TreePop();
    }
    ImGui::PopID();
}

}  // namespace
