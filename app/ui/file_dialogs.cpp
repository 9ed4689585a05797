#include "app/ui/file_dialogs.h"

#include <deque>
#include <filesystem>


#include "app/ui/file_browser.h"
#include "platform/desktop_open.h"
#include "platform/log.h"
#include "platform/paths.h"

bool modal_dialog_open = false;

namespace {

struct ScriptedAnswers {
    bool loaded = false;   // the environment was read
    bool active = false;   // answers come from the script, not from a person
    std::deque<std::string> answers;
};
ScriptedAnswers scripted;

void load_scripted_from_environment() {
    if (scripted.loaded) return;
    scripted.loaded = true;
    if (!env_is_set("KORVAN_DIALOG_ANSWERS")) return;
    scripted.active = true;
    std::string text = env_text("KORVAN_DIALOG_ANSWERS");
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        scripted.answers.push_back(line);
        start = end + 1;
    }
    // "a\n" means one answer, not an answer and a cancel.
    if (!text.empty() && text.back() == '\n') scripted.answers.pop_back();
}

std::vector<FileFilter> filters(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<FileFilter> out;
    for (const auto& [label, patterns] : list) out.push_back({label, split_patterns(patterns)});
    return out;
}

FileDialogSpec open_spec(const std::string& title, std::vector<FileFilter> f) {
    FileDialogSpec s;
    s.title = title;
    s.filters = std::move(f);
    return s;
}

FileDialogSpec save_spec(const std::string& title, std::vector<FileFilter> f, const std::string& ext,
                         const std::string& initial) {
    FileDialogSpec s;
    s.save = true;
    s.title = title;
    s.filters = std::move(f);
    s.default_extension = ext;
    s.initial_name = cut_initial_name(initial);
    return s;
}

std::string ask(const FileDialogSpec& spec) {
    load_scripted_from_environment();
    if (scripted.active) {
        std::string answer;
        if (!scripted.answers.empty()) {
            answer = scripted.answers.front();
            scripted.answers.pop_front();
        }
        log_line("[dialog] " + spec.title + ": scripted answer \"" + answer + "\"");
        return answer;
    }
    std::string path;
    switch (run_zenity_dialog(spec, path)) {
        case DialogOutcome::Chosen: return path;
        case DialogOutcome::Cancelled: return {};
        case DialogOutcome::Unavailable: break;
    }
    // The browser draws frames with a UI context of its own, so it opens
    // from inside a frame of the program's as well.
    return run_file_browser(spec);
}

}  // namespace

void set_scripted_dialog_answers(const std::vector<std::string>& answers) {
    scripted.loaded = true;
    scripted.active = true;
    scripted.answers.assign(answers.begin(), answers.end());
}

void clear_scripted_dialog_answers() {
    scripted.loaded = true;
    scripted.active = false;
    scripted.answers.clear();
}

std::string with_default_extension(const std::string& path, const std::string& extension) {
    if (path.empty() || extension.empty()) return path;
    std::filesystem::path p(path);
    if (!p.has_filename() || p.has_extension()) return path;
    return path + "." + extension;
}

std::string cut_initial_name(const std::string& name) {
    if (name.size() <= 259) return name;
    size_t n = 259;
    // Back off continuation bytes (10xxxxxx) so no character is split.
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return name.substr(0, n);
}

std::string run_file_dialog(const FileDialogSpec& spec) {
    modal_dialog_open = true;
    std::string path = ask(spec);
    modal_dialog_open = false;
    return spec.save ? with_default_extension(path, spec.default_extension) : path;
}

std::string open_any_dialog() {
    return run_file_dialog(open_spec(
        "Open splats, point cloud or CAD",
        filters({{"All supported",
                  "*.korvan;*.ply;*.e57;*.las;*.laz;*.pts;*.xyz;*.txt;*.csv;*.glb;*.gltf;*.fbx;*.obj;*.stl;*.step;*.stp;"
                  "*.holvanic"},
                 {"KORVAN scene", "*.korvan"},
                 {"Gaussian splats / PLY", "*.ply"},
                 {"Point clouds", "*.e57;*.las;*.laz;*.pts;*.xyz;*.txt;*.csv;*.ply"},
                 {"CAD / mesh", "*.step;*.stp;*.fbx;*.obj;*.stl;*.glb;*.gltf;*.holvanic"},
                 {"All Files", "*.*"}})));
}

