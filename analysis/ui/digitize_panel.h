#pragma once
// The Digitize tab of the Advanced window: the name and layer of the next
// feature, the optional snap onto the measuring slice, finishing the
// vertices being traced as a line or a closed polygon, the list of features
// with their visibility, and the DXF export of every feature in the scene's
// real-world coordinates. Main thread, inside the UI frame.

#include <string>

// draw_digitize_panel (declared in analysis/analysis.h): the tab; nothing
// unless digitize_mode is on.

// "Export DXF...": asks for a path, writes every feature through the DXF
// writer with scene_origin added and posts "DXF exported" or "Error: could
// not write DXF". Nothing when the dialog is cancelled or there is no
// feature.
void export_digitize_dxf();

// Deletes feature i, keeping the volume tool's region index in step.
void delete_digitize_feature(size_t i);
