/*
 * Draws the measurement overlay over the 3D view each time draw_measurement_labels is called:
 * points being placed, digitized paths, the cylinder or plane tool's shape, stored results and the
 * slice grid. That entry point stores the view size first, because project reads it for the
 * helpers that follow. World points become 2D positions, and shapes go to ImGui's background draw
 * list, so they sit behind its windows; only the slice grid goes through the splat renderer's
 * draw_lines. Geometry is in scene units, while measured lengths are scaled by metres_per_unit and
 * divided back before drawing.
 */
#include "analysis/ui/measurement_labels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/analysis.h"
#include "analysis/digitize.h"
#include "analysis/measure_tool.h"
#include "app/ui/fonts.h"
#include "app/ui/theme.h"
#include "render/camera.h"
#include "render/splat_pick.h"
#include "render/splat_renderer.h"
#include "scene/items.h"
#include "scene/scene.h"

namespace {

// Line thickness and, below, dot radius, both in screen pixels, so they do not shrink with
// distance.
constexpr float kLine = 1.5f;
constexpr float kDot = 6.0f;
constexpr float kTwoPi = 6.2831853f;

const ImU32 kPlacing = IM_COL32(255, 255, 100, 230);
const ImU32 kWhite = IM_COL32(255, 255, 255, 255);
const ImU32 kDigitized = IM_COL32(130, 255, 130, 220);
const ImU32 kStoredLine = IM_COL32(80, 210, 255, 200);
const ImU32 kStoredDot = IM_COL32(80, 210, 255, 255);
// These two pairs replace the stored colours for the measurements picked as A and B of a Geo Ref
// angle.
const ImU32 kRefALine = IM_COL32(255, 155, 30, 220);
const ImU32 kRefADot = IM_COL32(255, 155, 30, 255);
const ImU32 kRefBLine = IM_COL32(60, 210, 80, 220);
const ImU32 kRefBDot = IM_COL32(60, 210, 80, 255);
const ImU32 kToolShape = IM_COL32(100, 200, 255, 220);

// The view's size for this frame's projections.
int view_w = 1, view_h = 1;

// Uses the size left by the last draw_measurement_labels call, so it must run after that call has
// set view_w and view_h.
glm::vec2 project(const glm::vec3& p) { return world_to_screen(main_camera, p, view_w, view_h); }
// An x of -9000 or less marks a point with no usable screen position. This is not a test against
// the window edges: a point at x = -50 still passes, so a line leaving the view is drawn up to the
// border.
bool on_screen(const glm::vec2& s) { return s.x > -9000.0f; }
ImVec2 im(const glm::vec2& s) { return ImVec2(s.x, s.y); }

// The list belongs to the current ImGui frame and paints in the order shapes are added, which is
// why fills and boxes come before outlines and text below.
ImDrawList& canvas() { return *ImGui::GetBackgroundDrawList(); }

// The colour with its alpha divided by five.
ImU32 faint(ImU32 colour) {
    // The alpha is moved down to 0..255 before dividing, so the colour channels stay untouched:
    // 220 becomes 44.
    const ImU32 alpha = (colour >> IM_COL32_A_SHIFT) & 0xFF;
    return (colour & ~IM_COL32_A_MASK) | ((alpha / 5) << IM_COL32_A_SHIFT);
}
// Replaces the alpha rather than scaling it; alpha must be within 0..255 to fit its byte.
ImU32 with_alpha(ImU32 colour, ImU32 alpha) { return (colour & ~IM_COL32_A_MASK) | (alpha << IM_COL32_A_SHIFT); }

// Guards against dividing by a near-zero length, so an axis that is not set yet gives the fallback
// instead of NaN coordinates.
glm::vec3 unit_or(const glm::vec3& v, const glm::vec3& fallback) {
    const float length = glm::length(v);
    return length > 1e-6f ? v / length : fallback;
}

// Two directions at right angles to the unit axis and to each other.
void frame_around(const glm::vec3& axis, float y_limit, bool inclusive, glm::vec3& u, glm::vec3& v) {
    // The reference must not be nearly parallel to the axis, or the cross product collapses. With
    // a limit of 0.9, an axis within about 26 degrees of Y uses X instead. For axis (0,1,0) this
    // gives u = (0,0,-1) and v = (-1,0,0). The inclusive flag matters only when y equals the limit
    // exactly.
    const float y = std::fabs(axis.y);
    const bool use_x = inclusive ? y >= y_limit : y > y_limit;
    const glm::vec3 reference = use_x ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    u = unit_or(glm::cross(axis, reference), glm::vec3(1, 0, 0));
    // Needs no normalising, since axis and u are unit length and at right angles.
    v = glm::cross(axis, u);
}

// Keeps one entry per input point, hidden ones included, so index i means the same point in both
// lists; draw_vertex_angles relies on this.
std::vector<glm::vec2> projected(const std::vector<glm::vec3>& points) {
    std::vector<glm::vec2> out;
    out.reserve(points.size());
    for (const glm::vec3& p : points) out.push_back(project(p));
    return out;
}

// A small text in a dark box with its lower left corner at (x + dx, y).
void boxed_note(const glm::vec2& at, float dx, const char* text, ImU32 colour) {
    const ImVec2 size = ImGui::CalcTextSize(text);
    canvas().AddRectFilled(ImVec2(at.x + dx - 2.0f, at.y - size.y - 2.0f), ImVec2(at.x + dx + size.x + 2.0f, at.y + 2.0f),
                           IM_COL32(0, 0, 0, 160), 2.0f);
    // ImGui places text by its top left corner, so the height is subtracted to rest the text on
    // at.y.
    canvas().AddText(ImVec2(at.x + dx, at.y - size.y), colour, text);
}

// Writes the angle at each inner point of a distance or angle measurement; screen must be the
// projection of m.pts. The first and last points have only one neighbour and are skipped, so three
// points give one note.
void draw_vertex_angles(const MeasResult& m, const std::vector<glm::vec2>& screen) {
    const bool distance = m.mode == uint32_t(MeasurementMode::distance);
    const bool angle = m.mode == uint32_t(MeasurementMode::angle);
    if ((!distance && !angle) || m.pts.size() < 3) return;
    for (size_t i = 1; i + 1 < m.pts.size(); ++i) {
        if (!on_screen(screen[i])) continue;
        const VertexAngles a = vertex_angles(m.pts, i);
        char text[96];
        if (distance) std::snprintf(text, sizeof text, "%.1f\u00b0", double(a.angle));
        else
            std::snprintf(text, sizeof text, "%.1f\u00b0 [xz:%.0f xy:%.0f yz:%.0f]", double(a.angle), double(a.xz),
                          double(a.xy), double(a.yz));
        const ImVec2 size = ImGui::CalcTextSize(text);
        const glm::vec2 s = screen[i];
        canvas().AddRectFilled(ImVec2(s.x + 6.0f, s.y - size.y - 2.0f), ImVec2(s.x + 10.0f + size.x, s.y + 2.0f),
                               IM_COL32(0, 0, 0, 160), 2.0f);
        canvas().AddText(ImVec2(s.x + 8.0f, s.y - size.y), IM_COL32(255, 220, 80, 230), text);
    }
}

void draw_placing() {
    if (measure_points.empty() || measure_point_screen.empty()) return;
    const uint32_t mode = uint32_t(measure_type);
    std::string label;
    // Until the mode has enough points the label stays empty, and draw_label_polyline then draws
    // just the lines and dots.
    if (measurement_has_points(mode, int(measure_points.size()))) {
        const MeasResult preview = compute_measurement(mode, measure_points, metres_per_unit);
        label = preview.label;
        // The preview's radius is a scaled length, while draw_circle_3d expects scene units, hence
        // the division.
        if (measure_type_is(MeasureMode::Circle) && preview.radius > 0.0f)
            draw_circle_3d(preview.center, preview.radius / metres_per_unit, preview.normal, kPlacing);
    }
    draw_label_polyline(measure_point_screen, label, kPlacing, kWhite);
}

void draw_digitized() {
    for (const DigitizeFeature& f : digitize_paths) {
        if (!f.visible || f.pts.empty()) continue;
        const std::vector<glm::vec2> screen = projected(f.pts);
        draw_label_polyline(screen, f.name, kDigitized, kDigitized);
        // The closing edge needs at least three points; with two it would only repaint the segment
        // already drawn.
        if (f.closed && screen.size() > 2 && on_screen(screen.front()) && on_screen(screen.back()))
            canvas().AddLine(im(screen.back()), im(screen.front()), kDigitized, kLine);
    }
    // Finished paths above stay visible outside digitize mode; the path in progress and the
    // selection ring do not.
    if (!digitize_mode) return;
    if (!digitize_points.empty() && !digitize_screen_points.empty())
        draw_label_polyline(digitize_screen_points, digitize_name_buffer, kPlacing, kWhite);
    if (digitize_selected_point < 0) return;
    // The selected index refers to the path in progress, or to a stored feature while one is being
    // edited. Both indices are checked against the current list sizes, so one left over after a
    // deletion draws nothing.
    const std::vector<glm::vec3>* list = &digitize_points;
    if (digitize_edit_feature >= 0)
        list = size_t(digitize_edit_feature) < digitize_paths.size() ? &digitize_paths[size_t(digitize_edit_feature)].pts
                                                                      : nullptr;
    if (!list || size_t(digitize_selected_point) >= list->size()) return;
    const glm::vec2 s = project((*list)[size_t(digitize_selected_point)]);
    if (on_screen(s)) canvas().AddCircle(im(s), 11.0f, IM_COL32(255, 140, 40, 255), 24, 2.0f);
}

void draw_cylinder_tool() {
    // The offsets below multiply this by lengths in scene units, so it has to be a unit vector.
    const glm::vec3 a = unit_or(cyl_axis, glm::vec3(0, 1, 0));
    draw_cylinder_3d(cyl_center, a, cyl_radius, cyl_height, kToolShape);
    const glm::vec2 c = project(cyl_center), top = project(cyl_center + a * cyl_height * 0.5f);
    if (on_screen(c) && on_screen(top)) canvas().AddLine(im(c), im(top), IM_COL32(255, 200, 50, 230), 2.0f);
    for (size_t i = 0; i < cyl_sections.size(); ++i) {
        const CylSection& s = cyl_sections[i];
        // s.t is a signed distance along the axis from the cylinder's centre, not from an end.
        const glm::vec3 centre = cyl_center + a * s.t;
        const bool dragged = cyl_section_drag == int32_t(i);
        draw_circle_3d(centre, s.radius, a, dragged ? IM_COL32(255, 90, 30, 255) : IM_COL32(255, 180, 40, 235));
        const glm::vec2 at = project(centre);
        if (!on_screen(at)) continue;
        char text[64];
        // The circle uses the raw radius and the text the scaled one: radius 0.5 at 2 metres per
        // unit reads "S1 r=1.000" for the first section.
        std::snprintf(text, sizeof text, "S%zu r=%.3f", i + 1, double(s.radius * metres_per_unit));
        boxed_note(at, 0.0f, text, IM_COL32(255, 180, 40, 255));
    }
}

void draw_plane_tool() {
    const glm::vec3 n = unit_or(plane_normal, glm::vec3(0, 1, 0));
    draw_circle_3d(plane_center, plane_size, n, kToolShape);
    // The normal is shown as a spike 0.4 times the disc's radius, so it grows with the plane.
    const glm::vec2 c = project(plane_center), tip = project(plane_center + 0.4f * plane_size * n);
    if (on_screen(c) && on_screen(tip)) canvas().AddLine(im(c), im(tip), IM_COL32(255, 150, 50, 230), 2.0f);
}

void draw_stored() {
    const bool geo_ref = measure_type_is(MeasureMode::Angle) && angle_method == AngleMethod::GeoRef;
    // Falls back to 1 when no positive scale is set, which keeps the divisions below finite.
    const float m = metres_per_unit > 0.0f ? metres_per_unit : 1.0f;
    for (size_t i = 0; i < measurements.size(); ++i) {
        const MeasResult& r = measurements[i];
        ImU32 line = kStoredLine, dot = kStoredDot;
        // A is tested first, so a measurement chosen as both A and B shows in A's colour.
        if (geo_ref && angle_readout_a == int32_t(i)) line = kRefALine, dot = kRefADot;
        else if (geo_ref && angle_readout_b == int32_t(i)) line = kRefBLine, dot = kRefBDot;
        const std::vector<glm::vec2> screen = projected(r.pts);
        draw_label_polyline(screen, r.label, line, dot);
        const bool cylinder = r.mode == uint32_t(MeasurementMode::cylinder);
        const bool round = cylinder || r.mode == uint32_t(MeasurementMode::circle) ||
                           r.mode == uint32_t(MeasurementMode::plane);
        // Stored radii, and the cylinder's height in value2, are divided back to scene units: a
        // radius of 3 at 1.5 metres per unit is drawn as 2. They must therefore be in the current
        // scale for the shape to fit its points.
        if (round && r.radius > 0.0f) {
            draw_circle_3d(r.center, r.radius / m, cylinder ? r.axis : r.normal, line);
            if (cylinder) draw_cylinder_3d(r.center, unit_or(r.axis, glm::vec3(0, 1, 0)), r.radius / m, r.value2 / m, line);
        }
        draw_vertex_angles(r, screen);
    }
}

void draw_slice_grid() {
    if (!measure_slice_placed()) return;
    const glm::vec3 p = measure_slice_point;
    const glm::vec3 n = unit_or(measure_slice_normal, glm::vec3(0, 0, 1));
    const float s = 0.25f * main_camera.distance;
    glm::vec3 u, unused;
    frame_around(n, 0.9f, false, u, unused);
    // w already includes the factor s while u is still unit length, which is why only the u terms
    // below are multiplied by s.
    const glm::vec3 w = s * glm::cross(n, u);
    std::vector<glm::vec3> grid;
    grid.reserve(36);
    // Each step adds two segments as point pairs, one along w and one along u, so nine steps fill
    // the 36 reserved points.
    for (int i = -4; i <= 4; ++i) {
        const float t = float(i) / 4.0f;
        grid.push_back(p + s * t * u - w);
        grid.push_back(p + s * t * u + w);
        grid.push_back(p - s * u + t * w);
        grid.push_back(p + s * u + t * w);
    }
    draw_lines(main_splat_renderer, grid, glm::vec4(0.3f, 0.7f, 1.0f, 0.45f), main_camera, view_w, view_h, false);
    draw_lines(main_splat_renderer, {p, p + 0.35f * s * n}, glm::vec4(1.0f, 0.5f, 0.1f, 0.9f), main_camera, view_w,
               view_h, false);
}

}  // namespace

