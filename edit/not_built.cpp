// Part-editing calls whose code is not written yet: each does nothing.
// Delete an entry here when its real code lands.

#include "edit/edit.h"

#include "platform/log.h"
#include "platform/status_message.h"

bool spline_animation_running() { return false; }
void update_splines(float) {}
void tick_joint_animation() {}
void spline_panel(int, int) {}

bool spline_panel_open = false;
int32_t selected_spline = -1;
bool spline_drawing = false;
int32_t selected_spline_point = -1;
bool joint_picking = false;

// Nothing can start these yet; the flags are dropped so no mode sticks.
void finish_spline_drawing() { spline_drawing = false; }
void cancel_joint_picking() { joint_picking = false; }

// The viewport tools of part editing: a gesture that reaches one of them
// says in the status message that it is not there yet.
// The spline tool takes no clicks yet; they select as ordinary clicks do.
bool spline_click_in_view(float, float, bool, int, int) { return false; }
void joint_pick_click(const glm::vec3&, const glm::vec3&) {
    joint_picking = false;  // the pick ends, so later clicks select again
    post_toast("Joint tools are not available in this build");
}
void drag_selection(const glm::vec3&, bool) { post_toast("Placing at a click is not available in this build"); }
