#pragma once
// The window of a korvan process started by a test, once it shows what the
// test waits for. Header-only.

#include <algorithm>
#include <cstdlib>
#include <string>

#include "tests/support/desktop_run.h"
#include "tests/support/x11_windows.h"
#include "tests/support/xdotool.h"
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

// The frame rate the window's title shows ("...  |  6.3 FPS"); 0 when it
// shows none.
inline double title_frame_rate(unsigned long w) {
    const std::string title = window_title(w);
    const size_t end = title.rfind(" FPS");
    if (end == std::string::npos) return 0.0;
    const size_t start = title.rfind(' ', end - 1);
    return start == std::string::npos ? 0.0 : std::atof(title.c_str() + start + 1);
}

// Waits for korvan to draw a few frames after an input event, at the rate
// its title shows: on a loaded machine a frame takes far longer than the
// fixed pause of `xdo`, and a click on a panel that the previous click opens
// would land before the panel is there.
inline void pause_frames(unsigned long w, int frames = 3) {
    const double fps = title_frame_rate(w);
    const int ms = fps > 0.0 ? int(1000.0 * frames / fps) : 500;
    // However slow the frames: a click pressed and released within one
    // frame never reaches the UI.
    pause_ms(std::clamp(ms, 150, 20000));
}

// Where the last two captures of a wait_for_still_window that did not come
// to rest differed.
inline std::string& window_unrest() {
    static std::string where;
    return where;
}

// Waits until two captures of the window a few frames apart are the same
// picture: the camera's glide has ended and nothing moves. False when that
// did not happen within the seconds; window_unrest() then says where the
// picture kept changing.
inline bool wait_for_still_window(unsigned long w, double seconds) {
    return wait_until([&] {
        const XWindowImage before = capture_window(w);
        pause_frames(w);
        const XWindowImage after = capture_window(w);
        if (before.width == 0 || before.width != after.width || before.height != after.height) {
            window_unrest() = "the window's size changed or it could not be captured";
            return false;
        }
        if (before.pixels == after.pixels) return true;
        int x0 = before.width, y0 = before.height, x1 = -1, y1 = -1, n = 0;
        for (int y = 0; y < before.height; ++y)
            for (int x = 0; x < before.width; ++x)
                if (before.pixel(x, y) != after.pixel(x, y)) {
                    ++n;
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
        window_unrest() = std::to_string(n) + " pixels changed within x " + std::to_string(x0) + " to " +
                          std::to_string(x1) + ", y " + std::to_string(y0) + " to " + std::to_string(y1);
        return false;
    }, seconds);
}

// Moves the pointer to (x, y) in the window.
inline void move_pointer(unsigned long w, int x, int y) {
    xdo({"mousemove", "--window", std::to_string(w), std::to_string(x), std::to_string(y)});
}

// A left click at (x, y) in the window, then a few frames' wait. The pointer
// comes to rest first, so the press lands where the UI already knows the
// pointer to be.
inline void click_at(unsigned long w, int x, int y) {
    move_pointer(w, x, y);
    xdo({"click", "1"});
    pause_frames(w);
}

// A left click at (x, y) whose effect the next step needs: the pointer rests
// there first (any hover highlight is drawn), then the click, then a wait
// until the window's picture has changed and come to rest. On a loaded
// machine the title's frame rate lags behind the real one, and a click sent
// after pause_frames alone can reach the program in the frame before the
// previous click's panel or tool is there. False when the picture did not
// change, or did not come to rest, within the seconds.
inline bool click_and_settle(unsigned long w, int x, int y, double seconds = 60) {
    move_pointer(w, x, y);
    if (!wait_for_still_window(w, seconds)) return false;
    const XWindowImage before = capture_window(w);
    xdo({"click", "1"});
    if (!wait_until([&] { return capture_window(w).pixels != before.pixels; }, seconds)) return false;
    return wait_for_still_window(w, seconds);
}
