/*
 * Keeps the calibrate tool's interaction state and turns mouse events into requests. A press
 * either grabs a nearby existing point or records a pending click for a new one; while a point is
 * grabbed, cursor moves record a pending drag, and release lets go. Nothing here computes a 3D
 * position: the pending picks hold window pixels for another step to consume. The mode decides
 * which set of points a press or a delete acts on, and the resets return that state to its start.
 */
#include "survey/calibration.h"

#include <algorithm>

#include "analysis/viewport_tools.h"
#include "survey/survey.h"

int32_t calibrate_mode = 0;
CalibrationState calibration;
AppliedGeoAlign applied_geo_align;

bool calibrate_mode_is(CalibrateMode mode) { return calibrate_mode == static_cast<int32_t>(mode); }

// Slots beyond the minimum count are reset as well, so raising the count later brings back clean
// rows. Dropping the pending picks stops an old click from landing in the emptied table.
void reset_control_points(bool keep_target) {
    CalibrationState& c = calibration;
    c.control_count = kMinControlPoints;
    for (ControlPoint& p : c.control_points) {
        p.set = false;
        p.enabled = true;
        p.weight = 1.0f;
    }
    if (!keep_target) c.control_target = -1;
    c.control_hovered = -1;
    c.geo_pending_click = c.geo_pending_drag = CalibrationPick{};
}

void reset_calibrate_state() {
    calibrate_mode = 0;
    calibration.reference_set = {false, false};
    calibration.reference_slot = -1;
    calibration.hovered_point = -1;
    calibration.pending_click = calibration.pending_drag = CalibrationPick{};
    reset_control_points(true);
}

// The first reset keeps the armed control point, so the second one is needed to disarm it.
void leave_calibrate_tool() {
    reset_calibrate_state();
    calibration.pairs.clear();
    reset_control_points(false);
}

void calibrate_mouse_button(bool press, float x, float y) {
    CalibrationState& c = calibration;
    // Release ends any grab but leaves pending picks in place, so a drag recorded just before it
    // can still be applied.
    if (!press) {
        c.hovered_point = -1;
        c.control_hovered = -1;
        return;
    }
    if (calibrate_mode_is(CalibrateMode::KnownDistance)) {
        // Both ends of every pair, A then B; unset ends are off screen.
        std::vector<glm::vec2> ends;
        // Unset ends get a far-away position instead of being skipped, so the index stays 2 * pair
        // + side. Grabbing B of the second pair gives 2 * 1 + 1 = 3.
        for (const DistancePair& p : c.pairs) {
            ends.push_back(p.has_a ? p.screen_a : glm::vec2(-10000.0f));
            ends.push_back(p.has_b ? p.screen_b : glm::vec2(-10000.0f));
        }
        c.hovered_point = nearest_screen_point(ends, x, y, kPointGrabRadius);
        if (c.hovered_point < 0) c.pending_click = CalibrationPick{true, x, y};
        return;
    }
    if (calibrate_mode_is(CalibrateMode::GisReference) || calibrate_mode_is(CalibrateMode::GravityPlane)) {
        std::vector<glm::vec2> refs;
        for (size_t i = 0; i < 2; ++i) refs.push_back(c.reference_set[i] ? c.reference_screen[i] : glm::vec2(-10000.0f));
        c.hovered_point = nearest_screen_point(refs, x, y, kPointGrabRadius);
        // Gravity plane mode shares the grabbing of reference points but never records a new click
        // from here.
        if (c.hovered_point < 0 && calibrate_mode_is(CalibrateMode::GisReference) && c.reference_slot >= 0)
            c.pending_click = CalibrationPick{true, x, y};
        return;
    }
    if (calibrate_mode_is(CalibrateMode::GeoAlign)) {
        std::vector<glm::vec2> marks;
        for (int32_t i = 0; i < c.control_count && i < kMaxControlPoints; ++i) {
            const ControlPoint& p = c.control_points[size_t(i)];
            marks.push_back(p.set ? p.screen : glm::vec2(-10000.0f));
        }
        c.control_hovered = nearest_screen_point(marks, x, y, kPointGrabRadius);
        // Grabbing wins over placing: a press near an existing mark moves that mark even while a
        // slot is armed.
        if (c.control_hovered < 0 && c.control_target >= 0) c.geo_pending_click = CalibrationPick{true, x, y};
    }
}

void calibrate_cursor_move(float x, float y) {
    if (calibration.hovered_point >= 0) calibration.pending_drag = CalibrationPick{true, x, y};
    if (calibration.control_hovered >= 0) calibration.geo_pending_drag = CalibrationPick{true, x, y};
}

void calibrate_delete_last() {
    CalibrationState& c = calibration;
    if (calibrate_mode_is(CalibrateMode::KnownDistance)) {
        if (c.pairs.empty()) return;
        // Undoes one end at a time: for a complete pair the first call removes B and the second
        // removes the pair.
        if (c.pairs.back().has_b) c.pairs.back().has_b = false;
        else c.pairs.pop_back();
        return;
    }
    if (calibrate_mode_is(CalibrateMode::GeoAlign)) {
        // Goes by slot order, not by the order of picking: with slots 0 and 2 set, slot 2 is
        // cleared first.
        for (int32_t i = std::min(c.control_count, kMaxControlPoints) - 1; i >= 0; --i) {
            if (!c.control_points[size_t(i)].set) continue;
            c.control_points[size_t(i)].set = false;
            // A slot that was armed is disarmed as well, so the next click does not refill the
            // point just deleted.
            if (c.control_target == i) c.control_target = -1;
            return;
        }
    }
}
