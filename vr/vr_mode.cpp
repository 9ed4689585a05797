/*
 * Runs the headset mode of the viewer: entering and leaving it, drawing a stereo frame, showing
 * the desktop window on a floating panel, and placing the rig. The rig is a matrix from tracking
 * space (metres, y up) to world space (scene units, z up), and its scale is the number of units
 * one real metre covers. A frame reads the head pose, lets the interaction and the ride change the
 * rig, derives the desktop camera from the result, then draws each eye through rig times eye pose.
 * enter_vr changes renderer and swap settings that leave_vr puts back, so the two must stay
 * paired.
 */
#include "vr/vr.h"

#include <algorithm>
#include <cmath>

#include <GLFW/glfw3.h>
#include <glm/gtc/matrix_transform.hpp>
#include <imgui.h>

#include "platform/log.h"
#include "platform/main_window.h"
#include "platform/status_message.h"
#include "present/camera_glide.h"
#include "present/present.h"
#include "present/saved_views.h"
#include "render/camera.h"
#include "render/gl_functions.h"
#include "render/scene_pass.h"
#include "render/splat_renderer.h"
#include "scene/bounds.h"
#include "scene/scene.h"
#include "vr/vr_fx.h"
#include "vr/vr_grab.h"
#include "vr/vr_interaction.h"
#include "vr/vr_ride.h"
#include "vr/vr_visuals.h"

// Shared with the ride and teleport code, which change the rig and the mode flags in place.
VrState vr_state;
// The panel's place in tracking space, without its size, which vr_panel_matrix adds. Being in
// tracking space, it stays put in the room when the rig changes.
glm::mat4 vr_panel_pose{1.0f};
void (*vr_text_colored_hook)(float, float, float, float, const char*) = nullptr;

namespace {

// The two effect lists of the run: hidden parts drawn faintly, and strongly.
VrFxList fx_faint, fx_strong;

// The corners run from 0 to 1 and double as texture coordinates. Taking off 0.5 centres the quad,
// so u_mvp scales and turns it about its middle.
const char* kMirrorVertex = R"(#version 430 core
layout(location = 0) in vec2 a;
uniform mat4 u_mvp;
out vec2 uv;
void main() {
    uv = a;
    gl_Position = u_mvp * vec4(a - 0.5, 0.0, 1.0);
}
)";

}  // namespace

// Opacity comes from u_alpha alone. The alpha stored in the captured window is ignored, so it
// cannot make parts of the panel see-through.
const char* vr_mirror_fragment_source = R"(#version 430 core
in vec2 uv;
uniform sampler2D u_tex;
uniform float u_alpha;
out vec4 color;
void main() { color = vec4(texture(u_tex, uv).rgb, u_alpha); }
)";

