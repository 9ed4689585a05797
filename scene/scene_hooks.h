#pragma once
// What scene operations ask of the subsystems above the scene, which link
// this library and not the other way round. The program fills the record in
// once at start-up (app/scene_wiring.cpp); an unset hook does nothing, which
// is what the scene's own tests and the tools run with.
//
// Plain function pointers: the record is constant-initialised, so no
// start-up order can find it half built.

#include <cstdint>

struct BoundsBox;

struct SceneHooks {
    // scene_splats was replaced as a whole (replace_scene_splats): upload it
    // to the main view's renderer now.
    void (*splats_replaced)() = nullptr;
    // scene_bounds_cache was recomputed: fit the main camera's zoom limits to
    // the box.
    void (*bounds_changed)(const BoundsBox& box) = nullptr;
    // The splat store changed: drop the scan-to-CAD deviation colouring and
    // its per-point distances, computed on the old store.
    void (*clear_deviation_colouring)() = nullptr;
    // A layer was removed: drop the sketch strokes drawn over the view.
    void (*clear_sketch_strokes)() = nullptr;
    // The last layer was removed: the point edit tools act on the whole
    // scene again.
    void (*reset_point_edit_scope)() = nullptr;
    // Review-issue pins on items of the kind (1 cloud, 2 model): on a later
    // item they move down by one; on the removed item, or on any item of the
    // kind when index is negative, they are cleared.
    void (*remove_issue_pin_references)(uint32_t kind, int32_t index) = nullptr;
    // The collaborator who holds the current selection, -1 for none. Unset:
    // nobody does.
    int32_t (*selection_lock_owner)() = nullptr;
};

extern SceneHooks scene_hooks;
