// Part-editing calls whose code is not written yet: each does nothing.
// Delete an entry here when its real code lands.

#include "edit/edit.h"

#include "platform/log.h"
#include "platform/status_message.h"

void tick_explode_animation(float) {}
void explode_training_panel(int, int) {}
void draw_callouts(int, int) {}
void explode_dock(int, int) {}
void parts_list_window() {}

bool explode_window_open = false;
int32_t explode_window_tab = 0;

void drag_selection(const glm::vec3&, bool) { post_toast("Placing at a click is not available in this build"); }

// No callout editing yet: no callout flashes.
int32_t highlighted_callout = 0;
