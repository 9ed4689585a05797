#pragma once
// What the shell asks of views, presentation and navigation.

#include <cstdint>

#include <glm/glm.hpp>

#include "present/camera_glide.h"
#include "present/navigation_input.h"
#include "present/viewport_click.h"
#include "scene/item_ref.h"
#include "present/walk.h"

struct GLFWwindow;

// PresentationState presentation, entering, stepping and leaving it:
// see presentation.h. Saved views: see saved_views.h.
#include "present/presentation.h"
#include "present/saved_views.h"

// WalkState walk: see walk.h.

// Possess mode: a selected CAD model or part driven through the scene as a
// vehicle, with a chase camera behind it. Lengths and speeds are scene units
// unless a field says metres; angles radians unless it says degrees.
enum class PossessMode : int32_t { Ground = 0, Aerial = 1, Aircraft = 2 };

struct PossessState {
    bool panel_open = false;  // the possess panel is shown
    bool active = false;      // an object is being driven
    PossessMode mode = PossessMode::Ground;
    int32_t forward_axis = 0;  // the object's front: 0 +X, 1 -X, 2 +Y, 3 -Y
    float top_speed = 3.0f;    // metres per second, ground and aerial modes
    float speed = 0.0f;        // along the heading, negative when reversing
    float climb_speed = 0.0f;  // aerial mode
    float heading = 0.0f;      // turn about +Z since the start
    ItemRef target;            // the driven item
    glm::mat4 base_rotation{1.0f};  // its gizmo frame at the start, translation removed
    glm::vec3 position{0.0f};       // its pivot
    glm::vec3 start_forward{1.0f, 0.0f, 0.0f};  // horizontal, unit
    float clearance = 0.0f;      // bounds bottom above the ground at the start
    float radius = 1.0f;         // half the diagonal of its world bounds
    float half_width = 0.5f;     // half the larger horizontal side of the bounds
    float bottom_offset = 0.0f;  // bounds minimum z minus position.z
    bool follow_ground = true;   // ground mode keeps the clearance above the floor
    bool blocked = false;        // the last step hit something
    double hit_time = -1e9;      // program clock of the last hit
    int32_t hit_model = -1, hit_node = -1;
    bool hit_scan = false;       // the last hit was the scan
    glm::vec3 hit_point{0.0f};   // centre of the scan cell that was hit
    float chase_yaw = 0.0f;      // degrees, about +Z relative to the heading
    float chase_pitch = 18.0f;   // degrees, within [-10, 80]
    float chase_zoom = 1.0f;     // within [0.2, 8]
    bool chase_orbit = false;    // the right button is held
    float cruise_speed = 20.0f;  // aircraft, metres per second
    float roll_rate = 160.0f;    // aircraft, degrees per second at full roll
    float turn_strength = 1.0f;  // aircraft
    float pitch = 0.0f;          // aircraft
    float bank = 0.0f;           // aircraft
    float throttle = 0.0f;       // aircraft, 0 to 1
    float sink_speed = 0.0f;     // aircraft, negative downwards
    float altitude = 0.0f;       // aircraft, metres above the ground, for display
    float floor_z = 0.0f;        // aircraft, the lowest ground that counts
    bool on_ground = false;      // aircraft
    bool stalled = false;        // aircraft
    bool w_pulls_up = false;     // aircraft: W raises the nose
    double crash_time = -1e9;    // aircraft
    double chase_cursor_x = 0.0, chase_cursor_y = 0.0;  // cursor at the last chase-orbit step
};
extern PossessState possess;
// The live clash step flashes what the driven object hits ("Flash what it hits").
extern bool possess_flash_hits;

// register_raw_input_devices, read_input_settings: see input_devices.h.

// Per-frame steps, in the loop's order.
// report_gamepad_connections: see input_devices.h.
// handle_navigation_input and tick_camera_glide: see navigation_input.h and camera_glide.h.
// walk_input: see walk.h.
// possess_key_input: see possess.h.
void possess_key_input(float dt);
// handle_viewport_click: see present/viewport_click.h.
// start_walk_at_click: see walk.h.
void tick_presentation_auto_advance();
// set_tool_mode: see the Advanced window's tools below.
// After the UI is rendered: wrap_cursor_during_value_drag (navigation_input.h).
void update_mouse_look_cursor(GLFWwindow* window);

// step_saved_view (Page Down / Page Up): see saved_views.h.
// enter_presentation_mode (F5): see presentation.h.

// Panels and overlays.
// draw_presentation_bar: see present/ui/views_tab.h.
// draw_walk_hud: see walk.h.
void record_sketch_stroke(int width, int height);
// draw_input_devices_panel: see present/ui/input_devices_window.h.
// The input devices panel is open ("Input devices..." in the Open menu).
extern bool show_input_devices;
// draw_possess_panel: see present/ui/possess_panel.h.
void surface_snap_drag_step(int width, int height);

// Discards the recorded sketch strokes and the stroke in progress (when the
// layer they were drawn over goes away).
void clear_sketch_strokes();

// ---- The Advanced window's tools ---------------------------------------------

// The Advanced window's seven exclusive tools, with the values they are
// numbered by; None (-1) only says that no tool is asked for.
enum class ToolMode : int32_t {
    None = -1,
    Digitize = 0,
    Export = 1,
    Compare = 2,
    Video = 3,
    Clash = 4,
    PointEdit = 5,  // the point cloud Edit tool: crop box, crop plane, brush
    Calibrate = 6,
};

// The Advanced window's current tool, which the toolbar's Advanced button
// reopens; closing the tools keeps it.
extern ToolMode tool_mode;
// Makes one of the seven tools current (the main loop applies a requested
// one through it too).
void set_tool_mode(ToolMode mode);

// The Export, Compare, Video and Clash tools are open; the interaction reset
// switches them off.
extern bool export_tool_open;
extern bool compare_tool_open;
extern bool video_tool_open;
extern bool clash_tool_open;
// The next click in the view places a review-issue pin. Design review arms
// it; it lives here with the other tool modes so the view's click handling
// sees it without reaching up into review.
extern bool pin_mode;

// ---- Asked by the shell's keyboard and mouse callbacks ----------------------

// no_modal_tool_active: see present/viewport_click.h.
// end_walk: see walk.h.
// Ends possess (speed and throttle cleared) and resets its drive state.
void stop_possess();
void reset_possess_drive_state();
// exit_presentation_mode, step_presentation_view, go_to_view and
// saved_view_count: see presentation.h; saved_view_thumbnail, the picture
// the view thumbnails (re)take: see saved_views.h.
