#pragma once
// The Measure tool's state while a measurement is being placed: the picked
// points, the section slice that keeps later points on one plane, and the
// cylinder tool with its radius sections. The measure panel edits it; the
// viewport's mouse handler records picks and drags here and the viewport
// click step turns them into points. Main thread only. Lengths are scene
// units.
//
//   measure_mouse_button -> measure_pending_click / measure_drag_index / cyl_section_drag
//   handle_viewport_click -> measure_points (+ pick_anchor_log), cyl_sections

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "analysis/gravity_plane_state.h"
#include "scene/items.h"
#include "scene/point_masks.h"
#include "scene/splat.h"

// measure_mode (the tool is on) and measure_type (the measurement mode, one
// of MeasureMode's values) are declared with the shell's flags in
// analysis/analysis.h.

// The measurement modes, as measure_type and the documents number them.
enum class MeasureMode : int32_t {
    Distance = 0,
    Angle = 1,
    Area = 2,
    Circle = 3,
    Box = 4,
    Cylinder = 5,
    Gap = 6,
    Plane = 7,
};
// measure_type names this mode.
bool measure_type_is(MeasureMode mode);

// How an Angle measurement takes its points.
enum class AngleMethod : int32_t { Free = 0, Planar = 1, GeoRef = 2 };

// A click or drag position the view still has to turn into a pick.
struct ViewPick {
    bool pending = false;
    float x = 0.0f, y = 0.0f;  // window pixels
};

// ---- The measurement being placed ------------------------------------------

extern std::vector<glm::vec3> measure_points;
extern std::vector<glm::vec2> measure_point_screen;  // window positions, refreshed every frame
extern int32_t measure_drag_index;                   // the placed point being dragged, -1 none
extern AngleMethod angle_method;
// A click that should add a point.
extern ViewPick measure_pending_click;
// A move of the dragged point (measure_drag_index) to the cursor.
extern ViewPick measure_pending_drag;

// ---- Section slice -------------------------------------------------------------

extern bool measure_slice_on;
extern int32_t measure_slice_stage;           // 0 waiting for the click that places it, 1 placed
extern glm::vec3 measure_slice_point;
extern glm::vec3 measure_slice_normal;        // unit
extern glm::vec3 measure_slice_last_normal;   // of the last slice circle stored; zero at start
extern float measure_slice_thickness;         // slab thickness
extern float measure_slice_tilt;              // degrees, step of the tilt buttons
// The slice is on and placed, so points go onto its plane.
bool measure_slice_placed();

// ---- Cylinder tool ------------------------------------------------------------

struct CylSection {
    float t = 0.0f;       // along the axis from cyl_center
    float radius = 0.0f;
    uint32_t count = 0;   // points the radius was measured from
};

extern bool cyl_tool_ready;  // set up from the scene bounds
extern glm::vec3 cyl_center;
extern glm::vec3 cyl_axis;
extern float cyl_radius;
extern float cyl_height;
extern int32_t cyl_fit_mode;  // 0 Avg, 1 Outer, 2 Inner
extern std::vector<CylSection> cyl_sections;
extern bool cyl_section_pick;  // "Sections": clicks on the scan add sections
extern int32_t cyl_section_drag;  // the section being dragged, -1 none
// A move of the dragged section to the cursor.
extern ViewPick cyl_section_pending_drag;

// The radius of the scan around the cylinder tool's axis in a thin slab at
// t along the axis, over the points of the store the mask leaves; false
// (nothing written) when too few points lie there.
bool measure_cylinder_radius(const SplatSet& store, const PointMask& mask, float t, float& radius,
                             uint32_t& count);

// ---- Gravity plane ---------------------------------------------------------------

// The gravity plane (analysis/gravity_plane_state.h): while loaded, the Geo
// Ref chooser offers it as a Plane (index -2).

// ---- Measure panel actions ----------------------------------------------------
// What the Measure panel's buttons do, callable without the panel. Each
// keeps the tool's state consistent (placed points, references, the slice).

extern float known_distance;  // metres, for the calibration

