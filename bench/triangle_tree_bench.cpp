// Part triangle trees against Embree 3 on the same triangles and rays, one
// thread each: the tree build of a 2-million-triangle model and 1 million
// random rays cast at it. Every hit is compared with Embree's.
//
//   triangle_tree_bench [triangles] [rays] [hits.bin]
//
// With a third argument, our per-ray results (-1 for a miss, else t) are
// written there as raw floats, so that two builds can be compared bit for bit.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include <embree3/rtcore.h>

#include "import/triangle_tree.h"

namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A wavy height field of n x n quads (2 n^2 triangles): a closed-looking
// surface with depth, so rays hit, graze and miss.
MeshModel make_model(size_t triangles) {
    const size_t n = size_t(std::sqrt(double(triangles) / 2.0));
    MeshModel m;
    MeshPrimitive p;
    p.positions.reserve((n + 1) * (n + 1));
    for (size_t y = 0; y <= n; ++y)
        for (size_t x = 0; x <= n; ++x) {
            const float fx = float(x) / float(n), fy = float(y) / float(n);
            p.positions.push_back({fx * 100.0f, fy * 100.0f,
                                   5.0f * std::sin(fx * 37.0f) * std::cos(fy * 23.0f) + 2.0f * std::sin(fx * fy * 90.0f)});
        }
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) {
            const uint32_t a = y * uint32_t(n + 1) + x, b = a + 1, c = a + uint32_t(n + 1), d = c + 1;
            p.indices.insert(p.indices.end(), {a, b, c, b, d, c});
        }
    m.primitives.push_back(std::move(p));
    m.groupPrimitives = {{0}};
    m.groupTriangleTrees.resize(1);
    return m;
}

struct Ray {
    glm::vec3 o, d;
};

}  // namespace

int main(int argc, char** argv) {
    const size_t tri_target = argc > 1 ? size_t(std::atoll(argv[1])) : 2'000'000;
    const size_t ray_count = argc > 2 ? size_t(std::atoll(argv[2])) : 1'000'000;
    MeshModel model = make_model(tri_target);
    const MeshPrimitive& prim = model.primitives[0];
    const size_t tris = prim.indices.size() / 3;

    // Ours: build.
    auto t0 = Clock::now();
    build_part_triangle_tree(model, 0);
    const double our_build = seconds_since(t0);
    const TriangleTreeNode& root = model.groupTriangleTrees[0].nodes[0];
    MeshNode node;
    node.group = 0;
    node.boundsMin = root.boundsMin;
    node.boundsMax = root.boundsMax;
    model.nodes.push_back(node);

    // Embree: one thread, the same vertices and indices.
    RTCDevice device = rtcNewDevice("threads=1");
    t0 = Clock::now();
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    float* vb = static_cast<float*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                            3 * sizeof(float), prim.positions.size()));
    for (size_t i = 0; i < prim.positions.size(); ++i)
        for (int c = 0; c < 3; ++c) vb[3 * i + size_t(c)] = prim.positions[i][c];
    unsigned* ib = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), tris));
    for (size_t i = 0; i < prim.indices.size(); ++i) ib[i] = prim.indices[i];
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    rtcReleaseGeometry(geom);
    rtcCommitScene(scene);
    const double embree_build = seconds_since(t0);

    // Rays from around the model towards random points in its box.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<Ray> rays(ray_count);
    const glm::vec3 lo = root.boundsMin, hi = root.boundsMax, ext = hi - lo;
    for (Ray& r : rays) {
        const glm::vec3 target = lo + glm::vec3(u(rng), u(rng), u(rng)) * ext;
        const glm::vec3 from = lo - 0.5f * ext + glm::vec3(u(rng), u(rng), u(rng)) * 2.0f * ext;
        r.o = from;
        r.d = glm::normalize(target - from);
    }

    std::vector<float> ours(ray_count, -1.0f), theirs(ray_count, -1.0f);
    t0 = Clock::now();
    for (size_t i = 0; i < ray_count; ++i) {
        float t;
        if (pick_mesh_model(model, rays[i].o, rays[i].d, t, nullptr, nullptr, nullptr)) ours[i] = t;
    }
    const double our_cast = seconds_since(t0);
    if (argc > 3) {
        if (FILE* f = std::fopen(argv[3], "wb")) {
            std::fwrite(ours.data(), sizeof(float), ours.size(), f);
            std::fclose(f);
        }
    }

    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    t0 = Clock::now();
    for (size_t i = 0; i < ray_count; ++i) {
        RTCRayHit rh;
        rh.ray.org_x = rays[i].o.x;
        rh.ray.org_y = rays[i].o.y;
        rh.ray.org_z = rays[i].o.z;
        rh.ray.dir_x = rays[i].d.x;
        rh.ray.dir_y = rays[i].d.y;
        rh.ray.dir_z = rays[i].d.z;
        rh.ray.tnear = 0.0f;
        rh.ray.tfar = std::numeric_limits<float>::max();
        rh.ray.mask = ~0u;
        rh.ray.flags = 0;
        rh.ray.time = 0.0f;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &ctx, &rh);
        if (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID) theirs[i] = rh.ray.tfar;
    }
    const double embree_cast = seconds_since(t0);

    size_t hits = 0, hit_mismatch = 0, t_mismatch = 0;
    double worst = 0.0;
    for (size_t i = 0; i < ray_count; ++i) {
        const bool a = ours[i] >= 0.0f, b = theirs[i] >= 0.0f;
        hits += a;
        if (a != b) {
            ++hit_mismatch;
        } else if (a) {
            const double diff = std::fabs(double(ours[i]) - double(theirs[i]));
            worst = std::max(worst, diff);
            if (diff > 1e-5 * std::max(1.0, double(theirs[i]))) ++t_mismatch;
        }
    }
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);

    std::printf("[triangle tree] %zu triangles, %zu rays, %zu hits\n", tris, ray_count, hits);
    std::printf("[triangle tree] build  %8.1f ms   embree %8.1f ms   ratio %.2fx\n", our_build * 1e3,
                embree_build * 1e3, our_build / embree_build);
    std::printf("[triangle tree] cast   %8.1f ms   embree %8.1f ms   ratio %.2fx  (%.2f / %.2f Mrays/s)\n",
                our_cast * 1e3, embree_cast * 1e3, our_cast / embree_cast, double(ray_count) / our_cast * 1e-6,
                double(ray_count) / embree_cast * 1e-6);
    std::printf("[triangle tree] hit/miss differences %zu, t differences beyond 1e-5 (relative) %zu, largest |dt| %.3g\n",
                hit_mismatch, t_mismatch, worst);
    return 0;
}
