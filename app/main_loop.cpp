#include "app/main_loop.h"

// Each pass of run_main_loop(), in order:
//   benchmark steps -> idle test -> events (wait when idle) -> view change ->
//   adaptive quality -> time steps -> viewport -> finish_import ->
//   one-shot session / share / quit / presentation -> self-tests -> batch ->
//   world interaction -> UI panels -> 3D frame -> overlays -> UI render ->
//   screenshot -> swap -> title
// and after the last pass the shutdown sequence.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "analysis/analysis.h"
#include "analysis/change_detection.h"
#include "analysis/clash_run.h"
#include "analysis/live_clash.h"
#include "analysis/point_edit.h"
#include "analysis/section_caps.h"
#include "app/batch_exports.h"
#include "app/command_line.h"
#include "app/easing.h"
#include "app/keyboard.h"
#include "app/log_routing.h"
#include "app/recovery.h"
#include "app/self_test.h"
#include "app/ui/fonts.h"
#include "app/ui/help_window.h"
#include "app/ui/import_progress.h"
#include "app/ui/key_taps.h"
#include "app/ui/performance_panel.h"
#include "app/ui/recent_files.h"
#include "app/ui/shell_settings.h"
#include "app/ui/shell_state.h"
#include "app/ui/start_page.h"
#include "app/ui/theme.h"
#include "app/ui/toast.h"
#include "app/ui/toolbar.h"
#include "app/ui/view_thumbnails.h"
#include "app/ui_shot.h"
#include "app/window_callbacks.h"
#include "app/window_events.h"
#include "collab/collab.h"
#include "collab/presence.h"
#include "collab/session.h"
#include "collab/ui/session_panel.h"
#include "document/document.h"
#include "edit/edit.h"
#include "edit/manipulator.h"
#include "edit/spline_update.h"
#include "edit/ui/procedure_editor.h"
#include "edit/ui/selection_panel.h"
#include "edit/ui/training_step_card.h"
#include "import/import.h"
#include "media/lighting.h"
#include "media/media.h"
#include "media/sky.h"
#include "platform/log.h"
#include "platform/main_window.h"
#include "platform/run_mode.h"
#include "platform/stop_signals.h"
#include "platform/version.h"
#include "platform/work_progress.h"
#include "present/input_devices.h"
#include "present/present.h"
#include "present/ui/input_devices_window.h"
#include "present/ui/possess_panel.h"
#include "present/ui/views_tab.h"
#include "render/backdrop.h"
#include "render/camera.h"
#include "render/gl_functions.h"
#include "render/gravity_pass.h"
#include "render/lighting_pass.h"
#include "render/mesh_layer.h"
#include "render/mesh_passes.h"
#include "render/render.h"
#include "render/scene_pass.h"
#include "render/section_pass.h"
#include "render/sky_pass.h"
#include "render/splat_renderer.h"
#include "review/pin_click.h"
#include "review/review.h"
#include "review/ui/review_ui.h"
#include "scene/scene.h"
#include "scene/ui/hierarchy_panel.h"
#include "survey/gravity_plane.h"
#include "survey/survey.h"
#include "vr/vr.h"
#include "vr/vr_interaction.h"
#include "web/web.h"

double last_input_time = 0.0;
double panel_fade_start = 0.0;
bool clean_view = false;

// A comparison asked for with --reference that can run is part of loading.
bool scene_settled() {
    return !import_running(import_manager) && pending_scene_items.empty() &&
           !(compare_auto_pending && change_detection_possible());
}

bool must_keep_drawing(const IdleFacts& f) {
    if (f.batch_run && !f.idle_test) return true;
    if (f.ui_shot_pending) return true;
    if (f.importing) return true;
    if (f.animating || f.interacting) return true;
    if (f.start_page_shown && !f.recovery_prompt_open && f.scene_empty) return true;  // the backdrop animates
    if (f.files_dragging_over) return true;
    if (f.toast_age >= 0.0 && f.toast_age < 3.5) return true;
    return f.spline_animating;
}

