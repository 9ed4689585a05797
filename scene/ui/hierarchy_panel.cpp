#include "scene/ui/hierarchy_panel.h"


#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/ui/file_dialogs.h"
#include "app/ui/imgui_compat.h"
#include "app/ui/text_helpers.h"
#include "app/ui/theme.h"
#include "edit/edit.h"
#include "import/splat_writers.h"
#include "platform/status_message.h"
#include "present/ui/views_tab.h"
#include "render/camera_monitors.h"
#include "render/splat_renderer.h"
#include "review/ui/review_ui.h"
#include "scene/bounds.h"
#include "scene/cloud_transform.h"
#include "scene/folders.h"
#include "scene/items.h"
#include "scene/layers.h"
#include "scene/point_masks.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/ui/hierarchy_drop.h"
#include "scene/ui/hierarchy_rows.h"
#include "scene/undo.h"

char hierarchy_filter[96] = {};
std::vector<ItemRef> tree_rows;
std::vector<ItemRef> previous_tree_rows;
uint32_t scene_tab_stats_generation = 0;
HierarchyRemovals hierarchy_removals;

namespace {

// One index list erased at i: a selection equal to i goes, one above moves down.
void adjust_after_erase(int32_t& selected, int32_t i) {
    if (selected == i)
        selected = -1;
    else if (selected > i)
        --selected;
}

// The rows of the lights, cameras and sounds lists share everything but
// their text, flags and menus.
struct ListRow {
    uint32_t log_kind;
    const char* item_id;
    int32_t id;
    const char* label;
    bool dimmed;
    bool selected;
    const char* hover;
    bool* eye;  // null: no eye toggle
};

// Returns: 1 clicked, 2 "Remove" chosen, 4 eye toggled (bits).
int draw_list_row(const ListRow& r) {
    int result = 0;
    ImGui::PushID(r.id);
    ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen |
                               ImGuiTreeNodeFlags_SpanAvailWidth | kTreeNodeAllowOverlap;
    if (r.selected) flags |= ImGuiTreeNodeFlags_Selected;
    if (r.dimmed) ImGui::PushStyleColor(ImGuiCol_Text, hierarchy_dimmed_color());
    ImGui::TreeNodeEx(r.item_id, flags, "%s", r.label);
    if (r.dimmed) ImGui::PopStyleColor();
    log_drawn_row(r.log_kind, r.id, -1);
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left) && !(r.eye && pointer_on_visibility_toggle())) result |= 1;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.hover);
    if (r.selected && reveal_selection) ImGui::SetScrollHereY(0.4f);
    if (ImGui::BeginPopupContextItem("##ctx")) {
        if (ImGui::MenuItem("Remove")) result |= 2;
        ImGui::EndPopup();
    }
    if (r.eye && visibility_toggle(*r.eye)) result |= 4;
    ImGui::PopID();
    return result;
}

bool filter_skips(const std::string& text) {
    return hierarchy_filter[0] && !name_matches_filter(text, hierarchy_filter);
}

bool begin_list(const char* scope, const char* label) {
    ImGui::PushID(scope);
    const bool open = ImGui::TreeNodeEx(label, ImGuiTreeNodeFlags_DefaultOpen | ImGuiTreeNodeFlags_SpanAvailWidth);
    if (!open) ImGui::PopID();
    return open;
}
void end_list() {
    ImGui::TreePop();
    ImGui::PopID();
}

void draw_lights_list() {
    if (spotlights.empty() || !begin_list("##lights", "Lights")) return;
    for (size_t i = 0; i < spotlights.size(); ++i) {
        char label[32], hover[64];
        std::snprintf(label, sizeof(label), "Spot %d", int(i) + 1);
        if (filter_skips(label)) continue;
        std::snprintf(hover, sizeof(hover), "Spotlight %d\nMove: W   Aim: E", int(i) + 1);
        bool on = spotlights[i].on;
        const int r = draw_list_row({kRowLight, "##light", int32_t(i), label, !on, selected_light == int32_t(i), hover, &on});
        if (r & 4) {
            spotlights[i].on = on;
            scene_modified = true;
        }
        if (r & 1) {
            select_light(int32_t(i));
            reveal_selection = true;
        }
        if (r & 2) hierarchy_removals.light = int32_t(i);
    }
    end_list();
}

