#pragma once
// What the shell asks of part editing and kinematics.

#include <cstdint>

// drag_in_progress and pivot_edit_mode, which undo's spring back reads, live
// with the undo stack (scene/undo.h); explode_animation_index lives with the
// explodes (scene/items.h). Part editing sets them.
#include "scene/items.h"
#include "scene/undo.h"

#include <glm/glm.hpp>

extern float explode_dock_height;        // dock height + 12 px, 0 when hidden

// True while some object is animated along a spline.
bool spline_animation_running();

// Per-frame steps.
void update_splines(float dt);
void tick_explode_animation(float dt);
void tick_joint_animation();

// Panels and overlays.
void move_hints_overlay(int width, int height);
void spline_panel(int width, int height);
void explode_training_panel(int width, int height);
void draw_callouts(int width, int height);
void explode_dock(int width, int height);
void parts_list_window();
void part_name_tag(int width, int height);

// ---- Asked by the shell's keyboard and mouse callbacks ----------------------

// The spline panel: open flag, selected spline (-1 none), drawing flag and
// selected control point (-1 none).
extern bool spline_panel_open;
extern int32_t selected_spline;
extern bool spline_drawing;
extern int32_t selected_spline_point;
// The "Explode & training" window, and the tab it brings to the front in its
// next frame (0 Explode, 1 Callouts, 2 Procedure, 3 Results; -1 none, which
// the window sets after each frame it is drawn).
extern bool explode_window_open;
extern int32_t explode_window_tab;
// Ctrl+D: the next viewport click step duplicates the selection.
extern bool duplicate_requested;
// The gizmo's handles: 0 move, 1 rotate, 2 scale, 3 all; shared by the
// gizmos of the selection, the placed cameras and the spotlights.
extern int32_t gizmo_operation;
// The cursor is over a handle of a gizmo drawn in the last frame.
extern bool gizmo_hovered;

// Ends drawing of the current spline, dropping it when it has too few points.
void finish_spline_drawing();
// A pick of the Joint section waits for a click in the view (edit/joints.h,
// joint_pick).
bool joint_picking();
// Esc: the waiting pick ends without a change.
void cancel_joint_picking();
// F and M.
void frame_camera_on_selection();
void bring_selection_to_view();

// ---- Asked by the viewport click dispatcher -----------------------------------

// Set by part editing: the next click in the view moves the selected item
// onto the surface point clicked.
extern bool place_at_click;

// Duplicates the selected parts, groups or models as one undo step (Ctrl+D,
// duplicate_requested).
void duplicate_selection();
// Offers a click at (x, y) to the spline tool (adding or moving spline
// points, arc centre and rim); false when the tool did not use it.
bool spline_click_in_view(float x, float y, bool additive, int width, int height);
// A click of the waiting joint pick (joint_picking): the part to attach to,
// or a rim point, an axis point or the origin, along the world ray.
void joint_pick_click(const glm::vec3& origin, const glm::vec3& direction);
// Moves the selected cloud, model or part to the point (keeping it on the
// surfaces below when asked) and marks the scene modified.
void drag_selection(const glm::vec3& point, bool keep_on_surfaces);

// ---- Asked by the Hierarchy ------------------------------------------------------

// The deferred action behind "Group" / "Group selected" and Ctrl+G: the
// clicked part, or every selected part of the model, in a new group.
void group_selected_parts(int32_t model, int32_t node);
// Bottom edge of the selection panel's window this frame, 0 when it is not
// drawn (edit/ui/selection_panel.h); the right-hand tab window sits 6 pixels
// below it.
extern float selection_panel_bottom;

// ---- Primitive shapes ----------------------------------------------------------

#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "scene/mesh_model.h"

// The triangles of a primitive shape in model space, centred on the origin,
// Z up: "box" (edge lengths x, y, z), "cylinder" and "cone" (radius, height,
// sides), "sphere" (radius, sides), "plane" (width, depth). The kind is
// matched exactly; any other word, or a shape that cannot be built, gives an
// empty pointer.
std::shared_ptr<MeshModel> build_primitive_model(const std::string& kind, const glm::vec3& params, int32_t sides,
                                                 const std::string& name);

// ---- Services the renderer reads ---------------------------------------------

// uid of the callout (scene/items.h) whose part flashes, 0 none.
extern int32_t highlighted_callout;
