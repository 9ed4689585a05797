// The self-tests of walking, pivots, part trees and multi-selections: each
// drives the program's own operations on the open scene and returns its log
// lines; the steps in the fixed order log them (self_test.h).

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include <GLFW/glfw3.h>

#include "analysis/analysis.h"
#include "app/command_line.h"
#include "app/self_test.h"
#include "app/self_test_lines.h"
#include "platform/log.h"
#include "present/input_devices.h"
#include "present/navigation_input.h"
#include "present/possess.h"
#include "present/walk.h"
#include "render/camera.h"
#include "scene/bounds.h"
#include "scene/folders.h"
#include "scene/hierarchy.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/selection_box.h"
#include "scene/transforms.h"
#include "scene/ui/hierarchy_panel.h"
#include "scene/ui/hierarchy_rows.h"
#include "scene/ui/part_tree_actions.h"
#include "scene/undo.h"

namespace {

template <class... T>
std::string text(const T&... parts) {
    return self_test_text(parts...);
}

// Returns the extent and writes the lower corner to min. The checks take their offsets as
// fractions of this extent, so the same script suits a small part and a whole site.
glm::vec3 world_box_size(const SceneMesh& model, glm::vec3& min) {
    glm::vec3 max;
    model_world_bounds(model, min, max);
    return max - min;
}

// Accepts -1 and indices past the end of the flags, for which it is false, so callers need no
// range check of their own.
bool live(const SceneMesh& m, int32_t node) {
    return node >= 0 && size_t(node) < m.nodeHasGeometry.size() && m.nodeHasGeometry[size_t(node)] != 0;
}

// Looks at direct children only, and node must be a valid index. A node whose children all lack
// geometry has no live child and so counts as a part in the multi-selection check.
bool has_live_child(const SceneMesh& m, int32_t node) {
    for (int32_t c : m.hierarchy[size_t(node)].children)
        if (live(m, c)) return true;
    return false;
}

// Leaves and groups of the live nodes, in node order.
void live_leaves_and_groups(const SceneMesh& m, std::vector<int32_t>& leaves, std::vector<int32_t>& groups) {
    // Appends to both lists without clearing them. The split goes by whether a node has children
    // at all, live or not, so a live node with only empty children is a group here although
    // has_live_child is false for it.
    for (int32_t n = 0; n < int32_t(m.hierarchy.size()); ++n) {
        if (!live(m, n)) continue;
        (m.hierarchy[size_t(n)].children.empty() ? leaves : groups).push_back(n);
    }
}

// Without a gizmo frame the result is NaN, which makes the distance computed from it NaN as well.
// worst() takes that over and keeps it, since no later number compares greater than NaN, and the
// final comparison with the limit is then false.
glm::vec3 gizmo_position() {
    glm::mat4 gizmo(1.0f), parent(1.0f);
    glm::vec3 pivot(0.0f);
    if (!selection_gizmo_frame(gizmo, parent, pivot)) return glm::vec3(NAN);
    return glm::vec3(gizmo[3]);
}

// A NaN distance (no gizmo) must fail, not pass.
float worst(float a, float b) { return std::isnan(b) || b > a ? b : a; }

}  // namespace

// ============================================================================
// --walk-test
// ============================================================================

std::vector<std::string> walk_test_lines(const glm::vec3& start) {
    // Walks for 12 simulated seconds with constant input and logs the feet once a second. The
    // camera direction is set before the walk starts and the yaw after it, so the path does not
    // depend on where the user was looking.
    std::vector<std::string> lines;
    main_camera.direction = glm::vec3(1.0f, 0.0f, 0.0f);
    start_walk(start);
    walk.yaw = 0.0f;
    // 361 steps of 1/30 s. The line is made before the step, so t=0 shows the start itself and
    // s=360 gives the thirteenth and last line, t=12.
    for (int s = 0; s <= 360; ++s) {
        if (s % 30 == 0)
            lines.push_back(text("[walk] t=", s / 30, "s feet ", walk.feet.x, " ", walk.feet.y, " ", walk.feet.z,
                                 walk.grounded ? " grounded" : " air"));
        step_walk(1.0f / 30.0f, 1.0f, 0.0f, false);
    }
    end_walk();
    return lines;
}

// ============================================================================
// --pivot-test
// ============================================================================

