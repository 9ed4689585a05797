#include "app/batch_exports.h"

#include <algorithm>
#include <sstream>

#include <GLFW/glfw3.h>

#include "analysis/analysis.h"
#include "analysis/clash_run.h"
#include "analysis/deviation.h"
#include "analysis/section.h"
#include "app/command_line.h"
#include "app/main_loop.h"
#include "collab/collab.h"
#include "document/document.h"
#include "media/media.h"
#include "media/ui/video_job.h"
#include "media/video_settings.h"
#include "platform/log.h"
#include "platform/main_window.h"
#include "review/review.h"
#include "web/web.h"

namespace {

bool failure_noted = false;

// The video and the still the batch started, followed until they are done
// so that each logs its result line.
struct Followed {
    std::string video;        // the video job renders it
    std::string still;        // asked for; taken when the still count passes still_from
    uint64_t still_from = 0;
};
Followed followed;

// What the run was asked for at its start decides whether it ends by itself.
struct RunEnd {
    bool armed = false;       // some batch work or self-test was asked for
    bool stays_open = false;  // a session, share, presentation or headset keeps the window open
};
RunEnd run_end;

const char* result_word(bool ok) { return ok ? "wrote " : "FAILED "; }

// Logs one output's result line and remembers a failure for the exit code.
void report(const BatchServices& s, bool ok, const std::string& line) {
    s.log(line);
    if (!ok) note_batch_failure();
}

// The line that says why nothing is written has been logged.
bool refusal_told = false;

void tell_refusal(const BatchServices& s, const std::string& refused) {
    if (refusal_told) return;
    refusal_told = true;
    report(s, false, "[scene] the batch outputs are not written: " + refused);
}

// A file this run was asked to open could not be loaded: the scene that
// stayed open is not the one asked for, so nothing is rendered or written
// from it. The chain's outputs are refused by the chain itself.
void refusal_step(LaunchOptions& o, const BatchServices& s) {
    if (!s.refused_document || !s.scene_settled()) return;
    const std::string refused = s.refused_document();
    if (refused.empty()) return;
    struct Output {
        std::string* path;
        const char* option;
    };
    const Output outputs[] = {{&o.render_still, "--render-still"},
                              {&o.render_video, "--render-video"},
                              {&o.section_dxf, "--section-dxf"},
                              {o.save_scene.empty() ? &o.web_share : nullptr, "--web-share"}};
    for (const Output& out : outputs) {
        if (!out.path || out.path->empty()) continue;
        tell_refusal(s, refused);
        report(s, false, "[scene] " + std::string(out.option) + " FAILED " + *out.path);
        out.path->clear();
    }
}

void section_step(LaunchOptions& o, const BatchServices& s) {
    if (!o.section_requested || !s.scene_settled()) return;
    glm::vec3 normal = o.section_axis == 'x'   ? glm::vec3(1, 0, 0)
                       : o.section_axis == 'y' ? glm::vec3(0, 1, 0)
                                               : glm::vec3(0, 0, 1);
    s.set_section_normal(normal);
    if (o.section_offset_given) set_section_offset_shown(o.section_offset);
    section_state.on = true;
    o.section_requested = false;
    if (!o.section_dxf.empty()) {
        int32_t outlines = 0;
        bool ok = s.export_section_dxf(o.section_dxf, outlines);
        report(s, ok, "[section] " + std::string(result_word(ok)) + o.section_dxf + " (" + std::to_string(outlines) +
                          " outlines)" + (outlines == 0 ? ": the plane cuts no model" : ""));
        o.section_dxf.clear();
    }
}

void lighting_step(LaunchOptions& o, const BatchServices& s) {
    if (o.light_preset < 0 || !s.scene_settled()) return;
    s.apply_lighting_preset(std::min(o.light_preset, 3));
    o.light_preset = -1;
}

void video_step(LaunchOptions& o, const BatchServices& s) {
    if (o.render_video.empty() && o.render_still.empty()) return;
    if (!s.scene_settled() || !s.textures_ready()) return;
    if (!o.render_still.empty()) {
        video_settings.still_path = o.render_still;
        video_settings.still_request = true;
        followed.still = o.render_still;
        followed.still_from = last_still.number;
        o.render_still.clear();
    }
    if (!o.render_video.empty()) {
        video_settings.mode = o.video_views ? 1 : 0;
        video_settings.duration = o.video_seconds;
        video_settings.png_sequence = o.video_png_sequence;
        int width = 0, height = 0;
        s.framebuffer_size(width, height);
        bool ok = s.start_video(o.render_video, width, height);
        std::string line = "[video] " + std::string(ok ? "rendering " : "FAILED to start ") + o.render_video + " (" +
                           std::to_string(video_job.width) + "x" + std::to_string(video_job.height) + ", " +
                           std::to_string(video_job.frame_count) + " frames)";
        if (!ok && !video_job.error.empty()) line += ": " + video_job.error;
        report(s, ok, line);
        if (ok) followed.video = o.render_video;
        o.render_video.clear();
    }
}

// The result lines of the still and the video once they are done.
void follow_step(const BatchServices& s) {
    if (!followed.still.empty() && last_still.number > followed.still_from) {
        const StillResult& r = last_still;
        if (r.ok)
            report(s, true, "[still] wrote " + followed.still + " (" + std::to_string(r.width) + "x" +
                                std::to_string(r.height) + ")");
        else
            report(s, false, "[still] FAILED " + followed.still + ": " + r.error);
        followed.still.clear();
    }
    if (!followed.video.empty() && !s.video_active()) {
        if (video_job.error.empty())
            report(s, true, "[video] wrote " + followed.video + " (" + std::to_string(video_job.frame_count) + " frames)");
        else
            report(s, false, "[video] FAILED " + followed.video + ": " + video_job.error);
        followed.video.clear();
    }
}

bool follow_pending() { return !followed.still.empty() || !followed.video.empty(); }

bool chain_may_run(const LaunchOptions& o, const BatchServices& s) {
    return !o.save_scene.empty() && s.scene_settled() && !s.video_active() && !video_settings.still_request &&
           !follow_pending() &&
           o.render_video.empty() && o.render_still.empty() && !s.session_joining() && o.join_address.empty() &&
           s.clock() > o.save_after_seconds;
}

// One review or analysis output: "[scene] --<option> wrote|FAILED <path>".
void scene_output(const BatchServices& s, const std::string& option, const std::string& path,
                  const std::function<bool(const std::string&)>& write) {
    if (path.empty()) return;
    bool ok = write(path);
    report(s, ok, "[scene] " + option + " " + result_word(ok) + path);
}

// The web page of --web-share; its writer logs the success line itself.
void web_page_output(LaunchOptions& o, const BatchServices& s) {
    if (o.web_share.empty()) return;
    std::string error;
    if (!s.export_web_page(o.web_share, error)) report(s, false, "[web] FAILED: " + error);
    o.web_share.clear();
}

// --web-share without --save-scene: the page is written once the scene has
// settled; the run then ends as every batch run does when its work is done.
void web_share_step(LaunchOptions& o, const BatchServices& s) {
    if (o.web_share.empty() || !o.save_scene.empty()) return;
    if (!s.scene_settled() || s.video_active() || video_settings.still_request || !o.render_video.empty() ||
        !o.render_still.empty() || s.session_joining() || !o.join_address.empty())
        return;
    s.refresh_measurements();
    web_page_output(o, s);
}

void export_chain(LaunchOptions& o, const BatchServices& s) {
    if (!chain_may_run(o, s)) return;
    const std::string refused = s.refused_document ? s.refused_document() : std::string();
    if (!refused.empty()) {
        tell_refusal(s, refused);
        report(s, false, "[scene] --save-scene FAILED " + o.save_scene);
        o.save_scene.clear();
        s.close_window();
        return;
    }
    s.refresh_measurements();
    web_page_output(o, s);
    if (!o.clash.empty()) {
        bool ok = s.run_clash_check(false) && s.write_clash_csv(o.clash);
        ClashSummary c = s.clash_summary();
        std::ostringstream seconds;
        seconds << c.seconds;
        report(s, ok,
               "[clash] " + std::string(result_word(ok)) + o.clash + " (" + std::to_string(c.hard) + " hard, " +
                   std::to_string(c.all - c.hard) + " clearance, " + seconds.str() + " s)");
    }
    if (!o.deviation.empty()) {
        bool ok = s.run_deviation_check() && s.write_deviation_csv(o.deviation);
        report(s, ok, "[scene] --deviation " + std::string(result_word(ok)) + o.deviation);
    }
    scene_output(s, "--issue-report", o.issue_report, s.write_review_report);
    scene_output(s, "--action-register", o.action_register, s.write_action_register);
    scene_output(s, "--bcf", o.bcf, s.export_bcf);
    scene_output(s, "--sealed-archive", o.sealed_archive, s.export_sealed_archive);
    scene_output(s, "--save-scene", o.save_scene, s.save_scene);
    o.save_scene.clear();
    s.close_window();
}

}  // namespace

