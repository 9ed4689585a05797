#include "media/video_writer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <cerrno>

#include "platform/replace_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int64_t kUnitsPerSecond = 10000000;  // 100 ns
const AVRational kUnitTimeBase{1, int(kUnitsPerSecond)};

std::string failure_text(const char* step, int code) {
    char text[160];
    std::snprintf(text, sizeof text, "%s failed (0x%08lX)", step, static_cast<unsigned long>(static_cast<uint32_t>(code)));
    return text;
}

// The muxer's output: the atomic writer's temporary file, written and seeked
// directly (the MP4 muxer goes back to fill in sizes).
#if LIBAVFORMAT_VERSION_MAJOR >= 61
int write_to_file(void* opaque, const uint8_t* data, int size) {
#else
int write_to_file(void* opaque, uint8_t* data, int size) {
#endif
    ReplacingFile& f = *static_cast<ReplacingFile*>(opaque);
    if (size <= 0) return 0;
    if (std::fwrite(data, 1, size_t(size), f.file) != size_t(size)) {
        f.write_failed = true;
        return AVERROR(EIO);
    }
    return size;
}

int64_t seek_in_file(void* opaque, int64_t offset, int whence) {
    ReplacingFile& f = *static_cast<ReplacingFile*>(opaque);
    if (whence & AVSEEK_SIZE) {
        const off_t at = ftello(f.file);
        if (at < 0 || fseeko(f.file, 0, SEEK_END) != 0) return AVERROR(EIO);
        const off_t size = ftello(f.file);
        if (fseeko(f.file, at, SEEK_SET) != 0) return AVERROR(EIO);
        return size;
    }
    whence &= ~AVSEEK_FORCE;
    if (fseeko(f.file, off_t(offset), whence) != 0) return AVERROR(EIO);
    return ftello(f.file);
}

constexpr int kIoBufferSize = 1 << 16;

}  // namespace

int64_t video_frame_time(uint64_t frame, int32_t fps) {
    return int64_t(frame) * kUnitsPerSecond / std::max(1, fps);
}

int64_t video_frame_duration(uint64_t frame, int32_t fps) {
    return (int64_t(frame) * kUnitsPerSecond + kUnitsPerSecond) / std::max(1, fps) - video_frame_time(frame, fps);
}

int64_t automatic_video_bitrate(int32_t width, int32_t height, int32_t fps) {
    const double bits = double(width) * 0.2 * double(height) * double(fps);
    return int64_t(std::clamp(bits, 2000000.0, 80000000.0));
}

bool h264_encoder_available() {
    static const bool available = avcodec_find_encoder_by_name("libx264") != nullptr;
    return available;
}

MfVideoWriter::~MfVideoWriter() {
    if (is_open()) finish();
    close();
}

// The first failure since open is the one kept.
bool MfVideoWriter::fail(const char* step, int code) {
    if (last_error_.empty()) last_error_ = failure_text(step, code);
    return false;
}