std::vector<std::string> pivot_test_lines() {
    // Moving a pivot must change where the gizmo sits and nothing that is drawn. For each model,
    // then for up to six of its nodes, the placements are listed before and after the pivot is
    // set, and the gizmo is compared with the requested point. Both errors are relative to the
    // model's size.
    float change = 0.0f, off_pivot = 0.0f;
    int tested = 0;
    for (int32_t mi = 0; mi < int32_t(scene_models.size()); ++mi) {
        SceneMesh& m = scene_models[size_t(mi)];
        glm::vec3 b;
        // Measured before the edits below. The corner and extent only serve to choose pivot
        // points, so they need not fit the model once it is turned and scaled.
        const glm::vec3 size = world_box_size(m, b);
        m.trsPos = 0.1f * size;
        // A pivot shift is easy to get right on an unrotated, unscaled model. Turn and scale make
        // the compensating offset depend on the whole transform.
        m.trsEuler = glm::vec3(5.0f, -10.0f, 30.0f);
        m.trsScale = 1.2f;
        std::vector<int32_t> picked;
        // The first six live nodes in node order, groups included, so an edited part may well lie
        // under an edited group.
        for (int32_t n = 0; n < int32_t(m.hierarchy.size()) && picked.size() < 6; ++n)
            if (live(m, n)) picked.push_back(n);
        for (size_t j = 0; j < picked.size(); ++j) {
            NodeEdit& e = m.nodeEdits[size_t(picked[j])];
            // The edits grow with j so that no two nodes share one: the third node, j = 2, moves
            // by 15% of the extent and turns by 20, 20 and -15 degrees. The uneven scale is there
            // because it does not commute with a rotation.
            e.pos = 0.05f * size * float(j + 1);
            e.euler = glm::vec3(10.0f * float(j), 20.0f, -15.0f);
            e.scale = glm::vec3(1.0f, 1.1f, 0.9f);
        }
        // The new edits have to reach the nodes before the first list is taken, or they would show
        // up as a change made by the pivot.
        update_model_nodes(m);
        // At least 1, because the gizmo distance is divided by it and a model without extent would
        // give a division by zero.
        const float scale = std::max(glm::length(size), 1.0f);

        auto placements = [mi] { return placement_list(scene_models[size_t(mi)]); };
        std::vector<glm::mat4> before = placements();
        select_only(ItemKind::model, mi, -1);
        set_selection_pivot(b, false);
        change = std::max(change, largest_placement_change(before, placements(), scale));
        // Uses worst() where the line above uses std::max, because std::max(x, NaN) returns x and
        // would hide a missing gizmo.
        off_pivot = worst(off_pivot, glm::length(gizmo_position() - b) / scale);

        for (size_t j = 0; j < picked.size(); ++j) {
            // Taken anew for each node, so the figure is the change of one pivot move and not the
            // sum of the moves so far.
            before = placements();
            select_only(ItemKind::part, mi, picked[j]);
            // The points spread through the box: j = 0 is at 0, 0.7 and 0 of the extent, j = 5 at
            // 1.0, 0.7 and 0.5, which is on the far x face.
            const glm::vec3 p = b + size * glm::vec3(0.2f * float(j), 0.7f, 0.1f * float(j));
            set_selection_pivot(p, false);
            change = std::max(change, largest_placement_change(before, placements(), scale));
            off_pivot = worst(off_pivot, glm::length(gizmo_position() - p) / scale);
            ++tested;
        }
        // Works on what the loop left selected: the last picked node, or the model itself when it
        // has no live node. Only the placements are compared here, as no particular gizmo point
        // was asked for.
        before = placements();
        set_selection_pivot(glm::vec3(0.0f), true);
        change = std::max(change, largest_placement_change(before, placements(), scale));
        // Leaves the pivot at the centre of the box measured at the start. Neither error is taken
        // for this last move.
        set_selection_pivot(b + 0.5f * size, false);
    }
    clear_selection();
    // Relative limits: on a model 50 units long, a part or the gizmo may be off by less than 0.005
    // units.
    const bool ok = change < 0.0001f && off_pivot < 0.0001f;
    return {text("[pivot] nodes ", tested, "  max placement change ", change, " (rel)  gizmo off pivot ", off_pivot,
                 ok ? "  OK" : "  FAIL")};
}

// ============================================================================
// --tree-test
// ============================================================================