bool must_keep_drawing() {
    IdleFacts f;
    f.batch_run = batch_mode;
    f.idle_test = launch.self_tests.count("--idle-test") > 0;
    f.ui_shot_pending = !launch.ui_shot_path.empty();
    f.importing = !scene_settled();
    f.animating = video_job.active || video_job.preview_playing || vr_state.on || session_role.role != 0 ||
                  presentation.on || camera_flight.active || procedure_player.playing ||
                  explode_animation_index >= 0;
    f.interacting = main_camera.orbiting || main_camera.panning || main_camera.fly_looking || walk.running ||
                    possess.active || drag_in_progress;
    f.start_page_shown = show_start_page;
    f.recovery_prompt_open = recovery_prompt_open;
    f.scene_empty = main_splat_renderer.splat_count == 0 && scene_models.empty();
    f.files_dragging_over = files_dragged_over;
    f.toast_age = toast_text.empty() ? -1.0 : glfwGetTime() - toast_time;
    f.spline_animating = spline_animation_running();
    return must_keep_drawing(f);
}

std::string build_window_title(const TitleFacts& f) {
    std::string title = korvan_version;
    if (!f.scene_path.empty()) {
        title += "  |  " + std::filesystem::path(f.scene_path).stem().string();
        if (f.unsaved) title += " *";
    }
    if (f.splat_count > 0) title += "  |  " + std::to_string(f.splat_count) + " splats";
    if (f.model_count > 0) title += "  |  " + std::to_string(f.model_count) + (f.model_count == 1 ? " mesh" : " meshes");
    if (f.splat_count <= 0 && f.model_count <= 0)
        title += "  |  No file loaded - press O or drag & drop splats, scans or CAD";
    char fps[32];
    std::snprintf(fps, sizeof fps, "%.1f", f.frame_rate);
    return title + "  |  " + fps + " FPS";
}

MotionOutputs adapt_motion_quality(MotionQuality& q, double dt, bool view_changed, bool video_or_vr,
                                   bool adaptive, double now) {
    MotionOutputs out;
    bool moving = view_changed && !video_or_vr;
    out.tiny_part_cull = moving ? 1.5f : 0.0f;
    if (video_or_vr) return out;
    if (!adaptive) {
        q.stride = q.stride_min;
        q.res = q.res_max;
    } else if (moving) {
        q.smoothed_frame_time = std::min(dt, 0.25) * 0.15 + q.smoothed_frame_time * 0.85;
        if (now >= q.next_adapt_time) {
            if (q.smoothed_frame_time > 1.0 / 28.0) {  // too slow
                // One step per 0.35 s of moving: a frame that itself took
                // longer (a large scan on software OpenGL takes seconds)
                // spans several such spells and takes their steps at once,
                // or the view would stay heavy for a minute of frames.
                const int steps = dt > 0.35 ? int(std::min(dt / 0.35, 64.0)) : 1;
                for (int k = 0; k < steps; ++k) {
                    if (q.res > 0.55f) q.res = std::max(q.res - 0.1f, 0.5f);
                    else if (q.stride < 8) q.stride *= 2;
                }
                q.smoothed_frame_time = 0.025;
                q.next_adapt_time = now + 0.35;
            } else if (q.smoothed_frame_time < 1.0 / 55.0) {  // fast enough to win quality back
                if (q.stride > q.stride_min) q.stride /= 2;
                else if (q.res < q.res_max) q.res = std::min(q.res + 0.1f, q.res_max);
                q.next_adapt_time = now + 0.6;
            }
        }
    }
    q.res = std::min(q.res_max, q.res);
    q.stride = std::max(q.stride, q.stride_min);
    out.splat_stride = std::max(q.stride, 1);
    out.resolution_scale = std::clamp(q.res, 0.25f, 1.0f);
    out.quality_set = true;
    return out;
}

