/*
 * Draws splines and circles in the 3D view and lets the user pick, insert and move their control
 * points. add_spline puts an entry into drawing mode; clicks then add points until
 * finish_spline_drawing ends it, which a circle does by itself on its second click. Outside that
 * mode the same clicks pick handles and curves. The functions share the selected spline and point
 * as plain indices into vectors, so these are checked against the current sizes before use. Point
 * edits push the undo state before they touch the data.
 */
#include "edit/spline_edit.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/type_ptr.hpp>
#include <imgui.h>

#include "edit/box_select.h"
#include "edit/edit.h"
#include "edit/manipulator.h"
#include "edit/selection_gizmo.h"
#include "edit/spline_path.h"
#include "platform/uid.h"
#include "render/camera.h"
#include "render/mesh_passes.h"
#include "render/scene_pass.h"
#include "render/splat_pick.h"
#include "render/splat_renderer.h"
#include "scene/items.h"
#include "scene/picking.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/undo.h"

bool spline_panel_open = false;
// Index into splines, or -1 for none. It may go stale when the list changes, so it is read through
// edited_spline where an entry is needed.
int32_t selected_spline = -1;
bool spline_drawing = false;
// Index into the selected spline's points, or -1 when no point is chosen.
int32_t selected_spline_point = -1;
// True while the spline being drawn was made by add_spline. Only such a spline is removed when
// drawing ends with too few points.
bool spline_drawing_new = false;
// Whether the gizmo was in use on the last frame. The change from false to true marks the start of
// a drag.
bool spline_gizmo_was_using = false;

namespace {

bool name_taken(const std::string& name) {
    for (const SceneSpline& s : splines)
        if (s.name == name) return true;
    return false;
}

// The point a drawing click puts down: the surface hit, else the level of
// the last point (the camera target's for the first one), else, looking at
// the horizon or away from that level, the camera distance along the ray.
glm::vec3 drawing_point(const SceneSpline& s, float x, float y, int w, int h) {
    const ScreenRay ray = screen_ray(x, y, w, h);
    glm::vec3 hit;
    if (pick_ray_point(ray.origin, ray.direction, hit)) return hit;
    const float z0 = s.pts.empty() ? main_camera.target.z : s.pts.back().z;
    // A ray almost parallel to the level would meet it extremely far away or divide by zero. From
    // a height of 5 above the level with a direction z of -0.5, t is 10. A negative t means the
    // level lies behind the eye.
    if (std::abs(ray.direction.z) > 1e-4f) {
        const float t = (z0 - ray.origin.z) / ray.direction.z;
        if (t > 0.0f) return ray.origin + t * ray.direction;
    }
    return ray.origin + ray.direction * main_camera.distance;
}

bool drawing_click(SceneSpline& s, float x, float y, int w, int h) {
    const glm::vec3 p = drawing_point(s, x, y, w, h);
    // Each drawing click is an undo step of its own.
    push_undo_splines();
    if (s.type != 2 || s.pts.empty()) {
        s.pts.push_back(p);
        if (s.type != 2) selected_spline_point = -1;
        scene_modified = true;
        return true;
    }
    // The second click on a circle sets its radius. The part of the offset along the normal is
    // removed first, so the distance is measured in the circle's plane: with normal z, (3, 4, 2)
    // becomes (3, 4, 0) and the radius 5. This needs a normal of length 1.
    glm::vec3 d = p - s.pts.front();
    d -= glm::dot(d, s.normal) * s.normal;
    // A click right on the centre would give a radius of zero, so a small minimum is kept.
    s.radius = std::max(0.001f, glm::length(d));
    // The circle has its centre by now, so this call does not erase it and s stays valid.
    finish_spline_drawing();
    scene_modified = true;
    return true;
}

// The control points a circle shows: its centre only.
size_t handle_count(const SceneSpline& s) { return s.type == 2 ? std::min<size_t>(1, s.pts.size()) : s.pts.size(); }

bool screen_of(const glm::vec3& p, int w, int h, glm::vec2& out) {
    return project_point_to_screen(p, w, h, glm::vec2(float(w), float(h)), out);
}

// Adds three segments through p, one per axis, as pairs of end points in the form draw_lines
// takes.
void cross(std::vector<glm::vec3>& out, const glm::vec3& p, float half) {
    for (int a = 0; a < 3; ++a) {
        glm::vec3 d(0.0f);
        d[a] = half;
        out.push_back(p - d);
        out.push_back(p + d);
    }
}

}  // namespace

