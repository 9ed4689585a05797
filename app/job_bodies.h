#pragma once
// The inner work of the analyses that run off the main thread: four
// per-point loop bodies (clash against scans, deviation, change detection,
// live clash), the collision grid build and the background load of the
// sample splat scan. Starting, joining and polling belong to the callers.
//
//   caller: outputs initialised -> run_point_body(indices, body) -> body(sub-range) on worker threads
//
// A loop body is called with a sub-range of an index list and writes only
// the output slots of its own indices, so no locking is needed; slots it
// does not write keep the values the caller gave them. It only reads the
// inputs, which the main thread leaves alone until the loop has joined.
// The nearest-surface and surface-snap queries are the analysis tools' own
// (passed in, so these bodies do not depend on how they are built); they
// must be safe to call from several threads at once.

#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "analysis/part_distance.h"
#include "scene/grid_cells.h"
#include "scene/picking.h"
#include "scene/point_masks.h"
#include "scene/splat.h"

// The nearest CAD surface point to a query point (SurfaceHit): its source
// is the caller's record of the part's model, mapped to a model index
// through the job's record_model table.
// (point, search radius, unsigned flag) -> hit. Signed distances are positive
// outside the surface (the scan stands proud of the CAD), negative inside.
using SurfaceQuery = std::function<SurfaceHit(const glm::vec3& point, float radius, bool unsigned_distance)>;

// Clash run against scans.
struct ClashScanJob {
    std::span<const SplatRecord> points;  // the scene store, by splat index
    const PointMask* deleted = nullptr;   // deleted points are skipped
    float clearance = 0.0f;
    SurfaceQuery nearest;
    std::function<bool(const glm::vec3&)> inside_part_boxes;
    std::span<const int32_t> record_model;  // triangle record -> model index
    std::span<float> distance;              // per point index
    std::span<int32_t> model;
    std::span<int32_t> node;
};
void clash_scan_point_body(const ClashScanJob& job, std::span<const uint32_t> indices);

// Scan-to-CAD deviation.
struct DeviationJob {
    std::span<const SplatRecord> points;
    const PointMask* deleted = nullptr;
    float max_distance = 0.0f;
    bool unsigned_distance = false;  // "Unsigned (distance only)"
    SurfaceQuery nearest;
    std::span<const int32_t> record_model;
    std::span<float> distances;  // deviation_distances
    std::span<int32_t> model;
    std::span<int32_t> node;
};
void deviation_point_body(const DeviationJob& job, std::span<const uint32_t> indices);

// Change detection against a reference scan.
struct ChangeJob {
    std::span<const SplatRecord> points;
    glm::dvec3 reference_offset{0.0};  // subtracted in double precision
    bool height_mode = false;
    // Height mode: the column search of the reference grid; false when
    // nothing is there (the point is then skipped).
    std::function<bool(const glm::vec3& point, float& value)> snap_to_surface;
    // 3D mode: the nearest reference point.
    const PointHash* reference_hash = nullptr;
    std::span<float> distances;  // deviation_distances
};
void change_point_body(const ChangeJob& job, std::span<const uint32_t> indices);

// The live clash of a part being moved; indices address candidates.
struct LiveClashJob {
    std::span<const SplatRecord> points;
    std::span<const uint32_t> candidates;  // candidate -> splat index
    float clearance = 0.0f;
    SurfaceQuery nearest;
    std::span<uint8_t> hit;  // per candidate: 1 deeper inside than the clearance
};
void live_clash_point_body(const LiveClashJob& job, std::span<const uint32_t> indices);

// Runs body over the index list in sub-ranges on the parallel workers and
// returns when all are done.
void run_point_body(std::span<const uint32_t> indices,
                    const std::function<void(std::span<const uint32_t>)>& body);
// 0 .. count - 1, the index list of a whole store.
std::vector<uint32_t> all_indices(size_t count);

// The collision grid (CollideGrid, scene/grid_cells.h): buckets every point
// index, in order, by its cell (grid_cell_index). Points with a coordinate
// that is not finite, or a cell size that is not a positive number, leave
// the grid without those points (a cell index must be defined).
std::shared_ptr<const CollideGrid> build_collide_grid(std::vector<glm::vec3> points, uint64_t tag, float cell);
std::future<std::shared_ptr<const CollideGrid>> start_collide_grid_build(std::vector<glm::vec3> points,
                                                                         uint64_t tag, float cell);

// The sample scan behind an empty scene: the file as read, and a copy of
// its splats mirrored through z = 0 (no view-dependent colour). A file that
// cannot be read gives two empty sets (the reason is logged).
using SplatLoader = std::function<SplatSet(const std::string& path)>;
std::pair<SplatSet, SplatSet> load_sample_splats_job(const std::string& path, const SplatLoader& load);
// The splat PLY reader, and the scan turned from the frame splat scans are
// stored in (+Y up) into the backdrop's Z-up world.
std::pair<SplatSet, SplatSet> load_sample_splats_job(const std::string& path);
std::future<std::pair<SplatSet, SplatSet>> start_sample_splats_load(const std::string& path);
// The mirrored copy: z negated, the first two quaternion components negated.
SplatSet mirrored_splats(const SplatSet& set);
