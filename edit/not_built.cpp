// Part-editing calls whose code is not written yet: each does nothing.
// Delete an entry here when its real code lands.

#include "edit/edit.h"

#include "platform/log.h"
#include "platform/status_message.h"

void drag_selection(const glm::vec3&, bool) { post_toast("Placing at a click is not available in this build"); }