void update_adaptive_quality(double dt, bool view_changed) {
    bool video_or_vr = video_job.active || vr_state.on;
    MotionOutputs out =
        adapt_motion_quality(motion_quality, dt, view_changed, video_or_vr, adaptive_quality, glfwGetTime());
    tiny_part_cull = out.tiny_part_cull;
    if (out.quality_set) {
        main_splat_renderer.motion_stride = out.splat_stride;
        main_splat_renderer.motion_scale = out.resolution_scale;
    }
}

namespace {

// What the clash steps read of the tools and of possess mode this frame.
void feed_live_clash_inputs() {
    clash_tool_active = clash_tool_open;
    LiveClashDrive& d = live_clash_drive;
    d.active = possess.active;
    d.flash_hits = possess_flash_hits;
    d.mode = static_cast<int32_t>(possess.mode);
    d.item = possess.target;
    d.hit_time = possess.hit_time;
    d.hit_model = possess.hit_model;
    d.hit_node = possess.hit_node;
    d.hit_scan = possess.hit_scan;
    d.hit_point = possess.hit_point;
}

// A session hosted from the command line without --session-code made its
// own code: said once on the terminal, so that a headless host can hand it
// on. The code is a secret: never into the log file (with the output routed
// there, it goes to the controlling terminal, when there is one).
void tell_session_code(const std::string& code) {
    const std::string line = "[collab] session code " + code + " (not written to the log)\n";
    if (log_file_path.empty()) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return;
    }
    const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;
    (void)!::write(tty, line.data(), line.size());
    ::close(tty);
}

// The command line's one-shot requests, each done once: hosting or joining a
// session and the LAN share once the scene has settled, the quit timer, the
// collaboration test edits, and presentation mode.
void step_one_shots() {
    if ((!launch.host_session.empty() || !launch.join_address.empty()) && scene_settled()) {
        std::string error;
        if (!launch.host_session.empty()) {
            if (!host_session(launch.host_session, error)) log_line("[collab] host FAILED: " + error);
            else if (launch.session_code.empty()) tell_session_code(collab_session.session_code);
        } else if (!join_session(launch.join_address, launch.session_code, error)) {
            log_line("[collab] join FAILED: " + error);
        }
        launch.host_session.clear();
        launch.join_address.clear();
    }
    if (launch.lan_share && scene_settled()) {
        launch.lan_share = false;
        std::string error;
        if (!start_lan_share(error)) log_line("[lan] FAILED: " + error);
    }
    if (launch.quit_after_seconds > 0.0 && glfwGetTime() > launch.quit_after_seconds)
        glfwSetWindowShouldClose(main_window, GLFW_TRUE);
    if (step_session_test_edits(launch.collab_test_edits)) glfwSetWindowShouldClose(main_window, GLFW_TRUE);
    if (launch.present && scene_settled()) {
        launch.present = false;
        enter_presentation_mode();
    }
}

// The laser key, the cursor and the VR hand pointer for the session's
// presence steps.
void feed_session_pointer() {
    SessionPointerInput& in = session_pointer_input;
    const bool ui_wants = ImGui::GetCurrentContext() &&
                          (ImGui::GetIO().WantCaptureMouse || ImGui::GetIO().WantCaptureKeyboard);
    in.laser_key = glfwGetKey(main_window, GLFW_KEY_L) == GLFW_PRESS && !ui_wants;
    in.cursor_x = float(viewport_pointer.x);
    in.cursor_y = float(viewport_pointer.y);
    in.vr_on = vr_state.on;
    in.vr_pointer_hover = vr_state.pointer_hover;
    in.vr_pointer_point = vr_state.pointer_point;
}

