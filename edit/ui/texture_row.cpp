/*
 * Shows and changes what the current selection means for textures and for training steps.
 * texture_row turns the selection into a texture mapping each frame, and its buttons either open
 * the media panel or clear that mapping. The step functions store a target as model name and node,
 * and look the name up again whenever it is shown. The selection is checked for validity before
 * its object indexes scene_models. Two markers for the whole model are in use and must not be
 * mixed: node -2 for texture mappings, -1 for step targets.
 */
#include "edit/ui/texture_row.h"

#include <filesystem>

#include <imgui.h>

#include "app/ui/shell_hooks.h"
#include "media/media.h"
#include "media/media_library.h"
#include "media/model_textures.h"
#include "scene/layers.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"

namespace {

// The thumbnail's cache size flag: a small texture is enough for 18 px.
constexpr uint32_t kThumbnailSize = 0x80;

void open_texture_panel() {
    // The hook is optional, so it is tested before the call; it runs before the panel is opened.
    if (shell_hooks.reset_interaction_state) shell_hooks.reset_interaction_state();
    media_panel_open = true;
    media_panel_tab = kMediaTabTextures;
}

}  // namespace

// Starts at the node's parent, so a texture of the node's own never counts. An unknown model or
// node gives the same empty text as nothing inherited.
std::string inherited_texture_source(int32_t model, int32_t node) {
    const SceneMesh* m = model_at(model);
    if (!m || node < 0 || size_t(node) >= m->hierarchy.size()) return "";
    // Walk up the parents; the tree cannot loop, but at most its size steps.
    int32_t t = m->hierarchy[size_t(node)].parent;
    for (size_t guard = 0; t >= 0 && size_t(t) < m->hierarchy.size() && guard < m->hierarchy.size(); ++guard) {
        // nodeTextures may be shorter than the hierarchy; a node past its end counts as having no
        // texture.
        if (size_t(t) < m->nodeTextures.size() && !m->nodeTextures[size_t(t)].ref.empty()) return m->hierarchy[size_t(t)].name;
        t = m->hierarchy[size_t(t)].parent;
    }
    return m->modelTexture.ref.empty() ? "" : "the model";
}

std::string texture_display_name(const std::string& id) {
    if (const MediaItem* entry = find_media_entry(media_library, id)) return entry->name;
    // Only the last extension goes: "walls/oak.v2.png" shows as "oak.v2".
    return std::filesystem::path(id).stem().string();
}

void texture_row() {
    const ItemRef ref = selection;
    if (!item_ref_is_valid(ref) || (ref.kind != ItemKind::model && ref.kind != ItemKind::part)) return;
    SceneMesh& m = scene_models[size_t(ref.object)];
    const int32_t node = ref.kind == ItemKind::model ? -2 : ref.node;
    const TextureMapping* mapping = texture_mapping_of(m, node);
    if (!mapping) return;
    ImGui::Separator();
    if (mapping->ref.empty()) {
        ImGui::TextDisabled("Texture: none");
        // The model-wide mapping, node -2, has nothing above it to inherit from, so it gets no
        // note.
        if (node >= 0) {
            const std::string from = inherited_texture_source(ref.object, node);
            if (!from.empty()) {
                ImGui::SameLine();
                ImGui::TextDisabled("(from %s)", from.c_str());
            }
        }
        ImGui::SameLine();
        // The part after ## is not shown but enters the ID, keeping the button apart from others
        // with the same caption in this window.
        if (ImGui::SmallButton("Choose...##tex")) open_texture_panel();
        return;
    }
    const std::string id = mapping->ref;  // Remove clears the mapping below
    const TextureCacheSlot& slot = request_texture(media_library, id, kThumbnailSize);
    // The handle is 0 until the texture is loaded. The placeholder has the image's size, so the
    // name and buttons do not jump when it arrives.
    if (slot.texture != 0)
        ImGui::Image(ImTextureID(uintptr_t(slot.texture)), ImVec2(18.0f, 18.0f), ImVec2(0, 0), ImVec2(1, 1));
    else
        ImGui::Dummy(ImVec2(18.0f, 18.0f));  // loading in the background
    ImGui::SameLine();
    ImGui::TextUnformatted(texture_display_name(id).c_str());
    ImGui::SameLine();
    if (ImGui::SmallButton("Edit##tex")) open_texture_panel();
    ImGui::SameLine();
    if (ImGui::SmallButton("Remove##tex")) remove_texture_of_selection();
}

void remove_texture_of_selection() {
    // Checks the selection itself, since it can be called without texture_row having done so.
    const ItemRef ref = selection;
    if (!item_ref_is_valid(ref) || (ref.kind != ItemKind::model && ref.kind != ItemKind::part)) return;
    clear_texture_mapping(ref.object, ref.kind == ItemKind::model ? -2 : ref.node);
}

std::string step_target_text(const std::string& target_model, int32_t target_node) {
    const int32_t m = find_model_by_name(target_model);
    if (m < 0) return "(no part)";
    const SceneMesh& model = scene_models[size_t(m)];
    // A node of -1, or one beyond the nodes of the model now loaded, falls through to the model's
    // name.
    if (target_node >= 0 && size_t(target_node) < model.hierarchy.size()) return node_name_or_number(model, target_node);
    return target_model;
}

bool use_selection_as_step_target(std::string& target_model, int32_t& target_node) {
    if (!item_ref_is_valid(selection) || (selection.kind != ItemKind::model && selection.kind != ItemKind::part))
        return false;
    // Both outputs are written only after the check above, so a refused selection leaves the old
    // target whole.
    target_model = scene_models[size_t(selection.object)].name;
    target_node = selection.kind == ItemKind::part ? selection.node : -1;
    scene_modified = true;
    return true;
}

void draw_step_part_picker(std::string& target_model, int32_t& target_node) {
    // The button is handled before the text is drawn, so a new target shows in the same frame.
    if (ImGui::SmallButton("Use the selection")) use_selection_as_step_target(target_model, target_node);
    ImGui::SameLine();
    ImGui::TextDisabled("%s", step_target_text(target_model, target_node).c_str());
}
