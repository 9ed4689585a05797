#include "document/scene_writer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include "analysis/analysis.h"
#include "document/document.h"
#include "document/file_reference.h"
#include "document/json_forms.h"
#include "document/mesh_entry.h"
#include "document/scene_reader.h"
#include "document/sections.h"
#include "document/staged_files.h"
#include "document/shell_hooks.h"
#include "document/sidecars.h"
#include "import/splat_writers.h"
#include "platform/log.h"
#include "platform/replace_file.h"
#include "platform/status_message.h"
#include "render/splat_renderer.h"
#include "scene/cloud_transform.h"
#include "scene/point_masks.h"
#include "scene/scene.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string file_name_of(const std::string& path) { return fs::path(path).filename().string(); }

// Whether the cloud's current file still holds exactly what the scene shows.
bool cloud_file_is_current(const SceneCloud& c, const PointMask& deleted) {
    if (c.splatsTransformed) return false;
    if (c.sidecar && c.sidecarGeneration == int32_t(edit_generation)) return true;
    return !any_deleted_in_range(deleted, c.firstSplat, c.firstSplat + c.splatCount);
}

// Two clouds whose names give one safe name would share a sidecar; later
// ones get " (2)", " (3)", ... Compared case-blind because Windows file
// names are.
std::string unique_sidecar_name(const std::string& cloud_name, std::set<std::string>& used) {
    const std::string base = sanitize_file_name(cloud_name);
    for (int n = 1;; ++n) {
        std::string name = n == 1 ? base : base + " (" + std::to_string(n) + ")";
        std::string key = name;
        for (char& ch : key) ch = char(std::tolower((unsigned char)ch));
        if (used.insert(key).second) return name + ".ply";
    }
}

// A kept entry of a missing file, its relative "path" made relative to the
// folder this document is written to.
json moved_missing_entry(const json& entry, const std::string& folder) {
    json e = entry;
    const json& path = json_member(entry, "path");
    if (path.is_string() && !scene_folder.empty() && fs::path(scene_folder) != fs::path(folder)) {
        const fs::path old_place = (fs::path(scene_folder) / path.get<std::string>()).lexically_normal();
        json ref = file_reference_to_json(old_place.string(), folder);
        e["path"] = ref["path"];
        if (!e.contains("absPath")) e["absPath"] = ref["absPath"];
    }
    return e;
}

}  // namespace

std::string sidecars_written_text(const std::vector<PlannedSidecar>& sidecars, const std::string& target) {
    const size_t n = sidecars.size();
    std::string text = std::to_string(n) + " cloud file" + (n >= 2 ? "s" : "") + " written";
    if (n == 0) return text;
    // Where the points now are, relative to the document, and why the
    // document no longer refers to the scan's own file.
    const fs::path folder = fs::path(target).parent_path();
    const std::string where = fs::path(sidecars[0].path).lexically_relative(folder).generic_string();
    const bool moved = std::any_of(sidecars.begin(), sidecars.end(), [](const PlannedSidecar& s) { return s.moved; });
    const std::string why = moved ? "were moved in korvan" : "were deleted in korvan";
    if (n == 1) {
        const SceneCloud& c = scene_clouds[sidecars[0].cloud];
        return text + ": " + (moved ? "the points of " : "points of ") + c.name + " " + why + ", so the cloud is saved as " +
               where;
    }
    return text + " into " + fs::path(where).parent_path().generic_string() + ": points of these clouds " + why;
}

