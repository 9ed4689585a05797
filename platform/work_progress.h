#pragma once
// The progress of long work that runs on the main thread a step at a time
// (a video render, frame by frame): how much of it is done, reported on the
// console at most once a second as done / total and the time left, and
// shown in the window's progress box (app/ui/import_progress.h) while it
// runs. One piece of work at a time; a new start replaces the old.
//
//   begin_work -> advance_work ... -> end_work

#include <cstdint>
#include <functional>
#include <string>

struct WorkProgress {
    bool active = false;
    std::string tag;    // the log lines' tag, "[video]"
    std::string title;  // what the box says, "Rendering v.mp4"
    std::string unit;   // what is counted, "frames"
    uint64_t done = 0;
    uint64_t total = 0;
    double start = 0.0;      // seconds, on the caller's clock
    double last_line = 0.0;  // when the last console line was written
    double now = 0.0;        // the caller's clock at the start or the last advance
    std::function<void()> cancel;  // what the box's Cancel does; empty: no Cancel
    bool blocking = false;     // holds the main thread until it ends (run_in_slices)
    bool shown = false;        // show_blocking_work has drawn its box
    double last_shown = 0.0;   // when show_blocking_work last drew it
};
extern WorkProgress work_progress;

void begin_work(const std::string& tag, const std::string& title, uint64_t total, const std::string& unit,
                double now, std::function<void()> cancel = {});
// The same for work that holds the main thread until it ends: its box is
// shown through show_blocking_work (below).
void begin_blocking_work(const std::string& tag, const std::string& title, uint64_t total, const std::string& unit,
                         double now);
// Records how much is done; logs the progress line when a second has
// passed since the start or the last line.
void advance_work(uint64_t done, double now);
void end_work();

// Seconds left, from the pace so far; negative while nothing is done yet.
double work_seconds_left(const WorkProgress& p, double now);
// "<tag> <done> / <total> <unit>, <N> s left" ("time left unknown" before
// the first step is done).
std::string work_progress_line(const WorkProgress& p, double now);
// Whether advance_work at now logs a line.
bool work_line_due(const WorkProgress& p, double now);

// Work that blocks the main thread (a clash or deviation run over every
// point) reported as it goes: body(begin, end) runs over [0, n) in slices
// of about a hundredth each, in order, and the work advances after each.
// Begins and ends the work itself.
//
// No frame of the window is drawn while such work runs, so its box is shown
// through this hook, which the window sets at start-up: it draws one frame
// of its own with the box over the last picture. advance_work calls it
// (first, then next) once a tenth of a second has passed since the start or
// the last call, and end_work (ended) when it has been called for the work;
// empty (runs that draw nothing, tests): the console line only.
enum class BlockingFrame { first, next, ended };
extern std::function<void(BlockingFrame)> show_blocking_work;
void run_in_slices(const std::string& tag, const std::string& title, size_t n, const std::string& unit,
                   const std::function<double()>& clock, const std::function<void(size_t, size_t)>& body);
// The same for work that runs on a thread of its own (n items on the
// parallel workers all at once, which slices would hold back, or stages
// that tell their own fraction): body runs there while the calling thread
// advances the work every twentieth of a second by what done() says (at
// most n), until body returns. An exception of body is thrown again here.
void run_watched(const std::string& tag, const std::string& title, size_t n, const std::string& unit,
                 const std::function<double()>& clock, const std::function<void()>& body,
                 const std::function<uint64_t()>& done);
