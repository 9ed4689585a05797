// Start-up: everything between process start and the first pass of the main
// loop, in an order that matters: the batch flag decides the log and the
// message boxes, the theme comes before the first UI scaling, and our window
// callbacks are registered before the UI backend, which chains to them.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <stb_image.h>

#include "analysis/change_detection.h"
#include "app/command_line.h"
#include "app/crash.h"
#include "app/interaction_reset.h"
#include "app/job_bodies.h"
#include "app/log_routing.h"
#include "app/main_loop.h"
#include "app/recovery.h"
#include "app/scene_wiring.h"
#include "app/shell.h"
#include "app/ui/embedded_assets.h"
#include "app/ui/fonts.h"
#include "app/ui/graphics_presets.h"
#include "app/ui/primitives.h"
#include "app/ui/recent_files.h"
#include "app/ui/shell_hooks.h"
#include "app/ui/shell_settings.h"
#include "app/ui/shell_state.h"
#include "app/ui/start_page.h"
#include "app/ui/theme.h"
#include "present/ui/views_tab.h"
#include "app/window_callbacks.h"
#include "app/window_events.h"
#include "collab/collab.h"
#include "collab/presence.h"
#include "document/document.h"
#include "document/shell_hooks.h"
#include "edit/explode.h"
#include "edit/spline_edit.h"
#include "edit/ui/joint_section.h"
#include "import/import.h"
#include "media/lighting.h"
#include "media/media.h"
#include "media/scene_camera_pose.h"
#include "platform/log.h"
#include "platform/main_window.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/run_mode.h"
#include "platform/settings.h"
#include "platform/stop_signals.h"
#include "platform/version.h"
#include "platform/local_time.h"
#include "present/input_devices.h"
#include "present/present.h"
#include "render/backdrop.h"
#include "render/camera_monitors.h"
#include "render/gl_functions.h"
#include "render/mesh_passes.h"
#include "render/render.h"
#include "render/scene_pass.h"
#include "render/splat_renderer.h"
#include "vr/vr.h"
#include "vr/vr_menu.h"
#include "web/web.h"
#include "web/web_export.h"
#include "web/share_server.h"
#include "web/ui/lan_share_panel.h"
#include "web/ui/web_page_dialog.h"
#include "present/ui/views_tab.h"

