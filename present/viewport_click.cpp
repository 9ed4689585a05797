/*
 * Carries out once per frame the clicks, drags and picks that other code has left as flags in
 * shared globals. A step clears its flag before acting, so a request is spent even when its pick
 * misses. Window pixels become a ray through screen_ray, the scene pick functions turn the ray
 * into a surface point, splat or CAD part, and the result is written to the selection, the camera
 * or the active tool's globals. Order matters in handle_viewport_click: earlier steps can take a
 * click away from later ones or pass one on, and window positions come last so that they include
 * the points just picked.
 */
#include "present/viewport_click.h"

// [SECTION] Tool modes        set_tool_mode, no_modal_tool_active
// [SECTION] Click             light placement -> joint pick -> place at click -> selection
// [SECTION] Tool picks        calibrate, measure, digitize, window positions
// [SECTION] Frame step        handle_viewport_click

#include <algorithm>
#include <cmath>

#include "analysis/analysis.h"
#include "analysis/digitize.h"
#include "analysis/measure_tool.h"
#include "edit/edit.h"
#include "edit/selection_gizmo.h"
#include "media/media.h"
#include "present/present.h"
#include "present/viewport_edit.h"
#include "render/camera.h"
#include "render/mesh_passes.h"
#include "render/splat_renderer.h"
#include "scene/items.h"
#include "scene/picking.h"
#include "scene/point_masks.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/selection_box.h"
#include "scene/undo.h"
#include "survey/calibration.h"
#include "survey/survey.h"
#include "platform/status_message.h"

ViewportRequests viewport_requests;
ViewportPointer viewport_pointer;

// ============================================================================
// [SECTION] Tool modes
// ============================================================================

void set_tool_mode(ToolMode mode) {
    // A value outside the range leaves the current tool, its flags and a running camera drag as
    // they are. The test depends on Digitize and Calibrate staying the two ends of the tool
    // values.
    if (mode < ToolMode::Digitize || mode > ToolMode::Calibrate) return;  // None asks for no tool
    tool_mode = mode;
    // Assigning the comparison to the flags, rather than only setting the new one, closes
    // whichever tool was open before.
    digitize_mode = mode == ToolMode::Digitize;
    export_tool_open = mode == ToolMode::Export;
    compare_tool_open = mode == ToolMode::Compare;
    video_tool_open = mode == ToolMode::Video;
    clash_tool_open = mode == ToolMode::Clash;
    point_edit_mode = mode == ToolMode::PointEdit;
    // Calibrate is an integer sub-mode with 0 for closed. Choosing the tool again keeps a sub-mode
    // already in use, so 2 stays 2 while 0 becomes KnownDistance; leaving for another tool resets
    // the calibration state.
    if (mode == ToolMode::Calibrate) {
        if (calibrate_mode == 0) calibrate_mode = static_cast<int32_t>(CalibrateMode::KnownDistance);
    } else if (calibrate_mode != 0) {
        reset_calibrate_state();
    }
    // Clearing the selected vertex also disarms a move request still waiting, because
    // digitize_picks drops a move that has no vertex.
    digitize_selected_point = -1;
    digitize_pending_add = ViewPick{};
    end_camera_drag(main_camera);
}

bool no_modal_tool_active() {
    // The flags are tested instead of tool_mode because measure, pins, the Section panel, walk and
    // possess are not opened through set_tool_mode.
    return !measure_mode && !point_edit_mode && calibrate_mode == 0 && !digitize_mode &&
           !export_tool_open && !compare_tool_open && !video_tool_open && !pin_mode && !section_panel_open &&
           !walk.armed && !walk.running && !possess.active;
}

