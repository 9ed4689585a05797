/*
 * Runs the gizmo of the selected item as a loop through one matrix: the item's frame is built, the
 * manipulator changes the matrix, and the result is written back in the same frame.
 * selection_gizmo_step drives this once per UI frame, and the next frame is built from the item's
 * new state. The start and end of a drag are found by comparing the manipulator's state with
 * drag_in_progress from the previous frame, which is when undo and baking happen.
 */
#include "edit/selection_gizmo.h"

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <imgui.h>

#include "scene/cloud_transform.h"
#include "scene/scene.h"
#include "scene/scene_hooks.h"
#include "scene/selection.h"
#include "scene/selection_box.h"
#include "scene/transforms.h"
#include "scene/undo.h"

#include "edit/edit.h"
#include "edit/joints.h"
#include "edit/spline_update.h"

bool gizmo_local = false;
bool gizmo_snap = false;
bool pivot_pick_pending = false;

bool selection_gizmo_frame_of(const ItemRef& ref, SelectionGizmoFrame& out) {
    if (!item_ref_is_valid(ref)) return false;
    // Clears what an earlier item left behind; the cloud branch never sets parent, so it stays the
    // identity. An invalid reference leaves out untouched.
    out = SelectionGizmoFrame{};
    out.item = ref;
    if (ref.kind == ItemKind::cloud) {
        const SceneCloud& c = scene_clouds[size_t(ref.object)];
        const CloudDelta d = cloud_transform_delta(c);
        out.pivot = cloud_centre(c);
        out.matrix = glm::translate(glm::mat4(1.0f), out.pivot + d.offset) * glm::mat4(d.rotation) *
                     glm::scale(glm::mat4(1.0f), glm::vec3(d.scale));
        return true;
    }
    return item_gizmo_frame(ref, out.matrix, out.parent, out.pivot);
}

void apply_gizmo_to_selection(const SelectionGizmoFrame& frame, const glm::mat4& matrix) {
    const ItemRef& ref = frame.item;
    if (!item_ref_is_valid(ref)) return;
    if (ref.kind != ItemKind::cloud) {
        apply_item_transform(ref, matrix, frame.parent, frame.pivot);
        return;
    }
    SceneCloud& c = scene_clouds[size_t(ref.object)];
    const TrsDegrees trs = decompose_trs_degrees(matrix);
    // Undoes the frame's translation of pivot plus pending offset, then adds the baked part back.
    // With a pivot at x = -3, bakedPos.x = 1 and a matrix dragged to x = -1, the pending offset is
    // 2 and editPos.x becomes 3.
    c.editPos = (trs.t - frame.pivot) + c.bakedPos;
    // Euler angles cannot simply be added, so the pending rotation is multiplied onto the baked
    // one as matrices and converted back.
    c.editEuler = matrix_to_euler_degrees(euler_degrees_to_matrix(trs.euler) * euler_degrees_to_matrix(c.bakedEuler));
    // The floor applies after the baked scale is multiplied in, so the stored total stays
    // positive. Scales of 1, 2 and 3 with bakedScale 2 store 4.
    c.editScale = std::max(0.0001f, (trs.s.x + trs.s.y + trs.s.z) / 3.0f * c.bakedScale);
    scene_modified = true;
}

// The order decides which reason is reported: a locked part of a generated model gives generated.
// An invalid reference gives none, so callers must check validity separately, as the step does
// through selection_gizmo_frame_of.
GizmoBlock selection_gizmo_block(const ItemRef& ref) {
    if (!item_ref_is_valid(ref)) return GizmoBlock::none;
    if (ref.kind == ItemKind::model || ref.kind == ItemKind::part) {
        const SceneMesh& m = scene_models[size_t(ref.object)];
        if (m.splineUseId != 0) return GizmoBlock::generated;
        if (ref.kind == ItemKind::part && node_or_ancestor_locked(m, ref.node)) return GizmoBlock::locked;
    }
    // The hook is optional, and without it nothing counts as held. It takes no item, so its answer
    // does not depend on ref.
    if (scene_hooks.selection_lock_owner && scene_hooks.selection_lock_owner() >= 0) return GizmoBlock::held;
    return GizmoBlock::none;
}

gizmo::OPERATION selection_gizmo_operation(int32_t mode, ItemKind kind, bool pivot_edit) {
    if (pivot_edit) return gizmo::TRANSLATE;
    switch (mode) {
    case 1: return gizmo::ROTATE;
    case 2: return kind == ItemKind::part ? gizmo::SCALE : gizmo::SCALEU;
    case 3: return gizmo::UNIVERSAL;
    default: return gizmo::TRANSLATE;
    }
}

