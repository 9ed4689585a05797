/*
 * Turns this copy's camera, pointer and open issue into messages, and the other participants'
 * poses into local camera movement. The steps share collab_session: the laser step settles
 * laser_on and laser_point, the following step may move main_camera, and the pose step then
 * compares the result with the sent_ fields, so the order decides what goes out in a frame. In the
 * other direction apply_pose_message stores a sender's camera in its participant entry, where the
 * following step finds the presenter's.
 */
#include "collab/presence.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "collab/collab.h"
#include "collab/locks.h"
#include "collab/session.h"
#include "platform/json_members.h"
#include "platform/log.h"
#include "present/presentation.h"
#include "present/saved_views.h"
#include "render/camera.h"
#include "review/issues.h"
#include "review/records.h"
#include "review/review.h"
#include "scene/picking.h"

using nlohmann::json;
namespace jm = json_members;

SessionPointerInput session_pointer_input;

namespace {

constexpr double kMovingPoseInterval = 1.0 / 15.0;
constexpr double kRestingPoseInterval = 1.0;
// Between picks the laser keeps its last point, so a held key moves it at most ten times a second.
constexpr double kLaserPickInterval = 0.1;

// q and -q are the same rotation, so a negative dot product is flipped to turn the short way
// round. Nearly equal inputs are blended linearly, as the slerp formula divides by the sine of an
// angle that is then close to zero.
glm::quat slerp_shortest(glm::quat a, glm::quat b, float t) {
    float d = glm::dot(a, b);
    if (d < 0.0f) {
        b = -b;
        d = -d;
    }
    if (d > 0.9999999f) return glm::normalize(a * (1.0f - t) + b * t);
    return glm::normalize(glm::slerp(a, b, t));
}

}  // namespace

// The order is a contract with the readers, which index the array by position: 0-2 target, 3-5
// direction, 6-8 up, 9 distance.
json camera_pose_json() {
    const ViewportCamera& c = main_camera;
    return json::array({double(c.target.x), double(c.target.y), double(c.target.z), double(c.direction.x),
                        double(c.direction.y), double(c.direction.z), double(c.up.x), double(c.up.y), double(c.up.z),
                        double(c.distance)});
}

void bring_everyone_here() {
    send_session_message(json{{"cam", camera_pose_json()}, {"id", collab_session.my_id}, {"t", "goto"}});
}

// The id is set here as well as sent, because a relayed message goes to the other participants and
// does not come back to its sender.
void make_presenter(int32_t participant) {
    collab_session.presenter_id = participant;
    send_session_message(json{{"id", collab_session.my_id}, {"presenter", participant}, {"t", "presenter"}});
}

void session_laser_step(double now, int width, int height) {
    CollabSession& s = collab_session;
    const SessionPointerInput& in = session_pointer_input;
    // Stays true while the key is down even if no pick is due or the ray misses, so the laser
    // keeps its last point instead of flickering off.
    bool held = false;
    if (!presentation.on && in.laser_key) {
        held = true;
        if (now - s.last_laser_pick_time > kLaserPickInterval && width >= 1) {
            // Stamped before the pick, so misses are held to the same rate as hits.
            s.last_laser_pick_time = now;
            const ScreenRay ray = screen_ray(in.cursor_x, in.cursor_y, width, height);
            glm::vec3 point;
            if (pick_ray_point(ray.origin, ray.direction, point)) {
                s.laser_point = point;
                s.laser_on = 1;
            }
        }
    }
    // Comes after the key's branch, so a hovering VR pointer wins over the cursor.
    if (in.vr_on && in.vr_pointer_hover) {
        s.laser_on = 1;
        s.laser_point = in.vr_pointer_point;
    } else if (!held) {
        s.laser_on = 0;
    }
}

