#pragma once
// The Edit tab of the Advanced window while point_edit_mode is on: the
// scope, the tool row (Brush, Crop Box, Crop Plane, Crop Cyl), each tool's
// fields with its count and Remove buttons, and Commit, Cancel and
// "Export PLY..." at the foot. The removals and commits are those of
// analysis/point_edit.h and analysis/point_edit_commit.h. Main thread,
// inside the UI frame.
//
// draw_edit_panel is declared in analysis/analysis.h.

#include <cstdint>
#include <string>

// "Export PLY...": writes the splats not in deleted_point_mask to path as a
// splat PLY with the scene's origin and returns how many; negative when the
// write failed (the writer logs why, nothing else changes). A write counts as
// a save of the point edits (saved_generation = edit_generation) and says
// "Exported N splats"; scene_modified stays as it was, so unsaved scene
// edits still ask to be saved.
int32_t export_filtered_ply(const std::string& path);

// The scope buttons ("All", "Active cloud") are drawn only while the scene
// has more than one cloud; an earlier choice still holds when they are not.
bool edit_scope_buttons_shown();

// The cylinder's Remove buttons are offered only while its axis has a
// length, as its count says.
bool crop_cylinder_removals_enabled();
