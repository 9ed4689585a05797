/*
 * Turns tracked joints into gesture readings and answers geometric questions about the scene by
 * two routes. Touch goes through a triangle tree that is kept between frames and must be built
 * before it is queried; the point and frame queries walk the current model list instead and test
 * boxes only. Both routes admit models through the same check. The tree, its model list and the
 * held geometry are filled together, so a hit's source index has meaning only against the list of
 * the same build.
 */
#include "vr/vr_hands.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <GLFW/glfw3.h>

#include "scene/bounds.h"
#include "scene/scene.h"
#include "scene/transforms.h"
#include "vr/vr.h"

PartDistanceTree vr_touch_tree;
std::vector<int32_t> vr_touch_models;
double vr_touch_built_time = -1.0;
uint32_t vr_touch_built_stamp = 0;
VrHandSource vr_hand_source;

namespace {

// The geometry the touch tree points into, held so that it outlives a model
// removed between two builds.
std::vector<std::shared_ptr<MeshModel>> touch_geometry;

glm::vec3 transform_point(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }

// The mesh node's local box: the union of its group's primitive boxes.
bool mesh_node_box(const MeshModel& g, int32_t node, glm::vec3& lo, glm::vec3& hi) {
    const MeshNode& n = g.nodes[size_t(node)];
    if (n.group < 0 || size_t(n.group) >= g.groupPrimitives.size()) return false;
    // Starts as an inverted box so that the first primitive sets both corners. If no primitive
    // counts, the box stays inverted and the false return keeps callers from using it.
    lo = glm::vec3(1e30f);
    hi = glm::vec3(-1e30f);
    bool any = false;
    for (int32_t p : g.groupPrimitives[size_t(n.group)]) {
        if (p < 0 || size_t(p) >= g.primitives.size()) continue;
        lo = glm::min(lo, g.primitives[size_t(p)].boundsMin);
        hi = glm::max(hi, g.primitives[size_t(p)].boundsMax);
        any = true;
    }
    return any;
}

// A shown mesh node: inside the per-instance lists and not hidden.
bool mesh_node_shown(const SceneMesh& m, size_t k) { return k < m.instanceHidden.size() && !m.instanceHidden[k]; }

// Calls f (model, mesh node, world matrix, local box min, max) for every
// shown mesh node with a box of the models the hands work on, except the
// models skip (SceneMesh) leaves out. The world matrix is model world x the
// node's placement x the instance's own matrix.
template <class Skip, class F>
void for_each_part_box(Skip skip, F f) {
    for (size_t mi = 0; mi < scene_models.size(); ++mi) {
        // The touchable test runs first because it guarantees a non-null model pointer, which is
        // dereferenced below.
        if (!vr_model_touchable(int32_t(mi)) || skip(scene_models[mi])) continue;
        const SceneMesh& m = scene_models[mi];
        const glm::mat4 world = model_world_matrix(m);
        const MeshModel& g = *m.model;
        for (size_t k = 0; k < g.nodes.size(); ++k) {
            glm::vec3 lo(0.0f), hi(0.0f);
            // The per-instance lists may be shorter than the node list; a node beyond either one
            // is skipped, not read out of range.
            if (!mesh_node_shown(m, k) || k >= m.instanceMatrix.size() || !mesh_node_box(g, int32_t(k), lo, hi))
                continue;
            f(int32_t(mi), int32_t(k), world * m.instanceMatrix[k] * g.nodes[k].matrix, lo, hi);
        }
    }
}

}  // namespace

// ---- Gestures ----

float finger_extension_ratio(const VrHandJoints& joints, int base, int tip) {
    // Dividing by the wrist-to-base length makes the reading independent of hand size, so one set
    // of thresholds serves all hands.
    const float b = glm::length(joints.joint_pos[base] - joints.joint_pos[1]);
    if (b <= 0.0001f) return 0.0f;
    return glm::length(joints.joint_pos[tip] - joints.joint_pos[1]) / b;
}

