/*
 * Spreads the parts of a model away from a middle point and brings them back. An explode stores
 * one offset per moved node, and its applied amount, from 0 to 1, says how much of these offsets
 * is currently added to the node edits. Code that changes or drops offsets must therefore first
 * take the applied share out, or change the node positions to match. Animation, toggling and
 * deleting all move parts through apply_explode_amount. Indices into explodes are kept in several
 * globals, which are checked before use and adjusted on deletion.
 */
#include "edit/explode.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "edit/edit.h"
#include "platform/status_message.h"
#include "platform/uid.h"
#include "render/camera.h"
#include "render/splat_pick.h"
#include "render/splat_renderer.h"
#include "scene/layers.h"
#include "scene/selection.h"
#include "scene/transforms.h"
#include "scene/undo.h"

bool explode_window_open = false;
int32_t explode_window_tab = -1;
// One animation runs at a time; these values count while explode_animation_index names an existing
// explode.
ExplodeAnimation explode_animation;
int32_t selected_explode = -1;

namespace {

// Accepts any index: a negative one, or one beyond either array, has no geometry.
bool has_geometry(const SceneMesh& m, int32_t node) {
    return node >= 0 && size_t(node) < m.hierarchy.size() && size_t(node) < m.nodeHasGeometry.size() &&
           m.nodeHasGeometry[size_t(node)] != 0;
}

bool valid_node(const SceneMesh& m, int32_t node) { return node >= 0 && size_t(node) < m.hierarchy.size(); }

// The local box centre of a node, before any edit of its own.
glm::vec3 centre_of(const SceneMesh& m, int32_t node) {
    // A node without a stored pivot counts as centred on the origin.
    return size_t(node) < m.nodePivot.size() ? m.nodePivot[size_t(node)] : glm::vec3(0.0f);
}

// A negative node stands for the whole model and gives its roots; any other must be a valid index,
// which callers check first.
const std::vector<int32_t>& children_of(const SceneMesh& m, int32_t node) {
    return node < 0 ? m.roots : m.hierarchy[size_t(node)].children;
}

glm::vec3 model_box_middle(const SceneMesh& m) { return 0.5f * (m.boundsMin + m.boundsMax); }

// One computation of offsets over one model.
struct OffsetWork {
    // Refers to an element of scene_models, so that list must not grow or shrink while the offsets
    // are computed.
    const SceneMesh& model;
    ExplodeState& explode;
    // Distance below which a part counts as being in the middle, scaled to the model's size.
    float threshold = 0.0f;

    // d reduced to the axis of dir (0 keeps it whole).
    glm::vec3 along_dir(glm::vec3 d) const {
        switch (explode.dir) {
        case 1: return {d.x, 0.0f, 0.0f};
        case 2: return {0.0f, d.y, 0.0f};
        case 3: return {0.0f, 0.0f, d.z};
        default: return d;
        }
    }

    // Records s x (ctr(n) - middle) for n; false when n is too near the middle.
    bool record(int32_t n, const glm::vec3& middle, float s) {
        // The distance is measured after the reduction to one axis. With dir 1, a part at (0, 5,
        // 0) from the middle has no x distance left and is refused, however far away it is.
        const glm::vec3 d = along_dir(centre_of(model, n) - middle);
        if (glm::length(d) < threshold) return false;
        // With s 2, a part 3 units from the middle gets an offset 6 units long. Parts further out
        // move further, so the arrangement keeps its proportions.
        explode.offsets[n] = s * d;
        return true;
    }

    // One nesting level below parent, each level 0.6 times the spread of the
    // one above, down to level 6.
    void group_children(int32_t parent, float s, int32_t level) {
        const std::vector<int32_t> kids = explodable_children(model, parent);
        if (kids.size() < 2) return;  // a group of one part does not explode
        const glm::vec3 middle = parent < 0 ? model_box_middle(model) : centre_of(model, parent);
        for (int32_t k : kids) {
            if (!record(k, middle, s)) continue;  // in the middle: nothing below it moves either
            // Depth 1 descends into sub-groups: a spread of 1 becomes 0.6 and then 0.36 on the
            // next two levels. The level limit also ends the recursion on a damaged tree.
            if (explode.depth == 1 && level < 6) group_children(k, s * 0.6f, level + 1);
        }
    }

    // Every part under n away from one middle with the full spread; groups
    // get no offset of their own.
    void every_part(int32_t n, const glm::vec3& middle) {
        if (!has_geometry(model, n)) return;
        // A node with a mesh instance is recorded, and the walk still goes on to its children,
        // measured from the same middle.
        if (model.hierarchy[size_t(n)].instance >= 0) record(n, middle, explode.spread);
        for (int32_t c : model.hierarchy[size_t(n)].children)
            if (valid_node(model, c)) every_part(c, middle);
    }
};

}  // namespace

