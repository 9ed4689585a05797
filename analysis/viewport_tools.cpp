/*
 * Turns presses, releases and cursor moves in the 3D view into state for the measuring, digitizing
 * and brush tools. A press in the first two looks for a handle near the cursor: a hit stores its
 * index as the thing being dragged, a miss records a pending pick at that pixel. Moves then record
 * a pending position while an index is held, and a release drops the index. The pending picks are
 * only stored here, not resolved to points in the scene. Leaving a mode clears its indices and
 * pending picks so that nothing carries over.
 */
#include "analysis/viewport_tools.h"

#include <cmath>

#include "analysis/analysis.h"
#include "analysis/digitize.h"
#include "analysis/measure_tool.h"
#include "analysis/point_edit.h"
#include "render/camera.h"
#include "scene/items.h"

namespace {

// The main view's drawing surface, as the frame last set it.
glm::vec2 to_screen(const glm::vec3& p) {
    return world_to_screen(main_camera, p, int(main_camera.viewport_width), int(main_camera.viewport_height));
}

// The section ring that has a sample point nearest to (x, y) within the grab
// radius, -1 none.
int32_t nearest_section_ring(float x, float y) {
    const float axis_length = glm::length(cyl_axis);
    // Without an axis direction the rings have no plane to lie in, so none can be grabbed.
    if (!(axis_length > 1e-6f)) return -1;
    const glm::vec3 a = cyl_axis / axis_length;
    // The helper must not be parallel to the axis, or the cross product below would be zero. For
    // an axis along Y it is X.
    const glm::vec3 h = std::fabs(a.y) >= 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    const glm::vec3 e1 = glm::normalize(glm::cross(a, h));
    // Already of unit length, since a and e1 are unit vectors at right angles.
    const glm::vec3 e2 = glm::cross(a, e1);
    int32_t best = -1;
    // Starting at the grab radius makes it the limit: a sample exactly that far away is not a hit.
    float best_d = kSectionGrabRadius;
    for (size_t i = 0; i < cyl_sections.size(); ++i) {
        const glm::vec3 c = cyl_center + a * cyl_sections[i].t;
        for (int32_t k = 0; k < kSectionRingSamples; ++k) {
            const float angle = 6.2831853f * float(k) / float(kSectionRingSamples);
            // Distance is measured to the sampled points, not to the curve between them, so fewer
            // samples would leave gaps where a large ring cannot be grabbed.
            const glm::vec2 s = to_screen(c + cyl_sections[i].radius * (std::cos(angle) * e1 + std::sin(angle) * e2));
            if (s.x < -9000.0f) continue;
            const float d = glm::length(s - glm::vec2(x, y));
            if (d < best_d) {
                best_d = d;
                best = int32_t(i);
            }
        }
    }
    return best;
}

}  // namespace

int32_t nearest_screen_point(const std::vector<glm::vec2>& points, float x, float y, float radius) {
    int32_t best = -1;
    float best_d = radius;
    for (size_t i = 0; i < points.size(); ++i) {
        if (points[i].x < -9000.0f) continue;
        const float d = glm::length(points[i] - glm::vec2(x, y));
        if (d < best_d) {  // strictly nearer: the first of equals stays
            best_d = d;
            best = int32_t(i);
        }
    }
    return best;
}

// ---- Measure ------------------------------------------------------------------

void leave_measure_mode() {
    measure_mode = false;
    measure_points.clear();
    measure_point_screen.clear();
    measure_drag_index = -1;
    cyl_section_drag = -1;
    // A pick still waiting would otherwise be left for the next time the tool is used.
    measure_pending_click = measure_pending_drag = cyl_section_pending_drag = ViewPick{};
    pick_anchor_log.clear();
}

void remove_last_measure_point() {
    if (measure_points.empty()) return;
    measure_points.pop_back();
    // The projected list can be shorter than the points when the newest has not been projected
    // yet, so it is cut down but not grown.
    if (measure_point_screen.size() > measure_points.size()) measure_point_screen.resize(measure_points.size());
    // With three points and the third held, removing it leaves two; index 2 no longer exists, so
    // the drag ends.
    if (measure_drag_index >= int32_t(measure_points.size())) measure_drag_index = -1;
}

