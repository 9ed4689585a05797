#include "app/job_bodies.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "import/splat_ply.h"
#include "import/splat_scan_frame.h"
#include "platform/log.h"

namespace {

constexpr float kUnbounded = 1e30f;

bool skipped(const PointMask* deleted, uint32_t i) { return deleted && deleted->test(i); }

// The store position of i; false past the store (a stale index list).
bool position_of(std::span<const SplatRecord> points, uint32_t i, glm::vec3& p) {
    if (i >= points.size()) return false;
    p = points[i].position;
    return true;
}

int32_t model_of_record(std::span<const int32_t> record_model, int32_t record) {
    return record >= 0 && static_cast<size_t>(record) < record_model.size() ? record_model[static_cast<size_t>(record)]
                                                                            : -1;
}

}  // namespace

void clash_scan_point_body(const ClashScanJob& job, std::span<const uint32_t> indices) {
    for (uint32_t i : indices) {
        glm::vec3 p;
        if (skipped(job.deleted, i) || !position_of(job.points, i, p)) continue;
        // Inside some part's box the nearest surface may be far away; the
        // search must not stop at the clearance then.
        const float radius = job.inside_part_boxes && job.inside_part_boxes(p) ? kUnbounded : job.clearance;
        const SurfaceHit hit = job.nearest(p, radius, false);
        if (std::isnan(hit.distance) || hit.distance > job.clearance) continue;
        if (i < job.distance.size()) job.distance[i] = hit.distance;
        if (i < job.model.size()) job.model[i] = model_of_record(job.record_model, hit.source);
        if (i < job.node.size()) job.node[i] = hit.node;
    }
}

void deviation_point_body(const DeviationJob& job, std::span<const uint32_t> indices) {
    for (uint32_t i : indices) {
        glm::vec3 p;
        if (skipped(job.deleted, i) || !position_of(job.points, i, p)) continue;
        const SurfaceHit hit = job.nearest(p, job.max_distance, job.unsigned_distance);
        if (i < job.distances.size()) job.distances[i] = hit.distance;
        if (hit.source < 0) continue;
        if (i < job.model.size()) job.model[i] = model_of_record(job.record_model, hit.source);
        if (i < job.node.size()) job.node[i] = hit.node;
    }
}

void change_point_body(const ChangeJob& job, std::span<const uint32_t> indices) {
    for (uint32_t i : indices) {
        glm::vec3 stored;
        if (!position_of(job.points, i, stored)) continue;
        const glm::vec3 p(glm::dvec3(stored) - job.reference_offset);
        float value = 0.0f;
        if (job.height_mode) {
            if (!job.snap_to_surface || !job.snap_to_surface(p, value)) continue;
        } else {
            if (!job.reference_hash || !job.reference_hash->points) continue;
            float squared = 0.0f;
            const uint32_t near = spatial_hash_nearest(*job.reference_hash, p, &squared, kNoPoint);
            if (near == kNoPoint) continue;
            value = std::sqrt(squared);
            if (p.z - (*job.reference_hash->points)[near].z < 0.0f) value = -value;
        }
        if (i < job.distances.size()) job.distances[i] = value;
    }
}

void live_clash_point_body(const LiveClashJob& job, std::span<const uint32_t> indices) {
    for (uint32_t c : indices) {
        if (c >= job.candidates.size() || c >= job.hit.size()) continue;
        glm::vec3 p;
        if (!position_of(job.points, job.candidates[c], p)) continue;
        const SurfaceHit hit = job.nearest(p, kUnbounded, false);
        job.hit[c] = !std::isnan(hit.distance) && hit.distance < -job.clearance ? 1 : 0;
    }
}

void run_point_body(std::span<const uint32_t> indices, const std::function<void(std::span<const uint32_t>)>& body) {
    if (indices.empty()) return;
    // Surface queries cost microseconds each: small ranges balance well.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, indices.size(), 256),
                      [&](const tbb::blocked_range<size_t>& r) { body(indices.subspan(r.begin(), r.size())); });
}

std::vector<uint32_t> all_indices(size_t count) {
    std::vector<uint32_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint32_t>(i);
    return out;
}

std::shared_ptr<const CollideGrid> build_collide_grid(std::vector<glm::vec3> points, uint64_t tag, float cell) {
    auto grid = std::make_shared<CollideGrid>();
    grid->cell = cell;
    grid->tag = tag;
    grid->points = points.size();
    if (!(cell > 0.0f) || !std::isfinite(cell)) return grid;
    for (size_t i = 0; i < points.size(); ++i) {
        const glm::vec3& p = points[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
        // The queries find a point by this same cell rule.
        const glm::i64vec3 c = grid_cell_of(p, cell);
        grid->cells[voxel_key(c.x, c.y, c.z)].push_back(static_cast<uint32_t>(i));
    }
    return grid;
}

std::future<std::shared_ptr<const CollideGrid>> start_collide_grid_build(std::vector<glm::vec3> points, uint64_t tag,
                                                                         float cell) {
    return std::async(std::launch::async, [points = std::move(points), tag, cell]() mutable {
        return build_collide_grid(std::move(points), tag, cell);
    });
}

SplatSet mirrored_splats(const SplatSet& set) {
    SplatSet out;
    out.splats = set.splats;
    for (SplatRecord& s : out.splats) {
        s.position.z = -s.position.z;
        s.rotation.x = -s.rotation.x;
        s.rotation.y = -s.rotation.y;
    }
    return out;
}

std::pair<SplatSet, SplatSet> load_sample_splats_job(const std::string& path, const SplatLoader& load) {
    SplatSet first;
    // The reader throws on a damaged file; the job catches at its edge so the
    // future hands back an empty backdrop instead of an exception.
    try {
        if (load) first = load(path);
    } catch (const std::exception& e) {
        log_error(std::string("[import] the sample scan could not be read: ") + e.what());
        first = SplatSet{};
    }
    SplatSet second = mirrored_splats(first);
    return {std::move(first), std::move(second)};
}

std::pair<SplatSet, SplatSet> load_sample_splats_job(const std::string& path) {
    // The sample file is stored as splat scans are, +Y up, so that opening
    // it shows it upright; the backdrop orbits it with +Z up.
    return load_sample_splats_job(path, [](const std::string& p) {
        SplatSet set = load_splat_ply(p);
        turn_splat_scan_to_z_up(set);
        return set;
    });
}

std::future<std::pair<SplatSet, SplatSet>> start_sample_splats_load(const std::string& path) {
    return std::async(std::launch::async, [path] { return load_sample_splats_job(path); });
}