std::string document_text(const json& document) {
    // ensure_ascii false keeps UTF-8 bytes; replace turns invalid bytes from
    // an odd file name into U+FFFD instead of failing the save.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool build_scene_document(const std::string& target, bool copy, DocumentBuild& out) {
    const fs::path target_path(target);
    const std::string folder = target_path.parent_path().string();
    const fs::path data_folder = target_path.parent_path() / (target_path.stem().string() + "_data");
    SectionContext ctx;
    ctx.document_folder = folder;
    ctx.copy = copy;

    json doc = json::object();
    doc["format"] = "korvan-scene";
    doc["version"] = 2;
    doc["app"] = kDocumentApp;

    const SplatSet& store = main_splat_renderer.store;
    // Sidecars that stay as they are keep their names, so that a new one for
    // another cloud never takes them, whatever the list order.
    std::vector<bool> current(scene_clouds.size());
    std::set<std::string> used_names;
    for (size_t i = 0; i < scene_clouds.size(); ++i) {
        const SceneCloud& c = scene_clouds[i];
        current[i] = cloud_file_is_current(c, deleted_point_mask);
        if (current[i] && c.sidecar) {
            std::string key = fs::path(c.source).stem().string();
            for (char& ch : key) ch = char(std::tolower((unsigned char)ch));
            used_names.insert(key);
        }
    }
    json clouds = json::array();
    for (size_t i = 0; i < scene_clouds.size(); ++i) {
        const SceneCloud& c = scene_clouds[i];
        std::string file = c.source;
        bool sidecar = c.sidecar;
        if (!current[i]) {
            const std::string name = unique_sidecar_name(c.name, used_names);
            const std::string final_path = (data_folder / name).string();
            std::error_code ec;
            fs::create_directories(data_folder, ec);  // a failure shows up as the write's failure
            SplatSet kept = copy_splats_in_range(store, deleted_point_mask, c.firstSplat, c.firstSplat + c.splatCount);
            ReplacingFile& staged = out.staged.add();
            std::string error;
            if (!open_replacing_file(staged, final_path, error) || save_ply_into(staged, kept, PointMask{}, scene_origin) < 0) {
                if (!error.empty()) log_line("[scene] " + error);
                out.staged.files.clear();  // removes the temporary files
                out.error = "Scene save failed: could not write " + name;
                return false;
            }
            out.sidecars.push_back({i, final_path, c.splatsTransformed});
            file = final_path;
            sidecar = true;
        }
        json e = file_reference_to_json(file, folder);
        e["budget"] = c.budget;
        e["folder"] = c.folder;
        e["kind"] = cloud_kind_text(c.kind);
        e["name"] = c.name;
        if (c.hasPivot) e["pivot"] = vec3_to_json(glm::vec3(c.matrix * glm::vec4(c.pivot, 1.0f)));
        e["sidecar"] = sidecar;
        e["sourcePoints"] = c.sourcePoints;
        e["visible"] = c.visible;
        add_unread_keys(e, c.unreadKeys);
        clouds.push_back(std::move(e));
    }
    json meshes = json::array();
    for (const SceneMesh& m : scene_models)
        if (m.splineUseId == 0) meshes.push_back(scene_mesh_to_json(m, folder));  // spline models are rebuilt
    // Entries whose files were missing at the last load go back as they
    // came, so that saving never loses them.
    for (const MissingSceneEntry& m : missing_scene_entries)
        (m.is_mesh ? meshes : clouds).push_back(moved_missing_entry(m.entry, folder));
    doc["clouds"] = std::move(clouds);
    doc["meshes"] = std::move(meshes);

    try {
        for (const DocumentSection& s : document_sections()) {
            json v = s.write(ctx);
            if (!v.is_null()) doc[s.key] = std::move(v);
        }
    } catch (const std::exception& e) {
        out.staged.files.clear();
        out.error = std::string("Scene save failed: ") + e.what();
        return false;
    }
    // What the open document held and this build does not read goes back
    // as it was read: the sections of subsystems not built and unknown keys.
    for (auto it = kept_scene_keys.begin(); it != kept_scene_keys.end(); ++it) {
        const DocumentSection* s = document_section(it.key());
        if (s && !s->kept) continue;  // a section this build reads writes its own state
        if (it.key() == "format" || it.key() == "version" || it.key() == "app" || it.key() == "clouds" ||
            it.key() == "meshes")
            continue;
        doc[it.key()] = it.value();
    }
    // JSON has no NaN or infinity (the library would write null, which no
    // reader takes): whatever is left goes to its default, logged.
    replace_non_finite_numbers(doc);
    out.document = std::move(doc);
    return true;
}

bool save_scene_file(const std::string& path, bool copy) {
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(path), ec);
    const std::string target = (ec ? fs::path(path) : abs).string();

    for (size_t i = 0; i < scene_clouds.size(); ++i)
        if (cloud_transform_changed(scene_clouds[i])) bake_cloud_transform(int32_t(i));
    refresh_measurements();

    DocumentBuild build;
    if (!build_scene_document(target, copy, build)) {
        log_line("[scene] " + build.error);
        post_toast(build.error);
        return false;
    }
    // The document last: it names the sidecars, so it appears only once
    // they are all in place.
    ReplacingFile& document = build.staged.add();
    const std::string text = document_text(build.document);
    std::string error;
    if (!open_replacing_file(document, target, error) || !write_replacing_file(document, text.data(), text.size()) ||
        !finish_replacing_file(document, error)) {
        if (!error.empty()) log_line("[scene] " + error);
        build.staged.files.clear();  // removes the temporary files
        const std::string msg = "Scene save failed: could not write " + file_name_of(target);
        log_line("[scene] " + msg);
        post_toast(msg);
        return false;
    }
    if (!commit_staged_files(build.staged, error)) {
        const std::string msg = "Scene save failed: " + error;
        log_line("[scene] " + msg);
        post_toast(msg);
        return false;
    }
    if (copy) return true;

    for (const PlannedSidecar& s : build.sidecars) {
        SceneCloud& c = scene_clouds[s.cloud];
        c.source = s.path;
        c.splatsTransformed = false;
        c.sidecar = true;
        c.origin = scene_origin;
        c.sidecarGeneration = int32_t(edit_generation);
    }
    scene_path = target;
    scene_modified = false;
    saved_generation = edit_generation;
    if (document_shell_hooks.add_recent_file) document_shell_hooks.add_recent_file(target);
    std::string msg = "Scene saved: " + file_name_of(target);
    const size_t n = build.sidecars.size();
    if (n >= 1) msg += " (" + sidecars_written_text(build.sidecars, target) + ")";
    post_toast(msg);
    return true;
}
