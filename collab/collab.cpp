/*
 * Defines the session state that the header declares as extern.
 */
#include "collab/collab.h"

SessionRecord session_role;

bool session_panel_open = false;
bool session_panel_close = false;
