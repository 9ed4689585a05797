#include "platform/work_progress.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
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

// The box of work that holds the main thread is drawn through the window's
// hook, ten times a second at most and not before a tenth of a second has
// passed; work that runs a step per frame leaves it to the frames.
TEST(WorkProgress, BlockingWorkShowsItsBoxThroughTheHookTenTimesASecondAtMost) {
    std::vector<std::pair<double, BlockingFrame>> shown;
    double now = 0.0;
    show_blocking_work = [&](BlockingFrame frame) {
        EXPECT_EQ(work_progress.active, frame != BlockingFrame::ended);
        shown.push_back({now, frame});
    };
    testing::internal::CaptureStdout();
    run_in_slices("[clash]", "Checking", 200, "pairs", [&] { return now; },
                  [&](size_t, size_t) { now += 0.025; });  // 100 slices over 2.5 s
    testing::internal::GetCapturedStdout();
    ASSERT_GE(shown.size(), 21u);
    EXPECT_LE(shown.size(), 26u);
    EXPECT_GE(shown.front().first, 0.1);
    EXPECT_EQ(shown.front().second, BlockingFrame::first);
    EXPECT_EQ(shown.back().second, BlockingFrame::ended) << "the window lets go of what it kept for the box";
    for (size_t i = 1; i + 1 < shown.size(); ++i) {
        EXPECT_EQ(shown[i].second, BlockingFrame::next) << i;
        EXPECT_GE(shown[i].first - shown[i - 1].first, 0.1 - 1e-9) << i;
    }

    shown.clear();
    begin_work("[video]", "Rendering v.mp4", 120, "frames", 0.0);
    testing::internal::CaptureStdout();
    for (uint64_t f = 1; f <= 120; ++f) advance_work(f, 0.05 * double(f));
    testing::internal::GetCapturedStdout();
    end_work();
    EXPECT_TRUE(shown.empty()) << "a frame-stepped job's box is drawn by the frames themselves";
    show_blocking_work = nullptr;
}

// Items that all run at once are counted as they finish: the lines and the
// box follow the count, and the work ends when the items have.
TEST(WorkProgress, WatchedWorkReportsTheItemsFinishedSoFar) {
    double now = 0.0;
    std::vector<uint64_t> shown_done;
    show_blocking_work = [&](BlockingFrame frame) {
        if (frame != BlockingFrame::ended) shown_done.push_back(work_progress.done);
    };
    // Each look at the clock is half a second later; every second look lets
    // one more item finish and waits until it has.
    std::atomic<uint64_t> looks{0}, finished{0};
    testing::internal::CaptureStdout();
    run_watched("[clash]", "Checking", 4, "pairs", [&] {
        now += 0.5;
        const uint64_t due = std::min<uint64_t>(++looks / 2, 4);
        while (finished.load() < due) std::this_thread::yield();
        return now;
    }, [&] {
        for (uint64_t i = 1; i <= 4; ++i) {
            while (looks.load() < 2 * i) std::this_thread::yield();
            finished.store(i);
        }
    }, [&] { return finished.load(); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(work_progress.active);
    EXPECT_EQ(out.rfind("[clash] 1 / 4 pairs, 3 s left\n[clash] 2 / 4 pairs, 2 s left\n", 0), 0u) << out;
    ASSERT_FALSE(shown_done.empty());
    EXPECT_TRUE(std::is_sorted(shown_done.begin(), shown_done.end()));
    EXPECT_LE(shown_done.back(), 4u);
    show_blocking_work = nullptr;

    EXPECT_THROW(run_watched("[clash]", "Checking", 1, "pairs", [&] { return now; },
                             [] { throw std::runtime_error("no tree"); }, [] { return uint64_t(0); }),
                 std::runtime_error);
    EXPECT_FALSE(work_progress.active);
}
