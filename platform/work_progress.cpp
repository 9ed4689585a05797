/*
 * Keeps one global record of the work in progress and turns each advance of it into console lines
 * and redraws of the box. Beginning fills the record, advancing compares the caller's clock with
 * the last line and the last drawing, and ending resets it. The two runners wrap that sequence:
 * run_in_slices advances between slices on the calling thread, while run_watched polls a count as
 * a worker thread runs the body.
 */
#include "platform/work_progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <thread>
#include <utility>

#include "platform/log.h"

WorkProgress work_progress;
std::function<void(BlockingFrame)> show_blocking_work;

void begin_work(const std::string& tag, const std::string& title, uint64_t total, const std::string& unit,
                double now, std::function<void()> cancel) {
    // The values follow the declaration order of WorkProgress. The last line is set to the start,
    // so the first line falls due a second later, and the fields left out return to their
    // defaults.
    work_progress = WorkProgress{true, tag, title, unit, 0, total, now, now, now, std::move(cancel)};
}

void begin_blocking_work(const std::string& tag, const std::string& title, uint64_t total, const std::string& unit,
                         double now) {
    begin_work(tag, title, total, unit, now);
    // Set after begin_work, which replaces the whole record and would clear it.
    work_progress.blocking = true;
}

void advance_work(uint64_t done, double now) {
    WorkProgress& p = work_progress;
    if (!p.active) return;
    p.done = done;
    p.now = now;
    if (work_line_due(p, now)) {
        p.last_line = now;
        log_line(work_progress_line(p, now));
    }
    // Until the box has been drawn the tenth of a second counts from the start, so work that ends
    // sooner never shows one.
    if (p.blocking && show_blocking_work && now - (p.shown ? p.last_shown : p.start) >= 0.1) {
        const BlockingFrame frame = p.shown ? BlockingFrame::next : BlockingFrame::first;
        p.shown = true;
        p.last_shown = now;
        show_blocking_work(frame);
    }
}

void end_work() {
    // Read before the reset clears it; the hook then finds the record already inactive.
    const bool shown = work_progress.blocking && work_progress.shown;
    work_progress = WorkProgress{};
    if (shown && show_blocking_work) show_blocking_work(BlockingFrame::ended);
}

double work_seconds_left(const WorkProgress& p, double now) {
    if (p.done == 0 || p.total == 0) return -1.0;
    const double elapsed = std::max(now - p.start, 0.0);
    // The count is unsigned, so a done beyond total would wrap to a huge remainder.
    const uint64_t left = p.total > p.done ? p.total - p.done : 0;
    // With 4 of 120 done after 1 s this is 1 / 4 * 116 = 29 s.
    return elapsed / double(p.done) * double(left);
}

std::string work_progress_line(const WorkProgress& p, double now) {
    std::string line = p.tag + " " + std::to_string(p.done) + " / " + std::to_string(p.total) + " " + p.unit + ", ";
    const double left = work_seconds_left(p, now);
    if (left < 0.0) return line + "time left unknown";
    return line + std::to_string(static_cast<long long>(std::llround(left))) + " s left";
}

bool work_line_due(const WorkProgress& p, double now) { return p.active && now - p.last_line >= 1.0; }

void run_in_slices(const std::string& tag, const std::string& title, size_t n, const std::string& unit,
                   const std::function<double()>& clock, const std::function<void(size_t, size_t)>& body) {
    begin_blocking_work(tag, title, n, unit, clock());
    // 1000 items give slices of 10; fewer than 100 give slices of one, since a step of 0 would
    // never end the loop.
    const size_t slice = std::max<size_t>(n / 100, 1);
    for (size_t begin = 0; begin < n; begin += slice) {
        const size_t end = std::min(n, begin + slice);
        body(begin, end);
        advance_work(end, clock());
    }
    end_work();
}

void run_watched(const std::string& tag, const std::string& title, size_t n, const std::string& unit,
                 const std::function<double()>& clock, const std::function<void()>& body,
                 const std::function<uint64_t()>& done) {
    begin_blocking_work(tag, title, n, unit, clock());
    std::exception_ptr failure;
    std::promise<void> returned;
    std::future<void> returned_now = returned.get_future();
    std::thread worker([&] {
        try {
            body();
        } catch (...) {
            // An exception leaving a thread's function would terminate the program, so it is kept
            // here and read only after the join.
            failure = std::current_exception();
        }
        // Reached after a failure too, or the waiting loop would never end.
        returned.set_value();
    });
    // Short work (a clash re-run while a part is dragged) ends at once,
    // without waiting for the next look.
    while (returned_now.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        const double now = clock();
        advance_work(std::min<uint64_t>(done(), n), now);
    }
    worker.join();
    end_work();
    // Thrown last, once the thread is joined and the record reset.
    if (failure) std::rethrow_exception(failure);
}
