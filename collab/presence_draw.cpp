// The other participants as the user sees them: a camera frustum in each
// one's colour with its laser ray in the 3D pass, and in the 2D pass each
// one's name label and laser dot, the lock banner and this user's own laser.

#include <string>
#include <vector>

#include <imgui.h>

#include "collab/collab.h"
#include "collab/locks.h"
#include "collab/presence.h"
#include "collab/session.h"
#include "render/camera.h"
#include "render/splat_pick.h"
#include "render/splat_renderer.h"

namespace {

struct PeerFrame {
    glm::vec3 eye, dir, up;
};

// The eye is not sent; it lies the camera distance behind the target. Target (0, 0, 0), direction
// (0, 0, -1) and distance 5 give the eye (0, 0, 5).
PeerFrame frame_of(const CollabPeer& p) {
    const glm::vec3 d = glm::normalize(glm::vec3(p.camera[3], p.camera[4], p.camera[5]));
    const glm::vec3 u = glm::normalize(glm::vec3(p.camera[6], p.camera[7], p.camera[8]));
    const glm::vec3 target(p.camera[0], p.camera[1], p.camera[2]);
    return {target - d * p.camera[9], d, u};
}

// The participants drawn: others with a pose that are no wall display.
bool drawn(const CollabPeer& p) { return p.id != collab_session.my_id && p.has_camera && !p.wall; }

// Channels are clamped first, so a received colour outside 0 to 1 cannot spill into its
// neighbours' bits. Adding 0.5 rounds to nearest: 0.5 becomes 128.
ImU32 colour_of(const glm::vec3& c, int alpha) {
    const auto channel = [](float v) { return int(glm::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return IM_COL32(channel(c.x), channel(c.y), channel(c.z), alpha);
}

// Points somewhat beyond the window's edge still pass; only those at -9000 or further left count
// as having no place on screen.
bool on_screen(const glm::vec2& at) { return at.x > -9000.0f; }

}  // namespace

std::vector<glm::vec3> session_marker_segments(const CollabPeer& p, const glm::vec3& viewer_eye) {
    const PeerFrame f = frame_of(p);
    const glm::vec3 r = glm::normalize(glm::cross(f.dir, f.up));
    // Growing with the viewer's distance keeps the size on screen steady: from 100 units away s is
    // 2, which puts the frame 3.2 in front of the eye and makes it 3.6 wide. The floor keeps s
    // above zero when both eyes coincide.
    const float s = std::max(0.0001f, 0.02f * glm::length(f.eye - viewer_eye));
    const glm::vec3 c = f.eye + f.dir * 1.6f * s;
    const glm::vec3 k[4] = {c + (0.9f * r + 0.55f * f.up) * s, c + (-0.9f * r + 0.55f * f.up) * s,
                            c + (-0.9f * r - 0.55f * f.up) * s, c + (0.9f * r - 0.55f * f.up) * s};
    std::vector<glm::vec3> seg;
    for (int i = 0; i < 4; ++i) {
        // Adds two segments per corner, eye to corner and corner to the next; the modulo joins the
        // last corner to the first.
        seg.insert(seg.end(), {f.eye, k[i], k[i], k[(i + 1) % 4]});
    }
    // A bar above the top edge shows which way is up, as the frame alone looks the same upside
    // down.
    seg.push_back(k[0] + 0.25f * f.up * s);
    seg.push_back(k[1] + 0.25f * f.up * s);
    if (p.laser_on) {
        seg.push_back(f.eye);
        seg.push_back(p.laser_point);
    }
    return seg;
}

void draw_session_presence(int width, int height) {
    if (!session_live() || width < 1) return;
    const glm::vec3 viewer = main_camera.target - glm::normalize(main_camera.direction) * main_camera.distance;
    for (const auto& [id, p] : collab_session.participants) {
        if (!drawn(p)) continue;
        draw_lines(main_splat_renderer, session_marker_segments(p, viewer), glm::vec4(p.colour, 1.0f), main_camera, width,
                   height, false);
    }
}

void draw_session_labels(int width, int height) {
    if (!session_live() || width < 1) return;
    const CollabSession& s = collab_session;
    ImDrawList* list = ImGui::GetForegroundDrawList();
    for (const auto& [id, p] : s.participants) {
        if (!drawn(p)) continue;
        const glm::vec2 at = world_to_screen(frame_of(p).eye, width, height);
        if (on_screen(at)) {
            const std::string label = p.name + (id == s.presenter_id ? "  (presenting)" : "");
            const ImVec2 size = ImGui::CalcTextSize(label.c_str());
            // The box is centred on the eye with 6 pixels of padding at each side: a label 80 wide
            // at x = 400 spans 354 to 446.
            const ImVec2 lo(at.x - size.x / 2 - 6, at.y - 34);
            const ImVec2 hi(lo.x + size.x + 12, lo.y + size.y + 6);
            list->AddRectFilled(lo, hi, IM_COL32(0, 0, 0, 160), 4.0f);
            list->AddRect(lo, hi, colour_of(p.colour, 255), 4.0f, 0, 1.0f);
            list->AddText(ImVec2(lo.x + 6, lo.y + 3), IM_COL32(255, 255, 255, 240), label.c_str());
        }
        // Tested apart from the label, since the laser point can be in view while its owner's eye
        // is not.
        if (p.laser_on) {
            const glm::vec2 dot = world_to_screen(p.laser_point, width, height);
            if (on_screen(dot)) {
                list->AddCircle(ImVec2(dot.x, dot.y), 11.0f, colour_of(p.colour, 255), 0, 3.0f);
                list->AddCircleFilled(ImVec2(dot.x, dot.y), 3.5f, colour_of(p.colour, 255));
            }
        }
    }
    // A negative owner means there is no banner to show. The owner may be absent from the
    // participants, hence the fallback name.
    const int32_t owner = selection_lock_owner();
    if (owner >= 0) {
        const auto found = s.participants.find(owner);
        const std::string text =
            "Locked: " + (found != s.participants.end() ? found->second.name : std::string("someone")) + " is moving this";
        const ImVec2 size = ImGui::CalcTextSize(text.c_str());
        const float x = (float(width) - size.x) / 2.0f;
        list->AddRectFilled(ImVec2(x - 10, 47), ImVec2(x + size.x + 10, 52 + size.y + 5), IM_COL32(120, 40, 20, 220), 4.0f);
        list->AddText(ImVec2(x, 52), IM_COL32(255, 255, 255, 240), text.c_str());
    }
    // This user's own laser is a ring without the filled centre that the others' have.
    if (s.laser_on) {
        const glm::vec2 dot = world_to_screen(s.laser_point, width, height);
        if (on_screen(dot)) list->AddCircle(ImVec2(dot.x, dot.y), 11.0f, colour_of(s.own_colour, 255), 0, 3.0f);
    }
}
