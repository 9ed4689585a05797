#pragma once
// Shell pieces whose code is not written yet, gathered here so they are easy
// to find: each does nothing visible, and those that report a result report
// "not available". Move a declaration to its real header, and delete its
// body from not_built.cpp, when the real code lands.

#include <cstdint>
#include <string>

struct GLFWwindow;

// Frame-level panels. show_start_page lives in app/start_page.h, included
// here for the files that still look for it here.
#include "app/start_page.h"
// The toolbar, the Help window and the import box live in app/toolbar.h,
// app/help_window.h and app/import_progress.h.
#include "app/help_window.h"
#include "app/import_progress.h"
#include "app/toolbar.h"
// The Performance and point size windows, and the graphics presets, live in
// app/performance_panel.h and app/graphics_presets.h.
#include "app/graphics_presets.h"
#include "app/performance_panel.h"

// The input devices panel's open flag ("Input devices..." in the Open menu)
// and the Advanced window's current tool (0 Digitize .. 6 Calibrate), which
// the toolbar's Advanced button reopens: both belong to the navigation
// tools and are kept here until those land.
extern bool show_input_devices;
extern int32_t tool_mode;

// The right-hand scene tabs and the Hierarchy's rename and grouping entries
// live in scene/ui/hierarchy_panel.h, scene/ui/hierarchy_rows.h and
// scene/ui/part_tree_actions.h.
#include "scene/ui/hierarchy_panel.h"
#include "scene/ui/hierarchy_rows.h"
#include "scene/ui/part_tree_actions.h"

// Point-cloud mode of the performance panel: splats drawn as round points.
extern bool point_cloud_mode;

// The main tab bar's tool flags that the interaction reset switches off.
extern bool export_tool_open;
extern bool compare_tool_open;
extern bool video_tool_open;
extern bool clash_tool_open;

// The self-test frame lives in app/self_test.h.
#include "app/self_test.h"

// add_primitive lives in app/primitives.h.
#include "app/primitives.h"
