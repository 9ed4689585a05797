#include "document/scene_reader.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "analysis/digitize.h"
#include "document/document.h"
#include "document/file_reference.h"
#include "document/json_forms.h"
#include "document/import_completion.h"
#include "document/mesh_entry.h"
#include "document/sections.h"
#include "document/shell_hooks.h"
#include "document/tool_sections.h"
#include "import/import.h"
#include "import/import_jobs.h"
#include "platform/json_read.h"
#include "platform/log.h"
#include "platform/status_message.h"
#include "present/presentation.h"
#include "present/saved_views.h"
#include "render/camera.h"
#include "render/camera_monitors.h"
#include "render/splat_renderer.h"
#include "scene/bounds.h"
#include "scene/folders.h"
#include "scene/items.h"
#include "scene/layers.h"
#include "scene/point_masks.h"
#include "review/issues.h"
#include "review/records.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/undo.h"
#include "survey/georef_json.h"

namespace fs = std::filesystem;
using nlohmann::json;

json scene_document;
std::string scene_folder;
int32_t pending_scene_item_count = 0;
std::vector<std::string> load_messages;
std::vector<int32_t> document_mesh_models;

int32_t model_of_document_mesh(int32_t position) {
    if (position < 0 || size_t(position) >= document_mesh_models.size()) return -1;
    return document_mesh_models[size_t(position)];
}
std::vector<MissingSceneEntry> missing_scene_entries;
json kept_scene_keys = json::object();
std::vector<RefusedDocument> refused_documents;

namespace {

// Everything a load changes, so that a refused document leaves the scene
// exactly as it was.
struct SceneState {
    std::vector<SceneCloud> clouds;
    std::vector<SceneMesh> models;
    std::vector<SceneFolder> folders;
    std::vector<Callout> callouts_;
    std::vector<ExplodeState> explodes_;
    std::vector<Joint> joints_;
    std::vector<MeasResult> measurements_;
    std::vector<SceneCamera> cameras;
    std::vector<SceneSound> sounds;
    std::vector<SceneSpline> splines_;
    ViewportCamera camera;
    glm::dvec3 origin{0.0};
    ItemRef selection_;
    std::vector<ItemRef> multi;
    std::string path;
    json document;
    std::string folder;
    std::vector<std::string> messages;
    std::vector<MissingSceneEntry> missing;
    json kept;
    std::array<MonitorSlot, 4> slots;
    // Saved views and the options around them.
    std::vector<SavedView> views{};
    int32_t view_index = -1;
    ViewRestore restore{};
    PresentationState presenting{};
    SectionState section{};
    // Review: the issues and the session with the indices that point into them.
    std::vector<ReviewIssue> issues{};
    int32_t next_issue = 1;
    ReviewSession session{};
    uint32_t review_gen = 0;
    int32_t issue_index = -1;
    int32_t issue_picture = -1;
    // Survey work: the calibration, the georeference, the digitized features.
    float scale = 1.0f;
    nlohmann::json georeference;
    std::vector<DigitizeFeature> features{};
};

SceneState capture_state() {
    return SceneState{scene_clouds, scene_models, scene_folders, callouts,     explodes,
                      joints,       measurements, scene_cameras, scene_sounds, splines,
                      main_camera,  scene_origin, selection,     multi_selection, scene_path,
                      scene_document, scene_folder, load_messages, missing_scene_entries, kept_scene_keys,
                      {monitor_slots[0], monitor_slots[1], monitor_slots[2], monitor_slots[3]},
                      saved_views, current_view_index, view_restore, presentation, section_state,
                      review_issues, next_issue_number, review_session, review_generation, current_issue,
                      pending_issue_thumbnail, metres_per_unit, georeference_to_json(), digitize_paths};
}

void restore_state(SceneState&& s) {
    scene_clouds = std::move(s.clouds);
    scene_models = std::move(s.models);
    scene_folders = std::move(s.folders);
    callouts = std::move(s.callouts_);
    explodes = std::move(s.explodes_);
    joints = std::move(s.joints_);
    measurements = std::move(s.measurements_);
    scene_cameras = std::move(s.cameras);
    scene_sounds = std::move(s.sounds);
    splines = std::move(s.splines_);
    main_camera = s.camera;
    scene_origin = s.origin;
    selection = s.selection_;
    multi_selection = std::move(s.multi);
    scene_path = std::move(s.path);
    scene_document = std::move(s.document);
    scene_folder = std::move(s.folder);
    load_messages = std::move(s.messages);
    missing_scene_entries = std::move(s.missing);
    kept_scene_keys = std::move(s.kept);
    std::copy(s.slots.begin(), s.slots.end(), monitor_slots);
    saved_views = std::move(s.views);
    current_view_index = s.view_index;
    view_restore = s.restore;
    presentation = s.presenting;
    section_state = s.section;
    review_issues = std::move(s.issues);
    next_issue_number = s.next_issue;
    review_session = std::move(s.session);
    review_generation = s.review_gen;
    current_issue = s.issue_index;
    pending_issue_thumbnail = s.issue_picture;
    metres_per_unit = s.scale;
    georeference_from_json(s.georeference);  // its own form: reads back without raising
    digitize_paths = std::move(s.features);
}

std::string file_name_of(const std::string& path) { return fs::path(path).filename().string(); }

const json& list_of(const json& doc, const char* key) { return array_member(doc, key); }

// The keys the document reader itself writes and reads, outside the table.
bool is_core_key(const std::string& key) {
    return key == "format" || key == "version" || key == "app" || key == "clouds" || key == "meshes";
}

// The top-level keys this build does not read: kept rows and unknown keys.
json unread_top_level_keys(const json& doc) {
    json kept = json::object();
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (is_core_key(it.key())) continue;
        const DocumentSection* s = document_section(it.key());
        if (!s || s->kept) kept[it.key()] = it.value();
    }
    return kept;
}

