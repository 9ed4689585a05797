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

TEST(WorkProgress, SlicedWorkCoversEveryItemOnceInOrderAndReportsAsItGoes) {
    double now = 0.0;
    std::vector<std::pair<size_t, size_t>> slices;
    testing::internal::CaptureStdout();
    run_in_slices("[clash]", "Checking", 1000, "points", [&] { return now; },
                  [&](size_t from, size_t to) {
                      slices.push_back({from, to});
                      now += 0.125;  // each slice takes an eighth of a second
                  });
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(slices.size(), 100u);
    size_t next = 0;
    for (const auto& [from, to] : slices) {
        EXPECT_EQ(from, next);
        next = to;
    }
    EXPECT_EQ(next, 1000u);
    EXPECT_EQ(out.rfind("[clash] 80 / 1000 points, 12 s left\n", 0), 0u) << out;
    size_t lines = 0;
    for (char c : out) lines += c == '\n';
    EXPECT_EQ(lines, 12u) << out;  // one a second over 12.5 seconds
    EXPECT_FALSE(work_progress.active);
    run_in_slices("[clash]", "Checking", 0, "points", [&] { return now; }, [&](size_t, size_t) { FAIL(); });
}
