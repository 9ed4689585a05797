#pragma once
// The transform manipulator: move, rotate and scale handles drawn over the 3D
// view on an ImGui draw list, dragged with the mouse, editing one 4 x 4 matrix.
//
// Per frame:  gizmo::BeginFrame()                      (once, after ImGui::NewFrame)
//             gizmo::SetOrthographic / SetDrawlist / SetRect
//             gizmo::Manipulate(view, projection, op, mode, matrix, ...)   (per manipulator)
//             gizmo::IsUsing() / gizmo::IsOver()       (any time; see below)
//
// Matrices are 16 floats, column-major, as glm stores them (glm::value_ptr of
// a glm::mat4). The view maps world to eye space, the projection eye to clip
// space (OpenGL conventions: clip z from -w to w, eye looking down -z).
//
// Handles keep a constant size in pixels whatever the distance. A press of
// the left mouse button within a few pixels of a handle starts a drag; the
// drag follows the mouse until the button is released. During a drag every
// frame's matrix is computed from the matrix as it was at the press, so
// nothing drifts, and snapping rounds the whole change since the press.
//
// Several manipulators in one frame: a press goes to the first Manipulate
// call of that frame with a handle under the cursor (calls made earlier in the
// frame win); that manipulator alone drags until release. A manipulator is
// recognised from frame to frame by its ID (SetID), by default its place in the
// frame's order of calls; give an ID where that order can change during a drag.
//
// The press is not taken while the cursor is over an ImGui window or an ImGui
// item is active, so panels keep their clicks.

#include <cstdint>

struct ImDrawList;

namespace gizmo {

// Which handles Manipulate shows, as bits; combine with |.
enum OPERATION : uint32_t {
    TRANSLATE_X = 1u << 0,
    TRANSLATE_Y = 1u << 1,
    TRANSLATE_Z = 1u << 2,
    ROTATE_X = 1u << 3,
    ROTATE_Y = 1u << 4,
    ROTATE_Z = 1u << 5,
    ROTATE_SCREEN = 1u << 6,  // the outer ring: rotation about the view direction
    SCALE_X = 1u << 7,        // one axis at a time
    SCALE_Y = 1u << 8,
    SCALE_Z = 1u << 9,
    SCALE_XU = 1u << 11,      // handles on each axis that scale all three axes together
    SCALE_YU = 1u << 12,
    SCALE_ZU = 1u << 13,

    TRANSLATE = TRANSLATE_X | TRANSLATE_Y | TRANSLATE_Z,                 // 7
    ROTATE = ROTATE_X | ROTATE_Y | ROTATE_Z | ROTATE_SCREEN,             // 120
    SCALE = SCALE_X | SCALE_Y | SCALE_Z,                                 // 896
    SCALEU = SCALE_XU | SCALE_YU | SCALE_ZU,
    UNIVERSAL = TRANSLATE | ROTATE | SCALEU,
};

constexpr OPERATION operator|(OPERATION a, OPERATION b) {
    return static_cast<OPERATION>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

// Which axes the translate and rotate handles follow. Scale handles always
// follow the matrix's own axes, in both modes, so the result stays a
// translation x rotation x per-axis scale that decomposes exactly.
enum MODE {
    LOCAL,  // the matrix's own axes (its columns 0..2, normalised)
    WORLD,  // the scene axes, at the matrix's position
};

// Sizes on screen, in pixels, whatever the distance: an axis arm (its arrow
// head or scale handles sit at its end and beyond, a quarter arm apart), the
// radius of the axis rings, and the radius of the screen ring.
constexpr float kAxisLengthPixels = 90.0f;
constexpr float kRingRadiusPixels = 75.0f;
constexpr float kScreenRingRadiusPixels = 105.0f;
// A scale drag never makes a factor smaller than this (nor flips an axis).
constexpr float kMinimumScaleRatio = 1e-4f;

// Starts a frame: call once per frame after ImGui::NewFrame and before any
// Manipulate. Ends a drag whose manipulator was not called in the last frame.
void BeginFrame();

// True for an orthographic projection; then the view direction is the same
// everywhere (used for the screen ring and for which half of a ring faces the
// viewer). Default false. Stays set until changed.
void SetOrthographic(bool orthographic);

// The draw list the handles go on; nullptr (the default) means ImGui's
// background draw list. Stays set until changed.
void SetDrawlist(ImDrawList* draw_list = nullptr);

// The screen rectangle, in ImGui's pixels (io.DisplaySize units), that the
// projection's clip space maps onto. Default: the whole display at the last
// BeginFrame. Stays set until changed.
void SetRect(float x, float y, float width, float height);

// The ID of the next Manipulate call (only that one). Without it a call is
// known by its place in the frame's order of calls.
void SetID(int id);

// Draws the handles of `operation` for `matrix` and, while this manipulator
// is dragged, writes the dragged matrix into `matrix`. Returns true when it
// changed `matrix` this frame.
//  - delta_matrix (optional, 16 floats): receives this frame's change, so
//    that new = delta x old; identity when nothing changed.
//  - snap (optional): translate steps per axis snap[0], snap[1], snap[2]
//    (scene units along the handle's axis); rotate step snap[0] in degrees;
//    scale step snap[0] of the scale factor. nullptr: no snapping. It may
//    change mid-drag (Ctrl pressed or released); the result follows at once.
// Nothing is drawn or dragged when the matrix's position is behind the viewer
// or the rectangle is empty.
bool Manipulate(const float* view, const float* projection, OPERATION operation, MODE mode, float* matrix,
                float* delta_matrix = nullptr, const float* snap = nullptr);

// True while a manipulator is being dragged (from the press frame to the
// frame the button is released).
bool IsUsing();

// True when the cursor is over a handle of any manipulator drawn this frame,
// or during a drag. Before this frame's first Manipulate call it answers for
// the previous frame, so mouse-button handlers that run between frames get
// the handles the user sees.
bool IsOver();

}  // namespace gizmo