std::string open_sound_dialog() {
    return run_file_dialog(
        open_spec("Add a sound clip", filters({{"Audio Files", "*.mp3;*.wav;*.wma;*.aac;*.m4a"}, {"All Files", "*.*"}})));
}

std::string open_image_dialog(const std::string& title) {
    return run_file_dialog(
        open_spec(title, filters({{"Image Files", "*.png;*.jpg;*.jpeg;*.tif;*.tiff"}, {"All Files", "*.*"}})));
}

std::string open_gravity_plane_dialog() {
    return run_file_dialog(open_spec("Open Gravity Plane JSON", filters({{"JSON Files", "*.json"}, {"All Files", "*.*"}})));
}

std::string save_scene_dialog() {
    return run_file_dialog(save_spec("Save Scene", filters({{"KORVAN scene", "*.korvan"}, {"All Files", "*.*"}}), "korvan", ""));
}
std::string save_action_register_dialog() {
    return run_file_dialog(save_spec("Export Action Register", filters({{"CSV", "*.csv"}, {"All Files", "*.*"}}), "csv",
                                     "action_register.csv"));
}
std::string save_review_archive_dialog() {
    return run_file_dialog(save_spec("Export Sealed Review Archive", filters({{"ZIP", "*.zip"}, {"All Files", "*.*"}}),
                                     "zip", "review_archive.zip"));
}
std::string save_bcf_dialog() {
    return run_file_dialog(
        save_spec("Export BCF", filters({{"BCF", "*.bcf"}, {"All Files", "*.*"}}), "bcf", "design_review.bcf"));
}
std::string save_review_report_dialog() {
    return run_file_dialog(save_spec("Export Review Report", filters({{"HTML report", "*.html"}, {"All Files", "*.*"}}),
                                     "html", "design_review.html"));
}
std::string save_deviation_csv_dialog(const std::string& title) {
    return run_file_dialog(save_spec(title, filters({{"CSV", "*.csv"}, {"All Files", "*.*"}}), "csv", "deviation.csv"));
}
std::string save_dxf_dialog() {
    return run_file_dialog(save_spec("Export DXF", filters({{"DXF Files", "*.dxf"}, {"All Files", "*.*"}}), "dxf", ""));
}
std::string save_fbx_dialog() {
    return run_file_dialog(
        save_spec("Export Textured Mesh (FBX)", filters({{"FBX Mesh", "*.fbx"}, {"All Files", "*.*"}}), "fbx", ""));
}
std::string save_ply_dialog() {
    return run_file_dialog(save_spec("Export Filtered PLY", filters({{"PLY Files", "*.ply"}, {"All Files", "*.*"}}), "ply", ""));
}
std::string save_pts_dialog() {
    return run_file_dialog(
        save_spec("Export PTS Point Cloud", filters({{"PTS Point Cloud", "*.pts"}, {"All Files", "*.*"}}), "pts", ""));
}
std::string save_geotiff_dialog(const std::string& title) {
    return run_file_dialog(save_spec(title, filters({{"GeoTIFF Files", "*.tif;*.tiff"}, {"All Files", "*.*"}}), "tif", ""));
}
std::string save_text_dialog(const std::string& title) {
    return run_file_dialog(save_spec(title, filters({{"Text Files", "*.txt"}, {"All Files", "*.*"}}), "txt", ""));
}

std::string save_file_dialog(const std::vector<FileFilter>& f, const std::string& default_extension,
                             const std::string& title, const std::string& initial_name) {
    return run_file_dialog(save_spec(title, f, default_extension, initial_name));
}

void open_in_shell(const std::string& path) { open_with_desktop(path); }
