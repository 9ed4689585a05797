/*
 * Works out boxes at three levels: a cloud's from its sampled points, a model's from its part
 * tree, and the scene's as the union of those. The first two are stored in the cloud or model, and
 * the scene functions only combine stored boxes, so after an edit the item's box has to be updated
 * before update_scene_bounds_cache or scene_bounds is called. Unions start from the inverted empty
 * box and are extended with grow. The unsaved-changes test at the end relies on the edit counters
 * and the deletion mask instead.
 */
#include "scene/bounds.h"

#include <algorithm>
#include <memory>
#include <tuple>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "scene/point_masks.h"
#include "scene/rank_select.h"
#include "scene/scene_hooks.h"
#include "scene/splat_store.h"
#include "scene/transforms.h"

BoundsBox scene_bounds_cache;

namespace {

// Testing x is enough because grow extends all three axes together. A box around a single point
// counts as non-empty.
bool box_non_empty(const glm::vec3& lo, const glm::vec3& hi) { return hi.x >= lo.x; }

// Growing by an empty box changes nothing, since its min is 1e30 and its max -1e30.
void grow(glm::vec3& lo, glm::vec3& hi, const glm::vec3& a, const glm::vec3& b) {
    lo = glm::min(lo, a);
    hi = glm::max(hi, b);
}

// The value of rank k and of rank n - 1 - k of v[0, n).
void trimmed_range(const float* v, size_t n, float& lo, float& hi) {
    // n is the number of samples kept, not the cloud's size. 200 samples give k = 1, a million
    // give 5000. n must be at least 1, or n - 1 - k below would wrap around.
    const size_t k = n >= 200 ? (5 * n) / 1000 : 0;
    std::tie(lo, hi) = values_at_ranks(v, n, k, n - 1 - k);
}

// The robust bounds of the positions at(first) .. at(first + count - 1),
// those the mask marks deleted skipped; false when every one is deleted.
template <class At>
bool sampled_bounds(size_t first, size_t count, const PointMask* mask, At at, glm::vec3& lo, glm::vec3& hi) {
    // Integer division keeps the stride at 1 up to 1,999,999 points, so the sample count can come
    // close to two million before it halves.
    const size_t stride = std::max<size_t>(1, count / 1000000);
    // Rounded up so that the tail is sampled too: 3,000,001 points with stride 3 give 1,000,001
    // samples, the last at offset 3,000,000, still inside the range.
    const size_t samples = (count + stride - 1) / stride;
    const bool use_mask = mask != nullptr;

    // Each sample slot is written by one worker, the lists' fresh memory
    // first touched there, on every core; deleted points are flagged and
    // compacted afterwards so the order of the lists stays fixed.
    std::unique_ptr<float[]> xs(new float[samples]), ys(new float[samples]), zs(new float[samples]);
    std::unique_ptr<uint8_t[]> keep(use_mask ? new uint8_t[samples] : nullptr);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, samples, 1 << 15), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t s = r.begin(); s != r.end(); ++s) {
            size_t i = first + s * stride;
            if (use_mask) {
                keep[s] = !mask->test(i);
                // The coordinate slots of a deleted point stay uninitialised; the compaction below
                // must not read them.
                if (!keep[s]) continue;
            }
            const glm::vec3& p = at(i);
            xs[s] = p.x;
            ys[s] = p.y;
            zs[s] = p.z;
        }
    });
    size_t kept = samples;
    if (use_mask) {
        kept = 0;
        for (size_t s = 0; s < samples; ++s)
            if (keep[s]) {
                // Compacts in place: kept never exceeds s, so no sample is overwritten before it
                // is read. Flags 1, 0, 1 move slot 2 into slot 1.
                xs[kept] = xs[s];
                ys[kept] = ys[s];
                zs[kept] = zs[s];
                ++kept;
            }
    }
    // lo and hi are untouched here, and the callers rely on that to keep a previous or preset box.
    if (kept == 0) return false;

    // Each axis has its own array and writes its own components, so the three tasks need no
    // locking.
    tbb::parallel_invoke([&] { trimmed_range(xs.get(), kept, lo.x, hi.x); },
                         [&] { trimmed_range(ys.get(), kept, lo.y, hi.y); },
                         [&] { trimmed_range(zs.get(), kept, lo.z, hi.z); });
    return true;
}

}  // namespace