void MfVideoWriter::close() {
    if (format_ && format_->pb) {
        av_freep(&format_->pb->buffer);
        avio_context_free(&format_->pb);
    }
    file_open_ = false;
    if (format_) avformat_free_context(format_);
    format_ = nullptr;
    stream_ = nullptr;
    avcodec_free_context(&codec_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    // Dropping an uncommitted temporary file removes it; a committed one is
    // the target by now.
    file_.reset();
    temp_path_.clear();
}

bool MfVideoWriter::open(const std::string& path, int32_t width, int32_t height, int32_t fps, int64_t bitrate) {
    close();
    last_error_.clear();
    av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics stay off the program's output
    width_ = width & ~1;
    height_ = height & ~1;
    fps_ = std::max(1, fps);
    frames_written_ = 0;
    if (width_ < 1 || height_ < 1) {
        last_error_ = "bad video size";
        return false;
    }
    bitrate_ = bitrate > 0 ? bitrate : automatic_video_bitrate(width_, height_, fps_);
    path_ = path;
    // Beside the target, so the final rename stays on one file system.
    file_ = std::make_unique<ReplacingFile>();
    std::string error;
    if (!open_replacing_file(*file_, path, error)) {
        file_.reset();
        last_error_ = error;
        return false;
    }
    temp_path_ = file_->temp;

    int r = avformat_alloc_output_context2(&format_, nullptr, "mp4", path.c_str());
    if (r < 0 || !format_) {
        format_ = nullptr;
        close();
        return fail("MP4 muxer set-up", r < 0 ? r : AVERROR(ENOMEM));
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    format_->pb = buffer ? avio_alloc_context(buffer, kIoBufferSize, 1, file_.get(), nullptr, write_to_file, seek_in_file)
                         : nullptr;
    if (!format_->pb) {
        av_free(buffer);
        close();
        return fail("opening the MP4 file", AVERROR(ENOMEM));
    }
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    file_open_ = true;

    const AVCodec* encoder = avcodec_find_encoder_by_name(encoder_name.c_str());
    if (!encoder) {
        close();
        last_error_ = "no H.264 encoder (libx264) is available - choose PNG sequence";
        return false;
    }
    stream_ = avformat_new_stream(format_, nullptr);
    codec_ = avcodec_alloc_context3(encoder);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!stream_ || !codec_ || !frame_ || !packet_) {
        close();
        return fail("H.264 encoder set-up", AVERROR(ENOMEM));
    }
    codec_->width = width_;
    codec_->height = height_;
    codec_->time_base = AVRational{1, fps_};
    codec_->framerate = AVRational{fps_, 1};
    codec_->sample_aspect_ratio = AVRational{1, 1};
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    codec_->bit_rate = bitrate_;
    codec_->profile = FF_PROFILE_H264_HIGH;
    codec_->field_order = AV_FIELD_PROGRESSIVE;
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "profile", "high", 0);
    r = avcodec_open2(codec_, encoder, &options);
    av_dict_free(&options);
    if (r >= 0) r = avcodec_parameters_from_context(stream_->codecpar, codec_);
    if (r >= 0) {
        stream_->time_base = codec_->time_base;
        stream_->avg_frame_rate = codec_->framerate;
        stream_->r_frame_rate = codec_->framerate;
        stream_->sample_aspect_ratio = codec_->sample_aspect_ratio;
        r = avformat_write_header(format_, nullptr);
    }
    if (r >= 0) {
        frame_->format = codec_->pix_fmt;
        frame_->width = width_;
        frame_->height = height_;
        r = av_frame_get_buffer(frame_, 0);
    }
    if (r < 0) {
        close();
        return fail("H.264 encoder set-up", r);
    }
    scaler_ = sws_getContext(width_, height_, AV_PIX_FMT_RGBA, width_, height_, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                             nullptr, nullptr, nullptr);
    if (!scaler_) {
        close();
        return fail("H.264 encoder set-up", AVERROR(EINVAL));
    }
    return true;
}

// Moves every packet the encoder has ready into the file. Each packet's
// duration is set in 100-ns units before its stamps are rescaled into the
// stream's time base.
bool MfVideoWriter::drain(bool flushing) {
    for (;;) {
        int r = avcodec_receive_packet(codec_, packet_);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return fail(flushing ? "finishing the MP4" : "encoding a frame", r);
        // Encoder stamps count frames; decode stamps may start below zero.
        const int64_t index = packet_->pts;
        const auto units = [this](int64_t n) {
            return n >= 0 ? video_frame_time(uint64_t(n), fps_) : -video_frame_time(uint64_t(-n), fps_);
        };
        packet_->pts = units(index);
        packet_->dts = units(packet_->dts);
        packet_->duration = video_frame_duration(uint64_t(std::max<int64_t>(index, 0)), fps_);
        av_packet_rescale_ts(packet_, kUnitTimeBase, stream_->time_base);
        packet_->stream_index = stream_->index;
        r = av_interleaved_write_frame(format_, packet_);  // takes the packet's data
        if (r < 0) return fail(flushing ? "finishing the MP4" : "encoding a frame", r);
    }
}

bool MfVideoWriter::write_frame(const uint8_t* rgba) {
    if (!is_open() || !rgba) return false;
    int r = av_frame_make_writable(frame_);
    if (r < 0) return fail("encoding a frame", r);
    const uint8_t* src[1] = {rgba};
    const int stride[1] = {width_ * 4};
    sws_scale(scaler_, src, stride, 0, height_, frame_->data, frame_->linesize);
    frame_->pts = int64_t(frames_written_);
    r = avcodec_send_frame(codec_, frame_);
    if (r < 0) return fail("encoding a frame", r);
    if (!drain(false)) return false;
    ++frames_written_;
    return true;
}

bool MfVideoWriter::finish() {
    if (!is_open()) return last_error_.empty() && !path_.empty();
    // A frame that failed earlier still leaves a playable file of the frames
    // before it; only the first failure is kept.
    const auto finish_failed = [this](int code) { return fail("finishing the MP4", code); };
    int r = avcodec_send_frame(codec_, nullptr);
    bool complete = r >= 0 ? drain(true) : finish_failed(r);
    if (complete) {
        r = av_write_trailer(format_);
        if (r < 0) complete = finish_failed(r);
    }
    avio_flush(format_->pb);
    if (format_->pb->error < 0 && complete) complete = finish_failed(format_->pb->error);
    file_open_ = false;
    if (complete) {
        std::string error;
        if (commit_replacing_file(*file_, error)) temp_path_.clear();  // now the target
        else if (last_error_.empty()) last_error_ = error;
    }
    close();
    return last_error_.empty();
}

void MfVideoWriter::discard() { close(); }
