#pragma once
// What acts on the scene through the pointer in the 3D view besides clicks:
// the point-edit brush, which deletes every splat whose centre falls inside
// a circle around the cursor while the left button is held, and the surface
// snap, which drops the dragged CAD model or part onto the surface under the
// cursor while G is held. Also the two constrained picks the click
// dispatcher uses and three numeric helpers other subsystems share.
// Main thread only. World up is +Z; scene units; window pixels, y down.
//
// Both per-frame steps are called by the main loop in the UI pass:
//   record_sketch_stroke (w, h)    (declared in present/present.h)
//   surface_snap_drag_step (w, h)  (declared in present/present.h)
// and read the pointer from viewport_pointer (present/viewport_click.h).

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "scene/items.h"
#include "scene/point_masks.h"
#include "scene/splat.h"

struct SplatRenderer;

// ---- Brush --------------------------------------------------------------------

// Whether a splat at position p falls under a brush of radius r pixels
// centred at cursor c, seen through view_projection in a w x h view: its
// projection lies in front of the eye (clip w > 0) and within r of c. The
// brush step and its benchmark test every point with this.
inline bool brush_covers(const glm::mat4& view_projection, const glm::vec3& p, const glm::vec2& c, float r, int w,
                         int h) {
    const glm::vec4 q = view_projection * glm::vec4(p, 1.0f);
    if (q.w <= 0.0f) return false;
    const float dx = (q.x / q.w + 1.0f) * 0.5f * float(w) - c.x;
    const float dy = (1.0f - q.y / q.w) * 0.5f * float(h) - c.y;
    return dx * dx + dy * dy <= r * r;
}

// One frame of the brush over the renderer's draw order (its valid front
// entries, in list order): every entry i in [lo, hi) whose bit in deleted is
// clear and that brush_covers gets its bit set and is appended to stroke, in
// draw order. Runs over all cores; the result equals that of a plain loop.
// Returns how many it deleted.
size_t brush_delete_under_cursor(const SplatRenderer& renderer, const glm::mat4& view_projection,
                                 const glm::vec2& cursor, float radius, int width, int height, uint32_t lo,
                                 uint32_t hi, PointMask& deleted, std::vector<uint32_t>& stroke);

// ---- Surface snap ----------------------------------------------------------------

// Program time of the last snap, 0 at start; the snap acts at most 30 times
// a second.
extern double last_surface_snap_time;

// ---- Constrained picks ---------------------------------------------------------------

struct CirclePlane {
    glm::vec3 normal{0.0f, 1.0f, 0.0f};  // unit
    glm::vec3 centre{0.0f};
};
// The plane a circle measurement's later points go on: it holds the chord
// from the first to the second point and of such planes faces the main
// camera most directly; normal (0, 1, 0) when that is degenerate (the points
// coincide, or the chord lies along the view). Fewer than two points give
// the (0, 1, 0) plane through the first point, or through the origin.
CirclePlane circle_click_plane(const std::vector<glm::vec3>& points);

// The point for a digitize vertex under the window position (x, y): on the
// Measure panel's slice plane, through the splat nearest it along the ray,
// while "Constrain to section plane" is on and the slice is placed; else the
// nearest surface point. False when nothing is hit.
bool pick_digitize_vertex(float x, float y, int width, int height, glm::vec3& point);

// ---- Shared numeric helpers ---------------------------------------------------------

// The order that puts the more important of two splats first:
// importance = cbrt(sx sy sz)^2 * opacity (single precision), so equal
// importances order neither first.
bool splat_importance_greater(const std::vector<SplatRecord>& records, uint32_t a, uint32_t b);

// x rounded to six decimals in single precision, halves away from zero.
float round_to_micro(float x);

// A sampled spline path can carry and lay out objects: at least 2 samples
// and a length above 1e-6.
bool path_is_usable(const std::vector<PathSample>& samples, float length);
bool path_is_usable(const SceneSpline& spline);  // its cached path