namespace {

// Builds the textured-quad program and its quad. A program that does not
// compile or link is logged once and never used: the panel is then left out.
void build_mirror() {
    GlFunctionTable& gl = gl_functions;
    bool vs_ok = false, fs_ok = false;
    std::string error;
    // Both stages are compiled before either is checked, so the failure branch can delete
    // whichever shader exists. If both fail, the vertex error is the one logged.
    GLuint vs = compile_gl_shader(GL_VERTEX_SHADER, kMirrorVertex, vs_ok, error);
    std::string fs_error;
    GLuint fs = compile_gl_shader(GL_FRAGMENT_SHADER, vr_mirror_fragment_source, fs_ok, fs_error);
    if (!vs_ok || !fs_ok || !vs || !fs) {
        log_error("[vr] mirror shader: " + (vs_ok ? fs_error : error));
        if (vs) gl.glDeleteShader(vs);
        if (fs) gl.glDeleteShader(fs);
        // enter_vr tests this flag, so a shader that failed is not built again at the next entry.
        vr_state.mirror_failed = true;
        return;
    }
    GLuint program = gl.glCreateProgram();
    if (!link_gl_program(program, vs, fs, error)) {
        log_error("[vr] mirror program: " + error);
        gl.glDeleteProgram(program);
        vr_state.mirror_failed = true;
        return;
    }
    vr_state.mirror_program = program;
    // Two triangles covering the unit square, six corners of two floats; the draw call's count of
    // 6 depends on this.
    static const float quad[12] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
    gl.glGenVertexArrays(1, &vr_state.mirror_vao);
    gl.glGenBuffers(1, &vr_state.mirror_vbo);
    gl.glBindVertexArray(vr_state.mirror_vao);
    gl.glBindBuffer(GL_ARRAY_BUFFER, vr_state.mirror_vbo);
    gl.glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    gl.glEnableVertexAttribArray(0);
    // The vertex array records the buffer bound at this call, so the buffer has to be bound before
    // it and may be unbound after.
    gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
    gl.glBindVertexArray(0);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void set_status(const std::string& text) {
    toast_text = text;
    toast_time = glfwGetTime();
}

void text_colored(float r, float g, float b, float a, const char* text) {
    // The text goes through "%s" in the ImGui branch, so a percent sign in a runtime name or error
    // is not taken as a format.
    if (vr_text_colored_hook) vr_text_colored_hook(r, g, b, a, text);
    else ImGui::TextColored(ImVec4(r, g, b, a), "%s", text);
}

}  // namespace

// World units per real metre: 0.5 metres per unit gives a scale of 2. The lower limit of 1e-6
// keeps a zero or negative setting from dividing by zero or mirroring the world.
float vr_life_size() { return 1.0f / std::max(metres_per_unit, 1e-6f); }

// The head looks along its -Z, here flattened to the floor plane. Looking straight up or down
// leaves no horizontal part, and -Z is returned instead of dividing by a length near zero.
glm::vec3 vr_head_forward(const glm::mat4& head) {
    glm::vec3 f(-head[2].x, 0.0f, -head[2].z);
    const float len = glm::length(f);
    return len <= 1e-6f ? glm::vec3(0.0f, 0.0f, -1.0f) : f / len;
}

// ---- Entry and exit ----

void enter_vr() {
    if (vr_state.on) return;
    std::string error;
    // The session comes first: when it fails, only the status text and toast have changed, and the
    // desktop settings are untouched.
    if (!start_vr_session(main_window, error)) {
        vr_state.status_text = error;
        set_status("VR: " + error);
        return;
    }
    if (vr_state.mirror_program == 0 && !vr_state.mirror_failed) build_mirror();
    vr_state.on = true;
    // An all-zero rig means "not placed yet". The first frame that begins sees it and builds the
    // rig from the head pose, which is not known here.
    vr_state.rig = glm::mat4(0.0f);
    vr_state.grab_mode = 0;
    vr_state.panel_shown = false;
    vr_state.table_mode = false;
    vr_state.leave_requested = false;
    vr_state.menu_toggled = false;
    vr_state.teleport_aiming = false;
    vr_state.two_hand_active = false;
    vr_state.menu_open = 0.0f;
    // Saved before being overwritten, because leave_vr works out the restored values from these
    // two.
    vr_state.saved_render_scale = main_splat_renderer.motion_scale;
    vr_state.saved_decimation_stride = main_splat_renderer.motion_stride;
    main_splat_renderer.motion_scale = 1.0f;
    main_splat_renderer.motion_stride = 1;
    glfwSwapInterval(0);  // the runtime's frame wait paces the loop
    vr_state.status_text = "VR: " + vr_runtime_name();
    set_status(vr_state.status_text + " - put the headset on");
}

void leave_vr() {
    // This guard makes a second call harmless, which matters since the status bar, a lost session
    // and a leave request can each end up here.
    if (!vr_state.on) return;
    release_vr_grab();  // a held part is let go as a release does: its undo step and session lock
    stop_vr_session();
    vr_state.on = false;
    vr_state.pointer_hover = false;
    // Only a possess that the user is riding ends with VR. The test has to come before riding is
    // cleared below.
    if (vr_state.riding && possess.active) stop_possess();
    vr_state.measure_mode = false;
    vr_state.riding = false;
    // Passthrough may have left the clear alpha at 0; the desktop window needs an opaque
    // background again.
    main_splat_renderer.clear_alpha = 1.0f;
    // Hands the camera back to eye, direction and up instead of the per-eye matrices.
    main_camera.explicit_matrices = false;
    main_splat_renderer.motion_scale = vr_restored_render_scale(vr_state.saved_render_scale);
    main_splat_renderer.motion_stride = vr_restored_stride(vr_state.saved_decimation_stride);
    glfwSwapInterval(1);
    set_status("Left VR");
    log_line("[vr] Left VR; vertical sync on");
}

// ---- The frame ----

bool vr_frame(int W, int H) {
    if (!vr_state.on) return false;
    // The session can end from outside, by the runtime or by being lost, so this is checked before
    // a frame is begun.
    if (vr_exit_requested() || !vr_session_exists()) {
        leave_vr();
        return false;
    }
    double predicted = 0.0;
    const bool begun = begin_vr_frame(predicted);
    const double now = glfwGetTime();
    const double dt = vr_frame_dt(now, vr_state.last_frame_time);
    vr_state.last_frame_time = now;
    // No frame to draw, but end_vr_frame is still called. Returning false tells the caller that
    // nothing was drawn for VR; the time was already stored, so the next step is not inflated by
    // this one.
    if (!begun) {
        end_vr_frame();
        return false;
    }
    GlFunctionTable& gl = gl_functions;
    const int views = vr_view_count();
    glm::mat4 head = vr_view(0).pose;
    // The head is midway between the eyes, with the first eye's orientation. Eyes at x = -0.03 and
    // 0.03 give a head at x = 0.
    if (views >= 2) head[3] = glm::vec4((glm::vec3(vr_view(0).pose[3]) + glm::vec3(vr_view(1).pose[3])) * 0.5f, 1.0f);
    vr_state.head_pose = head;
    // First placed frame since entry: the user starts where the desktop camera stands, facing its
    // way. The panel uses head_pose, so that must be stored first.
    if (vr_state.rig == glm::mat4(0.0f)) {
        vr_state.rig = vr_rig_for_pose(head, main_camera.eye, main_camera.direction);
        place_vr_panel();
    }
    // Interaction may move the rig, and the ride then carries the moved rig along. Both must run
    // before the camera is derived, or the picture would lag the rig by a frame.
    update_vr_interaction(dt);
    vr_follow_possessed();

    // The desktop camera follows the head.
    const glm::mat4& rig = vr_state.rig;
    // The rig scales evenly, so the length of one column is its scale. Directions below are
    // normalized for the same reason: the rig stretches them by s.
    const float s = glm::length(glm::vec3(rig[0]));
    main_camera.eye = glm::vec3(rig * glm::vec4(glm::vec3(head[3]), 1.0f));
    main_camera.direction = glm::normalize(glm::vec3(rig * glm::vec4(-glm::vec3(head[2]), 0.0f)));
    main_camera.up = glm::normalize(glm::vec3(rig * glm::vec4(glm::vec3(head[1]), 0.0f)));
    // A camera flight still running would pull the camera away from the head.
    camera_flight.active = false;
    // The orbit distance is kept to at least half a real metre, so the target stays clear of the
    // eye.
    main_camera.distance = std::max(0.5f * s, main_camera.distance);
    main_camera.target = main_camera.eye + main_camera.distance * main_camera.direction;
    // Near and far are real distances turned into world units: at 10 units per metre the near
    // plane is 0.5 units away.
    main_camera.near = 0.05f * s;
    main_camera.far = 20000.0f * s;
    // The loop below overwrites eye, matrices and viewport for each eye; this copy is the head's
    // camera, put back afterwards.
    const ViewportCamera kept = main_camera;

    // With passthrough on, the background is cleared to alpha 0 so that the real room can show
    // behind the scene.
    main_splat_renderer.clear_alpha = vr_passthrough_on() ? 0.0f : 1.0f;
    // Wrapped each hour because a float loses fine steps as it grows, which would make the
    // animations jerky.
    const float t = static_cast<float>(std::fmod(glfwGetTime(), 3600.0));
    const uint32_t font_texture =
        ImGui::GetCurrentContext() ? uint32_t(reinterpret_cast<uintptr_t>(ImGui::GetIO().Fonts->TexID)) : 0u;
    for (int i = 0; i < views; ++i) {
        uint32_t framebuffer = 0;
        // An eye without an image is skipped before any camera state is changed.
        if (!acquire_vr_eye_image(i, framebuffer)) continue;
        const VrEyeView eye = vr_view(i);
        // These planes stay in metres, unlike the camera's. The inverse of rig times eye pose also
        // undoes the rig's scale, so the view space is already metric.
        const glm::mat4 projection = vr_eye_projection(eye, 0.05f, 20000.0f);
        main_camera.explicit_matrices = true;
        main_camera.explicit_view = glm::inverse(rig * eye.pose);
        main_camera.explicit_projection = projection;
        main_camera.eye = glm::vec3(rig * eye.pose[3]);
        set_camera_viewport(main_camera, float(eye.width), float(eye.height));
        draw_scene(eye.width, eye.height, false);
        // Bound again after the scene, so that the hands and the panel go into this eye's image.
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.glViewport(0, 0, eye.width, eye.height);

        // The hands' effects of this eye, in tracking space.
        draw_vr_hands(fx_faint, fx_strong, glm::vec3(eye.pose[3]), t);
        // No rig here: hands and panel live in tracking space, so they keep their real size when
        // the world is scaled as a table model.
        const glm::mat4 vp = projection * glm::inverse(eye.pose);
        draw_vr_effects(fx_faint, vp, t, font_texture, 0.25f);
        draw_vr_effects(fx_strong, vp, t, font_texture, 0.8f);

        // The panel needs a captured window and a working program; without either, the rest of the
        // eye is still complete.
        if (vr_state.panel_shown && vr_state.capture_texture != 0 && vr_state.mirror_program != 0) {
            // Drawn last and without a depth test, so neither the scene nor the hand effects can
            // cover the panel.
            gl.glDisable(GL_DEPTH_TEST);
            gl.glEnable(GL_BLEND);
            gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            gl.glUseProgram(vr_state.mirror_program);
            const glm::mat4 mvp = projection * glm::inverse(eye.pose) * vr_panel_matrix();
            gl.glUniformMatrix4fv(gl.glGetUniformLocation(vr_state.mirror_program, "u_mvp"), 1, GL_FALSE, &mvp[0][0]);
            gl.glUniform1f(gl.glGetUniformLocation(vr_state.mirror_program, "u_alpha"), 0.96f);
            gl.glUniform1i(gl.glGetUniformLocation(vr_state.mirror_program, "u_tex"), 0);
            gl.glActiveTexture(GL_TEXTURE0);
            gl.glBindTexture(GL_TEXTURE_2D, vr_state.capture_texture);
            gl.glBindVertexArray(vr_state.mirror_vao);
            gl.glDrawArrays(GL_TRIANGLES, 0, 6);
            gl.glBindVertexArray(0);
            gl.glUseProgram(0);
            gl.glDisable(GL_BLEND);
        }

        // The window shows the first eye. A window with no area, as when minimized, is left out.
        if (i == 0 && W >= 1 && H >= 1) {
            gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
            gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            gl.glViewport(0, 0, W, H);
            // The whole window is cleared first, because the fitted picture may leave bars at the
            // edges that would keep old pixels.
            gl.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            gl.glClear(GL_COLOR_BUFFER_BIT);
            const VrLetterbox box = vr_letterbox(W, H, eye.width, eye.height);
            gl.glBlitFramebuffer(0, 0, eye.width, eye.height, box.x0, box.y0, box.x0 + box.width, box.y0 + box.height,
                                 GL_COLOR_BUFFER_BIT, GL_LINEAR);
        }
        // Reset before the image is released, so that no explicit matrix outlives its eye.
        main_camera.explicit_matrices = false;
        release_vr_eye_image(i);
    }
    main_camera = kept;
    set_camera_viewport(main_camera, float(W), float(H));
    end_vr_frame();
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glViewport(0, 0, W, H);
    // A leave asked for during the interaction waits until here, since stopping the session
    // between begin and end would cut the frame short.
    if (vr_state.leave_requested) {
        vr_state.leave_requested = false;
        leave_vr();
    }
    return true;
}

// Copies the finished desktop window into a texture at half size for the panel. It reads the
// default framebuffer, so the window's drawing has to be done before the call.
void capture_window_for_vr(int W, int H) {
    if (!vr_state.on || W < 1 || H < 1) return;
    GlFunctionTable& gl = gl_functions;
    // A 1920 x 1080 window gives 960 x 540; the lower limit of 1 keeps a one-pixel window from
    // asking for an empty texture.
    const int w2 = std::max(1, W / 2), h2 = std::max(1, H / 2);
    bool created = false;
    if (vr_state.capture_texture == 0) {
        gl.glGenTextures(1, &vr_state.capture_texture);
        gl.glGenFramebuffers(1, &vr_state.capture_framebuffer);
        created = true;
    }
    // Storage is made again only when the half size changes. The texture and framebuffer names are
    // kept, so the panel's texture handle stays the same across resizes.
    if (created || w2 != vr_state.capture_width || h2 != vr_state.capture_height) {
        gl.glBindTexture(GL_TEXTURE_2D, vr_state.capture_texture);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w2, h2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, vr_state.capture_framebuffer);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, vr_state.capture_texture, 0);
        vr_state.capture_width = w2;
        vr_state.capture_height = h2;
    }
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, vr_state.capture_framebuffer);
    gl.glBlitFramebuffer(0, 0, W, H, 0, 0, w2, h2, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

glm::mat4 vr_panel_matrix() {
    // The panel is 0.56 m wide and follows the window's shape: 960 x 540 gives a height of 0.315
    // m. The limits of 1 avoid a division by zero before the first capture.
    const float aspect = float(std::max(1, vr_state.capture_height)) / float(std::max(1, vr_state.capture_width));
    return vr_panel_pose * glm::scale(glm::mat4(1.0f), glm::vec3(0.56f, 0.56f * aspect, 1.0f));
}

// Puts the panel 0.65 m ahead of the head and 0.15 m below it. The forward direction is
// horizontal, so the panel stays level even when the user is looking at the floor or tilting the
// head.
void place_vr_panel() {
    const glm::mat4& head = vr_state.head_pose;
    const glm::vec3 f = vr_head_forward(head);
    const glm::vec3 centre = glm::vec3(head[3]) + 0.65f * f - glm::vec3(0.0f, 0.15f, 0.0f);
    const glm::vec3 normal = -f;
    // The normal is horizontal, so its cross product with the up axis cannot vanish. For a user
    // looking along -Z, x is (1, 0, 0) and y is (0, 1, 0).
    const glm::vec3 x = glm::normalize(glm::cross(glm::vec3(0.0f, 1.0f, 0.0f), normal));
    const glm::vec3 y = glm::cross(normal, x);
    glm::mat4 frame(1.0f);
    frame[0] = glm::vec4(x, 0.0f);
    frame[1] = glm::vec4(y, 0.0f);
    frame[2] = glm::vec4(normal, 0.0f);
    frame[3] = glm::vec4(centre, 1.0f);
    // About -12 degrees around the panel's own x axis, which leans its face upwards to the eyes
    // above it.
    vr_panel_pose = glm::rotate(frame, -0.20943952f, glm::vec3(1.0f, 0.0f, 0.0f));
}

void draw_vr_status_bar(int W, int) {
    if (!vr_state.on) return;
    // The pivot of 0.5 centres the bar on the window's middle, whatever width its contents give
    // it.
    ImGui::SetNextWindowPos(ImVec2(float(W) * 0.5f, 8.0f), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    ImGui::SetNextWindowBgAlpha(0.85f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoFocusOnAppearing;
    if (ImGui::Begin("##vrStatus", nullptr, flags)) {
        text_colored(0.40f, 0.85f, 1.0f, 1.0f, vr_state.status_text.c_str());
        ImGui::SameLine();
        ImGui::TextDisabled("%s", vr_session_running() ? "  (left eye shown)" : "  (waiting for the headset)");
        if (vr_hand_tracking_on()) {
            const bool l = vr_hand_joints(0).valid, r = vr_hand_joints(1).valid;
            ImGui::SameLine();
            ImGui::TextDisabled("  hands: %s", l && r ? "both" : l ? "left" : r ? "right" : "");
        }
        if (vr_passthrough_supported()) {
            ImGui::SameLine();
            if (ImGui::SmallButton(vr_passthrough_on() ? "Passthrough: on" : "Passthrough: off")) toggle_vr_passthrough();
        }
        ImGui::SameLine();
        if (ImGui::SmallButton(vr_state.table_mode ? "Life size" : "Table")) toggle_vr_table_mode();
        ImGui::SameLine();
        if (ImGui::SmallButton("Exit VR")) leave_vr();
    }
    // ImGui needs End after each Begin, also when Begin returned false, so this stays outside the
    // branch.
    ImGui::End();
}

// ---- Rig ----

namespace {
// Tracking (x, y, z) to world (x, -z, y).
const glm::mat4 kAxes(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, 0, 1));
}  // namespace

// Built right to left: move the floor point under the head to the origin and undo its yaw, swap to
// world axes, scale, turn to the wanted heading, and move to the foot point. Head pitch and roll
// are left out, so the world's floor stays level.
glm::mat4 vr_rig_for_pose(const glm::mat4& head, const glm::vec3& eye, const glm::vec3& dir) {
    const float s = vr_life_size();
    glm::vec2 d(dir.x, dir.y);
    // Only the horizontal part of dir counts. A view straight down has none, and the user then
    // faces world +Y.
    d = glm::length(d) <= 1e-6f ? glm::vec2(0.0f, 1.0f) : glm::normalize(d);
    const float yaw = std::atan2(head[2].x, head[2].z);
    const glm::mat4 m1 = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(head[3].x, 0.0f, head[3].z)), yaw,
                                     glm::vec3(0.0f, 1.0f, 0.0f));
    // The tracking floor goes below the eye by the scaled head height: eye at z = 10, head 1.7 m
    // up and scale 1 give a floor at 8.3; scale 2 gives 6.6.
    const glm::vec3 foot = eye - glm::vec3(0.0f, 0.0f, s * head[3].y);
    // Tracking forward is world +Y after the axis swap, and this angle turns +Y to d. For d = (1,
    // 0) it is -90 degrees.
    const glm::mat4 r = glm::rotate(glm::mat4(1.0f), std::atan2(-d.x, d.y), glm::vec3(0.0f, 0.0f, 1.0f));
    return glm::translate(glm::mat4(1.0f), foot) * r * glm::scale(glm::mat4(1.0f), glm::vec3(s)) * kAxes *
           glm::inverse(m1);
}

