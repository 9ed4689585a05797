#pragma once
// What a video or still render makes. The Video tab and the batch options
// write it; the video job and the still render read it. It is neither saved
// in the settings file nor in the scene: every run starts from these
// values. Main thread only.

#include <cstdint>
#include <string>

struct VideoSettings {
    int32_t mode = 0;              // 0 turntable, 1 through the saved views
    float duration = 12.0f;        // turntable seconds
    float degrees = 360.0f;        // turntable sweep
    bool clockwise = true;         // seen from above
    float move_seconds = 3.0f;     // glide between two views
    float hold_seconds = 2.0f;     // pause at each view
    bool return_to_first = false;  // glide back to the first view at the end
    int32_t size = 1;              // index into the output sizes (kVideoSizes)
    int32_t fps = 30;              // 24, 25, 30, 50 or 60
    bool supersample = true;       // render at twice the size and filter down
    bool png_sequence = false;     // numbered PNG files instead of an MP4 file
    std::string still_path;        // output of the requested still
    bool still_request = false;    // cleared once the still is taken
};
extern VideoSettings video_settings;

struct VideoSize {
    const char* label;
    int32_t width, height;  // 0 x 0: the window's size
};
inline constexpr VideoSize kVideoSizes[7] = {
    {"1280 x 720", 1280, 720},           {"1920 x 1080 (HD)", 1920, 1080}, {"2560 x 1440", 2560, 1440},
    {"3840 x 2160 (4K)", 3840, 2160},   {"1080 x 1920 (vertical)", 1080, 1920},
    {"1080 x 1080 (square)", 1080, 1080}, {"Window size", 0, 0},
};
inline constexpr int32_t kVideoRates[5] = {24, 25, 30, 50, 60};

// The output size of the settings for a window of that size, both rounded
// down to even (an unknown size index counts as HD).
void video_output_size(const VideoSettings& s, int window_width, int window_height, int32_t& width,
                       int32_t& height);
// The path's length in seconds with that many saved views: the turntable
// time (at least 0.5 s), or the moves and holds through the views (0
// without views; the final glide back counts only with two views or more).
float video_duration(const VideoSettings& s, size_t view_count);
// Frames of a render: max(1, ceil(fps x length)).
int32_t video_frame_total(int32_t fps, float length);
// 2 when supersampling is on and twice the size fits the GL size limit, else 1.
int32_t video_supersample_factor(bool supersample, int32_t width, int32_t height, int32_t max_texture_size);
