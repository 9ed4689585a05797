#pragma once
// Mouse input in the 3D view: the window's button, cursor and wheel
// callbacks. They start and end camera drags and hand walk, possess and the
// tools their share; everything that needs picking in the scene is left as
// a request (a flag and a window position) that later steps of the same
// frame consume. Positions are window pixels, origin at the top left.
// Main thread only.
//
//   on_mouse_button -> box selection end | camera drags | walk | possess |
//                      procedure click | pins, markers, spline click, box start | tools
//   on_cursor_move  -> walk look | possess orbit | grabbed tool handle | drag_camera
//   on_scroll       -> possess distance | walk speed | stop flight | fly speed | zoom

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

struct GLFWwindow;

// The requests the callbacks leave for the frame (viewport_requests,
// ClickRequest, BoxSelection) are the viewport click dispatcher's.
#include "present/viewport_click.h"

// The UI's answers from the start of the last UI frame; the callbacks read
// them through these so that tests can set them.
extern bool ui_wants_mouse;
extern bool ui_wants_keyboard;
// A menu or another popup of the UI is open (a modal one counts too).
extern bool ui_popup_open;

// Whether a button press at window point p is the UI's: over a window the
// UI drew in its last frame, or while a UI item is held, a window moves or
// a popup is open. The UI library's own answer (ui_wants_mouse) is from its
// last frame, when the pointer may have been elsewhere: a pointer that
// jumps and presses within one frame (a tap on a touch screen, a remote
// desktop, a script) had its press judged by where it came from, so the
// first tap on the view after a tap on a panel was lost. Without a UI
// context, ui_wants_mouse.
bool ui_takes_press_at(const glm::vec2& p);

// The window library's callbacks (button 0 left, 1 right, 2 middle).
void on_mouse_button(GLFWwindow* window, int button, int action, int mods);
void on_cursor_move(GLFWwindow* window, double x, double y);
void on_scroll(GLFWwindow* window, double x_offset, double y_offset);

// Index of the point nearest to (x, y) and closer than radius; points with x
// below -9000 are off screen and skipped; the first of equally near points
// wins. -1 when none is close enough.
int32_t nearest_handle(const std::vector<glm::vec2>& points, float x, float y, float radius);
// The scene camera whose marker is nearest and closer than 13 px, else -1.
int32_t pick_camera_marker(float x, float y);

// The box selection's release rule: 5.0 px (Euclidean) or more from the
// start makes a rectangle; less is a click at the start point.
bool is_box_drag(const glm::vec2& start, const glm::vec2& end);

// Walk and possess share of the mouse, exposed for tests.
// Walk look: -0.0025 rad per pixel, pitch within [-1.45, 1.45]; the first move
// after a re-centre only records the position.
void walk_mouse_look(float x, float y);
