#pragma once
// Box selection: a rectangle dragged over the 3D view selects every visible
// CAD part and point-cloud layer whose centre falls inside it.
//
//   mouse handler: press -> armed; release >= 5 px -> finished, else a click
//   each frame (edit/ui/selection_panel.h): box_select_drag tracks and draws
//   viewport click dispatcher: finished -> commit_box_selection
//
// Pixels: the cursor, and so the rectangle, is in window pixels; the view
// is projected with the framebuffer's size for its aspect and then placed in
// the window's size, so that both are compared in window pixels also where
// a display scales the framebuffer. Main thread only.

#include <glm/glm.hpp>

// The rectangle between a left press on empty view and its release. The
// rectangle is the component-wise min and max of start and end, so it may be
// dragged in any direction.
struct BoxSelection {
    bool armed = false;     // a left press on empty view, until its release
    bool ctrl = false;      // Ctrl at the press: add to the selection
    glm::vec2 start{0.0f};  // window pixels
    glm::vec2 end{0.0f};
    bool finished = false;  // released 5 px or more from the start: select the rectangle
};

// A drag of at least this many window pixels (Euclidean) is a rectangle;
// shorter is a click at the start point.
inline constexpr float kBoxSelectMinDrag = 5.0f;
bool box_drag_long_enough(const glm::vec2& start, const glm::vec2& end);

// What a hit test needs: the view the camera projects into (framebuffer
// pixels, for the aspect), the window size the result is placed in, and the
// rectangle in window pixels, bounds inclusive.
struct ScreenRectTest {
    int width = 0, height = 0;  // view, framebuffer pixels
    glm::vec2 window{0.0f};     // window size, the cursor's pixels
    float x_min = 0.0f, x_max = 0.0f, y_min = 0.0f, y_max = 0.0f;
};

// The window pixel of a world point through the main camera (projection for
// the aspect width / height, y down, placed in a window of the given size);
// false when the point is not in front of the camera (clip w at most 1e-6).
bool project_point_to_screen(const glm::vec3& p, int width, int height, const glm::vec2& window, glm::vec2& out);

// The point survives the active section and projects in front of the camera
// inside the rectangle.
bool point_in_screen_rect(const ScreenRectTest& test, const glm::vec3& p);

// Applies a finished rectangle to the selection: the parts of visible models
// that no spline generated whose instances, neither hidden nor locked (a
// locked part cannot be clicked in the view), have their box centre inside
// (each node once, in node order, models in index order), then the visible
// layers whose box centre is inside. Without Ctrl the selection is cleared
// first, also when nothing was hit. The last new hit becomes the primary
// selection, the previous primary and the earlier hits join multi_selection.
// With any hit the Hierarchy reveals the selection and the status message
// reads "N item(s) selected", with " (added)" under Ctrl. width and height
// are the view's (framebuffer) size, window the window's size in the
// cursor's pixels; a window of 0 by 0 counts as the view's size.
void commit_box_selection(const BoxSelection& box, int width, int height, glm::vec2 window = glm::vec2(0.0f));
