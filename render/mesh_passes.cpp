/*
 * Draws the scene's models in an opaque and a translucent shaded pass and in a depth pass, with
 * mesh_in_pass as the shared filter. For each shaded model a fresh MeshHighlight is built from the
 * hover globals, the selection and mesh_pass_inputs; its flags are indexed by node, and the order
 * of the steps decides which state wins. In outline style the hover and selection marks are then
 * stripped and reported through the context. The inputs must be in place before a pass starts,
 * because they are read anew for each model.
 */
#include "render/mesh_passes.h"

#include "render/camera.h"
#include "render/mesh_layer.h"
#include "scene/items.h"
#include "scene/layers.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"

int32_t hovered_model = -1;
int32_t hovered_node = -1;
MeshPassInputs mesh_pass_inputs;

namespace {

// Takes a 64-bit index so that an unsigned 32-bit instance from a clash key stays positive.
// Indices outside the list, -1 included, are dropped: with four flags node 3 is written and node 9
// is ignored.
void set_flag(std::vector<uint8_t>& flags, int64_t node, uint8_t value) {
    if (node >= 0 && uint64_t(node) < flags.size()) flags[size_t(node)] = value;
}

}  // namespace

bool mesh_is_opaque(const SceneMesh& entry) { return entry.opacity >= 0.999f; }

bool mesh_in_pass(const SceneMesh& entry, int32_t pass) {
    // Passing this test is what lets the draw loops dereference layer and model without checks of
    // their own.
    if (!entry.visible || !entry.layer || !entry.model) return false;
    return pass == kMeshPassOpaque ? mesh_is_opaque(entry) : !mesh_is_opaque(entry);
}

void mark_focused_item_nodes(int32_t model_index, std::vector<uint8_t>& flags) {
    const int32_t focused = mesh_pass_inputs.highlighted_callout;
    if (focused == 0) return;
    const SceneMesh* entry = model_at(model_index);
    if (!entry) return;
    for (const Callout& c : callouts) {
        if (c.uid != focused || find_model_by_name(c.model) != model_index) continue;
        std::vector<int32_t> instances;
        // A node of -1 or past the hierarchy takes the other branch, which marks the trees under
        // all roots.
        if (c.node >= 0 && size_t(c.node) < entry->hierarchy.size()) {
            collect_subtree_instances(*entry, c.node, instances);
        } else {
            for (int32_t root : entry->roots) collect_subtree_instances(*entry, root, instances);
        }
        for (int32_t k : instances) set_flag(flags, k, 2);
    }
}

MeshHighlight mesh_highlight_flags(bool selection_live, int32_t i) {
    const MeshPassInputs& in = mesh_pass_inputs;
    MeshHighlight h;
    const SceneMesh* entry = model_at(i);
    if (!entry) return h;
    // An entry whose model is null gets an empty list, so set_flag drops each index given below.
    h.flags.assign(entry->model ? entry->model->nodes.size() : 0, 0);

    // Later steps overwrite earlier ones on the same node.
    if (!in.hide_overlays && hovered_model == i) set_flag(h.flags, hovered_node, 1);
    for (const auto& [model, node] : in.vr_hovered_parts)
        if (model == i) set_flag(h.flags, node, 1);
    if (!in.hide_overlays && in.clash_partner_model == i) set_flag(h.flags, in.clash_partner_node, 1);
    if (selection_live) {
        for (const ItemRef& ref : selected_items()) {
            if (ref.object != i) continue;
            if (ref.kind == ItemKind::model) {
                h.whole = true;
            } else if (ref.kind == ItemKind::part) {
                std::vector<int32_t> instances;
                collect_subtree_instances(*entry, ref.node, instances);
                for (int32_t k : instances) set_flag(h.flags, k, 2);
            }
        }
    }
    // The key 0x0000000300000000 splits into model 0 and node 3.
    for (uint64_t part : in.live_clash_parts)
        if (int32_t(uint32_t(part & 0xffffffffu)) == i) set_flag(h.flags, int64_t(uint32_t(part >> 32)), 3);
    if (in.procedure_playing && in.step_highlight_nodes) in.step_highlight_nodes(i, h.flags);
    // Last, so a flashing callout shows even on a colliding part.
    mark_focused_item_nodes(i, h.flags);
    // While anything collides a selected model is not tinted as a whole, so
    // the colliding parts stand out.
    h.whole = h.whole && in.live_clash_parts.empty();
    return h;
}

bool hand_highlights_to_outline(MeshHighlight& h) {
    bool handed = false;
    for (uint8_t& f : h.flags)
        if (f == 1 || f == 2) {
            f = 0;
            handed = true;
        }
    if (h.whole) {
        h.whole = false;
        handed = true;
    }
    return handed;
}

void draw_meshes_pass(MeshPassContext& context, int32_t pass) {
    // Layers released since the last frame give their GL names back here.
    release_queued_mesh_objects();
    for (size_t k = 0; k < scene_models.size(); ++k) {
        const SceneMesh& entry = scene_models[k];
        if (!mesh_in_pass(entry, pass)) continue;
        const int32_t i = int32_t(k);
        MeshHighlight h = mesh_highlight_flags(context.selection_live, i);
        // The style is tested first, so in tint style the flags stay as they are. outline_wanted
        // is only raised here, so a request from one pass survives the next.
        if (context.outline_style && hand_highlights_to_outline(h)) context.outline_wanted = true;
        ModelTextureSet textures;
        const bool textured =
            mesh_pass_inputs.build_model_texture_set && mesh_pass_inputs.build_model_texture_set(entry, textures);
        // h and textures are passed by address and live only until the end of this iteration.
        draw_mesh_layer(*entry.layer, *entry.model, model_world_matrix(entry), context.view, context.projection,
                        main_camera.eye, entry.opacity, context.clip, &entry.instanceMatrix, &entry.instanceHidden,
                        &h.flags, h.whole ? 1 : 0, textured ? &textures : nullptr);
    }
}

void draw_meshes_depth(const glm::mat4& view, const glm::mat4& view_projection, int32_t mode,
                       const ClipState* clip) {
    for (const SceneMesh& entry : scene_models) {
        // Highlights and textures are left out, but the clip, instance matrices and hidden flags
        // go in as in the shaded pass, so the depth covers the same shapes.
        if (!mesh_in_pass(entry, kMeshPassOpaque)) continue;
        draw_mesh_layer_geometry(*entry.layer, *entry.model, model_world_matrix(entry), view, view_projection, mode,
                                 clip, &entry.instanceMatrix, &entry.instanceHidden);
    }
}