// The pointer as the viewport steps read it this frame. Outside a UI frame
// the UI's wish for the mouse is the one of its last frame.
void read_viewport_pointer() {
    ViewportPointer& p = viewport_pointer;
    glfwGetCursorPos(main_window, &p.x, &p.y);
    p.left_down = glfwGetMouseButton(main_window, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS;
    p.g_down = glfwGetKey(main_window, GLFW_KEY_G) == GLFW_PRESS;
    p.ui_wants_mouse = ImGui::GetCurrentContext() && ImGui::GetIO().WantCaptureMouse;
    p.time = glfwGetTime();
    int window_w = 0, window_h = 0;
    glfwGetWindowSize(main_window, &window_w, &window_h);
    p.window_width = window_w;
    p.window_height = window_h;
}

// Every panel and window of the UI frame, in a fixed order; in presentation
// mode only the presentation bar or the training card.
void draw_panels(int width, int height) {
    if (presentation.on) {
        if (procedure_player.playing) training_step_card(width, height);
        else draw_presentation_bar(width, height);
        return;
    }
    draw_toolbar();
    if (backdrop_state.shown && backdrop_state.fade < 1.0f) {
        int alpha = static_cast<int>(std::lround((1.0f - smooth_step(backdrop_state.fade)) * 255.0f));
        ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(float(width), float(height)),
                                                      IM_COL32(26, 26, 26, alpha));
    }
    draw_start_page(width, height);
    draw_help_window(width, height);
    draw_point_size_panel(width, height);

    // Tool panels slide 16 px into place and fade in over 0.2 s after each
    // reset of the interaction state.
    float e = ease_out_cubic(std::clamp(float(glfwGetTime() - panel_fade_start) / 0.2f, 0.0f, 1.0f));
    float saved_toolbar_right = toolbar_right;
    toolbar_right -= 16.0f * ui_scale * (1.0f - e);
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, e);
    draw_digitize_panel(width, height);
    draw_compare_panel(width, height);
    draw_video_panel(width, height);
    draw_clash_panel(width, height);
    draw_section_panel(width, height);
    media_panel(width, height);
    draw_input_devices_panel();
    spline_panel(width, height);
    explode_training_panel(width, height);
    ImGui::PopStyleVar();
    draw_vr_status_bar(width, height);
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, e);
    draw_possess_panel();
    draw_session_panel();
    ImGui::PopStyleVar();
    draw_performance_panel(width, height);

    if (logo_texture.id != 0 && width > 0) {
        float logo_w = logo_texture.width * 21.0f / logo_texture.height;
        ImGui::SetNextWindowPos(ImVec2(width - logo_w - 10.0f, 10.0f));
        ImGui::SetNextWindowSize(ImVec2(logo_w, 21.0f));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::SetNextWindowBgAlpha(0.0f);
        ImGui::Begin("##logo", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground);
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(logo_texture.id)), ImVec2(logo_w, 21.0f),
                     ImVec2(0, 0), ImVec2(1, 1));
        ImGui::End();
        ImGui::PopStyleVar(2);
    }

    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, e);
    draw_measure_panel(width, height);
    draw_edit_panel(width, height);
    ImGui::PopStyleVar();
    draw_toast(width, height);
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, e);
    draw_calibrate_panel(width, height);
    draw_export_panel(width, height);
    ImGui::PopStyleVar();
    toolbar_right = saved_toolbar_right;

    draw_drop_overlay(width, height);
    draw_import_progress(width, height);
    selection_panel(width, height);
    spotlight_gizmo(width, height);
    camera_gizmo(width, height);
    sound_gizmo(width, height);
    surface_snap_drag_step(width, height);
    draw_scene_tabs(width, height);
    if (procedure_player.playing) training_step_card(width, height);
}

