#pragma once
// The selection panel at the top right of the window and the per-frame steps
// of the selection's gizmo and box selection. Main thread only; both run
// inside a UI frame.
//
//   main loop, among the panels:  selection_panel (w, h)
//                                    stale selection -> cleared
//                                    modal tool / empty view / spline point -> nothing
//                                    several items -> the multi-selection panel
//                                    else gizmo step, then the panel (show_inspector)
//   main loop, after the panels:  box_select_drag (w, h)
//
// Width and height are the view's (framebuffer) size, used for the camera's
// aspect; windows and handles are placed in the UI's display pixels.

#include "edit/selection_gizmo.h"

// Which of the panel's controls an item gets, and the note that says why the
// others are off: a locked or generated item keeps Reset and Hide; an item
// another participant holds has every control that moves or hides it off.
struct SelectionPanelControls {
    bool transform = true;       // mode, axes, snap, spring back, Pos, Rot, Scale
    bool reset_and_hide = true;  // Reset, Hide / Show
    const char* note = nullptr;  // grey text under the header, or none
};
SelectionPanelControls selection_panel_controls(GizmoBlock block);

// Draws the gizmo of the one selected item and, while show_inspector is set
// (Ctrl+I, settings key "inspector"), the panel "##selectionPanel" with the
// item's name, the gizmo's mode, axes, snap and spring back, and its
// position, rotation and scale fields. Writes selection_panel_bottom (0 when
// the panel is not drawn) and gizmo_hovered.
void selection_panel(int width, int height);

// One mode button of the panel's row: drawn in the accent colour while
// gizmo_operation is the mode; a press sets it.
void draw_mode_button(float width, const char* label, int mode, const char* tooltip);

// Tracks the box selection in progress (viewport_requests.box): cancels it
// when a modal viewport tool has opened, else follows the cursor and, from
// 5 px on, draws the rectangle over all windows in the highlight colour.
void box_select_drag(int width, int height);
