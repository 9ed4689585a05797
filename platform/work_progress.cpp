#include "platform/work_progress.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/log.h"

WorkProgress work_progress;

void begin_work(const std::string& tag, const std::string& title, uint64_t total, const std::string& unit,
                double now, std::function<void()> cancel) {
    work_progress = WorkProgress{true, tag, title, unit, 0, total, now, now, std::move(cancel)};
}

void advance_work(uint64_t done, double now) {
    WorkProgress& p = work_progress;
    if (!p.active) return;
    p.done = done;
    if (!work_line_due(p, now)) return;
    p.last_line = now;
    log_line(work_progress_line(p, now));
}

void end_work() { work_progress = WorkProgress{}; }

double work_seconds_left(const WorkProgress& p, double now) {
    if (p.done == 0 || p.total == 0) return -1.0;
    const double elapsed = std::max(now - p.start, 0.0);
    const uint64_t left = p.total > p.done ? p.total - p.done : 0;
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
    begin_work(tag, title, n, unit, clock());
    const size_t slice = std::max<size_t>(n / 100, 1);
    for (size_t begin = 0; begin < n; begin += slice) {
        const size_t end = std::min(n, begin + slice);
        body(begin, end);
        advance_work(end, clock());
    }
    end_work();
}