// The whole && expression is the condition, so rotate mode during pivot editing still gives 0.1.
float selection_gizmo_snap(int32_t mode, bool pivot_edit) { return !pivot_edit && mode == 1 ? 15.0f : 0.1f; }

namespace {

// The pivot's marker while the gizmo moves the pivot: a ring and a dot.
void draw_pivot_marker(const SelectionGizmoInput& in, const glm::vec3& pivot) {
    const glm::vec4 c = in.projection * in.view * glm::vec4(pivot, 1.0f);
    // At or behind the camera plane the divide by w would fail or mirror the point onto the
    // screen.
    if (c.w <= 0.0f) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // Maps -1..1 to pixels with Y flipped, as screen Y grows downwards: 0.5, 0.5 on an 800 x 600
    // display lands at 600, 150.
    const ImVec2 at((c.x / c.w * 0.5f + 0.5f) * display.x, (0.5f - c.y / c.w * 0.5f) * display.y);
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    const ImU32 colour = IM_COL32(255, 160, 40, 255);
    list->AddCircle(at, 9.0f, colour, 24, 2.5f);
    list->AddCircleFilled(at, 3.0f, colour);
}

}  // namespace

bool selection_gizmo_step(const SelectionGizmoInput& in) {
    // A part that joints move is dragged through its joints.
    if (selection.kind == ItemKind::part && !pivot_edit_mode && joints_drive_dragging &&
        item_ref_is_valid(selection) && !joint_chain_of_node(selection.object, selection.node).empty()) {
        // Returns before the code below, so this step's own undo record and drag end do not apply
        // to a joint drag. A block is passed on as a flag instead of skipping the call.
        drag_in_progress = joint_gizmo_drag(in.view, in.projection, gizmo_snap || in.ctrl,
                                            selection_gizmo_block(selection) != GizmoBlock::none);
        return drag_in_progress;
    }
    SelectionGizmoFrame frame;
    // Stays false when the item is invalid or blocked, so a drag interrupted that way still
    // reaches the closing branch below.
    bool in_use = false;
    if (selection_gizmo_frame_of(selection, frame) && selection_gizmo_block(selection) == GizmoBlock::none) {
        const bool pivot_edit = pivot_edit_mode;
        const float step = selection_gizmo_snap(gizmo_operation, pivot_edit);
        const float snap[3] = {step, step, step};
        const bool snapping = pivot_edit || gizmo_snap || in.ctrl;
        glm::mat4 m = frame.matrix;  // in pivot edit mode a copy that only the pivot follows
        gizmo::SetOrthographic(false);
        gizmo::SetDrawlist(ImGui::GetBackgroundDrawList());
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        gizmo::SetRect(0.0f, 0.0f, display.x, display.y);
        // Edits m in place. Pivot editing always uses the world axes, whatever gizmo_local says.
        const bool changed = gizmo::Manipulate(
            glm::value_ptr(in.view), glm::value_ptr(in.projection),
            selection_gizmo_operation(gizmo_operation, selection.kind, pivot_edit),
            !pivot_edit && gizmo_local ? gizmo::LOCAL : gizmo::WORLD, glm::value_ptr(m), nullptr,
            snapping ? snap : nullptr);
        in_use = gizmo::IsUsing();
        // The item's transform before anything moves: the drag's one undo step.
        if (in_use && !drag_in_progress) push_undo_selection_move();
        if (pivot_edit) {
            if (changed) set_selection_pivot(glm::vec3(m[3]), false);
            draw_pivot_marker(in, glm::vec3(m[3]));
        } else if (changed) {
            apply_gizmo_to_selection(frame, m);
            // Models and parts leave apply_gizmo_to_selection before its own scene_modified line,
            // so the flag is set here for them.
            if (selection.kind != ItemKind::cloud) scene_modified = true;
            ride_selection_along_spline();  // a ridden object slides along its path
        }
    }
    // Validity is tested again inside because the selection may no longer name an item when the
    // drag ends; the undo step is completed regardless.
    if (!in_use && drag_in_progress) {
        // A layer's splats move once, when its drag ends.
        if (item_ref_is_valid(selection) && selection.kind == ItemKind::cloud &&
            cloud_transform_changed(scene_clouds[size_t(selection.object)]))
            bake_cloud_transform(selection.object);
        commit_move_undo();
    }
    // Must come after both comparisons. Going from false to true records the undo step, true to
    // true does neither, and true to false ends the drag; updating earlier would hide both
    // changes.
    drag_in_progress = in_use;
    return in_use;
}
