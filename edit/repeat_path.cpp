/*
 * Lays copies of a scene object along a path and joins them into one model. gather_repeat_source
 * flattens the object into items in a common frame: X runs forward from 0, Y is centred and Z
 * starts at the offset. build_repeat_mesh takes these items, asks repeat_copy_positions where each
 * copy starts, and either places shared parts rigidly or bends every vertex onto the path. Both
 * ways treat distances past the ends of an open path as straight continuations. finish_mesh_model
 * comes last, when all parts and nodes exist.
 */
#include "edit/repeat_path.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "edit/primitives.h"
#include "edit/spline_path.h"
#include "scene/layers.h"
#include "scene/scene.h"
#include "scene/transforms.h"

namespace {

// The source's +X, -X, +Y or -Y turned onto +X.
float forward_turn_degrees(int32_t forward) {
    // The clamp keeps the index inside the table, so an out-of-range value acts as the nearest
    // valid one. Entry 3 is for -Y: a turn of +90 degrees takes (0, -1) to (1, 0).
    static constexpr float kTurn[4] = {0.0f, 180.0f, -90.0f, 90.0f};
    return kTurn[std::clamp(forward, 0, 3)];
}

// The result encloses the transformed box, not the geometry in it, so it can be larger than the
// shape: a box of 1 by 1 turned 45 degrees about Z measures about 1.414 across.
void widen_by_box(const glm::mat4& m, const glm::vec3& bmin, const glm::vec3& bmax, glm::vec3& lo, glm::vec3& hi) {
    for (int c = 0; c < 8; ++c) {
        const glm::vec3 p((c & 1) ? bmax.x : bmin.x, (c & 2) ? bmax.y : bmin.y, (c & 4) ? bmax.z : bmin.z);
        const glm::vec3 w = glm::vec3(m * glm::vec4(p, 1.0f));
        lo = glm::min(lo, w);
        hi = glm::max(hi, w);
    }
}

bool part_in(const MeshModel& model, int32_t part) {
    return part >= 0 && size_t(part) < model.groupPrimitives.size();
}

// The part index is not checked here; callers test it with part_in first.
uint64_t part_triangles(const MeshModel& model, int32_t part) {
    uint64_t n = 0;
    for (int32_t p : model.groupPrimitives[size_t(part)]) n += model.primitives[size_t(p)].indices.size() / 3;
    return n;
}

}  // namespace

void path_pose_at(const SplinePath& path, float s, glm::vec3& pos, glm::mat3& frame) {
    // On an open path the distance is clamped, and the remainder is added along the frame's first
    // axis below. With length 10 and s = 12 the pose is that of the end, moved on by 2. A closed
    // path has no end, so s is passed on as it is.
    const float at = path.closed ? s : std::clamp(s, 0.0f, path.length);
    glm::vec3 tangent;
    point_at_path_distance(path, at, pos, tangent);
    frame = path_frame_at(path, at);
    if (!path.closed) pos += (s - at) * frame[0];
}

bool gather_repeat_source(const SplineUse& use, std::vector<RepeatItem>& items, float& length, int32_t& source) {
    // Cleared before the first check, so a false return leaves no old items behind. The length is
    // written only when the call succeeds.
    items.clear();
    source = find_model_by_name(use.object);
    if (source < 0) return false;
    const SceneMesh& entry = scene_models[size_t(source)];
    if (!entry.model) return false;
    const MeshModel& model = *entry.model;

    std::vector<int32_t> instances;
    auto collect = [&](int32_t node) {
        const int32_t own = entry.hierarchy[size_t(node)].instance;
        if (own >= 0) instances.push_back(own);
        for (int32_t child : entry.hierarchy[size_t(node)].children) collect_subtree_instances(entry, child, instances);
    };
    // A node index outside the hierarchy selects the whole object by way of its roots.
    if (use.node >= 0 && size_t(use.node) < entry.hierarchy.size())
        collect(use.node);
    else
        for (int32_t root : entry.roots) collect(root);
    // The hierarchy's instance numbers are used to index model.nodes below, so those out of range
    // are dropped first.
    std::erase_if(instances, [&](int32_t k) { return k < 0 || size_t(k) >= model.nodes.size(); });
    if (instances.empty()) return false;

    const glm::mat4 turn =
        glm::rotate(glm::mat4(1.0f), glm::radians(forward_turn_degrees(use.forward)), glm::vec3(0, 0, 1));
    const glm::mat4 world = model_world_matrix(entry);
    std::vector<glm::mat4> placed;
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (int32_t k : instances) {
        const MeshNode& node = model.nodes[size_t(k)];
        const glm::mat4 h = size_t(k) < entry.instanceMatrix.size() ? entry.instanceMatrix[size_t(k)] : glm::mat4(1.0f);
        // Read from right to left: the node's own placement, its instance matrix, the object's
        // world matrix, then the turn. As the turn comes last, the forward direction is meant in
        // world axes, not in those of the object.
        const glm::mat4 m = turn * world * h * node.matrix;
        placed.push_back(m);
        if (part_in(model, node.group))
            for (int32_t p : model.groupPrimitives[size_t(node.group)])
                widen_by_box(m, model.primitives[size_t(p)].boundsMin, model.primitives[size_t(p)].boundsMax, lo, hi);
    }
    if (!(hi.x >= lo.x)) lo = hi = glm::vec3(0.0f);  // no geometry: the frame stays where it is
    // The floor keeps the length above zero even for a flat or empty source.
    length = std::max(0.001f, hi.x - lo.x);
    // A source spanning x 2..6, y 1..3 and z 5..8 with zOffset 0.5 is moved by (-2, -2, -4.5), to
    // x 0..4, y -1..1 and z 0.5..3.5. The copy's start is then x = 0, which the placement and
    // bending code depends on.
    const glm::mat4 to_frame =
        glm::translate(glm::mat4(1.0f), glm::vec3(-lo.x, -(lo.y + hi.y) / 2.0f, use.zOffset - lo.z));
    for (size_t i = 0; i < instances.size(); ++i) {
        const MeshNode& node = model.nodes[size_t(instances[i])];
        RepeatItem item;
        item.part = node.group;
        item.matrix = to_frame * placed[i];
        item.name = node.name;
        items.push_back(std::move(item));
    }
    return true;
}

