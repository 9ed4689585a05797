#pragma once
// The uses of a spline (scene/items.h SplineUse): animate, ride, pipe and
// repeat. A use names its object by model name, resolved every time, so it
// follows the model through renumbering and comes back when a model of that
// name exists again. Models a use generated are never found by name.

#include <cstdint>

#include "scene/item_ref.h"
#include "scene/items.h"

// A new use of the kind (0 animate, 1 ride, 2 pipe, 3 repeat) with a fresh
// id: animate and ride uses sit the object's bottom on the path, pipes start
// 0.05 m thick.
SplineUse new_spline_use(int32_t kind);

// The item the use drives: the whole model (node < 0) or its part, stamped
// with item_stamp. False, with out untouched, when no model has the use's
// object name or the node is not below the model's node count.
bool spline_attached_selection(const SplineUse& use, ItemRef& out);
