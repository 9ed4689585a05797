/*
 * Ties callouts to the selection in both directions: toggling a callout selects its target, and a
 * changed selection highlights the nearest matching callout. A callout refers to its model by
 * name, looked up again at each use, and to a tree node, where -1 means the whole model; lookups
 * therefore handle a model or node that is gone. The remaining functions find a callout's screen
 * anchor and create callouts, taking an undo step before the list changes.
 */
#include "edit/callouts.h"

#include <algorithm>
#include <cmath>

#include "edit/box_select.h"
#include "edit/edit.h"
#include "platform/status_message.h"
#include "platform/uid.h"
#include "scene/layers.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"
#include "scene/undo.h"

// The uid of the highlighted callout; 0 means none.
int32_t highlighted_callout = 0;
bool callout_scroll_pending = false;
// While this is not 0, follow_selection_with_highlight leaves the highlight alone.
int32_t pressed_callout = 0;
bool show_labels_and_parts_list = false;
CalloutSelectionSeen callout_selection_seen;
CalloutInputs callout_inputs;

namespace {

bool node_in(const SceneMesh& m, int32_t node) { return node >= 0 && size_t(node) < m.hierarchy.size(); }

// Every mesh instance under the node is hidden (false for a node without any).
bool subtree_all_hidden(const SceneMesh& m, int32_t node) {
    std::vector<int32_t> instances;
    collect_subtree_instances(m, node, instances);
    if (instances.empty()) return false;
    // An instance index outside the hidden list counts as shown, so it keeps the subtree from
    // being reported as hidden.
    for (int32_t i : instances)
        if (i < 0 || size_t(i) >= m.instanceHidden.size() || m.instanceHidden[size_t(i)] == 0) return false;
    return true;
}

}  // namespace

// Falls back in steps: the stored model name if no such model exists, the node's name if the node
// exists, otherwise the model's name.
std::string callout_default_name(const Callout& c) {
    const int32_t m = find_model_by_name(c.model);
    if (m < 0) return c.model;
    const SceneMesh& model = scene_models[size_t(m)];
    if (node_in(model, c.node)) return node_name_or_number(model, c.node);
    return model.name;
}

std::string callout_name(const Callout& c) { return c.text.empty() ? callout_default_name(c) : c.text; }

void toggle_callout_highlight(int32_t uid) {
    // Toggling the highlighted uid again switches the highlight off; any other uid replaces it.
    highlighted_callout = highlighted_callout == uid ? 0 : uid;
    callout_scroll_pending = highlighted_callout != 0;
    // During a presentation only the highlight changes, not the selection.
    if (highlighted_callout == 0 || callout_inputs.presenting) return;
    for (const Callout& c : callouts) {
        if (c.uid != uid) continue;
        const int32_t m = find_model_by_name(c.model);
        if (m < 0) return;
        const bool part = node_in(scene_models[size_t(m)], c.node);
        // A node the model does not have selects the whole model instead.
        selection = ItemRef{part ? ItemKind::part : ItemKind::model, m, part ? c.node : -1, item_stamp};
        multi_selection.clear();
        selected_light = selected_camera = selected_sound = -1;
        active_model_index = m;
        active_is_model = true;
        reveal_selection = true;
        return;
    }
}

int32_t callout_for_selection() {
    if (!item_ref_is_valid(selection) || selection.kind == ItemKind::cloud) return 0;
    const int32_t m = selection.object;
    const SceneMesh& model = scene_models[size_t(m)];
    int32_t t = selection.kind == ItemKind::part ? selection.node : -1;
    // Climbs from the selected part through its parents to the model itself (-1), so the closest
    // callout wins. With node 5 under root node 2, the order tried is 5, 2, -1. The step limit
    // ends the walk if the parent links form a loop.
    for (int step = 0; step < 256; ++step) {
        for (const Callout& c : callouts)
            if (c.visible && c.node == t && find_model_by_name(c.model) == m) return c.uid;
        if (t == -1) break;
        t = node_in(model, t) ? model.hierarchy[size_t(t)].parent : -1;
        if (t < -1) t = -1;
    }
    return 0;
}

