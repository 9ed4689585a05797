#pragma once
// Mouse and keyboard navigation of main_camera: orbit and pan drags, wheel
// zoom, and fly-look, in which the right button turns the view about the eye
// while W A S D Q E move it like a drone. Also the navigation speed shared
// with 3D-mouse translation, the cursor capture while flying or walking, the
// hint bar at the bottom of the view, and the cursor wrap that lets a value
// field be dragged past the window's edge.
//
// World up is +Z; lengths are scene units, times seconds. Main thread only.
//
// Who calls what:
//   window callbacks -> navigation_mouse_button / _cursor_move / _scroll / _key
//   main loop, once per frame -> handle_navigation_input (before walk and
//     possess input) ... draw_hint_bar (while fly-look) ... and after the
//     panels wrap_cursor_during_value_drag.

#include <cstdint>
#include <string>

#include <glm/glm.hpp>

struct GLFWwindow;
struct ViewportCamera;

// The user's multiplier of the navigation speed, within [0.02, 50]; the wheel
// changes it during fly-look. Lasts for the run, never saved.
extern float& fly_speed_factor;
// Smoothed fly velocity in camera-local axes: x right, y world up, z along the view.
extern glm::vec3 fly_velocity;
// The cursor is hidden and locked because fly-look or walk mode is on.
extern bool cursor_captured;
// The UI id of the value-drag field whose drag wraps the cursor at the window
// edges, 0 when none. A panel sets it right after drawing such a field while
// it is active and not being typed into.
extern uint32_t drag_wrap_item_id;

// Base speed of keyboard flight and 3D-mouse translation, in scene units per
// second, fly_speed_factor included: a tenth of the scene's diagonal within
// [0.5, 500]; an empty scene flies at 1.
float navigation_speed();

// Per frame. Ends fly-look when the right button is up, keeps the cursor
// capture in step with fly-look and walk mode, and moves the camera during
// fly-look. dt is capped at 0.1 s. The first form works on the window whose
// context is current (the main window).
void handle_navigation_input(float dt);
void handle_navigation_input(GLFWwindow* window, float dt);

// The fly keys held this frame.
struct FlyKeys {
    bool forward = false;  // W
    bool back = false;     // S
    bool left = false;     // A
    bool right = false;    // D
    bool down = false;     // Q
    bool up = false;       // E
    bool fast = false;     // either Shift: four times the speed
};
// One frame of flight: the velocity eases towards the keys' speed with a time
// constant of 1/8 s and the eye moves by it. Diagonals are no faster. Nothing
// moves, and the velocity is zeroed, unless fly-look is on.
void fly_camera_step(ViewportCamera& camera, glm::vec3& velocity, const FlyKeys& keys, float speed, float dt);

// Event routing. ui_wants_mouse: the UI is over or holding the mouse.
// tool_takes_move: a tool uses this cursor move for itself. The shell drops
// cursor moves and wheel turns while a video or still job runs, and hands
// walk and possess their events first.
void navigation_mouse_button(int button, bool pressed, float x, float y, bool ui_wants_mouse);
void navigation_cursor_move(float x, float y, bool ui_wants_mouse, bool tool_takes_move);
void navigation_scroll(float notches, bool ui_wants_mouse);
// The Home view: the whole visible scene framed from above and outside,
// upright, as a newly imported scene is first seen; the default camera when
// nothing is visible.
void home_camera_view();
// Key presses (GLFW key codes); returns whether navigation used the key.
// Home takes the Home view; Page Down / Page Up step the saved views; a fly
// key while the right button is held during an orbit starts fly-look. F
// (frame the selection) belongs to the part editor and is not handled here.
bool navigation_key(GLFWwindow* window, int key, bool pressed);

// "FLY  speed x1.00   WASD move ..." with fly_speed_factor.
std::string fly_hint_text();
// The one-line hint centred at the bottom of the view, above every panel.
void draw_hint_bar(const char* text, int width, int height);

// Where a cursor at (x, y) in a window of w by h jumps so that a value drag
// can go on past the edge; unchanged when it is not at an edge or the window
// is 8 pixels or less in either direction.
glm::vec2 wrapped_cursor_position(float x, float y, float w, float h);
// Once per frame after the panels: wraps the cursor while the field named by
// drag_wrap_item_id is dragged with the left button; clears the id once it
// is not.
void wrap_cursor_during_value_drag(GLFWwindow* window);
