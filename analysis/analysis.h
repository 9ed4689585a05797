#pragma once
// What the shell asks of measurement and analysis.

// Per-frame steps (refresh_measurements lives in analysis/anchors.h).
void update_live_clash();
#include "analysis/anchors.h"
// compute_measurement and add_measurement.
#include "analysis/measurement.h"

// Panels and overlays.
void draw_digitize_panel(int width, int height);
void draw_compare_panel(int width, int height);
void draw_clash_panel(int width, int height);
void draw_section_panel(int width, int height);
void draw_measure_panel(int width, int height);
void draw_edit_panel(int width, int height);
void draw_measurement_labels(int width, int height);
void draw_clash_markers(int width, int height);

// ---- Services the scene model calls ----------------------------------------

#include <glm/glm.hpp>

// The section's state and point test (section_keeps_point), and the point
// grids with the collision grid the shell asks for (acquire_collide_grid).
#include "analysis/point_grids.h"
#include "analysis/section.h"

// Switches the scan-to-CAD deviation colouring off and empties its per-point
// distances; called whenever the splat store changes.
void clear_deviation_colouring();

// Puts the point edit's scope back to the whole scene (after the last layer
// is removed).
void reset_point_edit_scope();

#include <cstdint>

// The angle readout's two measurement indices, angle_readout_a and
// angle_readout_b, live with the measurements (scene/items.h).
#include "scene/items.h"

// ---- Asked by the shell's keyboard and mouse callbacks ----------------------

extern bool measure_mode;         // the Measure tool is on: its panel shows, clicks pick points
extern bool digitize_mode;
extern bool section_panel_open;
extern bool point_edit_mode;      // the Edit tool: crop box, crop plane, brush
extern bool point_brush_on;

// Escape in measure mode: clears the measurement in progress and the hovered
// measurement and leaves measure mode.
void leave_measure_mode();
// Backspace or Delete: the last picked point of the measurement in progress.
void remove_last_measure_point();
// Escape in digitize mode: clears the points and the feature in progress.
void leave_digitize_mode();
void remove_last_digitized_point();
// Switches off the crop box, crop plane, cylinder crop, brush and painting,
// and point edit mode itself.
void leave_point_edit_mode();
// The left button in the view while the measure tool, digitize or the brush
// is active: grabs a handle, asks for a pick, or paints.
void measure_mouse_button(bool press, float x, float y);
void digitize_mouse_button(bool press, float x, float y);
void brush_mouse_button(bool press, float x, float y);
// Cursor moves handed to a grabbed measure or digitize handle.
void analysis_tool_cursor_move(float x, float y);

#include <cstdint>
#include <set>

// Parts hit by the live clash check while a part is moved: low 32 bits the
// model index, high 32 bits the mesh instance.
extern std::set<uint64_t> live_clash_parts;
// The second part of the clash result focused in the clash panel, -1 none.
extern int32_t clash_partner_model;
extern int32_t clash_partner_node;
// How deep two parts must cross to count as a clash while parts move (live
// clash and the joint sweep), metres; 0.005 at start.
extern float live_clash_tolerance_m;

// ---- Asked by the batch exports and the UI screenshots ----------------------

#include <string>
#include <vector>

// The section's state and set_section_plane_normal: analysis/section.h.
// Writes the section outline as DXF; outlines receives their number.
bool export_section_dxf(const std::string& path, int32_t& outlines);

// The measurement type the measure tool picks for (0 distance, 5 cylinder).
extern int32_t measure_type;

// One result of a CAD vs CAD clash run (analysis/clash_run.h): two parts as
// (scene model, mesh node); hard ones overlap (or one lies inside the other),
// the others only come closer than the clearance.
struct ClashHit {
    int32_t modelA = -1;
    int32_t partA = -1;
    int32_t modelB = -1;
    int32_t partB = -1;
    uint8_t hard = 0;
    float gap = 0.0f;          // metres; 0 for a hard clash
    glm::vec3 point{0.0f};     // scene coordinates of the finding
};
extern std::vector<ClashHit> clash_hits;  // hard first, then by gap
extern double clash_run_seconds;  // time the last clash run took
// One clash run with the clash options; keepScope reuses the scope of the
// last run. False with the reason in clash_status when it cannot run.
bool run_clash_check(bool keepScope);
bool write_clash_report_csv(const std::string& path);
bool run_deviation_check();
bool write_deviation_report_csv(const std::string& path);