// The keys of entry not in `read`, as object text; "" for none.
std::string unread_keys_text(const json& entry, std::initializer_list<const char*> read) {
    if (!entry.is_object()) return "";
    json kept = json::object();
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        bool known = it.key() == "_isMesh" || it.key() == "_file";  // added by the reader itself
        for (const char* k : read) known = known || it.key() == k;
        if (!known) kept[it.key()] = it.value();
    }
    return kept.empty() ? std::string() : kept.dump();
}

// The state a document's values are read over, so that nothing of the
// previous project (its georeference above all) leaks into this one.
void reset_document_defaults() {
    scene_origin = glm::dvec3(0.0);
    const ViewportCamera fresh;
    main_camera.target = fresh.target;
    main_camera.direction = fresh.direction;
    main_camera.up = fresh.up;
    main_camera.distance = fresh.distance;
    main_camera.eye = fresh.eye;
    main_camera.near = fresh.near;
    main_camera.far = fresh.far;
}

template <class T>
void check_key(const json& e, const char* key) {
    (void)member_or<T>(e, key, T{});
}

// Each entry of the list under key through check(entry), errors placed as
// "clouds[2].name".
void check_entries(const json& doc, const char* key, void (*check)(const json&)) {
    const json& list = list_of(doc, key);
    for (size_t i = 0; i < list.size(); ++i) read_within(key + json_index(i), [&] { check(list[i]); });
}

// Runs every reader over the document once, to find a damaged value before
// anything of the open scene is given up. The caller restores the scene.
void trial_read(const json& doc, SectionContext& ctx) {
    check_entries(doc, "clouds", check_cloud_entry);
    check_entries(doc, "meshes", check_mesh_entry);
    for (const DocumentSection& s : document_sections())
        read_within(s.key, [&] { s.read(json_member(doc, s.key), ctx); });
}

// The text of an error met while a document is read. The JSON library's
// own errors should not get here (every read checks its type); if one does,
// its tag ("[json.exception.type_error.302] ") is left off.
std::string reading_error_text(const std::exception& e) {
    std::string text = e.what();
    if (dynamic_cast<const nlohmann::json::exception*>(&e)) {
        const size_t tag_end = text.find("] ");
        if (text.rfind("[json.exception.", 0) == 0 && tag_end != std::string::npos) text = text.substr(tag_end + 2);
    }
    return text;
}

void note_refused(const std::string& path, const std::string& reason) {
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(path), ec);
    refused_documents.push_back({(ec ? fs::path(path) : abs).string(), reason});
}

}  // namespace