void draw_cameras_list() {
    if (scene_cameras.empty() || !begin_list("##cameras", "Cameras")) return;
    for (size_t i = 0; i < scene_cameras.size(); ++i) {
        const SceneCamera& c = scene_cameras[i];
        if (filter_skips(c.name)) continue;
        const std::string label = camera_row_label(int32_t(i));
        const char* hover = c.attachMesh < 0 ? "Free-standing\nMove: W   Aim: E"
                                             : "Attached - rides along with its part\nMove: W   Aim: E";
        const int r = draw_list_row(
            {kRowCamera, "##cam", int32_t(c.uid), label.c_str(), false, selected_camera == int32_t(i), hover, nullptr});
        if (r & 1) {
            select_camera(int32_t(i));
            reveal_selection = true;
        }
        if (r & 2) hierarchy_removals.camera = int32_t(i);
    }
    end_list();
}

void draw_sounds_list() {
    if (scene_sounds.empty() || !begin_list("##sounds", "Sounds")) return;
    for (size_t i = 0; i < scene_sounds.size(); ++i) {
        const SceneSound& s = scene_sounds[i];
        if (filter_skips(s.name)) continue;
        const char* hover = s.attachMesh < 0 ? "Free-standing\nMove: W" : "Attached - rides along with its part\nMove: W";
        const int r = draw_list_row(
            {kRowSound, "##snd", int32_t(s.uid), s.name.c_str(), !s.on, selected_sound == int32_t(i), hover, nullptr});
        if (r & 1) {
            select_sound(int32_t(i));
            reveal_selection = true;
        }
        if (r & 2) hierarchy_removals.sound = int32_t(i);
    }
    end_list();
}

bool new_folder_from_selection_allowed() {
    if (!item_ref_is_valid(selection)) return false;
    for (const ItemRef& r : selected_items())
        if (r.kind == ItemKind::part) return false;
    return true;
}

int32_t folder_of_primary() {
    if (!item_ref_is_valid(selection)) return -1;
    if (selection.kind == ItemKind::cloud) return scene_clouds[static_cast<size_t>(selection.object)].folder;
    if (selection.kind == ItemKind::model) return scene_models[static_cast<size_t>(selection.object)].folder;
    return -1;
}

void draw_empty_space() {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImGui::InvisibleButton("##empty", ImVec2(std::max(10.0f, avail.x), std::max(24.0f, avail.y)));
    log_drawn_row(kRowEmpty, -1, -1);
    drop_on_folder(-1, true);
    if (ImGui::IsItemHovered() && !ImGui::GetDragDropPayload() && (!scene_clouds.empty() || !scene_models.empty()))
        ImGui::SetTooltip("Right-click: new folder");
    if (ImGui::BeginPopupContextItem("##rootctx")) {
        if (ImGui::MenuItem("New folder")) post_new_folder(-1, false);
        if (ImGui::MenuItem("New folder from selection", "Ctrl+G", false, new_folder_from_selection_allowed()))
            post_new_folder(folder_of_primary(), true);
        ImGui::EndPopup();
    }
}