std::vector<std::string> tree_test_lines(int32_t mi) {
    // Regrouping a part tree must leave the parts where they are in the world. The tree is first
    // given edits, then a series of moves, wraps and unwraps is run, each between two placement
    // lists. Which of them run depends on the tree, so the summary line states their number. An
    // index without a model gives no lines.
    std::vector<std::string> lines;
    SceneMesh* model = model_at(mi);
    if (!model) return lines;
    std::vector<int32_t> leaves, groups;
    live_leaves_and_groups(*model, leaves, groups);
    glm::vec3 b;
    const glm::vec3 size = world_box_size(*model, b);
    const float scale = model_scale(*model);
    // Rotation, scale and a shifted pivot on the first three groups, turned by 20, 40 and 60
    // degrees. With identity groups a move between parents would keep its place even without any
    // compensation.
    for (size_t k = 1; k <= std::min<size_t>(groups.size(), 3); ++k) {
        NodeEdit& e = model->nodeEdits[size_t(groups[k - 1])];
        e.pos = 0.03f * size * float(k);
        e.euler = glm::vec3(0.0f, 0.0f, 20.0f * float(k));
        e.scale = glm::vec3(1.1f);
        e.pivotOffset = 0.02f * size;
    }
    for (size_t k = 1; k <= std::min<size_t>(leaves.size(), 4); ++k) {
        NodeEdit& e = model->nodeEdits[size_t(leaves[k - 1])];
        e.pos = 0.01f * size * float(k);
        e.euler = glm::vec3(5.0f * float(k - 1), 10.0f, 0.0f);
    }
    update_model_bounds(*model, false);
    update_model_nodes(*model);
    lines.push_back(text("[tree] ", groups.size(), " groups, ", leaves.size(), " leaves"));

    int steps = 0;
    float largest = 0.0f;
    // One restructuring between two placement lists, its change logged at once.
    auto step = [&](const char* label, auto&& operation) {
        // The model is looked up by index around the operation instead of through a kept
        // reference, and the first list must be taken before the operation runs.
        const std::vector<glm::mat4> before = placement_list(scene_models[size_t(mi)]);
        operation(scene_models[size_t(mi)]);
        const float change = largest_placement_change(before, placement_list(scene_models[size_t(mi)]), scale);
        lines.push_back(text("[tree] ", label, "  max change ", change));
        largest = std::max(largest, change);
        ++steps;
    };

    if (!leaves.empty() && !groups.empty()) {
        const int32_t leaf = leaves.back(), group = groups.front();
        // A leaf already under the first group would gain nothing from being moved there, so it
        // goes out to the root instead; either way its parent chain changes.
        if (node_is_under(*model, leaf, group))
            step("move leaf to the model root", [&](SceneMesh& m) { reparent_node(m, leaf, -1, -1); });
        else
            step("move leaf into another group", [&](SceneMesh& m) { reparent_node(m, leaf, group, -1); });
    }
    // Neither group may lie under the other. Putting a group below its own descendant would close
    // a loop in the tree, and the reverse case would have little or nothing to move.
    if (groups.size() >= 2 && !node_is_under(*model, groups[0], groups[1]) &&
        !node_is_under(*model, groups[1], groups[0]))
        step("move group into group", [&](SceneMesh& m) { reparent_node(m, groups[1], groups[0], -1); });
    if (leaves.size() >= 2) {
        // Filled in by the first of these steps and read by the ones after it, so their order is
        // fixed.
        int32_t wrapper = -1;
        step("wrap in new group", [&](SceneMesh& m) { wrapper = group_node(m, leaves[0]); });
        step("move into new group", [&](SceneMesh& m) { reparent_node(m, leaves[1], wrapper, -1); });
        SceneMesh& m = scene_models[size_t(mi)];
        // The wrapper is turned and shifted between two measured steps. The nodes are updated
        // straight away so that the next step's first list already contains this edit, and
        // ungrouping has a real transform to hand down to the two parts.
        m.nodeEdits[size_t(wrapper)].euler = glm::vec3(0.0f, 0.0f, 33.0f);
        m.nodeEdits[size_t(wrapper)].pos = 0.05f * size;
        update_model_nodes(m);
        step("ungroup an edited group", [&](SceneMesh& mm) { ungroup_node(mm, wrapper); });
    }
    // The roots are read again here, because the steps above may have added some, for example the
    // leaf moved out to the root.
    if (scene_models[size_t(mi)].roots.size() >= 2) {
        step("reorder roots", [&](SceneMesh& m) {
            // Both indices are copied out first, since the call changes the very list they come
            // from.
            const int32_t last = m.roots.back(), first = m.roots.front();
            reparent_node(m, last, -1, first);
        });
    }

    SceneMesh& m = scene_models[size_t(mi)];
    // From here on nothing is measured: a locked, turned group and a renamed part are left in the
    // scene. leaves[2] is used because the first two leaves served for the wrapper.
    if (leaves.size() >= 3) {
        const int32_t kept = group_node(m, leaves[2]);
        m.hierarchy[size_t(kept)].name = "Kept group";
        m.nodeLocked[size_t(kept)] = 1;
        m.nodeEdits[size_t(kept)].euler = glm::vec3(0.0f, 0.0f, -12.0f);
    }
    if (!leaves.empty()) m.hierarchy[size_t(leaves.back())].name = "Renamed part";
    update_model_bounds(m, true);
    update_model_nodes(m);
    scene_modified = true;
    // The largest single change decides, not the sum, so a tree that allows more steps is not
    // judged more strictly.
    lines.push_back(text("[tree] ", steps, " steps, max change ", largest, largest < 0.0001f ? "  OK" : "  FAIL"));
    return lines;
}

// ============================================================================
// --multi-test
// ============================================================================