HandPose vr_hand_pose(const VrHandJoints& joints) {
    const glm::vec3* j = joints.joint_pos;
    HandPose pose;
    // The 4 cm floor keeps the thumb spread finite when the joints collapse onto each other.
    const float hand_size = std::max(0.04f, glm::length(j[12] - j[1]));
    const float index = finger_extension_ratio(joints, 7, 10);
    const float middle = finger_extension_ratio(joints, 12, 15);
    const float ring = finger_extension_ratio(joints, 17, 20);
    const float little = finger_extension_ratio(joints, 22, 25);
    pose.thumb_spread = glm::length(j[5] - j[7]) / hand_size;
    // The middle finger is not tested here. Ratios of index 1.8, ring 1.2 and little 1.2 make a
    // gun; a middle finger at 1.2 makes it a finger gun as well, one at 1.4 does not.
    pose.gun = index > 1.5f && ring < 1.45f && little < 1.5f && !joints.system_gesture;
    pose.finger_gun = pose.gun && middle < 1.35f;
    pose.l_shape = pose.gun && pose.thumb_spread > 0.5f;
    pose.tip = j[10];
    const glm::vec3 along = j[10] - j[7];
    const float length = glm::length(along);
    pose.direction = length > 1e-5f ? along / length : glm::vec3(0.0f, 0.0f, -1.0f);
    pose.l_corner = (j[3] + j[7]) * 0.5f;
    return pose;
}

glm::vec3 vr_grip_point(const VrHandInput& input) { return glm::vec3(input.grip[3]); }
glm::vec3 vr_pinch_point(const VrHandJoints& joints) { return (joints.joint_pos[5] + joints.joint_pos[10]) * 0.5f; }
glm::vec3 vr_palm_point(const VrHandJoints& joints) { return glm::vec3(joints.palm[3]); }

int32_t vr_part_of_mesh_node(int32_t model, int32_t node) {
    const SceneMesh* m = model_at(model);
    return m ? part_of_mesh_instance(*m, node) : -1;
}

bool vr_model_touchable(int32_t model) {
    const SceneMesh* m = model_at(model);
    return m && m->visible && m->model && m->splineUseId == 0;
}

// ---- Touch tree ----

void update_vr_touch_tree() { update_vr_touch_tree_at(glfwGetTime()); }

void update_vr_touch_tree_at(double now) {
    // All conditions must hold to keep the old tree. Built at 10.0, it survives a call at 10.2 and
    // is rebuilt at 10.3; a scene change that leaves the stamp alone can therefore show up to 0.25
    // s late.
    if (vr_state.grab_mode == 0 && item_stamp == vr_touch_built_stamp && vr_touch_built_time >= 0.0 &&
        now - vr_touch_built_time < 0.25)
        return;
    std::vector<PartTreeSource> sources;
    vr_touch_models.clear();
    touch_geometry.clear();
    for (size_t i = 0; i < scene_models.size(); ++i) {
        if (!vr_model_touchable(int32_t(i))) continue;
        const SceneMesh& m = scene_models[i];
        PartTreeSource s;
        s.model = m.model.get();
        s.world = model_world_matrix(m);
        s.node_matrices = &m.instanceMatrix;
        s.skip_nodes = &m.instanceHidden;
        sources.push_back(s);
        // Pushed in step with the sources, so source i belongs to vr_touch_models[i]. The two
        // numberings differ once a model is skipped: with model 0 hidden, source 0 is model 1.
        vr_touch_models.push_back(int32_t(i));
        touch_geometry.push_back(m.model);
    }
    // Entries keep their own world matrices: the per-node lists are only
    // read during the build.
    build_part_distance_tree(vr_touch_tree, sources);
    vr_touch_built_time = now;
    vr_touch_built_stamp = item_stamp;
}

bool touch_part_at(const glm::vec3& point, float max_distance, float radius, int32_t& model, int32_t& node,
                   float& distance) {
    // Reset before any return, so a failed query leaves -1, -1 and NaN instead of an earlier
    // result.
    model = node = -1;
    distance = std::numeric_limits<float>::quiet_NaN();
    if (vr_touch_tree.entries.empty()) return false;
    const SurfaceHit hit = closest_surface_point(vr_touch_tree, point, radius, true);
    if (std::isnan(hit.distance) || hit.source < 0 || size_t(hit.source) >= vr_touch_models.size()) return false;
    if (hit.distance > max_distance) return false;
    model = vr_touch_models[size_t(hit.source)];
    node = hit.node;
    distance = hit.distance;
    return true;
}

// ---- Part queries ----

