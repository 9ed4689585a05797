#pragma once
// Crash reports. A fatal signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) or
// a call of std::terminate writes a short text report into "crashes" in the
// data folder, named "korvan-<local time %Y%m%d-%H%M%S>.dmp": signal, fault
// address, backtrace, version and time. It holds no memory contents, so
// nothing of the scene, a session or its keys can leak into it. Then the log
// gets "[crash] dump saved: <path>" and the user the crash message, and the
// process ends by the signal's default action.
//
// Inside the signal handler only async-signal-safe calls run: everything that
// needs memory or locks (paths, the helper program, the clock's zone) is
// prepared by install_crash_handlers.

#include <cstddef>
#include <cstdint>

// Installs the handlers; call after the log routing, so the log path is known.
void install_crash_handlers();

// The report's file-name stamp of a time (seconds since the epoch) at a
// zone's offset from UTC: "YYYYmmdd-HHMMSS" and a terminating zero.
void format_crash_stamp(int64_t utc_seconds, int64_t utc_offset_seconds, char out[16]);

// The text of the crash message into out (capacity cap, always terminated);
// dump_path null when no report could be written, log_path empty without a
// log file. Only a run that is no batch run (which keeps no autosave) is told
// that its autosave will be offered. Returns the length.
size_t format_crash_message(char* out, size_t cap, const char* dump_path, const char* log_path, bool batch_run);

// Writes the report for a signal (0: std::terminate) as the handler does and
// tells the user; fault_address is the faulting address of a signal raised by
// a fault, has_address false for a signal sent by someone. Returns false when
// the report was already written (or is being written by this thread); a
// second thread that crashes meanwhile waits here for the process to end.
// The handler and the terminate handler call it; tests call it directly.
bool write_crash_report(int signal_number, bool has_address, const void* fault_address);
