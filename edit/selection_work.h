#pragma once
// Working with several selected items and with the selection as a whole:
// the gizmo that moves, turns and scales every selected item by one change,
// grouping parts, duplicating in place, bringing the selection in front of
// the camera and framing it, and the texts of the move hints and the name
// strip. Main thread only.
//
//   selection panel, several items -> multi_selection_gizmo_step (one undo step per drag)
//   "Group" / Ctrl+G -> post_group_selection -> group_selected_parts (after the UI pass)
//   Ctrl+D -> duplicate_requested -> handle_viewport_click -> duplicate_selection
//   F -> frame_camera_on_selection     M -> bring_selection_to_view
//
// The drawing of the hints and the strip lives with the panels (edit/ui/).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "edit/selection_gizmo.h"
#include "scene/item_ref.h"
#include "scene/scene.h"
#include "scene/splat.h"

// ---- Collaboration locks ------------------------------------------------------

// Another participant of a live session holds the item's move lock.
bool item_held_by_other(const ItemRef& ref);

// ---- The multi-selection gizmo ---------------------------------------------------

// The drag of several items: the gizmo's matrix, the matrix when the drag
// began, and the items and their gizmo frames captured then. Outside a drag
// the gizmo sits at the centre of the selection's bounds with scene axes.
struct MultiDrag {
    glm::mat4 gizmo{1.0f};
    glm::mat4 start{1.0f};
    std::vector<ItemRef> items;
    std::vector<glm::mat4> frames;
};
extern MultiDrag multi_drag;

// Why the selection gets no joint gizmo (and no size section).
struct MultiSelectionBlock {
    bool locked = false;  // a selected part (or an ancestor) is locked, or an item is spline-generated
    bool held = false;    // another participant holds one of the items
};
MultiSelectionBlock multi_selection_block();

// Handles of the multi gizmo per gizmo_operation: scale is always uniform.
gizmo::OPERATION multi_gizmo_operation(int32_t mode);

// One frame of the multi gizmo: unless blocked, draws and drags it; records
// every selected item on a drag's first frame; while dragging sets every
// captured item to (change since the press) x its frame at the press; at the
// drag's end bakes moved layers and springs back. Sets drag_in_progress and
// returns it. Needs a UI frame and the manipulator's BeginFrame.
bool multi_selection_gizmo_step(const SelectionGizmoInput& in);

// The name a list or the strip shows for an item: a layer's or a model's
// name, or a part's node name (or "node N").
std::string selected_item_name(const ItemRef& ref);

// The panel's list of the selection: the first five names ("> " before the
// primary, two spaces before the others) and "  ... and N more" after them.
std::vector<std::string> multi_selection_lines(const std::vector<ItemRef>& items);

// Which of the panel's grouping buttons a selection gets.
struct MultiSelectionButtons {
    bool hide = false;    // every item is a part
    bool group = false;   // ... and they all belong to one model
    bool folder = false;  // no item is a part
};
MultiSelectionButtons multi_selection_buttons(const std::vector<ItemRef>& items);

// ---- Grouping ------------------------------------------------------------------

// Opens the rename field of a model's node; set at start-up by the program
// (the Hierarchy owns the field). Unset: no field opens.
extern void (*open_node_rename)(int32_t model, int32_t node);

// ---- Duplicate -----------------------------------------------------------------

// The splats of the store in the layer's range that are not deleted, with
// their colour blocks when the store has them.
SplatSet extract_cloud_splats(const SplatSet& store, const SceneCloud& cloud);

// Why duplicate_cloud added nothing.
enum class CloudCopyOutcome { added, empty, over_gpu_limit };

// Copies a layer (baking a pending edit first) into a new layer at the end of
// the store. gpu_limit_texels: the renderer's texture-buffer limit (0 or less:
// none); a copy that would push the store's texels (3 per splat) past it is
// not made. Returns the new layer's index or -1, with the outcome.
int32_t duplicate_cloud(int32_t index, int64_t gpu_limit_texels, CloudCopyOutcome* outcome = nullptr);

// duplicate_selection with a given texture-buffer limit.
void duplicate_selection_with_limit(int64_t gpu_limit_texels);

// ---- To view and frame -----------------------------------------------------------

// How far in front of the eye bring_selection_to_view puts the centre of a
// box of the given radius (half diagonal).
float to_view_distance(float radius, float near, float fov_y);

// ---- Move hints and the name strip -------------------------------------------------

// What the live clash check finds while items move, beside the parts it hits
// (live_clash_parts, analysis/analysis.h): something moves this frame, and
// the scan points entered; analysis/live_clash.cpp fills them.
extern bool live_clash_active;
extern std::vector<glm::vec3> live_clash_scan_points;

// The hovered (model, mesh instance) pair of each hand in the headset, -1
// for none; the headset fills them while it runs.
extern std::pair<int32_t, int32_t> hand_hovered_parts[2];

struct MoveHint {
    std::string text;        // empty: nothing to draw
    bool collision = false;  // a collision is listed: the box is red
};
// The hint line for this frame; g_down: the G key is held.
MoveHint move_hint(bool g_down);

// Texts of up to 48 bytes unchanged; longer ones cut to at most 46 bytes,
// never inside a UTF-8 character, and "..." appended.
std::string shorten_label(const std::string& text);
// The hovered part's name (node_display_name), "" for none.
std::string hover_label(int32_t model, int32_t instance);

struct NameStripTexts {
    std::string hover;      // the part under the cursor (or a hand's)
    std::string selection;  // the primary selection, "  +N" for N further items
};
// Both shortened; hovered_model / hovered_node are the cursor's pair.
NameStripTexts name_strip_texts(int32_t hovered_model, int32_t hovered_instance);
