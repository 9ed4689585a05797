#include "analysis/point_edit.h"

#include <algorithm>
#include <cmath>

#include "analysis/analysis.h"
#include "analysis/section.h"
#include "scene/bounds.h"
#include "scene/point_masks.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/splat_store.h"

bool point_edit_mode = false;
bool point_brush_on = false;
EditScope edit_scope = EditScope::All;
float brush_radius_px = 60.0f;
bool brush_stroke_active = false;
std::vector<uint32_t> current_brush_stroke;
std::vector<std::vector<uint32_t>> brush_strokes;

bool crop_box_on = false;
glm::vec3 crop_box_center{0.0f};
glm::vec3 crop_box_size{2.0f};
bool crop_plane_on = false;
glm::vec3 crop_plane_normal{0.0f, 1.0f, 0.0f};
float crop_plane_offset = 0.0f;
bool crop_plane_flip = false;
bool ghost_natural_colour = false;
float ghost_opacity = 0.08f;
bool crop_cyl_on = false;
glm::vec3 crop_cyl_center{0.0f};
glm::vec3 crop_cyl_axis{0.0f, 1.0f, 0.0f};
float crop_cyl_radius = 0.5f;
float crop_cyl_height = 1.0f;

void reset_point_edit_scope() { edit_scope = EditScope::All; }

void finish_brush_stroke() {
    if (!current_brush_stroke.empty()) brush_strokes.push_back(std::move(current_brush_stroke));
    current_brush_stroke.clear();
}

void edit_point_range(uint32_t store_size, uint32_t& first, uint32_t& end) {
    first = 0;
    end = store_size;
    if (edit_scope != EditScope::ActiveCloud || active_cloud_index < 0 ||
        static_cast<size_t>(active_cloud_index) >= scene_clouds.size())
        return;
    const SceneCloud& c = scene_clouds[static_cast<size_t>(active_cloud_index)];
    // A cloud whose range reaches past the store (a store being replaced) is
    // cut to the store.
    first = std::min(c.firstSplat, store_size);
    end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(c.firstSplat) + c.splatCount, store_size));
}

namespace {

// ---- The shape tests, set up once per walk ---------------------------------------

// Box: l_i = (R^T p)_i / size_i - (R^T c)_i / size_i; outside when any |l_i| > 0.5.
struct BoxTest {
    glm::vec3 row[3];
    glm::vec3 shift;
    BoxTest() {
        const glm::mat3 r = crop_box_rotation();
        for (int i = 0; i < 3; ++i) {
            const float inv = 1.0f / std::max(crop_box_size[i], 1e-6f);
            row[i] = r[i] * inv;  // column i of R is the box's axis i
            shift[i] = glm::dot(r[i], crop_box_center) * inv;
        }
    }
    // One comparison of the largest axis distance: no branch per axis, so
    // scattered points cost no mispredictions.
    bool outside(const glm::vec3& p) const {
        const float a = std::fabs(glm::dot(row[0], p) - shift[0]);
        const float b = std::fabs(glm::dot(row[1], p) - shift[1]);
        const float c = std::fabs(glm::dot(row[2], p) - shift[2]);
        return std::max(a, std::max(b, c)) > 0.5f;
    }
};

// The removed side is d < 0 unflipped and d > 0 flipped: both are s d < 0
// with s = -1 when flipped, so the test takes no branch.
struct PlaneTest {
    glm::vec3 n{0.0f, 1.0f, 0.0f};
    float offset = 0.0f;
    float side = 1.0f;
    PlaneTest() : offset(crop_plane_offset), side(crop_plane_flip ? -1.0f : 1.0f) {
        const float len = glm::length(crop_plane_normal);
        if (len > 1e-6f) n = crop_plane_normal / len;
    }
    bool removed(const glm::vec3& p) const { return side * (glm::dot(n, p) - offset) < 0.0f; }
};

struct CylinderTest {
    glm::vec3 a, c;
    float half_height, radius2;
    CylinderTest()
        : a(crop_cyl_axis), c(crop_cyl_center), half_height(crop_cyl_height * 0.5f),
          radius2(crop_cyl_radius * crop_cyl_radius) {
        const float len = glm::length(a);
        if (len > 1e-6f) a /= len;
    }
    bool outside(const glm::vec3& p) const {
        const glm::vec3 v = p - c;
        const float t = glm::dot(v, a);
        return (std::fabs(t) > half_height) | (glm::dot(v, v) - t * t > radius2);
    }
};

// ---- The walk over the edit range --------------------------------------------------

// Calls hit(i) for every point i of the edit range that the mask in effect
// does not exclude and that meets test. The mask is read one 64-bit word per
// 64 points; a mask shorter than the store excludes nothing past its end.
template <class Test, class Hit>
void walk_unmasked(const Test& test, Hit&& hit) {
    const std::vector<SplatRecord>& splats = scene_splats.splats;
    uint32_t first = 0, end = 0;
    edit_point_range(static_cast<uint32_t>(splats.size()), first, end);
    if (first >= end) return;
    const PointMask& mask = active_point_mask();
    const SplatRecord* s = splats.data();
    const size_t words = mask.words.size();
    for (uint32_t i = first; i < end;) {
        const uint32_t block_end = std::min<uint32_t>(end, (i | 63u) + 1u);
        const uint64_t word = (i >> 6) < words ? mask.words[i >> 6] : 0;
        if (word == ~uint64_t(0)) {  // the whole block is excluded
            i = block_end;
            continue;
        }
        for (; i < block_end; ++i)
            if (!((word >> (i & 63u)) & 1u) && test(s[i].position)) hit(i);
    }
}

// The per-frame counts: the same walk, but each point adds its verdict
// instead of branching on it, four points per step.
template <class Test>
int32_t count_unmasked(const Test& test) {
    const std::vector<SplatRecord>& splats = scene_splats.splats;
    uint32_t first = 0, end = 0;
    edit_point_range(static_cast<uint32_t>(splats.size()), first, end);
    if (first >= end) return 0;
    const PointMask& mask = active_point_mask();
    const SplatRecord* s = splats.data();
    const size_t words = mask.words.size();
    int64_t n = 0;
    for (uint32_t i = first; i < end;) {
        const uint32_t block_end = std::min<uint32_t>(end, (i | 63u) + 1u);
        const uint64_t word = (i >> 6) < words ? mask.words[i >> 6] : 0;
        const uint64_t kept = ~word;
        for (; i + 4 <= block_end; i += 4)
            n += int64_t(((kept >> (i & 63u)) & 1u) & uint64_t(test(s[i].position))) +
                 int64_t(((kept >> ((i + 1) & 63u)) & 1u) & uint64_t(test(s[i + 1].position))) +
                 int64_t(((kept >> ((i + 2) & 63u)) & 1u) & uint64_t(test(s[i + 2].position))) +
                 int64_t(((kept >> ((i + 3) & 63u)) & 1u) & uint64_t(test(s[i + 3].position)));
        for (; i < block_end; ++i) n += int64_t(((kept >> (i & 63u)) & 1u) & uint64_t(test(s[i].position)));
    }
    return static_cast<int32_t>(n);
}

template <class Test>
void remove_unmasked(const Test& test) {
    if (deleted_point_mask.size() < scene_splats.splats.size()) deleted_point_mask.resize(scene_splats.splats.size());
    walk_unmasked(test, [](uint32_t i) { deleted_point_mask.set(i); });
    ++edit_generation;
}

bool store_empty() { return scene_splats.splats.empty(); }

}  // namespace

