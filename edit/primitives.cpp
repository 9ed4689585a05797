/*
 * Builds box, plane, cylinder, cone and sphere meshes and wraps triangles into complete models.
 * Each shape builder fills an empty MeshPrimitive through the small push helpers, then moves it
 * into mesh_model_from_triangles, which adds the material, node, hierarchy entry, triangle tree
 * and bounds. Models put together from several parts go through finish_mesh_model instead, which
 * derives the same data from the parts and node matrices already in place. Vertex indices are
 * absolute within a primitive, so the helpers read the vertex count before they append.
 */
#include "edit/primitives.h"

#include <algorithm>
#include <cmath>

#include "edit/edit.h"
#include "import/triangle_tree.h"

namespace {

constexpr float kPi = 3.14159265358979f;
const glm::vec4 kPrimitiveColor{0.7f, 0.7f, 0.72f, 1.0f};

// The constant must stay the first argument: std::max returns its first argument when the
// comparison is false, as it is for NaN.
float floor_size(float v) { return std::max(1e-4f, v); }  // NaN also becomes 1e-4

// The eight corners of a box transformed by m, widening lo..hi.
void widen_by_box(const glm::mat4& m, const glm::vec3& bmin, const glm::vec3& bmax, glm::vec3& lo, glm::vec3& hi) {
    // Bits 0, 1 and 2 of c choose the upper bound in x, y and z, so c = 5 is (max, min, max). All
    // eight are needed because a rotation can bring any corner to the extreme.
    for (int c = 0; c < 8; ++c) {
        const glm::vec3 p((c & 1) ? bmax.x : bmin.x, (c & 2) ? bmax.y : bmin.y, (c & 4) ? bmax.z : bmin.z);
        const glm::vec3 w = glm::vec3(m * glm::vec4(p, 1.0f));
        lo = glm::min(lo, w);
        hi = glm::max(hi, w);
    }
}

// The three lists grow together, so one index reaches the position, normal and texture coordinate
// of the same vertex.
void push_vertex(MeshPrimitive& prim, const glm::vec3& p, const glm::vec3& n, const glm::vec2& uv) {
    prim.positions.push_back(p);
    prim.normals.push_back(n);
    prim.texcoords.push_back(uv);
}

void push_triangle(MeshPrimitive& prim, uint32_t a, uint32_t b, uint32_t c) {
    prim.indices.insert(prim.indices.end(), {a, b, c});
}

// A flat disc at height z facing down (bottom) or up: centre, then n+1 rim
// vertices, all with the cap normal; the rim carries texture (0,0).
void add_disc(MeshPrimitive& prim, float r, float z, int n, bool bottom) {
    const uint32_t c = uint32_t(prim.positions.size());
    const glm::vec3 normal(0.0f, 0.0f, bottom ? -1.0f : 1.0f);
    push_vertex(prim, {0.0f, 0.0f, z}, normal, {0.5f, 0.5f});
    // The rim has n + 1 vertices: the last repeats the place of the first, so the loop below needs
    // no wrap-around for its final triangle.
    for (int j = 0; j <= n; ++j) {
        const float t = float(j) * 2.0f * kPi / float(n);
        push_vertex(prim, {r * std::cos(t), r * std::sin(t), z}, normal, {0.0f, 0.0f});
    }
    for (uint32_t j = 0; j < uint32_t(n); ++j) {
        // The bottom swaps the two rim vertices so that it winds the right way seen from below.
        // With c = 10 and j = 0 the top gets (10, 11, 12) and the bottom (10, 12, 11).
        if (bottom)
            push_triangle(prim, c, c + 2 + j, c + 1 + j);
        else
            push_triangle(prim, c, c + 1 + j, c + 2 + j);
    }
}

}  // namespace

MeshMaterial generated_material(const glm::vec4& color) {
    MeshMaterial m;
    m.baseColor = color;
    m.texture = -1;
    m.uvTransform = glm::mat3(1.0f);
    m.doubleSided = 1;
    m.blend = 0;
    return m;
}