// The Geo Ref reference index r is usable: -2 while the gravity plane is
// loaded, or an index into measurements.
bool measure_ref_valid(int32_t r);
// The measurement at r, or for -2 a Plane made from the gravity plane
// (unit normal; centre = point + normal x offset). An empty record when r
// is not valid.
MeasResult measurement_or_gravity_plane(int32_t r);
// The pair (a, b) is a Circle or Plane against a Cylinder, either way round;
// datum and cylinder receive which is which.
bool is_inclination_pair(const MeasResult& a, const MeasResult& b, const MeasResult** datum,
                         const MeasResult** cylinder);

// Empties the placed points and their window positions.
void clear_measure_points();
// A mode button: another mode drops the points, puts the slice back to
// waiting, clears both references and sets the mode; Cylinder and Plane set
// their tool up from the scene bounds the first time.
void choose_measure_mode(MeasureMode mode);
// An angle method button: another method drops the points and clears both
// references.
void choose_angle_method(AngleMethod method);
// The panel's line on the points placed so far: "%d pt%s  (need %d)" with
// the count, "s" unless it is 1, and the count the mode asks for.
std::string measure_points_line();
// "Finish" can run: both references valid (Geo Ref) or enough points.
bool measure_finish_enabled();
// "Finish": stores the measurement being placed (or the Geo Ref angle) and
// empties the placed points.
void finish_measurement();
// "Clear": the points go, the slice waits for a new placement.
void clear_measurement_in_progress();
// "A" (a_side) or "B" on the chooser row for reference r.
void choose_geo_ref(bool a_side, int32_t r);
// "x" on row i: deletes measurement i (undoable), clears both references
// and keeps volume_plane_ref in step.
void delete_measurement(int32_t i);
// "Clear all" (undoable).
void clear_all_measurements();
// "Apply##cal" can run: Distance mode with at least two placed points.
bool calibration_available();
// "Apply##cal": metres_per_unit = known_distance / the placed path's length
// in scene units, when that is above 1e-6; marks the scene modified.
bool apply_calibration();
// "Reset##cal": metres_per_unit back to 1.
void reset_calibration();

// ---- Slice actions ----------------------------------------------------------------

// "Planar": flips the slice, puts it back to waiting and drops the points;
// turning it off in Distance mode returns to Circle.
void toggle_measure_slice();
// "Circle##stype" / "Linear##stype".
void choose_slice_section(MeasureMode mode);
// "Reset##plane".
void reset_slice_plane();
// Rotates measure_slice_normal about the unit axis by angle radians and
// normalises it.
void tilt_slice_normal(const glm::vec3& axis, float angle);
// The tilt buttons' in-plane axes for a camera: u from its up vector (its
// view direction when the up vector lies within 0.05 of the normal), r =
// normal x u, both unit.
void slice_tilt_axes(const glm::vec3& camera_up, const glm::vec3& camera_direction, glm::vec3& u, glm::vec3& r);
// The tilt buttons: 0 "<", 1 ">", 2 "^", 3 "v", a step of measure_slice_tilt
// degrees about the main camera's in-plane axes.
void tilt_slice(int32_t button);
// "-##mv" (-1) and "+##mv" (+1): the plane moves one thickness along its
// normal.
void move_slice(float sign);

// ---- Cylinder and plane tool actions ----------------------------------------------

extern bool plane_tool_ready;
extern glm::vec3 plane_center;
extern glm::vec3 plane_normal;
extern float plane_size;  // radius of the disc that shows the plane

// Sets the tool up from scene_bounds_cache (centre at its middle, sizes from
// its diagonal) and marks it ready.
void init_cylinder_tool();
void init_plane_tool();
// The diagonal of scene_bounds_cache; 0 for an empty box.
float scene_bounds_diagonal();
// "Best Fit##cy" / "Best Fit##pl" over the scene's splats and the mask in
// effect.
void best_fit_cylinder_tool();
void best_fit_plane_tool();
// "Finish##cy": a Cylinder measurement of the tool's cylinder, in metres.
void store_cylinder_tool();
// Re-measures section i; false (keeping its values) when that fails.
bool remeasure_cylinder_section(size_t i);
// "Refit All##cys".
void refit_cylinder_sections();
// "Keep" on section i: a Circle measurement of its ring.
void keep_cylinder_section(size_t i);
// "Finish##pl": a Plane measurement of the tool's disc.
void store_plane_tool();
