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

// Draws the toast for this frame, or clears an expired one.
void draw_toast(int width, int height);
