#pragma once
// --ui-shot: korvan photographs its own window, UI included. Once the scene
// has settled the passes are counted: the panel named by --ui-panel (and the
// parts named by --select-parts) is set up on the third, and the finished
// frame is read back and written as a PNG on the twenty-fifth; then the
// window closes. Runs after the UI is rendered and before the swap.

#include <cstdint>
#include <string>
#include <vector>

extern int32_t ui_shot_frame;  // qualifying passes counted so far

// A pass counts when a shot is asked for, the scene has settled and the
// framebuffer has a width (a minimised window does not count).
bool ui_shot_pass_qualifies(const std::string& path, bool scene_settled, int width);

// What one qualifying pass does, from the count before it. hold_start: the
// "start" panel on an empty scene whose backdrop has not settled yet, which
// keeps the count at 24 until it has.
struct UiShotStep {
    bool set_up = false;
    bool vr_preview = false;
    bool capture = false;
    int32_t next_frame = 0;
};
UiShotStep ui_shot_step(int32_t frame, const std::string& panel, bool hold_start);

// The names of a comma-separated list; empty pieces are dropped.
std::vector<std::string> split_part_names(const std::string& list);

// Selects the CAD parts with geometry named in the list (the first found
// replaces the selection, later ones are added) and returns the log lines:
// one per name found nowhere, then the list of names that are available.
std::vector<std::string> select_parts_by_name(const std::string& list);

// The set-up of the shot's third pass: the scene tabs, the selection, and
// whatever the panel name asks for.
void set_up_ui_shot(const std::string& panel, const std::string& select_parts);

// The buffer's rows are bottom first; a file's top first.
std::vector<uint8_t> flip_rows(const std::vector<uint8_t>& rgba, int width, int height);

// 8-bit RGBA of the window's back buffer, bottom row first.
std::vector<uint8_t> read_back_buffer(int width, int height);

// Writes top-first RGBA rows as a 4-channel PNG; false when the file could
// not be written.
bool write_rgba_png(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height);

// Reads the frame, writes it to path and logs "[ui] wrote <path>" or
// "[ui] FAILED <path>"; true on success.
bool capture_ui_shot(const std::string& path, int width, int height);

// The main loop's screenshot step.
void take_ui_screenshot_if_requested(int width, int height);

// Without a shot, a "--ui-panel" set-up still runs once, in the first pass
// whose scene has settled, so the batch outputs of the same run see it.
void set_up_ui_panel_without_shot();
