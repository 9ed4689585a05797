/*
 * Ties scene models to library images: edits go into a model's texture mappings, and drawing data
 * is derived from them. An index of -2 means the mapping of the whole model, -1 none, and 0 or
 * more an entry of nodeTextures. Images load in the background, so a set built early can hold
 * texture 0, and the readiness check turns true only while upload_loaded_textures keeps running
 * between calls.
 */
#include "media/model_textures.h"

#include <algorithm>

#include "media/media.h"
#include "media/sky.h"
#include "scene/transforms.h"

// The pointer leads into the model, so it is good only until nodeTextures is resized. The negative
// test comes before the cast, which would turn -1 into a huge index.
TextureMapping* texture_mapping_of(SceneMesh& model, int32_t part) {
    if (part == -2) return &model.modelTexture;
    if (part < 0 || size_t(part) >= model.nodeTextures.size()) return nullptr;
    return &model.nodeTextures[size_t(part)];
}

void assign_texture(int32_t model_index, int32_t part, const MediaItem& entry) {
    SceneMesh* model = model_at(model_index);
    if (!model) return;
    TextureMapping* target = texture_mapping_of(*model, part);
    if (!target) return;
    // Only an empty mapping starts from defaults; swapping one image for another keeps the
    // rotation, tint and mapping kind, but takes the new entry's tile.
    if (target->ref.empty()) *target = TextureMapping{};
    target->ref = entry.id;
    target->tile = entry.tile;
    update_model_nodes(*model);
    scene_modified = true;
}

void clear_texture_mapping(int32_t model_index, int32_t part) {
    SceneMesh* model = model_at(model_index);
    if (!model) return;
    TextureMapping* target = texture_mapping_of(*model, part);
    if (!target) return;
    *target = TextureMapping{};
    update_model_nodes(*model);
    scene_modified = true;
}

bool build_model_texture_set(MediaLibrary& library, const SceneMesh& model, ModelTextureSet& out) {
    // Cleared first, so a false return also leaves no slots of an earlier model behind.
    out = ModelTextureSet{};
    const size_t nodes = model.model ? model.model->nodes.size() : 0;
    if (nodes == 0 || model.instanceTexture.empty() ||
        std::all_of(model.instanceTexture.begin(), model.instanceTexture.end(), [](int32_t t) { return t == -1; }))
        return false;
    out.frame = model.baseXf;
    out.node_slot.assign(nodes, -1);
    // Runs parallel to out.slots, so nodes with the same mapping share a slot: indices {-2, 3, -2,
    // -1} give node_slot {0, 1, 0, -1}.
    std::vector<int32_t> slot_mapping;  // the effective index each slot was made for
    for (size_t i = 0; i < nodes && i < model.instanceTexture.size(); ++i) {
        const int32_t effective = model.instanceTexture[i];
        if (effective == -1) continue;
        const auto seen = std::find(slot_mapping.begin(), slot_mapping.end(), effective);
        if (seen != slot_mapping.end()) {
            out.node_slot[i] = int32_t(seen - slot_mapping.begin());
            continue;
        }
        const TextureMapping* mapping = effective == -2 ? &model.modelTexture
                                        : size_t(effective) < model.nodeTextures.size()
                                            ? &model.nodeTextures[size_t(effective)]
                                            : nullptr;
        // An index beyond nodeTextures leaves the node at -1, untextured.
        if (!mapping) continue;
        TextureSlot slot;
        // Copies the texture name as it is now, 0 until the image is uploaded; the set must be
        // built again to pick it up.
        slot.texture = request_texture(library, mapping->ref, 0).texture;
        slot.mapping = mapping->mapping;
        // Mapping 1 uses the tile as it stands; others turn metres into scene units: 2 m at 0.01
        // metres per unit gives 200. The floors prevent a division by zero and a zero scale.
        slot.scale = mapping->mapping == 1 ? mapping->tile
                                           : std::max(1e-6f, mapping->tile / std::max(1e-6f, metres_per_unit));
        // Degrees to radians: 90 becomes about 1.5708.
        slot.rotation = mapping->rotation * 0.017453292f;
        slot.tint = mapping->tint;
        const MediaItem* entry = find_media_entry(library, mapping->ref);
        slot.wet = entry && entry->wet ? 1 : 0;
        out.node_slot[i] = int32_t(out.slots.size());
        out.slots.push_back(slot);
        slot_mapping.push_back(effective);
    }
    return true;
}

namespace {

bool image_ready(MediaLibrary& library, const std::string& id) {
    if (id.empty() || id.rfind("proc:", 0) == 0) return true;
    const TextureCacheSlot& slot = request_texture(library, id, 0);
    // A failed image counts as ready, or one missing file would keep the scene waiting forever.
    return slot.texture != 0 || slot.failed;
}

}  // namespace

bool scene_textures_ready(MediaLibrary& library) {
    bool ready = image_ready(library, sky_name);
    for (const SceneMesh& model : scene_models) {
        // The call stands left of && so that it runs even when ready is already false; every image
        // is thus queued on the first pass, not one after another.
        ready = image_ready(library, model.modelTexture.ref) && ready;
        for (const TextureMapping& mapping : model.nodeTextures) ready = image_ready(library, mapping.ref) && ready;
    }
    return ready;
}

bool build_model_texture_set(const SceneMesh& model, ModelTextureSet& out) {
    return build_model_texture_set(media_library, model, out);
}

bool scene_textures_ready() { return scene_textures_ready(media_library); }
