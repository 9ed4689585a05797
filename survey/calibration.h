#pragma once
// The Calibrate tool's picked points: the Known Distance pairs, the two GIS
// Reference points and the Geo Align control points, with their window
// positions for the overlay and the picks the view still has to make. The
// calibrate panel edits it; the viewport's mouse handler grabs points and
// records picks here and the viewport click step turns them into points.
// The table itself is not saved; the fit last applied and the points it was
// solved from are (AppliedGeoAlign). Main thread only; scene units.
//
// calibrate_mode (0 off, else one of CalibrateMode's values) is declared with
// the shell's flags in survey/survey.h.

#include <array>
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "survey/similarity_fit.h"

enum class CalibrateMode : int32_t {
    Off = 0,
    KnownDistance = 1,
    GisReference = 2,
    GeoAlign = 3,
    GravityPlane = 4,
};
// calibrate_mode is this mode.
bool calibrate_mode_is(CalibrateMode mode);

inline constexpr size_t kMaxDistancePairs = 8;
inline constexpr int32_t kMaxControlPoints = 6;
inline constexpr int32_t kMinControlPoints = 3;

// Two picked points and the length in metres they should be apart.
struct DistancePair {
    glm::vec3 point_a{0.0f}, point_b{0.0f};
    bool has_a = false, has_b = false;
    float real_length = 1.0f;  // metres
    bool enabled = true;       // included in the fit
    glm::vec2 screen_a{-1.0f}, screen_b{-1.0f};
};

// One ground control point of Geo Align.
struct ControlPoint {
    glm::vec3 model{0.0f};
    bool set = false;
    bool enabled = true;
    float weight = 1.0f;  // 0.1 .. 10
    double entered[3] = {0.0, 0.0, 0.0};
    double projected[3] = {0.0, 0.0, 0.0};
    glm::vec2 screen{-1.0f};
};

// A click or drag position the view still has to turn into a pick.
struct CalibrationPick {
    bool pending = false;
    float x = 0.0f, y = 0.0f;  // window pixels
};

struct CalibrationState {
    std::vector<DistancePair> pairs;  // at most kMaxDistancePairs
    // GIS Reference: two picked model points with their coordinates.
    std::array<glm::vec3, 2> reference_points{};
    std::array<bool, 2> reference_set{};
    std::array<glm::vec2, 2> reference_screen{glm::vec2(-1.0f), glm::vec2(-1.0f)};
    double reference_entered[2][3] = {};
    double reference_projected[2][3] = {};
    int32_t reference_slot = -1;  // the reference point the next pick fills, -1 none
    // Geo Align.
    std::array<ControlPoint, kMaxControlPoints> control_points{};
    int32_t control_count = kMinControlPoints;
    int32_t control_target = -1;   // the control point the next pick fills, -1 none
    int32_t control_hovered = -1;  // the control point being dragged, -1 none
    float height_weight = 1.0f;
    bool level_solve = false;
    // The point being dragged: 2 * pair + 0 for A, + 1 for B in Known
    // Distance; 0 or 1 for the reference points; -1 none.
    int32_t hovered_point = -1;
    CalibrationPick pending_click;      // a new point
    CalibrationPick pending_drag;       // hovered_point to the cursor
    CalibrationPick geo_pending_click;  // control_target
    CalibrationPick geo_pending_drag;   // control_hovered to the cursor
};
extern CalibrationState calibration;

// The Geo Align fit last applied to the scene ("Apply Transform"), with the
// local origin it set and the control points it was solved from (their
// model positions in the scene's frame before the fit). Kept with the scene
// document; applied false until a fit is applied.
struct AppliedGeoAlign {
    bool applied = false;
    SimilarityFit fit;
    glm::dvec3 origin{0.0};
    float height_weight = 1.0f;
    bool level_solve = false;
    float rms_3d = 0.0f, rms_xy = 0.0f, rms_h = 0.0f;
    std::vector<ControlPoint> points;  // set and enabled ones, in table order
};
extern AppliedGeoAlign applied_geo_align;

// Geo Align's table back to its start: three rows, weights 1, all enabled,
// none set; with keep_target the control point armed for the next pick
// stays armed. Typed coordinates, the height weight and the level solve stay.
void reset_control_points(bool keep_target);

// What choosing another tool does to the Calibrate tool: the mode off, both
// reference points unset, the reference pick disarmed and the control-point
// table reset (the pairs and the armed control point stay).
void reset_calibrate_state();
