#pragma once
// A reference to a scene item: a plain 16-byte value that is never updated
// when the scene changes. The scene's item_stamp moves on whenever layers or
// models are removed or renumbered; a reference made under an older stamp is
// stale and must not be used.

#include <cstdint>

// The kinds of scene item. The values are those the documents store and the
// measurement anchors use (MeasAnchor::kind: 1 cloud, 2 model); code that
// hands a kind to either converts explicitly.
enum class ItemKind : uint32_t {
    none = 0,
    cloud = 1,  // a point-cloud or splat layer, object indexes scene_clouds
    model = 2,  // a whole CAD model, object indexes scene_models
    part = 3,   // a node of a model's edited part tree
};

struct ItemRef {
    ItemKind kind = ItemKind::none;
    int32_t object = -1;
    int32_t node = -1;   // parts only, else -1
    uint32_t stamp = 0;  // item_stamp when the reference was made
};
static_assert(sizeof(ItemRef) == 16, "ItemRef is a 16-byte value record");

// Same item, whatever the stamps.
inline bool same_item(const ItemRef& a, const ItemRef& b) {
    return a.kind == b.kind && a.object == b.object && a.node == b.node;
}
