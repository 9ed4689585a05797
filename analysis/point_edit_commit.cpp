/*
 * Ends an edit by filtering the splat store in one pass and laying the layer ranges out again from
 * the counts taken on that pass. The filter reads the old ranges, so they are rewritten only after
 * it, and emptied layers are erased last because counts are matched to layers by index. Commit and
 * cancel both leave a clear mask as long as the store.
 */
#include "analysis/point_edit_commit.h"

#include <algorithm>

#include "analysis/analysis.h"
#include "analysis/point_edit.h"
#include "scene/bounds.h"
#include "scene/layers.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/splat_store.h"

SplatSet filter_kept_splats(const SplatSet& source, const PointMask& mask, CloudCounter& counter) {
    SplatSet out;
    out.shDegree = source.shDegree;
    out.splats.reserve(source.splats.size());
    const bool with_sh = !source.sh.empty();
    if (with_sh) out.sh.reserve(source.sh.size());
    const int32_t clouds = static_cast<int32_t>(scene_clouds.size());
    for (size_t i = 0; i < source.splats.size(); ++i) {
        // Runs before the mask test, so removed splats move the cursor too. It only moves forward,
        // which needs the layers to lie in store order. With layers of 2 and 3 splats, i = 2 fails
        // 2 < 0 + 2 and the cursor goes to layer 1; an empty layer is stepped over the same way.
        // The 64-bit sum cannot wrap.
        while (counter.cursor < clouds) {
            const SceneCloud& c = scene_clouds[size_t(counter.cursor)];
            if (i < uint64_t(c.firstSplat) + c.splatCount) break;
            ++counter.cursor;
        }
        if (mask.test(i)) continue;
        if (counter.cursor >= 0 && size_t(counter.cursor) < counter.counts.size()) ++counter.counts[size_t(counter.cursor)];
        out.splats.push_back(source.splats[i]);
        if (with_sh && i < source.sh.size()) out.sh.push_back(source.sh[i]);
    }
    // A degree without colour blocks would be inconsistent, so it falls to 0 also when every splat
    // was removed.
    if (out.sh.empty()) out.shDegree = 0;
    return out;
}

namespace {
void forget_brush_strokes() {
    brush_strokes.clear();
    current_brush_stroke.clear();
    brush_stroke_active = false;
}
}  // namespace

void commit_point_edits() {
    scene_modified = true;
    CloudCounter counter;
    counter.counts.assign(scene_clouds.size(), 0);
    SplatSet kept = filter_kept_splats(scene_splats, deleted_point_mask, counter);
    replace_scene_splats(std::move(kept));
    ++item_stamp;  // references into the layers' ranges are stale now

    deleted_point_mask.clear();
    // The old bits index the old store, so the mask starts over at the new size.
    deleted_point_mask.resize(scene_splats.splats.size());
    ++edit_generation;
    clear_deviation_colouring();

    uint32_t start = 0;
    for (size_t i = 0; i < scene_clouds.size(); ++i) {
        SceneCloud& c = scene_clouds[i];
        const uint32_t n = counter.counts[i];
        // Compared before splatCount is overwritten below. Counts of 1, 0 and 4 give starts 0, 1
        // and 1.
        if (n != c.splatCount) c.splatsTransformed = true;
        c.firstSplat = start;
        c.splatCount = n;
        start += n;
    }

    // Emptied layers go last to first, so the indices still to visit stay
    // put; the references of each go the way of remove_cloud's.
    for (int32_t i = static_cast<int32_t>(scene_clouds.size()) - 1; i >= 0; --i) {
        if (scene_clouds[size_t(i)].splatCount >= 1) continue;
        remove_item_references(ItemKind::cloud, i);
        scene_clouds.erase(scene_clouds.begin() + i);
        // When the active layer itself is erased its index stays, and so names the layer that
        // followed it.
        if (active_cloud_index > i) --active_cloud_index;
    }
    const int32_t left = static_cast<int32_t>(scene_clouds.size());
    // With no layer left this gives -1.
    if (active_cloud_index >= left) active_cloud_index = left - 1;
    if (scene_clouds.empty()) reset_point_edit_scope();

    for (SceneCloud& c : scene_clouds) update_cloud_bounds(c);
    update_scene_bounds_cache();
    point_masks_dirty = true;
    forget_brush_strokes();
}

void cancel_point_edits() {
    deleted_point_mask.clear();
    deleted_point_mask.resize(scene_splats.splats.size());
    ++edit_generation;
    forget_brush_strokes();
}
