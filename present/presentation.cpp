/*
 * Runs the slide show over the saved views. Entering clears the selection and hover, may make the
 * window borderless over its monitor, and shows a view; a per-frame tick then hides a resting
 * cursor and advances on a timer; leaving undoes the window and cursor changes. Steps, the timer
 * and entry all change views through go_to_view, which restarts the timer by stamping
 * last_view_time. The window geometry saved on entry lives in the shared presentation state, so
 * exit has to run before that state is reset.
 */
#include "present/presentation.h"

#include <algorithm>

#include <GLFW/glfw3.h>

#include "media/media.h"
#include "platform/main_window.h"
#include "present/camera_glide.h"
#include "present/saved_views.h"
#include "render/camera.h"
#include "render/mesh_passes.h"
#include "scene/selection.h"

PresentationState presentation;

namespace {
double window_clock() { return glfwGetTime(); }
}  // namespace

// A replaceable pointer, so that the idle and auto-advance times can be driven without real
// waiting.
double (*presentation_clock)() = window_clock;

const char* const kAutoAdvanceLabels[kAutoAdvanceChoices] = {"Manual", "Auto 5 s", "Auto 10 s", "Auto 20 s",
                                                             "Auto 30 s"};
const int32_t kAutoAdvanceSeconds[kAutoAdvanceChoices] = {0, 5, 10, 20, 30};

// A linear search whose result also indexes kAutoAdvanceLabels: 20 gives item 3, while an unlisted
// 7 falls back to item 0, Manual.
int auto_advance_item(int32_t seconds) {
    for (int i = 0; i < kAutoAdvanceChoices; ++i)
        if (kAutoAdvanceSeconds[i] == seconds) return i;
    return 0;
}

namespace {

// The index after (or before) the current one, wrapping; with no current
// view the first for a forward step and the last for a backward one.
int wrapped_target(int delta) {
    const int n = int(saved_views.size());
    // C++ keeps the sign of a remainder, hence the added n: with 3 views, index 0 and delta -1
    // give -1, then 2. The outer remainder brings a sum of n back to 0. Callers must rule out an
    // empty list, which would divide by zero.
    if (current_view_index >= 0) return (n + (current_view_index + delta) % n) % n;
    return delta < 1 ? n - 1 : 0;
}

// The window goes borderless over the monitor that holds its centre (the
// first monitor when none does), and only when it fits that monitor.
void make_window_full_screen(GLFWwindow* window) {
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetWindowPos(window, &x, &y);
    glfwGetWindowSize(window, &w, &h);
    presentation.saved_window_x = x;
    presentation.saved_window_y = y;
    presentation.saved_window_width = w;
    presentation.saved_window_height = h;

    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    if (!monitors || count < 1) return;
    GLFWmonitor* chosen = monitors[0];
    const int cx = x + w / 2, cy = y + h / 2;
    for (int i = 0; i < count; ++i) {
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        if (!mode) continue;
        int mx = 0, my = 0;
        glfwGetMonitorPos(monitors[i], &mx, &my);
        // Half-open ranges, so a centre on the edge shared by two adjoining monitors belongs to
        // just one of them.
        if (cx >= mx && cx < mx + mode->width && cy >= my && cy < my + mode->height) {
            chosen = monitors[i];
            break;
        }
    }
    const GLFWvidmode* mode = glfwGetVideoMode(chosen);
    if (!mode || w > mode->width || h > mode->height) return;  // larger than the screen: left alone
    int mx = 0, my = 0;
    glfwGetMonitorPos(chosen, &mx, &my);
    // Read before the restore below, which clears the maximized attribute.
    presentation.was_maximized = glfwGetWindowAttrib(window, GLFW_MAXIMIZED) == GLFW_TRUE;
    if (presentation.was_maximized) glfwRestoreWindow(window);
    glfwSetWindowAttrib(window, GLFW_DECORATED, GLFW_FALSE);
    glfwSetWindowPos(window, mx, my);
    glfwSetWindowSize(window, mode->width, mode->height);
    // Set only here, so after either early return the exit code leaves the window alone.
    presentation.window_changed = true;
}

}  // namespace