void draw_tree() {
    const float below = ImGui::GetFrameHeightWithSpacing() + ImGui::GetTextLineHeightWithSpacing() + 8.0f;
    ImGui::BeginChild("##tree", ImVec2(0.0f, -below));
    if (scene_clouds.empty() && scene_models.empty()) {
        ImGui::TextColored(hierarchy_dimmed_color(), "Nothing loaded");
        ImGui::TextColored(hierarchy_dimmed_color(), "Open or drag & drop splats, scans or CAD");
    }
    previous_tree_rows.swap(tree_rows);
    tree_rows.clear();
    for (size_t f = 0; f < scene_folders.size(); ++f)
        if (scene_folders[f].parent == -1) draw_folder_row(int32_t(f));
    for (size_t i = 0; i < scene_clouds.size(); ++i)
        if (scene_clouds[i].folder == -1) draw_cloud_row(int32_t(i));
    for (size_t i = 0; i < scene_models.size(); ++i)
        if (scene_models[i].folder == -1) draw_model_row(int32_t(i));
    draw_lights_list();
    draw_cameras_list();
    draw_sounds_list();
    draw_empty_space();
    ImGui::EndChild();
}

}  // namespace

ImVec4 hierarchy_dimmed_color() {
    if (ui_theme == 0) return ImVec4(140.0f / 255.0f, 140.0f / 255.0f, 146.0f / 255.0f, 1.0f);
    return ImVec4(139.0f / 255.0f, 144.0f / 255.0f, 151.0f / 255.0f, 1.0f);
}

std::string hierarchy_summary(size_t clouds, int64_t splats, size_t models) {
    char text[160];
    std::snprintf(text, sizeof(text), "%d cloud%s (%lld splats), %d CAD model%s", int(clouds), clouds == 1 ? "" : "s",
                  static_cast<long long>(splats), int(models), models == 1 ? "" : "s");
    return text;
}

std::string camera_row_label(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= scene_cameras.size()) return "";
    const SceneCamera& c = scene_cameras[static_cast<size_t>(index)];
    int slot = 0;
    for (int k = 0; k < 4; ++k)
        if (monitor_slots[k].on && monitor_slots[k].camera_uid == c.uid) slot = k + 1;
    if (slot == 0) return c.name;
    return c.name + "   Monitor " + std::to_string(slot);
}

void run_deferred_action() {
    if (!deferred_action) return;
    std::function<void()> action = std::move(deferred_action);
    deferred_action = nullptr;
    action();
}

void remove_spotlight(int32_t i) {
    if (i < 0 || static_cast<size_t>(i) >= spotlights.size()) return;
    push_undo_lights();
    spotlights.erase(spotlights.begin() + i);
    adjust_after_erase(selected_light, i);
    scene_modified = true;
}

void remove_placed_camera(int32_t i) {
    if (i < 0 || static_cast<size_t>(i) >= scene_cameras.size()) return;
    push_undo_cameras();
    const uint32_t uid = scene_cameras[static_cast<size_t>(i)].uid;
    scene_cameras.erase(scene_cameras.begin() + i);
    for (MonitorSlot& slot : monitor_slots)
        if (slot.camera_uid == uid) {
            slot.on = 0;
            slot.camera_uid = 0;
        }
    adjust_after_erase(selected_camera, i);
    scene_modified = true;
}

void remove_sound_source(int32_t i) {
    if (i < 0 || static_cast<size_t>(i) >= scene_sounds.size()) return;
    push_undo_sounds();
    scene_sounds.erase(scene_sounds.begin() + i);
    adjust_after_erase(selected_sound, i);
    scene_modified = true;
}

void remove_model_from_scene(int32_t m) {
    const SceneMesh* model = model_at(m);
    if (!model) return;
    const int32_t use = model->splineUseId;
    if (use != 0) {
        push_undo_splines();
        for (SceneSpline& s : splines) std::erase_if(s.uses, [use](const SplineUse& u) { return u.id == use; });
        scene_modified = true;
        return;
    }
    remove_model(m);
    scene_modified = true;
}

void carry_out_removals() {
    const HierarchyRemovals r = std::exchange(hierarchy_removals, HierarchyRemovals{});
    if (r.light >= 0) remove_spotlight(r.light);
    if (r.camera >= 0) remove_placed_camera(r.camera);
    if (r.sound >= 0) remove_sound_source(r.sound);
    if (r.cloud >= 0 && static_cast<size_t>(r.cloud) < scene_clouds.size()) remove_cloud(r.cloud);
    if (r.model >= 0) remove_model_from_scene(r.model);
}

