/*
 * Takes layers and models out of the scene and keeps what refers to them by index in step.
 * remove_items works from the highest index down through remove_cloud and remove_model, and both
 * call remove_item_references before they erase the entry. For a layer, the splat store, the
 * deleted-point mask and the start offsets of later layers must all lose the same range, or
 * splats, bits and layers no longer match.
 */
#include "scene/layers.h"

#include <algorithm>
#include <utility>

#include "scene/bounds.h"
#include "scene/items.h"
#include "scene/point_masks.h"
#include "scene/scene.h"
#include "scene/scene_hooks.h"
#include "scene/selection.h"
#include "scene/splat_store.h"
#include "scene/undo.h"

std::string unique_cloud_name(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    auto taken = [](const std::string& name) {
        return std::any_of(scene_clouds.begin(), scene_clouds.end(),
                           [&](const SceneCloud& c) { return c.name == name; });
    };
    if (!taken(base)) return base;
    // The bare name counts as the first, so numbering starts at 2 and takes the lowest free
    // number.
    for (int n = 2;; ++n) {
        std::string candidate = base + " (" + std::to_string(n) + ")";
        if (!taken(candidate)) return candidate;
    }
}

void remove_item_references(ItemKind kind, int32_t index) {
    const uint32_t anchor_kind = static_cast<uint32_t>(kind);  // anchors and pins store the kind's value
    for (MeasResult& m : measurements)
        for (MeasAnchor& a : m.anchors) {
            if (a.kind != anchor_kind) continue;
            // With index 1, objects 0, 1 and 2 become 0, cleared and 1. Without the index >= 0
            // test a negative index would lower the anchors instead of clearing them.
            if (index >= 0 && a.object > index)
                --a.object;
            else if (index < 0 || a.object == index)
                a = MeasAnchor{};
        }
    if (scene_hooks.remove_issue_pin_references) scene_hooks.remove_issue_pin_references(anchor_kind, index);
    pick_anchor_log.clear();
}

void remove_cloud(int32_t index) {
    scene_modified = true;
    ++item_stamp;
    // item_stamp has already moved on, so item_stamp - 1 is the stamp that references made before
    // this removal carry.
    keep_pose_animation_after_removal(ItemKind::cloud, index, item_stamp - 1);
    if (index < 0 || static_cast<size_t>(index) >= scene_clouds.size()) return;
    remove_item_references(ItemKind::cloud, index);

    const SceneCloud gone = scene_clouds[static_cast<size_t>(index)];
    SplatSet next;
    copy_store_without_cloud(scene_splats, next, gone.firstSplat, gone.splatCount);
    // Erases the same range as the store copy, so that bit i still belongs to splat i: with layers
    // of 10, 20 and 30 splats, removing the second turns bit 35 into bit 15.
    deleted_point_mask.erase_range(gone.firstSplat, gone.splatCount);
    replace_scene_splats(std::move(next));
    ++edit_generation;

    if (scene_hooks.clear_sketch_strokes) scene_hooks.clear_sketch_strokes();
    if (scene_hooks.clear_deviation_colouring) scene_hooks.clear_deviation_colouring();

    // Later layers start earlier by the removed count, for example 30 - 20 = 10; the min stops the
    // subtraction at zero.
    for (size_t i = static_cast<size_t>(index) + 1; i < scene_clouds.size(); ++i)
        scene_clouds[i].firstSplat -= std::min(scene_clouds[i].firstSplat, gone.splatCount);
    scene_clouds.erase(scene_clouds.begin() + index);

    if (active_cloud_index > index) --active_cloud_index;
    // If the active layer itself was removed, its index now names the layer that moved into its
    // place, or is lowered to the last one.
    active_cloud_index = std::min(active_cloud_index, static_cast<int32_t>(scene_clouds.size()) - 1);
    if (scene_clouds.empty()) {
        active_cloud_index = -1;
        if (scene_hooks.reset_point_edit_scope) scene_hooks.reset_point_edit_scope();
        scan_name.clear();
    }
    point_masks_dirty = true;
    update_scene_bounds_cache();
}

void remove_model(int32_t index) {
    remove_item_references(ItemKind::model, index);
    scene_models.erase(scene_models.begin() + index);
    ++item_stamp;
    keep_pose_animation_after_removal(ItemKind::model, index, item_stamp - 1);
    update_scene_bounds_cache();
}

bool remove_items(std::vector<std::pair<ItemKind, int32_t>> items) {
    // Clouds and models are numbered separately, so sorting by index alone is enough and the kinds
    // may mix.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    bool any = false;
    for (const auto& [kind, index] : items) {
        if (index < 0) continue;
        // The range is tested here because remove_cloud moves the stamp even for an index outside
        // the list.
        if (kind == ItemKind::cloud && static_cast<size_t>(index) < scene_clouds.size()) {
            remove_cloud(index);
            any = true;
        } else if (kind == ItemKind::model && model_at(index)) {
            remove_model(index);
            any = true;
        }
    }
    return any;
}

int32_t find_model_by_name(const std::string& name) {
    for (size_t i = 0; i < scene_models.size(); ++i)
        if (scene_models[i].splineUseId == 0 && scene_models[i].name == name) return static_cast<int32_t>(i);
    return -1;
}
