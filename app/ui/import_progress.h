#pragma once
// The box at the bottom centre of the window while a file is converted or
// loaded: its name, how many requests wait, a progress bar with the stage
// and percentage, and Cancel. Everything it shows belongs to the import
// manager. Main thread only, inside the UI frame.

#include <string>

struct ImportManager;

// What the box shows this frame, worked out from the manager.
struct ImportBoxView {
    bool shown = false;
    std::string title;     // "Importing <file name>"
    std::string queued;    // "(+N queued)", empty when nothing waits
    float fraction = 0.0f; // 0..1
    std::string overlay;   // "<stage>  NN%"
};
// Nothing shows while the manager is idle with an empty queue, or while it
// names no source file.
ImportBoxView import_box_view(ImportManager& manager);

// Long work of the main thread (platform/work_progress.h) in the same box
// while no import shows: its title, a bar with "done / total unit" and the
// time left, and Cancel when the work can be cancelled.
struct WorkProgress;
struct WorkBoxView {
    bool shown = false;
    std::string title;
    float fraction = 0.0f;
    std::string overlay;  // "12 / 120 frames  -  27 s left"
};
WorkBoxView work_box_view(const WorkProgress& work, double now);

// show_blocking_work (platform/work_progress.h) for the window: a frame of
// its own with the work's box on the background, drawn through a UI
// context of its own (kept until ended), so that it can run inside a frame
// of the program's context. The window's input waits for the program's
// next frame.
enum class BlockingFrame;
void show_blocking_work_frame(BlockingFrame frame);

// Each frame; width and height are the framebuffer's. Cancel ends the
// running import through the import pipeline, which reports it, or the
// running work.
void draw_import_progress(int width, int height);
