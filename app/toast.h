#pragma once
// The status message: one text at a time, shown near the bottom centre for
// three seconds. Reporting code posts it; a new one replaces the old at once.

#include <string>

extern std::string toast_text;  // empty: no toast
extern double toast_time;       // window-clock seconds when it was set

// Sets the message and its time together.
void post_toast(std::string text);

// Where and how strongly the toast shows at a given age.
struct ToastLayout {
    bool visible = false;
    float center_x = 0.0f, center_y = 0.0f;
    float alpha = 0.0f;  // text alpha; the background is 0.75 of it
};
ToastLayout toast_layout(double age, int width, int height, float ui_scale, float dock_height);

// Draws the toast for this frame, or clears an expired one.
void draw_toast(int width, int height);
