/*
 * Finds what the moving parts run into: still parts whose surfaces cross theirs, and scan points
 * lying inside them. The update asks what moves, joins those parts into one world box, and uses
 * that box to drop still parts and points out of reach before the exact tests. Results stay in the
 * shared globals between checks, so a frame that skips the search keeps the last findings.
 */
#include "analysis/live_clash.h"

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "analysis/analysis.h"
#include "analysis/clash.h"
#include "analysis/clash_run.h"
#include "analysis/part_distance.h"
#include "analysis/part_geometry.h"
#include "analysis/point_grids.h"
#include "scene/mesh_model.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/splat_store.h"
#include "scene/transforms.h"
#include "scene/undo.h"

bool live_clash_highlight = false;
float live_clash_tolerance_m = 0.005f;
float live_clash_ground_m = 0.08f;
double live_clash_last_time = 0.0;
std::set<uint64_t> live_clash_parts;
std::vector<glm::vec3> live_clash_scan_points;
bool live_clash_active = false;
LiveClashDrive live_clash_drive;

namespace {

using PartKey = std::pair<int32_t, int32_t>;

// Both halves go through uint32_t so that a negative index cannot sign-extend into the other half.
// Model 2, node 3 gives 3 * 2^32 + 2.
uint64_t part_code(int32_t model, int32_t node) { return uint64_t(uint32_t(model)) | (uint64_t(uint32_t(node)) << 32); }

// Nodes past the end of instanceHidden count as shown, so an empty array hides nothing.
bool node_shown(const SceneMesh& model, size_t node) {
    return node >= model.instanceHidden.size() || model.instanceHidden[node] == 0;
}

// Boxes that share just a face still overlap. An inverted box (lo 1e30, hi -1e30) overlaps
// nothing.
bool boxes_overlap(const glm::vec3& alo, const glm::vec3& ahi, const glm::vec3& blo, const glm::vec3& bhi) {
    for (int k = 0; k < 3; ++k)
        if (alo[k] > bhi[k] || ahi[k] < blo[k]) return false;
    return true;
}

// Checked before a node's bounds or world matrix are read, because the matrix array can be shorter
// than the node list.
bool placed(const SceneMesh& m, int32_t node) {
    return m.model && node >= 0 && size_t(node) < m.model->nodes.size() && size_t(node) < m.instanceMatrix.size();
}

// The driven object touched something within the last 0.6 s.
bool recent_drive_hit(double now) {
    const LiveClashDrive& d = live_clash_drive;
    return d.active && d.flash_hits && now - d.hit_time < 0.6;
}

}  // namespace

// Driving wins over a gizmo drag when both could apply.
std::vector<std::pair<int32_t, int32_t>> live_clash_moving_parts() {
    std::vector<PartKey> out;
    ItemRef item;
    if (live_clash_drive.active && live_clash_drive.flash_hits)
        item = live_clash_drive.item;
    else if (live_clash_highlight && drag_in_progress && item_ref_is_valid(selection))
        item = selection;
    else
        return out;
    const SceneMesh* m = model_at(item.object);
    if (!m || !m->model) return out;
    std::vector<int32_t> nodes;
    if (item.kind == ItemKind::model) {
        for (size_t n = 0; n < m->model->nodes.size(); ++n) nodes.push_back(int32_t(n));
    } else if (item.kind == ItemKind::part && item.node >= 0 && size_t(item.node) < m->hierarchy.size()) {
        const ModelTreeNode& h = m->hierarchy[size_t(item.node)];
        // A grouping node may carry no instance of its own; its children are collected either way.
        if (h.instance >= 0) nodes.push_back(h.instance);
        for (int32_t child : h.children) collect_subtree_instances(*m, child, nodes);
    }
    for (int32_t n : nodes)
        if (n >= 0 && node_shown(*m, size_t(n))) out.push_back({item.object, n});
    return out;
}

std::vector<uint32_t> live_clash_thinned(const std::vector<uint8_t>& inside) {
    // Counts flags equal to 1 while the loop takes any nonzero flag, so the stride fits only flags
    // of 0 or 1.
    const size_t count = size_t(std::count(inside.begin(), inside.end(), uint8_t(1)));
    // Integer division: 5999 inside gives a stride of 1 and keeps them all, 6000 gives 2 and keeps
    // 3000. The max prevents a modulo by zero below 3000.
    const size_t k = std::max<size_t>(1, count / 3000);
    std::vector<uint32_t> out;
    size_t seen = 0;
    for (size_t i = 0; i < inside.size(); ++i) {
        if (!inside[i]) continue;
        if (seen % k == 0) out.push_back(uint32_t(i));
        ++seen;
    }
    return out;
}

void update_live_clash() { update_live_clash(clash_clock()); }

