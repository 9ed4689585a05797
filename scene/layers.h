#pragma once
// Layers and models leaving the scene: removing a layer closes its gap in
// the shared splat store and in the point masks; every stored reference to
// a removed item is dropped or renumbered. (A finished import enters the
// scene through the import hand-over, import/import_handover.h.) Main
// thread only.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "scene/item_ref.h"

// Removes a layer: its splats, its deleted-point bits and every reference to
// it; later layers move down. Moves item_stamp on and sets scene_modified
// even for an invalid index.
void remove_cloud(int32_t index);

// Removes a model (index must be valid); later models move down.
void remove_model(int32_t index);

// Removes several (kind, index) items in one step, larger indices first, so
// that earlier removals do not renumber later ones. Pairs outside their
// lists are skipped; returns whether any pair was removed.
bool remove_items(std::vector<std::pair<ItemKind, int32_t>> items);

// Measurement anchors and review-issue pins (scene_hooks) of the kind (cloud
// or model): on a later item they move down by one; on the removed item, or
// on any item of the kind when index is negative, they are cleared. Empties
// pick_anchor_log.
void remove_item_references(ItemKind kind, int32_t index);

// First model named exactly name that no spline generated; -1 when none.
int32_t find_model_by_name(const std::string& name);

// A new layer's name: the file name without its folder and last extension
// (a leading dot is not an extension), made unique among the clouds only,
// with " (2)", " (3)", ...
std::string unique_cloud_name(const std::string& source_path);
