#include "present/viewport_edit.h"

// [SECTION] Brush          record_sketch_stroke, brush_delete_under_cursor, clear_sketch_strokes
// [SECTION] Surface snap   surface_snap_drag_step
// [SECTION] Picks          circle_click_plane, pick_digitize_vertex
// [SECTION] Helpers        splat_importance_greater, round_to_micro, path_is_usable

#include <algorithm>
#include <cmath>

#include <tbb/parallel_for.h>

#include "analysis/analysis.h"
#include "analysis/digitize.h"
#include "analysis/measure_tool.h"
#include "analysis/point_edit.h"
#include "present/present.h"
#include "present/viewport_click.h"
#include "render/camera.h"
#include "render/splat_renderer.h"
#include "scene/picking.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"
#include "scene/undo.h"

// ============================================================================
// [SECTION] Brush
// ============================================================================

namespace {

// Records per task of the test pass (a multiple of 64, so that every task
// writes whole words of the hit bits), and draw-order entries per task of the
// collecting pass.
constexpr size_t kTestBlock = size_t(1) << 16;
constexpr size_t kCollectBlock = size_t(1) << 16;

}  // namespace

size_t brush_delete_under_cursor(const SplatRenderer& renderer, const glm::mat4& view_projection,
                                 const glm::vec2& cursor, float radius, int width, int height, uint32_t lo,
                                 uint32_t hi, PointMask& deleted, std::vector<uint32_t>& stroke) {
    const size_t count = size_t(std::clamp<int64_t>(renderer.front_count, 0, int64_t(renderer.front.size())));
    const std::vector<SplatRecord>& records = renderer.store.splats;
    hi = uint32_t(std::min<size_t>(hi, std::min(records.size(), deleted.size())));
    if (count == 0 || lo >= hi) return 0;

    // The draw order visits the records in no particular order, which a
    // plain pass pays for with a cache miss per splat. So the test runs
    // over the records in index order first, into one bit per record, and
    // only those bits (an eighth of a byte per splat) are read in draw order
    // afterwards; the draw order names each splat at most once. Nothing is deleted until both passes are done, so the
    // tests read a mask nobody changes and the order is that of one pass.
    std::vector<uint64_t> hit((size_t(hi) + 63) / 64, 0);
    const size_t first_word = lo / 64;
    const size_t test_tasks = (hit.size() - first_word + kTestBlock / 64 - 1) / (kTestBlock / 64);
    tbb::parallel_for(size_t(0), test_tasks, [&](size_t t) {
        const size_t w_begin = first_word + t * (kTestBlock / 64);
        const size_t w_end = std::min(hit.size(), w_begin + kTestBlock / 64);
        for (size_t w = w_begin; w < w_end; ++w) {
            const size_t i_begin = std::max<size_t>(w * 64, lo), i_end = std::min<size_t>(w * 64 + 64, hi);
            uint64_t bits = 0;
            for (size_t i = i_begin; i < i_end; ++i)
                if (!deleted.test(i) &&
                    brush_covers(view_projection, records[i].position, cursor, radius, width, height))
                    bits |= uint64_t(1) << (i & 63);
            hit[w] = bits;
        }
    });

    const size_t collect_tasks = (count + kCollectBlock - 1) / kCollectBlock;
    std::vector<std::vector<uint32_t>> found(collect_tasks);
    tbb::parallel_for(size_t(0), collect_tasks, [&](size_t t) {
        const size_t end = std::min(count, (t + 1) * kCollectBlock);
        for (size_t k = t * kCollectBlock; k < end; ++k) {
            const int32_t entry = renderer.front[k];
            if (entry < 0 || uint32_t(entry) >= hi) continue;
            if ((hit[size_t(entry) >> 6] >> (entry & 63)) & 1u) found[t].push_back(uint32_t(entry));
        }
    });
    size_t added = 0;
    for (const std::vector<uint32_t>& block : found) {
        for (uint32_t i : block) deleted.set(i);
        stroke.insert(stroke.end(), block.begin(), block.end());
        added += block.size();
    }
    return added;
}

void record_sketch_stroke(int width, int height) {
    if (!point_edit_mode || !point_brush_on || width < 1 || height < 1 || deleted_point_mask.empty()) return;
    const ViewportPointer& pointer = viewport_pointer;
    if (!pointer.left_down) {
        if (brush_stroke_active) {
            brush_stroke_active = false;
            finish_brush_stroke();
        }
        return;
    }
    if (pointer.ui_wants_mouse) return;
    if (!brush_stroke_active) {
        current_brush_stroke.clear();
        brush_stroke_active = true;
    }
    const glm::mat4 m =
        camera_projection(main_camera, float(width) / float(height)) * camera_view(main_camera);
    uint32_t lo = 0, hi = 0;
    edit_point_range(uint32_t(main_splat_renderer.store.splats.size()), lo, hi);
    const size_t added =
        brush_delete_under_cursor(main_splat_renderer, m, glm::vec2(float(pointer.x), float(pointer.y)),
                                  brush_radius_px, width, height, lo, hi, deleted_point_mask, current_brush_stroke);
    if (added > 0) ++edit_generation;
}

void clear_sketch_strokes() {
    brush_strokes.clear();
    current_brush_stroke.clear();
    brush_stroke_active = false;
}

// ============================================================================
// [SECTION] Surface snap
// ============================================================================

double last_surface_snap_time = 0.0;

