#include "import/import_handover.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_group.h>

#include "analysis/analysis.h"
#include "analysis/point_edit.h"
#include "analysis/section.h"
#include "import/import_jobs.h"
#include "import/upload_ahead.h"
#include "platform/log.h"
#include "platform/status_message.h"
#include "render/camera.h"
#include "render/mesh_layer.h"
#include "render/splat_renderer.h"
#include "scene/bounds.h"
#include "scene/folders.h"
#include "scene/item_ref.h"
#include "scene/layers.h"
#include "scene/point_masks.h"
#include "scene/rank_select.h"
#include "scene/selection.h"
#include "survey/coord_systems.h"
#include "survey/survey.h"

bool (*mesh_layer_upload)(MeshLayer& layer, const MeshModel& model) = &upload_mesh_layer;
int64_t (*texture_buffer_limit_query)() = max_texture_buffer_texels;
void (*scene_origin_moving)(const glm::dvec3& from, const glm::dvec3& to) = nullptr;

namespace {

constexpr double kOwnOriginDistance = 50000.0;
constexpr size_t kGrain = 1 << 15;

struct Box {
    glm::vec3 lo{1e30f}, hi{-1e30f};
};

// The positions of a list's records, for the passes below: they read a
// fifth of the bytes the records take.
struct Positions {
    const glm::vec3* p;
    size_t n;
    size_t size() const { return n; }
    const glm::vec3& operator[](size_t i) const { return p[i]; }
};

std::vector<glm::vec3> positions_of(const std::vector<SplatRecord>& s) {
    std::vector<glm::vec3> out(s.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, s.size(), kGrain), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) out[i] = s[i].position;
    });
    return out;
}

inline const glm::vec3& position_at(const std::vector<SplatRecord>& s, size_t i) { return s[i].position; }
inline const glm::vec3& position_at(const Positions& s, size_t i) { return s[i]; }

template <class List>
Box positions_box(const List& s) {
    return tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, s.size(), kGrain), Box{},
        [&](const tbb::blocked_range<size_t>& r, Box b) {
            for (size_t i = r.begin(); i != r.end(); ++i) {
                b.lo = glm::min(b.lo, position_at(s, i));
                b.hi = glm::max(b.hi, position_at(s, i));
            }
            return b;
        },
        [](Box a, const Box& b) {
            a.lo = glm::min(a.lo, b.lo);
            a.hi = glm::max(a.hi, b.hi);
            return a;
        });
}

// The sum of the positions in double precision, added up in ranges of
// kGrain that are split in halves down to one range each: the order of the
// additions depends on the count alone.
glm::dvec3 positions_sum(const Positions& s) {
    struct Sum {
        static glm::dvec3 of(const Positions& s, size_t begin, size_t end) {
            if (end - begin <= kGrain) {
                glm::dvec3 sum(0.0);
                for (size_t i = begin; i != end; ++i) sum += glm::dvec3(s[i]);
                return sum;
            }
            const size_t mid = begin + (end - begin) / 2;
            glm::dvec3 left, right;
            tbb::parallel_invoke([&] { left = of(s, begin, mid); }, [&] { right = of(s, mid, end); });
            return left + right;
        }
    };
    return Sum::of(s, 0, s.size());
}

// The distance from the mean within which nine tenths of the splats lie
// (the one at rank 9n/10 of all distances), which frames the camera.
float framing_distance(const Positions& s, const glm::vec3& mean) {
    const size_t n = s.size();
    const size_t at = std::min(n - 1, n * 9 / 10);
    std::unique_ptr<float[]> distances(new float[n]);  // every one written below
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, kGrain), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) distances[i] = glm::length(s[i] - mean);
    });
    return values_at_ranks(distances.get(), n, at, at).first;
}

// Point files become point layers; everything else holds splats.
CloudKind cloud_kind_of_import(ImportKind import_kind) {
    return import_kind >= ImportKind::PointPly && import_kind <= ImportKind::ConvertedScan ? CloudKind::points
                                                                                           : CloudKind::splats;
}

