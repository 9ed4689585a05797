#pragma once
// Operations on the current selection that the size and selection panels,
// the Hierarchy menus and the viewport call: the box that measures the
// selection, uniform scaling about a reference point with undo, moving the
// pivot without moving the item, and showing everything again.
// Main thread only.

#include <cstdint>

#include <glm/glm.hpp>

// The point scale_selection keeps fixed.
enum ScaleAbout : int32_t {
    kScaleAboutPivot = 0,   // the primary's pivot
    kScaleAboutBase = 1,    // centre of the box's lowest z face: stays standing on the floor
    kScaleAboutCentre = 2,  // middle of the box
};
extern int32_t scale_about;

// The selection's box. A single model or part is measured along its own
// axes (rotation = the gizmo frame's normalised columns; min and max are in
// that rotated frame); anything else gets the world-aligned box with the
// identity rotation. False when the primary selection is not valid.
bool selection_box(glm::vec3& min, glm::vec3& max, glm::mat3& rotation);

// Scales the selection uniformly by factor about the point scale_about names,
// as one undo step. Refused (false, nothing changed) for an invalid
// selection, a factor that is not a finite number above 0 or is within 1e-6
// of 1, a selection a collaborator holds, a generated pipe or repeat model,
// or a locked part; with show_message the refusals that concern the user and
// the outcome go to the status message.
bool scale_selection(float factor, bool show_message);

// Moves the primary selection's pivot to a world point (or back to its
// default with reset) without moving the item.
void set_selection_pivot(const glm::vec3& world_point, bool reset);

// Every cloud, model and part visible again.
void show_all_items();