void go_to_saved_view(const SavedView& view) {
    const glm::vec3 eye = view.target - view.distance * view.direction;
    // The new rig is at life size, so table mode has to be off as well, or the next toggle would
    // go the wrong way.
    vr_state.rig = vr_rig_for_pose(vr_state.head_pose, eye, view.direction);
    vr_state.table_mode = false;
    apply_saved_view(view);
}

// Joins the bounds of the visible models and the visible, non-empty clouds. With none, it returns
// false and leaves lo above hi, so the box must not be used then.
bool vr_table_box(glm::vec3& lo, glm::vec3& hi) {
    bool any = false;
    lo = glm::vec3(1e30f);
    hi = glm::vec3(-1e30f);
    for (const SceneMesh& model : scene_models) {
        if (!model.visible) continue;
        glm::vec3 a, b;
        model_world_bounds(model, a, b);
        lo = glm::min(lo, a);
        hi = glm::max(hi, b);
        any = true;
    }
    for (const SceneCloud& cloud : scene_clouds) {
        if (!cloud.visible || cloud.splatCount == 0) continue;
        lo = glm::min(lo, cloud.boundsMin);
        hi = glm::max(hi, cloud.boundsMax);
        any = true;
    }
    return any;
}

// Switches between life size and table size while keeping the rig's rotation. The table flag is
// both input and output, and it changes only when the rig does.
glm::mat4 vr_table_toggle_rig(const glm::mat4& rig, const glm::mat4& head, bool& table, bool has_box,
                              const glm::vec3& lo, const glm::vec3& hi) {
    const float c = glm::length(glm::vec3(rig[0]));
    const glm::mat3 rotation = glm::mat3(rig) / c;
    const glm::vec3 f = vr_head_forward(head);
    const glm::vec3 h(head[3]);
    // Builds a rig that takes tracking point q exactly to world point p, so the callers below
    // choose which point stays fixed under the new scale.
    auto compose = [&](const glm::vec3& p, float scale, const glm::vec3& q) {
        glm::mat4 m(rotation * scale);
        m[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        return glm::translate(glm::mat4(1.0f), p) * m * glm::translate(glm::mat4(1.0f), -q);
    };
    if (table) {
        // Going back, the world point on the floor under the head is the fixed one, so the user
        // grows to life size on the spot.
        const glm::vec3 p(rig * glm::vec4(h.x, 0.0f, h.z, 1.0f));
        table = false;
        return compose(p, vr_life_size(), glm::vec3(h.x, 0.0f, h.z));
    }
    if (!has_box) return rig;
    const float size = std::max(0.001f, std::sqrt((hi.x - lo.x) * (hi.x - lo.x) + (hi.y - lo.y) * (hi.y - lo.y)));
    // Scales the horizontal diagonal to 1.2 m: a scene 12 units across gives 10 units per metre.
    // Height is not considered, so a tall scene stands tall on the table.
    const float k = size / 1.2f;
    // The table point is 0.75 m ahead and 0.85 m above the floor, and the bottom centre of the
    // scene is set on it.
    const glm::vec3 q(h.x + 0.75f * f.x, 0.85f, h.z + 0.75f * f.z);
    const glm::vec3 anchor((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, lo.z);
    table = true;
    return compose(anchor, k, q);
}

void toggle_vr_table_mode() {
    glm::vec3 lo, hi;
    const bool was = vr_state.table_mode;
    // The box is not needed on the way back; lo and hi then stay unset, and the table branch does
    // not read them.
    const bool has_box = vr_state.table_mode ? false : vr_table_box(lo, hi);
    vr_state.rig = vr_table_toggle_rig(vr_state.rig, vr_state.head_pose, vr_state.table_mode, has_box, lo, hi);
    // With nothing visible the flag stays as it was, and there is no flash.
    if (vr_state.table_mode != was) vr_state.flash = 1.0f;
}

void toggle_vr_passthrough() {
    if (!vr_passthrough_supported()) {
        set_status("Passthrough needs Quest Link with 'Passthrough over Meta Quest Link' on");
        return;
    }
    const bool want = !vr_passthrough_on();
    // The style is applied only after passthrough was really switched on.
    if (set_vr_passthrough(want) && want) set_passthrough_style(1.0f, 1.0f, 0.6f, 0.15f, 0.55f);
}
