#pragma once
// Presentation mode: the saved views full screen without the usual panels.
// The window becomes borderless over its monitor (only when it fits that
// monitor's video mode), keys step through the views, an optional timer
// advances them in a loop for kiosks, and the cursor hides while the mouse
// rests. Views glide in over 1.4 s instead of 0.6 s while it is on.
// Main thread only. The presentation bar is drawn by the Views tab's
// library (present/ui/views_tab.h).
//
//   F5 / "Present  F5" -> enter_presentation_mode -> go_to_view
//   each frame: tick_presentation_auto_advance (cursor, timer)
//   Esc / F5 -> exit_presentation_mode (window and cursor put back)

#include <cstdint>

struct PresentationState {
    bool on = false;
    int32_t auto_advance_s = 0;  // 0 manual, else 5, 10, 20 or 30
    bool show_measurements = false;
    bool show_pins = false;
    bool fullscreen = true;      // go full screen when entering
    double last_view_time = 0.0;         // clock of the last view change or camera drag
    double last_cursor_move_time = 0.0;
    float last_cursor_x = -1.0f, last_cursor_y = -1.0f;
    bool window_changed = false;  // the window was made full screen and must be put back
    bool was_maximized = false;
    int32_t saved_window_x = 0, saved_window_y = 0, saved_window_width = 0, saved_window_height = 0;
    bool cursor_hidden = false;
};
extern PresentationState presentation;

// The clock presentation mode reads (the window library's by default);
// tests set their own.
extern double (*presentation_clock)();

// The seconds a resting cursor waits before it and the bar hide.
inline constexpr double kPresentationCursorIdle = 2.0;

// Applies view index clamped to the list, makes it current, clears the
// selection and restarts the auto-advance timer; nothing with no views.
void go_to_view(int index);
void enter_presentation_mode();
// Next (+1) or previous (-1) view, wrapping; with no current view the
// last (delta < 1) or the first.
void step_presentation_view(int delta);
void exit_presentation_mode();
// Once per frame while presenting: cursor rest and auto-advance.
void tick_presentation_auto_advance();
// The number of saved views.
int saved_view_count();

// The auto-advance choices of the combo boxes: labels and seconds, and the
// item that shows a stored interval (0 for any other value).
inline constexpr int kAutoAdvanceChoices = 5;
extern const char* const kAutoAdvanceLabels[kAutoAdvanceChoices];
extern const int32_t kAutoAdvanceSeconds[kAutoAdvanceChoices];
int auto_advance_item(int32_t seconds);
