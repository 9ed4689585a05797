#include "scene/layers.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "analysis/analysis.h"
#include "platform/status_message.h"
#include "import/import.h"
#include "platform/log.h"
#include "present/present.h"
#include "render/splat_renderer.h"
#include "review/review.h"
#include "scene/bounds.h"
#include "scene/items.h"
#include "scene/point_masks.h"
#include "scene/scene.h"
#include "scene/selection.h"

int64_t (*texture_buffer_limit_query)() = max_texture_buffer_texels;

namespace {

constexpr double kOwnOriginDistance = 50000.0;
constexpr size_t kGrain = 1 << 15;

struct Box {
    glm::vec3 lo{1e30f}, hi{-1e30f};
};

Box positions_box(const std::vector<SplatRecord>& s) {
    return tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, s.size(), kGrain), Box{},
        [&](const tbb::blocked_range<size_t>& r, Box b) {
            for (size_t i = r.begin(); i != r.end(); ++i) {
                b.lo = glm::min(b.lo, s[i].position);
                b.hi = glm::max(b.hi, s[i].position);
            }
            return b;
        },
        [](Box a, const Box& b) {
            a.lo = glm::min(a.lo, b.lo);
            a.hi = glm::max(a.hi, b.hi);
            return a;
        });
}

const char* cloud_kind_text(ImportKind import_kind) {
    return import_kind >= ImportKind::PointPly && import_kind <= ImportKind::ConvertedScan ? kCloudKindPoints
                                                                                           : kCloudKindSplats;
}

}  // namespace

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
    for (int n = 2;; ++n) {
        std::string candidate = base + " (" + std::to_string(n) + ")";
        if (!taken(candidate)) return candidate;
    }
}

void add_imported_cloud(ImportResult& result) {
    SplatSet& incoming = result.splats;
    if (main_splat_renderer.store.splats.empty()) {
        load_splats_into_scene(result, false);
        return;
    }
    if (incoming.splats.empty()) return;

    const SplatSet& store = main_splat_renderer.store;
    const uint64_t total = uint64_t(store.splats.size()) + incoming.splats.size();
    // Layer ranges are 32-bit; a store past that cannot be addressed at all.
    if (total > std::numeric_limits<uint32_t>::max()) {
        post_toast("Scene too large for GPU texture buffer");
        return;
    }
    const int64_t limit = texture_buffer_limit_query ? texture_buffer_limit_query() : 0;
    if (limit >= 1 && 3 * total > static_cast<uint64_t>(limit)) {
        post_toast("Scene too large for GPU texture buffer");
        return;
    }

    const glm::dvec3 d = result.origin - scene_origin;
    std::string suffix;
    glm::dvec3 layer_origin = scene_origin;
    if (glm::length(d) > kOwnOriginDistance) {
        suffix = " (own origin: georeference differs from the scene)";
        layer_origin = result.origin;
    } else if (d != glm::dvec3(0.0)) {
        std::vector<SplatRecord>& s = incoming.splats;
        tbb::parallel_for(tbb::blocked_range<size_t>(0, s.size(), kGrain), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i) s[i].position = glm::vec3(glm::dvec3(s[i].position) + d);
        });
    }

    scene_modified = true;
    const Box box = positions_box(incoming.splats);

    SplatSet next = store;
    const uint32_t first = static_cast<uint32_t>(next.splats.size());
    const uint32_t count = static_cast<uint32_t>(incoming.splats.size());
    if (!next.sh.empty() || !incoming.sh.empty()) {
        next.sh.resize(next.splats.size());
        incoming.sh.resize(incoming.splats.size());
        next.sh.insert(next.sh.end(), incoming.sh.begin(), incoming.sh.end());
    }
    next.splats.insert(next.splats.end(), incoming.splats.begin(), incoming.splats.end());
    next.shDegree = std::max(next.shDegree, incoming.shDegree);
    const size_t stored = next.splats.size();
    set_splats(main_splat_renderer, std::move(next));

    deleted_point_mask.resize(stored);
    ++edit_generation;
    clear_deviation_colouring();

    SceneCloud cloud;
    cloud.source = result.path;
    cloud.name = unique_cloud_name(result.path);
    cloud.kind = cloud_kind_text(result.kind);
    cloud.sourcePoints = result.source_points;
    cloud.origin = layer_origin;
    cloud.firstSplat = first;
    cloud.splatCount = count;
    cloud.boundsMin = box.lo;
    cloud.boundsMax = box.hi;
    scene_clouds.push_back(cloud);
    update_cloud_bounds(scene_clouds.back());
    active_cloud_index = static_cast<int32_t>(scene_clouds.size()) - 1;
    point_masks_dirty = true;
    update_scene_bounds_cache();

    const SceneCloud& added = scene_clouds.back();
    post_toast("Added " + std::to_string(count) + " " + added.kind + " from " + added.name + suffix);
    log_line("[scene] Appended " + std::to_string(count) + " splats from: " + result.path);
}

void remove_item_references(uint32_t kind, int32_t index) {
    for (MeasResult& m : measurements)
        for (MeasAnchor& a : m.anchors) {
            if (a.kind != kind) continue;
            if (index >= 0 && a.object > index)
                --a.object;
            else if (index < 0 || a.object == index)
                a = MeasAnchor{};
        }
    remove_issue_pin_references(kind, index);
    pick_anchor_log.clear();
}

void remove_cloud(int32_t index) {
    scene_modified = true;
    ++item_stamp;
    if (index < 0 || static_cast<size_t>(index) >= scene_clouds.size()) return;
    remove_item_references(kItemCloud, index);

    const SceneCloud gone = scene_clouds[static_cast<size_t>(index)];
    SplatSet next;
    copy_store_without_cloud(main_splat_renderer.store, next, gone.firstSplat, gone.splatCount);
    deleted_point_mask.erase_range(gone.firstSplat, gone.splatCount);
    set_splats(main_splat_renderer, std::move(next));
    ++edit_generation;

    clear_sketch_strokes();
    clear_deviation_colouring();

    for (size_t i = static_cast<size_t>(index) + 1; i < scene_clouds.size(); ++i)
        scene_clouds[i].firstSplat -= std::min(scene_clouds[i].firstSplat, gone.splatCount);
    scene_clouds.erase(scene_clouds.begin() + index);

    if (active_cloud_index > index) --active_cloud_index;
    active_cloud_index = std::min(active_cloud_index, static_cast<int32_t>(scene_clouds.size()) - 1);
    if (scene_clouds.empty()) {
        active_cloud_index = -1;
        reset_point_edit_scope();
        scan_name.clear();
    }
    point_masks_dirty = true;
    update_scene_bounds_cache();
}

void remove_model(int32_t index) {
    remove_item_references(kItemModel, index);
    scene_models.erase(scene_models.begin() + index);
    ++item_stamp;
    update_scene_bounds_cache();
}

bool remove_items(std::vector<std::pair<uint32_t, int32_t>> items) {
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    bool any = false;
    for (const auto& [kind, index] : items) {
        if (index < 0) continue;
        if (kind == kItemCloud && static_cast<size_t>(index) < scene_clouds.size()) {
            remove_cloud(index);
            any = true;
        } else if (kind == kItemModel && static_cast<size_t>(index) < scene_models.size()) {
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
