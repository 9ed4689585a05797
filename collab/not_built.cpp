// Collaboration calls whose code is not written yet; each reports that the
// feature is not available. Delete an entry here when its real code lands.

#include "collab/collab.h"

namespace {
std::string session_bind_address;
}

void set_session_bind_address(const std::string& address) { session_bind_address = address; }

bool host_session(const std::string&, std::string& error) {
    error = "collaboration sessions are not available in this build";
    return false;
}

bool join_session(const std::string&, const std::string&, std::string& error) {
    error = "collaboration sessions are not available in this build";
    return false;
}

void leave_session(const std::string&) {}
void set_session_browsing(bool) {}
void update_session(int, int) {}
void draw_session_panel() {}
void draw_session_labels(int, int) {}

bool session_panel_open = false;
bool session_panel_close = false;

// No join can be under way while joining is not available.
bool session_joining() { return false; }
