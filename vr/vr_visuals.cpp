/*
 * Fills two effect lists from the hand poses and vr_state, starting from empty on each call. All
 * geometry is in tracking space: joints, arc, frame corners and fingertip trails go in as they
 * are, while the pointer's end, measurements and brush trail are held in world space and go
 * through the inverse rig first. Hand skeletons, the frame's count and the menu go to the second
 * list, most marks out in the scene to the first. One function does the drawing for given hands
 * and font; a thin wrapper feeds it the live ones.
 */
#include "vr/vr_visuals.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include <imgui.h>

#include "analysis/measurement.h"
#include "render/scene_pass.h"
#include "scene/items.h"
#include "scene/scene.h"
#include "vr/vr.h"
#include "vr/vr_fx.h"
#include "vr/vr_hands.h"
#include "vr/vr_menu.h"

namespace {

glm::vec3 translation(const glm::mat4& m) { return glm::vec3(m[3]); }
glm::vec4 with_alpha(const glm::vec3& c, float a) { return glm::vec4(c, a); }

}  // namespace

// Null without an ImGui context, where GetIO may not be called, or while the atlas holds no font.
// Labels and the part count are then skipped and the rest is still drawn.
const ImFont* vr_label_font() {
    if (!ImGui::GetCurrentContext()) return nullptr;
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    return atlas && !atlas->Fonts.empty() ? atlas->Fonts[0] : nullptr;
}

void draw_vr_label(const VrLabelContext& c, const glm::vec3& position, const std::string& text, float alpha) {
    if (!c.font || text.empty() || !c.list) return;
    glm::vec3 d = c.eye - position;
    const float length = glm::length(d);
    // With the eye on the label there is no facing direction, and the division below would give
    // NaN.
    if (length < 0.0001f) return;
    d /= length;
    glm::vec3 right = glm::cross(c.up, d);
    // Looking straight along c.up makes the cross product vanish, so a fixed right axis stands in
    // for it.
    right = glm::length(right) < 0.0001f ? c.fallback_right : glm::normalize(right);
    const glm::vec3 up = glm::normalize(glm::cross(d, right));
    // Grows with distance to stay readable: 0.024 at 2 m, held at 0.008 nearer than about 0.67 m
    // and at 0.25 beyond about 21 m.
    const float size = std::clamp(0.012f * length, 0.008f, 0.25f);
    vr_fx_add_text(*c.list, c.font, text, position + 1.2f * size * up, right, up, size,
                   glm::vec4(1.0f, 0.9f, 0.7f, alpha), true);
}