// Measures the angle between the legs to the previous and next points, so a straight run reads
// 180, not 0. For (1,0,0), (0,0,0), (0,0,1) at i = 1 it gives 90.
VertexAngles vertex_angles(const std::vector<glm::vec3>& pts, size_t i) {
    VertexAngles out;
    // An end point or an index out of range returns the default values. Writing i + 1 avoids the
    // unsigned wrap that size() - 1 would have on an empty list.
    if (i == 0 || i + 1 >= pts.size()) return out;
    const glm::vec3 back = pts[i - 1] - pts[i], forward = pts[i + 1] - pts[i];
    const float lb = glm::length(back), lf = glm::length(forward);
    // A repeated point makes a leg of zero length and leaves the angle at its default. The clamp
    // is needed because rounding can push the cosine just past 1, where acos returns NaN.
    if (lb > 0.0f && lf > 0.0f)
        out.angle = glm::degrees(std::acos(std::clamp(glm::dot(back, forward) / (lb * lf), -1.0f, 1.0f)));
    // Each plane is given by its normal: Y for xz, Z for xy, X for yz.
    out.xz = projected_angle(back, forward, glm::vec3(0, 1, 0));
    out.xy = projected_angle(back, forward, glm::vec3(0, 0, 1));
    out.yz = projected_angle(back, forward, glm::vec3(1, 0, 0));
    return out;
}

