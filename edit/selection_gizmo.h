#pragma once
// The transform gizmo of a single selected item (a point-cloud layer, a CAD
// model or a CAD part): the gizmo's frame for each kind of item, which
// handles it shows, snapping, writing a dragged matrix back into the item,
// the undo step at the start of a drag and the end of a drag (a layer's
// splats move once, spring back). The selection panel (edit/ui/) calls
// selection_gizmo_step once a frame; the manipulator (edit/manipulator.h)
// draws and drags the handles. Main thread only.
//
//   gizmo_operation, gizmo_local, gizmo_snap | Ctrl -> operation, mode, snap
//   selection -> SelectionGizmoFrame -> Manipulate -> apply_gizmo_to_selection

#include <cstdint>

#include <glm/glm.hpp>

#include "edit/manipulator.h"
#include "scene/item_ref.h"

// The gizmo's axes: the item's own (true) or the scene's (false).
extern bool gizmo_local;
// The "Snap" check box, shared with the other gizmos of the program.
extern bool gizmo_snap;
// The next viewport click places the selection's pivot.
extern bool pivot_pick_pending;

// Where the gizmo sits for one item, and what writing a matrix back needs.
//  - part: matrix = parent x TRS(position offset + pivot, Euler, scales),
//    parent = model world x the node's ancestor chain, pivot in that frame;
//  - model: matrix = TRS(pivot + trsPos, trsEuler, trsScale), pivot the
//    model's pivot point in the world;
//  - layer: matrix = T(centre + offset) R s, only the change still pending
//    since the last bake, pivot the layer's centre.
// The matrix's translation is always the pivot's world position.
struct SelectionGizmoFrame {
    ItemRef item;
    glm::mat4 matrix{1.0f};
    glm::mat4 parent{1.0f};
    glm::vec3 pivot{0.0f};
};
// False for an invalid reference.
bool selection_gizmo_frame_of(const ItemRef& ref, SelectionGizmoFrame& out);

// Writes a dragged gizmo matrix into the frame's item: a part's edit record
// (in its parent frame, pivot offset kept), a model's trsPos, trsEuler and
// trsScale (the mean of the three decomposed scales), a layer's pending edit
// (scales floored at 0.0001 for models and layers).
void apply_gizmo_to_selection(const SelectionGizmoFrame& frame, const glm::mat4& matrix);

// Why an item gets no gizmo.
enum class GizmoBlock {
    none,
    locked,     // a part whose node or an ancestor is locked
    generated,  // a model, or a part of one, built by a spline use
    held,       // another participant of the session holds its move lock
};
GizmoBlock selection_gizmo_block(const ItemRef& ref);

// Handles per gizmo_operation (0 move, 1 rotate, 2 scale, 3 all): scale is per
// axis for a part and uniform for a model or layer; in pivot edit mode always
// move.
gizmo::OPERATION selection_gizmo_operation(int32_t mode, ItemKind kind, bool pivot_edit);
// The snap step: 15 degrees when rotating, else 0.1 (scene units or scale
// steps); 0.1 in pivot edit mode.
float selection_gizmo_snap(int32_t mode, bool pivot_edit);

struct SelectionGizmoInput {
    glm::mat4 view{1.0f};
    glm::mat4 projection{1.0f};
    bool ctrl = false;  // Ctrl held: snap as if the box were ticked
};

// One frame of the primary selection's gizmo: unless the item is blocked,
// draws and drags it (moving the pivot instead in pivot edit mode, drawing
// the pivot's marker there); records the item's transform on a drag's first
// frame; at a drag's end bakes a moved layer and springs back
// (commit_move_undo). A part that joints move (joints_drive_dragging, outside
// pivot edit mode) is dragged by joint_gizmo_drag (edit/joints.h) instead.
// Sets drag_in_progress and returns it. Needs a UI frame and the
// manipulator's BeginFrame.
bool selection_gizmo_step(const SelectionGizmoInput& in);