namespace {

constexpr double kSnapInterval = 1.0 / 30.0;

// The mesh instances of the selection switched hidden for the probes, put
// back when it goes out of scope.
class HiddenForProbes {
public:
    explicit HiddenForProbes(const ItemRef& item) : model_(item.object) {
        SceneMesh& m = scene_models[size_t(model_)];
        std::vector<int32_t> instances;
        if (item.kind == ItemKind::model) {
            if (m.model)
                for (size_t i = 0; i < m.model->nodes.size(); ++i) instances.push_back(int32_t(i));
        } else {
            collect_subtree_instances(m, item.node, instances);
        }
        for (int32_t i : instances) {
            if (i < 0 || size_t(i) >= m.instanceHidden.size() || m.instanceHidden[size_t(i)]) continue;
            m.instanceHidden[size_t(i)] = 1;
            hidden_.push_back(i);
        }
    }
    ~HiddenForProbes() {
        SceneMesh& m = scene_models[size_t(model_)];
        for (int32_t i : hidden_)
            if (size_t(i) < m.instanceHidden.size()) m.instanceHidden[size_t(i)] = 0;
    }
    HiddenForProbes(const HiddenForProbes&) = delete;
    HiddenForProbes& operator=(const HiddenForProbes&) = delete;

private:
    int32_t model_;
    std::vector<int32_t> hidden_;
};

}  // namespace

void surface_snap_drag_step(int width, int height) {
    const ViewportPointer& pointer = viewport_pointer;
    if (!drag_in_progress || width < 1 || !pointer.g_down || !item_ref_is_valid(selection)) return;
    if (selection.kind != ItemKind::model && selection.kind != ItemKind::part) return;
    if (has_multi_selection() || pointer.time - last_surface_snap_time < kSnapInterval) return;
    last_surface_snap_time = pointer.time;

    const float x = float(pointer.x), y = float(pointer.y);
    glm::vec3 p[3];
    bool hit[3];
    {
        HiddenForProbes probes(selection);
        const glm::vec2 at[3] = {{x, y}, {x + 5.0f, y}, {x, y + 5.0f}};
        for (int k = 0; k < 3; ++k) {
            const ScreenRay ray = screen_ray(at[k].x, at[k].y, width, height);
            hit[k] = pick_ray_point(ray.origin, ray.direction, p[k]);
        }
    }
    if (!hit[0]) return;

    glm::vec3 n(0.0f, 0.0f, 1.0f);
    if (hit[1] && hit[2]) {
        const glm::vec3 c = glm::cross(p[1] - p[0], p[2] - p[0]);
        const float length = glm::length(c);
        if (length > 1e-12f) n = c / length;
    }
    if (glm::dot(main_camera.eye - p[0], n) < 0.0f) n = -n;  // the side the camera sees

    glm::vec3 lo, hi;
    if (!selection_world_bounds(lo, hi)) return;
    // Half the box's extent along n: the centre goes that far out of the
    // surface, so the box touches the tangent plane at p0.
    const glm::vec3 size = hi - lo;
    const float e = (std::fabs(n.x) * size.x + std::fabs(n.y) * size.y + std::fabs(n.z) * size.z) * 0.5f;
    const glm::vec3 delta = p[0] + n * e - (lo + hi) * 0.5f;

    glm::mat4 gizmo, parent;
    glm::vec3 pivot;
    if (!item_gizmo_frame(selection, gizmo, parent, pivot)) return;
    gizmo[3] += glm::vec4(delta, 0.0f);
    apply_item_transform(selection, gizmo, parent, pivot);
}

// ============================================================================
// [SECTION] Picks
// ============================================================================

CirclePlane circle_click_plane(const std::vector<glm::vec3>& points) {
    CirclePlane plane;
    if (points.empty()) return plane;
    if (points.size() < 2) {
        plane.centre = points[0];
        return plane;
    }
    const glm::vec3 a = points[0], b = points[1];
    plane.centre = (a + b) * 0.5f;
    const float chord = glm::length(b - a);
    if (!(chord > 0.0f)) return plane;
    const glm::vec3 d = (b - a) / chord;
    const glm::vec3 v = main_camera.direction;
    const glm::vec3 m = v - glm::dot(v, d) * d;
    const float length = glm::length(m);
    if (length > 1e-6f) plane.normal = m / length;
    return plane;
}

bool pick_digitize_vertex(float x, float y, int width, int height, glm::vec3& point) {
    const ScreenRay ray = screen_ray(x, y, width, height);
    if (digitize_snap_to_slice && measure_slice_placed()) {
        const float length = glm::length(measure_slice_normal);
        if (!(length > 0.0f)) return false;
        const glm::vec3 n = measure_slice_normal / length;
        glm::vec3 p;
        if (!pick_splat_on_ray_near_plane(main_splat_renderer, ray.origin, ray.direction, n, measure_slice_point, p))
            return false;
        point = p - glm::dot(p - measure_slice_point, n) * n;
        return true;
    }
    return pick_ray_point(ray.origin, ray.direction, point);
}

// ============================================================================
// [SECTION] Helpers
// ============================================================================

namespace {

float splat_importance(const SplatRecord& r) {
    const float c = std::cbrt(std::max(1e-30f, r.scale.x * r.scale.y * r.scale.z));
    return c * c * r.opacity;
}

}  // namespace

bool splat_importance_greater(const std::vector<SplatRecord>& records, uint32_t a, uint32_t b) {
    return splat_importance(records[a]) > splat_importance(records[b]);
}

float round_to_micro(float x) { return std::round(x * 1e6f) / 1e6f; }

bool path_is_usable(const std::vector<PathSample>& samples, float length) {
    return samples.size() >= 2 && length > 1e-6f;
}

bool path_is_usable(const SceneSpline& spline) { return path_is_usable(spline.path); }
