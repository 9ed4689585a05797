/*
 * Selects by centre point: each candidate's box centre is projected to window pixels and compared
 * with the dragged rectangle. commit_box_selection sorts the corners, gathers hits from models and
 * then layers, and only afterwards changes the selection, so hit testing never depends on what is
 * selected. Every test goes through point_in_screen_rect, which applies the section cut before the
 * projection.
 */
#include "edit/box_select.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "platform/status_message.h"
#include "render/camera.h"
#include "scene/item_ref.h"
#include "scene/picking.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/transforms.h"

bool box_drag_long_enough(const glm::vec2& start, const glm::vec2& end) {
    return std::hypot(end.x - start.x, end.y - start.y) >= kBoxSelectMinDrag;
}

bool project_point_to_screen(const glm::vec3& p, int width, int height, const glm::vec2& window, glm::vec2& out) {
    // A view of zero height gets aspect 1 instead of a division by zero.
    const float aspect = height > 0 ? float(width) / float(height) : 1.0f;
    const glm::vec4 c = camera_projection(main_camera, aspect) * camera_view(main_camera) * glm::vec4(p, 1.0f);
    // Must come before the division: a negative w would mirror a point behind the camera into the
    // view. out is left untouched on this path.
    if (c.w <= 1e-6f) return false;
    // Maps -1..1 to the window, flipping y: in an 800 x 600 window, (0.5, 0.5) after the division
    // by w becomes pixel (600, 150).
    out.x = (c.x / c.w * 0.5f + 0.5f) * window.x;
    out.y = (0.5f - c.y / c.w * 0.5f) * window.y;
    return true;
}

bool point_in_screen_rect(const ScreenRectTest& test, const glm::vec3& p) {
    // The section callback is optional; without one nothing counts as cut away.
    if (pick_services.section_keeps && !pick_services.section_keeps(p)) return false;
    glm::vec2 s;
    if (!project_point_to_screen(p, test.width, test.height, test.window, s)) return false;
    return s.x >= test.x_min && s.x <= test.x_max && s.y >= test.y_min && s.y <= test.y_max;
}

namespace {

// The part hits of one model: every node one of whose pickable instances
// (neither hidden nor locked, themselves or through an ancestor) has its box
// centre inside, in increasing node order.
void collect_model_hits(const ScreenRectTest& test, int32_t index, std::vector<ItemRef>& hits) {
    const SceneMesh& m = scene_models[size_t(index)];
    if (!m.visible || !m.model || m.splineUseId != 0) return;
    const glm::mat4 world = model_world_matrix(m);
    const MeshModel& g = *m.model;
    // A set, because several instances can share a tree node; it also gives the increasing order.
    std::set<int32_t> nodes;
    for (size_t k = 0; k < g.nodes.size(); ++k) {
        // An instance beyond the end of the hidden or blocked list counts as shown and pickable.
        if (k < m.instanceHidden.size() && m.instanceHidden[k] != 0) continue;
        if (k < m.instanceBlocked.size() && m.instanceBlocked[k] != 0) continue;
        const int32_t node = g.nodes[k].treeNode;
        if (node < 0 || size_t(node) >= m.hierarchy.size()) continue;
        const glm::mat4 placement = k < m.instanceMatrix.size() ? m.instanceMatrix[k] : glm::mat4(1.0f);
        const glm::vec3 centre = 0.5f * (g.nodes[k].boundsMin + g.nodes[k].boundsMax);
        if (point_in_screen_rect(test, glm::vec3(world * placement * glm::vec4(centre, 1.0f)))) nodes.insert(node);
    }
    for (int32_t n : nodes) hits.push_back(ItemRef{ItemKind::part, index, n, item_stamp});
}

std::string count_message(size_t count, bool additive) {
    std::string text = std::to_string(count) + (count == 1 ? " item" : " items") + " selected";
    if (additive) text += " (added)";
    return text;
}

}  // namespace

void commit_box_selection(const BoxSelection& box, int width, int height, glm::vec2 window) {
    // If either window dimension is unusable, both are replaced, so the two axes keep the same
    // pixel scale.
    if (window.x <= 0.0f || window.y <= 0.0f) window = glm::vec2(float(width), float(height));
    ScreenRectTest test;
    test.width = width;
    test.height = height;
    test.window = window;
    test.x_min = std::min(box.start.x, box.end.x);
    test.x_max = std::max(box.start.x, box.end.x);
    test.y_min = std::min(box.start.y, box.end.y);
    test.y_max = std::max(box.start.y, box.end.y);

    std::vector<ItemRef> hits;
    for (size_t i = 0; i < scene_models.size(); ++i) collect_model_hits(test, int32_t(i), hits);
    for (size_t i = 0; i < scene_clouds.size(); ++i) {
        const SceneCloud& c = scene_clouds[i];
        if (!c.visible) continue;
        // Layer bounds are tested as they stand, without a model matrix.
        if (point_in_screen_rect(test, 0.5f * (c.boundsMin + c.boundsMax)))
            hits.push_back(ItemRef{ItemKind::cloud, int32_t(i), -1, item_stamp});
    }

    if (!box.ctrl) clear_selection();
    for (const ItemRef& hit : hits) {
        // Items already selected keep their place, so a Ctrl drag cannot list them twice.
        if (is_item_selected(hit.kind, hit.object, hit.node)) continue;
        // The old primary is saved before select_item replaces it. From an empty selection, hits
        // A, B, C end with C primary and A, B in multi_selection.
        if (!item_ref_is_valid(selection)) multi_selection.clear();
        else multi_selection.push_back(selection);
        select_item(hit.kind, hit.object, hit.node);
    }
    if (hits.empty()) return;
    reveal_selection = true;
    // Counts every hit, including those that were selected before the drag.
    post_toast(count_message(hits.size(), box.ctrl));
}