void measure_mouse_button(bool press, float x, float y) {
    if (!press) {
        measure_drag_index = -1;
        cyl_section_drag = -1;
        return;
    }
    // Rings are tried before points, so where both are in reach the ring is taken even if the
    // point is nearer.
    if (measure_type_is(MeasureMode::Cylinder) && !cyl_sections.empty()) {
        if (int32_t ring = nearest_section_ring(x, y); ring >= 0) {
            cyl_section_drag = ring;
            return;
        }
    }
    if (int32_t point = nearest_screen_point(measure_point_screen, x, y, kPointGrabRadius); point >= 0) {
        measure_drag_index = point;
        return;
    }
    measure_pending_click = ViewPick{true, x, y};
}

// ---- Digitize -------------------------------------------------------------------

void leave_digitize_mode() {
    // The finished features in digitize_paths are kept; only the one being traced is dropped.
    digitize_mode = false;
    digitize_points.clear();
    digitize_screen_points.clear();
    digitize_selected_point = digitize_edit_feature = -1;
    digitize_pending_add = digitize_pending_move = ViewPick{};
}

void remove_last_digitized_point() {
    if (digitize_points.empty()) return;
    digitize_points.pop_back();
    if (digitize_screen_points.size() > digitize_points.size()) digitize_screen_points.resize(digitize_points.size());
    // Only a selection in the traced feature can go stale here. With digitize_edit_feature at 0 or
    // more, the index belongs to a finished feature, which has lost no point.
    if (digitize_edit_feature < 0 && digitize_selected_point >= int32_t(digitize_points.size()))
        digitize_selected_point = -1;
}

void digitize_mouse_button(bool press, float x, float y) {
    if (!press) {
        digitize_selected_point = digitize_edit_feature = -1;
        return;
    }
    // The feature being traced first, then the visible finished ones: the
    // first of equally near vertices wins.
    int32_t best_feature = -1, best_vertex = nearest_screen_point(digitize_screen_points, x, y, kPointGrabRadius);
    // Carries the traced feature's distance into the search, so a finished vertex must be strictly
    // nearer: at 4 px each, the traced one stays.
    float best_d = best_vertex >= 0 ? glm::length(digitize_screen_points[size_t(best_vertex)] - glm::vec2(x, y))
                                    : kPointGrabRadius;
    for (size_t f = 0; f < digitize_paths.size(); ++f) {
        const DigitizeFeature& feature = digitize_paths[f];
        if (!feature.visible) continue;
        for (size_t v = 0; v < feature.pts.size(); ++v) {
            const glm::vec2 s = to_screen(feature.pts[v]);
            if (s.x < -9000.0f) continue;
            const float d = glm::length(s - glm::vec2(x, y));
            if (d < best_d) {
                best_d = d;
                best_feature = int32_t(f);
                best_vertex = int32_t(v);
            }
        }
    }
    if (best_vertex >= 0) {
        // The two indices are read together: feature -1 with a vertex of 0 or more means the
        // feature being traced.
        digitize_selected_point = best_vertex;
        digitize_edit_feature = best_feature;
        return;
    }
    digitize_pending_add = ViewPick{true, x, y};
}

// ---- Brush ----------------------------------------------------------------------

void brush_mouse_button(bool press, float, float) {
    // Releases are ignored too once the brush is off, so a stroke cut short by leaving the mode is
    // not finished later.
    if (!point_edit_mode || !point_brush_on) return;
    if (press) {
        current_brush_stroke.clear();
        brush_stroke_active = true;
        return;
    }
    brush_stroke_active = false;
    finish_brush_stroke();
}

void leave_point_edit_mode() {
    point_edit_mode = point_brush_on = false;
    crop_box_on = crop_plane_on = crop_cyl_on = false;
    // The stroke in progress is left as it is: its points stay deleted and
    // the next press starts a new one.
    brush_stroke_active = false;
}

// ---- Drags ------------------------------------------------------------------------

void analysis_tool_cursor_move(float x, float y) {
    if (measure_mode) {
        // Each move overwrites the last pending position, so several moves before it is used leave
        // just the newest. A held ring goes before a held point, as on the press.
        if (cyl_section_drag >= 0) cyl_section_pending_drag = ViewPick{true, x, y};
        else if (measure_drag_index >= 0) measure_pending_drag = ViewPick{true, x, y};
    }
    if (digitize_mode && digitize_selected_point >= 0) digitize_pending_move = ViewPick{true, x, y};
}
