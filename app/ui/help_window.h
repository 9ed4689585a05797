#pragma once
// The "Help" window: a Controls tab with the mouse and key tables and the VR
// controls, a What's new tab, and an About tab with the version, the
// graphics driver and buttons for the log folder and the third-party
// notices. Main thread only, inside the UI frame.

#include <cstdint>
#include <string>

extern bool show_help;         // the window is open; its close button clears it
extern int32_t help_tab;       // tab to bring to the front: 0 Controls, 1 What's new, 2 About; -1 none
extern int32_t help_front_tab; // the tab shown when the window was last drawn, -1 before that

// Each frame while show_help is set; the request in help_tab is consumed.
void draw_help_window(int width, int height);

// The About tab's buttons: "Open log folder", and "Third-party notices" when
// notices_path is not empty. The number of buttons drawn.
int draw_about_buttons(const std::string& notices_path);

// "THIRD_PARTY_NOTICES.txt" in folder when it is there, else empty.
std::string third_party_notices_path_in(const std::string& folder);
// The same beside the running program.
std::string third_party_notices_path();

// The data folder's "logs", made when missing so that the file manager has
// something to show, opened with the desktop's handler.
void open_log_folder();

// One row of a key table: the key and what it does.
struct HelpKeyRow {
    const char* key;
    const char* action;
};
inline constexpr int kHelpMouseRowCount = 7;
inline constexpr int kHelpKeyRowCount = 16;
extern const HelpKeyRow help_mouse_rows[kHelpMouseRowCount];
extern const HelpKeyRow help_key_rows[kHelpKeyRowCount];