std::vector<float> repeat_copy_positions(const RepeatParams& params, const SplinePath& path) {
    std::vector<float> at;
    if (!path_is_usable(path)) return at;
    const float total = path.length, len = std::max(1e-4f, params.length);
    // A count of zero or less means filling the path by spacing. On an open path of 10 with length
    // 2, spacing 3 and start 0 the copies begin at 0, 3 and 6; one at 9 would end at 11 and is
    // left out.
    if (params.count <= 0) {
        const float step = std::max(0.001f, params.spacing);
        // On a closed path the usable stretch is one full loop counted from the start offset, so
        // its end moves along with the offset.
        const float end = path.closed ? total + params.start : total;
        for (int32_t c = 0; c < params.maxCopies; ++c) {
            const float s = float(c) * step + params.start;
            // The tolerance keeps a copy that ends exactly at the limit from being lost to
            // rounding.
            if (end + 1e-4f < s + len) break;
            at.push_back(s);
        }
    } else {
        const int32_t n = std::min(params.count, params.maxCopies);
        float step = 0.0f;
        // A loop has as many gaps as copies, while an open path has one fewer. For total 10,
        // length 2, start 0 and 3 copies the loop steps by 3.33; the open path steps by 4, giving
        // 0, 4 and 8, so the last copy ends at 10. A single copy on an open path keeps step 0.
        if (path.closed)
            step = total / float(n);
        else if (n > 1)
            step = (total - params.start - len) / float(n - 1);
        for (int32_t c = 0; c < n; ++c) at.push_back(float(c) * step + params.start);
    }
    return at;
}

// Copies a part into the destination on the first request and returns the same new index after
// that, so rigid copies share one mesh. Memo entries must start at -1, and part must be a valid
// index of the source.
int32_t copy_part_primitives(RepeatCopyContext& context, int32_t part) {
    int32_t& memo = context.memo[size_t(part)];
    if (memo >= 0) return memo;
    std::vector<int32_t> group;
    for (int32_t p : context.source->groupPrimitives[size_t(part)]) {
        group.push_back(int32_t(context.dest->primitives.size()));
        context.dest->primitives.push_back(context.source->primitives[size_t(p)]);
    }
    memo = int32_t(context.dest->groupPrimitives.size());
    context.dest->groupPrimitives.push_back(std::move(group));
    return memo;
}