void export_merged_ply() {
    // Baked before the dialog on purpose: the file must hold the clouds where
    // they are shown, and a bake is what every export of splats starts from.
    for (size_t i = 0; i < scene_clouds.size(); ++i)
        if (cloud_transform_changed(scene_clouds[i])) bake_cloud_transform(int32_t(i));
    const std::string path = save_ply_dialog();
    if (path.empty()) return;
    if (point_masks_dirty || point_masks_generation != edit_generation) update_hidden_points_mask();
    const PointMask& mask = hidden_mask_active ? hidden_point_mask : deleted_point_mask;
    const int32_t written = save_ply(path, main_splat_renderer.store, mask, scene_origin);
    if (written < 0)
        post_toast("Error: could not write PLY");
    else
        post_toast("Exported " + std::to_string(written) + " merged splats");
}

void draw_hierarchy_tab() {
    if (scene_origin != glm::dvec3(0.0)) {
        ImGui::TextColored(hierarchy_dimmed_color(), "origin %.0f, %.0f, %.0f", scene_origin.x, scene_origin.y,
                           scene_origin.z);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Real-world coordinates = origin + scene position.\nEvery export writes real-world "
                              "coordinates.\n%.3f, %.3f, %.3f",
                              scene_origin.x, scene_origin.y, scene_origin.z);
    }
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::InputTextWithHint("##hierFilter", "Filter by name", hierarchy_filter, sizeof(hierarchy_filter));

    draw_tree();
    reveal_selection = false;
    run_deferred_action();
    carry_out_removals();

    ImGui::Separator();
    ImGui::TextColored(hierarchy_dimmed_color(), "%s",
                       hierarchy_summary(scene_clouds.size(), main_splat_renderer.splat_count, scene_models.size()).c_str());
    const bool no_cloud = scene_clouds.empty();
    ImGui::BeginDisabled(no_cloud);
    if (ImGui::Button("Export Merged PLY...")) export_merged_ply();
    ImGui::EndDisabled();
    if (!no_cloud && ImGui::IsItemHovered())
        ImGui::SetTooltip("Writes all visible clouds (transforms applied,\ndeletions filtered) into one PLY file.\nUse "
                          "Save scene (Ctrl+S) to keep CAD and measurements.");
}

void draw_scene_tabs(int width, int height) {
    if (edit_generation != scene_tab_stats_generation) {
        for (SceneCloud& c : scene_clouds) update_cloud_bounds(c);
        update_scene_bounds_cache();
        scene_tab_stats_generation = edit_generation;
    }
    if (!show_scene_tabs || width < 1 || height < 1) {
        reveal_selection = false;
        return;
    }
    const float w = 300.0f * ui_scale;
    const float top = selection_panel_bottom > 0.0f ? selection_panel_bottom + 6.0f : 42.0f;
    const float h = std::max(170.0f, float(height) - top - 36.0f);
    ImGui::SetNextWindowPos(ImVec2(float(width) - w - 10.0f, top));
    ImGui::SetNextWindowSize(ImVec2(w, h));
    ImGui::SetNextWindowBgAlpha(0.88f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("##hierarchy", nullptr, flags)) {
        if (ImGui::BeginTabBar("##rightTabs")) {
            const int32_t front = reveal_selection ? 0 : scene_tab;
            scene_tab = -1;
            const char* names[3] = {"Hierarchy", "Views", "Review"};
            for (int32_t t = 0; t < 3; ++t) {
                if (!ImGui::BeginTabItem(names[t], nullptr, front == t ? ImGuiTabItemFlags_SetSelected : 0)) continue;
                if (t == 0) draw_hierarchy_tab();
                if (t == 1) draw_views_tab();
                if (t == 2) draw_review_tab();
                ImGui::EndTabItem();
            }
            ImGui::EndTabBar();
        }
    }
    ImGui::End();
}
