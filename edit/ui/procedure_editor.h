#pragma once
// The procedure editor: the Procedure tab of the "Explode & training" window
// (edit/ui/explode_panel.h). The user makes procedures, builds each step by
// arranging the scene and capturing it, orders, copies and deletes steps,
// sets a step's title, text, camera, highlight and task (media/procedures.h),
// previews from any step and starts a training run for a named trainee
// (media/procedure_player.h). It changes `procedures` directly and marks the
// scene modified after every change.
//
//   "+ Step" / "Capture state" -> capture_step_state -> pending_step_thumbnail
//     -> the main loop hands the uid to the view thumbnails, which fill the
//        step's picture from the next rendered frame (app/ui/view_thumbnails.h)
//
// "Preview", "Go to", a double click on a step and a training start first
// push one undo entry of the poses and visibility the player will change, so
// one Undo gives the user's arrangement back. Steps that are deleted hand
// their thumbnail textures to retired_step_textures (media/procedures.h).
// Main thread only; the draw call runs inside the UI frame.

#include <cstddef>
#include <cstdint>

#include "media/procedures.h"

// The procedure shown, an index into procedures, and the selected step, an
// index into its steps; -1 for none, and reset to -1 when outside the list.
extern int32_t editor_procedure;
extern int32_t editor_step;
// Uid of the step whose picture the next frame grab fills; 0 for none (uids
// are never 0). Cleared when the main loop passes it on.
extern uint32_t pending_step_thumbnail;

// The tab's content (the window's size is not needed yet).
void draw_procedure_editor(int width, int height);

// Fills step with the scene as it is now: a pose for every model whose user
// transform is not the identity or that is hidden, and for every part whose
// node edit or pivot offset is set or that is hidden (models made by spline
// uses are left out); every explode's applied amount; the uids of the shown
// callouts; the main camera. Sets state and cam, asks for the step's picture
// (pending_step_thumbnail) and marks the scene modified.
void capture_step_state(ProcedureStep& step);

// ---- What the tab's buttons do ------------------------------------------------
// Each acts on editor_procedure and editor_step and does nothing when they
// do not name a procedure (or a step where one is needed).

// "+ New": "Procedure " + the new count, a fresh uid, no steps; it is shown.
void add_editor_procedure();
// "Delete this procedure".
void delete_editor_procedure();
// "+ Step": a default step with a fresh uid, captured, inserted after the
// selected step (at the end when none is) and selected.
void add_editor_step();
// The caret (-1) and "v" (+1) buttons: swaps the selected step with its
// neighbour and keeps it selected; nothing past either end.
void move_editor_step(int32_t direction);
// "Copy": a copy after the selected step with a fresh uid and the source's
// picture but no texture; the copy is selected.
void copy_editor_step();
// "Delete": removes the selected step; the selection stays at its index, or
// moves to the last step when it was the last (-1 when none is left).
void delete_editor_step();

// The "x" of an answer: removes the option and keeps correct inside the
// remaining options (0 when none is left).
void remove_step_option(ProcedureStep& step, size_t option);
// "Highlight the selection": a model or part selection is appended to the
// step's highlight (node -1 for a whole model); false for anything else.
bool highlight_selection_in_step(ProcedureStep& step);

// "Go to" and a double click in the list: one undo entry, then the player
// shows that step of the shown procedure, animated, without playing it.
void go_to_editor_step(int32_t step);
// "Preview": plays the shown procedure from the selected step (the first
// when none is selected), without results.
void preview_editor_procedure();
// "Start full screen": a training run from the first step, which enters
// presentation mode.
void start_editor_training();