namespace {

bool has_splats() { return main_splat_renderer.splat_count > 0; }
bool has_models() { return !scene_models.empty(); }

ScreenRay ray_at(float x, float y, int w, int h) { return screen_ray(x, y, w, h); }

// p moved along the unit normal onto the plane through point.
glm::vec3 project_onto_plane(const glm::vec3& p, const glm::vec3& point, const glm::vec3& normal) {
    // With p = (1, 2, 5), point = (0, 0, 3) and normal = (0, 0, 1) the signed distance is 2, which
    // gives (1, 2, 3). A normal that is not unit length would scale the step wrongly.
    return p - glm::dot(p - point, normal) * normal;
}

// Normalizes v without dividing by zero. The fallback is returned as given, so callers must pass a
// unit vector.
glm::vec3 unit_or(const glm::vec3& v, const glm::vec3& fallback) {
    const float length = glm::length(v);
    return length > 0.0f ? v / length : fallback;
}

// ============================================================================
// [SECTION] Click
// ============================================================================

void place_light(const ScreenRay& ray) {
    // The mode is 1 to add a spotlight and 2 + k to aim spotlight k. It is read and cleared first,
    // so a miss ends the placement as well.
    const int32_t mode = light_place_mode;
    light_place_mode = 0;
    glm::vec3 p;
    if (!pick_ray_point(ray.origin, ray.direction, p)) {
        post_toast("Nothing there to light");
        return;
    }
    if (mode == 1) {
        add_spotlight(p);
        return;
    }
    // Mode 2 gives index 0 and mode 7 gives index 5. The bounds check lets a light that no longer
    // exists end the placement without any change, and the sign is tested before the cast to
    // size_t.
    const int32_t light = mode - 2;
    if (light >= 0 && size_t(light) < spotlights.size()) {
        spotlights[size_t(light)].aim = p;
        scene_modified = true;
    }
}

// The undo entry is pushed after the hit is known and before the move, so a miss leaves no entry
// and undo returns to the transform before the click.
void place_selection_at_click(const ScreenRay& ray) {
    place_at_click = false;
    glm::vec3 p;
    if (!pick_ray_point(ray.origin, ray.direction, p)) return;  // a miss only uses up the click
    push_undo_selection_move();
    drag_selection(p, false);
}

// The layer whose range holds the splat: the last in list order, -1 none.
int32_t layer_of_splat(uint32_t index) {
    // The unsigned counter is tested before it is decremented, so the body sees size - 1 down to 0
    // and an empty list is skipped.
    for (size_t k = scene_clouds.size(); k-- > 0;) {
        const SceneCloud& c = scene_clouds[k];
        // The range is half open: first 100 with count 50 holds 100 to 149. The sum is taken in 64
        // bits so that it cannot wrap near the top of the 32-bit range.
        if (index >= c.firstSplat && uint64_t(index) < uint64_t(c.firstSplat) + c.splatCount) return int32_t(k);
    }
    return -1;
}

// Shared end of CAD and splat clicks; clouds pass node -1. The reveal is requested even when the
// toggle has just taken the item out.
void select_from_click(ItemKind kind, int32_t object, int32_t node, bool additive) {
    if (additive) {
        toggle_item_selection(kind, object, node);
    } else {
        select_only(kind, object, node);  // stamped now; light, camera and sound selections cleared
    }
    reveal_selection = true;
}

// Casts the ray against CAD and splats separately, then lets the nearer hit win. A winner that
// maps to no part or no layer does not fall back to the other hit; it counts as a click on
// nothing.
void select_at_click(const ScreenRay& ray, bool additive) {
    float t = 1e30f;
    int32_t model = -1, instance = -1;
    const bool cad = has_models() && pick_cad_part(ray.origin, ray.direction, t, model, instance, false);
    glm::vec3 p(0.0f);
    uint32_t index = 0;
    const bool splat = has_splats() && pick_splat_on_ray(main_splat_renderer, ray.origin, ray.direction, p, index);

    // Both depths run along the ray, and a tie goes to the splat. From an eye at z = -5, a cube
    // face at z = -0.5 has t = 4.5: a splat at z = 2 has depth 7 and loses to the part, one at z =
    // -2 has depth 3 and wins.
    if (cad && (!splat || glm::dot(p - ray.origin, ray.direction) > t)) {
        const int32_t node = part_of_mesh_instance(scene_models[size_t(model)], instance);
        if (node >= 0) return select_from_click(ItemKind::part, model, node, additive);
    } else if (splat) {
        if (int32_t layer = layer_of_splat(index); layer >= 0)
            return select_from_click(ItemKind::cloud, layer, -1, additive);
    }
    if (additive) return;  // Ctrl-click on nothing keeps the selection
    clear_selection();
    // These indices are cleared here so that a click on nothing drops them just as select_only
    // does for a click on an item.
    selected_light = selected_camera = selected_sound = -1;
}

// The first taker ends the dispatch, so one click never both places something and selects. With no
// valid selection, place_at_click stays armed and the click selects instead.
void dispatch_click(const ClickRequest& click, int w, int h) {
    const ScreenRay ray = ray_at(click.pos.x, click.pos.y, w, h);
    if (light_place_mode != 0) return place_light(ray);
    if (joint_picking()) return joint_pick_click(ray.origin, ray.direction);
    if (place_at_click && item_ref_is_valid(selection)) return place_selection_at_click(ray);
    select_at_click(ray, click.ctrl);
}

// ============================================================================
// [SECTION] Hover and orbit pivot
// ============================================================================

void update_hover(int w, int h) {
    ViewportRequests& r = viewport_requests;
    const ViewportPointer& pointer = viewport_pointer;
    // The size is checked here because the frame step calls this even for a view that cannot be
    // drawn, where the old hover must still be cleared.
    if (!no_modal_tool_active() || !has_models() || pointer.ui_wants_mouse || drag_in_progress || w <= 0 || h <= 0) {
        hovered_model = hovered_node = -1;
        // No hover pick stands, so the next frame that may pick does so
        // even when the cursor has not moved.
        r.hover_cursor_x = r.hover_cursor_y = std::nan("");
        return;
    }
    // NaN compares unequal to everything, so after the reset above this test cannot skip the pick.
    // Otherwise a cursor at rest keeps its last result and costs no ray cast.
    if (pointer.x == r.hover_cursor_x && pointer.y == r.hover_cursor_y) return;
    r.hover_cursor_x = pointer.x;
    r.hover_cursor_y = pointer.y;
    // Cleared before the pick so that moving off a part leaves nothing hovered.
    hovered_model = hovered_node = -1;
    const ScreenRay ray = ray_at(float(pointer.x), float(pointer.y), w, h);
    float t = 0.0f;
    int32_t model = -1, instance = -1;
    if (pick_cad_part(ray.origin, ray.direction, t, model, instance, false)) {
        hovered_model = model;
        hovered_node = instance;
    }
}

void aim_orbit_at_cursor(const glm::vec2& at, int w, int h) {
    glm::vec3 q = nearest_splat_on_screen(main_splat_renderer, main_camera, at.x, at.y, w, h);
    if (has_models()) {
        const ScreenRay ray = ray_at(at.x, at.y, w, h);
        float t = 0.0f;
        int32_t model = -1, instance = -1;
        // Without the section: the orbit may turn about a face it cuts away.
        if (pick_cad_part(ray.origin, ray.direction, t, model, instance, false, false)) {
            // The splat is chosen by its distance on screen and may lie beside the ray, so its
            // straight distance from the ray origin is compared with t. With a splat at 8 and a
            // face at 4.5 the orbit centre becomes the point on the face; a tie keeps the splat.
            const bool splat_nearer = has_splats() && glm::length(q - ray.origin) <= t;
            if (!splat_nearer) q = ray.origin + t * ray.direction;
        }
    }
    // The eye stays where it is; the camera's target and distance change to suit the new centre.
    aim_camera_at(main_camera, q);
}

// ============================================================================
// [SECTION] Tool picks
// ============================================================================

// The nearest surface point under a window position, splats and CAD.
bool surface_at(const ViewPick& at, int w, int h, glm::vec3& p) {
    const ScreenRay ray = ray_at(at.x, at.y, w, h);
    return pick_ray_point(ray.origin, ray.direction, p);
}
bool surface_at(const CalibrationPick& at, int w, int h, glm::vec3& p) {
    return surface_at(ViewPick{at.pending, at.x, at.y}, w, h, p);
}

// KnownDistance clicks fill length pairs and other modes' clicks fill the two reference points,
// both through pending_click and pending_drag. GeoAlign has its own pair of requests for control
// points.
void calibrate_picks(int w, int h) {
    CalibrationState& c = calibration;
    const bool known = calibrate_mode_is(CalibrateMode::KnownDistance);
    glm::vec3 p;
    if (c.pending_click.pending) {
        c.pending_click.pending = false;
        if (surface_at(c.pending_click, w, h, p)) {
            if (known) {
                // A new pair is opened only when there is none or the last one is full. Three
                // clicks therefore give pair 0 its A, pair 0 its B, then open pair 1 with its A.
                const bool last_complete = !c.pairs.empty() && c.pairs.back().has_a && c.pairs.back().has_b;
                if ((c.pairs.empty() || last_complete) && c.pairs.size() < kMaxDistancePairs) {
                    DistancePair pair;
                    // The new pair starts with the length typed for the one before, or 1 for the
                    // first: after a pair of 2.5 the next starts at 2.5.
                    pair.real_length = c.pairs.empty() ? 1.0f : c.pairs.back().real_length;
                    c.pairs.push_back(pair);
                }
                // At the pair limit with both ends of the last pair set, neither branch below
                // applies and the click changes nothing.
                if (!c.pairs.empty()) {
                    DistancePair& last = c.pairs.back();
                    if (!last.has_a) {
                        last.point_a = p;
                        last.has_a = true;
                    } else if (!last.has_b) {
                        last.point_b = p;
                        last.has_b = true;
                    }
                }
            } else if (c.reference_slot == 0 || c.reference_slot == 1) {
                c.reference_points[size_t(c.reference_slot)] = p;
                c.reference_set[size_t(c.reference_slot)] = true;
                // Disarmed only after a hit, so a miss leaves the slot waiting for another click.
                c.reference_slot = -1;
            }
        }
    }
    if (c.pending_drag.pending) {
        c.pending_drag.pending = false;
        // For length pairs the index is 2 * pair for end A and 2 * pair + 1 for end B, so 3 is
        // pair 1's B. For reference points it is simply 0 or 1.
        const int32_t s = c.hovered_point;
        if (s >= 0 && surface_at(c.pending_drag, w, h, p)) {
            if (known) {
                if (size_t(s / 2) < c.pairs.size()) {
                    DistancePair& pair = c.pairs[size_t(s / 2)];
                    if (s % 2 == 0) pair.point_a = p, pair.has_a = true;
                    else pair.point_b = p, pair.has_b = true;
                }
            } else if (s < 2) {
                c.reference_points[size_t(s)] = p;
                c.reference_set[size_t(s)] = true;
            }
        }
    }
    if (!calibrate_mode_is(CalibrateMode::GeoAlign)) return;
    // Only rows in use may be filled, and the clamp keeps a larger count from reaching past the
    // control point limit.
    const int32_t count = std::min(c.control_count, kMaxControlPoints);
    if (c.geo_pending_click.pending) {
        c.geo_pending_click.pending = false;
        const int32_t s = c.control_target;
        if (s >= 0 && s < count && surface_at(c.geo_pending_click, w, h, p)) {
            c.control_points[size_t(s)].model = p;
            c.control_points[size_t(s)].set = true;
            // A click disarms its target once it hits, while a miss keeps it armed. The drag below
            // works on the hovered row and leaves the target alone.
            c.control_target = -1;
        }
    }
    if (c.geo_pending_drag.pending) {
        c.geo_pending_drag.pending = false;
        const int32_t s = c.control_hovered;
        if (s >= 0 && s < count && surface_at(c.geo_pending_drag, w, h, p)) {
            c.control_points[size_t(s)].model = p;
            c.control_points[size_t(s)].set = true;
        }
    }
}

// A plain measure pick: the nearest surface point, logged with what lies
// under it so the measurement can follow its item.
bool measure_plain_pick(const ScreenRay& ray, glm::vec3& p) {
    MeasAnchor anchor;
    // Only hits are logged, and drags and cylinder sections add entries as well as clicks.
    if (!pick_ray_hit(ray.origin, ray.direction, p, anchor)) return false;
    pick_anchor_log.push_back(PickAnchorRecord{p, anchor});
    return true;
}

// A point on the plane: through the splat nearest it along the ray (used as
// it is, or projected with project), else, with CAD in the scene, a plain
// pick projected onto it.
bool measure_plane_pick(const ScreenRay& ray, const glm::vec3& point, const glm::vec3& normal, bool project_splat,
                        glm::vec3& p) {
    // The splat near the plane is tried first, because the first surface along the ray may lie
    // well in front of the plane.
    glm::vec3 s;
    if (pick_splat_on_ray_near_plane(main_splat_renderer, ray.origin, ray.direction, normal, point, s)) {
        p = project_splat ? project_onto_plane(s, point, normal) : s;
        return true;
    }
    if (!has_models() || !measure_plain_pick(ray, s)) return false;
    p = project_onto_plane(s, point, normal);
    return true;
}

// Splats are projected here, so points picked with the slice placed lie exactly in its plane.
bool slice_pick(const ScreenRay& ray, glm::vec3& p) {
    return measure_plane_pick(ray, measure_slice_point, unit_or(measure_slice_normal, glm::vec3(0, 0, 1)), true, p);
}

// The plane is worked out afresh from the current points, so callers use this only once two exist.
// The splat is kept where it was scanned and may lie slightly off the plane.
bool guide_plane_pick(const ScreenRay& ray, glm::vec3& p) {
    const CirclePlane plane = circle_click_plane(measure_points);
    return measure_plane_pick(ray, plane.centre, plane.normal, false, p);
}

// Unlike guide_plane_pick, this takes the nearest surface under the cursor and moves it along the
// normal: a face hit at z = 0 with the plane at z = 0.3 gives a point at z = 0.3.
bool guide_plane_plain_pick(const ScreenRay& ray, glm::vec3& p) {
    const CirclePlane plane = circle_click_plane(measure_points);
    glm::vec3 s;
    if (!measure_plain_pick(ray, s)) return false;
    p = project_onto_plane(s, plane.centre, plane.normal);
    return true;
}

// cyl_axis may have any length, but section positions are dot products with the axis and need a
// unit vector. (0, 2, 0) becomes (0, 1, 0), and a zero axis falls back to Y.
glm::vec3 cylinder_axis() { return unit_or(cyl_axis, glm::vec3(0, 1, 0)); }

// Measures the section at t; a failed measurement keeps what the section had.
bool measure_section(CylSection& section) {
    float radius = 0.0f;
    uint32_t count = 0;
    if (!measure_cylinder_radius(main_splat_renderer.store, active_point_mask(), section.t, radius, count)) return false;
    section.radius = radius;
    section.count = count;
    return true;
}

void add_cylinder_section(const ScreenRay& ray) {
    glm::vec3 hit;
    if (!measure_plain_pick(ray, hit)) return;
    CylSection section;
    const float half = cyl_height * 0.5f;
    // t is the signed distance from the cylinder's centre along its axis. With height 4, a hit 3
    // above the centre is clamped to 2. cyl_height must not be negative, since std::clamp needs
    // its bounds in order.
    section.t = std::clamp(glm::dot(hit - cyl_center, cylinder_axis()), -half, half);
    // A section that cannot be measured is never stored.
    if (measure_section(section)) cyl_sections.push_back(section);
}

void measure_click(const ViewPick& at, int w, int h) {
    const ScreenRay ray = ray_at(at.x, at.y, w, h);
    const size_t n = measure_points.size();
    glm::vec3 p;
    // With the slice on, the first circle click only places the plane and adds no point; the stage
    // then moves to 1 so that later clicks are picked on that plane.
    if (measure_slice_on && measure_slice_stage == 0 && measure_type_is(MeasureMode::Circle)) {
        if (!measure_plain_pick(ray, p)) return;
        measure_slice_point = p;
        // A length above 0.5 tells a stored unit normal from the zero vector that stands for no
        // circle yet. Without one, the slice faces along the view direction.
        measure_slice_normal = glm::length(measure_slice_last_normal) > 0.5f
                                   ? measure_slice_last_normal
                                   : unit_or(main_camera.direction, glm::vec3(0, 0, 1));
        // The thickness follows the zoom: a camera distance of 10 gives 0.15.
        measure_slice_thickness = main_camera.distance * 0.015f;
        measure_slice_stage = 1;
        return;
    }
    bool picked = false;
    // The placed slice is tested first and overrides the rules of the modes below. In those, the
    // first two points are free and n, the count before this click, decides when later ones are
    // held to the plane they define.
    if (measure_slice_placed()) {
        picked = slice_pick(ray, p);
    } else if (measure_type_is(MeasureMode::Circle) && n >= 2) {
        picked = guide_plane_pick(ray, p);
    } else if (measure_type_is(MeasureMode::Angle) && angle_method == AngleMethod::Planar && n >= 2) {
        picked = guide_plane_plain_pick(ray, p);
    } else if ((measure_type_is(MeasureMode::Angle) && angle_method == AngleMethod::GeoRef) ||
               measure_type_is(MeasureMode::Plane)) {
        return;  // these take no clicked points
    } else if (measure_type_is(MeasureMode::Cylinder)) {
        // The cylinder tool collects sections, not points.
        if (cyl_tool_ready && cyl_section_pick) add_cylinder_section(ray);
        return;
    } else {
        picked = measure_plain_pick(ray, p);
    }
    if (picked) measure_points.push_back(p);
}

void measure_drag(const ViewPick& at, int w, int h) {
    const int32_t i = measure_drag_index;
    if (i < 0 || size_t(i) >= measure_points.size()) return;
    const ScreenRay ray = ray_at(at.x, at.y, w, h);
    glm::vec3 p;
    bool picked;
    // Follows the same choices as measure_click, with the point's index in place of the count, so
    // a dragged point obeys the rule it was placed under. Points 0 and 1 define the guide plane
    // and move freely.
    if (measure_slice_placed()) picked = slice_pick(ray, p);
    else if (measure_type_is(MeasureMode::Circle) && i >= 2) picked = guide_plane_pick(ray, p);
    else if (measure_type_is(MeasureMode::Angle) && angle_method == AngleMethod::Planar && i == 2)
        picked = guide_plane_plain_pick(ray, p);
    else picked = measure_plain_pick(ray, p);
    if (picked) measure_points[size_t(i)] = p;
}

void cylinder_section_drag(const ViewPick& at, int w, int h) {
    const int32_t i = cyl_section_drag;
    if (i < 0 || size_t(i) >= cyl_sections.size()) return;
    const ScreenRay ray = ray_at(at.x, at.y, w, h);
    // The point of the axis nearest the cursor ray.
    const glm::vec3 a = cylinder_axis();
    const float c = glm::dot(a, ray.direction);
    const glm::vec3 b = cyl_center - ray.origin;
    // At c = 1 or -1 the division below would be by zero. Writing the test negated also rejects
    // NaN.
    if (!(std::fabs(1.0f - c * c) > 1e-6f)) return;  // the ray runs along the axis
    const float half = cyl_height * 0.5f;
    CylSection& section = cyl_sections[size_t(i)];
    // Closest approach of two lines, solved for the axis. With the eye at (0, 0, -5), the centre
    // at the origin, axis Y and the ray aimed at (0, 0.2, 0), this gives 0.2; aimed at (0, -3, 0)
    // with height 1 it is clamped to -0.5.
    section.t = std::clamp((glm::dot(b, ray.direction) * c - glm::dot(b, a)) / (1.0f - c * c), -half, half);
    // The section has already moved, so a failed measurement leaves the old radius and count at
    // the new position.
    measure_section(section);
}

void measure_picks(int w, int h) {
    if (measure_pending_click.pending) {
        const ViewPick at = measure_pending_click;
        measure_pending_click.pending = false;
        measure_click(at, w, h);
    }
    if (measure_pending_drag.pending) {
        const ViewPick at = measure_pending_drag;
        measure_pending_drag.pending = false;
        measure_drag(at, w, h);
    }
    if (cyl_section_pending_drag.pending) {
        const ViewPick at = cyl_section_pending_drag;
        cyl_section_pending_drag.pending = false;
        cylinder_section_drag(at, w, h);
    }
}

void digitize_picks(int w, int h) {
    glm::vec3 p;
    if (digitize_pending_add.pending) {
        digitize_pending_add.pending = false;
        if (pick_digitize_vertex(digitize_pending_add.x, digitize_pending_add.y, w, h, p)) digitize_points.push_back(p);
    }
    if (digitize_pending_move.pending) {
        digitize_pending_move.pending = false;
        // The request is already cleared, so a move without a selected vertex is dropped rather
        // than kept for a later selection.
        if (digitize_selected_point < 0) return;
        if (!pick_digitize_vertex(digitize_pending_move.x, digitize_pending_move.y, w, h, p)) return;
        // A feature index of 0 or more edits that finished path, and a negative one edits the
        // points still being drawn. An index past the paths gives a null list, and the vertex
        // index is checked before the write.
        const int32_t f = digitize_edit_feature;
        std::vector<glm::vec3>* list = nullptr;
        if (f >= 0) list = size_t(f) < digitize_paths.size() ? &digitize_paths[size_t(f)].pts : nullptr;
        else list = &digitize_points;
        if (list && size_t(digitize_selected_point) < list->size()) (*list)[size_t(digitize_selected_point)] = p;
    }
}

glm::vec2 screen_of(bool set, const glm::vec3& p, int w, int h) {
    // (-1, -1) lies outside the window, so an unset point has no position inside the view.
    return set ? world_to_screen(p, w, h) : glm::vec2(-1.0f, -1.0f);
}

// Runs on every drawable frame whatever tool is open, as a camera move shifts the positions even
// when no point changed. Control points are the exception and are refreshed only in GeoAlign.
void refresh_window_positions(int w, int h) {
    CalibrationState& c = calibration;
    for (size_t k = 0; k < 2; ++k) c.reference_screen[k] = screen_of(c.reference_set[k], c.reference_points[k], w, h);
    for (DistancePair& pair : c.pairs) {
        pair.screen_a = screen_of(pair.has_a, pair.point_a, w, h);
        pair.screen_b = screen_of(pair.has_b, pair.point_b, w, h);
    }
    if (calibrate_mode_is(CalibrateMode::GeoAlign))
        for (ControlPoint& point : c.control_points) point.screen = screen_of(point.set, point.model, w, h);
    // Resized first so that index i names the same point in both lists after points are added or
    // removed.
    measure_point_screen.resize(measure_points.size());
    for (size_t i = 0; i < measure_points.size(); ++i) measure_point_screen[i] = world_to_screen(measure_points[i], w, h);
    digitize_screen_points.resize(digitize_points.size());
    for (size_t i = 0; i < digitize_points.size(); ++i)
        digitize_screen_points[i] = world_to_screen(digitize_points[i], w, h);
}

}  // namespace