void go_to_view(int index) {
    const int n = int(saved_views.size());
    if (n == 0) return;
    index = std::clamp(index, 0, n - 1);
    current_view_index = index;
    apply_saved_view(saved_views[size_t(index)]);
    selection = ItemRef{};
    presentation.last_view_time = presentation_clock();
}

void enter_presentation_mode() {
    // A second entry would save the full-screen geometry over the user's own.
    if (presentation.on) return;
    if (saved_view_hooks.reset_interaction_state) saved_view_hooks.reset_interaction_state();
    selection = ItemRef{};
    hovered_model = hovered_node = -1;
    end_camera_drag(main_camera);

    const double now = presentation_clock();
    presentation.on = true;
    // Both times start at now; an old cursor time would hide the cursor on the first tick.
    presentation.last_view_time = presentation.last_cursor_move_time = now;
    presentation.window_changed = false;
    if (presentation.fullscreen && main_window) make_window_full_screen(main_window);
    // With no current view the index is -1, which max turns into the first view.
    if (!saved_views.empty()) go_to_view(std::max(current_view_index, 0));
}

void step_presentation_view(int delta) {
    if (saved_views.empty()) return;
    go_to_view(wrapped_target(delta));
}

void exit_presentation_mode() {
    if (!presentation.on) return;
    presentation.on = false;
    // A run left this way counts as completed only from its summary page.
    if (procedure_player.playing) stop_procedure(procedure_on_summary_page());
    if (presentation.window_changed && main_window) {
        glfwSetWindowAttrib(main_window, GLFW_DECORATED, GLFW_TRUE);
        glfwSetWindowPos(main_window, presentation.saved_window_x, presentation.saved_window_y);
        glfwSetWindowSize(main_window, presentation.saved_window_width, presentation.saved_window_height);
        if (presentation.was_maximized) glfwMaximizeWindow(main_window);
    }
    presentation.window_changed = false;
    if (presentation.cursor_hidden) {
        if (main_window) glfwSetInputMode(main_window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
        presentation.cursor_hidden = false;
    }
}

void tick_presentation_auto_advance() {
    if (!presentation.on) return;
    const double now = presentation_clock();
    if (main_window) {
        double x = 0.0, y = 0.0;
        glfwGetCursorPos(main_window, &x, &y);
        // Compared as floats because the stored position is float; a double with a fraction that
        // float cannot hold would look like movement on every frame.
        if (float(x) != presentation.last_cursor_x || float(y) != presentation.last_cursor_y) {
            presentation.last_cursor_x = float(x);
            presentation.last_cursor_y = float(y);
            presentation.last_cursor_move_time = now;
        }
    }
    // Dragging keeps pushing the timer back, so the full interval runs again once the drag ends.
    if (main_camera.orbiting || main_camera.panning || main_camera.fly_looking) presentation.last_view_time = now;

    // A running glide holds the step back without resetting the timer, so an overdue step happens
    // on the first tick after it.
    if (presentation.auto_advance_s >= 1 && !camera_flight.active && saved_views.size() >= 2 &&
        now - presentation.last_view_time >= double(presentation.auto_advance_s))
        go_to_view(wrapped_target(+1));

    // A cursor last moved at 100.0 hides on the first tick after 102.0. During fly-look the cursor
    // mode is left as it is, and the check below calls GLFW only when the state changes.
    const bool hide = now - presentation.last_cursor_move_time > kPresentationCursorIdle && !main_camera.fly_looking;
    if (hide != presentation.cursor_hidden && !main_camera.fly_looking) {
        if (main_window) glfwSetInputMode(main_window, GLFW_CURSOR, hide ? GLFW_CURSOR_HIDDEN : GLFW_CURSOR_NORMAL);
        presentation.cursor_hidden = hide;
    }
}
