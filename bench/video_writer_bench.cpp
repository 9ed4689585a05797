// The MP4 writer's encoding speed: 300 frames of 1920 x 1080 RGBA through
// MfVideoWriter against the same frames piped into the ffmpeg command with
// the same encoder, profile, pixel format, rate and bitrate. Both read the
// frames from memory. Not a CI gate: run it by hand.
//
//   video_writer_bench [scratch-dir] [frames]     (default: /tmp, 300)

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "media/video_writer.h"
#include "bench/machine_load.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The size and rate are shared by both runs: the writer gets them in open, ffmpeg on its command
// line.
constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;
// One RGBA frame is 1920 * 1080 * 4 = 8,294,400 bytes, so 30 of them take about 249 MB where 300
// would take about 2.5 GB. Both runs pick frame i % kDistinct, so frame 31 shows picture 1 again.
constexpr int kDistinct = 30;  // frames generated, then repeated

// Moving gradients with a little texture, so the encoder has real work.
std::vector<std::vector<uint8_t>> make_frames() {
    std::vector<std::vector<uint8_t>> frames(kDistinct);
    for (int n = 0; n < kDistinct; ++n) {
        std::vector<uint8_t>& px = frames[size_t(n)];
        px.resize(size_t(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = &px[(size_t(y) * kWidth + size_t(x)) * 4];
                // Red and green drift with n and wrap at 256: at x = 1919, n = 29 red is 2151 / 4
                // = 537, stored as 25. Each frame moves red on by two levels. Blue does not depend
                // on n; it is a fixed texture between 100 and 131.
                p[0] = uint8_t((x + n * 8) / 4);
                p[1] = uint8_t((y + n * 4) / 3);
                p[2] = uint8_t(((x ^ y) & 31) + 100);
                p[3] = 255;
            }
    }
    return frames;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The ffmpeg command reading raw RGBA from a pipe; its time in seconds, or
// a negative number when it failed.
double run_ffmpeg(const std::vector<std::vector<uint8_t>>& frames, int count, const std::string& out) {
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) return -1.0;
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string rate = std::to_string(kFps);
    const std::string bitrate = std::to_string(automatic_video_bitrate(kWidth, kHeight, kFps));
    std::vector<std::string> args = {"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba",
                                     "-s", size, "-r", rate, "-i", "-", "-c:v", "libx264", "-profile:v", "high",
                                     "-pix_fmt", "yuv420p", "-b:v", bitrate, "-f", "mp4", out};
    // These pointers lead into the strings of args, so args must stay unchanged until execv has
    // run. The null entry marks the end of the list for execv.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The clock starts before the fork, so the time ffmpeg needs to start up counts towards its
    // result.
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fd[0], 0);
        close(pipe_fd[0]);
        // The child has to drop its own copy of the write end. Otherwise ffmpeg would itself hold
        // the pipe open and never see the end of its input.
        close(pipe_fd[1]);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit leaves without flushing the stdio buffers copied
        // from the parent, and the nonzero 127 makes the caller return -1.0.
        _exit(127);
    }
    close(pipe_fd[0]);
    for (int i = 0; i < count; ++i) {
        const std::vector<uint8_t>& f = frames[size_t(i % kDistinct)];
        size_t done = 0;
        // A write to a pipe may take only part of a frame, so the loop continues from the bytes
        // already accepted. A full pipe blocks the write, which paces this side to ffmpeg's
        // reading.
        while (done < f.size()) {
            const ssize_t n = write(pipe_fd[1], f.data() + done, f.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
    }
    // Closing the last write end is what tells ffmpeg that the input is over. It must come before
    // waitpid, or both processes would wait for each other.
    close(pipe_fd[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Taken after the child has exited, so encoding the last frames and completing the MP4 are
    // included, as finish is in the writer's time.
    const double t = seconds_since(t0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
    report_machine_load("video");
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int count = argc > 2 ? std::atoi(argv[2]) : 300;
    // Made before either clock starts, so generating the pictures counts for neither side.
    const auto frames = make_frames();
    const std::string ours = (dir / "video_writer_bench_ours.mp4").string();
    const std::string theirs = (dir / "video_writer_bench_ffmpeg.mp4").string();

    const auto t0 = Clock::now();
    MfVideoWriter writer;
    if (!writer.open(ours, kWidth, kHeight, kFps, 0)) {
        std::fprintf(stderr, "open failed: %s\n", writer.last_error().c_str());
        return 1;
    }
    for (int i = 0; i < count; ++i)
        if (!writer.write_frame(frames[size_t(i % kDistinct)].data())) {
            std::fprintf(stderr, "frame %d failed: %s\n", i, writer.last_error().c_str());
            return 1;
        }
    if (!writer.finish()) {
        std::fprintf(stderr, "finish failed: %s\n", writer.last_error().c_str());
        return 1;
    }
    const double ours_s = seconds_since(t0);
    const double theirs_s = run_ffmpeg(frames, count, theirs);
    if (theirs_s < 0.0) {
        std::fprintf(stderr, "the ffmpeg command failed\n");
        return 1;
    }
    // The ratio is the writer's time over ffmpeg's: 6 s against 4 s prints 1.50, and a value below
    // 1 means the writer was faster. The file sizes show whether both produced a similar amount of
    // data.
    std::printf("%d frames %dx%d: MfVideoWriter %.2f s (%s bytes), ffmpeg %.2f s (%s bytes), ratio %.2f\n", count,
                kWidth, kHeight, ours_s, std::to_string(fs::file_size(ours)).c_str(), theirs_s,
                std::to_string(fs::file_size(theirs)).c_str(), ours_s / theirs_s);
    fs::remove(ours);
    fs::remove(theirs);
    return 0;
}
