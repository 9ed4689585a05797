#pragma once
// The Digitize tool's features and the one being traced: vertices picked on
// the scan, finished as open lines or closed polygons. The viewport's mouse
// handler records picks and vertex drags here and the viewport click step
// turns them into vertices. Main thread only. Scene units.
//
// digitize_mode (the tool is open) is declared with the shell's flags in
// analysis/analysis.h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "analysis/measure_tool.h"  // ViewPick

// One finished feature.
struct DigitizeFeature {
    std::string name;
    std::string layer = "Layer 0";
    std::vector<glm::vec3> pts;
    bool closed = false;
    bool visible = true;
};

extern std::vector<DigitizeFeature> digitize_paths;
extern std::vector<glm::vec3> digitize_points;         // the feature being traced
extern std::vector<glm::vec2> digitize_screen_points;  // their window positions, refreshed every frame
// New vertices snap onto the Measure panel's section slice plane.
extern bool digitize_snap_to_slice;

// A click that should add a vertex to digitize_points.
extern ViewPick digitize_pending_add;
// The vertex being dragged: digitize_selected_point of digitize_edit_feature
// (an index into digitize_paths, -1 for the feature being traced); -1 none.
extern int32_t digitize_selected_point;
extern int32_t digitize_edit_feature;
// A move of the dragged vertex to the cursor.
extern ViewPick digitize_pending_move;

// The name and layer the next finished feature takes.
inline constexpr size_t kDigitizeNameSize = 64;
inline constexpr size_t kDigitizeLayerSize = 32;
extern char digitize_name_buffer[kDigitizeNameSize];    // starts "Feature 1"
extern char digitize_layer_buffer[kDigitizeLayerSize];  // starts "Layer 0"

// The name that follows name in a buffer of size bytes (its terminator
// included): a trailing run of digits counts up by one, carried along the
// digits themselves so any length works ("Edge9" -> "Edge10"); a name with
// no trailing digit gets " 2" when shorter than 61 characters. A name that
// would outgrow the buffer stays as it is.
void advance_feature_name(char* name, size_t size);

// Turns the vertices being traced into a finished feature (open, or closed
// when closed is set) with the name and layer buffers, empties them, moves
// the name on and marks the scene modified.
void finish_digitize_feature(bool closed);
// Shows or hides feature i, marking the scene modified when that changes it.
void set_digitize_feature_visible(size_t i, bool visible);
// Erases feature i (later ones move down) and marks the scene modified.
void erase_digitize_feature(size_t i);
