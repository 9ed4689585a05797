#pragma once
// Callouts: labels with leader lines on CAD parts, groups or whole models
// (Callout in scene/items.h). A number makes a label a balloon that the
// parts list (edit/parts_list.h) lists in number order. Labels show while
// show_labels_and_parts_list is on or a procedure plays.
//
// The highlight: clicking a label (or a parts-list row) toggles it and
// selects the part; a selection made elsewhere highlights the nearest
// labelled group above the selected part. The renderer draws the
// highlighted callout's part with its focus highlight (highlighted_callout,
// edit/edit.h).
//
// This file holds the state and the rules; the drawing is in
// edit/ui/callout_drawing.h. Main thread only.

#include <cstdint>
#include <string>

#include <glm/glm.hpp>

#include "scene/item_ref.h"
#include "scene/items.h"

// What the UI frame tells the callout rules: whether presentation mode is on
// (filled by the label and parts-list drawing before they act).
struct CalloutInputs {
    bool presenting = false;
};
extern CalloutInputs callout_inputs;

extern bool callout_scroll_pending;      // a highlight came on: the parts list scrolls to its row once
extern int32_t pressed_callout;          // uid of the label under a held left button, 0 none
extern bool show_labels_and_parts_list;  // the labels and the parts list are shown

// What the highlight last saw of the selection, to notice a change.
struct CalloutSelectionSeen {
    bool valid = false;
    ItemRef ref;
    uint32_t item_stamp = 0;
};
extern CalloutSelectionSeen callout_selection_seen;

// The label's name: its text; else the part's name when the model is in the
// scene and node is one of its nodes; else the model's name; else, the model
// gone, the stored model name.
std::string callout_name(const Callout& callout);
// The same as if the text were empty (the hint of the text field).
std::string callout_default_name(const Callout& callout);

// The highlight goes off when uid is already highlighted, else on for uid.
// Turning it on outside presentation mode (callout_inputs) also selects the
// callout's part (the whole model for a node outside it) alone, so the
// Hierarchy opens at it; a callout whose model is gone selects nothing.
void toggle_callout_highlight(int32_t uid);

// The callout the current selection highlights: starting at the selected
// part (or -1 for a model), the first visible callout of that model on the
// node, else on its parent, and so on up to -1 (at most 256 steps); 0 for
// none, for a point-cloud layer and for an invalid selection.
int32_t callout_for_selection();

// The highlight follows the selection: outside presentation mode and with
// no label pressed, when the selection or item_stamp changed since last seen,
// highlighted_callout becomes callout_for_selection() (the scroll request
// set when it turns on).
void follow_selection_with_highlight(bool presenting);

// Where the label points: false when the callout is hidden, its model is
// gone or hidden, its node lies outside the model, every mesh instance under
// its node is hidden, the node has no world position, or the point is
// behind the camera. anchor is the point in window pixels.
bool callout_anchor(const Callout& callout, int width, int height, glm::vec2& anchor);

// The point of the rectangle (min, max) nearest to p: p clamped per axis.
glm::vec2 nearest_point_in_rect(const glm::vec2& p, const glm::vec2& min, const glm::vec2& max);

// A press that moved less than 4 pixels (squared distance below 16) at
// its farthest is a click; farther it drags the label.
inline bool callout_press_is_click(float max_distance_squared) { return max_distance_squared < 16.0f; }

// "Number the parts": a numbered callout on each node the explode moves
// that has none yet with the same model and node, numbered on from the
// largest number (at least 1), labels spread round the point; shows the
// labels and the parts list. Pushes one callout undo entry first. Returns
// how many were added.
int32_t number_explode_parts(const ExplodeState& explode);

// "+ Callout on the selection": a callout on the selected part or model.
// False, with the status "Select a CAD part, group or model", for no valid
// selection or a point-cloud layer.
bool add_callout_on_selection();
