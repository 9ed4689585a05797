// Bodies of the shell pieces declared in not_built.h.

#include "app/not_built.h"

#include <GLFW/glfw3.h>

#include "app/command_line.h"
#include "app/main_loop.h"
#include "app/settings.h"
#include "app/shell.h"
#include "app/theme.h"
#include "platform/log.h"

bool show_start_page = false;
float toolbar_right = 10.0f;
bool show_help = false;
int32_t help_tab = 0;
bool show_scene_tabs = false;
int32_t scene_tab = 0;
bool reveal_selection = false;
bool point_cloud_mode = false;
bool export_tool_open = false;
bool compare_tool_open = false;
bool video_tool_open = false;
bool clash_tool_open = false;

namespace {

// Ends a scripted run that asked for something this build cannot do, so a
// script waiting on it is not left hanging.
void refuse_and_close(const std::string& what) {
    log_line("[selftest] " + what + " is not available in this build");
    glfwSetWindowShouldClose(main_window, GLFW_TRUE);
}

}  // namespace

void draw_toolbar() {}
void draw_start_page(int, int) {}
void draw_help_window(int, int) {}
void draw_point_size_panel(int, int) {}
void draw_performance_panel(int, int) {}
void draw_import_progress(int, int) {}
void draw_scene_tabs(int, int) {}

void apply_startup_graphics_preset() {}

void begin_node_rename(int32_t, int32_t) {
    log_line("[hierarchy] renaming parts is not available in this build");
}
void post_group_selection(int32_t, int32_t) {
    log_line("[hierarchy] grouping parts is not available in this build");
}

void capture_scene_thumbnail(int, int) {}
void capture_requested_thumbnails(int, int) {}

void take_ui_screenshot_if_requested(int, int) {
    if (!launch.ui_shot_path.empty()) {
        launch.ui_shot_path.clear();
        refuse_and_close("--ui-shot");
    }
}

void run_benchmark_steps() {
    if (launch.bench_frames > 0) {
        launch.bench_frames = 0;
        refuse_and_close("--bench");
    }
    if (launch.self_tests.erase("--gfx-test")) refuse_and_close("--gfx-test");
}

void run_self_tests() {
    if (!scene_settled()) return;
    for (auto it = launch.self_tests.begin(); it != launch.self_tests.end();) {
        if (*it == "--idle-test") { ++it; continue; }  // the loop runs this one
        refuse_and_close(*it);
        it = launch.self_tests.erase(it);
    }
    if (launch.walk_test) { launch.walk_test = false; refuse_and_close("--walk-test"); }
    if (launch.possess_test) { launch.possess_test = false; refuse_and_close("--possess-test"); }
    if (!launch.make_sample.empty()) { launch.make_sample.clear(); refuse_and_close("--make-sample"); }
}

void run_batch_steps() {
    if (!scene_settled()) return;
    LaunchOptions& o = launch;
    std::string* outputs[] = {&o.issue_report, &o.action_register, &o.bcf, &o.sealed_archive,
                              &o.clash, &o.section_dxf, &o.deviation, &o.web_share,
                              &o.render_video, &o.render_still, &o.save_scene};
    bool asked = o.section_requested || o.light_preset >= 0;
    for (std::string* s : outputs) asked = asked || !s->empty();
    if (!asked) return;
    for (std::string* s : outputs) s->clear();
    o.section_requested = false;
    o.light_preset = -1;
    refuse_and_close("batch export");
}
