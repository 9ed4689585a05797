/*
 * Holds the measurement being placed and turns it into a record in measurements, from picked
 * points, from two references, or from the cylinder and plane tools. Each way of storing ends in
 * store_measurement, which pushes an undo step before adding the record. Tool state and record
 * positions are in scene units; metres_per_unit is applied to lengths as a record is made. Angle
 * references are indices into measurements, so deleting a record resets them.
 */
#include "analysis/measure_tool.h"

#include "analysis/analysis.h"
#include "analysis/fits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>

#include "render/camera.h"
#include "scene/bounds.h"
#include "scene/references.h"
#include "scene/scene.h"
#include "scene/splat_store.h"
#include "scene/undo.h"

bool measure_mode = false;
int32_t measure_type = 0;

bool measure_type_is(MeasureMode mode) { return measure_type == static_cast<int32_t>(mode); }

std::vector<glm::vec3> measure_points;
std::vector<glm::vec2> measure_point_screen;
int32_t measure_drag_index = -1;
AngleMethod angle_method = AngleMethod::Free;
ViewPick measure_pending_click;
ViewPick measure_pending_drag;

bool measure_slice_on = false;
int32_t measure_slice_stage = 0;
glm::vec3 measure_slice_point{0.0f};
glm::vec3 measure_slice_normal{0.0f, 0.0f, 1.0f};
glm::vec3 measure_slice_last_normal{0.0f};
float measure_slice_thickness = 0.05f;
float measure_slice_tilt = 5.0f;

bool measure_slice_placed() { return measure_slice_on && measure_slice_stage == 1; }

bool cyl_tool_ready = false;
glm::vec3 cyl_center{0.0f};
glm::vec3 cyl_axis{0.0f, 1.0f, 0.0f};
float cyl_radius = 0.5f;
float cyl_height = 1.0f;
int32_t cyl_fit_mode = 0;
std::vector<CylSection> cyl_sections;
bool cyl_section_pick = false;
int32_t cyl_section_drag = -1;
ViewPick cyl_section_pending_drag;

bool measure_cylinder_radius(const SplatSet& store, const PointMask& mask, float t, float& radius,
                             uint32_t& count) {
    // The tool's globals are read at each call, so a section measured after the axis moved follows
    // the new axis.
    CylinderParams cyl;
    cyl.center = cyl_center;
    cyl.axis = cyl_axis;
    cyl.radius = cyl_radius;
    cyl.height = cyl_height;
    // The clamp keeps the cast within the three statistics; a mode of 7 would be read as 2.
    cyl.statistic = static_cast<RadiusStatistic>(std::clamp(cyl_fit_mode, 0, 2));
    return measure_cylinder_radius(std::span<const SplatRecord>(store.splats), mask, cyl, t, radius, count);
}

// ---- Gravity plane and panel actions ---------------------------------------------


GravityPlaneState gravity_plane;
float known_distance = 1.0f;

bool plane_tool_ready = false;
glm::vec3 plane_center{0.0f};
glm::vec3 plane_normal{0.0f, 1.0f, 0.0f};
float plane_size = 1.0f;