// Finds the first control point that lies farther along the path than the given distance, and the
// new point goes before it. With points at 0, 4 and 9 and a distance of 5 the result is 2. If none
// lies farther, the new point goes at the end.
size_t spline_insert_index(SceneSpline& s, float at) {
    const SplinePath& path = spline_path(s);
    for (size_t i = 0; i < s.pts.size(); ++i) {
        if (nearest_path_distance(path, s.pts[i]) <= at + 1e-4f) continue;
        if (i == 0) return s.closed ? s.pts.size() : 1;
        return i;
    }
    return s.pts.size();
}

// The pointer leads into the splines vector, so adding or erasing a spline makes it invalid.
SceneSpline* edited_spline() {
    if (selected_spline < 0 || selected_spline >= int32_t(splines.size())) return nullptr;
    return &splines[size_t(selected_spline)];
}

void add_spline(int32_t type) {
    push_undo_splines();
    SceneSpline s;
    // Masking with 31 bits keeps the id from turning negative in an int32, and 0 is replaced by 1.
    s.uid = int32_t(new_uid() & 0x7fffffffu);
    if (s.uid == 0) s.uid = 1;
    s.type = type;
    const std::string stem = type == 2 ? "Circle " : "Spline ";
    // Takes the lowest free number, so a gap left by a deleted spline is filled again.
    for (int n = 1;; ++n)
        if (!name_taken(stem + std::to_string(n))) {
            s.name = stem + std::to_string(n);
            break;
        }
    if (type == 2) s.radius = 0.0f;  // set by the rim click
    splines.push_back(std::move(s));
    selected_spline = int32_t(splines.size()) - 1;
    selected_spline_point = -1;
    spline_drawing = true;
    spline_drawing_new = true;
    selection = ItemRef{};
    scene_modified = true;
}

void finish_spline_drawing() {
    spline_drawing = false;
    if (SceneSpline* s = edited_spline()) {
        // A circle needs at least its centre, a curve at least two points.
        const bool too_few = s->type == 2 ? s->pts.empty() : s->pts.size() < 2;
        if (too_few && spline_drawing_new) {
            splines.erase(splines.begin() + selected_spline);
            selected_spline = -1;
            selected_spline_point = -1;
        }
    }
    spline_drawing_new = false;
}

bool spline_click_in_view(float x, float y, bool ctrl, int w, int h) {
    if (spline_drawing) {
        if (SceneSpline* s = edited_spline()) return drawing_click(*s, x, y, w, h);
    }
    const glm::vec2 click(x, y);
    // Handles first: the nearest control point on screen within 10 pixels.
    float best = 10.0f;
    int32_t best_spline = -1, best_point = -1;
    for (size_t i = 0; i < splines.size(); ++i) {
        const SceneSpline& s = splines[i];
        if (!s.visible) continue;
        for (size_t k = 0; k < handle_count(s); ++k) {
            glm::vec2 p;
            if (!screen_of(s.pts[k], w, h, p)) continue;
            const float d = glm::distance(p, click);
            // The best distance starts at the limit and shrinks with each hit, so one comparison
            // serves both as range check and as search. On a tie the later handle wins.
            if (d <= best) {
                best = d;
                best_spline = int32_t(i);
                best_point = int32_t(k);
            }
        }
    }
    // A handle in range wins even if a curve is closer to the click, otherwise points lying on
    // their own curve would be hard to pick.
    if (best_spline >= 0) {
        selected_spline = best_spline;
        selected_spline_point = best_point;
        return true;
    }
    // Then the curves: the nearest (thinned) path sample within 8 pixels.
    best = 8.0f;
    glm::vec3 at(0.0f);
    for (size_t i = 0; i < splines.size(); ++i) {
        SceneSpline& s = splines[i];
        if (!s.visible) continue;
        const SplinePath& path = spline_path(s);
        // Long paths are tested in steps to keep a click cheap: 6000 samples give a step of 4 and
        // 1500 tests.
        const size_t step = std::max<size_t>(1, path.samples.size() / 1500);
        for (size_t k = 0; k < path.samples.size(); k += step) {
            glm::vec2 p;
            if (!screen_of(path.samples[k].pos, w, h, p)) continue;
            const float d = glm::distance(p, click);
            if (d <= best) {
                best = d;
                best_spline = int32_t(i);
                at = path.samples[k].pos;
            }
        }
    }
    // A miss drops the chosen point but keeps the spline selected, and false tells the caller that
    // the click was not used.
    if (best_spline < 0) {
        selected_spline_point = -1;
        return false;
    }
    selected_spline = best_spline;
    selected_spline_point = -1;
    SceneSpline& s = splines[size_t(best_spline)];
    // Only a Ctrl click on a curve goes on to insert a point. A circle is defined by its centre
    // and radius and takes none.
    if (!ctrl || s.type == 2 || s.pts.size() < 2) return true;
    const float along = nearest_path_distance(spline_path(s), at);
    const size_t index = spline_insert_index(s, along);
    push_undo_splines();
    s.pts.insert(s.pts.begin() + ptrdiff_t(index), at);
    selected_spline_point = int32_t(index);
    scene_modified = true;
    return true;
}

