#pragma once
// What the shell asks of part editing and kinematics.

#include <cstdint>

extern bool drag_in_progress;            // the selection gizmo is being dragged
extern float explode_dock_height;        // dock height + 12 px, 0 when hidden
extern int32_t explode_animation_index;  // -1 when no explode animation runs

// True while some object is animated along a spline.
bool spline_animation_running();

// Per-frame steps.
void update_splines(float dt);
void tick_explode_animation(float dt);
void tick_joint_animation();

// Panels and overlays.
void move_hints_overlay(int width, int height);
void box_select_drag(int width, int height);
void spline_panel(int width, int height);
void explode_training_panel(int width, int height);
void selection_panel(int width, int height);
void draw_callouts(int width, int height);
void explode_dock(int width, int height);
void parts_list_window();
void part_name_tag(int width, int height);