void session_following_step() {
    CollabSession& s = collab_session;
    if (!session_role.follow_presenter || s.presenter_id == s.my_id) return;
    const ViewportCamera& cam = main_camera;
    const bool dragging = cam.orbiting || cam.panning || cam.fly_looking;
    if (session_role.wall || !dragging) {
        const auto found = s.participants.find(s.presenter_id);
        if (found != s.participants.end() && found->second.has_camera) {
            const float* p = found->second.camera;
            const glm::vec3 target(p[0], p[1], p[2]);
            const glm::quat q_target = look_rotation(glm::normalize(glm::vec3(p[3], p[4], p[5])),
                                                     glm::normalize(glm::vec3(p[6], p[7], p[8])));
            const glm::quat q_now = look_rotation(cam.direction, cam.up);
            const glm::quat q = slerp_shortest(q_now, q_target, 0.25f);
            // Each call covers a quarter of what is left: a target 8 units away moves the camera
            // by 2, then by 1.5, then by 1.125.
            const glm::vec3 t = cam.target + (target - cam.target) * 0.25f;
            const float distance = cam.distance + (p[9] - cam.distance) * 0.25f;
            set_camera_pose(t, q, distance);
        }
    } else {
        session_role.follow_presenter = false;  // the user took the camera
    }
    // Once an issue has been opened the two ids match, so later frames leave the user's view of it
    // alone.
    if (s.presenter_item_uid == s.opened_item_uid) return;
    if (s.presenter_item_uid == 0) {
        s.opened_item_uid = 0;
        return;
    }
    for (size_t i = 0; i < review_issues.size(); ++i) {
        if (review_issues[i].uid != s.presenter_item_uid) continue;
        // Raised for these two calls only; an early exit added between them would have to clear
        // it.
        s.opening_item = 1;
        go_to_issue(int32_t(i));
        apply_saved_view(review_issues[i].view);
        s.opening_item = 0;
        s.opened_item_uid = s.presenter_item_uid;
        log_line("[collab] following: opened \"" + review_issues[i].title + "\"");
        return;
    }
    // Not here yet: it may still arrive with the shared state.
}

bool session_pose_step(double now) {
    CollabSession& s = collab_session;
    const ViewportCamera& cam = main_camera;
    // Measured against the last pose sent, not the last frame, so a slow drift adds up until it
    // counts. The limit grows with the distance: at 50 units the target must move by more than
    // 0.005.
    const bool changed = glm::length(cam.target - s.sent_target) > std::max(0.001f, cam.distance) * 0.0001f ||
                         glm::length(cam.direction - s.sent_dir) > 0.0001f ||
                         std::fabs(cam.distance - s.sent_dist) > cam.distance * 0.0001f ||
                         s.laser_on != s.sent_laser_on ||
                         (s.laser_on && glm::length(s.laser_point - s.sent_laser_point) > 1e-5f);
    const double since = now - s.last_pose_time;
    if (!((changed && since > kMovingPoseInterval) || since > kRestingPoseInterval)) return false;
    json m{{"cam", camera_pose_json()}, {"id", s.my_id}, {"t", "pose"}};
    // Leaving the member out is how the laser is reported off.
    if (s.laser_on) m["laser"] = jm::vec3_json(s.laser_point);
    send_session_message(m);
    s.last_pose_time = now;
    s.sent_target = cam.target;
    s.sent_dir = cam.direction;
    s.sent_dist = cam.distance;
    s.sent_laser_on = s.laser_on;
    s.sent_laser_point = s.laser_point;
    return true;
}

void session_current_issue_step() {
    CollabSession& s = collab_session;
    if (s.presenter_id != s.my_id) return;
    // An index outside the list counts as no issue, which is sent as 0.
    const uint32_t uid =
        current_issue >= 0 && current_issue < int32_t(review_issues.size()) ? review_issues[size_t(current_issue)].uid : 0;
    if (uid == s.sent_item_uid) return;
    send_session_message(json{{"id", s.my_id}, {"t", "item"}, {"uid", uid}});
    s.sent_item_uid = uid;
}

namespace {

bool numbers(const json& v, size_t n) {
    if (!v.is_array() || v.size() != n) return false;
    return std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_number(); });
}

}  // namespace

void apply_pose_message(const json& m, int32_t sender) {
    auto found = collab_session.participants.find(sender);
    if (found == collab_session.participants.end() || sender == collab_session.my_id) return;
    CollabPeer& p = found->second;
    const json& cam = jm::array_member(m, "cam");
    // Unless there are exactly ten numbers the previous camera stays, whereas a missing or odd
    // laser below switches the laser off.
    if (numbers(cam, 10)) {
        for (size_t i = 0; i < 10; ++i) p.camera[i] = jm::to_float(cam[i].get<double>());
        p.has_camera = 1;
    }
    const json& laser = jm::array_member(m, "laser");
    p.laser_on = numbers(laser, 3) ? 1 : 0;
    if (p.laser_on) p.laser_point = glm::vec3(jm::to_float(laser[0].get<double>()), jm::to_float(laser[1].get<double>()),
                                              jm::to_float(laser[2].get<double>()));
}
