#pragma once
// Camera monitors: up to four small live pictures of what placed scene
// cameras see. Each slot that is on renders the whole scene through its
// camera into a 320 x 180 texture at most ten times a second; the
// picture-in-picture wall shows slot k's colour texture. Main thread,
// context current, only while no headset session runs.
//
// update_camera_monitors() -> render_camera_monitor(k) -> draw_scene(320, 180, ...)

#include <cstdint>

#include <glm/glm.hpp>

// What the wall edits and the scene document saves as the list "pip".
struct MonitorSlot {
    uint8_t on = 0;
    uint32_t camera_uid = 0;
};
extern MonitorSlot monitor_slots[4];

// The GPU side of one slot; width and height are 0 while it is not made.
struct MonitorTarget {
    uint32_t framebuffer = 0;
    uint32_t color = 0;          // GL_RGBA8 texture, linear, clamped to edge
    uint32_t depth_stencil = 0;  // GL_DEPTH24_STENCIL8 renderbuffer
    int32_t width = 0;
    int32_t height = 0;
};
extern MonitorTarget monitor_targets[4];

// The fixed monitor size and refresh rate.
constexpr int32_t monitor_width = 320;
constexpr int32_t monitor_height = 180;
constexpr double monitor_refresh_rate = 10.0;  // renders per second per slot

// Last render time of each slot, seconds on the monitor clock.
extern double monitor_last_render[4];

// Where a scene camera stands when its monitor renders: world eye, aim
// point and unit up. The shell sets it at start-up to the media library's
// scene_camera_world_pose, so a camera attached to a part rides along with
// it; while unset every camera stands at its stored pos, target and up.
struct SceneCamera;
extern void (*monitor_camera_pose)(const SceneCamera& camera, glm::vec3& eye, glm::vec3& target, glm::vec3& up);

// The clock update_camera_monitors reads; glfwGetTime unless replaced
// (a test seam: tests step a clock of their own instead of waiting).
extern double (*monitor_clock)();

// The per-frame step (declared in render/render.h as well): renders every
// slot that is on and due, releases the targets of slots that are off (all
// four when no slot is on). A slot switched off forgets its last render
// time, so when it comes back on it shows a picture at its first step.
void update_camera_monitors();

// Renders slot k (0..3) now, whatever its last render time. A slot whose
// camera uid names no scene camera is switched off instead. The main camera,
// the bound framebuffer, the viewport and the splat renderer's sort flag are
// as they were afterwards.
void render_camera_monitor(int slot);

// Releases all four targets; the scene reader calls it when a scene loads.
void release_monitor_targets();

// Deletes the target's framebuffer, texture and renderbuffer and zeroes the
// record, so that the next render makes it again.
void release_monitor_target(MonitorTarget& target);

// The monitor's projection for a camera's vertical field of view in degrees:
// perspective at the monitor's 16:9 aspect, OpenGL depth -1..1. The field of
// view is held to [1, 179] degrees, as 0 or 180 would divide by zero.
constexpr float kMonitorMinFovY = 1.0f;
constexpr float kMonitorMaxFovY = 179.0f;
glm::mat4 monitor_projection(float fov_y_degrees, float near, float far);

// Look-at from eye to target; false when the two coincide (no direction).
// An up vector along the view takes world +Z (or +Y looking straight up or
// down) so the view never holds NaN.
bool monitor_view(const glm::vec3& eye, const glm::vec3& target, const glm::vec3& up, glm::mat4& view);

// Index into scene_cameras of the camera with that uid, -1 when none has it.
int find_scene_camera_by_uid(uint32_t uid);
