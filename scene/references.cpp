#include "scene/references.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "scene/scene.h"
#include "scene/transforms.h"

uint64_t fnv1a_64_bytes(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    uint64_t h = kFnvOffsetBasis;
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= kFnvPrime;
    }
    return h;
}

uint64_t fnv1a_64(std::string_view text) { return fnv1a_64_bytes(text.data(), text.size()); }

namespace {

// Byte order is little-endian on every platform we build for, so the bytes
// of the native value are the bytes the fingerprint is defined over.
uint64_t float_hash(float f) {
    if (f == 0.0f) f = 0.0f;  // -0 hashes like 0
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return fnv1a_64_bytes(&bits, sizeof(bits));
}

float bounds_sum(const glm::vec3& lo, const glm::vec3& hi) {
    // This order of additions is part of the fingerprint.
    float s = hi.x;
    s += lo.x;
    s += lo.y;
    s += hi.y;
    s += lo.z;
    s += hi.z;
    return s;
}

}  // namespace

std::string geometry_hash_of_ref(uint32_t kind, int32_t object, int32_t instance) {
    uint64_t h = 0;
    if (kind == 1) {
        if (object < 0 || static_cast<size_t>(object) >= scene_clouds.size()) return {};
        const SceneCloud& c = scene_clouds[static_cast<size_t>(object)];
        const int32_t count = static_cast<int32_t>(c.splatCount);
        h = float_hash(bounds_sum(c.boundsMin, c.boundsMax)) ^ (2 * fnv1a_64_bytes(&count, sizeof(count))) ^
            fnv1a_64(c.name);
    } else if (kind == 2) {
        const SceneMesh* found = model_at(object);
        if (!found) return {};
        const SceneMesh& m = *found;
        if (!m.model || instance < 0 || static_cast<size_t>(instance) >= m.model->nodes.size()) return {};
        const MeshNode& n = m.model->nodes[static_cast<size_t>(instance)];
        uint64_t vertices = 0, triangles = 0;
        if (n.group >= 0 && static_cast<size_t>(n.group) < m.model->groupPrimitives.size())
            for (int32_t p : m.model->groupPrimitives[static_cast<size_t>(n.group)]) {
                if (p < 0 || static_cast<size_t>(p) >= m.model->primitives.size()) continue;
                const MeshPrimitive& prim = m.model->primitives[static_cast<size_t>(p)];
                vertices += prim.positions.size();
                triangles += prim.indices.size() / 3;
            }
        h = float_hash(bounds_sum(n.boundsMin, n.boundsMax)) ^ (4 * fnv1a_64_bytes(&triangles, sizeof(triangles))) ^
            (2 * fnv1a_64_bytes(&vertices, sizeof(vertices))) ^ fnv1a_64(m.name);
    } else {
        return {};
    }
    if (h == 0) return {};
    char text[17];
    std::snprintf(text, sizeof(text), "%016" PRIx64, h);
    return text;
}

std::string ref_display_name(uint32_t kind, int32_t object, int32_t instance) {
    if (kind == 1) {
        if (object < 0 || static_cast<size_t>(object) >= scene_clouds.size()) return {};
        return scene_clouds[static_cast<size_t>(object)].name;
    }
    const SceneMesh* found = kind == 2 ? model_at(object) : nullptr;
    if (!found) return {};
    const SceneMesh& m = *found;
    if (m.model && instance >= 0 && static_cast<size_t>(instance) < m.model->nodes.size()) {
        const int32_t t = m.model->nodes[static_cast<size_t>(instance)].treeNode;
        if (t >= 0 && static_cast<size_t>(t) < m.hierarchy.size() && !m.hierarchy[static_cast<size_t>(t)].name.empty())
            return m.hierarchy[static_cast<size_t>(t)].name;
    }
    return m.name;
}

MeasResult anchor_measurement_points(const MeasResult& measurement, int32_t recompute_mode) {
    MeasResult out = measurement;
    const size_t n = out.pts.size();
    std::vector<MeasAnchor> anchors(n);
    std::vector<uint8_t> anchored(n, 0);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        for (auto it = pick_anchor_log.rbegin(); it != pick_anchor_log.rend(); ++it) {
            if (it->point != out.pts[i]) continue;
            anchors[i] = it->anchor;
            anchored[i] = it->anchor.kind != 0;
            any = any || anchored[i];
            break;
        }
    }
    if (any) {
        for (size_t i = 0; i < n; ++i) {
            if (anchored[i]) continue;
            anchors[i] = MeasAnchor{};
            // Only points anchored by the log lend their item, never a
            // point that borrowed one itself.
            const MeasAnchor* lender = nullptr;
            for (size_t d = 1; d < n && !lender; ++d) {
                if (d <= i && anchored[i - d]) lender = &anchors[i - d];
                else if (i + d < n && anchored[i + d]) lender = &anchors[i + d];
            }
            if (!lender) continue;
            glm::mat4 world;
            if (!world_matrix_of_ref(lender->kind, lender->object, lender->inst, world)) continue;
            MeasAnchor a;
            a.kind = lender->kind;
            a.object = lender->object;
            a.inst = lender->inst;
            a.local = glm::vec3(glm::inverse(world) * glm::vec4(out.pts[i], 1.0f));
            anchors[i] = a;
        }
        out.anchors = std::move(anchors);
        out.recompute = recompute_mode;
    }
    pick_anchor_log.clear();
    return out;
}

void attach_sound_to_node(SceneSound& sound, int32_t model, int32_t node, const glm::vec3& world_position) {
    sound.pos = world_position;
    const SceneMesh* m = model_at(model);
    if (!m || node < 0 || static_cast<size_t>(node) >= m->hierarchy.size()) {
        sound.attachMesh = -1;
        sound.attachNode = -1;
        return;
    }
    sound.attachMesh = model;
    sound.attachNode = node;
    sound.localPos = glm::vec3(glm::inverse(node_world_matrix(model, node)) * glm::vec4(world_position, 1.0f));
}

glm::vec3 sound_world_position(const SceneSound& sound) {
    const SceneMesh* m = model_at(sound.attachMesh);
    if (!m || sound.attachNode < 0 || static_cast<size_t>(sound.attachNode) >= m->hierarchy.size()) return sound.pos;
    return glm::vec3(node_world_matrix(sound.attachMesh, sound.attachNode) * glm::vec4(sound.localPos, 1.0f));
}

