#pragma once
// The viewport click dispatcher: once a frame, before the UI is built, it
// turns what the mouse handler and the tool panels asked for into tool
// actions in a fixed order, keeps the hovered CAD part under the cursor,
// re-centres the orbit on the surface under a right press, performs the
// point picks of the calibrate, measure and digitize tools and refreshes the
// window positions of their points. Also the switch between the Advanced
// window's seven tools and the test of whether a modal tool is open.
// Main thread only. Window pixels, origin at the top left, y down.
//
//   mouse handler -> viewport_requests, the tools' pending picks
//   main loop: fill viewport_pointer -> handle_viewport_click (w, h)
//     box select -> duplicate -> training pick -> spline click -> click
//     (light placement | joint pick | place at click | selection) -> hover ->
//     orbit pivot -> calibrate picks -> measure picks -> digitize picks ->
//     window positions

#include <cstdint>

#include <glm/glm.hpp>

#include "edit/box_select.h"  // BoxSelection

// A flag and where it was asked for.
struct ClickRequest {
    bool requested = false;
    glm::vec2 pos{0.0f};
    bool ctrl = false;  // Ctrl was held: add to or take from the selection
};

// What the mouse handler has asked for since the last frame; each flag is
// cleared by the step that consumes it.
struct ViewportRequests {
    ClickRequest orbit_pivot;      // right press: the orbit centre goes to the surface there
    ClickRequest click;            // left click: select or hand to the active tool
    ClickRequest pin_click;        // place an issue pin
    ClickRequest procedure_click;  // a training step's click on its target
    ClickRequest spline_click;     // the spline panel's click in the view
    BoxSelection box;
    // Cursor position of the last hover pick.
    double hover_cursor_x = -1.0, hover_cursor_y = -1.0;
};
extern ViewportRequests viewport_requests;

// The pointer as the frame saw it; the main loop fills it before each step
// that reads it (tests set it).
struct ViewportPointer {
    double x = 0.0, y = 0.0;       // the cursor
    bool left_down = false;        // the left button is held
    bool g_down = false;           // the G key is held
    bool ui_wants_mouse = false;   // the cursor is over a panel or a widget holds the mouse
    double time = 0.0;             // program clock, seconds
    // The window's size in the cursor's pixels; the framebuffer may hold more
    // pixels on a scaled display. 0 by 0: the same as the framebuffer.
    double window_width = 0.0, window_height = 0.0;
};
extern ViewportPointer viewport_pointer;

// The per-frame step; width and height are the framebuffer's. The picks wait
// (their requests stay) while either is 0.
void handle_viewport_click(int width, int height);

// No tool that takes the view's clicks is open: measure, point edit,
// calibrate, digitize, export, compare, video, issue pin placing, the
// Section panel, walk (armed or running) or possess (active). The Clash
// tool does not count. Gizmos, box selection, hover picking and ordinary
// clicks are offered only then.
bool no_modal_tool_active();
