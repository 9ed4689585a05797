#pragma once
// Shell pieces whose code is not written yet, gathered here so they are easy
// to find: each does nothing visible, and those that report a result report
// "not available". Move a declaration to its real header, and delete its
// body from not_built.cpp, when the real code lands.

#include <cstdint>
#include <string>

struct GLFWwindow;

// Frame-level panels.
extern bool show_start_page;
extern float toolbar_right;  // x where tool panels beside the toolbar begin
void draw_toolbar();
void draw_start_page(int width, int height);
void draw_help_window(int width, int height);
void draw_point_size_panel(int width, int height);
void draw_performance_panel(int width, int height);
void draw_import_progress(int width, int height);
void draw_scene_tabs(int width, int height);

// Graphics presets: picks the preset from graphics_setting or the detected
// graphics card, applies it and logs the choice.
void apply_startup_graphics_preset();

// Help and About: shown flag and tab.
extern bool show_help;
extern int32_t help_tab;

// The right-hand scene tabs (Hierarchy, Views, Review): shown flag, the tab
// in front (2 = Review), and a request to scroll the tree to the selection.
extern bool show_scene_tabs;
extern int32_t scene_tab;
extern bool reveal_selection;
// F2 and Ctrl+G on a selected part: the rename field and the grouping
// action of the Hierarchy.
void begin_node_rename(int32_t model, int32_t node);
void post_group_selection(int32_t model, int32_t node);

// Point-cloud mode of the performance panel: splats drawn as round points.
extern bool point_cloud_mode;

// The main tab bar's tool flags that the interaction reset switches off.
extern bool export_tool_open;
extern bool compare_tool_open;
extern bool video_tool_open;
extern bool clash_tool_open;

// View thumbnails.
void capture_scene_thumbnail(int width, int height);
void capture_requested_thumbnails(int width, int height);

// Screenshots, self-tests and batch runs beyond the idle check. A run that
// asks for one of these is told it is not available and ends.
void take_ui_screenshot_if_requested(int width, int height);
void run_benchmark_steps();
void run_self_tests();
void run_batch_steps();
