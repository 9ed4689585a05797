#include "analysis/section.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "analysis/analysis.h"
#include "render/camera.h"
#include "scene/bounds.h"
#include "scene/scene.h"
#include "scene/transforms.h"

SectionState section_state;
std::vector<glm::vec3> section_cut_cache;
glm::vec3 crop_box_euler{0.0f};

namespace {

// Box selection asks once per point: the box rotation is turned into a
// matrix only when its angles change.
const glm::mat3& box_rotation(const glm::vec3& euler) {
    static glm::vec3 last_euler{0.0f};
    static glm::mat3 last_rotation{1.0f};
    if (euler != last_euler) {
        last_rotation = euler_degrees_to_matrix(euler);
        last_euler = euler;
    }
    return last_rotation;
}

// ---- The change stamp: FNV-1a of each float, folded in with one FNV step -----

constexpr uint64_t kFnvPrime = 0x100000001b3ull;

uint64_t float_hash(float x) {
    if (x == 0.0f) x = 0.0f;  // -0 and +0 hash alike
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 4; ++i) {  // lowest byte first
        h ^= (bits >> (8 * i)) & 0xffu;
        h *= kFnvPrime;
    }
    return h;
}

void step(uint64_t& h, float x) { h = (float_hash(x) ^ h) * kFnvPrime; }

void step_matrix(uint64_t& h, const glm::mat4& m) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) step(h, m[c][r]);
}

}  // namespace

bool section_keeps_point(const glm::vec3& p) {
    const SectionState& s = section_state;
    if (!s.on || point_edit_mode) return true;
    if (s.mode == 1) {
        const glm::mat3& r = box_rotation(s.boxEuler);
        const glm::vec3 q = p - s.boxCentre;
        for (int i = 0; i < 3; ++i)
            if (!(std::fabs(glm::dot(q, r[i])) <= std::max(1e-6f, s.boxSize[i]) * 0.5f)) return false;
        return true;
    }
    return glm::dot(s.normal, p) >= s.offset - 1e-6f;
}

std::vector<glm::vec4> section_clip_planes() {
    const SectionState& s = section_state;
    if (s.mode != 1) return {glm::vec4(s.normal, s.offset)};
    const glm::mat3 r = euler_degrees_to_matrix(s.boxEuler);
    std::vector<glm::vec4> planes;
    planes.reserve(6);
    for (int i = 0; i < 3; ++i) {
        const glm::vec3 a = r[i];
        const float centre = glm::dot(a, s.boxCentre);
        const float h = s.boxSize[i] * 0.5f;
        planes.emplace_back(-a, -(centre + h));  // the face at +h
        planes.emplace_back(a, centre - h);      // the face at -h
    }
    return planes;
}

float section_plane_extent() {
    glm::vec3 lo, hi;
    if (!scene_bounds_cached(lo, hi)) return 5.0f;
    return std::max(0.1f, 0.5f * glm::length(hi - lo));
}

void set_section_plane_normal(const glm::vec3& direction) {
    const float length = glm::length(direction);
    if (!(length > 0.0f) || !std::isfinite(length)) return;
    const glm::vec3 normal = direction / length;
    glm::vec3 lo, hi;
    const glm::vec3 centre = scene_bounds_cached(lo, hi) ? (lo + hi) * 0.5f : main_camera.target;
    section_state.normal = normal;
    section_state.planePoint = centre;
    section_state.offset = glm::dot(normal, centre);
}

double section_offset_shown() {
    return double(section_state.offset) + glm::dot(glm::dvec3(section_state.normal), scene_origin);
}

void set_section_offset_shown(double shown) {
    SectionState& s = section_state;
    const float offset = float(shown - glm::dot(glm::dvec3(s.normal), scene_origin));
    s.planePoint += (offset - s.offset) * s.normal;
    s.offset = offset;
}

uint64_t section_state_hash() {
    const SectionState& s = section_state;
    uint64_t h = (float_hash(float(s.mode)) ^ 0x14650fb0739d0383ull) * kFnvPrime;
    for (int i = 0; i < 3; ++i) {
        step(h, s.normal[i]);
        step(h, s.boxCentre[i]);
        step(h, s.boxSize[i]);
        step(h, s.boxEuler[i]);
    }
    step(h, s.offset);
    for (const SceneMesh& m : scene_models) {
        step(h, m.visible ? 1.0f : 0.0f);
        step_matrix(h, model_world_matrix(m));
        // The whole placement: a part turned from +a to -a keeps its
        // translation and diagonal but not its cut.
        for (size_t i = 0; i < m.instanceMatrix.size(); ++i) {
            step(h, i < m.instanceHidden.size() && m.instanceHidden[i] ? 1.0f : 0.0f);
            step_matrix(h, m.instanceMatrix[i]);
        }
    }
    return h;
}

void plane_basis(const glm::vec3& n, glm::vec3& u, glm::vec3& v) {
    const glm::vec3 reference = std::fabs(n.z) < 0.9f ? glm::vec3(0.0f, 0.0f, 1.0f) : glm::vec3(1.0f, 0.0f, 0.0f);
    u = glm::normalize(glm::cross(reference, n));
    v = glm::cross(n, u);
}

glm::mat3 crop_box_rotation() { return euler_degrees_to_matrix(crop_box_euler); }
