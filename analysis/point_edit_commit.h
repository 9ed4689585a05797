#pragma once
// The end of a point-cloud edit: Commit drops the removed points from the
// scene's splat store for good and lays the layers' ranges out again,
// Cancel brings every removed point back. (Writing the kept points as a
// PLY file is the Edit panel's, analysis/ui/edit_panel.h, since the writer
// lives in the import library.) Main thread only.

#include <cstdint>
#include <vector>

#include "scene/point_masks.h"
#include "scene/splat.h"

// How many kept splats each layer has, filled while the store is filtered:
// cursor walks scene_clouds along the store, counts has one entry per layer.
struct CloudCounter {
    int32_t cursor = 0;
    std::vector<uint32_t> counts;
};

// The splats of source whose bit in mask is clear, in store order, with
// their view-dependent colour blocks when source has them (none otherwise)
// and its colour degree; each kept splat counts for the layer of
// scene_clouds whose range holds it. A mask shorter than source keeps the
// splats past its end.
SplatSet filter_kept_splats(const SplatSet& source, const PointMask& mask, CloudCounter& counter);

// Commit: the store keeps only the splats not in deleted_point_mask; each
// layer's range follows its kept count, a layer whose count changed is
// marked as no longer matching its file, and a layer left with no splat is
// removed through remove_item_references, so measurement anchors and issue
// pins on later layers move down with them. The active layer keeps its
// place when it survives (the last layer when it was the emptied last one).
// Marks the scene modified, moves item_stamp and edit_generation, clears
// the deleted mask, the brush strokes and the deviation colouring.
void commit_point_edits();

// Cancel: every removed point comes back (a clear deleted mask of the
// store's size), edit_generation moves, the brush strokes are forgotten.
// The modified flag is left as it is.
void cancel_point_edits();
