#pragma once
// What the shell asks of collaboration sessions.

#include <cstdint>
#include <string>

struct SessionRecord {
    int32_t role = 0;  // 0 none, 1 host, 2 guest
    std::string participant_name;
    bool wall = false;
    bool follow_presenter = false;
    char code[8] = {};  // at most 7 characters
};
extern SessionRecord session_role;

// The calls below up to update_session are made by the library
// collab_session (collab/session.h, collab/session_net.h, collab/discovery.h),
// which a program links beside this one.

// The address the session host listens on; empty: every interface.
void set_session_bind_address(const std::string& address);
bool host_session(const std::string& name, std::string& error);
bool join_session(const std::string& address, const std::string& code, std::string& error);
void leave_session(const std::string& text);
void set_session_browsing(bool on);

// Per frame.
void update_session(int width, int height);
void draw_session_labels(int width, int height);

// ---- Services the scene model calls ----------------------------------------

// The participant holding the collaboration lock on the primary selection;
// -1 when none holds it, when this participant does, or while no session is
// live (collab/locks.h).
int32_t selection_lock_owner();

// The session panel (collab/ui/session_panel.h); setting session_panel_close
// asks it to close at its next draw.
extern bool session_panel_open;
extern bool session_panel_close;

// A guest that has asked to join and is not yet in the session.
bool session_joining();