void primitive_bounds_from_positions(MeshPrimitive& prim) {
    // Without this return an empty list would keep the inverted start box of 1e30 to -1e30.
    if (prim.positions.empty()) {
        prim.boundsMin = prim.boundsMax = glm::vec3(0.0f);
        return;
    }
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (const glm::vec3& p : prim.positions) {
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    prim.boundsMin = lo;
    prim.boundsMax = hi;
}

void add_mesh_quad(MeshPrimitive& prim, const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2,
                   const glm::vec3& p3, const glm::vec3& normal) {
    const uint32_t b = uint32_t(prim.positions.size());
    push_vertex(prim, p0, normal, {0.0f, 0.0f});
    push_vertex(prim, p1, normal, {1.0f, 0.0f});
    push_vertex(prim, p2, normal, {1.0f, 1.0f});
    push_vertex(prim, p3, normal, {0.0f, 1.0f});
    push_triangle(prim, b, b + 1, b + 2);
    push_triangle(prim, b, b + 2, b + 3);
}

std::shared_ptr<MeshModel> mesh_model_from_triangles(MeshPrimitive prim, const std::string& name) {
    primitive_bounds_from_positions(prim);
    prim.material = 0;
    auto model = std::make_shared<MeshModel>();
    model->materials.push_back(generated_material(kPrimitiveColor));
    // Bounds and triangle count are taken out here because prim is moved from two lines below.
    const glm::vec3 lo = prim.boundsMin, hi = prim.boundsMax;
    const uint64_t triangles = prim.indices.size() / 3;
    model->primitives.push_back(std::move(prim));
    model->groupPrimitives.push_back({0});
    MeshNode node;
    // Node 0 and hierarchy entry 0 point at each other by index, through treeNode and instance;
    // the parent of -1 marks the entry as a root.
    node.treeNode = 0;
    node.group = 0;
    node.matrix = glm::mat4(1.0f);
    node.inverse = glm::mat4(1.0f);
    node.boundsMin = lo;
    node.boundsMax = hi;
    node.name = name;
    model->nodes.push_back(node);
    ModelTreeNode tree;
    tree.name = name;
    tree.parent = -1;
    tree.instance = 0;
    model->tree.push_back(tree);
    model->roots = {0};
    // The list gets its single slot before the tree of part 0 is built, and by now the primitive
    // and its group are in the model.
    model->groupTriangleTrees.assign(1, PartTriangleTree{});
    rebuild_part_triangle_tree(*model, 0);
    model->boundsMin = lo;
    model->boundsMax = hi;
    model->triangleCount = triangles;
    return model;
}

// Relies on the bounds stored in each primitive and does not look at positions, so
// primitive_bounds_from_positions must have run on any primitive whose vertices changed.
void finish_mesh_model(MeshModel& model) {
    model.groupTriangleTrees.assign(model.groupPrimitives.size(), PartTriangleTree{});
    for (size_t g = 0; g < model.groupPrimitives.size(); ++g) build_part_triangle_tree(model, int32_t(g));
    uint64_t triangles = 0;
    bool first = true;
    for (MeshNode& node : model.nodes) {
        glm::vec3 lo(1e30f), hi(-1e30f);
        // A node without a valid part adds no triangles and keeps the inverted start box, which
        // has no effect when min and max merge it into existing model bounds.
        const bool has_part = node.group >= 0 && size_t(node.group) < model.groupPrimitives.size();
        if (has_part) {
            for (int32_t p : model.groupPrimitives[size_t(node.group)]) {
                const MeshPrimitive& prim = model.primitives[size_t(p)];
                triangles += prim.indices.size() / 3;
                widen_by_box(node.matrix, prim.boundsMin, prim.boundsMax, lo, hi);
            }
        }
        node.inverse = glm::inverse(node.matrix);
        node.boundsMin = lo;
        node.boundsMax = hi;
        // The first node overwrites the model bounds instead of widening them, so bounds from an
        // earlier pass do not linger when nodes were added or moved.
        if (first) {
            model.boundsMin = lo;
            model.boundsMax = hi;
            first = false;
        } else {
            model.boundsMin = glm::min(model.boundsMin, lo);
            model.boundsMax = glm::max(model.boundsMax, hi);
        }
    }
    model.triangleCount = triangles;
}

std::shared_ptr<MeshModel> build_box_mesh(const glm::vec3& size, const std::string& name) {
    const float hx = floor_size(size.x) / 2, hy = floor_size(size.y) / 2, hz = floor_size(size.z) / 2;
    // Corners 0 to 3 run counter-clockwise round the bottom seen from above, and 4 to 7 lie
    // directly over them.
    const glm::vec3 c0(-hx, -hy, -hz), c1(hx, -hy, -hz), c2(hx, hy, -hz), c3(-hx, hy, -hz);
    const glm::vec3 c4(-hx, -hy, hz), c5(hx, -hy, hz), c6(hx, hy, hz), c7(-hx, hy, hz);
    MeshPrimitive prim;
    // Each face gets its own four vertices, 24 in all, because a corner needs a different normal
    // on each face it touches. The order fixes the winding: here the first edge runs along +X and
    // the next along +Z, and X cross Z is -Y, the normal given.
    add_mesh_quad(prim, c0, c1, c5, c4, {0, -1, 0});
    add_mesh_quad(prim, c1, c2, c6, c5, {1, 0, 0});
    add_mesh_quad(prim, c2, c3, c7, c6, {0, 1, 0});
    add_mesh_quad(prim, c3, c0, c4, c7, {-1, 0, 0});
    add_mesh_quad(prim, c4, c5, c6, c7, {0, 0, 1});
    add_mesh_quad(prim, c1, c0, c3, c2, {0, 0, -1});
    return mesh_model_from_triangles(std::move(prim), name);
}

std::shared_ptr<MeshModel> build_plane_mesh(float size_x, float size_y, const std::string& name) {
    const float hx = floor_size(size_x) / 2, hy = floor_size(size_y) / 2;
    MeshPrimitive prim;
    const glm::vec3 up(0.0f, 0.0f, 1.0f);
    push_vertex(prim, {-hx, -hy, 0.0f}, up, {0.0f, 0.0f});
    push_vertex(prim, {hx, -hy, 0.0f}, up, {1.0f, 0.0f});
    push_vertex(prim, {hx, hy, 0.0f}, up, {1.0f, 1.0f});
    push_vertex(prim, {-hx, hy, 0.0f}, up, {0.0f, 1.0f});
    push_triangle(prim, 0, 1, 2);
    push_triangle(prim, 0, 2, 3);
    return mesh_model_from_triangles(std::move(prim), name);
}

std::shared_ptr<MeshModel> build_cylinder_mesh(float radius, float height, int32_t sides, const std::string& name) {
    const float r = floor_size(radius), hh = floor_size(height) / 2;
    const int n = std::clamp(sides, 3, 128);
    MeshPrimitive prim;
    for (int ring = 0; ring < 2; ++ring) {
        const float z = ring == 0 ? -hh : hh;
        // The extra vertex at j = n shares its place with j = 0 but has u = 1 instead of 0.
        // Without it the last wall strip would run the texture backwards from (n - 1) / n to 0.
        for (int j = 0; j <= n; ++j) {
            const float t = float(j) * 2.0f * kPi / float(n);
            push_vertex(prim, {r * std::cos(t), r * std::sin(t), z}, {std::cos(t), std::sin(t), 0.0f},
                        {float(j) / float(n), float(ring)});
        }
    }
    // Lower ring j-1, j and upper ring n+j, n+1+j: counter-clockwise seen
    // from outside, the side the outward normals point to.
    const uint32_t un = uint32_t(n);
    // The upper ring starts at index n + 1. With n = 8 and j = 1 the two triangles are (0, 1, 9)
    // and (1, 10, 9), where 9 and 10 lie above 0 and 1.
    for (uint32_t j = 1; j <= un; ++j) {
        push_triangle(prim, j - 1, j, un + j);
        push_triangle(prim, j, un + 1 + j, un + j);
    }
    // The caps bring their own rim vertices, since the wall vertices there carry sideways normals
    // and sharing them would shade the edge as if it were round.
    add_disc(prim, r, -hh, n, true);
    add_disc(prim, r, hh, n, false);
    return mesh_model_from_triangles(std::move(prim), name);
}

std::shared_ptr<MeshModel> build_cone_mesh(float radius, float height, int32_t sides, const std::string& name) {
    const float r = floor_size(radius), h = floor_size(height), hh = h / 2;
    const int n = std::clamp(sides, 3, 128);
    // The wall normal has b outward and a upward, which is perpendicular to the slant line. For
    // radius 3 and height 4, len is 5, a is 0.6 and b is 0.8, and 3 * 0.8 - 4 * 0.6 = 0.
    const float len = std::sqrt(h * h + r * r), a = r / len, b = h / len;
    MeshPrimitive prim;
    for (int i = 0; i < n; ++i) {
        const float t0 = float(i) * 2.0f * kPi / float(n), t1 = float(i + 1) * 2.0f * kPi / float(n);
        const glm::vec3 n0 = glm::normalize(glm::vec3(std::cos(t0) * b, std::sin(t0) * b, a));
        const glm::vec3 n1 = glm::normalize(glm::vec3(std::cos(t1) * b, std::sin(t1) * b, a));
        const uint32_t k = uint32_t(prim.positions.size());
        // The tip has no single normal, so each side gets its own tip vertex with the direction
        // halfway between its two base normals.
        push_vertex(prim, {0.0f, 0.0f, hh}, glm::normalize(n0 + n1), {0.5f, 1.0f});
        push_vertex(prim, {r * std::cos(t0), r * std::sin(t0), -hh}, n0, {0.0f, 0.0f});
        push_vertex(prim, {r * std::cos(t1), r * std::sin(t1), -hh}, n1, {1.0f, 0.0f});
        push_triangle(prim, k, k + 1, k + 2);
    }
    add_disc(prim, r, -hh, n, true);
    return mesh_model_from_triangles(std::move(prim), name);
}

std::shared_ptr<MeshModel> build_sphere_mesh(float radius, int32_t sides, const std::string& name) {
    const float r = floor_size(radius);
    const int n = std::clamp(sides, 4, 128);
    // Half as many bands as sides keeps the angular steps about equal both ways: 16 sides give 8
    // bands. The minimum of 2 leaves at least one row of vertices between the poles.
    const int m = std::max(2, n / 2);
    MeshPrimitive prim;
    // Rows run from the pole at +Z (phi = 0) to the one at -Z. Each pole is a full row of n + 1
    // vertices in one place, which keeps the index formula below the same for all rows.
    for (int i = 0; i <= m; ++i) {
        const float phi = kPi * float(i) / float(m);
        for (int j = 0; j <= n; ++j) {
            const float u = float(j) / float(n), t = 2.0f * kPi * u;
            const glm::vec3 normal(std::cos(t) * std::sin(phi), std::sin(t) * std::sin(phi), std::cos(phi));
            push_vertex(prim, r * normal, normal, {u, float(i) / float(m)});
        }
    }
    const uint32_t un = uint32_t(n);
    for (int i = 0; i < m; ++i) {
        for (uint32_t j = 0; j < un; ++j) {
            const uint32_t k = uint32_t(i) * (un + 1) + j;
            // In the first band k and k + 1 are both at the pole, and in the last band the two
            // lower vertices are, so the triangle without area is left out there. With n = 8, i =
            // 1, j = 2, k is 11 and the pair is (11, 20, 12) and (12, 20, 21).
            if (i > 0) push_triangle(prim, k, k + un + 1, k + 1);
            if (i < m - 1) push_triangle(prim, k + 1, k + un + 1, k + un + 2);
        }
    }
    return mesh_model_from_triangles(std::move(prim), name);
}

// Each shape reads just the components it needs: a sphere takes params.x alone, and box and plane
// ignore sides, so 0 may be passed for them.
std::shared_ptr<MeshModel> build_primitive_model(const std::string& kind, const glm::vec3& params, int32_t sides,
                                                 const std::string& name) {
    if (kind == "box") return build_box_mesh(params, name);
    if (kind == "cylinder") return build_cylinder_mesh(params.x, params.y, sides, name);
    if (kind == "sphere") return build_sphere_mesh(params.x, sides, name);
    if (kind == "cone") return build_cone_mesh(params.x, params.y, sides, name);
    if (kind == "plane") return build_plane_mesh(params.x, params.y, name);
    return nullptr;
}
