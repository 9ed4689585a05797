#include "platform/work_progress.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Captures the lines advance_work logs.
std::vector<std::string> lines_logged(const std::vector<std::pair<uint64_t, double>>& steps) {
    testing::internal::CaptureStdout();
    for (const auto& [done, now] : steps) advance_work(done, now);
    const std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = out.find('\n'); end != std::string::npos; start = end + 1, end = out.find('\n', start))
        lines.push_back(out.substr(start, end - start));
    return lines;
}

}  // namespace

TEST(WorkProgress, AtMostOneLineASecondWithDoneTotalAndTheTimeLeft) {
    begin_work("[video]", "Rendering v.mp4", 120, "frames", 10.0);
    // Frames every 0.25 s: a line once a second, the time left from the pace.
    std::vector<std::pair<uint64_t, double>> steps;
    for (uint64_t f = 1; f <= 12; ++f) steps.push_back({f, 10.0 + 0.25 * double(f)});
    EXPECT_EQ(lines_logged(steps), (std::vector<std::string>{"[video] 4 / 120 frames, 29 s left",
                                                             "[video] 8 / 120 frames, 28 s left",
                                                             "[video] 12 / 120 frames, 27 s left"}));
    EXPECT_TRUE(work_progress.active);
    EXPECT_EQ(work_progress.done, 12u);
    end_work();
    EXPECT_FALSE(work_progress.active);
    EXPECT_TRUE(lines_logged({{13, 20.0}}).empty()) << "nothing once the work has ended";
}

TEST(WorkProgress, TheTimeLeftIsUnknownUntilSomethingIsDone) {
    begin_work("[clash]", "Checking", 10, "pairs", 0.0);
    EXPECT_LT(work_seconds_left(work_progress, 5.0), 0.0);
    EXPECT_EQ(work_progress_line(work_progress, 5.0), "[clash] 0 / 10 pairs, time left unknown");
    work_progress.done = 10;
    EXPECT_EQ(work_progress_line(work_progress, 5.0), "[clash] 10 / 10 pairs, 0 s left");
    end_work();
}
