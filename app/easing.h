#pragma once
// Easing curves of camera flights and UI fades. Both clamp x to [0, 1]
// first, so a caller may pass an elapsed-time ratio that has run past 1.

#include <algorithm>

inline float smooth_step(float x) {
    x = std::clamp(x, 0.0f, 1.0f);
    return (3.0f - 2.0f * x) * x * x;
}

inline float ease_out_cubic(float x) {
    x = std::clamp(x, 0.0f, 1.0f);
    float u = 1.0f - x;
    return 1.0f - u * u * u;
}
