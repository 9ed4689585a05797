#pragma once
// The "Explode & training" window beside the toolbar ("##trainingPanel")
// with its tabs Explode, Callouts, Procedure and Results, and the explode
// dock at the bottom centre of the view ("##explodeDock"): one button per
// pinned explode and the parts-list switch, shown with the panels closed
// and in presentation mode too. The main loop calls explode_training_panel
// among its panels and explode_dock among its overlays (edit/edit.h).
//
// The tab's fields take their undo step as they become active, before the
// first change, so one Ctrl+Z goes back to where the drag started. The
// Procedure tab is the procedure editor (edit/ui/procedure_editor.h); the
// Results tab lists the stored training runs (edit/ui/training_results_panel.h).
// Main thread only, inside the UI frame.

#include <cstdint>

#include "scene/items.h"

// The Explode tab's content.
void draw_explode_tab();

// The tab's "exploded" slider (0 to 100 %) for e, whose model is the scene
// model at index model: a drag stops the animation and moves the parts; the
// undo step is taken as the slider becomes active, before the amount
// changes. True when the amount changed.
bool explode_amount_slider(ExplodeState& e, int32_t model);

// The dock's toggle button, 26 px high (times the UI scale), in the theme's
// on or off colours; true when pressed.
bool dock_toggle_button(const char* label, bool on);
