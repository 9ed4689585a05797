#pragma once
// What the shell asks of views, presentation and navigation.

#include <cstdint>

#include "present/camera_glide.h"
#include "present/navigation_input.h"

struct GLFWwindow;

struct PresentationState {
    bool on = false;
    bool show_measurements = true;
    bool show_pins = true;
};
extern PresentationState presentation;

struct WalkState {
    bool armed = false;
    bool running = false;
};
extern WalkState walk;

struct PossessState {
    bool armed = false;
    bool active = false;
};
extern PossessState possess;

void register_raw_input_devices(GLFWwindow* window);
void read_input_settings();

// Per-frame steps, in the loop's order.
void report_gamepad_connections(float dt);
// handle_navigation_input and tick_camera_glide: see navigation_input.h and camera_glide.h.
void walk_input(float dt);
void possess_key_input(float dt);
void handle_viewport_click(int width, int height);
void start_walk_at_click(int width, int height);
void tick_presentation_auto_advance();
void set_tool_mode(int32_t mode);
// After the UI is rendered: wrap_cursor_during_value_drag (navigation_input.h).
void update_mouse_look_cursor(GLFWwindow* window);

// Applies the next (+1) or previous (-1) saved view; Page Down / Page Up.
void step_saved_view(int step);

void enter_presentation_mode();

// Panels and overlays.
void draw_presentation_bar(int width, int height);
void draw_walk_hud(int width, int height);
void record_sketch_stroke(int width, int height);
void draw_input_devices_panel();
void draw_possess_panel();
void surface_snap_drag_step(int width, int height);

// Discards the recorded sketch strokes and the stroke in progress (when the
// layer they were drawn over goes away).
void clear_sketch_strokes();