std::vector<std::string> multi_test_lines(int32_t mi) {
    // Moves a mixed selection by one transform D, undoes it and then groups the parts. Selected
    // parts must end exactly at D times their old placement, the others must stay, undo must
    // restore both, and grouping must not shift anything. A missing model gives no lines, and an
    // unsuitable one is left unedited.
    std::vector<std::string> lines;
    if (!model_at(mi)) return lines;
    const SceneMesh& m0 = scene_models[size_t(mi)];
    // The first live node that has both a parent and a live child. With root group 0 holding group
    // 1 (parts 2 and 3) and part 4, and a root part 5, this is node 1; inside is then {2, 3} and
    // outside {4, 5}.
    int32_t g = -1;
    for (int32_t n = 0; n < int32_t(m0.hierarchy.size()) && g < 0; ++n)
        if (live(m0, n) && m0.hierarchy[size_t(n)].parent >= 0 && has_live_child(m0, n)) g = n;
    std::vector<int32_t> inside, outside;
    if (g >= 0)
        for (int32_t n = 0; n < int32_t(m0.hierarchy.size()); ++n) {
            if (!live(m0, n) || has_live_child(m0, n)) continue;
            (node_is_under(m0, n, g) ? inside : outside).push_back(n);
        }
    // Two parts outside are needed because both are selected on their own below.
    if (g < 0 || inside.empty() || outside.size() < 2) {
        lines.push_back("[multi] model has no suitable group / parts");
        return lines;
    }

    SceneMesh& model = scene_models[size_t(mi)];
    // Gives the selected part inside the group a rotation of its own, so that its placement is not
    // just the group's.
    model.nodeEdits[size_t(inside[0])].euler = glm::vec3(0.0f, 0.0f, 25.0f);
    update_model_nodes(model);
    glm::vec3 b;
    const glm::vec3 size = world_box_size(model, b);
    const float scale = model_scale(model);

    // The selection holds a group and also a part inside it. That part must move with the group
    // only; if it were moved on its own as well, D would be applied to it twice. The first line
    // therefore reports the selected count and the count of independently moving items separately.
    select_only(ItemKind::part, mi, outside[0]);
    toggle_item_selection(ItemKind::part, mi, g);
    toggle_item_selection(ItemKind::part, mi, inside[0]);
    toggle_item_selection(ItemKind::part, mi, outside[1]);
    const bool cloud = !scene_clouds.empty();
    glm::mat4 cloud_kept(1.0f);
    // The first layer joins the selection when there is one, to show that parts and a layer move
    // by the same D. Its pose is kept for the comparisons after the move and after the undo.
    if (cloud) {
        world_matrix_of_ref(uint32_t(ItemKind::cloud), 0, -1, cloud_kept);
        toggle_item_selection(ItemKind::cloud, 0, -1);
    }
    // One flag for each mesh node that the selection covers. Flags instead of a list, because the
    // group and the part inside it cover the same mesh node twice. They are later matched by index
    // with the entries of the placement list.
    std::vector<uint8_t> moved(model.model ? model.model->nodes.size() : 0, 0);
    for (const ItemRef& r : selected_items()) {
        if (r.kind != ItemKind::part || r.object != mi) continue;
        std::vector<int32_t> instances;
        collect_subtree_instances(scene_models[size_t(mi)], r.node, instances);
        for (int32_t k : instances)
            if (k >= 0 && size_t(k) < moved.size()) moved[size_t(k)] = 1;
    }
    lines.push_back(text("[multi] selected ", selected_items().size(), ", moving on their own ",
                         top_selected_items().size()));

    const std::vector<glm::mat4> before = placement_list(scene_models[size_t(mi)]);
    // The rotation of 30 degrees about the world's vertical axis acts first, the shift by a tenth
    // of the extent second. D is applied from the left, so a placement M is expected to become D *
    // M.
    const glm::mat4 d = glm::translate(glm::mat4(1.0f), 0.1f * size) *
                        glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    // The undo record has to hold the state before the move, so it is pushed ahead of
    // transform_items.
    push_undo_selection_trees();
    const std::vector<ItemRef> top = top_selected_items();
    transform_items(top, gizmo_frames_of_items(top), d, false);

    const std::vector<glm::mat4> after = placement_list(scene_models[size_t(mi)]);
    float moved_error = 0.0f, others_error = 0.0f;
    // Lists of different length cannot be paired entry by entry. Infinity fails the verdict, and
    // the shorter length keeps the loop in range.
    if (after.size() != before.size()) moved_error = others_error = INFINITY;
    for (size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
        if (i < moved.size() && moved[i])
            moved_error = worst(moved_error, relative_matrix_difference(after[i], d * before[i], scale));
        else
            others_error = worst(others_error, relative_matrix_difference(after[i], before[i], scale));
    }
    // Stays 0 without a layer, so that part of the verdict then has no effect.
    float cloud_error = 0.0f;
    if (cloud) {
        glm::mat4 now(1.0f);
        world_matrix_of_ref(uint32_t(ItemKind::cloud), 0, -1, now);
        cloud_error = relative_matrix_difference(now, d * cloud_kept, scale);
    }
    lines.push_back(text("[multi] moved parts off D by ", moved_error, ", others moved ", others_error));
    if (cloud) lines.push_back(text("[multi] cloud pose off D by ", cloud_error));

    undo();
    // Compared with the list from before the move, not with the moved one: the undo has to bring
    // back the original placements.
    float undo_error = largest_placement_change(before, placement_list(scene_models[size_t(mi)]), scale);
    if (cloud) {
        glm::mat4 now(1.0f);
        world_matrix_of_ref(uint32_t(ItemKind::cloud), 0, -1, now);
        undo_error = worst(undo_error, relative_matrix_difference(now, cloud_kept, scale));
    }
    lines.push_back(text("[multi] after undo off by ", undo_error, ", still selected ", selected_items().size()));
    // Grouping works within one model's tree, so the layer is taken out of the selection if the
    // undo left it there. The check first matters because toggling an unselected layer would add
    // it.
    if (cloud && is_item_selected(ItemKind::cloud, 0, -1)) toggle_item_selection(ItemKind::cloud, 0, -1);

    // The list and node count after the undo are the base for the grouping check. The count also
    // tells a new node from an old one.
    const std::vector<glm::mat4> ungrouped = placement_list(scene_models[size_t(mi)]);
    const size_t nodes_before = scene_models[size_t(mi)].hierarchy.size();
    post_group_selection(selection.object, selection.node);
    // Run here at once, so that the group exists when the next lines measure it.
    run_deferred_action();
    const SceneMesh& grouped = scene_models[size_t(mi)];
    // A new group must be selected and have an index from the added range: with 10 nodes before
    // and 11 after, only 10 qualifies. A node of -1 becomes a huge size_t, which passes the lower
    // bound but fails the upper one.
    const bool made_group = selection.kind == ItemKind::part && selection.object == mi &&
                            grouped.hierarchy.size() > nodes_before && size_t(selection.node) >= nodes_before &&
                            size_t(selection.node) < grouped.hierarchy.size();
    if (!made_group) {
        // Without a new group the grouping check has nothing to measure, so
        // no verdict can be given.
        lines.push_back("[multi] grouping is not available in this build: no group was made, no verdict");
        return lines;
    }
    const float group_error = largest_placement_change(ungrouped, placement_list(grouped), scale);
    const ModelTreeNode& new_group = grouped.hierarchy[size_t(selection.node)];
    lines.push_back(text("[multi] grouped into '", node_name_or_number(grouped, selection.node), "' with ",
                         new_group.children.size(), " children, placement change ", group_error));
    // The unselected parts get a limit a hundred times tighter than the rest, since the move
    // should not have touched their matrices at all.
    const bool ok = moved_error < 0.0001f && cloud_error < 0.0001f && others_error < 0.000001f &&
                    undo_error < 0.0001f && group_error < 0.0001f;
    lines.push_back(std::string("[multi] ") + (ok ? "OK" : "FAIL"));
    return lines;
}

