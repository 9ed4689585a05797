#pragma once
// The media panel's Lighting tab and the spotlight tools of the 3D view: the
// presets, the sun (by hand or from date and time, with a compass dial),
// sky fill, shadows, ground catcher, occlusion, the spotlights and the
// weather; the translate handle of the selected spotlight, the cone
// markers drawn in the scene and picking a marker with the mouse. Main
// thread, inside the UI frame.
//
// Tab edits set lighting.preset to Custom (weather edits set
// lighting.weather to custom instead) and scene_modified. Only a handle
// drag pushes an undo entry, one per drag.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

// Window positions (y down) of the spotlight markers, one per spotlight,
// written while the markers are drawn; (-9999, -9999) for a light whose
// position does not project. Emptied at the start of every marker pass.
extern std::vector<glm::vec2> spot_marker_screen_positions;
// The spotlight handle was dragged in the previous frame.
extern bool spot_gizmo_in_use;

void draw_lighting_tab();

// Shared by the media tabs: a dimmed title over a separator; the index of
// the marker position nearest to (x, y) within 13 pixels, the first of a
// tie, skipping positions with x below -9000 (-1 none); the accent colour
// of a selected marker (the theme's accent, alpha 0.95).
void separator_title(const char* title);
int32_t nearest_marker(const std::vector<glm::vec2>& positions, float x, float y);
glm::vec4 marker_accent_colour();
// The "+ At eye-line" and "+ Attach to part" buttons of the Audio and
// Cameras tabs, side by side: add(-1, -1), or, enabled only while the
// primary selection is a valid CAD part, add(model, node) of that part
// after the item selection is cleared.
void add_item_buttons(int32_t (*add)(int32_t model, int32_t node), const char* eye_line_tooltip,
                      const char* attach_tooltip);
// The translate handle of a point in the 3D view (all three axes, world
// space, over the whole display, the main camera's view; snapping 0.1
// units while Snap is on or Ctrl is held), known by id across frames.
// push_undo runs on the first frame of a drag; was_in_use carries whether
// the handle was dragged in the previous frame. True when it moved point.
bool point_handle(int id, glm::vec3& point, int width, int height, bool& was_in_use, void (*push_undo)());
// The compass dial, size pixels square; true when the user set a new
// bearing (0 straight up, 90 to the right). north_label draws "N" where
// true north lies for that bearing of the scene's +Y axis, else "+Y" on top.
bool draw_compass(float& bearing, float size, bool north_label, float north);

// Months of a 365-day year: the month (0 January) of a day of the year,
// its three-letter name, and the day of the year after choosing another
// month (keeping the day of the month, at most 28) or another day of the
// month (a day past the month's end runs into the next month).
int32_t month_of_day(int32_t day);
const char* month_name(int32_t month);
int32_t day_after_month_choice(int32_t day, int32_t month);
int32_t day_after_day_choice(int32_t day, int32_t day_of_month);