// What the renderer reads of the shell's, the tools', the headset's and the
// media library's state, once a frame before anything is drawn; the
// renderer keeps its own copies because it links none of them.
void feed_renderer_inputs() {
    scene_highlight.style = highlight_style;
    scene_highlight.color = highlight_color;
    if (graphics_setting >= 0) graphics_level = graphics_setting;
    backdrop_inputs.wanted = show_start_page && import_manager.state == ImportState::Idle && !recovery_prompt_open;
    backdrop_inputs.presentation_on = presentation.on;
    backdrop_inputs.ui_theme = ui_theme;
    backdrop_inputs.video_active = video_job.active;

    MeshPassInputs& mesh = mesh_pass_inputs;
    mesh.hide_overlays = hide_overlays;
    if (vr_state.on) mesh.vr_hovered_parts = vr_hovered_parts();
    else mesh.vr_hovered_parts.clear();
    mesh.live_clash_parts.assign(live_clash_parts.begin(), live_clash_parts.end());
    mesh.clash_partner_model = clash_partner_model;
    mesh.clash_partner_node = clash_partner_node;
    mesh.highlighted_callout = highlighted_callout;
    mesh.procedure_playing = procedure_player.playing;

    scene_pass_inputs.framebuffer_scale =
        ImGui::GetCurrentContext() ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;
    fill_sky_inputs(scene_pass_inputs);
    scene_pass_inputs.passthrough = vr_state.on && vr_passthrough_on();
    scene_pass_inputs.live_clash_points = live_clash_scan_points;
    lighting_inputs = lighting_inputs_from(lighting, spotlights);
    fill_gravity_pass_inputs(gravity_pass_inputs);
}

// The tools' clip shapes, which sync_clip_state turns into the frame's clip
// settings; written before it runs. The section is copied as the section
// tool holds it: plane, box, and how scans are cut with the slice's band;
// the Edit tool's crop box, plane and cylinder as its panel holds them. The
// measurement slice keeps no state in this build, so its stays off. The
// section's caps, cut outline and frame go to the scene pass as well.
void feed_clip_inputs() {
    scene_pass_inputs.point_edit_mode = point_edit_mode;
    EditToolClipInputs& edit = scene_pass_inputs.clip_tools.edit;
    edit.crop_on = crop_box_on;
    edit.crop_centre = crop_box_center;
    edit.crop_size = crop_box_size;
    edit.crop_euler = crop_box_euler;
    edit.plane_on = crop_plane_on;
    edit.plane_normal = crop_plane_normal;
    edit.plane_offset = crop_plane_offset;
    edit.plane_flip = crop_plane_flip;
    edit.ghost_natural_colour = ghost_natural_colour;
    edit.ghost_opacity = ghost_opacity;
    edit.cylinder_on = crop_cyl_on;
    edit.cylinder_centre = crop_cyl_center;
    edit.cylinder_axis = crop_cyl_axis;
    edit.cylinder_radius = crop_cyl_radius;
    edit.cylinder_height = crop_cyl_height;
    fill_section_pass_inputs(section_pass_inputs, glfwGetTime(), !hide_overlays);
    SectionClipInputs& section = scene_pass_inputs.clip_tools.section;
    section.on = section_state.on;
    section.mode = section_state.mode;
    section.normal = section_state.normal;
    section.d = section_state.offset;
    section.box_centre = section_state.boxCentre;
    section.box_size = section_state.boxSize;
    section.box_euler = section_state.boxEuler;
    section.scan = section_state.scan;
    section.slice_band = section_state.sliceBand;
}

// The 3D frame: the headset's or the window's picture (supersampled when
// anti-aliasing is on) or the video job's frame, then what reads the frame
// just drawn: view thumbnails, stills and the camera monitors.
void draw_3d_frame(int width, int height) {
    feed_renderer_inputs();
    bool vr_drawn = vr_frame(width, height);
    if (video_job.active) {
        step_video_job(width, height);  // renders and writes this frame itself
        return;
    }
    if (video_job.preview_playing) step_video_job(width, height);
    if (!vr_drawn) {
        if (aa_level > 0 && !vr_state.on) draw_scene_supersampled(width, height, aa_level == 1 ? 1.5f : 2.0f);
        else draw_scene(width, height, false);
    }
    // A saved view's and a procedure step's pictures are requests the
    // thumbnails serve.
    if (pending_view_thumbnail >= 0) {
        thumbnail_requests.view_index = pending_view_thumbnail;
        pending_view_thumbnail = -1;
    }
    if (pending_step_thumbnail != 0) {
        thumbnail_requests.step_id = pending_step_thumbnail;
        pending_step_thumbnail = 0;
    }
    capture_requested_thumbnails(width, height);
    capture_scene_thumbnail(width, height);
    save_still_if_requested(width, height);
    if (!vr_state.on) update_camera_monitors();
}