// Anchors of measurement points and issue pins on items of the kind go back
// to unanchored; the pick-anchor log goes with them.
void detach_anchors(ItemKind kind) { remove_item_references(kind, -1); }

void remove_models_and_folders() {
    scene_models.clear();
    // A scene document still restoring its items keeps its folders.
    if (pending_scene_items.empty()) scene_folders.clear();
    active_model_index = -1;
    active_is_model = false;
    detach_anchors(ItemKind::model);
}

// A scene document's own import: the document has already put its models
// and folders in place (primitives are rebuilt before any import lands), so
// its first import replaces only what the previous scene left.
bool restores_document(const ImportResult& r) {
    return r.target >= 0 && size_t(r.target) < pending_scene_items.size();
}

void drop_point_bound_data() {
    brush_strokes.clear();
    current_brush_stroke.clear();
    brush_stroke_active = false;
    clear_deviation_colouring();
    reset_point_edit_scope();
}

void take_oblique_view(ViewportCamera& camera) {
    camera.direction = oblique_view_direction();
    camera.up = oblique_view_up();
    camera.eye = camera.target - camera.direction * camera.distance;
}

std::string unique_model_name(const std::string& base) {
    auto taken = [](const std::string& name) {
        return std::any_of(scene_models.begin(), scene_models.end(),
                           [&](const SceneMesh& m) { return m.name == name; });
    };
    if (!taken(base)) return base;
    for (int n = 2;; ++n) {
        const std::string candidate = base + " (" + std::to_string(n) + ")";
        if (!taken(candidate)) return candidate;
    }
}

}  // namespace

std::string dropped_records_note(uint64_t dropped) {
    if (dropped == 0) return {};
    return ", " + std::to_string(dropped) + (dropped == 1 ? " record" : " records") + " with non-finite values dropped";
}

void reserve_import_upload(ImportManager& m) {
    if (m.upload_reserved || m.kind != ImportKind::SplatPly || m.current.reference) return;
    const uint64_t incoming = m.expected_splats.load();
    if (incoming == 0) return;
    m.upload_reserved = true;
    const SplatSet& store = main_splat_renderer.store;
    const uint64_t total = incoming + (m.current.open_as_scene ? 0 : store.splats.size());
    const int64_t limit = texture_buffer_limit_query ? texture_buffer_limit_query() : 0;
    if (total > std::numeric_limits<uint32_t>::max() || (limit >= 1 && 3 * total > uint64_t(limit))) return;
    // A layer added to a store without SH blocks gets them with this import.
    const bool with_sh = m.expected_sh.load() || (!m.current.open_as_scene && !store.sh.empty());
    reserve_splat_upload(main_splat_renderer, size_t(total), with_sh);
    // The reader writes the texels into it as it reads when the new splats
    // become the whole store (their places in it are their places in the file).
    if (m.upload_ahead && (m.current.open_as_scene || store.splats.empty()))
        publish_upload_mapping(*m.upload_ahead, map_splat_upload_reserve(main_splat_renderer));
}

void release_import_upload_reserve() { release_splat_upload_reserve(main_splat_renderer); }

void clear_scene_clouds() {
    ++item_stamp;
    set_splats(main_splat_renderer, SplatSet{});
    scene_clouds.clear();
    detach_anchors(ItemKind::cloud);
    active_cloud_index = -1;
    deleted_point_mask.clear();
    ++edit_generation;
    drop_point_bound_data();
    hidden_point_mask.clear();
    hidden_mask_active = false;
    point_masks_dirty = true;
    scene_origin = glm::dvec3(0.0);
    scan_name.clear();
    scene_modified = false;
}

void init_model_node_records(SceneMesh& model) {
    const size_t n = model.model ? model.model->tree.size() : 0;
    const size_t p = model.model ? model.model->nodes.size() : 0;
    model.hierarchy = model.model ? model.model->tree : std::vector<ModelTreeNode>{};
    model.roots = model.model ? model.model->roots : std::vector<int32_t>{};
    model.nodeEdits.assign(n, NodeEdit{});
    model.nodeHidden.assign(n, 0);
    model.nodeHasGeometry.assign(n, 0);
    model.nodePivot.assign(n, glm::vec3(0.0f));
    model.nodeLocked.assign(n, 0);
    model.nodeTextures.assign(n, TextureMapping{});
    model.instanceMatrix.assign(p, glm::mat4(1.0f));
    model.instanceHidden.assign(p, 0);
    model.instanceBlocked.assign(p, 0);
    model.instanceTexture.assign(p, -1);
    update_model_bounds(model, false);
}

