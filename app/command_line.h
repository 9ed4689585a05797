#pragma once
// korvan's command line, read in four passes at fixed points of the start-up:
//   has_batch_option -> first_info_option -> window options -> parse_option_chain
// The chain only records requests; the main loop and the tools carry them out
// later, so the order of options does not matter except for files and for
// repeated options (the last value wins).

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <glm/glm.hpp>

// Everything the option chain can ask for, with its default.
struct LaunchOptions {
    // Review and analysis outputs of the batch chain.
    std::string issue_report, action_register, bcf, sealed_archive;
    std::string clash;
    float clash_clearance = 0.01f;
    bool clash_clearance_given = false;  // --clash-clearance was on the line
    bool clash_ignore_fasteners = false;
    int32_t clash_mode = 0;  // 1: CAD against scan
    bool section_requested = false;
    char section_axis = 'z';
    bool section_offset_given = false;
    double section_offset = 0.0;  // as the user sees coordinates: real-world where the scene has an origin
    std::string section_dxf;
    std::string deviation;
    float deviation_range = 0.5f;
    int32_t light_preset = -1;
    std::string web_share;
    int32_t web_points = 1000000;
    std::string render_video;
    bool video_png_sequence = false;
    float video_seconds = 12.0f;
    bool video_views = false;
    std::string render_still;
    double save_after_seconds = 0.0;
    std::string save_scene;

    // Presentation, sessions and sharing, started once the scene has settled.
    bool present = false;
    bool lan_share = false;
    bool lan_loopback = false;
    std::string host_session;
    std::string join_address;
    std::string session_code;  // at most 7 characters
    std::string participant_name;
    bool wall = false;
    bool follow = false;
    bool collab_test_edits = false;

    // Rendering overrides.
    int32_t prepass_override = -1;  // -1 none, 0 off, 1 on
    int32_t aa_override = -1;       // -1 none, else 0..2
    bool no_cull = false;
    int32_t ui_theme = -1;          // -1: keep the stored theme

    // Screenshots, self-tests and the run's end.
    std::string ui_shot_path;
    std::string ui_panel_name;
    std::string select_parts;
    std::string make_sample;
    int32_t bench_frames = 0;  // 0: not armed, else at least 10
    bool bench_inside = false;
    bool walk_test = false;
    glm::vec3 walk_test_start{0.0f};
    bool possess_test = false;
    std::string possess_test_text;
    int32_t possess_mode = 0;
    std::set<std::string> self_tests;  // the value-less self-test options given
    double quit_after_seconds = 0.0;
    bool minimized = false;
    std::string reference;  // queued as the Compare reference
};

// A batch run whose outputs are all files written from the scene's records
// (the document, deviation and clash reports, section DXF, review outputs):
// it needs no picture, so the main loop draws no 3D frame for it. A still,
// a video, a web page, a screenshot, a self-test, a session or a share
// draws as before.
bool batch_draws_nothing(const LaunchOptions& o);

struct FileToOpen {
    std::string path;
    bool replace;  // only the first file replaces the scene
};

struct OptionChain {
    LaunchOptions options;
    std::vector<FileToOpen> files;
};

// args[0] is the program and is never examined.
using Args = std::vector<std::string>;

// First pass: an option that makes this a batch run: the scene save, the UI
// shot, the quit timer, a minimised start, the information options, and
// every output and self-test that ends the run once it is done.
bool has_batch_option(const Args& args);

// Second pass: the first information option, which prints and ends the run.
enum class InfoOption { None, VrCaps, BuildInfo, Help };
InfoOption first_info_option(const Args& args);

// What "--help" prints: a usage line, then every option with its values and
// what it does, one line each; no line end after the last line.
std::string command_line_help();

// An argument that begins with "--" and is no option (a misspelling, an
// "=" form, the wrong letter case); the run ends with exit code 2 before a
// window opens. An option that only lacks its values is not one: it stays a
// file to open. Values of options are never looked at.
struct UnknownOption {
    std::string argument;
    std::string closest;  // the option name nearest to it
};
std::optional<UnknownOption> first_unknown_option(const Args& args);
// "[command line] unknown option "--sav-scene"; the closest option is ..."
std::string unknown_option_message(const UnknownOption& unknown);

// The outputs of the batch chain (--clash, --deviation, --bcf,
// --sealed-archive, --issue-report, --action-register) are written with the
// scene save; one given without --save-scene ends the run with exit code 2
// before a window opens, with this one line naming it.
std::optional<std::string> save_scene_missing_message(const Args& args);

// Third pass, before the window exists.
bool wants_hidden_window(const Args& args);
float ui_scale_override_from(const Args& args);  // 0 when none

// Some argument does not begin with "-" (option values count too).
bool has_file_argument(const Args& args);

// The full chain. An argument that is no option, or an option whose values
// are missing, is a file to open. An option name is never taken as a value.
OptionChain parse_option_chain(const Args& args);

// Leading-number reads: the longest leading part that forms a number; text
// that does not begin with one reads as 0.
double leading_number(const std::string& text);
int32_t leading_integer(const std::string& text);

extern LaunchOptions launch;
