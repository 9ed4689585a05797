#pragma once
// The Views tab of the right-hand tab window and the presentation bar.
// The tab saves, steps through, renames, reorders, updates and deletes the
// saved views, chooses what applying a view restores, and starts the
// presentation mode, the headset and the two share dialogs. Main thread
// only, inside a UI frame.
//
//   draw_scene_tabs -> draw_views_tab -> rows -> carry out one move, one delete
//   main loop (presenting) -> draw_presentation_bar

#include <cstddef>
#include <cstdint>
#include <string>

// What the tab reaches in parts of the program that build on it; set at
// start-up. Unset, a button says that its feature is not in this build.
struct ViewsTabHooks {
    void (*draw_web_page_dialog)() = nullptr;      // inside the popup "##webShare"
    void (*draw_headset_share_panel)() = nullptr;  // inside the popup "##lanShare"
    bool (*share_server_running)() = nullptr;
    void (*enter_vr)() = nullptr;
    void (*leave_vr)() = nullptr;
};
extern ViewsTabHooks views_tab_hooks;

// The tab's own state: the view whose name is edited (-1 none), the request
// to focus its field, and the name buffer.
inline constexpr size_t kViewNameBufferSize = 96;
struct ViewsTabState {
    int32_t rename_index = -1;
    bool focus_rename = false;
    char name_buffer[kViewNameBufferSize] = {};
};
extern ViewsTabState views_tab;

// Draws the tab into the current window.
void draw_views_tab();
// Starts renaming view index with its name in the buffer.
void begin_view_rename(int32_t index);
// Ends renaming: a non-empty buffer becomes the view's name.
void finish_view_rename();

// The longest start of text that fits in capacity - 1 bytes and ends on a
// whole UTF-8 character.
std::string utf8_prefix_that_fits(const std::string& text, size_t capacity);

// The caption, the fading name of the current view, and the bar with
// previous, next, auto-advance and exit, shown while the mouse moves.
void draw_presentation_bar(int width, int height);
