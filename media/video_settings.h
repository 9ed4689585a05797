#pragma once
// What a video or still render makes. The batch exports and the video panel
// write it; the video job and the still render read it. Main thread only.

#include <cstdint>
#include <string>

struct VideoSettings {
    int32_t mode = 0;            // 0 turntable, 1 through the saved views
    float duration = 12.0f;      // turntable seconds
    bool png_sequence = false;   // numbered PNG files instead of an MP4 file
    std::string still_path;      // output of the requested still
    bool still_request = false;  // cleared once the still is written
};
extern VideoSettings video_settings;
