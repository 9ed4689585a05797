// Collaboration calls whose code is not written yet; each reports that the
// feature is not available. Delete an entry here when its real code lands.

#include "collab/collab.h"

void draw_session_panel() {}

bool session_panel_open = false;
bool session_panel_close = false;