namespace {

const char* const startup_error_title = "KORVAN could not start";

const char* const opengl_missing_text =
    "KORVAN needs a graphics card and driver with OpenGL 4.3.\n\n"
    "This PC's graphics driver doesn't offer it. Please update the graphics driver from the\n"
    "maker's website (NVIDIA, AMD or Intel) and try again. On a remote desktop / virtual\n"
    "machine, use a PC with a graphics card.";

// Kept for the whole run: the UI library holds on to the pointer.
std::string ui_layout_path;

void on_glfw_error(int code, const char* description) {
    log_error("[glfw] " + std::to_string(code) + ": " + (description ? description : ""));
}

void set_window_icons(GLFWwindow* window) {
    struct Embedded { const unsigned char* data; size_t size; };
    const Embedded icons[] = {{asset_icon16_png, asset_icon16_png_size},
                              {asset_icon32_png, asset_icon32_png_size},
                              {asset_icon48_png, asset_icon48_png_size},
                              {asset_icon256_png, asset_icon256_png_size}};
    std::vector<GLFWimage> images;
    for (const Embedded& icon : icons) {
        int w = 0, h = 0, n = 0;
        unsigned char* pixels = stbi_load_from_memory(icon.data, static_cast<int>(icon.size), &w, &h, &n, 4);
        if (pixels) images.push_back({w, h, pixels});
    }
    if (!images.empty()) glfwSetWindowIcon(window, static_cast<int>(images.size()), images.data());
    for (GLFWimage& image : images) stbi_image_free(image.pixels);
}

void* glfw_proc(const char* name) { return reinterpret_cast<void*>(glfwGetProcAddress(name)); }

std::string gl_string(GLenum name) {
    const GLubyte* s = gl_functions.glGetString(name);
    return s ? reinterpret_cast<const char*>(s) : "";
}

// The command line: its options, read in order into the launch options, go
// to the subsystems they set (theme, culling, session and share addresses,
// the window), then the Compare reference and the files it names are opened.
void apply_command_line(const Args& args) {
    OptionChain chain = parse_option_chain(args);
    launch = chain.options;
    if (launch.ui_theme >= 0) {
        ui_theme = launch.ui_theme;  // for this run only: not stored in the settings
        apply_theme();
    }
    mesh_cull_disabled = launch.no_cull;
    if (launch.lan_loopback) {
        set_share_bind_address("127.0.0.1");
        set_session_bind_address("127.0.0.1");
    }
    if (!launch.participant_name.empty()) session_role.participant_name = launch.participant_name;
    session_role.wall = launch.wall;
    session_role.follow_presenter = launch.follow;
    launch.session_code.copy(session_role.code, sizeof session_role.code - 1);
    if (launch.minimized) glfwIconifyWindow(main_window);
    if (!launch.reference.empty()) {
        compare_auto_requested = true;  // compared as soon as it is in
        queue_reference_import(import_manager, launch.reference);
    }
    page_export_options.max_splats = launch.web_points;
    for (const FileToOpen& f : chain.files) open_file(f.path, f.replace);
}

void read_font_setting() {
    nlohmann::json name = load_setting("uiFont");
    if (name.is_null()) return;
    int32_t index = name.is_string() ? ui_font_index_of(name.get<std::string>()) : -1;
    if (index >= 0) ui_font_index = index;
    else log_line("[settings] ignored \"uiFont\": not the name of a UI font; the default stays");
}

void read_graphics_settings() {
    graphics_setting = setting_int("graphics", -1, -1, 2);
    adaptive_quality = setting_bool("adaptive", true);
    apply_startup_graphics_preset();
}

void read_highlight_settings() {
    highlight_style = setting_int("highlightStyle", 1, 0, 1);
    show_inspector = setting_bool("inspector", true);
    nlohmann::json c = load_setting("highlightColor");
    auto usable = [](const nlohmann::json& v) { return v.is_number() || v.is_boolean(); };
    // An element that is neither a number nor a boolean makes the whole value unusable.
    if (c.is_array() && c.size() == 3 && usable(c[0]) && usable(c[1]) && usable(c[2])) {
        auto channel = [](const nlohmann::json& v) {
            return v.is_boolean() ? (v.get<bool>() ? 1.0f : 0.0f) : v.get<float>();
        };
        highlight_color = {channel(c[0]), channel(c[1]), channel(c[2])};
    } else {
        if (!c.is_null()) log_line("[settings] ignored \"highlightColor\": not three numbers; the default stays");
        highlight_color = default_highlight_color();
    }
}

// Read before the command line opens anything: an open puts its file at
// the front of this list and stores the whole list.
void read_recent_files() {
    nlohmann::json recent = load_setting("recent");
    if (!recent.is_null() && !recent.is_array())
        log_line("[settings] ignored \"recent\": not a list; the default stays");
    if (recent.is_array())
        for (const nlohmann::json& r : recent)
            if (r.is_string() && recent_files.size() < kRecentFileLimit) recent_files.push_back(r.get<std::string>());
}

void read_late_settings() {
    prepass_enabled = setting_bool("prepass", false);
    if (launch.prepass_override >= 0) prepass_enabled = launch.prepass_override == 1;
    main_splat_renderer.prepass = prepass_enabled;
    aa_level = setting_int("antialiasing", 0, 0, 2);
    if (launch.aa_override >= 0) aa_level = launch.aa_override;
    start_page_at_startup = setting_bool("startPage", true);
}

void log_controls_summary() {
    log_line(
        "\nControls:\n"
        "  Right drag      = orbit (pivots to splat under cursor)\n"
        "  Right + WASD/QE = fly, drone style (Shift fast, scroll = speed)\n"
        "  Middle drag     = pan\n"
        "  Scroll wheel    = zoom\n"
        "  Home            = reset camera\n"
        "  Left click      = select CAD part / cloud (no tool active)\n"
        "  W / E / R / T   = move / rotate / scale / all handles,  F = frame selection\n"
        "  H               = hide selected part,  Ctrl+Z = undo transform\n"
        "  Ctrl+S          = save scene (.korvan),  Ctrl+Shift+S = save as\n"
        "  O               = open PLY file (replace scene)\n"
        "  Shift+O         = add PLY to scene\n"
        "  Drag & drop     = load .ply files (adds when scene loaded)\n"
        "  Esc             = quit\n");
}

}  // namespace

