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

// ---- Services the renderer reads ---------------------------------------------

#include <cstdint>
#include <utility>
#include <vector>

// While VR is on: the (model, mesh instance) pairs to draw hovered, i.e. the
// VR multi-selection when it is active and the parts under the left and the
// right hand pointers.
std::vector<std::pair<int32_t, int32_t>> vr_hovered_parts();
