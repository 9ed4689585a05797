// Part-editing calls whose code is not written yet: each does nothing.
// Delete an entry here when its real code lands.

#include "edit/edit.h"

#include "platform/log.h"
#include "platform/status_message.h"

bool spline_animation_running() { return false; }
void update_splines(float) {}
void tick_explode_animation(float) {}
void spline_panel(int, int) {}
void explode_training_panel(int, int) {}
void draw_callouts(int, int) {}
void explode_dock(int, int) {}
void parts_list_window() {}

bool spline_panel_open = false;
int32_t selected_spline = -1;
bool spline_drawing = false;
int32_t selected_spline_point = -1;
bool explode_window_open = false;
int32_t explode_window_tab = 0;

// Nothing can start this yet; the flag is dropped so no mode sticks.
void finish_spline_drawing() { spline_drawing = false; }

// The viewport tools of part editing: a gesture that reaches one of them
// says in the status message that it is not there yet.
// The spline tool takes no clicks yet; they select as ordinary clicks do.
bool spline_click_in_view(float, float, bool, int, int) { return false; }
void drag_selection(const glm::vec3&, bool) { post_toast("Placing at a click is not available in this build"); }

// No callout editing yet: no callout flashes.
int32_t highlighted_callout = 0;