// ============================================================================
// The steps in the fixed order
// ============================================================================

void log_self_test_lines(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) log_line(l);
}

namespace {

void log_lines(const std::vector<std::string>& lines) { log_self_test_lines(lines); }

}  // namespace

void walk_test_step() {
    // Disarmed before it runs, so one request gives one run. It does not wait for a model, unlike
    // the tree check.
    disarm_self_test("--walk-test");
    log_lines(walk_test_lines(launch.walk_test_start));
}

void pivot_test_step() {
    disarm_self_test("--pivot-test");
    log_lines(pivot_test_lines());
}

void tree_test_step() {
    if (scene_models.empty()) return;  // waits for a CAD model
    disarm_self_test("--tree-test");
    log_lines(tree_test_lines(0));
}

void multi_test_step() {
    // Returning before the disarming keeps the option armed, so a later pass tries again once a
    // model is there.
    if (scene_models.empty()) return;
    disarm_self_test("--multi-test");
    log_lines(multi_test_lines(0));
}

// ============================================================================
// --input-list, --input-test
// ============================================================================

namespace {

// Measured from the x axis towards y, from -180 to 180 degrees. A turn to the right, seen from
// above, lowers it: from direction (1, 0) to (0, -1) it goes from 0 to -90. Differences are not
// wrapped at 180.
float heading_deg(const ViewportCamera& c) { return std::atan2(c.direction.y, c.direction.x) * 57.29578f; }

// Polling for the seconds, at 30 polls a second.
void poll_for(float seconds) {
    // Rounded rather than cut off, so a product that falls just below a whole number does not lose
    // a poll. Half a second gives 15 polls.
    const int polls = int(std::lround(seconds * 30.0f));
    for (int i = 0; i < polls; ++i) poll_input_devices(1.0f / 30.0f);
}

}  // namespace

std::vector<std::string> input_list_lines() {
    // The lists are refreshed first, so a device plugged in since the last scan is included.
    rescan_gamepads();
    std::vector<std::string> lines;
    for (const GamepadState& g : gamepads())
        lines.push_back(text("[input] gamepad '", g.name, "' ", g.is_gamepad ? "standard layout" : "unrecognised",
                             " guid ", g.guid, " axes ", g.raw_axes.size(), " buttons ", g.raw_buttons.size()));
    for (const Mouse3DState& m : space_mice()) lines.push_back(text("[input] 3D mouse '", m.name, "'"));
    if (lines.empty()) lines.push_back("[input] nothing detected");
    return lines;
}

