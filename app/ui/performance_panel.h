#pragma once
// The collapsible "Performance" window at the bottom left, the small point
// size window shown in point cloud mode, and the point budget combo that the
// toolbar's Open menu draws.

#include <cstdint>
#include <string>

// Each frame; width and height are the framebuffer's.
void draw_performance_panel(int width, int height);
void draw_point_size_panel(int width, int height);

// "Point cloud budget" combo; drawn inside the toolbar's Open menu.
void draw_point_budget_combo();

// Point cloud mode: splats drawn as round points (the toolbar's Point Cloud
// button and the P key switch it, mirrored into the main renderer's
// point_mode); the point size window shows while it is on.
extern bool point_cloud_mode;
// Pixels of the round points drawn in point cloud mode (initial 2).
extern float point_size_setting;

// ---- What the panel's controls do (the combos call these) -------------------

// Graphics combo: -1 Auto (preset from the detected card), else 0..2. Puts
// the preset in force with its budget, stores "graphics" and writes the
// import settings (the new point budget).
void choose_graphics_setting(int32_t setting);
// Motion LOD item 0, 1, 2: stride 1, 2 or 4 while moving. Not stored.
void choose_motion_lod(int32_t item);
// Motion res in percent (50..100). Not stored.
void choose_motion_res(float percent);

// The combos' items for stored values; values that match none show the
// default item ("20 GB", "30 M").
int32_t cache_limit_item(uint64_t bytes);
uint64_t cache_limit_bytes(int32_t item);
const char* cache_limit_label(int32_t item);
int32_t point_budget_item(uint64_t points);
uint64_t point_budget_points(int32_t item);
const char* point_budget_label(int32_t item);
int32_t motion_lod_item(int32_t stride_min);

// Left edge of the point size window: beside whichever tool panel is open
// next to the toolbar, first match in this order, else toolbar_right.
struct ToolPanelsOpen {
    bool measure = false;
    bool advanced_0_to_5 = false;
    bool section = false;
    bool possess = false;   // armed or active
    bool session = false;
    bool media = false;
    float media_width = 300.0f;  // the media panel's width as drawn
    bool advanced_6 = false;
};
float point_size_panel_x(const ToolPanelsOpen& open, float toolbar_right, float ui_scale);

// The panel's state between frames, and what its last frame showed (read by
// tests and UI shots).
struct PerformancePanelState {
    double next_cache_scan = 0.0;  // UI clock
    bool expanded = false;
    std::string graphics_shown, limit_shown, motion_lod_shown, budget_shown;
};
extern PerformancePanelState performance_panel;
