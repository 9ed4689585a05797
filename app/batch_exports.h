#pragma once
// The batch steps: what the command line asked for, carried out once per
// pass of the main loop after the self-tests, each only once the scene has
// settled:
//   section -> lighting preset -> video / still start ->
//   export chain (web page, clash, deviation, review report, action register,
//   BCF, sealed archive) -> scene save -> window closes
// A web page asked for without a scene save is written on its own once the
// scene has settled. A still and a video each log their result line when
// they are done. A run that asked for batch work or self-tests closes its
// window once all of it is done (and the scene has settled), unless it
// also hosts or joins a session, shares on the network, presents or enters
// the headset: those keep it open.
// Every output logs its result line; one that logs its "FAILED" form makes
// the run end with exit code 2, so a script sees the failure without reading
// the log. When a document the run was asked to open could not be loaded,
// the chain writes nothing at all (the scene that stayed open is not the one
// asked for, and a save would replace the document with it): it logs why,
// logs the save's "FAILED" line and the run exits 2.

#include <cstdint>
#include <functional>
#include <string>

#include <glm/glm.hpp>

struct LaunchOptions;

struct ClashSummary {
    int64_t hard = 0;
    int64_t all = 0;
    double seconds = 0.0;  // how long the run took
};

// The services the steps call. default_batch_services() wires them to the
// real subsystems; a test replaces them with recording fakes.
struct BatchServices {
    std::function<bool()> scene_settled;
    std::function<double()> clock;  // the window clock, seconds since start-up
    std::function<void(int&, int&)> framebuffer_size;
    std::function<void(const std::string&)> log;
    std::function<void()> close_window;

    std::function<void(const glm::vec3&)> set_section_normal;
    std::function<bool(const std::string&, int32_t&)> export_section_dxf;
    std::function<void(int32_t)> apply_lighting_preset;
    std::function<bool()> textures_ready;
    std::function<bool(const std::string&, int, int)> start_video;
    std::function<bool()> video_active;
    std::function<bool()> session_joining;

    std::function<void()> refresh_measurements;
    std::function<bool(const std::string&, std::string&)> export_web_page;
    std::function<bool(bool)> run_clash_check;
    std::function<ClashSummary()> clash_summary;
    std::function<bool(const std::string&)> write_clash_csv;
    std::function<bool()> run_deviation_check;
    std::function<bool(const std::string&)> write_deviation_csv;
    std::function<bool(const std::string&)> write_review_report;
    std::function<bool(const std::string&)> write_action_register;
    std::function<bool(const std::string&)> export_bcf;
    std::function<bool(const std::string&)> export_sealed_archive;
    std::function<bool(const std::string&)> save_scene;
    // "<path> was not loaded (<reason>)" for a document of this run whose
    // load was refused; empty when every document loaded.
    std::function<std::string()> refused_document;
};
BatchServices default_batch_services();

// One pass of the steps on the requests in o.
void run_batch_steps(LaunchOptions& o, const BatchServices& s);
// The same on the command line's requests with the real services.
void run_batch_steps();

// Before the first pass: notes whether the requests in o end the run once
// they are done (run_batch_steps then closes the window).
void arm_run_end(const LaunchOptions& o, const BatchServices& s);
void arm_run_end();

// A batch output (or the UI screenshot) failed; the run then exits with 2.
void note_batch_failure();
bool batch_failed();
void reset_batch_failure();  // for tests: also forgets what the steps follow
// The process exit code of a run that reached the end of the main loop.
int batch_exit_code();
