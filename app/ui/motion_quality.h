#pragma once
// The frame rate the main loop measures and the limits it adapts the motion
// quality within (app/main_loop.h, adapt_motion_quality). The graphics
// presets and the Performance panel set the limits; the panel shows both.
// Main thread only.

#include <cstdint>

extern double frame_rate;

// Trades splats and resolution for frame rate while the view moves.
struct MotionQuality {
    int32_t stride = 1;        // splat stride while moving
    float res = 1.0f;          // resolution factor while moving
    int32_t stride_min = 1;    // set by the graphics presets
    float res_max = 1.0f;      // set by the graphics presets
    double smoothed_frame_time = 0.0;
    double next_adapt_time = 0.0;
};
extern MotionQuality motion_quality;
