#pragma once
// Drawing the status message: a small box near the bottom centre that slides
// in, shows for three seconds and fades out.

#include "platform/status_message.h"

// Where and how strongly the toast shows at a given age.
struct ToastLayout {
    bool visible = false;
    float center_x = 0.0f, center_y = 0.0f;
    float alpha = 0.0f;  // text alpha; the background is 0.75 of it
};
ToastLayout toast_layout(double age, int width, int height, float ui_scale, float dock_height);

// The width the message wraps at: half the window, at most 600 at UI scale 1,
// so that it stays clear of the side panels.
float toast_wrap_width(int width, float scale);
// Draws the toast for this frame over every panel, or clears an expired one.
void draw_toast(int width, int height);
