#include "document/import_completion.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "analysis/change_detection.h"
#include "document/document.h"
#include "document/json_forms.h"
#include "document/mesh_entry.h"
#include "document/scene_reader.h"
#include "import/import.h"
#include "import/import_handover.h"
#include "import/import_jobs.h"
#include "platform/log.h"
#include "present/present.h"
#include "platform/status_message.h"
#include "render/splat_renderer.h"
#include "scene/folders.h"
#include "scene/layers.h"
#include "scene/scene.h"
#include "scene/selection.h"

using nlohmann::json;

namespace {

bool is_document_item(const ImportResult& r) { return r.target >= 0; }

void fail_document_item(const ImportResult& r, const std::string& error) {
    ImportResult failed;
    failed.path = r.path;
    failed.target = r.target;
    failed.ok = false;
    failed.error = error;
    apply_pending_scene_item(failed, -1);
}

// The entry's name for a problem text, "item" when it has none (or one of
// another type, which the load reports itself).
std::string entry_name(const json& e) {
    const json& name = json_member(e, "name");
    return name.is_string() ? name.get<std::string>() : std::string("item");
}

bool finite3(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void apply_cloud_entry(const json& e, SceneCloud& c) {
    c.name = member_or<std::string>(e, "name", c.name);
    c.visible = member_or<bool>(e, "visible", true);
    c.kind = parse_cloud_kind(member_or<std::string>(e, "kind", "splats"));
    c.budget = member_or<uint64_t>(e, "budget", 0);
    c.sourcePoints = member_or<uint64_t>(e, "sourcePoints", c.sourcePoints);
    c.sidecar = member_or<bool>(e, "sidecar", false);
    c.folder = folder_index_from_entry(e);
    const json& pivot = json_member(e, "pivot");
    c.hasPivot = !pivot.is_null();
    // The writer stores the pivot through the cloud's matrix.
    if (c.hasPivot) {
        c.pivot = glm::vec3(glm::inverse(c.matrix) * glm::vec4(vec3_member(e, "pivot"), 1.0f));
        if (!finite3(c.pivot)) c.hasPivot = false, c.pivot = glm::vec3(0.0f);  // a matrix that cannot be undone
    }
    c.unreadKeys = unread_cloud_keys(e);
    c.sidecarGeneration = int32_t(edit_generation);
    c.splatsTransformed = false;
    point_masks_dirty = true;
}

// A model file lands after the shapes the document rebuilt at once, at the
// end of the list: it goes back to its place among the document's models,
// so that a reopened document lists them as it was saved. Only models of
// this document are passed over (a spline's models stay where they are).
int32_t place_document_model(int32_t created, int32_t entry) {
    int32_t target = 0;
    for (int32_t e = 0; e < entry && size_t(e) < document_mesh_models.size(); ++e)
        if (document_mesh_models[size_t(e)] >= 0) ++target;
    if (target >= created) return created;
    for (int32_t i = target; i < created; ++i)
        if (scene_models[size_t(i)].splineUseId != 0) return created;
    std::rotate(scene_models.begin() + target, scene_models.begin() + created, scene_models.begin() + created + 1);
    for (int32_t& m : document_mesh_models)
        if (m >= target && m < created) ++m;
    if (active_model_index == created) active_model_index = target;
    ++item_stamp;
    return target;
}

}  // namespace

void apply_pending_scene_item(const ImportResult& r, int32_t created) {
    if (r.target < 0 || size_t(r.target) >= pending_scene_items.size()) return;
    const json& e = pending_scene_items[size_t(r.target)];
    if (json_member(e, "_file").is_string() && e["_file"].get<std::string>() != r.path) return;  // an earlier load's
    try {
        const bool is_mesh = member_or<bool>(e, "_isMesh", false);
        if (!r.ok) {
            load_messages.push_back(entry_name(e) + ": " + r.error);
        } else if (created < 0) {
            load_messages.push_back(entry_name(e) + ": the import added nothing to the scene");
        } else if (is_mesh && size_t(created) < scene_models.size()) {
            const int32_t entry = member_or<int32_t>(e, "_meshEntry", -1);
            if (entry >= 0 && size_t(entry) < document_mesh_models.size()) {
                created = place_document_model(created, entry);
                document_mesh_models[size_t(entry)] = created;
            }
            scene_mesh_from_json(scene_models[size_t(created)], e, scene_folder);
        } else if (!is_mesh && size_t(created) < scene_clouds.size()) {
            apply_cloud_entry(e, scene_clouds[size_t(created)]);
        }
    } catch (const std::exception& ex) {
        // The load checked every entry before it queued anything; keep going.
        load_messages.push_back(entry_name(e) + ": " + ex.what());
    }
    if (--pending_scene_item_count <= 0) {
        pending_scene_item_count = 0;
        read_scene_sections();
    }
}

void handle_import_result(ImportResult& r) {
    const std::string name = unique_cloud_name(r.path);
    if (!r.ok) {
        if (is_document_item(r)) {
            apply_pending_scene_item(r, -1);
        } else if (r.cancelled) {
            post_toast("Import cancelled");
        } else {
            post_toast("Import failed: " + name + ": " + r.error);
            log_line("[import] " + r.path + ": " + r.error);
            // A batch run writes nothing from a scene that lacks a file it was asked to open.
            std::error_code ec;
            const std::filesystem::path abs = std::filesystem::absolute(r.path, ec);
            refused_documents.push_back({ec ? r.path : abs.string(), "Import failed: " + name + ": " + r.error});
        }
        return;
    }
    if (r.reference) {
        take_compare_reference(std::move(r.reference_positions), r.origin, r.source_points, r.path);
        return;
    }
    if (is_mesh_kind(r.kind)) {
        const size_t before = scene_models.size();
        add_imported_mesh(r);
        // Only a model this import added takes the saved entry, never an
        // older one when adding failed.
        apply_pending_scene_item(r, scene_models.size() > before ? int32_t(scene_models.size()) - 1 : -1);
        return;
    }
    const int64_t limit = texture_buffer_limit_query ? texture_buffer_limit_query() : 0;
    uint64_t n = r.splats.splats.size();
    if (!r.open_as_scene) n += main_splat_renderer.store.splats.size();
    if (limit > 0 && 3 * n > uint64_t(limit)) {
        const std::string msg = "Import failed: scene would exceed the GPU texture-buffer limit (lower the point budget)";
        post_toast(msg);
        if (is_document_item(r)) fail_document_item(r, msg);
        return;
    }
    const size_t before = scene_clouds.size();
    const size_t loaded = r.splats.splats.size();  // the calls below may take the splats
    if (r.open_as_scene)
        load_splats_into_scene(r, true);
    else
        add_imported_cloud(r);
    // A replacing load leaves its cloud as the only one; an added one is new
    // at the end. Anything else (refused, merged) created no cloud.
    const bool from_result = !scene_clouds.empty() && scene_clouds.back().source == r.path;
    const bool created = from_result && (r.open_as_scene ? scene_clouds.size() == 1 : scene_clouds.size() > before);
    const int32_t index = created ? int32_t(scene_clouds.size()) - 1 : -1;
    if (created && is_point_kind(r.kind)) scene_clouds.back().budget = r.budget;
    apply_pending_scene_item(r, index);
    if (r.open_as_scene && created) {
        std::string msg = "Loaded " + std::to_string(main_splat_renderer.store.splats.size()) + " " +
                          import_kind_name(r.kind) + " from " + name;
        if (is_point_kind(r.kind) && r.source_points > loaded)
            msg += " (of " + std::to_string(r.source_points) + ")";
        msg += dropped_records_note(r.dropped_non_finite);
        if (!r.units_note.empty()) msg += ", " + r.units_note;
        // A document's sections may have replaced the message meanwhile.
        if (!is_document_item(r) || pending_scene_item_count > 0) post_toast(msg);
    }
}

void finish_import() {
    update_import_jobs(import_manager);
    ImportResult r;
    while (take_import_result(r)) {
        handle_import_result(r);
        r = ImportResult{};
    }
    // A comparison asked for on the command line runs in the Compare tab once
    // every import is in.
    if (compare_auto_pending && !import_running(import_manager) && import_manager.queued == 0 &&
        change_detection_possible() && !compare_tool_open)
        set_tool_mode(ToolMode::Compare);
}
