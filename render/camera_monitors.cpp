#include "render/camera_monitors.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <GLFW/glfw3.h>
#include <glm/gtc/matrix_transform.hpp>

#include "render/camera.h"
#include "render/gl_functions.h"
#include "render/scene_pass.h"
#include "render/splat_renderer.h"
#include "scene/items.h"

MonitorSlot monitor_slots[4];
MonitorTarget monitor_targets[4];

namespace {

// Far in the past, so that a slot renders at its first step whatever the
// clock reads then (glfwGetTime starts near 0).
constexpr double kNeverRendered = -1.0e9;

double glfw_clock() { return glfwGetTime(); }

bool valid_slot(int slot) { return slot >= 0 && slot < 4; }

// Makes the target at the monitor size; false leaves it released, so the
// next render tries again.
bool make_monitor_target(MonitorTarget& t) {
    GlFunctionTable& gl = gl_functions;
    GLint saved_framebuffer = 0;
    gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved_framebuffer);
    gl.glGenFramebuffers(1, &t.framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    gl.glGenTextures(1, &t.color);
    gl.glBindTexture(GL_TEXTURE_2D, t.color);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, monitor_width, monitor_height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.color, 0);
    gl.glGenRenderbuffers(1, &t.depth_stencil);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, t.depth_stencil);
    gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, monitor_width, monitor_height);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.depth_stencil);
    const GLenum status = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // Framebuffer 0 as the steps say; the caller binds its own again before drawing.
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        release_monitor_target(t);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(saved_framebuffer));
        return false;
    }
    t.width = monitor_width;
    t.height = monitor_height;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(saved_framebuffer));
    return true;
}

}  // namespace

double monitor_last_render[4] = {kNeverRendered, kNeverRendered, kNeverRendered, kNeverRendered};
double (*monitor_clock)() = glfw_clock;
void (*monitor_camera_pose)(const SceneCamera& camera, glm::vec3& eye, glm::vec3& target, glm::vec3& up) = nullptr;

glm::mat4 monitor_projection(float fov_y_degrees, float near, float far) {
    const float fov = std::clamp(std::isfinite(fov_y_degrees) ? fov_y_degrees : 60.0f, kMonitorMinFovY, kMonitorMaxFovY);
    const float t = std::tan(glm::radians(fov) * 0.5f);
    const float aspect = float(monitor_width) / float(monitor_height);
    glm::mat4 p(0.0f);
    p[0][0] = 1.0f / (aspect * t);
    p[1][1] = 1.0f / t;
    p[2][2] = -(far + near) / (far - near);
    p[2][3] = -1.0f;
    p[3][2] = -2.0f * far * near / (far - near);
    return p;
}

bool monitor_view(const glm::vec3& eye, const glm::vec3& target, const glm::vec3& up, glm::mat4& view) {
    const glm::vec3 d = target - eye;
    const float len = glm::length(d);
    if (!(len > 1e-6f) || !std::isfinite(len) || !std::isfinite(up.x + up.y + up.z)) return false;
    const glm::vec3 f = d / len;
    glm::vec3 u = up;
    // An up vector along the view (or none) gives no roll to look with: take
    // world +Z, or +Y when looking straight up or down.
    if (glm::length(glm::cross(f, u)) < 1e-6f)
        u = std::abs(f.z) > 0.98f ? glm::vec3(0.0f, 1.0f, 0.0f) : glm::vec3(0.0f, 0.0f, 1.0f);
    view = glm::lookAt(eye, target, u);
    return true;
}

int find_scene_camera_by_uid(uint32_t uid) {
    for (size_t i = 0; i < scene_cameras.size(); ++i)
        if (scene_cameras[i].uid == uid) return int(i);
    return -1;
}

void release_monitor_target(MonitorTarget& t) {
    // Only names that exist are deleted: a scene load without a window (tests,
    // the batch driver) has nothing to free and no GL to call.
    GlFunctionTable& gl = gl_functions;
    if (t.framebuffer) gl.glDeleteFramebuffers(1, &t.framebuffer);
    if (t.color) gl.glDeleteTextures(1, &t.color);
    if (t.depth_stencil) gl.glDeleteRenderbuffers(1, &t.depth_stencil);
    t = MonitorTarget{};
}