std::vector<int32_t> explodable_children(const SceneMesh& model, int32_t node) {
    // An index beyond the tree gives an empty list, while a negative one lists the roots that have
    // geometry.
    auto with_geometry = [&](int32_t n) {
        std::vector<int32_t> list;
        if (n >= 0 && !valid_node(model, n)) return list;
        for (int32_t c : children_of(model, n))
            if (has_geometry(model, c)) list.push_back(c);
        return list;
    };
    std::vector<int32_t> list = with_geometry(node);
    // A chain of single wrapper groups is looked through; the tree cannot
    // loop, but a damaged one must not hang the program either.
    for (size_t guard = 0; list.size() == 1 && guard <= model.hierarchy.size(); ++guard) {
        // When the single child has nothing below it, the list keeps that child instead of
        // becoming empty. Callers then see one entry and know that there is nothing to spread.
        std::vector<int32_t> below = with_geometry(list[0]);
        if (below.empty()) break;
        list = std::move(below);
    }
    return list;
}

// Rebuilds the offsets from the explode's settings and leaves it at the amount it had. When the
// model is not in the scene, the old offsets stay untouched.
void compute_explode_offsets(ExplodeState& explode) {
    const int32_t m = find_model_by_name(explode.model);
    if (m < 0) return;
    const float saved = explode.applied;
    // The old offsets are taken out of the node positions while they are still known. Clearing
    // them first would leave the parts displaced for good.
    apply_explode_amount(explode, 0.0f);
    explode.offsets.clear();
    const SceneMesh& model = scene_models[size_t(m)];
    const float diag = model.boundsValid ? glm::length(model.boundsMax - model.boundsMin) : 1.0f;
    OffsetWork work{model, explode, diag * 0.0001f};
    // A stored node the model no longer has stands for the whole model.
    const int32_t node = valid_node(model, explode.node) ? explode.node : -1;

    if (!explode.nodes.empty()) {
        std::vector<int32_t> listed;
        for (int32_t n : explode.nodes)
            if (has_geometry(model, n)) listed.push_back(n);
        // Starts inside out so that the first centre sets both corners. With no usable node the
        // box stays inverted, but then neither loop uses the middle.
        glm::vec3 lo(1e30f), hi(-1e30f);
        for (int32_t n : listed) {
            lo = glm::min(lo, centre_of(model, n));
            hi = glm::max(hi, centre_of(model, n));
        }
        // The middle of the box around the centres, not their average: centres at x 0, 1 and 10
        // give 5, so a cluster on one side does not pull it over.
        const glm::vec3 middle = 0.5f * (lo + hi);
        for (int32_t n : listed) {
            if (explode.depth == 2) {
                work.every_part(n, middle);
                continue;
            }
            work.record(n, middle, explode.spread);
            // Its own sub-parts spread around it even when it sits in the middle.
            if (explode.depth == 1) work.group_children(n, explode.spread * 0.6f, 1);
        }
    } else if (explode.depth == 2) {
        const glm::vec3 middle = node < 0 ? model_box_middle(model) : centre_of(model, node);
        for (int32_t c : children_of(model, node))
            if (valid_node(model, c)) work.every_part(c, middle);
    } else {
        work.group_children(node, explode.spread, 0);
    }
    // The applied amount is 0 here, so this adds the saved share of the new offsets.
    apply_explode_amount(explode, saved);
}

// Moves the parts from the current amount to a new one, clamped to 0 to 1. When the model is
// missing, the amount is just recorded.
void apply_explode_amount(ExplodeState& explode, float amount) {
    const float a = std::clamp(amount, 0.0f, 1.0f);
    const int32_t m = find_model_by_name(explode.model);
    if (m < 0) {
        explode.applied = a;
        return;
    }
    // Adding the difference, instead of setting positions, keeps moves made by hand. Going from
    // 0.25 to 0.75 with an offset of (4, 0, 0) adds 2 to x, wherever the part stands.
    const float delta = a - explode.applied;
    explode.applied = a;
    if (std::fabs(delta) < 1e-7f) return;
    SceneMesh& model = scene_models[size_t(m)];
    // Offsets whose node has no edit entry in the model are skipped.
    for (const auto& [n, offset] : explode.offsets)
        if (n >= 0 && size_t(n) < model.nodeEdits.size()) model.nodeEdits[size_t(n)].pos += delta * offset;
    update_model_nodes(model);
    scene_modified = true;
}