// The 2D overlays over the 3D frame: measurement labels, issue pins,
// callouts, the explode dock, picture-in-picture and the markers and labels
// of the tools.
void draw_overlays(int width, int height) {
    if (!presentation.on || presentation.show_measurements) draw_measurement_labels(width, height);
    if (!presentation.on || presentation.show_pins) draw_issue_pins(width, height);
    else clear_issue_pin_hits();
    draw_callouts(width, height);
    explode_dock(width, height);
    pip_wall_panel(width, height);
    parts_list_window();
    if (!presentation.on) draw_clash_markers(width, height);
    draw_session_labels(width, height);
    if (!presentation.on) {
        draw_calibration_labels(width, height);
        part_name_tag(width, height);
    }
}

// The frame rate in the window title, updated at most once a second.
struct TitleClock {
    int frames = 0;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

void update_title(TitleClock& c) {
    ++c.frames;
    auto now = std::chrono::steady_clock::now();
    double elapsed = std::chrono::duration<double>(now - c.last).count();
    if (elapsed < 1.0) return;
    frame_rate = c.frames / elapsed;
    c.frames = 0;
    c.last = now;
    TitleFacts f;
    f.scene_path = scene_path;
    f.unsaved = scene_has_unsaved_changes();
    f.splat_count = main_splat_renderer.splat_count;
    f.model_count = static_cast<int64_t>(scene_models.size());
    f.frame_rate = frame_rate;
    glfwSetWindowTitle(main_window, build_window_title(f).c_str());
}

void shutdown() {
    if (!batch_mode) release_single_instance_lock();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    leave_session("");
    set_session_browsing(false);
    stop_share_server();
    release_logo(logo_texture);
    release_recent_thumbnails();
    release_ssao_targets();
    release_lighting_resources();
    release_ground_program();
    release_offscreen_target();
    release_backdrop_program();
    release_empty_scene_backdrop();
    for (SplatRenderer* r : backdrop_splat_renderers)
        if (r) shutdown_splat_renderer(*r);
    shutdown_splat_renderer(main_splat_renderer);
    shutdown_media_library();
    stop_audio_engine();
    release_sky_program();
    release_outline_pass();
    release_monitor_targets();
    // The models' GPU layers queue their names when they go; free them while
    // the context still exists.
    scene_models.clear();
    release_view_pictures();
    release_mesh_renderer();
    unregister_drop_target();
    glfwDestroyWindow(main_window);
    main_window = nullptr;
    glfwTerminate();
}

}  // namespace