BatchServices default_batch_services() {
    BatchServices s;
    s.scene_settled = [] { return scene_settled(); };
    s.clock = [] { return glfwGetTime(); };
    s.framebuffer_size = [](int& w, int& h) { glfwGetFramebufferSize(main_window, &w, &h); };
    s.log = [](const std::string& line) { log_line(line); };
    s.close_window = [] { glfwSetWindowShouldClose(main_window, GLFW_TRUE); };
    s.set_section_normal = [](const glm::vec3& n) { set_section_plane_normal(n); };
    s.export_section_dxf = [](const std::string& path, int32_t& n) { return export_section_dxf(path, n); };
    s.apply_lighting_preset = [](int32_t preset) { apply_lighting_preset(preset); };
    s.textures_ready = [] { return scene_textures_ready(); };
    s.start_video = [](const std::string& path, int w, int h) { return start_video_job(path, w, h); };
    s.video_active = [] { return video_job.active; };
    s.session_joining = [] { return session_joining(); };
    s.refresh_measurements = [] { refresh_measurements(); };
    s.export_web_page = [](const std::string& path, std::string& error) { return export_web_page(path, error); };
    // The command line's clash options go over those of the scene document.
    s.run_clash_check = [](bool keep_scope) {
        if (launch.clash_clearance_given) clash_clearance_m = launch.clash_clearance;
        if (launch.clash_ignore_fasteners) clash_ignore_fasteners = true;
        if (launch.clash_mode == 1) clash_mode = 1;
        const bool ok = run_clash_check(keep_scope);
        if (!ok) log_line("[clash] the check did not run: " + clash_status);
        return ok;
    };
    s.clash_summary = [] {
        ClashSummary c;
        c.all = static_cast<int64_t>(clash_hits.size());
        c.hard = std::count_if(clash_hits.begin(), clash_hits.end(), [](const ClashHit& h) { return h.hard; });
        c.seconds = clash_run_seconds;
        return c;
    };
    s.write_clash_csv = [](const std::string& path) { return write_clash_report_csv(path); };
    s.run_deviation_check = [] {
        deviation_range_m = launch.deviation_range;
        deviation_csv_path = launch.deviation;
        return run_deviation_check();
    };
    s.write_deviation_csv = [](const std::string& path) { return write_deviation_report_csv(path); };
    s.write_review_report = [](const std::string& path) { return write_review_report_html(path); };
    s.write_action_register = [](const std::string& path) { return write_action_register_csv(path); };
    s.export_bcf = [](const std::string& path) { return export_bcf(path); };
    s.export_sealed_archive = [](const std::string& path) { return export_sealed_archive(path); };
    // A batch save is a real save: the path becomes the scene's and the
    // modified flag clears.
    s.save_scene = [](const std::string& path) { return save_scene_file(path, false); };
    s.refused_document = [] {
        if (refused_documents.empty()) return std::string();
        const RefusedDocument& r = refused_documents.front();
        return r.path + " was not loaded (" + r.reason + ")";
    };
    return s;
}