void start_explode_animation(int32_t index, float to, float seconds) {
    if (index < 0 || size_t(index) >= explodes.size()) return;
    // Starts from the amount applied now, so a reversal halfway does not jump. An animation
    // already running is replaced, and its explode stays where it had got to.
    explode_animation = ExplodeAnimation{explodes[size_t(index)].applied, to, 0.0f, seconds};
    explode_animation_index = index;
}

void tick_explode_animation(float dt) {
    const int32_t index = explode_animation_index;
    if (index < 0 || size_t(index) >= explodes.size()) {
        // The index may outlive its explode, so a stale one is cleared here.
        explode_animation_index = -1;
        return;
    }
    ExplodeAnimation& a = explode_animation;
    a.elapsed += dt;
    // The lower bound on the duration prevents a division by zero.
    const float t = std::clamp(a.elapsed / std::max(a.duration, 0.001f), 0.0f, 1.0f);
    // Eases in and out: a quarter of the time gives 0.0625 x 2.5, about 0.16 of the way, and half
    // the time gives exactly half.
    const float s = t * t * (3.0f - 2.0f * t);
    // At the end the amount is exactly the target, not a rounding away from it.
    const float amount = a.elapsed >= a.duration ? a.to : a.from + (a.to - a.from) * s;
    apply_explode_amount(explodes[size_t(index)], amount);
    if (a.elapsed >= a.duration) explode_animation_index = -1;
}

// While an explode is animated this is its target, not its current amount, so a toggle in
// mid-movement turns it round.
float explode_heading(int32_t index) {
    if (index < 0 || size_t(index) >= explodes.size()) return 0.0f;
    return explode_animation_index == index ? explode_animation.to : explodes[size_t(index)].applied;
}

// Returns points in pairs, the start and end of one line per moved node, in world space.
std::vector<glm::vec3> explode_trace_segments() {
    std::vector<glm::vec3> segments;
    for (const ExplodeState& e : explodes) {
        if (!e.lines || e.applied < 0.001f) continue;
        const int32_t m = find_model_by_name(e.model);
        if (m < 0 || !scene_models[size_t(m)].visible) continue;
        const SceneMesh& model = scene_models[size_t(m)];
        const glm::mat4 world = model_world_matrix(model);
        for (const auto& [n, offset] : e.offsets) {
            glm::vec3 now;
            if (!node_world_position(m, n, now)) continue;
            // Keeping the 3x3 part drops the translation, because an offset is a displacement and
            // should just be rotated and scaled into the world.
            const glm::mat3 frame(world * node_chain_matrix(model, n));
            segments.push_back(now - frame * (e.applied * offset));
            segments.push_back(now);
        }
    }
    return segments;
}

void draw_explode_trace_lines(int width, int height) {
    if (width < 1 || height < 1) return;
    const std::vector<glm::vec3> segments = explode_trace_segments();
    if (segments.empty()) return;
    draw_lines(main_splat_renderer, segments, glm::vec4(0.85f, 0.85f, 0.90f, 0.55f), main_camera, width, height,
               false);
}

// ---- The Explode tab's and the dock's actions ------------------------------------

int32_t recording_explode = -1;
// Position edits at the start of a recording, indexed by node; stop_recording_explode compares
// against them.
std::vector<glm::vec3> recording_start_positions;

bool explode_target_from_selection(std::string& model, int32_t& node) {
    // The validity check comes first, since the lines below index the model and its nodes without
    // further checks.
    if (!item_ref_is_valid(selection) || selection.kind == ItemKind::cloud) return false;
    const SceneMesh& m = scene_models[size_t(selection.object)];
    if (m.splineUseId != 0) return false;
    model = m.name;
    node = -1;
    if (selection.kind == ItemKind::model) return true;
    const int32_t n = selection.node;
    const ModelTreeNode& t = m.hierarchy[size_t(n)];
    const bool group = std::any_of(t.children.begin(), t.children.end(), [&](int32_t c) { return has_geometry(m, c); });
    // A group is exploded itself, while a single part stands for the group that holds it. A part
    // at the root has parent -1, which means the whole model.
    node = group ? n : t.parent;
    return true;
}

