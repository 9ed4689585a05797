#include <cctype>
#include <filesystem>

#include "document/document.h"
#include "document/scene_reader.h"
#include "document/shell_hooks.h"
#include "import/import.h"
#include "media/lighting.h"
#include "present/saved_views.h"
#include "render/backdrop.h"
#include "scene/scene.h"
#include "survey/georef_json.h"

DocumentShellHooks document_shell_hooks;

bool is_scene_document_path(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = char(std::tolower((unsigned char)c));  // byte by byte: SITE.KORVAN too
    return ext == ".korvan";
}

void open_file(const std::string& path, bool replace) {
    if (is_scene_document_path(path) && !replace && scene_has_unsaved_changes()) {
        // A document always replaces the scene, so "Add to scene" with one
        // must ask about unsaved work exactly as Open does.
        request_open_file(path);
        return;
    }
    if (document_shell_hooks.add_recent_file) document_shell_hooks.add_recent_file(path);
    if (document_shell_hooks.hide_start_page) document_shell_hooks.hide_start_page();
    hide_empty_scene_backdrop();
    if (is_scene_document_path(path)) {
        load_scene_file(path);
        return;
    }
    if (replace) {
        scene_path.clear();
        // The scene no longer comes from a document: what was kept of it
        // (entries of missing files, sections this build does not read)
        // must not be written into the next one.
        missing_scene_entries.clear();
        kept_scene_keys = nlohmann::json::object();
        clear_saved_views();  // the views belonged to the scene being replaced
        scene_lighting_from_json(nlohmann::json());  // so did its lighting and spotlights
        // and its calibration and georeference, which the new scan's frame does not share
        metres_per_unit = 1.0f;
        georeference_from_json(nlohmann::json());
    }
    queue_import(import_manager, path, replace, -1, 0);
}

void request_open_file(const std::string& path) {
    if (path.empty()) return;
    if (!scene_has_unsaved_changes()) {
        open_file(path, true);
        return;
    }
    if (document_shell_hooks.ask_before_replacing) document_shell_hooks.ask_before_replacing(path);
}