void update_cloud_bounds(SceneCloud& cloud) {
    const std::vector<SplatRecord>& splats = scene_splats.splats;
    size_t first = cloud.firstSplat, count = cloud.splatCount;
    if (count < 1 || first + count > splats.size()) {
        cloud.boundsMin = cloud.boundsMax = glm::vec3(0.0f);
        return;
    }
    // A mask too short to cover the whole layer is not consulted, and the layer's points then
    // count as present.
    const PointMask* mask = deleted_point_mask.size() >= first + count ? &deleted_point_mask : nullptr;
    glm::vec3 lo, hi;
    // Every point deleted: the last box stays.
    if (!sampled_bounds(first, count, mask, [&](size_t i) -> const glm::vec3& { return splats[i].position; }, lo, hi))
        return;
    cloud.boundsMin = lo;
    cloud.boundsMax = hi;
}

void cloud_bounds_of_positions(const glm::vec3* positions, size_t count, glm::vec3& lo, glm::vec3& hi) {
    // Set first so that a count of zero leaves a zero box.
    lo = hi = glm::vec3(0.0f);
    if (count < 1) return;
    sampled_bounds(0, count, nullptr, [&](size_t i) -> const glm::vec3& { return positions[i]; }, lo, hi);
}

void update_model_bounds(SceneMesh& model, bool keep_pivots) {
    model.boundsValid = false;
    // Without a mesh the pivots and flags keep their old values; only boundsValid is cleared.
    if (!model.model) return;
    const MeshModel& g = *model.model;
    const size_t n = model.hierarchy.size();
    // resize keeps the pivots of the previous run, which keep_pivots needs below; the geometry
    // flags are rebuilt from zero.
    model.nodePivot.resize(n, glm::vec3(0.0f));
    model.nodeHasGeometry.assign(n, 0);
    if (model.nodeEdits.size() < n) model.nodeEdits.resize(n);

    std::vector<glm::vec3> lo(n, glm::vec3(1e30f)), hi(n, glm::vec3(-1e30f));
    std::vector<uint8_t> state(n, 0);  // 0 new, 1 children pending, 2 done

    // Post-order walk with an explicit stack: a node's box needs its
    // children's boxes first. Boxes are in the frame in which the node's own
    // edit applies, the model's: its instance's box as stored, each child's
    // box through that child's edit.
    auto finish = [&](int32_t node) {
        size_t i = static_cast<size_t>(node);
        const ModelTreeNode& t = model.hierarchy[i];
        if (t.instance >= 0 && static_cast<size_t>(t.instance) < g.nodes.size()) {
            // The importers store an instance's box with its placement
            // applied already, as the renderer's culling reads it.
            const MeshNode& mn = g.nodes[static_cast<size_t>(t.instance)];
            grow(lo[i], hi[i], mn.boundsMin, mn.boundsMax);
            model.nodeHasGeometry[i] = 1;
        }
        for (int32_t ch : t.children) {
            // A child that is not done yet can only be one of the node's own ancestors or the node
            // itself, so a cycle in the tree is cut here.
            if (ch < 0 || static_cast<size_t>(ch) >= n || state[static_cast<size_t>(ch)] != 2) continue;
            size_t c = static_cast<size_t>(ch);
            if (!model.nodeHasGeometry[c]) continue;
            // The child is finished, so its pivot is already the new one when its matrix is built.
            glm::mat4 local = node_local_matrix(model, ch);
            // An edit may rotate the box, so all eight corners are transformed. The bits of k
            // choose the side per axis: k = 5 takes hi.x, lo.y, hi.z.
            for (int k = 0; k < 8; ++k) {
                glm::vec3 corner((k & 1) ? hi[c].x : lo[c].x, (k & 2) ? hi[c].y : lo[c].y, (k & 4) ? hi[c].z : lo[c].z);
                glm::vec3 w(local * glm::vec4(corner, 1.0f));
                grow(lo[i], hi[i], w, w);
            }
            model.nodeHasGeometry[i] = 1;
        }
        if (model.nodeHasGeometry[i]) {
            glm::vec3 centre = 0.5f * (lo[i] + hi[i]);
            // Must come before the pivot is overwritten. If the centre moves from x = 2 to x = 4,
            // the offset changes by -2 and the sum of both stays at 2.
            if (keep_pivots) model.nodeEdits[i].pivotOffset += model.nodePivot[i] - centre;
            model.nodePivot[i] = centre;
        }
        state[i] = 2;
    };

    glm::vec3 mlo(1e30f), mhi(-1e30f);
    for (int32_t root : model.roots) {
        // A root listed twice, or already reached through another root, is not walked again.
        if (root < 0 || static_cast<size_t>(root) >= n || state[static_cast<size_t>(root)]) continue;
        std::vector<int32_t> stack{root};
        while (!stack.empty()) {
            int32_t node = stack.back();
            size_t i = static_cast<size_t>(node);
            if (state[i] == 0) {
                // The node stays on the stack below its children and is finished when it comes to
                // the top a second time.
                state[i] = 1;
                const auto& ch = model.hierarchy[i].children;
                // Pushed in reverse so that the first child is handled first.
                for (auto it = ch.rbegin(); it != ch.rend(); ++it)
                    if (*it >= 0 && static_cast<size_t>(*it) < n && state[static_cast<size_t>(*it)] == 0)
                        stack.push_back(*it);
                continue;
            }
            stack.pop_back();
            // A node shared by two parents can be on the stack twice; the second copy finds state
            // 2 and is just dropped.
            if (state[i] == 1) finish(node);
        }
        size_t r = static_cast<size_t>(root);
        if (model.nodeHasGeometry[r]) {
            // The root's box does not yet include the root's own edit, so it is applied here, as a
            // parent does for its children.
            glm::mat4 local = node_local_matrix(model, root);
            for (int k = 0; k < 8; ++k) {
                glm::vec3 corner((k & 1) ? hi[r].x : lo[r].x, (k & 2) ? hi[r].y : lo[r].y, (k & 4) ? hi[r].z : lo[r].z);
                glm::vec3 w(local * glm::vec4(corner, 1.0f));
                grow(mlo, mhi, w, w);
            }
            model.boundsValid = true;
        }
    }
    // With no geometry at all the old box stays in place, and boundsValid tells readers not to use
    // it.
    if (model.boundsValid) {
        model.boundsMin = mlo;
        model.boundsMax = mhi;
    }
}

