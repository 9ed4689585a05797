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

// Each frame; width and height are the framebuffer's. Cancel ends the
// running import through the import pipeline, which reports it.
void draw_import_progress(int width, int height);
