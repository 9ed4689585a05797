#pragma once
// Easing curves of camera flights and panel fades.

inline float smooth_step(float t) { return t * t * (3.0f - 2.0f * t); }

inline float ease_out_cubic(float t) {
    float u = 1.0f - t;
    return 1.0f - u * u * u;
}
