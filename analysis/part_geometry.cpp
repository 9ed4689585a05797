/*
 * Places a mesh instance in world space, as a matrix or a box, and finds the point of a triangle
 * nearest to a query point. Both placement functions start from the model's world matrix and the
 * instance's placement; only the matrix adds the node's own transform. The triangle search is
 * independent of them: it widens to double, settles collapsed triangles by their edges, then tests
 * corner and edge regions before the face.
 */
#include "analysis/part_geometry.h"

#include <algorithm>

#include "scene/mesh_model.h"
#include "scene/scene.h"
#include "scene/transforms.h"

namespace {

glm::mat4 instance_placement(const SceneMesh& model, int32_t instance) {
    // A placement list too short for the index means identity.
    const size_t i = static_cast<size_t>(instance);
    return i < model.instanceMatrix.size() ? model.instanceMatrix[i] : glm::mat4(1.0f);
}

using dvec3 = glm::dvec3;

dvec3 closest_on_segment(const dvec3& p, const dvec3& s, const dvec3& t) {
    const dvec3 st = t - s;
    const double len2 = glm::dot(st, st);
    // A zero-length edge would divide by zero below.
    if (len2 <= 0.0) return s;
    const double k = glm::clamp(glm::dot(p - s, st) / len2, 0.0, 1.0);
    return s + k * st;
}

double distance2(const dvec3& a, const dvec3& b) {
    const dvec3 d = a - b;
    return glm::dot(d, d);
}

}  // namespace

glm::mat4 part_world_matrix(const SceneMesh& model, int32_t instance) {
    return model_world_matrix(model) * instance_placement(model, instance) *
           model.model->nodes[static_cast<size_t>(instance)].matrix;
}

void part_bounds_in_world(const SceneMesh& model, int32_t instance, glm::vec3& lo, glm::vec3& hi) {
    // The node's own matrix is left out: its bounds are already in model space, so applying it
    // would move the box twice.
    const glm::mat4 w = model_world_matrix(model) * instance_placement(model, instance);
    const MeshNode& node = model.model->nodes[static_cast<size_t>(instance)];
    lo = glm::vec3(1e30f);
    hi = glm::vec3(-1e30f);
    for (int c = 0; c < 8; ++c) {
        // Bits 0, 1 and 2 of c choose max over min for x, y and z: c = 5 gives max x, min y, max
        // z.
        const glm::vec3 corner((c & 1) ? node.boundsMax.x : node.boundsMin.x,
                               (c & 2) ? node.boundsMax.y : node.boundsMin.y,
                               (c & 4) ? node.boundsMax.z : node.boundsMin.z);
        const glm::vec3 q = glm::vec3(w * glm::vec4(corner, 1.0f));
        lo = glm::min(lo, q);
        hi = glm::max(hi, q);
    }
}

glm::vec3 closest_point_on_triangle(const glm::vec3& pf, const glm::vec3& af, const glm::vec3& bf,
                                    const glm::vec3& cf) {
    const dvec3 p(pf), a(af), b(bf), c(cf);
    const dvec3 e1 = b - a, e2 = c - a, e3 = c - b;
    const double longest = std::max({glm::dot(e1, e1), glm::dot(e2, e2), glm::dot(e3, e3)});
    const dvec3 n = glm::cross(e1, e2);

    // True when the height over the longest edge is at most 1e-10 of its length, at any triangle
    // size. Returning here keeps the divisors below above zero.
    if (longest * 1e-20 * longest >= glm::dot(n, n)) {
        // Collapsed to a segment or a point: the nearest of the three edges,
        // earlier edges winning ties.
        const dvec3 ab = closest_on_segment(p, a, b);
        const dvec3 bc = closest_on_segment(p, b, c);
        const dvec3 ca = closest_on_segment(p, c, a);
        const double dab = distance2(p, ab), dbc = distance2(p, bc), dca = distance2(p, ca);
        if (!(dbc < dab) && !(dca < dab)) return glm::vec3(ab);
        if (!(dca < dbc)) return glm::vec3(bc);
        return glm::vec3(ca);
    }

    const double d1 = glm::dot(e1, p - a), d2 = glm::dot(e2, p - a);
    if (d1 <= 0.0 && d2 <= 0.0) return glm::vec3(a);
    const double d3 = glm::dot(e1, p - b), d4 = glm::dot(e2, p - b);
    if (d3 >= 0.0 && d4 <= d3) return glm::vec3(b);
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return glm::vec3(a + e1 * (d1 / (d1 - d3)));
    const double d5 = glm::dot(e1, p - c), d6 = glm::dot(e2, p - c);
    if (d6 >= 0.0 && d5 <= d6) return glm::vec3(c);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return glm::vec3(a + e2 * (d2 / (d2 - d6)));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0)
        return glm::vec3(b + e3 * ((d4 - d3) / ((d4 - d3) + (d5 - d6))));
    // va + vb + vc equals |n|². For a = (0,0,0), b = (2,0,0), c = (0,2,0) and p = (0.5,0.5,3) they
    // are 8, 4 and 4, so both edge weights are 0.25 and the answer is (0.5,0.5,0).
    const double s = 1.0 / (va + vb + vc);
    return glm::vec3(a + e1 * (vb * s) + e2 * (vc * s));
}
