/*
 * Turns the argument list into LaunchOptions and a list of files to open, and answers questions
 * about the raw arguments. One table gives each option its number of values and the function that
 * stores them; the parser, the help text and the spelling suggestion read that table, so an entry
 * added there reaches all three. The options that print and exit live in a small list of their
 * own. What the parser does not recognise, or finds without its values, ends up among the files,
 * and first_unknown_option picks the misspelt options out of them afterwards.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>

// The functions here neither read nor fill this global; they work on the options passed in or
// return new ones.
LaunchOptions launch;

namespace {

using Values = std::span<const std::string>;

// One row of the option table. The parser calls `apply` with exactly `values` strings after
// checking that they are there, which is why the functions below read v[0] without a test.
struct OptionSpec {
    const char* name;
    // Also tells the parser how far to move on: past the option itself and this many arguments.
    int values;  // how many arguments follow the option
    std::function<void(LaunchOptions&, Values)> apply;
    const char* value_names = "";  // for --help: what follows the option
    const char* help = "";         // for --help: one line
};

// The value-less self-test options; each arms its own check.
struct SelfTestOption {
    // Serves as the option's spelling and as the key stored in LaunchOptions::self_tests, so code
    // that tests or erases a key has to spell it the same way, dashes included.
    const char* name;
    const char* help;
};
// Each row becomes a value-less entry of the option table and counts as a batch option for
// has_batch_option, with "--vr" and "--idle-test" excepted there.
const SelfTestOption self_test_options[] = {
    {"--pivot-test", "self-test: pivots"},
    {"--tree-test", "self-test: part trees"},
    {"--multi-test", "self-test: multiple selection"},
    {"--dup-test", "self-test: duplicating parts, models and clouds"},
    {"--primitive-test", "self-test: primitives built, saved and rebuilt"},
    {"--aa-test", "self-test: supersampled antialiasing"},
    {"--bbox-test", "self-test: the bounding-box override"},
    {"--input-list", "list the connected input devices"},
    {"--input-test", "self-test: input devices"},
    {"--detach-test", "self-test: detaching a part"},
    {"--spline-test", "self-test: spline uses"},
    {"--explode-test", "self-test: explodes"},
    {"--proc-test", "self-test: procedures"},
    {"--vr", "enter VR once the scene has loaded"},
    {"--vr-map-test", "self-test: the VR mapping"},
    {"--box-test", "self-test: box selection"},
    {"--size-test", "self-test: sizes and pivots"},
    {"--undo-test", "self-test: undo and redo"},
    {"--joint-test", "self-test: joints"},
    {"--light-test", "self-test: lighting"},
    {"--audio-test", "self-test: audio"},
    {"--idle-test", "self-test: an idle window stops drawing"},
    {"--gfx-test", "self-test: the graphics-card classes"},
    {"--spline-list", "list the scene's splines"},
    {"--bank-test", "self-test: banking on a spline"},
    {"--placement-sum", "self-test: placement"},
};

std::string text_of(Values v) { return v[0]; }
// Reads the first string of the view. An option with several values passes a subspan that starts
// at the one it wants.
float float_of(Values v) { return static_cast<float>(leading_number(v[0])); }

// Compares the ending letter by letter in two spellings, so "a.png" and "a.PNG" match but "a.Png"
// does not. The length is checked first because path.size() - n would wrap round for a path
// shorter than the ending.
bool is_png_path(const std::string& path) {
    auto ends = [&](const char* ext) {
        size_t n = std::char_traits<char>::length(ext);
        return path.size() >= n && path.compare(path.size() - n, n, ext) == 0;
    };
    return ends(".png") || ends(".PNG");
}

// The table is built on the first call and then stays as it is. find_option hands out pointers
// into it, so nothing may be added later: a growing vector would move its entries.
const std::vector<OptionSpec>& option_table() {
    using O = LaunchOptions;
    static const std::vector<OptionSpec> table = [] {
        std::vector<OptionSpec> t = {
            {"--issue-report", 1, [](O& o, Values v) { o.issue_report = text_of(v); },
             "PATH", "write the review issues as an HTML report (with --save-scene)"},
            {"--action-register", 1, [](O& o, Values v) { o.action_register = text_of(v); },
             "PATH", "write the review action register as CSV (with --save-scene)"},
            {"--bcf", 1, [](O& o, Values v) { o.bcf = text_of(v); },
             "PATH", "write the review issues as a BCF file (with --save-scene)"},
            {"--sealed-archive", 1, [](O& o, Values v) { o.sealed_archive = text_of(v); },
             "PATH", "write a sealed review archive (with --save-scene)"},
            {"--present", 0, [](O& o, Values) { o.present = true; },
             "", "enter presentation mode once the scene has loaded"},
            {"--clash", 1, [](O& o, Values v) { o.clash = text_of(v); },
             "PATH", "run a clash check and write its results as CSV (with --save-scene)"},
            {"--clash-clearance", 1, [](O& o, Values v) { o.clash_clearance = float_of(v), o.clash_clearance_given = true; },
             "METRES", "clearance of the clash check (0.01)"},
            {"--clash-ignore-fasteners", 0, [](O& o, Values) { o.clash_ignore_fasteners = true; },
             "", "the clash check skips fasteners"},
            {"--clash-scan", 0, [](O& o, Values) { o.clash_mode = 1; },
             "", "the clash check tests CAD against the scan"},
            // "--section" takes its optional offset itself (see parse_option_chain).
            {"--section", 1, [](O& o, Values v) {
                 o.section_requested = true;
                 // Just the first character counts, and an empty value means z.
                 o.section_axis = v[0].empty() ? 'z' : v[0][0];
                 // Forgets the offset of an earlier --section: after "--section x 2 --section y"
                 // the y section has none. The parser reads the new offset after this function has
                 // run, so the reset cannot wipe it out.
                 o.section_offset_given = false;
             },
             "AXIS [OFFSET]", "cut a section across x, y or z, optionally at an offset"},
            {"--section-dxf", 1, [](O& o, Values v) { o.section_dxf = text_of(v); },
             "PATH", "write the section as DXF"},
            {"--walk-test", 3, [](O& o, Values v) {
                 o.walk_test = true;
                 // Each subspan starts one value further on, so "1 2 3" gives x = 1, y = 2 and z =
                 // 3.
                 o.walk_test_start = {float_of(v.subspan(0)), float_of(v.subspan(1)), float_of(v.subspan(2))};
             },
             "X Y Z", "self-test: walking from the start point"},
            {"--possess-test", 1, [](O& o, Values v) {
                 o.possess_test = true;
                 o.possess_test_text = text_of(v);
             },
             "TEXT", "self-test: possessing an object"},
            {"--select-parts", 1, [](O& o, Values v) { o.select_parts = text_of(v); },
             "NAMES", "comma-separated part names to select for --ui-shot"},
            {"--no-prepass", 0, [](O& o, Values) { o.prepass_override = 0; },
             "", "draw splats without the depth prepass"},
            {"--prepass", 0, [](O& o, Values) { o.prepass_override = 1; },
             "", "draw splats with the depth prepass"},
            {"--aa", 1, [](O& o, Values v) { o.aa_override = std::clamp(leading_integer(v[0]), 0, 2); },
             "LEVEL", "antialiasing for this run: 0 off, 1 standard, 2 high"},
            {"--no-cull", 0, [](O& o, Values) { o.no_cull = true; },
             "", "draw CAD parts without back-face culling"},
            {"--bench-inside", 0, [](O& o, Values) { o.bench_inside = true; },
             "", "benchmark from inside the scene"},
            {"--bench", 1, [](O& o, Values v) { o.bench_frames = std::max(leading_integer(v[0]), 10); },
             "FRAMES", "benchmark the open scene over FRAMES frames (at least 10)"},
            {"--light-preset", 1, [](O& o, Values v) { o.light_preset = leading_integer(v[0]); },
             "N", "apply lighting preset N"},
            {"--ui-scale", 1, [](O&, Values) {},
             "FACTOR", "UI scale for this run (1.5 is 150 %)"},  // acted before the window existed
            {"--make-sample", 1, [](O& o, Values v) { o.make_sample = text_of(v); },
             "PATH", "write the sample scene to PATH"},
            {"--ui-shot", 1, [](O& o, Values v) { o.ui_shot_path = text_of(v); },
             "PATH", "photograph the window as a PNG and close"},
            {"--ui-panel", 1, [](O& o, Values v) { o.ui_panel_name = text_of(v); },
             "NAME", "panel to set up for --ui-shot (for instance help, start, hier)"},
            {"--ui-theme", 1, [](O& o, Values v) { o.ui_theme = std::clamp(leading_integer(v[0]), 0, 1); },
             "N", "theme for this run: 0 Light, 1 Dark"},
            {"--possess-mode", 1, [](O& o, Values v) { o.possess_mode = leading_integer(v[0]); },
             "N", "mode of the possess self-test"},
            {"--web-share", 1, [](O& o, Values v) { o.web_share = text_of(v); },
             "PATH", "write the scene as a self-contained web page"},
            {"--lan-share", 0, [](O& o, Values) { o.lan_share = true; },
             "", "share the scene on the local network once it has loaded"},
            {"--host-session", 1, [](O& o, Values v) { o.host_session = text_of(v); },
             "NAME", "host a collaboration session under NAME"},
            {"--join", 1, [](O& o, Values v) { o.join_address = text_of(v); },
             "ADDRESS", "join the collaboration session at ADDRESS"},
            {"--session-code", 1, [](O& o, Values v) { o.session_code = v[0].substr(0, 7); },
             "CODE", "the session code for --join (7 characters)"},
            {"--name", 1, [](O& o, Values v) { o.participant_name = text_of(v); },
             "NAME", "your name in a collaboration session"},
            {"--wall", 0, [](O& o, Values) { o.wall = true; },
             "", "act as the wall display of a session"},
            {"--follow", 0, [](O& o, Values) { o.follow = true; },
             "", "follow the presenter's view in a session"},
            {"--collab-test-edits", 0, [](O& o, Values) { o.collab_test_edits = true; },
             "", "self-test: edits in a collaboration session"},
            {"--save-after", 1, [](O& o, Values v) { o.save_after_seconds = leading_number(v[0]); },
             "SECONDS", "the outputs and --save-scene wait until SECONDS after start-up"},
            {"--lan-loopback", 0, [](O& o, Values) { o.lan_loopback = true; },
             "", "the share server and session host listen on 127.0.0.1 only"},
            {"--quit-after", 1, [](O& o, Values v) { o.quit_after_seconds = leading_number(v[0]); },
             "SECONDS", "close the window SECONDS after start-up"},
            {"--web-points", 1, [](O& o, Values v) { o.web_points = leading_integer(v[0]); },
             "N", "point limit of the web page (1000000)"},
            {"--render-video", 1, [](O& o, Values v) {
                 o.render_video = text_of(v);
                 // Derived from the path on each use, so when the option is given twice, path and
                 // format both come from the last one.
                 o.video_png_sequence = is_png_path(o.render_video);
             },
             "PATH", "render a video: MP4, or a PNG sequence for a .png path"},
            {"--video-seconds", 1, [](O& o, Values v) { o.video_seconds = float_of(v); },
             "SECONDS", "length of the video (12)"},
            {"--video-views", 0, [](O& o, Values) { o.video_views = true; },
             "", "the video travels through the saved views"},
            {"--render-still", 1, [](O& o, Values v) { o.render_still = text_of(v); },
             "PATH", "render a still image"},
            {"--deviation", 1, [](O& o, Values v) { o.deviation = text_of(v); },
             "PATH", "write the deviation of the scan from the CAD as CSV (with --save-scene)"},
            {"--deviation-range", 1, [](O& o, Values v) { o.deviation_range = float_of(v); },
             "METRES", "colour range of the deviation (0.5)"},
            {"--save-scene", 1, [](O& o, Values v) { o.save_scene = text_of(v); },
             "PATH", "write the outputs asked for and the scene to PATH, then close"},
            {"--minimized", 0, [](O& o, Values) { o.minimized = true; },
             "", "start with the window minimised"},
            {"--reference", 1, [](O& o, Values v) { o.reference = text_of(v); },
             "PATH", "open PATH as the Compare reference"},
        };
        // The self-tests share one behaviour, putting their own name into the set, so their
        // entries are generated. Each lambda keeps its own copy of the name.
        for (const SelfTestOption& test : self_test_options) {
            std::string n = test.name;
            t.push_back({test.name, 0, [n](O& o, Values) { o.self_tests.insert(n); }, "", test.help});
        }
        return t;
    }();
    return table;
}

// The whole argument has to match; there are no abbreviations and no "--name=value" form. The
// result is null for anything else, and otherwise a pointer that stays valid, since the table is
// static.
const OptionSpec* find_option(const std::string& arg) {
    for (const OptionSpec& spec : option_table())
        if (arg == spec.name) return &spec;
    return nullptr;
}

// The options that print and end the run before anything else.
struct InfoOptionSpec {
    // These options are not in the option table, so the parser puts them among the files.
    // first_unknown_option has to let them pass through is_info_option, or "--help" would be
    // reported as unknown.
    const char* name;
    const char* help;
};
const InfoOptionSpec info_options[] = {
    {"--help", "print this list and exit"},
    {"--build-info", "print the version and exit"},
    {"--vr-caps", "print what the VR runtime offers and exit"},
};

bool is_info_option(const std::string& arg) {
    for (const InfoOptionSpec& info : info_options)
        if (arg == info.name) return true;
    return false;
}

// The edits (insert, delete, replace, swap two neighbours) that turn a into b.
size_t edit_distance(const std::string& a, const std::string& b) {
    // d[i][j] is the cost of turning the first i characters of a into the first j of b. The extra
    // row and column stand for the empty beginning, so empty strings need no special case.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    // Turning i characters into nothing takes i deletions; the next line is the mirror image, j
    // insertions.
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            // The cheapest of three ways: drop a character of a, add one of b, or pair the two,
            // which is free when they are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two swapped neighbours cost 1 instead of two replacements. For "--bfc" and "--bcf"
            // the last two letters match crosswise, so the result is d[3][3] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The option name nearest to a misspelt one; the earlier in the table wins a tie.
std::string closest_option_name(const std::string& arg) {
    std::string best;
    // Starts at the largest value so that the first name is accepted whatever its distance. There
    // is no upper limit, so even an argument unlike every option gets a suggestion.
    size_t best_distance = SIZE_MAX;
    auto consider = [&](const char* name) {
        const size_t d = edit_distance(arg, name);
        // Strictly smaller, so a later name at the same distance does not replace an earlier one.
        // The info options are tried last and lose a tie with the table.
        if (d < best_distance) {
            best_distance = d;
            best = name;
        }
    };
    for (const OptionSpec& spec : option_table()) consider(spec.name);
    for (const InfoOptionSpec& info : info_options) consider(info.name);
    return best;
}

bool looks_like_offset(const std::string& arg) {
    // Known options are ruled out first, because they begin with '-' just as a negative offset
    // does: "--bcf" after "--section y" is the next option, while "-0.5" and ".5" are offsets.
    if (arg.empty() || find_option(arg)) return false;
    char c = arg[0];
    return (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

// Reads the number at the start of the text and ignores what follows: "12.5abc" gives 12.5. Text
// without a number gives 0, and so do "nan", "inf" and a value too large for a double, so callers
// get a finite number in each case.
double leading_number(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(begin, &end);
    // strtod leaves `end` at the start when it could read nothing.
    if (end == begin || !std::isfinite(v)) return 0.0;
    return v;
}

// Works in base 10 and stops at the first character that does not fit: "12px" gives 12, "2.9"
// gives 2 and text without digits gives 0.
int32_t leading_integer(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(begin, &end, 10);
    if (end == begin) return 0;
    // strtoll stops at the limits of long long on overflow, and the clamp then narrows the value:
    // "99999999999" becomes 2147483647 instead of wrapping to some other number.
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// True for a run that saves the scene and asks for nothing that shows, renders, shares or tests.
// Outputs such as the clash or deviation CSV are not listed and leave it true. An option that
// needs drawing has to be added here, or a run using it would count as one that draws nothing.
// bench_frames can stand for its option because --bench stores at least 10.
bool batch_draws_nothing(const LaunchOptions& o) {
    return !o.save_scene.empty() && o.web_share.empty() && o.render_video.empty() && o.render_still.empty() &&
           !o.present && !o.lan_share && o.host_session.empty() && o.join_address.empty() && !o.wall && !o.follow &&
           !o.collab_test_edits && o.ui_shot_path.empty() && o.ui_panel_name.empty() && o.make_sample.empty() &&
           o.bench_frames == 0 && !o.walk_test && !o.possess_test && o.self_tests.empty();
}

// Compares the raw arguments with a list kept by hand, so an option added to the table does not
// count as batch work until it is named here. New self-tests do count at once, as their own table
// is searched too.
bool has_batch_option(const Args& args) {
    // "--help" is one too, so that its answer goes where the caller sent the output.
    static const char* const batch[] = {"--save-scene", "--ui-shot", "--minimized", "--quit-after",
                                        "--vr-caps",    "--build-info", "--help",
                                        // Work that ends the run when it is done.
                                        "--render-still", "--render-video", "--web-share", "--make-sample",
                                        "--bench", "--section-dxf", "--walk-test", "--possess-test"};
    for (size_t i = 1; i < args.size(); ++i) {
        for (const char* b : batch)
            if (args[i] == b) return true;
        // Every self-test but the idle check, which measures a desktop
        // window; entering the headset is no self-test.
        for (const SelfTestOption& test : self_test_options)
            if (args[i] == test.name && args[i] != "--vr" && args[i] != "--idle-test") return true;
    }
    return false;
}

// The order on the command line decides: "--help --vr-caps" answers with the help. The other
// arguments may stand before or after.
InfoOption first_info_option(const Args& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--vr-caps") return InfoOption::VrCaps;
        if (args[i] == "--build-info") return InfoOption::BuildInfo;
        if (args[i] == "--help") return InfoOption::Help;
    }
    return InfoOption::None;
}

std::string command_line_help() {
    struct Line {
        std::string left, help;
    };
    // The lines are collected before any text is made, because the help column can start only when
    // the longest left part is known.
    std::vector<Line> lines;
    for (const InfoOptionSpec& info : info_options) lines.push_back({info.name, info.help});
    for (const OptionSpec& spec : option_table()) {
        std::string left = spec.name;
        // Value-less options carry an empty string here, and they get no trailing blank.
        if (*spec.value_names) left += std::string(" ") + spec.value_names;
        lines.push_back({left, spec.help});
    }
    size_t width = 0;
    for (const Line& l : lines) width = std::max(width, l.left.size());
    std::string text =
        "Usage: korvan [FILE ...] [OPTION ...]\n"
        "Opens the files named: the first replaces the scene, the others are added to it.\n"
        "Options:\n";
    // width is the largest left part, so the subtraction cannot go below 2. With a width of 20, a
    // left part of 6 characters gets 16 blanks and its help starts in the common column.
    for (const Line& l : lines) text += "  " + l.left + std::string(width + 2 - l.left.size(), ' ') + l.help + "\n";
    text.pop_back();  // the caller ends the last line
    return text;
}

// Looks through what the parser left as files, so an argument already taken as an option's value
// is not reported. Arguments that do not begin with two dashes count as files. The first misspelt
// option ends the search: "--bfc" is answered with "--bcf".
std::optional<UnknownOption> first_unknown_option(const Args& args) {
    for (const FileToOpen& f : parse_option_chain(args).files) {
        const std::string& arg = f.path;
        // An option that only lacks its values stays a file to open, as before.
        if (arg.rfind("--", 0) != 0 || find_option(arg) || is_info_option(arg)) continue;
        return UnknownOption{arg, closest_option_name(arg)};
    }
    return std::nullopt;
}

std::string unknown_option_message(const UnknownOption& u) {
    return "[command line] unknown option \"" + u.argument + "\"; the closest option is \"" + u.closest +
           "\" (korvan --help lists them all)";
}

// Parses the arguments in full instead of searching them, so that a path is not mistaken for an
// option. The result is empty when --save-scene is there or when no output needs it.
std::optional<std::string> save_scene_missing_message(const Args& args) {
    const LaunchOptions o = parse_option_chain(args).options;
    if (!o.save_scene.empty()) return std::nullopt;
    // The pointers refer to the local `o`, which lives as long as the loop. The order of this list
    // decides which option is named: with both --bcf and --clash given, the message speaks of
    // --clash.
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--clash", &o.clash},   {"--deviation", &o.deviation},           {"--bcf", &o.bcf},
        {"--sealed-archive", &o.sealed_archive}, {"--issue-report", &o.issue_report},
        {"--action-register", &o.action_register}};
    for (const auto& [option, path] : outputs)
        if (!path->empty())
            return "[command line] " + std::string(option) +
                   " is written with the scene: add --save-scene PATH (nothing was written)";
    return std::nullopt;
}

bool wants_hidden_window(const Args& args) {
    // The search skips the program name; the min keeps the starting point inside the range when
    // the list is empty.
    return std::find(args.begin() + std::min<size_t>(1, args.size()), args.end(), "--ui-shot") != args.end();
}

// Reads the factor straight from the arguments, since the table's entry for --ui-scale stores
// nothing and is there so that the parser steps over the value. 0 means that no factor was given,
// and the last of several wins.
float ui_scale_override_from(const Args& args) {
    float scale = 0.0f;
    // Stops one short of the end, so args[i + 1] exists and a final "--ui-scale" without a value
    // is passed over.
    for (size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--ui-scale") scale = static_cast<float>(leading_number(args[i + 1]));
    return scale;
}

bool has_file_argument(const Args& args) {
    // An empty argument counts as a file, and testing for it first keeps [0] from being read as
    // the first character of an empty string.
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i].empty() || args[i][0] != '-') return true;
    return false;
}

// Walks the arguments from left to right, skipping the program name. Each round takes one file, or
// one option with its values, and moves i on by at least one, so the loop ends. A repeated option
// overwrites the earlier value, while self-tests add up in their set.
OptionChain parse_option_chain(const Args& args) {
    OptionChain chain;
    size_t i = 1;
    while (i < args.size()) {
        const std::string& arg = args[i];
        const OptionSpec* spec = find_option(arg);
        // For "korvan --walk-test 1 2" this is 1 + 3 < 4, which is false: one of the three values
        // is missing. An option without values passes whenever it is found.
        bool values_present = spec && i + spec->values < args.size();
        // A known option is not accepted as a value. In "--clash --bcf b.bcf" the first option
        // therefore lacks its path and goes to the files, while --bcf is still read with its own.
        // Negative numbers pass, as they are not names in the table.
        for (int k = 1; values_present && spec && k <= spec->values; ++k)
            if (find_option(args[i + k])) values_present = false;
        if (!spec || !values_present) {
            // The flag is true for the first entry alone; the list is asked whether it is empty
            // before the entry goes in. Advancing by one lets the arguments after an incomplete
            // option be looked at in their own right.
            chain.files.push_back({arg, chain.files.empty()});
            ++i;
            continue;
        }
        // The view refers to the caller's strings and lasts for this call, so the functions store
        // copies. With no values it is an empty view, which is still valid when the option is the
        // last argument.
        spec->apply(chain.options, Values(args).subspan(i + 1, spec->values));
        // Has to come before the offset check, which expects i at the argument after the axis. In
        // "--section y 0.5" i goes from 1 to 3, finds 0.5 there and moves on to 4.
        i += 1 + spec->values;
        // Without a fitting number the argument stays for the next round, so "--section y
        // model.ply" still opens the file.
        if (arg == "--section" && i < args.size() && looks_like_offset(args[i])) {
            chain.options.section_offset = leading_number(args[i]);
            chain.options.section_offset_given = true;
            ++i;
        }
    }
    return chain;
}