void check_cloud_entry(const json& e) {
    if (!e.is_object()) throw DocumentValueError("", "an object", e);
    check_key<std::string>(e, "name");
    check_key<std::string>(e, "path");
    check_key<std::string>(e, "absPath");
    check_key<std::string>(e, "kind");
    check_key<bool>(e, "visible");
    check_key<bool>(e, "sidecar");
    check_key<uint64_t>(e, "budget");
    check_key<uint64_t>(e, "sourcePoints");
    (void)folder_index_from_entry(e);
    (void)vec3_member(e, "pivot");
}

std::string unread_cloud_keys(const json& entry) {
    return unread_keys_text(entry,
                            {"absPath", "path", "budget", "folder", "kind", "name", "pivot", "sidecar", "sourcePoints",
                             "visible"});
}

void load_scene_file(const std::string& path) {
    const std::string name = file_name_of(path);
    // What is at the path decides the message: a missing file or a folder
    // is no "not a scene file" (and a folder must never be read as one).
    std::error_code status_ec;
    const fs::file_status st = fs::status(fs::path(path), status_ec);
    if (!fs::is_regular_file(st)) {
        const std::string why = fs::is_directory(st)           ? "Cannot open " + name + ": it is a folder, not a file"
                                : st.type() == fs::file_type::not_found ? "Cannot open " + name + ": the file does not exist"
                                                                        : "Cannot open " + name + ": not a regular file";
        post_toast(why);
        log_line("[scene] " + why + " (" + path + ")");
        note_refused(path, why);
        return;
    }
    json doc;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::string error;
            if (!read_json_text(text, name, doc, error) && json_nesting_depth(text) > kJsonMaxDepth) {
                post_toast("Not a KORVAN scene file: " + error);
                log_line("[scene] Not a KORVAN scene file: " + path + " (nested deeper than " +
                         std::to_string(kJsonMaxDepth) + " levels)");
                note_refused(path, "Not a KORVAN scene file: " + error);
                return;
            }
        }
    }
    const json& format = json_member(doc, "format");
    if (!doc.is_object() || !format.is_string() || format.get<std::string>() != "korvan-scene") {
        post_toast("Not a KORVAN scene file: " + name);
        log_line("[scene] Not a KORVAN scene file: " + path);
        note_refused(path, "Not a KORVAN scene file: " + name);
        return;
    }

    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(path), ec);
    if (ec) abs = fs::path(path);
    SectionContext ctx;
    ctx.document_folder = abs.parent_path().string();
    std::vector<std::string> trial_problems;
    ctx.problems = &trial_problems;
    ctx.trial = true;
    {
        SceneState saved = capture_state();
        const std::shared_ptr<ToolSectionsState> tools = capture_tool_sections();
        try {
            reset_document_defaults();
            trial_read(doc, ctx);
        } catch (const std::exception& e) {
            restore_state(std::move(saved));
            restore_tool_sections(*tools);
            const std::string msg = "Scene load failed: " + name + ": " + reading_error_text(e);
            post_toast(msg);
            log_line("[scene] " + msg);
            note_refused(path, msg);
            return;
        }
        restore_state(std::move(saved));
        restore_tool_sections(*tools);
    }

    // From here on every reader has run once on this document, so none raises.
    scene_document = doc;
    scene_folder = ctx.document_folder;
    std::erase_if(refused_documents, [&](const RefusedDocument& r) { return r.path == abs.string(); });
    pending_scene_items.clear();
    load_messages.clear();
    missing_scene_entries.clear();
    kept_scene_keys = unread_top_level_keys(doc);
    selection = ItemRef{};
    multi_selection.clear();
    undo_stack.clear();
    redo_stack.clear();
    reset_document_defaults();
    // The previous scene's issues and session go now, not when the imports land.
    clear_review_state();
    // The feeds showed the previous scene's cameras; "pip" picks the new
    // slots once the sections are read.
    release_monitor_targets();
    for (MonitorSlot& slot : monitor_slots) slot = MonitorSlot{};

    while (!scene_models.empty()) remove_model(int32_t(scene_models.size()) - 1);
    document_mesh_models.assign(list_of(doc, "meshes").size(), -1);

    SectionContext read_ctx;
    read_ctx.document_folder = scene_folder;
    read_ctx.problems = &load_messages;
    for (const DocumentSection& s : document_sections())
        if (s.when == DocumentSection::Read::before_imports) s.read(json_member(doc, s.key), read_ctx);
    measurements.clear();

    bool first = true;
    bool cloud_queued = false;
    auto queue_entry = [&](const json& e, bool is_mesh, int32_t mesh_entry) {
        const std::string file = resolve_file_reference(e, scene_folder);
        if (file.empty()) {
            load_messages.push_back(missing_reference_problem(e));
            missing_scene_entries.push_back({is_mesh, e});
            return;
        }
        json item = e;
        item["_isMesh"] = is_mesh;
        if (is_mesh) item["_meshEntry"] = mesh_entry;
        // The completion step checks this against the result's path, so a
        // result of an earlier load cannot be taken for this load's entry.
        item["_file"] = make_absolute_path(file);  // as the import request holds it
        pending_scene_items.push_back(item);
        const uint64_t budget = is_mesh ? 0 : member_or<uint64_t>(e, "budget", 0);
        queue_import(import_manager, file, first, int32_t(pending_scene_items.size()) - 1, budget);
        first = false;
        if (!is_mesh) cloud_queued = true;
    };
    for (const json& e : list_of(doc, "clouds")) queue_entry(e, false, -1);
    int32_t mesh_entry = -1;
    for (const json& e : list_of(doc, "meshes")) {
        ++mesh_entry;
        const json& prim = json_member(e, "primitive");
        if (prim.is_object()) {
            // Primitives are rebuilt here and now; one that cannot be (no
            // shape builder, a failed upload) is reported and its entry kept
            // for the next save.
            const std::string name = member_or<std::string>(e, "name", "Primitive");
            SceneMesh m;
            const bool built = document_shell_hooks.create_mesh_layer &&
                               document_shell_hooks.create_mesh_layer(
                                   member_or<std::string>(prim, "kind", ""), vec3_member(prim, "params"),
                                   member_or<int32_t>(prim, "sides", 32), name, m);
            if (built) {
                scene_models.push_back(std::move(m));
                document_mesh_models[size_t(mesh_entry)] = int32_t(scene_models.size()) - 1;
                scene_mesh_from_json(scene_models.back(), e, scene_folder);
                ++item_stamp;
            } else {
                load_messages.push_back(name + ": could not rebuild this primitive");
                missing_scene_entries.push_back({true, e});
            }
            continue;
        }
        queue_entry(e, true, mesh_entry);
    }
    // Nothing replaces the clouds of the previous scene when no cloud is
    // imported, so they go here; they must not show up in this document.
    if (!cloud_queued) {
        scene_clouds.clear();
        set_splats(main_splat_renderer, SplatSet{});
        deleted_point_mask.clear();
        point_masks_dirty = true;
        ++item_stamp;
    }
    pending_scene_item_count = int32_t(pending_scene_items.size());
    scene_path = abs.string();
    if (pending_scene_item_count == 0) read_scene_sections();
}

