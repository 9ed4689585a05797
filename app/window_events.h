#pragma once
// The main window's close request, size and content-scale callbacks, the
// dropping of files onto the window, and the overlay shown while files are
// dragged over it. Main thread only: the window library calls these during
// event processing at the start of a frame.
//
// Files arrive through the window library's drop callback (on_drop). The
// drag state below is driven by a drop target that reports a drag entering,
// moving over and leaving the window (drag_enter, drag_leave, drag_drop);
// X11 through the window library reports only the drop itself, so there the
// overlay stays hidden and dropped files still open.

#include <string>
#include <vector>

struct GLFWwindow;


// Drag state, read by the overlay and the idle rule.
extern bool files_dragged_over;
extern bool drag_openable;                     // some dragged file can be opened
extern std::vector<std::string> dragged_names; // file-name parts, in drag order
extern double drag_start_time;                 // window clock
extern double drag_end_time;
extern bool drop_target_registered;

void on_window_close(GLFWwindow* window);
void on_content_scale(GLFWwindow* window, float x_scale, float y_scale);
void on_framebuffer_size(GLFWwindow* window, int width, int height);
// The window library's drop callback (paths in UTF-8).
void on_drop(GLFWwindow* window, int count, const char** paths);

// What a drop does, decided before anything is opened.
struct DropPlan {
    std::string scene;                 // a scene document to open; empty when none
    bool scene_waits = false;          // unsaved changes: it goes behind the replace prompt
    std::vector<std::string> imports;  // files to add to the scene, in drop order
    bool nothing_supported = false;    // no path was accepted: the toast says so
};
// The first ".korvan" (any letter case) ends the plan and the files after it
// are ignored; before it, every file that classifies as an import kind is
// added.
DropPlan plan_drop(const std::vector<std::string>& paths, bool unsaved_changes);
// Carries a drop out on the scene: open_file, pending_open_path, queue_import
// or the toast "Drop: no supported file (splat / point cloud / CAD)".
void handle_dropped_paths(const std::vector<std::string>& paths);

// A ".korvan" document, or a file an import reader takes.
bool is_openable_file(const std::string& path);

// The drop target's operations.
void drag_enter(const std::vector<std::string>& paths, double now);
void drag_leave(double now);
void drag_drop(const std::vector<std::string>& paths, double now);

// The overlay's strength 0..1: fades in over 0.18 s while dragging, out over
// 0.2 s after the drag left or dropped.
float drop_overlay_alpha(double now);
// The line under the title for openable files: the first three names joined
// by ",  " and, beyond three, "  +N more".
std::string dragged_names_line(const std::vector<std::string>& names);
// Drawn every frame in the UI pass, over everything.
void draw_drop_overlay(int width, int height);

// Called after the callbacks are set, and in the shutdown. Nothing in a
// batch run; on X11 there is no drop target beside the drop callback, so the
// flag stays off.
void register_drop_target();
void unregister_drop_target();
