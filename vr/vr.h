#pragma once
// What the shell asks of virtual reality.

#include <string>

struct VrState {
    bool on = false;
};
extern VrState vr_state;

// The OpenXR runtime's capabilities as text, for "--vr-caps".
std::string print_vr_caps();

// Renders the headset frame when VR is on; true when it drew the frame.
bool vr_frame(int width, int height);
void draw_vr_status_bar(int width, int height);
void capture_window_for_vr(int width, int height);