void read_scene_sections() {
    SectionContext ctx;
    ctx.document_folder = scene_folder;
    ctx.problems = &load_messages;
    try {
        for (const DocumentSection& s : document_sections())
            if (s.when == DocumentSection::Read::after_imports)
                read_within(s.key, [&] { s.read(json_member(scene_document, s.key), ctx); });
    } catch (const std::exception& e) {
        // The trial run makes this unreachable for a document read from a
        // file; keep what came back and say what was not read.
        load_messages.push_back("a section could not be read: " + reading_error_text(e));
    }
    update_scene_bounds_cache();
    // A document read without a file of its own stays unsaved work until it
    // is saved: the autosave restore takes the path away from the copy it
    // reads, and the imports that just landed must not make it look saved.
    // The restore reports that load itself.
    const bool own_file = !scene_path.empty();
    scene_modified = !own_file;
    if (own_file) saved_generation = edit_generation;

    std::string msg = "Scene loaded: " + file_name_of(scene_path);
    const size_t n = load_messages.size();
    if (n >= 1) msg += "  (" + std::to_string(n) + " problem" + (n >= 2 ? "s" : "") + ": " + load_messages[0] + ")";
    if (own_file) post_toast(msg);
    for (const std::string& p : load_messages) log_line("[scene] " + p);
    pending_scene_items.clear();
}