void draw_label_polyline(const std::vector<glm::vec2>& points, const std::string& label, ImU32 line_colour,
                         ImU32 dot_colour) {
    ImDrawList& list = canvas();
    // A segment with a hidden end is left out whole, not clipped.
    for (size_t i = 1; i < points.size(); ++i)
        if (on_screen(points[i - 1]) && on_screen(points[i])) list.AddLine(im(points[i - 1]), im(points[i]), line_colour, kLine);
    glm::vec2 sum(0.0f);
    int shown = 0;
    for (const glm::vec2& p : points) {
        if (!on_screen(p)) continue;
        list.AddCircleFilled(im(p), kDot, dot_colour);
        sum += p;
        ++shown;
    }
    if (label.empty() || shown == 0) return;
    // The label starts at the average of the shown points, so it moves when one of them drops out.
    // Points at (100,100) and (200,140) put its lower left corner at (150,120).
    const glm::vec2 at = sum / float(shown);
    const bool dark = ui_theme == 1;
    ImFont* font = dark && mono_font ? mono_font : ImGui::GetFont();
    const float size = dark && mono_font ? mono_font->FontSize : ImGui::GetFontSize();
    // Measured with the same font and size as the final AddText, or the box would not fit; the
    // zero wrap width keeps it to one line unless the label has line breaks.
    const ImVec2 text = font->CalcTextSizeA(size, 1e30f, 0.0f, label.c_str());
    if (dark) {
        list.AddRectFilled(ImVec2(at.x - 3.0f, at.y - text.y - 3.0f), ImVec2(at.x + text.x + 3.0f, at.y + 3.0f),
                           IM_COL32(14, 15, 17, 230), 4.0f);
        list.AddRect(ImVec2(at.x - 3.0f, at.y - text.y - 3.0f), ImVec2(at.x + text.x + 3.0f, at.y + 3.0f),
                     with_alpha(line_colour, 102), 4.0f, 0, 1.0f);
    } else {
        list.AddRectFilled(ImVec2(at.x - 2.0f, at.y - text.y - 2.0f), ImVec2(at.x + text.x + 2.0f, at.y + 2.0f),
                           IM_COL32(0, 0, 0, 160), 2.0f);
    }
    list.AddText(font, size, ImVec2(at.x, at.y - text.y), line_colour, label.c_str());
}

