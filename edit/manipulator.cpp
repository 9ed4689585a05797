#include "edit/manipulator.h"

// [SECTION] State shared by all manipulators
// [SECTION] Geometry: projection, mouse ray, closest points
// [SECTION] Handles: layout and hit testing
// [SECTION] Drag: start, follow, snap
// [SECTION] Drawing
// [SECTION] Manipulate
//
// Manipulate() -> layout_handles() -> (press) start_drag() / (drag) follow_drag()
//              -> layout_handles() again on the new matrix -> draw_handles()

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <imgui.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

namespace gizmo {

namespace {

// ---- [SECTION] State shared by all manipulators ----------------------------

enum class Kind { none, translate, rotate, rotate_screen, scale, scale_uniform };

struct HandleId {
    Kind kind = Kind::none;
    int axis = 0;  // 0..2; unused by the screen ring
    bool operator==(const HandleId&) const = default;
};

struct Drag {
    bool active = false;
    int64_t owner = 0;  // the manipulator's key (see key_of_call)
    HandleId handle;
    glm::mat4 start_matrix{1.0f};
    glm::vec3 pivot{0.0f};
    glm::vec3 axis{1, 0, 0};    // world direction of the dragged axis or ring normal
    float start_param = 0.0f;   // translate and scale: position along the axis at the press
    float last_param = 0.0f;    // the last usable position (the ray may turn parallel)
    bool screen_angle = false;  // rotate: the ring was edge-on at the press; use screen angles
    float last_angle = 0.0f;    // rotate: the mouse's angle last frame, radians
    float swept = 0.0f;         // rotate: total angle since the press, radians
    bool seen = false;          // its manipulator was called this frame
};

struct Context {
    bool orthographic = false;
    ImDrawList* draw_list = nullptr;
    float rect[4] = {0, 0, 0, 0};
    bool rect_set = false;
    bool has_next_id = false;
    int next_id = 0;
    int calls = 0;              // Manipulate calls so far this frame
    bool over_this_frame = false;
    bool over_last_frame = false;
    Drag drag;
};

Context g;

// ---- [SECTION] Geometry: projection, mouse ray, closest points -------------

struct Frame {
    glm::mat4 view{1.0f}, projection{1.0f}, view_projection{1.0f}, inverse_view_projection{1.0f};
    float x = 0, y = 0, width = 0, height = 0;
    glm::vec3 ray_origin{0.0f}, ray_direction{0, 0, -1};
    glm::vec2 mouse{0.0f};
};

// Screen point of a world point; false when it lies behind the viewer.
bool project(const Frame& f, const glm::vec3& p, glm::vec2& out) {
    const glm::vec4 clip = f.view_projection * glm::vec4(p, 1.0f);
    if (clip.w <= 1e-6f) return false;
    const glm::vec2 ndc(clip.x / clip.w, clip.y / clip.w);
    out = glm::vec2(f.x + (ndc.x * 0.5f + 0.5f) * f.width, f.y + (0.5f - ndc.y * 0.5f) * f.height);
    return true;
}

void mouse_ray(Frame& f, glm::vec2 mouse) {
    f.mouse = mouse;
    const float nx = (mouse.x - f.x) / f.width * 2.0f - 1.0f;
    const float ny = 1.0f - (mouse.y - f.y) / f.height * 2.0f;
    glm::vec4 near = f.inverse_view_projection * glm::vec4(nx, ny, -1.0f, 1.0f);
    glm::vec4 far = f.inverse_view_projection * glm::vec4(nx, ny, 1.0f, 1.0f);
    near /= near.w;
    far /= far.w;
    f.ray_origin = glm::vec3(near);
    const glm::vec3 d = glm::vec3(far) - glm::vec3(near);
    f.ray_direction = glm::length(d) > 0.0f ? glm::normalize(d) : glm::vec3(0, 0, -1);
}

// Unit direction from p towards the viewer.
glm::vec3 toward_viewer(const Frame& f, const glm::vec3& p) {
    const glm::mat4 camera = glm::inverse(f.view);
    const glm::vec3 backward = glm::normalize(glm::vec3(camera[2]));
    if (g.orthographic) return backward;
    const glm::vec3 d = glm::vec3(camera[3]) - p;
    return glm::length(d) > 1e-12f ? glm::normalize(d) : backward;
}

// Parameter t of the point p + t a (a unit) closest to the mouse ray; false
// when the ray runs parallel to the line.
bool closest_on_axis(const Frame& f, const glm::vec3& p, const glm::vec3& a, float& t) {
    const glm::vec3& r = f.ray_direction;
    const glm::vec3 w = p - f.ray_origin;
    const float b = glm::dot(a, r);
    const float denom = 1.0f - b * b;
    if (denom < 1e-6f) return false;
    t = (b * glm::dot(r, w) - glm::dot(a, w)) / denom;
    return true;
}

float segment_distance(glm::vec2 p, glm::vec2 a, glm::vec2 b) {
    const glm::vec2 ab = b - a;
    const float len2 = glm::dot(ab, ab);
    const float t = len2 > 0.0f ? std::clamp(glm::dot(p - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
    return glm::length(p - (a + t * ab));
}

float wrap_angle(float a) {
    const float pi = glm::pi<float>();
    while (a > pi) a -= 2.0f * pi;
    while (a <= -pi) a += 2.0f * pi;
    return a;
}

// Two unit vectors spanning the plane normal to n, with u x v = n.
void plane_basis(const glm::vec3& n, glm::vec3& u, glm::vec3& v) {
    const glm::vec3 helper = std::fabs(n.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    u = glm::normalize(glm::cross(helper, n));
    v = glm::cross(n, u);
}

// ---- [SECTION] Handles: layout and hit testing -----------------------------

constexpr float kHitPixels = 6.0f;      // how near a press must be to a handle
constexpr float kArrowHead = 12.0f;     // arrow head length in pixels
constexpr float kBoxHalf = 5.0f;        // half side of a per-axis scale box
constexpr float kDotRadius = 6.0f;      // radius of a uniform scale dot
constexpr float kInnerGap = 0.12f;      // the part of the arm next to the centre left empty
constexpr int kRingSegments = 64;

// Where one handle is this frame, in pixels.
struct Handle {
    HandleId id;
    bool line = false;            // a stem from near the centre to `end`
    glm::vec2 start{0.0f}, end{0.0f};
    bool arrow = false;           // translate: an arrow head beyond `end`
    glm::vec2 head_tip{0.0f};
    bool box = false, dot = false;
    std::vector<std::vector<glm::vec2>> arcs;  // rings: the runs facing the viewer
    float circle_radius = 0.0f;   // screen ring
};

struct Layout {
    bool visible = false;
    glm::vec2 centre{0.0f};
    glm::vec3 pivot{0.0f};
    glm::vec3 move_axes[3];       // translate and rotate axes (mode-dependent), unit
    glm::vec3 own_axes[3];        // the matrix's own axes, unit
    float world_per_pixel = 0.0f;
    std::vector<Handle> handles;
};

glm::vec3 unit_or(const glm::vec3& v, const glm::vec3& fallback) {
    const float len = glm::length(v);
    return len > 1e-12f ? v / len : fallback;
}

bool has(OPERATION op, uint32_t bit) { return (static_cast<uint32_t>(op) & bit) != 0; }

Layout layout_handles(const Frame& f, const glm::mat4& m, OPERATION op, MODE mode) {
    Layout l;
    l.pivot = glm::vec3(m[3]);
    const glm::vec4 clip = f.view_projection * glm::vec4(l.pivot, 1.0f);
    if (clip.w <= 1e-6f || !project(f, l.pivot, l.centre)) return l;
    l.visible = true;
    // Pixels to world units at the pivot's depth, from the vertical scale of the projection.
    l.world_per_pixel = 2.0f * clip.w / (std::fabs(f.projection[1][1]) * f.height);
    const float arm = kAxisLengthPixels * l.world_per_pixel;
    const glm::vec3 world[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        l.own_axes[i] = unit_or(glm::vec3(m[i]), world[i]);
        l.move_axes[i] = mode == LOCAL ? l.own_axes[i] : world[i];
    }

    // Axis handles: translate takes the arm's end; scale boxes and uniform dots
    // take the next free place beyond it, so all of them stay reachable.
    for (int i = 0; i < 3; ++i) {
        struct Stick {
            bool on;
            Kind kind;
            const glm::vec3* axes;
        } sticks[3] = {{has(op, TRANSLATE_X << i), Kind::translate, l.move_axes},
                       {has(op, SCALE_X << i), Kind::scale, l.own_axes},
                       {has(op, SCALE_XU << i), Kind::scale_uniform, l.own_axes}};
        int slot = 0;
        for (const Stick& s : sticks) {
            if (!s.on) continue;
            const glm::vec3 a = s.axes[i];
            glm::vec2 tip, inner;
            const float reach = 1.0f + 0.25f * float(slot);
            if (!project(f, l.pivot + a * (arm * reach), tip) || !project(f, l.pivot + a * (arm * kInnerGap), inner))
                continue;
            // An axis pointing at the viewer shrinks to a dot: nothing to grab along it.
            glm::vec2 unit_tip;
            project(f, l.pivot + a * arm, unit_tip);
            if (glm::length(unit_tip - l.centre) < 0.15f * kAxisLengthPixels) continue;
            Handle h;
            h.id = {s.kind, i};
            h.line = slot == 0;
            h.start = inner;
            h.end = tip;
            if (s.kind == Kind::translate) {
                h.arrow = true;
                h.head_tip = tip + glm::normalize(tip - inner) * kArrowHead;
            }
            h.box = s.kind == Kind::scale;
            h.dot = s.kind == Kind::scale_uniform;
            l.handles.push_back(std::move(h));
            ++slot;
        }
    }

    // Rings about each axis, only the half facing the viewer.
    const float ring = kRingRadiusPixels * l.world_per_pixel;
    const glm::vec3 viewer = toward_viewer(f, l.pivot);
    for (int i = 0; i < 3; ++i) {
        if (!has(op, ROTATE_X << i)) continue;
        glm::vec3 u, v;
        plane_basis(l.move_axes[i], u, v);
        Handle h;
        h.id = {Kind::rotate, i};
        std::vector<glm::vec2> run;
        for (int k = 0; k <= kRingSegments; ++k) {
            const float angle = 2.0f * glm::pi<float>() * float(k) / float(kRingSegments);
            const glm::vec3 d = std::cos(angle) * u + std::sin(angle) * v;
            glm::vec2 s;
            if (glm::dot(d, viewer) >= -0.02f && project(f, l.pivot + d * ring, s)) {
                run.push_back(s);
            } else if (!run.empty()) {
                if (run.size() > 1) h.arcs.push_back(std::move(run));
                run.clear();
            }
        }
        if (run.size() > 1) h.arcs.push_back(std::move(run));
        // A run that crosses the seam at angle 0 is two runs: join them.
        if (h.arcs.size() > 1 && glm::length(h.arcs.back().back() - h.arcs.front().front()) < 1e-3f) {
            h.arcs.back().insert(h.arcs.back().end(), h.arcs.front().begin() + 1, h.arcs.front().end());
            h.arcs.erase(h.arcs.begin());
        }
        if (!h.arcs.empty()) l.handles.push_back(std::move(h));
    }
    if (has(op, ROTATE_SCREEN)) {
        Handle h;
        h.id = {Kind::rotate_screen, 0};
        h.circle_radius = kScreenRingRadiusPixels;
        l.handles.push_back(std::move(h));
    }
    return l;
}

float handle_distance(const Layout& l, const Handle& h, glm::vec2 p) {
    float best = std::numeric_limits<float>::max();
    if (h.line) best = std::min(best, segment_distance(p, h.start, h.end));
    if (h.arrow) best = std::min(best, segment_distance(p, h.end, h.head_tip));
    if (h.box) {
        const glm::vec2 d = glm::abs(p - h.end) - glm::vec2(kBoxHalf);
        best = std::min(best, glm::length(glm::max(d, glm::vec2(0.0f))));
    }
    if (h.dot) best = std::min(best, std::max(0.0f, glm::length(p - h.end) - kDotRadius));
    for (const auto& arc : h.arcs)
        for (size_t k = 1; k < arc.size(); ++k) best = std::min(best, segment_distance(p, arc[k - 1], arc[k]));
    if (h.circle_radius > 0.0f) best = std::min(best, std::fabs(glm::length(p - l.centre) - h.circle_radius));
    return best;
}

// The handle under p: the nearest within reach; on a tie the one laid out first.
const Handle* handle_at(const Layout& l, glm::vec2 p) {
    const Handle* found = nullptr;
    float best = kHitPixels;
    for (const Handle& h : l.handles) {
        const float d = handle_distance(l, h, p);
        if (d <= best && (found == nullptr || d < best)) {
            found = &h;
            best = d;
        }
    }
    return found;
}

// ---- [SECTION] Drag: start, follow, snap -----------------------------------

float snapped(float value, const float* snap, int index) {
    if (snap == nullptr || !(snap[index] > 0.0f)) return value;
    return std::round(value / snap[index]) * snap[index];
}

// The mouse's angle about the ring's axis: in the ring's plane, or on screen
// about the centre when the ring is seen edge-on.
bool ring_angle(const Frame& f, const Layout& l, const Drag& d, float& angle) {
    if (d.screen_angle) {
        const glm::vec2 r = f.mouse - l.centre;
        if (glm::length(r) < 1.0f) return false;
        // Screen y grows downwards; counter-clockwise on screen is a positive
        // turn about an axis pointing at the viewer.
        const float a = std::atan2(-r.y, r.x);
        angle = glm::dot(d.axis, toward_viewer(f, d.pivot)) >= 0.0f ? a : -a;
        return true;
    }
    const float denom = glm::dot(f.ray_direction, d.axis);
    if (std::fabs(denom) < 1e-6f) return false;
    const float t = glm::dot(d.pivot - f.ray_origin, d.axis) / denom;
    const glm::vec3 hit = f.ray_origin + f.ray_direction * t - d.pivot;
    glm::vec3 u, v;
    plane_basis(d.axis, u, v);
    if (glm::length(hit) < 1e-12f) return false;
    angle = std::atan2(glm::dot(hit, v), glm::dot(hit, u));
    return true;
}

void start_drag(const Frame& f, const Layout& l, const Handle& h, const glm::mat4& m, int64_t owner) {
    Drag d;
    d.active = true;
    d.owner = owner;
    d.handle = h.id;
    d.start_matrix = m;
    d.pivot = l.pivot;
    d.seen = true;
    switch (h.id.kind) {
    case Kind::translate:
        d.axis = l.move_axes[h.id.axis];
        break;
    case Kind::scale:
    case Kind::scale_uniform:
        d.axis = l.own_axes[h.id.axis];
        break;
    case Kind::rotate:
        d.axis = l.move_axes[h.id.axis];
        d.screen_angle = std::fabs(glm::dot(toward_viewer(f, l.pivot), d.axis)) < 0.1f;
        break;
    case Kind::rotate_screen:
        d.axis = toward_viewer(f, l.pivot);
        d.screen_angle = true;
        break;
    case Kind::none:
        return;
    }
    if (h.id.kind == Kind::translate || h.id.kind == Kind::scale || h.id.kind == Kind::scale_uniform) {
        float t = 0.0f;
        if (!closest_on_axis(f, d.pivot, d.axis, t)) t = kAxisLengthPixels * l.world_per_pixel;
        // A scale press right at the centre would divide by nothing.
        if (h.id.kind != Kind::translate && std::fabs(t) < 1e-3f * kAxisLengthPixels * l.world_per_pixel)
            t = kAxisLengthPixels * l.world_per_pixel;
        d.start_param = d.last_param = t;
    } else {
        float a = 0.0f;
        ring_angle(f, l, d, a);
        d.last_angle = a;
    }
    g.drag = d;
}

// The matrix for the mouse where it is now, from the matrix at the press.
glm::mat4 follow_drag(const Frame& f, const Layout& l, const float* snap) {
    Drag& d = g.drag;
    const glm::mat4& m0 = d.start_matrix;
    switch (d.handle.kind) {
    case Kind::translate: {
        float t = d.last_param;
        if (closest_on_axis(f, d.pivot, d.axis, t)) d.last_param = t;
        const float moved = snapped(d.last_param - d.start_param, snap, d.handle.axis);
        glm::mat4 m = m0;
        m[3] = glm::vec4(d.pivot + d.axis * moved, m0[3].w);
        return m;
    }
    case Kind::scale:
    case Kind::scale_uniform: {
        float t = d.last_param;
        if (closest_on_axis(f, d.pivot, d.axis, t)) d.last_param = t;
        float ratio = snapped(d.last_param / d.start_param, snap, 0);
        ratio = std::max(ratio, kMinimumScaleRatio);
        glm::vec3 s(1.0f);
        if (d.handle.kind == Kind::scale)
            s[d.handle.axis] = ratio;
        else
            s = glm::vec3(ratio);
        return glm::scale(m0, s);
    }
    case Kind::rotate:
    case Kind::rotate_screen: {
        float a = d.last_angle;
        if (ring_angle(f, l, d, a)) {
            d.swept += wrap_angle(a - d.last_angle);
            d.last_angle = a;
        }
        const float degrees = snapped(glm::degrees(d.swept), snap, 0);
        if (degrees == 0.0f) return m0;
        const glm::mat4 turn = glm::translate(glm::mat4(1.0f), d.pivot) *
                               glm::rotate(glm::mat4(1.0f), glm::radians(degrees), d.axis) *
                               glm::translate(glm::mat4(1.0f), -d.pivot);
        glm::mat4 m = turn * m0;
        m[3] = m0[3];  // the pivot stays exactly where it was
        return m;
    }
    case Kind::none:
        break;
    }
    return m0;
}

// ---- [SECTION] Drawing -----------------------------------------------------

ImU32 axis_colour(int axis, bool hot) {
    if (hot) return IM_COL32(255, 210, 60, 255);
    static const ImU32 colours[3] = {IM_COL32(225, 60, 60, 235), IM_COL32(80, 200, 80, 235),
                                     IM_COL32(70, 120, 245, 235)};
    return colours[axis];
}

ImVec2 im(glm::vec2 p) { return ImVec2(p.x, p.y); }

void draw_handles(ImDrawList* list, const Layout& l, const HandleId& hot) {
    for (const Handle& h : l.handles) {
        const bool is_hot = h.id == hot;
        const ImU32 colour =
            h.id.kind == Kind::rotate_screen ? (is_hot ? axis_colour(0, true) : IM_COL32(230, 230, 230, 220))
                                             : axis_colour(h.id.axis, is_hot);
        const float thickness = is_hot ? 4.0f : 2.5f;
        if (h.line) list->AddLine(im(h.start), im(h.end), colour, thickness);
        if (h.arrow) {
            const glm::vec2 dir = glm::normalize(h.head_tip - h.end);
            const glm::vec2 side(-dir.y * kArrowHead * 0.45f, dir.x * kArrowHead * 0.45f);
            list->AddTriangleFilled(im(h.head_tip), im(h.end + side), im(h.end - side), colour);
        }
        if (h.box) {
            const float half = is_hot ? kBoxHalf + 1.0f : kBoxHalf;
            list->AddRectFilled(im(h.end - glm::vec2(half)), im(h.end + glm::vec2(half)), colour);
        }
        if (h.dot) list->AddCircleFilled(im(h.end), is_hot ? kDotRadius + 1.0f : kDotRadius, colour, 16);
        for (const auto& arc : h.arcs) {
            std::vector<ImVec2> points;
            points.reserve(arc.size());
            for (glm::vec2 p : arc) points.push_back(im(p));
            list->AddPolyline(points.data(), int(points.size()), colour, ImDrawFlags_None, thickness);
        }
        if (h.circle_radius > 0.0f) list->AddCircle(im(l.centre), h.circle_radius, colour, 64, thickness);
    }
    list->AddCircleFilled(im(l.centre), 3.0f, IM_COL32(240, 240, 240, 230), 12);
}

// A manipulator's key: its SetID value, or its place in this frame's calls.
int64_t key_of_call() {
    const int64_t key = g.has_next_id ? int64_t(g.next_id) : std::numeric_limits<int64_t>::min() + g.calls;
    g.has_next_id = false;
    ++g.calls;
    return key;
}

}  // namespace

// ---- [SECTION] Manipulate --------------------------------------------------

void BeginFrame() {
    if (g.drag.active && !g.drag.seen) g.drag.active = false;  // its manipulator went away
    g.drag.seen = false;
    g.over_last_frame = g.over_this_frame;
    g.over_this_frame = false;
    g.calls = 0;
    g.has_next_id = false;
    if (!g.rect_set) {
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        g.rect[0] = 0.0f;
        g.rect[1] = 0.0f;
        g.rect[2] = size.x;
        g.rect[3] = size.y;
    }
}

void SetOrthographic(bool orthographic) { g.orthographic = orthographic; }

void SetDrawlist(ImDrawList* draw_list) { g.draw_list = draw_list; }

void SetRect(float x, float y, float width, float height) {
    g.rect[0] = x;
    g.rect[1] = y;
    g.rect[2] = width;
    g.rect[3] = height;
    g.rect_set = true;
}

void SetID(int id) {
    g.next_id = id;
    g.has_next_id = true;
}

bool Manipulate(const float* view, const float* projection, OPERATION operation, MODE mode, float* matrix,
                float* delta_matrix, const float* snap) {
    const int64_t key = key_of_call();
    if (delta_matrix != nullptr) std::memcpy(delta_matrix, glm::value_ptr(glm::mat4(1.0f)), sizeof(float) * 16);
    if (view == nullptr || projection == nullptr || matrix == nullptr) return false;

    Frame f;
    f.view = glm::make_mat4(view);
    f.projection = glm::make_mat4(projection);
    f.view_projection = f.projection * f.view;
    f.x = g.rect[0];
    f.y = g.rect[1];
    f.width = g.rect[2];
    f.height = g.rect[3];
    const ImGuiIO& io = ImGui::GetIO();
    const bool mine = g.drag.active && g.drag.owner == key;
    if (mine) g.drag.seen = true;
    if (mine && !io.MouseDown[0]) g.drag.active = false;  // released: the matrix stays as the last frame left it
    const bool dragging = g.drag.active && g.drag.owner == key;
    if (f.width < 1.0f || f.height < 1.0f || std::fabs(glm::determinant(f.view_projection)) < 1e-30f) return false;
    f.inverse_view_projection = glm::inverse(f.view_projection);
    const bool mouse_valid = ImGui::IsMousePosValid();
    if (mouse_valid) mouse_ray(f, glm::vec2(io.MousePos.x, io.MousePos.y));

    const glm::mat4 incoming = glm::make_mat4(matrix);
    Layout layout = layout_handles(f, incoming, operation, mode);
    if (!layout.visible) return false;

    HandleId hot;
    glm::mat4 result = incoming;
    if (dragging) {
        if (mouse_valid) result = follow_drag(f, layout, snap);
        hot = g.drag.handle;
    } else if (!g.drag.active && mouse_valid) {
        const bool ui_has_mouse = ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow) || ImGui::IsAnyItemActive();
        // One hovered manipulator a frame: the one that would take a press.
        const Handle* under = ui_has_mouse || g.over_this_frame ? nullptr : handle_at(layout, f.mouse);
        if (under != nullptr) {
            hot = under->id;
            g.over_this_frame = true;
            // The first manipulator to start a drag makes g.drag active, so
            // later calls of this frame leave the press alone.
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) start_drag(f, layout, *under, incoming, key);
        }
    }
    if (dragging) g.over_this_frame = true;

    const bool changed = result != incoming;
    if (changed) {
        std::memcpy(matrix, glm::value_ptr(result), sizeof(float) * 16);
        if (delta_matrix != nullptr) {
            const glm::mat4 delta = result * glm::inverse(incoming);
            std::memcpy(delta_matrix, glm::value_ptr(delta), sizeof(float) * 16);
        }
        layout = layout_handles(f, result, operation, mode);
        if (!layout.visible) return changed;
    }
    ImDrawList* list = g.draw_list != nullptr ? g.draw_list : ImGui::GetBackgroundDrawList();
    draw_handles(list, layout, hot);
    return changed;
}

bool IsUsing() { return g.drag.active; }

bool IsOver() {
    if (g.drag.active) return true;
    return g.calls > 0 ? g.over_this_frame : g.over_last_frame;
}

}  // namespace gizmo