void load_splats_into_scene(ImportResult& result, bool replace) {
    const std::vector<SplatRecord>& s = result.splats.splats;
    if (s.empty()) return;
    if (replace && !restores_document(result)) remove_models_and_folders();

    ++item_stamp;
    scan_name = result.path;
    // Adding a first cloud beside models the user has edited must not make
    // those edits look saved.
    if (replace || scene_models.empty()) scene_modified = false;

    // The box and the mean on every core. The sums are added in a fixed
    // tree of ranges (the same for any number of threads), so the mean, and
    // with it the framing, is the same from run to run.
    // The positions the reader gathered as it read, else taken out here.
    std::vector<glm::vec3> gathered;
    const glm::vec3* at = positions_ahead(result.upload_ahead.get(), result.splats);
    if (at == nullptr) {
        gathered = positions_of(s);
        at = gathered.data();
    }
    const Positions positions{at, s.size()};
    // The framing (the box, the mean and the distance from it that nine
    // tenths of the splats lie within) and the cloud's robust bounds (a
    // selection per axis) read only the positions: they are worked out
    // beside the upload.
    Box box;
    glm::vec3 mean(0.0f), robust_lo(0.0f), robust_hi(0.0f);
    float radius = 0.01f;
    tbb::task_group beside_upload;
    beside_upload.run([&] { cloud_bounds_of_positions(positions.p, positions.n, robust_lo, robust_hi); });
    beside_upload.run([&] {
        box = positions_box(positions);
        mean = glm::vec3(positions_sum(positions) / double(positions.n));
        radius = std::max(0.01f, framing_distance(positions, mean));
    });
    // The crop box and plane were placed on the old points.
    crop_box_center = glm::vec3(0.0f);
    crop_box_size = glm::vec3(2.0f);
    crop_box_euler = glm::vec3(0.0f);
    crop_plane_normal = glm::vec3(0.0f, 0.0f, 1.0f);
    crop_plane_offset = 0.0f;

    const uint64_t count = s.size();
    // The texels the reader wrote as it read need only what it could not.
    if (result.upload_ahead) complete_upload_ahead(*result.upload_ahead, main_splat_renderer, result.splats);
    set_splats(main_splat_renderer, std::move(result.splats), at);
    beside_upload.wait();
    const glm::vec3 lo = box.lo, hi = box.hi;
    scene_bounds_cache.min = lo;
    scene_bounds_cache.max = hi;
    result.splats = SplatSet{};
    result.upload_ahead.reset();
    gathered = {};

    scene_clouds.clear();
    detach_anchors(ItemKind::cloud);

    SceneCloud cloud;
    cloud.name = unique_cloud_name(result.path);
    cloud.source = result.path;
    cloud.kind = result.kind == ImportKind::SplatPly ? CloudKind::splats : CloudKind::points;
    cloud.sourcePoints = result.source_points;
    cloud.origin = result.origin;
    cloud.firstSplat = 0;
    cloud.splatCount = uint32_t(main_splat_renderer.store.splats.size());
    cloud.boundsMin = lo;
    cloud.boundsMax = hi;
    scene_clouds.push_back(cloud);

    deleted_point_mask.clear();
    deleted_point_mask.resize(main_splat_renderer.store.splats.size());
    ++edit_generation;

    // What update_cloud_bounds gives the new cloud, all of whose points are
    // kept.
    scene_clouds.back().boundsMin = robust_lo;
    scene_clouds.back().boundsMax = robust_hi;
    scene_bounds_cache.min = scene_clouds.back().boundsMin;
    scene_bounds_cache.max = scene_clouds.back().boundsMax;
    // What the scene already holds keeps its place in the world: it moves
    // into the frame of the new origin (a document still loading its items
    // has them in its own frame already).
    if (!replace && pending_scene_items.empty() && scene_origin_moving && result.origin != scene_origin)
        scene_origin_moving(scene_origin, result.origin);
    scene_origin = result.origin;
    active_cloud_index = 0;

    hidden_point_mask.clear();
    hidden_mask_active = false;
    point_masks_dirty = true;
    deleted_point_mask.clear();
    deleted_point_mask.resize(main_splat_renderer.store.splats.size());
    ++edit_generation;

    drop_point_bound_data();
    // The tools that worked on the old points start again on the new cloud:
    // the edit tool closed with its crop box and plane off (the cylinder
    // keeps its state), the calibration picks gone, and the scan no longer
    // georeferenced.
    crop_box_on = false;
    crop_plane_on = false;
    point_brush_on = false;
    point_edit_mode = false;
    leave_calibrate_tool();
    scene_georeferenced = false;

    if (replace || scene_models.empty()) {
        const glm::vec3 r(radius);
        frame_camera_on_box(main_camera, mean - r, mean + r);
        if (is_point_kind(result.kind)) take_oblique_view(main_camera);
    }
    log_line("Loaded " + std::to_string(count) + " splats from: " + result.path +
             dropped_records_note(result.dropped_non_finite));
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
    cloud.kind = cloud_kind_of_import(result.kind);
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
    const std::string dropped = dropped_records_note(result.dropped_non_finite) +
                                (result.units_note.empty() ? "" : ", " + result.units_note);
    post_toast("Added " + std::to_string(count) + " " + cloud_kind_text(added.kind) + " from " + added.name + suffix +
               dropped);
    log_line("[scene] Appended " + std::to_string(count) + " splats from: " + result.path + dropped);
}