void draw_vr_hands_for(const VrHands& hands, VrFxList& a, VrFxList& b, const glm::vec3& eye, float t,
                       const ImFont* font) {
    const VrState& st = vr_state;
    a.vertices.clear();
    b.vertices.clear();
    a.eye = b.eye = eye;
    const glm::vec3 h = scene_highlight.color;
    // Paler than h, yet a channel at 1 stays at 1 (0.65 + 0.35).
    const glm::vec3 h2 = 0.65f * h + glm::vec3(0.35f);
    // The rig takes tracking to world, so its inverse brings world points back. At table scale 10,
    // 10 world units become 1 here, while widths and sizes given in tracking metres look the same
    // to the user at any scale.
    const glm::mat4 inv_rig = glm::inverse(st.rig);
    auto to_tracking = [&](const glm::vec3& world) { return glm::vec3(inv_rig * glm::vec4(world, 1.0f)); };
    const VrHandInput& right = hands.input[1];
    const VrHandJoints* joints = hands.joints;
    const bool both_joints = joints[0].valid && joints[1].valid;
    const VrLabelContext labels{font, eye, glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(1.0f, 0.0f, 0.0f), &a};

    // 1. The pointer laser.
    if (right.aim_valid && !st.two_hand_active && st.menu_hover < 0) {
        const glm::vec3 start = translation(right.aim);
        const bool hit = vr_pointer_hit || st.pointer_on_panel;
        // The hit point is in world space and is converted; the 3 m fallback already starts from a
        // tracking pose.
        const glm::vec3 end = hit ? to_tracking(vr_pointer_end) : start + 3.0f * glm::normalize(-glm::vec3(right.aim[2]));
        std::vector<glm::vec3> points(9);
        for (int i = 0; i < 9; ++i) points[size_t(i)] = start + (end - start) * (float(i) / 8.0f);
        const float width = right.from_hand ? 0.0022f : 0.003f;
        vr_fx_add_ribbon(a, points, width, with_alpha(st.pointer_on_panel ? h2 : h, 1.0f), 0.9f, hit ? 0.6f : 0.0f);
        if (hit)
            vr_fx_add_sprite(a, kFxReticle, end, 0.006f + 0.012f * glm::length(end - eye), with_alpha(h, 1.0f), 0.0f,
                             0.0f);
    }

    // 2. The teleport arc and its landing mark.
    if (st.teleport_aiming && st.arc_points.size() >= 2) {
        const glm::vec3 k = st.landing_valid ? h : glm::vec3(1.0f, 0.25f, 0.15f);
        for (size_t i = 1; i < st.arc_points.size(); ++i) {
            // The phase lags 0.7 per point, so the bright crests, about nine points apart, run
            // from the hand towards the landing.
            const float pulse = 0.5f + 0.5f * std::sin(9.0f * t - 0.7f * float(i));
            vr_fx_add_sprite(a, kFxGlowDot, st.arc_points[i], 0.008f + 0.004f * pulse, with_alpha(k, 0.35f + 0.5f * pulse),
                             0.0f, 0.0f);
        }
        vr_fx_add_ribbon(a, st.arc_points, 0.0025f, with_alpha(k, 1.0f), 0.2f, 0.7f);
        if (st.landing_valid) {
            // Lies level whatever the surface's slope, lifted 1 cm to stay clear of it; the dot
            // sits another 1 cm higher.
            vr_fx_add_quad(a, kFxSigil, st.landing_point + glm::vec3(0.0f, 0.01f, 0.0f), glm::vec3(0.0f, 0.0f, -0.4f),
                           glm::vec3(0.4f, 0.0f, 0.0f), with_alpha(h, 1.0f), 2.5f, 0.0f);
            vr_fx_add_sprite(a, kFxGlowDot, st.landing_point + glm::vec3(0.0f, 0.02f, 0.0f), 0.05f,
                             glm::vec4(1.0f, 0.85f, 0.6f, 0.5f), 0.0f, 0.0f);
        }
    }

    // 3. The slingshot: left palm to right pinch.
    if (st.slingshot_active && both_joints) {
        const glm::vec3 palm = vr_palm_point(joints[0]);
        vr_fx_add_ribbon(a, {palm, vr_pinch_point(joints[1])}, 0.004f, with_alpha(h, 1.0f), 1.0f, 0.6f);
        vr_fx_add_sprite(b, kFxReticle, palm, 0.02f, with_alpha(h, 1.0f), 0.0f, 0.0f);
    }

    // 4. Push-pull flight between the palms.
    if (st.push_pull_active && both_joints) {
        // Pushing and pulling look alike; a speed of 1.5 gives 0.5, and 3 or more gives full
        // strength.
        const float g = std::min(1.0f, std::fabs(st.push_pull_speed) / 3.0f);
        const glm::vec3 l = vr_palm_point(joints[0]), r = vr_palm_point(joints[1]);
        vr_fx_add_ribbon(b, {l, r}, 0.004f, with_alpha(h, 0.3f + 0.7f * g), 1.0f, 1.0f);
        vr_fx_add_sprite(b, kFxReticle, 0.5f * (l + r), 0.015f + 0.02f * g, with_alpha(h, 1.0f), 0.0f, 0.0f);
    }

    // 5. Stored measurements, a closed one back to its first point.
    for (const MeasResult& m : measurements) {
        // Also keeps the centroid's division away from zero.
        if (m.pts.size() < 2) continue;
        std::vector<glm::vec3> points;
        points.reserve(m.pts.size() + 1);
        glm::vec3 centroid(0.0f);
        for (const glm::vec3& p : m.pts) {
            points.push_back(to_tracking(p));
            centroid += points.back();
        }
        // Taken before the closing point is added, which would count the first corner twice: a
        // unit square's centre would move from (0.5, 0.5) to (0.4, 0.4).
        centroid /= float(points.size());
        if (m.mode == uint32_t(MeasurementMode::area)) points.push_back(points.front());
        vr_fx_add_ribbon(a, points, 0.003f, glm::vec4(1.0f, 0.75f, 0.35f, 1.0f), 0.8f, 0.8f);
        // Runs over m.pts, so the repeated closing point gets no second dot.
        for (size_t i = 0; i < m.pts.size(); ++i)
            vr_fx_add_sprite(a, kFxGlowDot, points[i], 0.008f, with_alpha(h, 1.0f), 0.0f, 0.0f);
        draw_vr_label(labels, centroid, m.label, 0.95f);
    }

    // 6. The measurement in progress.
    if (st.measure_mode && st.measure_started) {
        const glm::vec3 first = to_tracking(st.measure_first);
        vr_fx_add_sprite(a, kFxReticle, first, 0.02f, with_alpha(h, 1.0f), 0.0f, 0.0f);
        if (vr_pointer_hit) {
            const glm::vec3 end = to_tracking(vr_pointer_end);
            vr_fx_add_ribbon(a, {first, end}, 0.003f, with_alpha(h, 1.0f), 1.0f, 1.0f);
            // Measured between the world points, not the converted ones, so the table scale
            // doesn't change the distance shown.
            const MeasResult preview = compute_measurement(uint32_t(MeasurementMode::distance),
                                                           {st.measure_first, vr_pointer_end}, metres_per_unit);
            draw_vr_label(labels, 0.5f * (first + end), preview.label, 1.0f);
        }
    }

    // 7. The two-hand frame with its part count.
    if (st.frame_valid) {
        // Opacity climbs from 0.35 to full as frame_hold reaches 0.5.
        const glm::vec4 f(1.0f, 0.7f, 0.3f, 0.35f + 0.65f * std::min(1.0f, 2.0f * st.frame_hold));
        const glm::vec3* c = st.frame_corners;
        vr_fx_add_ribbon(a, {c[0], c[1], c[2], c[3], c[0]}, 0.003f, f, 1.0f, 1.0f);
        for (int i = 0; i < 4; ++i) vr_fx_add_sprite(b, kFxReticle, c[i], 0.012f, f, 0.0f, 0.0f);
        if (font) {
            // A pair framed more than once counts once: (0, 3), (0, 3), (1, 2) read as 2 parts.
            std::set<std::pair<int32_t, int32_t>> distinct(st.framed_parts.begin(), st.framed_parts.end());
            const size_t n = distinct.size();
            // Corners 0 to 1 are the bottom edge and 0 to 3 the left one, so the text tilts with
            // the frame.
            const glm::vec3 along_bottom = glm::normalize(c[1] - c[0]);
            const glm::vec3 along_left = glm::normalize(c[3] - c[0]);
            const glm::vec3 top_middle = 0.5f * (c[2] + c[3]) + 0.012f * along_left;
            vr_fx_add_text(b, font, std::to_string(n) + (n == 1 ? " part" : " parts"), top_middle, along_bottom,
                           along_left, 0.008f, f, true);
        }
    }

    // 8. The selection brush.
    if (st.brush_active && st.brush_trail.size() >= 2) {
        std::vector<glm::vec3> points;
        points.reserve(st.brush_trail.size());
        for (const glm::vec3& p : st.brush_trail) points.push_back(to_tracking(p));
        vr_fx_add_ribbon(a, points, 0.004f, with_alpha(h, 1.0f), 0.2f, 1.0f);
    }

    // 9. Fist drags.
    for (int hand = 0; hand < 2; ++hand)
        if (st.fist_drag[hand] && joints[hand].valid)
            vr_fx_add_sprite(b, kFxReticle, vr_palm_point(joints[hand]), 0.035f, with_alpha(h, 0.8f), 0.0f, 0.0f);

    // 10. Hand skeletons, trails and pinch marks.
    static const int kChains[5][2] = {{2, 5}, {6, 10}, {11, 15}, {16, 20}, {21, 25}};
    for (int hand = 0; hand < 2; ++hand) {
        const VrHandJoints& j = joints[hand];
        if (!j.valid) continue;
        for (const auto& chain : kChains) {
            // Each chain starts at the wrist, joint 1, so the five ribbons meet there.
            std::vector<glm::vec3> bones{j.joint_pos[1]};
            for (int k = chain[0]; k <= chain[1]; ++k) bones.push_back(j.joint_pos[k]);
            vr_fx_add_ribbon(b, bones, 0.0035f, with_alpha(h2, 0.55f), 0.25f, 0.9f);
        }
        // Joint 0, the palm, gets no dot.
        for (int k = 1; k <= 25; ++k) {
            const bool tip = k == 5 || k == 10 || k == 15 || k == 20 || k == 25;
            if (tip) vr_fx_add_sprite(b, kFxGlowDot, j.joint_pos[k], 0.0075f, with_alpha(h, 0.95f), 0.0f, 0.0f);
            else
                vr_fx_add_sprite(b, kFxGlowDot, j.joint_pos[k], std::max(0.004f, 0.55f * j.joint_radius[k]),
                                 with_alpha(h2, 0.6f), 0.0f, 0.0f);
        }
        const std::vector<glm::vec3>& trail = st.fingertip_trails[hand];
        if (trail.size() > 2) vr_fx_add_ribbon(b, trail, 0.004f, with_alpha(h, 1.0f), 0.8f, 0.0f);
        // Closes in as the fingers do: 0.016 at a pinch of 0.25, 0.004 at 1, growing more opaque
        // on the way.
        if (j.pinch > 0.25f && !j.system_gesture)
            vr_fx_add_sprite(b, kFxReticle, vr_pinch_point(j), 0.016f * (1.25f - j.pinch), with_alpha(h, j.pinch), 0.0f,
                             0.0f);
    }

    // 11. The wrist menu.
    draw_vr_menu(b, font, h);
}

// The eye must be in tracking space, like the points it is compared with.
void draw_vr_hands(VrFxList& faint, VrFxList& strong, const glm::vec3& eye, float t) {
    draw_vr_hands_for(vr_current_hands(), faint, strong, eye, t, vr_label_font());
}