void show_startup_error(const std::string& message) {
    std::string log_text = log_file_path.empty() ? "(no log file)" : log_file_path;
    std::string text = message + "\n\nThe log has the details:\n" + log_text;
    log_error(std::string("[") + startup_error_title + "] " + text);
    if (!batch_mode) show_error_message(startup_error_title, text);
}

int korvan_main(int argc, char** argv) {
    Args args(argv, argv + argc);

    batch_mode = has_batch_option(args);
    // A misspelt option ends the run before anything is written or a window
    // opens; the message goes to the caller's error stream, which the log
    // routing below may send elsewhere.
    if (std::optional<UnknownOption> unknown = first_unknown_option(args)) {
        std::fprintf(stderr, "%s\n", unknown_option_message(*unknown).c_str());
        std::fflush(stderr);
        return 2;
    }
    if (std::optional<std::string> missing = save_scene_missing_message(args)) {
        std::fprintf(stderr, "%s\n", missing->c_str());
        std::fflush(stderr);
        return 2;
    }
    // Before anything writes into the data folder (the log first of all), so
    // a data folder left by the program's earlier name can still be taken over.
    adopt_legacy_data_folder(app_data_dir());
    // Only the batch options make a batch run: a desktop launcher or a
    // service often sends the output to a log file or a pipe, and such a run
    // is still somebody's work, with its lock, autosave and recovery.
    route_output(batch_mode);
    install_crash_handlers();
    install_stop_signal_handlers();
    // Information options answer before the start line, so their output is
    // exactly the answer.
    switch (first_info_option(args)) {
        case InfoOption::VrCaps: {
            std::string caps = print_vr_caps();  // lines that each end in a line feed
            if (!caps.empty() && caps.back() == '\n') caps.pop_back();
            log_line(caps);
            return 0;
        }
        case InfoOption::BuildInfo: log_line(korvan_version); return 0;
        case InfoOption::Help: log_line(command_line_help()); return 0;
        case InfoOption::None: break;
    }
    log_line(std::string(korvan_version) + " started " + local_time_text("%Y-%m-%d %H:%M:%S"));

    glfwSetErrorCallback(on_glfw_error);
    if (!glfwInit()) {
        show_startup_error("The window system could not be started.");
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    // The section caps count faces in the stencil buffer.
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    glfwWindowHint(GLFW_STENCIL_BITS, 8);
    if (wants_hidden_window(args)) glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    float ui_scale_override = ui_scale_override_from(args);

    main_window = glfwCreateWindow(window_width, window_height, korvan_version, nullptr, nullptr);
    if (!main_window) {
        show_startup_error(opengl_missing_text);
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(main_window);
    glfwSwapInterval(1);
    set_window_icons(main_window);
    register_window_callbacks(main_window);

    if (!load_gl_functions(glfw_proc)) {
        show_startup_error("The graphics driver's OpenGL functions could not be loaded. Please update the graphics driver.");
        return 1;
    }
    std::string gl_version = gl_string(GL_VERSION), gl_renderer = gl_string(GL_RENDERER);
    log_line("OpenGL: " + gl_version);
    log_line("GPU:    " + gl_renderer);
    gl_info_text = "OpenGL " + gl_version + "  |  " + gl_renderer;

    // The scene reaches the renderer, the camera and the tools above it
    // through these from the first store it is handed.
    wire_scene_hooks();
    if (!init_splat_renderer(main_splat_renderer)) {
        show_startup_error("The 3D renderer could not start on this graphics card (see the log).");
        return 1;
    }
    load_logo(logo_texture);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ui_theme = setting_int("uiTheme", 1, 0, 1);
    apply_theme();

    // The UI layout lives in the data folder, never in the working directory.
    std::error_code ec;
    std::filesystem::create_directories(app_data_dir(), ec);
    ui_layout_path = (std::filesystem::path(app_data_dir()) / "imgui.ini").string();
    ImGui::GetIO().IniFilename = ui_layout_path.c_str();

    float x_scale = 1.0f, y_scale = 1.0f;
    glfwGetWindowContentScale(main_window, &x_scale, &y_scale);
    display_scale = std::clamp(x_scale, 1.0f, 3.0f);
    ui_scale_percent = setting_int("uiScale", 0, 0, 300);
    ui_scale = ui_scale_for(ui_scale_percent, display_scale);
    if (ui_scale_override > 0.0f) ui_scale = ui_scale_override;
    apply_ui_scale();
    read_font_setting();
    ui_font_size = setting_float("uiFontSize", 15.0f, 10.0f, 28.0f);
    build_fonts(false);

    ImGui_ImplGlfw_InitForOpenGL(main_window, true);
    register_raw_input_devices(main_window);
    read_input_settings();
    ImGui_ImplOpenGL3_Init("#version 330");

    scan_media_library();
    start_audio_engine();
    load_import_settings(import_manager);
    read_graphics_settings();
    read_highlight_settings();

    // The empty-scene backdrop loads the sample scan shipped beside the program.
    backdrop_inputs.sample_folder = (std::filesystem::path(program_dir()) / "media" / "samples").string();
    backdrop_inputs.start_sample_load = start_sample_splats_load;

    // What the renderer asks of the media library inside its passes: the
    // model textures, the procedure step's parts, the scene cameras' poses
    // and the markers drawn over the 3D content (in this order), the
    // explodes' trace lines last.
    mesh_pass_inputs.build_model_texture_set = build_model_texture_set;
    mesh_pass_inputs.step_highlight_nodes = step_highlight_nodes;
    monitor_camera_pose = scene_camera_world_pose;
    scene_marker_steps = {draw_spotlight_markers, draw_scene_camera_markers, draw_sound_markers,
                          draw_spline_overlays, draw_explode_trace_lines};
    // The joint axis of the selected part and the last sweep's tracks.
    scene_marker_steps.push_back(draw_joint_overlays);
    // The other participants of a live session.
    scene_marker_steps.push_back(draw_session_presence);

    // The Views tab's share buttons open the web page dialog and the headset share.
    views_tab_hooks.draw_web_page_dialog = draw_web_page_dialog;
    views_tab_hooks.draw_headset_share_panel = draw_headset_share_panel;
    views_tab_hooks.share_server_running = share_server_running;

    // Scene documents reach the shell's recent list and save prompt through these.
    document_shell_hooks.add_recent_file = add_recent_file;
    document_shell_hooks.ask_before_replacing = [](const std::string& path) { pending_open_path = path; };
    document_shell_hooks.create_mesh_layer = create_mesh_layer;
    document_shell_hooks.hide_start_page = [] { show_start_page = false; };
    // The toolbar's tool buttons cancel whatever tool is in progress through this.
    shell_hooks.reset_interaction_state = reset_interaction_state;
    // A saved view that opens the Edit tool cancels the tools in progress first.
    saved_view_hooks.reset_interaction_state = reset_interaction_state;
    // The Views tab's VR button, and the VR status bar's text in the theme's colours.
    views_tab_hooks.enter_vr = enter_vr;
    views_tab_hooks.leave_vr = leave_vr;
    vr_menu_hooks.show_review_tab = [] {
        show_scene_tabs = true;
        scene_tab = 2;  // Review
    };
    vr_text_colored_hook = [](float r, float g, float b, float a, const char* text) {
        ui_text_colored(ImVec4(r, g, b, a), "%s", text);
    };
    // Saved views capture and restore the lighting in its document form.
    saved_view_hooks.lighting_to_json = scene_lighting_to_json;
    saved_view_hooks.lighting_from_json = scene_lighting_from_json;

    read_recent_files();
    apply_command_line(args);
    read_late_settings();

    if (!batch_mode) {
        take_single_instance_lock();
        show_start_page = !has_file_argument(args) && start_page_at_startup;
    }
    log_controls_summary();
    last_input_time = glfwGetTime();
    return run_main_loop();
}