bool outside_crop_box(const glm::vec3& p) { return BoxTest().outside(p); }
bool on_removed_side_of_crop_plane(const glm::vec3& p) { return PlaneTest().removed(p); }
bool outside_crop_cylinder(const glm::vec3& p) { return CylinderTest().outside(p); }
bool crop_cylinder_axis_usable() { return glm::length(crop_cyl_axis) >= 1e-6f; }

int32_t crop_box_outside_count() {
    if (store_empty() || !crop_box_on) return 0;
    const BoxTest box;
    return count_unmasked([&](const glm::vec3& p) { return box.outside(p); });
}

int32_t crop_plane_removed_count() {
    if (store_empty() || !crop_plane_on) return 0;
    const PlaneTest plane;
    return count_unmasked([&](const glm::vec3& p) { return plane.removed(p); });
}

int32_t crop_cyl_outside_count() {
    if (store_empty() || !crop_cyl_on || !crop_cylinder_axis_usable()) return 0;
    const CylinderTest cyl;
    return count_unmasked([&](const glm::vec3& p) { return cyl.outside(p); });
}

void remove_crop_box_points(bool outside) {
    const BoxTest box;
    remove_unmasked([&](const glm::vec3& p) { return box.outside(p) == outside; });
}

void remove_crop_plane_side() {
    const PlaneTest plane;
    remove_unmasked([&](const glm::vec3& p) { return plane.removed(p); });
}

void remove_crop_cylinder_points(bool outside) {
    // Without an axis the cylinder has no shape: nothing is inside or outside
    // it, so nothing goes (a zero axis would otherwise test a sphere).
    if (!crop_cylinder_axis_usable()) {
        ++edit_generation;
        return;
    }
    const CylinderTest cyl;
    remove_unmasked([&](const glm::vec3& p) { return cyl.outside(p) == outside; });
}

void undo_last_brush_stroke() {
    if (brush_strokes.empty()) return;
    for (uint32_t i : brush_strokes.back()) deleted_point_mask.set(i, false);
    brush_strokes.pop_back();
    ++edit_generation;
}

// An empty scene has no bounds to fit to: the shapes stay as they are.
bool scene_has_bounds() {
    const BoundsBox& b = scene_bounds_cache;
    return b.min.x <= b.max.x && b.min.y <= b.max.y && b.min.z <= b.max.z;
}

void reset_crop_box() {
    if (!scene_has_bounds()) return;
    const BoundsBox& b = scene_bounds_cache;
    crop_box_center = (b.min + b.max) * 0.5f;
    crop_box_size = b.max - b.min;
    crop_box_euler = glm::vec3(0.0f);
}

void reset_crop_cylinder() {
    if (!scene_has_bounds()) return;
    const BoundsBox& b = scene_bounds_cache;
    crop_cyl_center = (b.min + b.max) * 0.5f;
    crop_cyl_axis = glm::vec3(0.0f, 1.0f, 0.0f);
    crop_cyl_radius = std::max(b.max.z - b.min.z, b.max.x - b.min.x) * 0.5f;
    crop_cyl_height = b.max.y - b.min.y;
}

namespace {
bool* tool_flag(EditTool tool) {
    switch (tool) {
        case EditTool::Brush: return &point_brush_on;
        case EditTool::CropBox: return &crop_box_on;
        case EditTool::CropPlane: return &crop_plane_on;
        case EditTool::CropCylinder: return &crop_cyl_on;
    }
    return &point_brush_on;
}
}  // namespace

bool edit_tool_on(EditTool tool) { return *tool_flag(tool); }

void toggle_edit_tool(EditTool tool) {
    const bool was = edit_tool_on(tool);
    point_brush_on = crop_box_on = crop_plane_on = crop_cyl_on = false;
    *tool_flag(tool) = !was;
    // A stroke in progress ends with the brush: what it removed stays removed.
    brush_stroke_active = false;
    finish_brush_stroke();
}