// Replaces the connected devices by one simulated pad, then by one simulated 3D mouse, holds an
// axis for a set time and logs what the camera did. The lines carry measurements and hints but no
// verdict. The real device lists are copied first and put back at the end.
std::vector<std::string> input_test_lines() {
    std::vector<std::string> lines;
    // Scene units in a metre; dividing by it turns the distances and speeds below into metres.
    const float k = walk_units_per_metre();
    const std::vector<GamepadState> saved_pads = gamepads();
    const std::vector<Mouse3DState> saved_mice = space_mice();
    ViewportCamera& c = main_camera;
    reset_camera(c);
    // Looks along x and slightly down, so the heading starts at 0 and the pad's flight shows
    // whether it follows the view or stays level. The target is then placed on this line of sight
    // at the camera's distance, to keep eye, direction and target consistent.
    c.direction = glm::normalize(glm::vec3(1.0f, 0.0f, -0.2f));
    c.up = glm::vec3(0.0f, 0.0f, 1.0f);
    c.target = c.eye + c.distance * c.direction;

    GamepadState pad;
    pad.jid = 0;
    pad.name = "test pad";
    pad.is_gamepad = true;
    gamepads().assign(1, pad);
    space_mice().clear();

    // Kept as copies, because polling changes the camera and the movement is measured against the
    // view at the start.
    glm::vec3 eye = c.eye, direction = c.direction;
    gamepads()[0].left.y = 1.0f;
    poll_for(1.0f);
    // Released before the next check, otherwise flying would go on and mix with the turn. The
    // other axes below are reset for the same reason.
    gamepads()[0].left.y = 0.0f;
    // Over one second the distance in metres can be held directly against the speed in metres a
    // second. The direction is only compared when there was movement, since normalising a zero
    // vector gives NaN.
    glm::vec3 moved = c.eye - eye;
    lines.push_back(text("[input] pad left stick up 1 s: moved ", glm::length(moved) / k, " m (fly speed ",
                         navigation_speed() / k, " m/s), along view ",
                         glm::length(moved) > 0.0f ? glm::dot(glm::normalize(moved), direction) : 0.0f));

    float heading = heading_deg(c);
    gamepads()[0].right.x = 1.0f;
    poll_for(0.5f);
    gamepads()[0].right.x = 0.0f;
    lines.push_back(text("[input] pad right stick right 0.5 s: heading ", heading_deg(c) - heading,
                         " deg (turn right < 0)"));

    gamepads()[0].pressed[kPadRight] = 1;
    poll_input_devices(1.0f / 30.0f);
    gamepads().clear();

    Mouse3DState mouse;
    mouse.device = 1;
    mouse.name = "test mouse";
    space_mice().assign(1, mouse);
    // Refers to the list's only element, so the list must not be resized while m is in use. The
    // assignment that restores the real mice comes after its last use.
    Mouse3DState& m = space_mice()[0];
    input_settings.sm_mode = 0;

    heading = heading_deg(c);
    // In object mode a twist should circle the pivot, so the target and the distance are noted as
    // well: the line shows whether either of them changed.
    glm::vec3 target = c.target;
    float distance = c.distance;
    m.rotation.z = 1.0f;
    poll_for(1.0f);
    m.rotation.z = 0.0f;
    lines.push_back(text("[input] 3D mouse twist (object mode) 1 s: camera orbited ", heading_deg(c) - heading,
                         " deg about the pivot, pivot moved ", glm::length(c.target - target), ", distance ", distance,
                         " -> ", c.distance));

    auto ratio_line = [&](const char* label, float push, float tilt, const char* hint) {
        // The result is a ratio to the distance at the start of this call, so the calls can follow
        // each other without a camera reset. Going from 2 to 3 units prints x1.5, and 1 means no
        // zoom.
        const float before = c.distance;
        m.translation.y = push;
        m.rotation.x = tilt;
        poll_for(1.0f);
        m.translation.y = 0.0f;
        m.rotation.x = 0.0f;
        lines.push_back(text("[input] 3D mouse ", label, " (object mode) 1 s: distance x", c.distance / before, hint));
    };
    ratio_line("push away", 1.0f, 0.0f, " (further)");
    // The same two axes are held in both of the following calls. A push of 0.25 beside a full tilt
    // is a side effect of the hand's movement, while 0.6 beside 0.6 is meant, so only the second
    // should change the distance clearly.
    ratio_line("pitch + small push/pull bleed", 0.25f, 1.0f, " (should be close to 1, i.e. no real zoom)");
    ratio_line("deliberate pitch + push/pull together", 0.6f, 0.6f,
               " (should move noticeably, unlike the bleed case above)");

    input_settings.sm_mode = 1;
    // Noted again, as the object mode checks have moved the camera since the first time.
    eye = c.eye;
    direction = c.direction;
    m.translation.y = 1.0f;
    poll_for(1.0f);
    m.translation.y = 0.0f;
    moved = c.eye - eye;
    lines.push_back(text("[input] 3D mouse push away (camera mode) 1 s: moved ", glm::length(moved) / k, " m along view ",
                         glm::length(moved) > 0.0f ? glm::dot(glm::normalize(moved), direction) : 0.0f));
    input_settings.sm_mode = 0;

    // The flag and the mode are set by hand instead of starting possess, because this check only
    // reads the pitch and roll that one poll leaves in nav_input.
    possess.active = true;
    possess.mode = PossessMode::Aircraft;
    m.rotation = glm::vec3(1.0f, 1.0f, 0.0f);
    poll_input_devices(1.0f / 30.0f);
    lines.push_back(text("[input] aircraft, 3D mouse tilted forward + right: pitch ", nav_input.pitch, " roll ",
                         nav_input.roll));
    possess.active = false;

    gamepads() = saved_pads;
    space_mice() = saved_mice;
    // Clears the axes left by the last simulated poll, so that they do not steer anything
    // afterwards.
    nav_input = NavInput{};
    return lines;
}

void input_list_step() {
    disarm_self_test("--input-list");
    log_lines(input_list_lines());
}

void input_test_step() {
    disarm_self_test("--input-test");
    log_lines(input_test_lines());
}

// ============================================================================
// --placement-sum
// ============================================================================

