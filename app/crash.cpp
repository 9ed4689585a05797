/*
 * Saves a report and tells the user when the process dies from a fatal signal or an uncaught
 * exception. install_crash_handlers prepares paths, title and zone offset in fixed buffers,
 * because the heap may be unusable once a signal arrives. Both handlers call write_crash_report,
 * which admits one thread through crash_state, writes the dump, prints to stderr and shows the
 * dialog. The handler then ends the process through the default action. log_file_path has to be
 * set before the installation, which copies it.
 */
#include "app/crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <filesystem>
#include <string>
#include <typeinfo>

#include "app/command_line.h"
#include "app/log_routing.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/run_mode.h"
#include "platform/version.h"

extern char** environ;

namespace {

// A bounded text buffer filled without allocating (usable in the handler).
struct Text {
    // The buffer stays the caller's. cap includes the closing zero, so it must be at least 1.
    char* data;
    size_t cap;
    size_t len = 0;
    Text(char* d, size_t c) : data(d), cap(c) { data[0] = '\0'; }
    // Text that does not fit is cut without notice, and null adds nothing. The closing zero is
    // renewed each time, so data is a complete string after every call.
    Text& add(const char* s) {
        while (s && *s && len + 1 < cap) data[len++] = *s++;
        data[len] = '\0';
        return *this;
    }
    // Digits arise last first, so they are collected and then read backwards; dec(7, 2) gives
    // "07". The sign does not count towards width, which must not exceed the 24 digits of room.
    // Negating as unsigned keeps the smallest int64_t from overflowing.
    Text& dec(int64_t v, int width = 0) {
        char digits[24];
        int n = 0;
        bool negative = v < 0;
        uint64_t u = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        do { digits[n++] = static_cast<char>('0' + u % 10); u /= 10; } while (u);
        while (n < width) digits[n++] = '0';
        if (negative) add("-");
        char out[2] = {0, 0};
        while (n) { out[0] = digits[--n]; add(out); }
        return *this;
    }
    Text& hex(uintptr_t v) {
        add("0x");
        char digits[2 * sizeof v];
        int n = 0;
        do { digits[n++] = "0123456789abcdef"[v & 15]; v >>= 4; } while (v);
        char out[2] = {0, 0};
        while (n) { out[0] = digits[--n]; add(out); }
        return *this;
    }
};

const char* const kCrashTitle = "KORVAN stopped unexpectedly";
const int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// Prepared at install time.
char crash_dir[4096];
char log_path[4096];
char zenity_path[4096];
char title_arg[128];
int64_t utc_offset = 0;  // the zone's offset when the handlers were installed
alignas(16) char alt_stack[64 * 1024];

// 0 untouched, 1 a thread is writing the report, 2 the report is done.
std::atomic<int> crash_state{0};
// Tells a crash inside the report, on the same thread, from a crash on another thread.
std::atomic<long> crash_owner{0};
// Filled in the handler; static so that nothing large sits on the alternate stack.
char report_path[4200];
// The sizes build on each other: text_arg has room for a full message behind "--text=", and line
// for a full message with the title around it. Enlarge them together, or the end is cut off.
char message[9000];
char text_arg[9100];
char line[9200];
char exception_type[256];  // set by the terminate handler before the report

long thread_id() { return syscall(SYS_gettid); }

// Carries on after a short write or an interruption and gives up on other errors, as there is
// nowhere left to report them.
void write_all(int fd, const char* s, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

// Same loop as write_all, but it tells whether everything went out, so that a partial report is
// not announced as saved.
bool write_text(int fd, const char* s) {
    size_t n = strlen(s);
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        s += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// mkdir -p on a copy of the path.
void make_dirs(const char* path) {
    char buf[sizeof crash_dir];
    size_t n = strlen(path);
    if (n == 0 || n >= sizeof buf) return;
    memcpy(buf, path, n + 1);
    // Starts at 1 so that a leading slash does not yield an empty name. Results of mkdir are
    // ignored: a folder that exists already is an error too, and a real failure shows when the
    // report is opened.
    for (size_t i = 1; i < n; ++i)
        if (buf[i] == '/') {
            buf[i] = '\0';
            mkdir(buf, 0755);
            buf[i] = '/';
        }
    mkdir(buf, 0755);
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGABRT: return "SIGABRT";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        default: return "signal";
    }
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(int64_t z, int64_t& y, int& m, int& d) {
    // Counts from 1 March of year 0, which puts the leap day at the end of a year. Day 0 becomes
    // 719468: era 4, year 369 of the era, day 306, mp 10, and so 1 January 1970.
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March, so 10 and 11 are January and February, which belong to the next
    // calendar year.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

void local_parts(int64_t utc_seconds, int64_t offset, int64_t& y, int& mo, int& d, int& h, int& mi, int& s) {
    int64_t t = utc_seconds + offset;
    // Rounds down for times before 1970 as well: t = -1 gives day -1 and rest 86399, which is
    // 23:59:59.
    int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    int64_t rest = t - days * 86400;
    civil_from_days(days, y, mo, d);
    h = static_cast<int>(rest / 3600);
    mi = static_cast<int>(rest / 60 % 60);
    s = static_cast<int>(rest % 60);
}

void show_crash_message(const char* text) {
    // A batch run must not wait for somebody to close a dialog.
    if (batch_mode || zenity_path[0] == '\0') return;
    Text arg(text_arg, sizeof text_arg);
    arg.add("--text=").add(text);
    // execve takes non-const strings, hence the local arrays.
    char no_markup[] = "--no-markup", error[] = "--error", name[] = "zenity";
    char* argv[] = {name, error, no_markup, title_arg, text_arg, nullptr};
    pid_t child = fork();
    if (child == 0) {
        execve(zenity_path, argv, environ);
        // Reached only if execve fails. _exit skips the exit handlers the child inherited from the
        // crashed process.
        _exit(127);
    }
    if (child > 0) {
        int status = 0;
        // Holds the crashed process until the user closes the dialog.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    }
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
    bool from_fault = info && info->si_code > 0;  // raised by the hardware, not sent
    write_crash_report(sig, from_fault, from_fault ? info->si_addr : nullptr);
    // End by the signal's default action, so the exit status names it.
    signal(sig, SIG_DFL);
    // The signal is blocked while its handler runs, so this one is delivered on return and then
    // ends the process.
    raise(sig);
}

void on_terminate() {
    // Only the exception's type: its message may carry the user's data.
    if (std::type_info* type = abi::__cxa_current_exception_type()) {
        int status = 0;
        char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        Text t(exception_type, sizeof exception_type);
        // If demangling fails, the raw type name is still better than none.
        t.add(status == 0 && readable ? readable : type->name());
        std::free(readable);
    }
    write_crash_report(0, false, nullptr);
    // Without this, abort() would enter on_fatal_signal.
    signal(SIGABRT, SIG_DFL);
    abort();
}

}  // namespace

// With a four-digit year the result is 15 characters and the closing zero, which fills out
// exactly; 0 with offset 0 gives "19700101-000000".
void format_crash_stamp(int64_t utc_seconds, int64_t utc_offset_seconds, char out[16]) {
    int64_t y;
    int mo, d, h, mi, s;
    local_parts(utc_seconds, utc_offset_seconds, y, mo, d, h, mi, s);
    Text t(out, 16);
    t.dec(y, 4).dec(mo, 2).dec(d, 2).add("-").dec(h, 2).dec(mi, 2).dec(s, 2);
}

// A null dump_path leaves out the paragraph about the saved report. Returns the length without the
// closing zero.
size_t format_crash_message(char* out, size_t cap, const char* dump_path, const char* log, bool batch_run) {
    Text t(out, cap);
    t.add("Sorry - KORVAN hit a problem and has to close.\n\n");
    if (dump_path) t.add("A crash report was saved:\n").add(dump_path).add("\n\n");
    t.add("Please send it with the log (").add(log).add(") to support.");
    // A batch run keeps no autosave.
    if (!batch_run) t.add("\nYour last autosave will be offered the next time KORVAN starts.");
    return t.len;
}

// sig 0 stands for std::terminate. Returns true for the call that did the reporting, even if no
// dump could be saved.
bool write_crash_report(int sig, bool has_address, const void* fault_address) {
    long self = thread_id();
    int expected = 0;
    // On failure, expected receives the current state, which the next test reads.
    if (!crash_state.compare_exchange_strong(expected, 1)) {
        // A crash inside the report itself, or after it: end without a second one.
        if (expected == 2 || crash_owner.load() == self) return false;
        // Another thread writes the report and then ends the process.
        for (;;) pause();
    }
    crash_owner.store(self);

    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    char stamp[16];
    format_crash_stamp(now.tv_sec, utc_offset, stamp);
    make_dirs(crash_dir);
    Text path(report_path, sizeof report_path);
    path.add(crash_dir).add("/korvan-").add(stamp).add(".dmp");

    bool saved = false;
    int fd = open(report_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        int64_t y;
        int mo, d, h, mi, s;
        local_parts(now.tv_sec, utc_offset, y, mo, d, h, mi, s);
        Text r(line, sizeof line);
        r.add("KORVAN crash report\nversion: ").add(korvan_version).add("\ntime: ");
        r.dec(y, 4).add("-").dec(mo, 2).add("-").dec(d, 2).add(" ").dec(h, 2).add(":").dec(mi, 2).add(":").dec(s, 2);
        // The sign is printed apart from the amount: -12600 seconds becomes "-03:30".
        r.add(" (UTC").add(utc_offset < 0 ? "-" : "+").dec((utc_offset < 0 ? -utc_offset : utc_offset) / 3600, 2);
        r.add(":").dec((utc_offset < 0 ? -utc_offset : utc_offset) / 60 % 60, 2).add(")\n");
        if (sig == 0) {
            r.add("cause: std::terminate\n");
            if (exception_type[0]) r.add("exception: ").add(exception_type).add("\n");
        } else {
            r.add("signal: ").dec(sig).add(" (").add(signal_name(sig)).add(")\n");
            r.add("address: ");
            if (has_address) r.hex(reinterpret_cast<uintptr_t>(fault_address)).add("\n");
            else r.add("none (the signal was sent, not raised by a fault)\n");
        }
        r.add("process: ").dec(getpid()).add("\nthread: ").dec(self).add("\nbacktrace:\n");
        // The header goes out before the backtrace, so it is already in the file if walking the
        // damaged stack crashes again.
        saved = write_text(fd, line);
        void* frames[64];
        int count = backtrace(frames, 64);
        // Writes straight to the file; backtrace_symbols would allocate its result.
        backtrace_symbols_fd(frames, count, fd);
        // close() comes first in the expression so that it runs even when the write failed.
        saved = (close(fd) == 0) && saved;
    }

    // Reuses the header's buffer, which has been written out by now.
    Text l(line, sizeof line);
    l.add("[crash] ").add(saved ? "dump saved: " : "no dump").add(saved ? report_path : "").add("\n");
    write_all(STDERR_FILENO, line, l.len);
    format_crash_message(message, sizeof message, saved ? report_path : nullptr, log_path, batch_mode);
    Text m(line, sizeof line);
    m.add("[").add(kCrashTitle).add("] ").add(message).add("\n");
    write_all(STDERR_FILENO, line, m.len);
    fsync(STDERR_FILENO);
    show_crash_message(message);
    // Set after the dialog, so other crashing threads wait while it is open. From here on a new
    // crash ends the process at once.
    crash_state.store(2);
    return true;
}

void install_crash_handlers() {
    auto copy = [](char* out, size_t cap, const std::string& s) {
        size_t n = s.size() < cap - 1 ? s.size() : cap - 1;
        memcpy(out, s.data(), n);
        out[n] = '\0';
    };
    copy(crash_dir, sizeof crash_dir, (std::filesystem::path(app_data_dir()) / "crashes").string());
    copy(log_path, sizeof log_path, log_file_path);
    // An empty path turns the dialog off.
    copy(zenity_path, sizeof zenity_path, find_program("zenity"));
    copy(title_arg, sizeof title_arg, std::string("--title=") + kCrashTitle);
    time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local)) utc_offset = local.tm_gmtoff;

    // backtrace() loads its unwinder on first use; do that now, not in the handler.
    void* warm[4];
    backtrace(warm, 4);

    stack_t ss {};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    sigaltstack(&ss, nullptr);  // a stack overflow still gets its report
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // The other fatal signals stay deliverable during the handler, so an abort inside the report
    // reaches the owner check and ends the process.
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
    std::set_terminate(on_terminate);
}
