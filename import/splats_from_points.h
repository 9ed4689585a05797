#pragma once
// A point cloud as Gaussian splats: one round splat per point, sized by the
// local point density. A voxel size at which an occupied voxel holds about 32
// points is estimated on a sample (three refinement passes), every point is
// counted into its voxel at that size, and a point in a voxel of k points
// gets the size c / sqrt(k), clamped to [c / 64, c]. Colour comes from the
// point's colour, else from its intensity stretched between the 1st and
// 99th percentile (unless every sampled intensity is the same), else a grey
// that shades the shape (shade_by_local_plane).
// Single-threaded.

#include <cstdint>
#include <vector>

#include "import/point_set.h"
#include "scene/splat.h"

// One record per point, in order; no SH (degree 0). typical_size, when given
// and the cloud is not empty, receives the median splat size of a sample of
// about 10,000 points.
SplatSet splats_from_points(const PointSet& points, float* typical_size = nullptr);

// Open addressing from a voxel key to a point count; a key with all bits set
// marks an empty slot. Slot counts are powers of two.
struct VoxelCountTable {
    std::vector<uint64_t> keys;
    std::vector<uint32_t> counts;
    uint64_t occupied = 0;
};

inline constexpr uint64_t kEmptyVoxel = ~uint64_t(0);

VoxelCountTable make_voxel_table(size_t slots);
// Counts one more point in voxel `key`; grows the table first when it is
// more than 70 % full.
void count_voxel(VoxelCountTable& table, uint64_t key);
// The count of voxel `key`, 0 when absent.
uint32_t voxel_count(const VoxelCountTable& table, uint64_t key);
// Re-inserts every voxel into 1,024 slots doubled until at least twice the old
// slot count.
void grow_voxel_table(VoxelCountTable& table);

// The voxel of p at size c above the box corner lo: the integer cell of each
// axis truncated to 21 bits, packed x + y * 2^21 + z * 2^42.
uint64_t voxel_key(const glm::vec3& p, const glm::vec3& lo, double c);

// Greys for a cloud without colour or intensity, one per point: each voxel
// of the final table (size c above lo) is given the plane through the
// points of it and its 26 neighbours (the least axis of their spread), lit
// from shading_light_direction() on either side: 0.3 + 0.65 |n . l|; each
// point blends the greys of the eight voxel centres around it. Points with
// no plane near them (fewer than 3 points) keep 0.75.
std::vector<float> shade_by_local_plane(const PointSet& points, const VoxelCountTable& table, const glm::vec3& lo,
                                        double c);
// Up and towards the default oblique view, in the scene's Z-up axes.
glm::vec3 shading_light_direction();
