/*
 * Draws a numbered pin over the 3D view for each issue that passes the filter and has a place on
 * screen, and finds the one under the mouse. draw_issue_pins rebuilds the head positions and the
 * hovered index from scratch on every call, so both describe the last drawn frame. Layout and
 * colour come from small helpers that don't touch ImGui. While pin mode is on, a hint is drawn in
 * front of everything else.
 */
#include <algorithm>
#include <cstdio>

#include <imgui.h>

#include "app/ui/shell_settings.h"
#include "present/present.h"
#include "render/camera.h"
#include "review/issues.h"
#include "review/records.h"
#include "review/review.h"
#include "review/ui/review_ui.h"
#include "scene/picking.h"

namespace {

// Placeholder position for issues without a drawn pin, far enough out that no mouse position comes
// near it.
constexpr float kOffScreen = -9999.0f;
int32_t hovered_pin = -1;

ImU32 rgba(int r, int g, int b, int a) { return IM_COL32(r, g, b, std::clamp(a, 0, 255)); }

}  // namespace

std::vector<glm::vec2> issue_pin_positions;

glm::ivec3 issue_status_rgb(int32_t status) {
    // Clamping gives stray values a colour too: 7 is drawn as 2, the green of Resolved.
    switch (std::clamp(status, 0, 2)) {
        case 0: return {230, 75, 55};
        case 1: return {240, 175, 40};
        default: return {70, 185, 90};
    }
}

PinLayout issue_pin_layout(const glm::vec2& point, bool current, bool faint) {
    PinLayout pin;
    const int a = faint ? 90 : 255;
    pin.radius = current ? 12.0f : 10.0f;
    // The head's lower edge ends 6 pixels above the point: a current pin of radius 12 has its
    // centre 18 above, another 16. A faint pin gets alpha 90 for the head, 70 for the stem and 81
    // for the foot.
    pin.head = {point.x, point.y - pin.radius - 6.0f};
    pin.head_alpha = a;
    pin.stem_alpha = (a * 200) / 255;
    pin.foot_alpha = (a * 230) / 255;
    return pin;
}

int32_t hovered_issue_pin() { return hovered_pin; }

void clear_issue_pin_hits() {
    issue_pin_positions.clear();
    hovered_pin = -1;
}

void draw_issue_pins(int width, int height) {
    // Sized to the issue list before any return or skip, so index i here belongs to
    // review_issues[i].
    issue_pin_positions.assign(review_issues.size(), glm::vec2(kOffScreen));
    hovered_pin = -1;
    if (width < 1 || height < 1) return;
    ImDrawList* draw = ImGui::GetBackgroundDrawList();
    const ImGuiIO& io = ImGui::GetIO();
    const glm::vec2 mouse(io.MousePos.x, io.MousePos.y);
    const glm::vec3 eye = main_camera.eye;
    for (size_t i = 0; i < review_issues.size(); ++i) {
        const ReviewIssue& issue = review_issues[i];
        if (!issue_passes_filter(issue)) continue;
        if (hide_completed_pins && issue.status == 2) continue;
        const glm::vec2 p = world_to_screen(issue.pos, width, height);
        if (p.x < -9000.0f) continue;
        // Faint when the first surface along the ray from the eye lies
        // clearly in front of the pin's point.
        bool faint = false;
        const glm::vec3 d = issue.pos - eye;
        const float dist = glm::length(d);
        // An eye right at the point has no direction, and dividing by the distance would fail.
        if (dist > 0.0001f) {
            glm::vec3 hit;
            // The 2% margin keeps the pinned surface from hiding its own pin: at distance 10, a
            // hit nearer than 9.8 makes it faint.
            if (pick_ray_point(eye, d / dist, hit) && glm::length(hit - eye) < 0.98f * dist) faint = true;
        }
        const bool current = int32_t(i) == current_issue;
        const PinLayout pin = issue_pin_layout(p, current, faint);
        const int a = pin.head_alpha;
        const ImVec2 h(pin.head.x, pin.head.y);
        const float r = pin.radius;
        const glm::ivec3 c = issue_status_rgb(issue.status);
        draw->AddLine(ImVec2(p.x, h.y + r), ImVec2(p.x, p.y), rgba(255, 255, 255, pin.stem_alpha), 2.0f);
        draw->AddCircleFilled(ImVec2(p.x, p.y), 2.5f, rgba(255, 255, 255, pin.foot_alpha));
        draw->AddCircleFilled(h, r, rgba(c.r, c.g, c.b, a));
        if (issue.status == 2) {
            const glm::vec3 hl = highlight_color;
            draw->AddCircle(h, r + 3.0f, ImGui::GetColorU32(ImVec4(hl.r, hl.g, hl.b, float(a) / 255.0f)), 0, 2.0f);
        }
        if (current) draw->AddCircle(h, r, rgba(255, 255, 255, a), 0, 2.5f);
        else draw->AddCircle(h, r, rgba(20, 20, 20, (a * 200) / 255), 0, 1.5f);
        char number[16];
        std::snprintf(number, sizeof number, "%d", issue.number);
        const ImVec2 size = ImGui::CalcTextSize(number);
        draw->AddText(ImVec2(h.x - size.x * 0.5f, h.y - size.y * 0.5f), rgba(255, 255, 255, a), number);
        issue_pin_positions[i] = pin.head;
        // Later pins are drawn on top, so where heads overlap the last one wins. Nothing is
        // hovered while a panel has the mouse.
        if (!io.WantCaptureMouse && glm::length(mouse - pin.head) <= r + 2.0f) hovered_pin = int32_t(i);
    }
    // Done after the loop so that overlapping pins give a single tooltip.
    if (hovered_pin >= 0) {
        const ReviewIssue& issue = review_issues[size_t(hovered_pin)];
        ImGui::SetTooltip("#%d  %s\n%s  -  %s priority", issue.number, issue.title.c_str(),
                          issue_status_text(std::clamp(issue.status, 0, 2)),
                          issue_priority_text(std::clamp(issue.priority, 0, 2)));
    }
    if (pin_mode) {
        const char* hint = "Click a surface to pin an issue   (Esc cancels)";
        ImDrawList* front = ImGui::GetForegroundDrawList();
        const ImVec2 size = ImGui::CalcTextSize(hint);
        const float x = (float(width) - size.x) * 0.5f, y = float(height) - size.y - 60.0f;
        front->AddRectFilled(ImVec2(x - 10.0f, y - 5.0f), ImVec2(x + size.x + 10.0f, y + size.y + 5.0f),
                             rgba(0, 0, 0, 170), 4.0f);
        front->AddText(ImVec2(x, y), rgba(255, 255, 255, 230), hint);
    }
}