bool add_explode_from_selection() {
    ExplodeState e;
    int32_t skipped = 0;
    if (has_multi_selection() && selection.kind == ItemKind::part &&
        scene_models[size_t(selection.object)].splineUseId == 0) {
        e.model = scene_models[size_t(selection.object)].name;
        // The first selected item decides the model; items in other models and clouds are counted
        // for the message at the end.
        for (const ItemRef& item : top_selected_items()) {
            if (item.kind == ItemKind::part && item.object == selection.object) e.nodes.push_back(item.node);
            else ++skipped;
        }
        // One remaining node is no set to spread, so the list is emptied and the selection is
        // treated like a single one below.
        if (e.nodes.size() == 1) e.nodes.clear();
    }
    if (e.nodes.empty() && !explode_target_from_selection(e.model, e.node)) {
        post_toast("Select a CAD model or group to explode (or several parts)");
        return false;
    }
    push_undo_explodes(find_model_by_name(e.model));
    e.uid = int32_t(new_uid());
    e.name = "Explode " + std::to_string(explodes.size() + 1);
    compute_explode_offsets(e);
    if (e.offsets.empty()) {
        // Nothing was added, so the undo entry pushed above is taken back; otherwise the next undo
        // would appear to do nothing.
        undo_stack.pop_back();
        post_toast(e.nodes.empty()
                       ? "Nothing to explode there: the group has only one part.\nSelect a bigger group, or several parts."
                       : "Those parts are all in the same place: nothing to spread out");
        return false;
    }
    explodes.push_back(std::move(e));
    // Read after the push, so it is the index of the new last entry.
    selected_explode = int32_t(explodes.size()) - 1;
    start_explode_animation(selected_explode, 1.0f, 1.2f);
    scene_modified = true;
    if (skipped > 0) post_toast(std::to_string(skipped) + " selected item(s) in other models / clouds left out");
    return true;
}

void start_recording_explode(int32_t index) {
    if (index < 0 || size_t(index) >= explodes.size()) return;
    ExplodeState& e = explodes[size_t(index)];
    const int32_t m = find_model_by_name(e.model);
    if (m < 0) return;
    push_undo_explodes(m);
    // A running animation would go on moving parts, and those moves would be recorded as if made
    // by hand.
    explode_animation_index = -1;
    // Recorded moves are added to the offsets in full, so recording takes place at amount 1. The
    // snapshot must follow this step, or the explode itself would count as a move.
    apply_explode_amount(e, 1.0f);
    recording_start_positions.clear();
    for (const NodeEdit& edit : scene_models[size_t(m)].nodeEdits) recording_start_positions.push_back(edit.pos);
    recording_explode = index;
}

void stop_recording_explode() {
    const int32_t index = recording_explode;
    // Cleared before the checks, so the recording ends even when its explode or model is gone.
    recording_explode = -1;
    if (index < 0 || size_t(index) >= explodes.size()) return;
    ExplodeState& e = explodes[size_t(index)];
    const int32_t m = find_model_by_name(e.model);
    if (m >= 0) {
        const std::vector<NodeEdit>& edits = scene_models[size_t(m)].nodeEdits;
        for (size_t i = 0; i < edits.size() && i < recording_start_positions.size(); ++i) {
            // A part dragged from x 6 to x 8 adds 2 to its offset. Its position already contains
            // that move at amount 1, so no node has to be updated here.
            const glm::vec3 d = edits[i].pos - recording_start_positions[i];
            if (glm::length(d) > 1e-6f) e.offsets[int32_t(i)] += d;  // a new entry starts from zero
        }
    }
    scene_modified = true;
}

void toggle_explode(int32_t index) {
    if (index < 0 || size_t(index) >= explodes.size()) return;
    // Judged by where the explode is heading, so a second toggle during the outward movement sends
    // the parts back.
    const bool exploded = explode_heading(index) > 0.5f;
    push_undo_explodes(find_model_by_name(explodes[size_t(index)].model));
    start_explode_animation(index, exploded ? 0.0f : 1.0f, 1.2f);
}

void delete_explode(int32_t index) {
    if (index < 0 || size_t(index) >= explodes.size()) return;
    push_undo_explodes(find_model_by_name(explodes[size_t(index)].model));
    // The parts go back first, because the offsets needed for that vanish with the entry.
    apply_explode_amount(explodes[size_t(index)], 0.0f);
    explodes.erase(explodes.begin() + index);
    // Later entries move down by one: with index 1 deleted, an animation on 3 continues on 2, and
    // one on the deleted entry ends. The recording index follows the same rule.
    if (explode_animation_index == index) explode_animation_index = -1;
    else if (explode_animation_index > index) --explode_animation_index;
    if (recording_explode == index) recording_explode = -1;
    else if (recording_explode > index) --recording_explode;
    selected_explode = -1;
    scene_modified = true;
}