namespace {

// Work of the batch or of a self-test that is still to be done.
bool work_pending(const LaunchOptions& o, const BatchServices& s) {
    const bool self_test = std::any_of(o.self_tests.begin(), o.self_tests.end(),
                                       [](const std::string& t) { return t != "--vr"; });
    return self_test || o.walk_test || o.possess_test || !o.make_sample.empty() || o.bench_frames > 0 ||
           !o.render_video.empty() || !o.render_still.empty() || s.video_active() || video_settings.still_request ||
           follow_pending() || !o.web_share.empty() || !o.section_dxf.empty() || !o.save_scene.empty() ||
           !o.ui_shot_path.empty();
}

// A run that asked for batch work or self-tests ends once they are done.
void end_step(const LaunchOptions& o, const BatchServices& s) {
    if (!run_end.armed || run_end.stays_open || !s.scene_settled() || work_pending(o, s)) return;
    run_end.armed = false;
    s.close_window();
}

}  // namespace

void arm_run_end(const LaunchOptions& o, const BatchServices& s) {
    run_end.armed = work_pending(o, s);
    run_end.stays_open = !o.host_session.empty() || !o.join_address.empty() || o.lan_share || o.present ||
                         o.collab_test_edits || o.self_tests.count("--vr") > 0;
}

void run_batch_steps(LaunchOptions& o, const BatchServices& s) {
    refusal_step(o, s);
    section_step(o, s);
    lighting_step(o, s);
    video_step(o, s);
    follow_step(s);
    web_share_step(o, s);
    export_chain(o, s);
    end_step(o, s);
}

namespace {

const BatchServices& real_services() {
    static const BatchServices services = default_batch_services();
    return services;
}

}  // namespace

void run_batch_steps() { run_batch_steps(launch, real_services()); }

void arm_run_end() { arm_run_end(launch, real_services()); }

void note_batch_failure() { failure_noted = true; }
bool batch_failed() { return failure_noted; }
void reset_batch_failure() {
    failure_noted = false;
    followed = Followed{};
    run_end = RunEnd{};
    refusal_told = false;
}
int batch_exit_code() { return failure_noted ? 2 : 0; }