std::shared_ptr<MeshModel> build_repeat_mesh(const MeshModel& source, const std::vector<RepeatItem>& items,
                                             const RepeatParams& params, const SplinePath& path,
                                             const std::string& name, int32_t* copies, std::string* status) {
    // Set to 0 before any early return, so a null result comes with a count of 0.
    if (copies) *copies = 0;
    if (!path_is_usable(path) || items.empty()) return nullptr;
    const std::vector<float> at = repeat_copy_positions(params, path);
    if (at.empty()) return nullptr;

    // Each copy holds every usable item's triangles; a heavy source laid many
    // times over would not fit in memory, so the total is checked up front.
    uint64_t per_copy = 0;
    for (const RepeatItem& item : items)
        if (part_in(source, item.part)) per_copy += part_triangles(source, item.part);
    // A shared part counts once per copy here, which matches how finish_mesh_model counts
    // triangles per node.
    const uint64_t total = per_copy * at.size();
    if (total > kRepeatTriangleBudget) {
        if (status)
            *status = std::to_string(at.size()) + " copies would hold " + std::to_string(total) +
                      " triangles, more than " + std::to_string(kRepeatTriangleBudget) +
                      "; use fewer copies or a lighter object";
        return nullptr;
    }

    auto out = std::make_shared<MeshModel>();
    // Materials and images are taken over whole and in order, so the indices stored in copied
    // primitives still fit.
    out->materials = source.materials;
    out->images = source.images;
    RepeatCopyContext context{std::vector<int32_t>(source.groupPrimitives.size(), -1), &source, out.get()};
    const float len = std::max(1e-4f, params.length);
    for (size_t c = 0; c < at.size(); ++c) {
        const float s0 = at[c];
        const int32_t copy_node = int32_t(out->tree.size());
        ModelTreeNode copy;
        copy.name = name + " " + std::to_string(c + 1);
        out->tree.push_back(copy);
        out->roots.push_back(copy_node);

        glm::vec3 p;
        glm::mat3 frame;
        // The pose is taken at the middle of the copy and the copy is then shifted back by half
        // its length, so on a curve both ends stray evenly. A copy of length 2 starting at 3 takes
        // its pose at 4 and reaches 1 to either side.
        path_pose_at(path, s0 + len / 2.0f, p, frame);
        const glm::mat4 placement = glm::translate(glm::mat4(1.0f), p) * glm::mat4(frame) *
                                    glm::translate(glm::mat4(1.0f), glm::vec3(-len / 2.0f, 0.0f, 0.0f));
        for (const RepeatItem& item : items) {
            if (!part_in(source, item.part)) continue;
            int32_t part = -1;
            glm::mat4 world(1.0f);
            if (!params.bend) {
                part = copy_part_primitives(context, item.part);
                world = placement * item.matrix;
            } else {
                // The inverse transpose keeps normals perpendicular to their surface when the item
                // matrix scales unevenly.
                const glm::mat3 normal_matrix = glm::transpose(glm::inverse(glm::mat3(item.matrix)));
                std::vector<int32_t> group;
                for (int32_t src : source.groupPrimitives[size_t(item.part)]) {
                    // Bending moves the vertices differently at each position, so every copy needs
                    // its own primitives and the memo is not used. The node matrix stays identity
                    // because the new positions already lie on the path.
                    MeshPrimitive prim = source.primitives[size_t(src)];
                    for (size_t v = 0; v < prim.positions.size(); ++v) {
                        const glm::vec3 q = glm::vec3(item.matrix * glm::vec4(prim.positions[v], 1.0f));
                        // The vertex's x becomes distance along the path, its y and z offsets
                        // along the frame's other two axes. With s0 = 6 and q = (1.5, 0.2, 0.3)
                        // the vertex sits at distance 7.5, moved by 0.2 and 0.3.
                        const float d = q.x + s0;
                        const float on = path.closed ? d : std::clamp(d, 0.0f, path.length);
                        glm::vec3 pos, tangent;
                        point_at_path_distance(path, on, pos, tangent);
                        const glm::mat3 f = path_frame_at(path, on);
                        if (!path.closed) pos += (d - on) * f[0];
                        prim.positions[v] = pos + q.y * f[1] + q.z * f[2];
                        if (v < prim.normals.size()) {
                            const glm::vec3 n = normal_matrix * prim.normals[v];
                            // A normal of almost no length keeps its source value, since
                            // normalizing it would divide by nearly zero.
                            if (glm::length(n) > 1e-9f)
                                prim.normals[v] = glm::normalize(n.x * f[0] + n.y * f[1] + n.z * f[2]);
                        }
                    }
                    // The copied bounds still describe the unbent source, and finish_mesh_model
                    // builds the node bounds from them.
                    primitive_bounds_from_positions(prim);
                    group.push_back(int32_t(out->primitives.size()));
                    out->primitives.push_back(std::move(prim));
                }
                part = int32_t(out->groupPrimitives.size());
                out->groupPrimitives.push_back(std::move(group));
            }
            const int32_t child = int32_t(out->tree.size());
            ModelTreeNode tn;
            tn.name = item.name;
            tn.parent = copy_node;
            tn.instance = int32_t(out->nodes.size());
            out->tree.push_back(tn);
            // The copy's entry is reached by index because the push_back before it may have moved
            // the list in memory.
            out->tree[size_t(copy_node)].children.push_back(child);
            MeshNode node;
            node.treeNode = child;
            node.group = part;
            node.matrix = world;
            node.name = item.name;
            out->nodes.push_back(node);
        }
    }
    // Happens when no item has a valid part; the copy count then stays 0.
    if (out->nodes.empty()) return nullptr;
    finish_mesh_model(*out);
    if (copies) *copies = int32_t(at.size());
    return out;
}