void follow_selection_with_highlight(bool presenting) {
    // Returns without updating the remembered selection, so a change made meanwhile is still
    // noticed on a later call.
    if (presenting || pressed_callout != 0) return;
    CalloutSelectionSeen now{item_ref_is_valid(selection), selection, item_stamp};
    CalloutSelectionSeen& seen = callout_selection_seen;
    // Acts only on a change; otherwise a highlight the user switched off would come back on the
    // next call with the same selection. The stamps are compared too, so a new item_stamp alone
    // causes a fresh lookup.
    if (now.valid == seen.valid && same_item(now.ref, seen.ref) && now.ref.stamp == seen.ref.stamp &&
        now.item_stamp == seen.item_stamp)
        return;
    seen = now;
    const int32_t found = callout_for_selection();
    // An unchanged result does not request another scroll.
    if (found != highlighted_callout) {
        highlighted_callout = found;
        callout_scroll_pending = found != 0;
    }
}

// Gives the anchor in pixels of the width x height view. On false the callout has no usable anchor
// and the output must not be read.
bool callout_anchor(const Callout& c, int width, int height, glm::vec2& anchor) {
    if (!c.visible) return false;
    const int32_t m = find_model_by_name(c.model);
    if (m < 0 || !scene_models[size_t(m)].visible) return false;
    const SceneMesh& model = scene_models[size_t(m)];
    if (c.node >= 0 && !node_in(model, c.node)) return false;  // names the model, but has no point
    // A part with all its instances hidden has no anchor; a callout on the whole model depends on
    // the model's visibility alone.
    if (c.node >= 0 && subtree_all_hidden(model, c.node)) return false;
    glm::vec3 world;
    if (!node_world_position(m, c.node, world)) return false;
    return project_point_to_screen(world, width, height, glm::vec2(float(width), float(height)), anchor);
}

// A point inside is returned unchanged; for the rectangle (10, 10) to (50, 30), the point (60, 20)
// gives (50, 20). min must not exceed max on either axis.
glm::vec2 nearest_point_in_rect(const glm::vec2& p, const glm::vec2& min, const glm::vec2& max) {
    return glm::clamp(p, min, max);
}

int32_t number_explode_parts(const ExplodeState& explode) {
    push_undo_callouts();
    int32_t next = 1;
    // Continues after the highest number in use and leaves gaps unfilled: 1 and 4 give 5.
    for (const Callout& c : callouts) next = std::max(next, c.number + 1);
    int32_t added = 0;
    for (const auto& entry : explode.offsets) {
        const int32_t n = entry.first;
        // Any callout on the same model and node counts, even a hidden one, so a repeated run adds
        // no duplicates.
        const bool labelled = std::any_of(callouts.begin(), callouts.end(), [&](const Callout& c) {
            return c.model == explode.model && c.node == n;
        });
        if (labelled) continue;
        Callout c;
        c.uid = int32_t(new_uid());
        c.model = explode.model;
        c.node = n;
        c.number = next;
        // Turns by 0.9 radians per number so that neighbouring labels spread out: number 1 gets
        // about (37, -60). y stays between -70 and -25.
        c.offset = glm::vec2(std::cos(0.9f * float(next)) * 60.0f, -std::fabs(std::sin(0.9f * float(next))) * 45.0f - 25.0f);
        callouts.push_back(c);
        ++next;
        ++added;
    }
    show_labels_and_parts_list = true;
    scene_modified = true;
    return added;
}

bool add_callout_on_selection() {
    // Refused before the undo step is taken, so a failed attempt leaves nothing to undo.
    if (!item_ref_is_valid(selection) || selection.kind == ItemKind::cloud) {
        post_toast("Select a CAD part, group or model");
        return false;
    }
    push_undo_callouts();
    Callout c;
    c.uid = int32_t(new_uid());
    c.model = scene_models[size_t(selection.object)].name;
    // A selected model is stored as node -1, the value callout_for_selection ends its climb on.
    c.node = selection.kind == ItemKind::part ? selection.node : -1;
    callouts.push_back(c);
    show_labels_and_parts_list = true;
    scene_modified = true;
    return true;
}
