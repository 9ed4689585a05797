#pragma once
// The surface mesh of the splats: every kept splat adds an isotropic
// Gaussian (sigma = its mean linear scale, held to 0.3..2 voxels) times its
// opacity to a regular density grid; the iso level is a factor times the
// median of the non-empty densities; marching cubes extracts the surface
// with vertices welded on the grid edges and normals from the density
// gradient (pointing away from the dense side); pieces smaller than the
// island size are dropped.
//
//   estimate_mesh_grid (sizing, also shown live by the Export panel)
//   build_surface_mesh -> bake_mesh_texture (texture_bake.h) -> write_fbx
//
// Every failure (nothing kept, flat bounds, a grid that cannot be sized, no
// density, no triangle) gives the empty mesh; the caller says "no surface".

#include <atomic>
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "scene/point_masks.h"
#include "scene/splat.h"

struct SurfaceMeshParams {
    float voxel_size = 0.05f;           // requested grid spacing, scaled scene units
    float iso_threshold = 0.35f;        // factor on the median density
    int32_t min_island_tris = 200;      // pieces with fewer triangles go; 0 or 1 keeps all
    int64_t max_voxels = 96'000'000;    // bound on the grid's node count
};

// A box the splats must lie in: p is inside when |dot(p - centre, axis k)|
// <= 0.5 * size[k] for each axis k. enabled 0 limits nothing.
struct SplatCropBox {
    uint8_t enabled = 1;
    glm::vec3 centre{0.0f};
    glm::vec3 size{1.0f};
    glm::vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // unit axis vectors
};

struct SurfaceMesh {
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;  // one per position, unit or (0, 0, 1)
    std::vector<uint32_t> indices;   // three per triangle
    bool empty() const { return indices.empty(); }
};

// Opacity >= 0.05 and, with an enabled crop box, the (unscaled) position
// inside it.
bool splat_kept_for_mesh(const SplatRecord& s, float opacity, const SplatCropBox* crop);

// Calls f(splat) for every splat, in order, that the mask (used only when
// it has one bit per splat) leaves in and splat_kept_for_mesh accepts: the
// selection the build and the bake share.
template <typename F>
void for_each_mesh_splat(const std::vector<SplatRecord>& splats, const PointMask& mask, const SplatCropBox* crop, F&& f) {
    const bool use_mask = mask.size() == splats.size();
    for (size_t i = 0; i < splats.size(); ++i)
        if (!(use_mask && mask.test(i)) && splat_kept_for_mesh(splats[i], splats[i].opacity, crop)) f(splats[i]);
}

// Node counts of the grid over [lo, hi] with two voxels of margin on every
// side: n = ceil((extent + 4 voxel) / voxel) + 1 per axis. When the count
// exceeds max_voxels the voxel grows by cbrt(overshoot) * 1.01 and the grid
// is sized again, eight tries in all. False (outputs untouched) for a flat
// or inverted extent, a voxel <= 1e-6 or eight failed tries.
bool estimate_mesh_grid(const glm::vec3& lo, const glm::vec3& hi, float voxel, int64_t max_voxels, int32_t counts[3],
                        float* voxel_out = nullptr);

// The mesh of the splats not left out by the mask (used only when it has one
// bit per splat) and accepted by splat_kept_for_mesh, in scaled scene units
// (position and radius times scale; scale <= 0 acts as 1). voxel_out gets
// the effective voxel once the grid is sized and is untouched otherwise;
// progress, when given, goes 0.05, 0.45, up to 0.85 while extracting, 1.0.
// The splatting and the marching cubes run on parallel_for (workers 0: all
// the processors the process may use); the splatting sums each node's
// contributions in a fixed order, so the mesh is the same, to the bit, for
// every worker count.
SurfaceMesh build_surface_mesh(const std::vector<SplatRecord>& splats, const PointMask& mask,
                               const SurfaceMeshParams& params, const SplatCropBox* crop, float scale,
                               float* voxel_out = nullptr, std::atomic<float>* progress = nullptr,
                               unsigned workers = 0);

// Marching cubes over a density grid of counts[0] x counts[1] x counts[2]
// nodes (node (i, j, k) at index (k * ny + j) * nx + i, at origin + (i, j, k)
// * voxel): cells whose corners lie on both sides of iso give triangles
// whose vertices are welded on the grid edges, normals from the density
// gradient and windings that agree with the normals. The cells are shared
// out on parallel_for; the mesh is the same, to the bit and in its order,
// for every worker count. Progress, when given, rises from 0.45 to 0.85.
// An empty mesh when the sizes do not match.
void extract_iso_surface(const std::vector<float>& density, const int32_t counts[3], const glm::vec3& origin,
                         float voxel, float iso, SurfaceMesh& mesh, std::atomic<float>* progress = nullptr,
                         unsigned workers = 0);
// The same mesh from a grid the call consumes: its memory goes back to the
// system layer by layer as the marching cubes pass it, and the mesh arrays
// fill page by page, so the two are never held whole at once. density is
// left empty.
void extract_iso_surface(std::vector<float>&& density, const int32_t counts[3], const glm::vec3& origin, float voxel,
                         float iso, SurfaceMesh& mesh, std::atomic<float>* progress = nullptr, unsigned workers = 0);

// Drops the triangles of connected pieces (joined through shared vertices)
// with fewer than min_tris triangles, and the vertices no kept triangle
// uses; the kept vertices are renumbered in the order they first appear in
// the kept index list. Nothing changes when every piece is big enough.
void remove_small_islands(SurfaceMesh& mesh, int32_t min_tris);