bool spline_control_point_gizmo(int w, int h, bool ctrl) {
    SceneSpline* s = edited_spline();
    // The size check also keeps the aspect ratio below from dividing by zero.
    const bool shown = s && !spline_drawing && w >= 1 && h >= 1 && selected_spline_point >= 0 &&
                       selected_spline_point < int32_t(s->pts.size());
    if (!shown) {
        spline_gizmo_was_using = false;
        return false;
    }
    glm::vec3& point = s->pts[size_t(selected_spline_point)];
    glm::mat4 m(1.0f);
    m[3] = glm::vec4(point, 1.0f);
    const glm::mat4 view = camera_view(main_camera);
    const glm::mat4 projection = camera_projection(main_camera, float(w) / float(h));
    const float snap[3] = {0.1f, 0.1f, 0.1f};
    gizmo::SetOrthographic(false);
    gizmo::SetDrawlist(ImGui::GetBackgroundDrawList());
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    gizmo::SetRect(0.0f, 0.0f, display.x, display.y);
    const bool changed = gizmo::Manipulate(glm::value_ptr(view), glm::value_ptr(projection), gizmo::TRANSLATE,
                                           gizmo::WORLD, glm::value_ptr(m), nullptr,
                                           gizmo_snap || ctrl ? snap : nullptr);
    const bool using_now = gizmo::IsUsing();
    // The point as it was before the drag: the drag's one undo step.
    if (using_now && !spline_gizmo_was_using) push_undo_splines();
    spline_gizmo_was_using = using_now;
    if (changed) {
        point = glm::vec3(m[3]);
        scene_modified = true;
    }
    return using_now;
}

void draw_spline_overlays(int w, int h) {
    if (mesh_pass_inputs.hide_overlays != 0 || w < 1 || h < 1) return;
    for (size_t i = 0; i < splines.size(); ++i) {
        SceneSpline& s = splines[i];
        if (!s.visible) continue;
        const SplinePath& path = spline_path(s);
        const bool active = spline_panel_open && int32_t(i) == selected_spline;
        std::vector<glm::vec3> lines;
        const size_t n = path.samples.size();
        const size_t step = std::max<size_t>(1, n / 3000);
        for (size_t k = step; k < n; k += step) {
            lines.push_back(path.samples[k - step].pos);
            lines.push_back(path.samples[k].pos);
        }
        // When the step doesn't divide the path evenly, the loop stops short of the last sample.
        // With 6002 samples and a step of 2 it ends at 6000, and this adds the piece from 6000 to
        // 6001.
        if (n > 1 && (n - 1) % step != 0) {
            lines.push_back(path.samples[(n - 1) / step * step].pos);
            lines.push_back(path.samples[n - 1].pos);
        }
        const glm::vec4 colour = active ? glm::vec4(scene_highlight.color, 1.0f) : glm::vec4(0.3f, 0.85f, 1.0f, 0.9f);
        if (!lines.empty()) draw_lines(main_splat_renderer, lines, colour, main_camera, w, h, false);
        if (!spline_panel_open) continue;
        std::vector<glm::vec3> selected, others;
        for (size_t k = 0; k < handle_count(s); ++k) {
            const bool chosen = active && int32_t(k) == selected_spline_point;
            // The size grows with the distance from the eye, so a cross looks about equally large
            // from anywhere. At 10 units a chosen point gets 0.12 and another 0.07.
            const float half = glm::distance(s.pts[k], main_camera.eye) * (chosen ? 0.012f : 0.007f);
            cross(chosen ? selected : others, s.pts[k], half);
        }
        // Marks where the circle's path starts. It is for display only: handle_count covers just
        // the centre, so this mark can't be picked as a handle.
        if (s.type == 2 && path_is_usable(path))
            cross(others, path.samples.front().pos, glm::distance(path.samples.front().pos, main_camera.eye) * 0.005f);
        const glm::vec4 other_colour = active ? glm::vec4(1.0f) : glm::vec4(0.6f, 0.9f, 1.0f, 0.8f);
        if (!others.empty()) draw_lines(main_splat_renderer, others, other_colour, main_camera, w, h, false);
        if (!selected.empty())
            draw_lines(main_splat_renderer, selected, glm::vec4(1.0f, 0.55f, 0.1f, 1.0f), main_camera, w, h, false);
    }
}
