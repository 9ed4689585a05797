// Part-editing calls whose code is not written yet: each does nothing.
// Delete an entry here when its real code lands.

#include "edit/edit.h"

bool spline_animation_running() { return false; }
void update_splines(float) {}
void tick_explode_animation(float) {}
void tick_joint_animation() {}
void move_hints_overlay(int, int) {}
void box_select_drag(int, int) {}
void spline_panel(int, int) {}
void explode_training_panel(int, int) {}
void selection_panel(int, int) {}
void draw_callouts(int, int) {}
void explode_dock(int, int) {}
void parts_list_window() {}
void part_name_tag(int, int) {}
