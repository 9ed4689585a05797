#pragma once
// The video job: a camera path (a turntable about the view's target, or a
// glide through the saved views) rendered offscreen frame by frame, one
// frame per main-loop pass, into an MP4 file (MfVideoWriter) or a numbered
// PNG sequence; its real-time preview in the viewport; and the still PNG of
// the current view. Sizes and supersampling come from video_settings.
// Main thread, GL context current.
//
//   start_video_job -> step_video_job (each pass) ... -> finish_video_job
//   preview (Video tab) -> step_video_job ... -> finish_video_job(false)
//
// Every way back to idle frees the target, drops the writer and puts the
// camera back where it was at the start. A cancelled MP4 leaves the file
// that was at the path before untouched; a cancelled PNG sequence keeps the
// frames already written.

#include <cstdint>
#include <string>
#include <vector>

#include "media/media.h"
#include "media/video_settings.h"
#include "render/camera.h"

struct SavedView;

// The path's length for video_settings and the saved views.
float video_duration();
// The camera of the path at t seconds, for video_settings and the saved views.
CameraPose video_camera_pose_at(float t);
// The same from explicit settings, the pose saved at the start and views.
CameraPose video_camera_pose_at(const VideoSettings& s, const CameraPose& saved, const std::vector<SavedView>& views,
                                float t);
// video_supersample_factor (media/video_settings.h) on this GL's size limit.
int32_t video_supersample_factor(int32_t width, int32_t height);
// Draws the scene at full quality with overlays hidden into the video
// target at size x factor, filters it down to the size for factor 2, and
// reads it into video_job.pixels and video_job.frame_pixels (top row first,
// alpha 255). The target must exist.
void render_video_frame(int32_t width, int32_t height, int32_t factor);
// The outcome of the last still taken: number counts the stills taken so
// far (0: none yet), error says why it failed.
struct StillResult {
    uint64_t number = 0;
    bool ok = false;
    std::string path;
    std::string error;
    int32_t width = 0, height = 0;
};
extern StillResult last_still;

// Starts the real-time preview of the path (replacing any job).
void start_video_preview();