void update_live_clash(double now) {
    const std::vector<PartKey> moving = live_clash_moving_parts();
    // This comes before the time check, so the marks vanish in the very frame the motion ends.
    if (moving.empty()) {
        live_clash_parts.clear();
        live_clash_scan_points.clear();
        live_clash_active = false;
        return;
    }
    live_clash_active = true;
    if (now - live_clash_last_time < 0.1) return;
    live_clash_last_time = now;

    // Limits are set in metres but compared in scene units: 0.005 m at 0.001 metres per unit
    // becomes 5 units. The max keeps the division away from zero.
    const float mpu = std::max(1e-6f, metres_per_unit);
    const float tolerance = live_clash_tolerance_m / mpu;
    const float ground = live_clash_ground_m / mpu;
    const std::set<PartKey> moving_set(moving.begin(), moving.end());
    // Starts inverted so that the first part's bounds replace it.
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (const PartKey& k : moving) {
        const SceneMesh& m = scene_models[size_t(k.first)];
        if (!placed(m, k.second)) continue;
        glm::vec3 a, b;
        part_bounds_in_world(m, k.second, a, b);
        lo = glm::min(lo, a);
        hi = glm::max(hi, b);
    }
    const LiveClashDrive& drive = live_clash_drive;
    // Only ground driving gets a height cutoff, measured from the lowest point of all moving
    // parts; the other cases pass a value no contact lies below.
    const float min_hit_z = drive.active && drive.mode == 0 ? lo.z + ground : -1e30f;

    std::vector<ClashPart> parts;
    std::vector<uint8_t> mask;
    for (size_t mi = 0; mi < scene_models.size(); ++mi) {
        const SceneMesh& m = scene_models[mi];
        if (!m.visible || !m.model) continue;
        for (size_t n = 0; n < m.model->nodes.size(); ++n) {
            if (!placed(m, int32_t(n)) || !node_shown(m, n)) continue;
            const bool is_moving = moving_set.count({int32_t(mi), int32_t(n)}) > 0;
            // Moving parts skip the box test, since the box is built from them.
            if (!is_moving) {
                glm::vec3 a, b;
                part_bounds_in_world(m, int32_t(n), a, b);
                if (!boxes_overlap(a, b, lo, hi)) continue;
            }
            ClashPart p;
            p.model = m.model.get();
            p.modelIndex = int32_t(mi);
            p.node = int32_t(n);
            p.world = part_world_matrix(m, int32_t(n));
            parts.push_back(p);
            // parts and mask must grow together: the pair search matches them by index and returns
            // indices into parts.
            mask.push_back(is_moving ? 1 : 0);
        }
    }

    std::set<uint64_t> hits;
    if (parts.size() > moving.size()) {
        for (const StillPartHit& h : crossings_with_moving_parts(parts, mask, tolerance, min_hit_z)) {
            const ClashPart& other = parts[size_t(h.still)];
            // The set merges repeated hits when several moving parts cross the same still one.
            hits.insert(part_code(other.modelIndex, other.node));
        }
    }
    // The reported collision needs no crossing now, so the part stays lit for a short while after
    // the contact.
    if (recent_drive_hit(now) && drive.hit_model >= 0) hits.insert(part_code(drive.hit_model, drive.hit_node));
    live_clash_parts = std::move(hits);
    // Cleared before the early returns below, so old marks do not outlive a check that finds no
    // points.
    live_clash_scan_points.clear();

    const std::vector<SplatRecord>& points = scene_splats.splats;
    if (points.empty()) return;
    std::vector<uint32_t> found;
    if (recent_drive_hit(now) && drive.hit_scan) {
        // Three quarters of a cell to each side makes a box 0.15 m wide.
        const float half = 0.75f * 0.1f / mpu;  // the walk collision grid's cell is 0.1 m
        points_in_box(drive.hit_point - half, drive.hit_point + half, found, 3000);
        for (uint32_t i : found) live_clash_scan_points.push_back(points[i].position);
    }
    std::vector<uint32_t> candidates;
    points_in_box(glm::vec3(lo.x, lo.y, lo.z + ground), hi, candidates, 200000);
    if (candidates.empty()) return;

    ScenePartSources moving_sources;
    for (size_t mi = 0; mi < scene_models.size(); ++mi) {
        const SceneMesh& m = scene_models[mi];
        if (!m.model) continue;
        // Everything starts skipped and just the moving nodes are let in, so still parts of the
        // same model do not count as the moving surface.
        std::vector<uint8_t> skip(m.model->nodes.size(), 1);
        bool any = false;
        for (const PartKey& k : moving)
            if (size_t(k.first) == mi && size_t(k.second) < skip.size()) skip[size_t(k.second)] = 0, any = true;
        if (any) add_scene_part_source(moving_sources, int32_t(mi), std::move(skip));
    }
    PartDistanceTree tree;
    build_part_distance_tree(tree, moving_sources.sources);
    std::vector<uint8_t> inside(candidates.size(), 0);
    // Each worker writes only its own elements of inside. Bytes make that possible without a lock,
    // where packed bits would share memory.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, candidates.size()), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t c = r.begin(); c != r.end(); ++c) {
            const SurfaceHit hit = closest_surface_point(tree, points[candidates[c]].position, 1e30f, false);
            // Negative distances lie inside the surface. With a tolerance of 0.005, -0.01 is
            // marked and -0.003 is not; a NaN distance counts as outside.
            inside[c] = !std::isnan(hit.distance) && hit.distance < -tolerance ? 1 : 0;
        }
    });
    // Thinned values index candidates, which in turn index the splats.
    for (uint32_t c : live_clash_thinned(inside)) live_clash_scan_points.push_back(points[candidates[c]].position);
}
