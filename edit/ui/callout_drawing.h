#pragma once
// The callout labels over the 3D view and the Callouts tab.
//
// draw_callouts (edit/edit.h), once per frame among the overlays, also in
// presentation mode: each label is a small window ("##co<uid>") centred at
// its part's point on screen plus its offset, with a leader line and a dot
// on the UI's background draw list (under every window, over the view). A
// press that moves under 4 pixels is a click (highlight toggled, part
// selected); farther, the label follows the mouse. In presentation mode a
// label is not dragged and a click highlights without selecting.
//
// Main thread only, inside the UI frame.

// The Callouts tab of the "Explode & training" window: add a callout on the
// selection, the labels switch, and the table of callouts (number, text,
// shown, delete). The number and text fields take their undo step as they
// become active, before the first change.
void draw_callouts_tab();