// ============================================================================
// [SECTION] Frame step
// ============================================================================

void handle_viewport_click(int width, int height) {
    ViewportRequests& r = viewport_requests;
    // Box selection comes before duplication, so when both arrive in one frame the newly boxed
    // items are the ones duplicated.
    if (r.box.finished) {
        r.box.finished = false;
        const ViewportPointer& pointer = viewport_pointer;
        commit_box_selection(r.box, width, height, glm::vec2(float(pointer.window_width), float(pointer.window_height)));
    }
    if (duplicate_requested) {
        duplicate_requested = false;
        duplicate_selection();
    }
    // The Inspector's "Pick on surface": the click puts the pivot on the
    // surface under it and selects nothing.
    if (pivot_pick_pending && r.click.requested && item_ref_is_valid(selection) && width > 0 && height > 0) {
        pivot_pick_pending = false;
        // Taking the click here keeps dispatch_click below from also selecting with it. A miss
        // still ends the pivot pick, but pushes no undo entry.
        r.click.requested = false;
        const ScreenRay ray = ray_at(r.click.pos.x, r.click.pos.y, width, height);
        glm::vec3 p;
        if (pick_ray_point(ray.origin, ray.direction, p)) {
            push_undo_selection_move();
            set_selection_pivot(p, false);
        }
    }
    if (r.procedure_click.requested) {
        r.procedure_click.requested = false;
        const ScreenRay ray = ray_at(r.procedure_click.pos.x, r.procedure_click.pos.y, width, height);
        check_pick_answer(ray.origin, ray.direction);
    }
    if (r.spline_click.requested) {
        r.spline_click.requested = false;
        const ClickRequest spline = r.spline_click;
        // A declined click becomes an ordinary one and is dispatched further down in this same
        // frame, which is why the spline step must run before the click step.
        if (!spline_click_in_view(spline.pos.x, spline.pos.y, spline.ctrl, width, height))
            r.click = ClickRequest{true, spline.pos, spline.ctrl};  // the spline tool declined it
    }

    // Every pick from here on needs a drawable view; until there is one the
    // requests wait.
    const bool drawable = width > 0 && height > 0;
    if (drawable && r.click.requested) {
        r.click.requested = false;
        dispatch_click(r.click, width, height);
    }
    // Called even when the view is not drawable so that the hover gets cleared, and after the
    // click so that it sees any tool state the click changed.
    update_hover(width, height);
    if (drawable && r.orbit_pivot.requested) {
        r.orbit_pivot.requested = false;
        // With nothing in the scene the request is still used up and the camera stays put.
        if (has_splats() || has_models()) aim_orbit_at_cursor(r.orbit_pivot.pos, width, height);
    }
    if (!drawable) return;
    // Calibrate and digitize picks need splats. In a scene with CAD only, their requests stay
    // pending, while measure picks accept either kind.
    if (calibrate_mode != 0 && has_splats()) calibrate_picks(width, height);
    if (measure_mode && (has_splats() || has_models())) measure_picks(width, height);
    if (digitize_mode && has_splats()) digitize_picks(width, height);
    refresh_window_positions(width, height);
}
