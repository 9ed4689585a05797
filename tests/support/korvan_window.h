#pragma once
// The window of a korvan process started by a test, once it shows what the
// test waits for. Header-only.

#include <string>

#include "tests/support/desktop_run.h"
#include "tests/support/x11_windows.h"
#include "tests/support/xwindow.h"

// The process's top-level window once its title holds the text and a
// capture of it succeeds; 0 when that did not happen within the seconds.
inline unsigned long wait_for_titled_window(XDisplay& x, int pid, const std::string& text, double seconds) {
    unsigned long w = 0;
    const bool shown = wait_until([&] {
        if (!w) w = x.window_of(pid);
        return w != 0 && window_title(w).find(text) != std::string::npos && capture_window(w).width > 0;
    }, seconds);
    return shown ? w : 0;
}