void update_scene_bounds_cache() {
    if (scene_clouds.empty() && scene_models.empty()) return;
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (const SceneCloud& c : scene_clouds) grow(lo, hi, c.boundsMin, c.boundsMax);
    for (const SceneMesh& m : scene_models) {
        glm::vec3 a, b;
        model_world_bounds(m, a, b);
        grow(lo, hi, a, b);
    }
    scene_bounds_cache.min = lo;
    scene_bounds_cache.max = hi;
    // Called after the cache is stored, on every recomputation, even if the box came out the same.
    if (scene_hooks.bounds_changed) scene_hooks.bounds_changed(scene_bounds_cache);
}

bool scene_bounds(glm::vec3& min, glm::vec3& max) {
    min = glm::vec3(1e30f);
    max = glm::vec3(-1e30f);
    for (const SceneMesh& m : scene_models) {
        if (!m.visible) continue;
        glm::vec3 a, b;
        model_world_bounds(m, a, b);
        grow(min, max, a, b);
    }
    // An empty cloud carries a zero box, which would pull the origin into the result.
    for (const SceneCloud& c : scene_clouds)
        if (c.visible && c.splatCount >= 1) grow(min, max, c.boundsMin, c.boundsMax);
    return box_non_empty(min, max);
}

bool scene_bounds_cached(glm::vec3& min, glm::vec3& max) {
    min = glm::vec3(1e30f);
    max = glm::vec3(-1e30f);
    // The cached box includes hidden items, so this can be larger than scene_bounds. Without
    // clouds the cache is ignored and visible models alone count.
    if (!scene_clouds.empty()) {
        min = scene_bounds_cache.min;
        max = scene_bounds_cache.max;
    }
    // Visible models are added from their current placement, so one moved since the last cache
    // update is still enclosed.
    for (const SceneMesh& m : scene_models) {
        if (!m.visible) continue;
        glm::vec3 a, b;
        model_world_bounds(m, a, b);
        grow(min, max, a, b);
    }
    return box_non_empty(min, max);
}

float scene_radius() {
    glm::vec3 lo, hi;
    if (!scene_bounds(lo, hi)) return 1.0f;
    // A box of 3 by 4 by 12 gives 6.5. The lower limit keeps the radius above zero when the box is
    // a single point.
    return std::max(0.0001f, 0.5f * glm::length(hi - lo));
}

bool scene_has_unsaved_changes() {
    if (scene_splats.splats.empty() && scene_models.empty()) return false;
    if (scene_modified) return true;
    // Equal counters mean that deletions still in the mask were there at the last save. If they
    // differ, the mask decides, so a deletion that was undone does not count as a change.
    if (edit_generation == saved_generation) return false;
    return deleted_point_mask.any();
}
