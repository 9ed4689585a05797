/*
 * Turns the render settings into the numbers a render works with: output size, length in seconds,
 * frame count and supersampling factor, each worked out without changing any shared state.
 */
#include "media/video_settings.h"

#include <algorithm>
#include <cmath>

VideoSettings video_settings;

void video_output_size(const VideoSettings& s, int window_width, int window_height, int32_t& width,
                       int32_t& height) {
    const int32_t index = s.size >= 0 && s.size < 7 ? s.size : 1;
    width = kVideoSizes[index].width;
    height = kVideoSizes[index].height;
    if (width == 0) {
        width = std::max(window_width, 0);
        height = std::max(window_height, 0);
    }
    // A window side of 1 becomes 0 here.
    width &= ~1;
    height &= ~1;
}

float video_duration(const VideoSettings& s, size_t view_count) {
    if (s.mode == 0) return std::max(s.duration, 0.5f);
    const float n = float(view_count);
    if (view_count == 0) return 0.0f;
    // The glide back makes as many moves as there are views: 3 views with 3 s moves and 2 s holds
    // take 15 s, against 12 s without it.
    if (s.return_to_first && view_count >= 2) return n * s.move_seconds + n * s.hold_seconds;
    return (n - 1.0f) * s.move_seconds + n * s.hold_seconds;
}

int32_t video_frame_total(int32_t fps, float length) {
    return std::max(1, int32_t(std::ceil(float(fps) * length)));
}

int32_t video_supersample_factor(bool supersample, int32_t width, int32_t height, int32_t max_texture_size) {
    if (max_texture_size <= 0) max_texture_size = 4096;
    // Widened to 64 bits so that doubling cannot overflow.
    return supersample && 2 * int64_t(width) <= max_texture_size && 2 * int64_t(height) <= max_texture_size ? 2 : 1;
}