std::pair<int32_t, int32_t> find_part_at_point(const glm::vec3& point, float margin) {
    std::pair<int32_t, int32_t> best{-1, -1};
    float best_volume = 0.0f;
    // A cheap test against the whole model's world box, which saves inverting a matrix for each of
    // its nodes.
    const auto far_model = [&](const SceneMesh& m) {
        glm::vec3 lo(0.0f), hi(0.0f);
        model_world_bounds(m, lo, hi);
        return glm::any(glm::lessThan(point, lo - margin)) || glm::any(glm::greaterThan(point, hi + margin));
    };
    for_each_part_box(far_model, [&](int32_t model, int32_t node, const glm::mat4& w, const glm::vec3& lo,
                                     const glm::vec3& hi) {
        const float column = glm::length(glm::vec3(w[0]));
        // The point moves into the part's own frame, so a rotated part is tested against its
        // oriented box.
        const glm::vec3 local = transform_point(glm::inverse(w), point);
        // The margin is in scene units and has to shrink by the part's scale: at scale 2, a margin
        // of 0.1 becomes 0.05 locally.
        const float local_margin = margin / std::max(1e-9f, column);
        if (glm::any(glm::lessThan(local, lo - local_margin)) || glm::any(glm::greaterThan(local, hi + local_margin)))
            return;
        const glm::vec3 extent = hi - lo;
        float volume = 1.0f;
        // The floor keeps a flat part from having zero volume, so its other two sides still count
        // in the comparison.
        for (int a = 0; a < 3; ++a) volume *= std::max(1e-6f, extent[a] * column);
        // Strictly smaller wins, so of two equal boxes the one visited first is kept.
        if (best.first < 0 || volume < best_volume) {
            best = {model, node};
            best_volume = volume;
        }
    });
    return best;
}

bool parts_in_hand_frame(const glm::mat4& head, const glm::vec3& a, const glm::vec3& b, glm::vec3 corners[4],
                         std::vector<std::pair<int32_t, int32_t>>& parts) {
    parts.clear();
    const glm::mat4 to_head = glm::inverse(head);
    const glm::vec3 ha = transform_point(to_head, a), hb = transform_point(to_head, b);
    const float da = -ha.z, db = -hb.z;
    // Must come before the divisions by depth. The head looks along -Z, so a point behind it has
    // negative depth and is refused too.
    if (da < 0.05f || db < 0.05f) return false;
    // Perspective division: x 0.2 at depth 0.4 gives 0.5, and x -0.1 at depth 0.6 gives about
    // -0.167. Hands at different depths thus span the rectangle the eye sees.
    const glm::vec2 pa(ha.x / da, ha.y / da), pb(hb.x / db, hb.y / db);
    const glm::vec2 lo = glm::min(pa, pb), hi = glm::max(pa, pb);
    if (hi.x - lo.x < 0.03f || hi.y - lo.y < 0.03f) return false;
    const float d = (da + db) * 0.5f;
    // Corners run lower left, lower right, upper right, upper left as seen from the head. At a
    // mean depth of 0.5, a view coordinate of 0.5 lands at x 0.25.
    corners[0] = transform_point(head, glm::vec3(lo.x * d, lo.y * d, -d));
    corners[1] = transform_point(head, glm::vec3(hi.x * d, lo.y * d, -d));
    corners[2] = transform_point(head, glm::vec3(hi.x * d, hi.y * d, -d));
    corners[3] = transform_point(head, glm::vec3(lo.x * d, hi.y * d, -d));
    // World to head space: inverse(rig) takes world to tracking space.
    const glm::mat4 world_to_head = to_head * glm::inverse(vr_state.rig);
    const auto every_model = [](const SceneMesh&) { return false; };
    for_each_part_box(every_model, [&](int32_t model, int32_t node, const glm::mat4& w, const glm::vec3& box_lo,
                                       const glm::vec3& box_hi) {
        // Only the box centre is projected, so a large part that merely reaches into the frame is
        // not taken.
        const glm::vec3 h = transform_point(world_to_head * w, (box_lo + box_hi) * 0.5f);
        const float depth = -h.z;
        if (depth < 0.05f) return;
        const glm::vec2 p(h.x / depth, h.y / depth);
        if (p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y) parts.emplace_back(model, node);
    });
    return true;
}
