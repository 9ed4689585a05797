#pragma once
// MfVideoWriter: RGBA frames of one size in, an H.264 (High profile,
// progressive, square pixels, yuv420p) video at the constant rate fps/1 in
// an MP4 file out, through FFmpeg's libx264 encoder and MP4 muxer.
//
//   open (path, size, fps, bitrate) -> write_frame ... -> finish
//                                                      -> discard (cancel)
//
// The file is written through the atomic writer (platform/replace_file.h):
// under a new temporary name beside the target, never through a link, and
// renamed over the target only when finish succeeds, so a failed open, a
// failed finish or a discard leaves whatever file was at the target untouched.
// Every failure is kept as a short text in last_error(); step failures read
// "<step> failed (0xXXXXXXXX)" with FFmpeg's error code. Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/replace_file.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// Time stamps in units of 100 ns: frame n starts at n x 10,000,000 / fps and
// lasts up to the start of frame n + 1, so durations add up to whole seconds
// (at 30 fps: 333333, 333333, 333334, ...). fps is taken as at least 1.
int64_t video_frame_time(uint64_t frame, int32_t fps);
int64_t video_frame_duration(uint64_t frame, int32_t fps);
// The automatic bitrate: 0.2 bits per pixel per frame, held to
// 2,000,000 .. 80,000,000 bits per second.
int64_t automatic_video_bitrate(int32_t width, int32_t height, int32_t fps);

// Whether an H.264 encoder (libx264) is registered; asked once per process.
bool h264_encoder_available();

class MfVideoWriter {
public:
    MfVideoWriter() = default;
    MfVideoWriter(const MfVideoWriter&) = delete;
    MfVideoWriter& operator=(const MfVideoWriter&) = delete;
    // An open writer is finished, so an abandoned render still leaves a
    // playable file.
    ~MfVideoWriter();

    // Opens the video: width and height are rounded down to even, fps is at
    // least 1, bitrate 0 chooses automatic_video_bitrate. False with
    // last_error set when it cannot; nothing stays open then.
    bool open(const std::string& path, int32_t width, int32_t height, int32_t fps, int64_t bitrate);
    // width x height x 4 bytes of RGBA, rows top to bottom; alpha is
    // ignored. False when the writer is not open (last error unchanged) or
    // the encoder refused the frame.
    bool write_frame(const uint8_t* rgba);
    // Flushes the encoder, completes the file and moves it onto the target.
    // True when nothing has failed; finishing again changes nothing.
    bool finish();
    // Closes without completing and deletes the new file; the target keeps
    // what it held before open.
    void discard();

    bool is_open() const { return format_ != nullptr; }
    const std::string& last_error() const { return last_error_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t fps() const { return fps_; }
    int64_t bitrate() const { return bitrate_; }
    uint64_t frames_written() const { return frames_written_; }
    // Where the frames go until finish: a name beside the target.
    const std::string& temporary_path() const { return temp_path_; }

    // The encoder open asks for; a test names one that does not exist to
    // make the encoder set-up fail.
    std::string encoder_name = "libx264";

private:
    bool fail(const char* step, int code);
    bool drain(bool flushing);
    void close();  // frees everything; an uncommitted temporary file is removed

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    bool file_open_ = false;
    std::unique_ptr<ReplacingFile> file_;  // the temporary file the muxer writes into
    std::string path_;
    std::string temp_path_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t fps_ = 30;
    int64_t bitrate_ = 0;
    uint64_t frames_written_ = 0;
    std::string last_error_;
};