namespace {

constexpr uint32_t kDistance = uint32_t(MeasurementMode::distance);
constexpr uint32_t kAngle = uint32_t(MeasurementMode::angle);
constexpr uint32_t kCircle = uint32_t(MeasurementMode::circle);
constexpr uint32_t kCylinder = uint32_t(MeasurementMode::cylinder);
constexpr uint32_t kPlane = uint32_t(MeasurementMode::plane);

// The comparison is also false for a NaN length, so that gives the fallback too.
glm::vec3 unit_or(const glm::vec3& v, const glm::vec3& fallback) {
    const float length = glm::length(v);
    return length > 1e-6f ? v / length : fallback;
}

// Text beyond 159 characters is cut off but still terminated. Values go through C varargs, so
// callers pass plain numbers or C strings that match the format.
std::string printed(const char* format, auto... values) {
    char text[160];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Both kinds carry a normal, which the inclination is measured against.
bool is_datum(const MeasResult& m) { return m.mode == kCircle || m.mode == kPlane; }

// Appends a measurement the panel made, undoable like the headset's.
void store_measurement(const MeasResult& m) {
    // Pushed before the list changes, so that undo returns to the list without the new record.
    push_undo_measurements();
    add_measurement(m);
}

// The mask the fits read, rebuilt first when stale.
const PointMask& fresh_point_mask() { return active_point_mask(); }

MeasResult geo_ref_measurement() {
    // Local copies that must outlive the pair test, because datum and cylinder point into them.
    const MeasResult a = measurement_or_gravity_plane(angle_readout_a);
    const MeasResult b = measurement_or_gravity_plane(angle_readout_b);
    MeasResult out;
    out.mode = kAngle;
    const MeasResult *datum = nullptr, *cylinder = nullptr;
    if (is_inclination_pair(a, b, &datum, &cylinder)) {
        const InclinationResult lean = cylinder_inclination(*datum, *cylinder);
        // The inclination is drawn on the cylinder's own points; the plain angle below builds
        // three points instead.
        out.pts = cylinder->pts;
        out.value = lean.incl;
        out.label = printed("Incl %.2f\u00b0 @%.0f\u00b0  X%+.2f\u00b0 Y%+.2f\u00b0", double(lean.incl),
                            double(lean.azimuth), double(lean.tilt_x), double(lean.tilt_y));
        return out;
    }
    out.value = measurement_angle_between(a, b);
    out.label = printed("%.2f\u00b0 (ref)", double(out.value));
    glm::vec3 c(0.0f);
    // The angle's corner sits at A's centre. A centre within 1e-6 of the origin counts as unset,
    // and then the mean of A's points is used, or the origin if it has none.
    if ((a.mode == kCircle || a.mode == kCylinder || a.mode == kPlane) && glm::length(a.center) > 1e-6f) {
        c = a.center;
    } else if (!a.pts.empty()) {
        for (const glm::vec3& p : a.pts) c += p;
        c /= float(a.pts.size());
    }
    // Arm length follows the view at the moment of storing: a camera distance of 10 gives arms of
    // 1.5 units. It does not affect the value, which is already computed.
    const float k = 0.15f * main_camera.distance;
    out.pts = {c + k * measurement_direction(a), c, c + k * measurement_direction(b)};
    return out;
}

}  // namespace

bool measure_ref_valid(int32_t r) {
    // -1 stands for no reference and fails the test below.
    if (r == -2) return gravity_plane_state.loaded;
    return r >= 0 && size_t(r) < measurements.size();
}

MeasResult measurement_or_gravity_plane(int32_t r) {
    if (!measure_ref_valid(r)) return MeasResult{};
    // The only negative reference that passes the check is -2, so what follows is the gravity
    // plane.
    if (r >= 0) return measurements[size_t(r)];
    MeasResult plane;
    plane.mode = kPlane;
    plane.normal = unit_or(gravity_plane_state.normal, glm::vec3(0, 0, 1));
    plane.center = gravity_plane_state.plane_point + gravity_plane_state.normal * gravity_plane_state.height_offset;
    return plane;
}

bool is_inclination_pair(const MeasResult& a, const MeasResult& b, const MeasResult** datum,
                         const MeasResult** cylinder) {
    // The results point at a or b themselves, so the caller has to keep both alive. On false the
    // outputs are left untouched, and either may be null.
    const MeasResult *d = nullptr, *c = nullptr;
    if (is_datum(a) && b.mode == kCylinder) d = &a, c = &b;
    else if (is_datum(b) && a.mode == kCylinder) d = &b, c = &a;
    else return false;
    if (datum) *datum = d;
    if (cylinder) *cylinder = c;
    return true;
}

void clear_measure_points() {
    // The three go together: a drag index left behind would refer to a point that is gone.
    measure_points.clear();
    measure_point_screen.clear();
    measure_drag_index = -1;
}

void choose_measure_mode(MeasureMode mode) {
    // Pressing the current mode again keeps the placed points and the references.
    if (!measure_type_is(mode)) {
        clear_measure_points();
        measure_slice_stage = 0;
        angle_readout_a = angle_readout_b = -1;
        measure_type = static_cast<int32_t>(mode);
    }
    // Outside the block above, so the tool is also set up when its mode was already current.
    if (mode == MeasureMode::Cylinder && !cyl_tool_ready) init_cylinder_tool();
    if (mode == MeasureMode::Plane && !plane_tool_ready) init_plane_tool();
}

void choose_angle_method(AngleMethod method) {
    if (method == angle_method) return;
    clear_measure_points();
    angle_readout_a = angle_readout_b = -1;
    angle_method = method;
}

std::string measure_points_line() {
    const int n = int(measure_points.size());
    // measure_type is passed on as a plain number, so MeasureMode has to keep the numbering the
    // measurement functions use.
    return printed("%d pt%s  (need %d)", n, n == 1 ? "" : "s", measurement_point_count(uint32_t(measure_type)));
}

bool measure_finish_enabled() {
    // Placed points play no part in Geo Ref; two valid references are enough.
    if (measure_type_is(MeasureMode::Angle) && angle_method == AngleMethod::GeoRef)
        return measure_ref_valid(angle_readout_a) && measure_ref_valid(angle_readout_b);
    return measurement_has_points(uint32_t(measure_type), int(measure_points.size()));
}

void finish_measurement() {
    // Repeats the button's check, so a call with too few points stores nothing.
    if (!measure_finish_enabled()) return;
    if (measure_type_is(MeasureMode::Angle) && angle_method == AngleMethod::GeoRef) {
        store_measurement(geo_ref_measurement());
        angle_readout_a = angle_readout_b = -1;
        return;
    }
    if (measure_type_is(MeasureMode::Angle) && angle_method == AngleMethod::Planar) {
        store_measurement(anchor_measurement_points(compute_planar_angle(measure_points), 2));
    } else {
        // Passing metres_per_unit makes the stored value metric, while calibration passes 1 to get
        // scene units.
        store_measurement(anchor_measurement_points(
            compute_measurement(uint32_t(measure_type), measure_points, metres_per_unit), 1));
        // Must run before the stage goes back to 0 below, because measure_slice_placed reads it.
        // The normal is remembered for circles only.
        if (measure_slice_placed() && measure_type_is(MeasureMode::Circle))
            measure_slice_last_normal = measure_slice_normal;
    }
    clear_measure_points();
    measure_slice_stage = 0;
}

void clear_measurement_in_progress() {
    clear_measure_points();
    measure_slice_stage = 0;
}

void choose_geo_ref(bool a_side, int32_t r) {
    int32_t& mine = a_side ? angle_readout_a : angle_readout_b;
    int32_t& other = a_side ? angle_readout_b : angle_readout_a;
    // Choosing the same row again switches it off. One record cannot be both sides: with A on 2
    // and B on 5, choosing B for 2 leaves B on 2 and A on none.
    if (mine == r) {
        mine = -1;
        return;
    }
    mine = r;
    if (other == r) other = -1;
}

void delete_measurement(int32_t i) {
    if (i < 0 || size_t(i) >= measurements.size()) return;
    push_undo_measurements();
    measurements.erase(measurements.begin() + i);
    angle_readout_a = angle_readout_b = -1;
    // Later records move down by one. With a reference of 4, deleting 2 makes it 3, deleting 4
    // clears it, and deleting 6 leaves it alone.
    if (volume_plane_ref == i) volume_plane_ref = -1;
    else if (volume_plane_ref > i) --volume_plane_ref;
    scene_modified = true;
}

void clear_all_measurements() {
    // With nothing to delete, no undo step is pushed and the scene is not marked modified.
    if (measurements.empty()) return;
    push_undo_measurements();
    measurements.clear();
    angle_readout_a = angle_readout_b = volume_plane_ref = -1;
    scene_modified = true;
}

bool calibration_available() { return measure_type_is(MeasureMode::Distance) && measure_points.size() >= 2; }

bool apply_calibration() {
    if (!calibration_available()) return false;
    // A scale of 1 gives the length in scene units, whatever calibration is in force.
    const float d = compute_measurement(kDistance, measure_points, 1.0f).value;
    // Written as negated comparisons so that NaN is refused too. A known 2 m over a path of 0.5
    // units gives 4 metres per unit.
    if (!(d > 1e-6f) || !(known_distance > 0.0f)) return false;
    metres_per_unit = known_distance / d;
    scene_modified = true;
    return true;
}

void reset_calibration() {
    // An exact comparison works here because the reset assigns exactly 1; a second reset changes
    // nothing.
    if (metres_per_unit == 1.0f) return;
    metres_per_unit = 1.0f;
    scene_modified = true;
}

// ---- Slice -------------------------------------------------------------------------

void toggle_measure_slice() {
    measure_slice_on = !measure_slice_on;
    measure_slice_stage = 0;
    clear_measure_points();
    if (!measure_slice_on && measure_type_is(MeasureMode::Distance))
        measure_type = static_cast<int32_t>(MeasureMode::Circle);
}

void choose_slice_section(MeasureMode mode) {
    if (measure_type_is(mode)) return;
    // Sets the type directly instead of through choose_measure_mode, which would put the slice
    // back to waiting; here the placed plane survives and just the points go.
    measure_type = static_cast<int32_t>(mode);
    clear_measure_points();
}

void reset_slice_plane() {
    // The old point and normal stay in memory, but with stage 0 measure_slice_placed reports
    // false.
    measure_slice_stage = 0;
    clear_measure_points();
}

void tilt_slice_normal(const glm::vec3& axis, float angle) {
    const glm::vec3 n = measure_slice_normal;
    const float c = std::cos(angle), s = std::sin(angle);
    // Rodrigues' rotation, valid only for a unit axis. Turning (0,0,1) by 90 degrees about (1,0,0)
    // gives (0,-1,0). Normalising afterwards keeps rounding from building up over many small
    // tilts.
    const glm::vec3 turned = n * c + glm::cross(axis, n) * s + axis * glm::dot(axis, n) * (1.0f - c);
    measure_slice_normal = unit_or(turned, n);
}

void slice_tilt_axes(const glm::vec3& camera_up, const glm::vec3& camera_direction, glm::vec3& u, glm::vec3& r) {
    const glm::vec3 n = measure_slice_normal;
    // Removes the part of the up vector along the normal, leaving its direction within the plane.
    glm::vec3 in_plane = camera_up - glm::dot(camera_up, n) * n;
    // With up along the normal, hardly anything is left to normalise, but the view direction then
    // lies nearly in the plane. For a normal and up of (0,0,1) and a direction of (0,1,0), u is
    // (0,1,0) and r is (-1,0,0).
    if (glm::length(in_plane) < 0.05f) in_plane = camera_direction - glm::dot(camera_direction, n) * n;
    u = unit_or(in_plane, glm::vec3(1, 0, 0));
    r = unit_or(glm::cross(n, u), glm::vec3(0, 1, 0));
}

void tilt_slice(int32_t button) {
    glm::vec3 u, r;
    // The axes are worked out again on each press, since the previous tilt changed the normal they
    // must be perpendicular to.
    slice_tilt_axes(main_camera.up, main_camera.direction, u, r);
    const float theta = glm::radians(measure_slice_tilt);
    switch (button) {
        case 0: tilt_slice_normal(u, -theta); break;
        case 1: tilt_slice_normal(u, theta); break;
        case 2: tilt_slice_normal(r, -theta); break;
        case 3: tilt_slice_normal(r, theta); break;
        default: break;
    }
}

void move_slice(float sign) { measure_slice_point += sign * measure_slice_thickness * measure_slice_normal; }

// ---- Cylinder and plane tools -----------------------------------------------------

float scene_bounds_diagonal() {
    // An empty box has its maximum below its minimum; testing x is enough to tell.
    const BoundsBox& b = scene_bounds_cache;
    return b.max.x >= b.min.x ? glm::length(b.max - b.min) : 0.0f;
}

namespace {

glm::vec3 scene_bounds_middle() {
    const BoundsBox& b = scene_bounds_cache;
    return b.max.x >= b.min.x ? (b.min + b.max) * 0.5f : glm::vec3(0.0f);
}

}  // namespace

void init_cylinder_tool() {
    // An empty scene keeps the defaults: there is nothing to size them by.
    if (const float d = scene_bounds_diagonal(); d > 0.0f) {
        // A diagonal of 10 gives a radius of 0.4 and a height of 2.5. The axis is left as it was.
        cyl_center = scene_bounds_middle();
        cyl_radius = 0.04f * d;
        cyl_height = 0.25f * d;
    }
    // Set for an empty scene as well, so choose_measure_mode will not size the tool again later.
    cyl_tool_ready = true;
}

void init_plane_tool() {
    if (const float d = scene_bounds_diagonal(); d > 0.0f) {
        plane_center = scene_bounds_middle();
        plane_size = 0.2f * d;
    }
    plane_tool_ready = true;
}

void best_fit_cylinder_tool() {
    // Existing sections are not measured again here; refit_cylinder_sections does that.
    const PointMask& mask = fresh_point_mask();
    fit_cylinder_to_points(std::span<const SplatRecord>(scene_splats.splats), mask, cyl_center, cyl_axis, cyl_radius,
                           cyl_height, static_cast<RadiusStatistic>(std::clamp(cyl_fit_mode, 0, 2)));
}

void best_fit_plane_tool() {
    // The band passed to the fit is a quarter of the disc's radius, so a plane size of 2 gives
    // 0.5.
    const PointMask& mask = fresh_point_mask();
    fit_plane_in_band(std::span<const SplatRecord>(scene_splats.splats), mask, plane_center, plane_normal,
                      0.25f * plane_size);
}

void store_cylinder_tool() {
    const glm::vec3 a = unit_or(cyl_axis, glm::vec3(0, 1, 0));
    const float m = metres_per_unit;
    MeasResult cyl;
    cyl.mode = kCylinder;
    // The two end points and the centre stay in scene units, while the radius and height below are
    // in metres. A radius of 0.5 at 2 metres per unit is stored as 1.
    cyl.pts = {cyl_center - a * cyl_height * 0.5f, cyl_center + a * cyl_height * 0.5f};
    cyl.value = cyl.radius = cyl_radius * m;
    cyl.value2 = cyl_height * m;
    cyl.center = cyl_center;
    cyl.axis = a;
    cyl.label = printed("r=%.3f  h=%.3f", double(cyl_radius * m), double(cyl_height * m));
    store_measurement(cyl);
}

bool remeasure_cylinder_section(size_t i) {
    if (i >= cyl_sections.size()) return false;
    // Measured into locals first, so a failure leaves the section's old radius and count in place.
    float radius = 0.0f;
    uint32_t count = 0;
    if (!measure_cylinder_radius(scene_splats, fresh_point_mask(), cyl_sections[i].t, radius, count)) return false;
    cyl_sections[i].radius = radius;
    cyl_sections[i].count = count;
    return true;
}

void refit_cylinder_sections() {
    // A section that cannot be measured keeps its old values and does not stop the rest.
    for (size_t i = 0; i < cyl_sections.size(); ++i) remeasure_cylinder_section(i);
}

void keep_cylinder_section(size_t i) {
    if (i >= cyl_sections.size()) return;
    const glm::vec3 a = unit_or(cyl_axis, glm::vec3(0, 1, 0));
    const float m = metres_per_unit;
    const CylSection& s = cyl_sections[i];
    MeasResult circle;
    circle.mode = kCircle;
    // t is a length along the axis, so the axis has to be unit for the ring to land in the right
    // place.
    circle.center = cyl_center + a * s.t;
    circle.pts = {circle.center};
    // With the axis as its normal, the kept circle can later serve as the datum of an inclination.
    circle.normal = a;
    circle.value = circle.radius = s.radius * m;
    circle.label = printed("sect r=%.3f D=%.3f", double(s.radius * m), double(2.0f * s.radius * m));
    store_measurement(circle);
}

void store_plane_tool() {
    const glm::vec3 n = unit_or(plane_normal, glm::vec3(0, 1, 0));
    // Picks a helper axis that is not parallel to the normal. Below 0.9 the x axis keeps at least
    // about 0.43 of its length after projection, so the normalize on the next line does not divide
    // by zero.
    const glm::vec3 h = std::fabs(n.x) >= 0.9f ? glm::vec3(0, 0, 1) : glm::vec3(1, 0, 0);
    const glm::vec3 u = glm::normalize(h - glm::dot(h, n) * n);
    const float s = plane_size;
    MeasResult plane;
    plane.mode = kPlane;
    // Centre in the middle, with two perpendicular points on the disc's rim. For a normal of
    // (0,1,0) and size 1 they lie at (1,0,0) and (0,0,-1) from the centre.
    plane.pts = {plane_center + s * u, plane_center, plane_center + s * glm::cross(n, u)};
    plane.center = plane_center;
    plane.normal = n;
    plane.value = plane.radius = s * metres_per_unit;
    plane.label = printed("n=(%.2f,%.2f,%.2f)", double(n.x), double(n.y), double(n.z));
    store_measurement(plane);
}