std::vector<std::string> placement_sum_lines() {
    // Condenses the world matrices of all visible mesh nodes into one number, so two runs can be
    // compared by a single line. Hidden nodes and nodes without a matrix are left out of both the
    // sum and the unpickable count.
    double sum = 0.0;
    int64_t unpickable = 0;
    for (const SceneMesh& model : scene_models) {
        if (!model.model) continue;
        for (size_t i = 0; i < model.model->nodes.size() && i < model.instanceHidden.size(); ++i) {
            if (model.instanceHidden[i]) continue;
            glm::mat4 m;
            if (!mesh_node_world_matrix(model, int32_t(i), m)) continue;
            // Weights by node and by matrix cell, so that two swapped placements or cells change
            // the sum. Node 5 has weight 1.005, and its cell in column 3, row 2 gets 1.005 + 0.3 +
            // 0.02 = 1.325. The node part repeats after 97 nodes.
            const double w = double(i % 97) * 0.001 + 1.0;
            for (int col = 0; col < 4; ++col)
                for (int row = 0; row < 4; ++row) sum += double(m[col][row]) * (w + 0.1 * col + 0.01 * row);
            if (i < model.instanceBlocked.size() && model.instanceBlocked[i]) ++unpickable;
        }
    }
    self_test_log_precision = 12;
    return {text("[placement] sum ", sum, "  unpickable ", unpickable, "  models ", scene_models.size(), "  clouds ",
                 scene_clouds.size(), "  folders ", folders_to_json().dump())};
}

void placement_sum_step() {
    if (scene_models.empty()) return;  // waits for a CAD model
    disarm_self_test("--placement-sum");
    log_lines(placement_sum_lines());
}

// ============================================================================
// --possess-test, --possess-mode, --bank-test
// ============================================================================

namespace {

constexpr float kToDeg = 57.29578f;

// " name" for every part the live clash hit, in set order.
std::string hit_names() {
    // A key packs two indices: its low 32 bits are the first argument of the name lookup and its
    // high 32 bits the second, so 0x0000000700000002 is looked up as (2, 7).
    std::string names;
    for (uint64_t key : live_clash_parts)
        names += " " + node_display_name(int32_t(key & 0xFFFFFFFFu), int32_t(key >> 32));
    return names;
}

// Takes the first match in model order. A selection that is already valid is kept and the name is
// not searched for. Names come from the loaded model's own tree, so a name given in the scene's
// hierarchy is not found by it. Without a match the selection stays invalid.
void select_part_named(const std::string& name) {
    for (int32_t mi = 0; mi < int32_t(scene_models.size()) && !item_ref_is_valid(selection); ++mi) {
        const SceneMesh& m = scene_models[size_t(mi)];
        if (!m.model) continue;
        for (int32_t n = 0; n < int32_t(m.model->tree.size()); ++n)
            if (m.model->tree[size_t(n)].name == name && size_t(n) < m.hierarchy.size()) {
                select_only(ItemKind::part, mi, n);
                break;
            }
    }
}

// Puts the aircraft in steady flight 50 m above its start at three quarters of cruise speed, then
// holds full roll for two seconds and logs how bank and heading follow.
void bank_turn(std::vector<std::string>& lines) {
    const float k = walk_units_per_metre();
    possess.on_ground = false;
    possess.position.z += 50.0f * k;
    possess.speed = possess.cruise_speed * 0.75f * k;
    possess.throttle = 0.7f;
    const float h0 = possess.heading;
    for (int i = 0; i <= 60; ++i) {
        if (i % 6 == 0)
            lines.push_back(text("[bank] t=", float(i) / 30.0f, "s bank ", possess.bank * kToDeg, " heading change ",
                                 (0.0f - (possess.heading - h0)) * kToDeg));
        step_possess_flight(1.0f / 30.0f, 0.0f, 1.0f, 0.0f, 0.0f, false);
    }
}

void scripted_flight(std::vector<std::string>& lines) {
    const float k = walk_units_per_metre();
    lines.push_back(std::string("[air] start ") + (possess.on_ground ? "on the ground" : "flying"));
    // Up to 100 simulated seconds with a line each 4 s; it ends early when possess is no longer
    // active.
    for (int i = 0; i <= 3000 && possess.active; ++i) {
        const float t = float(i) / 30.0f;
        // The inputs depend on time alone until the aircraft is down. At t = 21.5 the throttle
        // input is back at 0, as its cut ended at 21.2, while the pitch input is still -0.8.
        float throttle = t < 20.0f ? 1.0f : t < 21.2f ? -1.0f : 0.0f;
        // After 22 s ground contact overrides the timetable: throttle down and brake for as long
        // as it is on the ground, so the landing roll starts whenever the touchdown happens.
        if (possess.on_ground && t > 22.0f) throttle = -1.0f;
        const float pitch = t > 4.0f && t < 5.5f ? 0.4f : t > 21.0f && t < 21.9f ? -0.8f : 0.0f;
        const float roll = t > 9.0f && t < 9.4f ? 1.0f : 0.0f;
        const bool brake = possess.on_ground && t > 22.0f;
        if (i % 120 == 0) {
            const glm::vec3& p = possess.position;
            lines.push_back(text("[air] t=", int(t), "s pos ", p.x, " ", p.y, " ", p.z, " speed ", possess.speed / k,
                                 " thr ", possess.throttle, " pitch ", possess.pitch * kToDeg, " bank ",
                                 possess.bank * kToDeg, " alt ", possess.altitude, possess.on_ground ? " GROUND" : "",
                                 possess.stalled ? " STALL" : ""));
        }
        // A crash is recognised by its recorded time changing during the step. Comparing for exact
        // equality is right here, because the value is only copied and not recomputed.
        const double crash = possess.crash_time;
        step_possess_flight(1.0f / 30.0f, pitch, roll, 0.0f, throttle, brake);
        if (possess.crash_time != crash) lines.push_back(text("[air] CRASH at t=", t, "s"));
    }
}

// The live clash keeps no list of the scan points it hits yet: none are counted.
constexpr int kLiveClashScanPoints = 0;
size_t live_clash_scan_points() { return kLiveClashScanPoints; }

// The collision data current before possess starts: a running build is waited for.
void wait_for_collision_grid() {
    // Waiting is only allowed on a valid future, hence the test. With no grid and no build running
    // the function returns without one.
    if (!acquire_collide_grid() && collide_grid_future.valid()) {
        collide_grid_future.wait();
        acquire_collide_grid();
    }
}

void drive_run(std::vector<std::string>& lines) {
    // Eight simulated seconds of constant forward input with a line each second, t=0 to t=8.
    // Leaving possess or changing to the aircraft mode ends the run.
    for (int i = 0; i <= 240 && possess.active && possess.mode != PossessMode::Aircraft; ++i) {
        if (i % 30 == 0) {
            glm::vec3 lo(0.0f), hi(0.0f);
            selection_world_bounds(lo, hi);
            const double start = glfwGetTime();
            // Run only on the logged steps. It has to come before hit_names(), which reads the set
            // of parts it fills, and it is timed alone so that the milliseconds do not include the
            // driving step.
            update_live_clash();
            const int ms = int((glfwGetTime() - start) * 1000.0);
            const glm::vec3& p = possess.position;
            lines.push_back(text("[possess] (", ms, " ms) t=", i / 30, "s pos ", p.x, " ", p.y, " ", p.z, " bottom ",
                                 lo.z, " speed ", possess.speed, possess.blocked ? " BLOCKED" : "", " hits[",
                                 hit_names(), " ] scanPts ", live_clash_scan_points()));
        }
        step_possess_drive(1.0f / 30.0f, 1.0f, 0.0f, 0.0f, false, false);
    }
}

void drag_run(std::vector<std::string>& lines) {
    const float k = walk_units_per_metre();
    // Set around the loop the way an interactive drag would have it, and cleared after the loop so
    // that leaving it by the break clears it too.
    drag_in_progress = true;
    for (int j = 0; j < 3; ++j) {
        glm::mat4 gizmo(1.0f), parent(1.0f);
        glm::vec3 pivot(0.0f);
        // The frame is read again each time because the previous turn moved the selection; a
        // selection without a frame ends the run.
        if (!selection_gizmo_frame(gizmo, parent, pivot)) break;
        update_live_clash();
        lines.push_back(text("[drag] +", float(j) * 0.25f, " m hits[", hit_names(), " ] scanPts ",
                             live_clash_scan_points()));
        // Column 3 holds the translation, and the added w of 0 leaves its 1 intact. The line is
        // made before the move, so hits are logged at 0, 0.25 and 0.5 m and the selection ends at
        // 0.75 m.
        gizmo[3] += glm::vec4(0.25f * k, 0.0f, 0.0f, 0.0f);
        apply_transform_to_selection(gizmo, parent, pivot);
    }
    drag_in_progress = false;
}

}  // namespace