void add_imported_mesh(ImportResult& result) {
    if (!result.mesh) return;
    const bool replacing = result.open_as_scene;
    const bool was_empty = replacing || (main_splat_renderer.store.splats.empty() && scene_models.empty());

    SceneMesh model;
    model.source = result.path;
    model.model = result.mesh;

    // The upload comes first: should it fail, a replacing import leaves the
    // previous scene as it was instead of an empty one.
    auto layer = std::make_shared<MeshLayer>();
    if (!mesh_layer_upload(*layer, *result.mesh)) {
        post_toast("Import failed: mesh shader / upload error");
        return;
    }
    model.layer = std::move(layer);

    if (replacing && !restores_document(result)) {
        clear_scene_clouds();
        remove_models_and_folders();
    }
    model.name = unique_model_name(unique_cloud_name(result.path));
    init_model_node_records(model);

    if (!was_empty && scene_origin != glm::dvec3(0.0)) {
        const glm::dvec3 centre = (glm::dvec3(result.mesh->boundsMin) + glm::dvec3(result.mesh->boundsMax)) * 0.5;
        if (glm::length(centre - scene_origin) <= 50000.0) {
            glm::mat4 xf(1.0f);
            xf[3] = glm::vec4(glm::vec3(-scene_origin), 1.0f);
            model.baseXf = xf;
        }
    }

    const size_t parts = result.mesh->nodes.size();
    const uint64_t triangles = result.mesh->triangleCount;
    scene_models.push_back(std::move(model));
    scene_modified = !replacing;
    active_model_index = int32_t(scene_models.size()) - 1;
    active_is_model = true;
    update_scene_bounds_cache();

    const SceneMesh& added = scene_models.back();
    if (was_empty) {
        frame_camera_on_box(main_camera, result.mesh->boundsMin, result.mesh->boundsMax);
        take_oblique_view(main_camera);
    }
    std::string loaded =
        "Loaded " + added.name + ": " + std::to_string(parts) + " parts, " + std::to_string(triangles) + " triangles";
    if (!result.mesh->loadNote.empty()) loaded += "; " + result.mesh->loadNote;
    // The status line lasts three seconds; the log keeps which name the
    // model got and where it came from.
    log_line("[import] " + loaded + " from: " + result.path);
    post_toast(loaded);
}