// The radius is in scene units, and the normal need not be unit length. The ring is projected
// point by point, so perspective turns it into the right ellipse.
void draw_circle_3d(const glm::vec3& centre, float radius, const glm::vec3& normal, ImU32 colour) {
    constexpr int kSegments = 48;
    const glm::vec3 n = unit_or(normal, glm::vec3(0, 0, 1));
    glm::vec3 u, v;
    frame_around(n, 0.9f, true, u, v);
    glm::vec2 ring[kSegments];
    for (int k = 0; k < kSegments; ++k) {
        const float theta = float(k) * kTwoPi / float(kSegments);
        ring[k] = project(centre + radius * (std::cos(theta) * u + std::sin(theta) * v));
    }
    ImDrawList& list = canvas();
    const glm::vec2 c = project(centre);
    // The fill is a fan around the centre and is skipped when the centre has no screen position;
    // the outline below does not need it and is still drawn.
    if (on_screen(c)) {
        for (int k = 0; k < kSegments; ++k) {
            // The modulo joins the last point back to the first.
            const glm::vec2 a = ring[k], b = ring[(k + 1) % kSegments];
            if (on_screen(a) && on_screen(b)) list.AddTriangleFilled(im(c), im(a), im(b), faint(colour));
        }
    }
    for (int k = 0; k < kSegments; ++k) {
        const glm::vec2 a = ring[k], b = ring[(k + 1) % kSegments];
        if (on_screen(a) && on_screen(b)) list.AddLine(im(a), im(b), colour, kLine);
    }
}