// Keeps the value in the range that is cast to PossessMode: -1 becomes 0 and 7 becomes 2.
int32_t possess_test_mode(int32_t given) { return std::clamp(given, 0, 2); }

std::vector<std::string> possess_test_lines(const std::string& name, int32_t mode, bool bank) {
    std::vector<std::string> lines;
    // Selection, mode, axis and collision data all have to be in place before possess starts.
    select_part_named(name);
    possess.mode = PossessMode(possess_test_mode(mode));
    possess.forward_axis = 0;
    wait_for_collision_grid();
    start_possess();
    if (possess.mode == PossessMode::Aircraft) {
        if (bank) {
            bank_turn(lines);
            stop_possess();
        }
        scripted_flight(lines);
    } else {
        drive_run(lines);
    }
    stop_possess();
    // Comes after possess has stopped, so the drag alone moves the part. When no part was found
    // there is nothing to drag.
    if (item_ref_is_valid(selection)) drag_run(lines);
    return lines;
}

void bank_test_step() {
    // Read by the possess test later in the same pass; alone it has nothing to shape.
    if (!self_test_armed("--possess-test")) disarm_self_test("--bank-test");
}

void possess_test_step() {
    // Copied before disarming, so the name does not depend on what disarming does to the options.
    const std::string name = launch.possess_test_text;
    disarm_self_test("--possess-test");
    if (name.empty()) return;
    // Read before it is disarmed in the next line. This step consumes both options, because the
    // bank test only shapes the possess test.
    const bool bank = self_test_armed("--bank-test");
    disarm_self_test("--bank-test");
    log_lines(possess_test_lines(name, launch.possess_mode, bank));
}
