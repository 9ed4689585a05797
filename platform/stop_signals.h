#pragma once
// SIGTERM and SIGINT (a desktop logging out, `kill PID`, Ctrl+C in the
// terminal) ask korvan to close, the way closing its window does. The
// handler only records the signal; the main loop reads it once a pass and
// shuts down in order. Installed before the audio layer starts, which would
// otherwise put handlers of its own there that queue a quit event nothing reads.

// Installs the handlers and tells the audio layer to leave the signals alone.
void install_stop_signal_handlers();

// The stop signal received so far (SIGTERM or SIGINT), or 0.
int stop_signal_received();

// "SIGTERM", "SIGINT", or "a stop signal".
const char* stop_signal_name(int signal);