void draw_cylinder_3d(const glm::vec3& centre, const glm::vec3& axis, float radius, float height, ImU32 colour) {
    constexpr int kSegments = 32;
    const glm::vec3 a = unit_or(axis, glm::vec3(0, 1, 0));
    glm::vec3 u, v;
    frame_around(a, 0.9f, true, u, v);
    // The centre is the middle of the body, so each end lies half the height away along the axis.
    const glm::vec3 ends[2] = {centre - a * height * 0.5f, centre + a * height * 0.5f};
    glm::vec2 rim[2][kSegments];
    for (int e = 0; e < 2; ++e)
        for (int k = 0; k < kSegments; ++k) {
            const float theta = float(k) * kTwoPi / float(kSegments);
            rim[e][k] = project(ends[e] + radius * (std::cos(theta) * u + std::sin(theta) * v));
        }
    ImDrawList& list = canvas();
    const ImU32 fill = faint(colour);
    for (int k = 0; k < kSegments; ++k) {
        const int next = (k + 1) % kSegments;
        // Goes along one rim and back along the other, so the quad's edges do not cross.
        const glm::vec2 q[4] = {rim[0][k], rim[0][next], rim[1][next], rim[1][k]};
        if (on_screen(q[0]) && on_screen(q[1]) && on_screen(q[2]) && on_screen(q[3]))
            list.AddQuadFilled(im(q[0]), im(q[1]), im(q[2]), im(q[3]), fill);
    }
    for (int e = 0; e < 2; ++e) {
        const glm::vec2 c = project(ends[e]);
        if (!on_screen(c)) continue;
        for (int k = 0; k < kSegments; ++k) {
            const glm::vec2 p = rim[e][k], q = rim[e][(k + 1) % kSegments];
            if (on_screen(p) && on_screen(q)) list.AddTriangleFilled(im(c), im(p), im(q), fill);
        }
    }
    for (int e = 0; e < 2; ++e)
        for (int k = 0; k < kSegments; ++k) {
            const glm::vec2 p = rim[e][k], q = rim[e][(k + 1) % kSegments];
            if (on_screen(p) && on_screen(q)) list.AddLine(im(p), im(q), colour, kLine);
        }
    // Draws a side line at every fourth segment, eight in all, 45 degrees apart. kSegments must be
    // at least 8, or the step becomes zero and the loop never ends.
    for (int k = 0; k < kSegments; k += kSegments / 8) {
        if (on_screen(rim[0][k]) && on_screen(rim[1][k])) list.AddLine(im(rim[0][k]), im(rim[1][k]), colour, kLine);
    }
}

// Call once per frame inside the ImGui frame. An empty view returns before the stored size
// changes. Of the shapes sharing the draw list, later calls paint over earlier ones, so stored
// results cover the points being placed.
void draw_measurement_labels(int width, int height) {
    if (width <= 0 || height <= 0) return;
    view_w = width, view_h = height;
    draw_placing();
    draw_digitized();
    if (measure_type_is(MeasureMode::Cylinder)) draw_cylinder_tool();
    if (measure_type_is(MeasureMode::Plane)) draw_plane_tool();
    draw_stored();
    draw_slice_grid();
}