int run_main_loop() {
    IdleTest idle_test;
    TitleClock title_clock;
    glm::mat4 previous_view = camera_view(main_camera);
    double previous_quality_time = glfwGetTime();
    double previous_step_time = previous_quality_time;
    // Taken before the first pass: the batch steps clear the options they
    // have started.
    const bool draw_nothing = batch_draws_nothing(launch);
    // Work that holds the main thread shows its box in frames of its own.
    if (!draw_nothing) show_blocking_work = show_blocking_work_frame;

    int stop_signal = 0;
    arm_run_end();  // before the first pass takes any request
    while (true) {
        // SIGTERM or SIGINT: closed in order, without the unsaved-work prompt.
        if ((stop_signal = stop_signal_received()) != 0) break;
        // The self-test frame's first steps: benchmark, graphics-class check, idle check.
        run_benchmark_steps();
        step_idle_test(idle_test);

        if (!must_keep_drawing() && glfwGetTime() - last_input_time > 2.0) glfwWaitEventsTimeout(0.1);
        else if (draw_nothing) glfwWaitEventsTimeout(0.005);  // passes that only wait for the imports
        else glfwPollEvents();
        // Keys that open a file dialog: outside the window callbacks, where
        // a dialog may run an event loop of its own.
        run_pending_shell_action();

        double t = glfwGetTime();
        glm::mat4 view = camera_view(main_camera);
        bool view_changed = view != previous_view;
        if (view_changed) last_input_time = t;
        previous_view = view;
        update_adaptive_quality(t - previous_quality_time, view_changed);
        previous_quality_time = t;

        double now = glfwGetTime();
        double dt = now - previous_step_time;
        previous_step_time = now;
        float dt_short = static_cast<float>(std::min(dt, 0.05));
        float dt_long = static_cast<float>(std::min(dt, 0.1));
        headset_running = vr_state.on;
        report_gamepad_connections(dt_short);
        handle_navigation_input(dt_long);
        walk_input(dt_short);
        possess_key_input(dt_short);
        spline_update_inputs.presenting = presentation.on;
        update_splines(dt_long);
        tick_explode_animation(dt_long);
        tick_pose_animation();
        tick_joint_animation();
        autosave_tick();
        update_procedure_player(dt_long);
        tick_camera_glide();

        int width = 0, height = 0;
        glfwGetFramebufferSize(main_window, &width, &height);
        set_camera_viewport(static_cast<float>(width), static_cast<float>(height));

        finish_import();
        follow_restored_autosave();
        step_one_shots();
        run_self_tests();
        set_up_ui_panel_without_shot();
        run_batch_steps();
        // A batch run that has written its last output ends here, without
        // drawing a frame nobody will see.
        if (batch_mode && glfwWindowShouldClose(main_window)) break;

        read_viewport_pointer();
        take_pin_click(width, height);
        handle_viewport_click(width, height);
        start_walk_at_click(width, height);
        feed_session_pointer();
        update_session(width, height);
        feed_live_clash_inputs();
        update_live_clash();
        update_clash_rerun();
        highlight_pulse = 0.5f + 0.5f * std::sin(10.0f * static_cast<float>(glfwGetTime()));
        refresh_measurements();
        upload_loaded_textures();
        update_sound_sources();
        if (fonts_dirty) {
            fonts_dirty = false;
            build_fonts(true);
            apply_ui_scale();
        }

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        hold_key_taps_for_frame(main_window);
        apply_vr_ui_mouse();  // the headset pointer on the desktop panel stands in for the mouse
        ImGui::NewFrame();
        gizmo::BeginFrame();
        close_menus_for_keys();
        apply_requested_tool_mode();  // a tab clicked in the last frame
        read_viewport_pointer();       // the brush and the snap of the UI pass
        tick_presentation_auto_advance();
        draw_panels(width, height);
        if (main_camera.fly_looking) draw_hint_bar(fly_hint_text().c_str(), width, height);
        draw_walk_hud(width, height);
        if (!presentation.on) {
            move_hints_overlay(width, height);
            box_select_drag(width, height);
        }
        record_sketch_stroke(width, height);
        feed_clip_inputs();
        sync_clip_state(width, height);
        clean_view = presentation.on || video_job.active;

        if (draw_nothing) {
            gl_functions.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            gl_functions.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        } else {
            draw_3d_frame(width, height);
        }
        draw_overlays(width, height);
        // The modal prompts are the frame's last windows: the UI library's
        // 1.86 asserts when a window first appears after a modal popup that
        // opened in the same frame.
        draw_toolbar_confirmations();
        draw_recovery_prompt(width, height);

        ImGui::Render();
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        update_mouse_look_cursor(main_window);
        capture_window_for_vr(width, height);
        take_ui_screenshot_if_requested(width, height);
        glfwSwapBuffers(main_window);
        update_title(title_clock);

        if (glfwWindowShouldClose(main_window)) break;
    }
    if (stop_signal != 0) {
        log_line(std::string("[korvan] ") + stop_signal_name(stop_signal) + " received: closing");
        keep_autosave_for_recovery();
        // A batch run stopped before its work was done failed.
        if (batch_mode) note_batch_failure();
    }
    report_camera_if_asked();
    show_blocking_work = nullptr;  // the window goes
    shutdown();
    // 2 when a batch output or the UI screenshot failed.
    return batch_exit_code();
}