void release_monitor_targets() {
    for (MonitorTarget& t : monitor_targets) release_monitor_target(t);
}

void render_camera_monitor(int slot) {
    if (!valid_slot(slot)) return;
    MonitorSlot& s = monitor_slots[slot];
    const int index = find_scene_camera_by_uid(s.camera_uid);
    if (index < 0) {
        s.on = 0;  // its camera was deleted (or an undo took it away)
        return;
    }
    MonitorTarget& t = monitor_targets[slot];
    if (t.width != monitor_width || t.height != monitor_height || t.framebuffer == 0) {
        release_monitor_target(t);
        if (!make_monitor_target(t)) return;  // the slot stays on; the next render tries again
    }

    const SceneCamera& cam = scene_cameras[size_t(index)];
    glm::vec3 eye = cam.pos, aim = cam.target, up = cam.up;
    if (monitor_camera_pose) monitor_camera_pose(cam, eye, aim, up);
    glm::mat4 view;
    // An aim point on the eye gives no direction to look in: the texture keeps
    // its last picture until the camera is moved.
    if (!monitor_view(eye, aim, up, view)) return;

    GlFunctionTable& gl = gl_functions;
    const ViewportCamera saved_camera = main_camera;
    main_camera.eye = eye;
    main_camera.target = aim;
    main_camera.explicit_matrices = true;
    main_camera.explicit_view = view;
    main_camera.explicit_projection = monitor_projection(cam.fovY, saved_camera.near, saved_camera.far);

    GLint saved_framebuffer = 0;
    GLint saved_viewport[4] = {0, 0, 0, 0};
    gl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &saved_framebuffer);
    gl.glGetIntegerv(GL_VIEWPORT, saved_viewport);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    // The scene pass leaves a splats-only frame to the splat renderer's own
    // clear, which a camera without the scan never runs: clear to the scan
    // background first, or the texture would keep its last picture.
    gl.glViewport(0, 0, monitor_width, monitor_height);
    gl.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    gl.glDepthMask(GL_TRUE);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // The monitor shows a finished picture of its own view, so the draw waits
    // for the sort; the flag is put back as found (a video job may hold it).
    const bool saved_sync = main_splat_renderer.synchronous_sort;
    main_splat_renderer.synchronous_sort = true;
    // Markers belong to the main view: drawn here they would show in the feed
    // and move the positions that clicks pick them at.
    draw_scene(monitor_width, monitor_height, !cam.showScan, false);
    main_splat_renderer.synchronous_sort = saved_sync;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, GLuint(saved_framebuffer));
    gl.glViewport(saved_viewport[0], saved_viewport[1], saved_viewport[2], saved_viewport[3]);

    main_camera = saved_camera;
}

void update_camera_monitors() {
    bool any_on = false;
    for (const MonitorSlot& s : monitor_slots) any_on = any_on || s.on;
    if (!any_on) {
        release_monitor_targets();
        for (double& t : monitor_last_render) t = kNeverRendered;
        return;
    }
    const double now = monitor_clock ? monitor_clock() : glfwGetTime();
    const double interval = 1.0 / std::max(1.0, monitor_refresh_rate);

    GLint saved_viewport[4] = {0, 0, 0, 0};
    gl_functions.glGetIntegerv(GL_VIEWPORT, saved_viewport);
    for (int k = 0; k < 4; ++k) {
        if (monitor_slots[k].on) {
            if (now - monitor_last_render[k] >= interval) {
                monitor_last_render[k] = now;
                render_camera_monitor(k);
            }
        } else {
            release_monitor_target(monitor_targets[k]);
            // Switched on again later, the slot shows a picture at once.
            monitor_last_render[k] = kNeverRendered;
        }
    }
    gl_functions.glViewport(saved_viewport[0], saved_viewport[1], saved_viewport[2], saved_viewport[3]);
}
