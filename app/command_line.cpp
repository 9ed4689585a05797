#include "app/command_line.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <span>

LaunchOptions launch;

namespace {

using Values = std::span<const std::string>;

struct OptionSpec {
    const char* name;
    int values;  // how many arguments follow the option
    std::function<void(LaunchOptions&, Values)> apply;
};

// The value-less self-test options; each arms its own check.
const char* const self_test_options[] = {
    "--pivot-test", "--tree-test", "--multi-test", "--dup-test", "--primitive-test",
    "--aa-test", "--bbox-test", "--input-list", "--input-test", "--detach-test",
    "--spline-test", "--explode-test", "--proc-test", "--vr", "--vr-map-test",
    "--box-test", "--size-test", "--undo-test", "--joint-test", "--light-test",
    "--audio-test", "--idle-test", "--gfx-test", "--spline-list", "--bank-test",
    "--placement-sum",
};

std::string text_of(Values v) { return v[0]; }
float float_of(Values v) { return static_cast<float>(leading_number(v[0])); }

bool is_png_path(const std::string& path) {
    auto ends = [&](const char* ext) {
        size_t n = std::char_traits<char>::length(ext);
        return path.size() >= n && path.compare(path.size() - n, n, ext) == 0;
    };
    return ends(".png") || ends(".PNG");
}

const std::vector<OptionSpec>& option_table() {
    using O = LaunchOptions;
    static const std::vector<OptionSpec> table = [] {
        std::vector<OptionSpec> t = {
            {"--issue-report", 1, [](O& o, Values v) { o.issue_report = text_of(v); }},
            {"--action-register", 1, [](O& o, Values v) { o.action_register = text_of(v); }},
            {"--bcf", 1, [](O& o, Values v) { o.bcf = text_of(v); }},
            {"--sealed-archive", 1, [](O& o, Values v) { o.sealed_archive = text_of(v); }},
            {"--present", 0, [](O& o, Values) { o.present = true; }},
            {"--clash", 1, [](O& o, Values v) { o.clash = text_of(v); }},
            {"--clash-clearance", 1, [](O& o, Values v) { o.clash_clearance = float_of(v); }},
            {"--clash-ignore-fasteners", 0, [](O& o, Values) { o.clash_ignore_fasteners = true; }},
            {"--clash-scan", 0, [](O& o, Values) { o.clash_mode = 1; }},
            // "--section" takes its optional offset itself (see parse_option_chain).
            {"--section", 1, [](O& o, Values v) {
                 o.section_requested = true;
                 o.section_axis = v[0].empty() ? 'z' : v[0][0];
                 o.section_offset_given = false;
             }},
            {"--section-dxf", 1, [](O& o, Values v) { o.section_dxf = text_of(v); }},
            {"--walk-test", 3, [](O& o, Values v) {
                 o.walk_test = true;
                 o.walk_test_start = {float_of(v.subspan(0)), float_of(v.subspan(1)), float_of(v.subspan(2))};
             }},
            {"--possess-test", 1, [](O& o, Values v) {
                 o.possess_test = true;
                 o.possess_test_text = text_of(v);
             }},
            {"--select-parts", 1, [](O& o, Values v) { o.select_parts = text_of(v); }},
            {"--no-prepass", 0, [](O& o, Values) { o.prepass_override = 0; }},
            {"--prepass", 0, [](O& o, Values) { o.prepass_override = 1; }},
            {"--aa", 1, [](O& o, Values v) { o.aa_override = std::clamp(leading_integer(v[0]), 0, 2); }},
            {"--no-cull", 0, [](O& o, Values) { o.no_cull = true; }},
            {"--bench-inside", 0, [](O& o, Values) { o.bench_inside = true; }},
            {"--bench", 1, [](O& o, Values v) { o.bench_frames = std::max(leading_integer(v[0]), 10); }},
            {"--light-preset", 1, [](O& o, Values v) { o.light_preset = leading_integer(v[0]); }},
            {"--ui-scale", 1, [](O&, Values) {}},  // acted before the window existed
            {"--make-sample", 1, [](O& o, Values v) { o.make_sample = text_of(v); }},
            {"--ui-shot", 1, [](O& o, Values v) { o.ui_shot_path = text_of(v); }},
            {"--ui-panel", 1, [](O& o, Values v) { o.ui_panel_name = text_of(v); }},
            {"--ui-theme", 1, [](O& o, Values v) { o.ui_theme = std::clamp(leading_integer(v[0]), 0, 1); }},
            {"--possess-mode", 1, [](O& o, Values v) { o.possess_mode = leading_integer(v[0]); }},
            {"--web-share", 1, [](O& o, Values v) { o.web_share = text_of(v); }},
            {"--lan-share", 0, [](O& o, Values) { o.lan_share = true; }},
            {"--host-session", 1, [](O& o, Values v) { o.host_session = text_of(v); }},
            {"--join", 1, [](O& o, Values v) { o.join_address = text_of(v); }},
            {"--session-code", 1, [](O& o, Values v) { o.session_code = v[0].substr(0, 7); }},
            {"--name", 1, [](O& o, Values v) { o.participant_name = text_of(v); }},
            {"--wall", 0, [](O& o, Values) { o.wall = true; }},
            {"--follow", 0, [](O& o, Values) { o.follow = true; }},
            {"--collab-test-edits", 0, [](O& o, Values) { o.collab_test_edits = true; }},
            {"--save-after", 1, [](O& o, Values v) { o.save_after_seconds = leading_number(v[0]); }},
            {"--lan-loopback", 0, [](O& o, Values) { o.lan_loopback = true; }},
            {"--quit-after", 1, [](O& o, Values v) { o.quit_after_seconds = leading_number(v[0]); }},
            {"--web-points", 1, [](O& o, Values v) { o.web_points = leading_integer(v[0]); }},
            {"--render-video", 1, [](O& o, Values v) {
                 o.render_video = text_of(v);
                 o.video_png_sequence = is_png_path(o.render_video);
             }},
            {"--video-seconds", 1, [](O& o, Values v) { o.video_seconds = float_of(v); }},
            {"--video-views", 0, [](O& o, Values) { o.video_views = true; }},
            {"--render-still", 1, [](O& o, Values v) { o.render_still = text_of(v); }},
            {"--deviation", 1, [](O& o, Values v) { o.deviation = text_of(v); }},
            {"--deviation-range", 1, [](O& o, Values v) { o.deviation_range = float_of(v); }},
            {"--save-scene", 1, [](O& o, Values v) { o.save_scene = text_of(v); }},
            {"--minimized", 0, [](O& o, Values) { o.minimized = true; }},
            {"--reference", 1, [](O& o, Values v) { o.reference = text_of(v); }},
        };
        for (const char* name : self_test_options) {
            std::string n = name;
            t.push_back({name, 0, [n](O& o, Values) { o.self_tests.insert(n); }});
        }
        return t;
    }();
    return table;
}

const OptionSpec* find_option(const std::string& arg) {
    for (const OptionSpec& spec : option_table())
        if (arg == spec.name) return &spec;
    return nullptr;
}

bool looks_like_offset(const std::string& arg) {
    if (arg.empty() || find_option(arg)) return false;
    char c = arg[0];
    return (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

double leading_number(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(v)) return 0.0;
    return v;
}

int32_t leading_integer(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(begin, &end, 10);
    if (end == begin) return 0;
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

bool has_batch_option(const Args& args) {
    static const char* const batch[] = {"--save-scene", "--ui-shot", "--minimized",
                                        "--quit-after", "--vr-caps", "--build-info"};
    for (size_t i = 1; i < args.size(); ++i)
        for (const char* b : batch)
            if (args[i] == b) return true;
    return false;
}

InfoOption first_info_option(const Args& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--vr-caps") return InfoOption::VrCaps;
        if (args[i] == "--build-info") return InfoOption::BuildInfo;
    }
    return InfoOption::None;
}

bool wants_hidden_window(const Args& args) {
    return std::find(args.begin() + std::min<size_t>(1, args.size()), args.end(), "--ui-shot") != args.end();
}

float ui_scale_override_from(const Args& args) {
    float scale = 0.0f;
    for (size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--ui-scale") scale = static_cast<float>(leading_number(args[i + 1]));
    return scale;
}

bool has_file_argument(const Args& args) {
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i].empty() || args[i][0] != '-') return true;
    return false;
}

OptionChain parse_option_chain(const Args& args) {
    OptionChain chain;
    size_t i = 1;
    while (i < args.size()) {
        const std::string& arg = args[i];
        const OptionSpec* spec = find_option(arg);
        bool values_present = spec && i + spec->values < args.size();
        for (int k = 1; values_present && spec && k <= spec->values; ++k)
            if (find_option(args[i + k])) values_present = false;
        if (!spec || !values_present) {
            chain.files.push_back({arg, chain.files.empty()});
            ++i;
            continue;
        }
        spec->apply(chain.options, Values(args).subspan(i + 1, spec->values));
        i += 1 + spec->values;
        if (arg == "--section" && i < args.size() && looks_like_offset(args[i])) {
            chain.options.section_offset = static_cast<float>(leading_number(args[i]));
            chain.options.section_offset_given = true;
            ++i;
        }
    }
    return chain;
}
