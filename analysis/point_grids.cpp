/*
 * Finds points near a place through hashed grids of cells. The collision grid over the scene store
 * is built by an installed job and polled: a call collects a finished build, returns the grid if
 * it still matches the store, and otherwise starts a build when none is running and returns null,
 * so callers must cope with having no grid yet. The spatial hash and the column grid are built at
 * once over a caller's points and keep a pointer to them, so the points must outlive them
 * unchanged. The hash serves the spacing estimate, the column grid the surface height.
 */
#include "analysis/point_grids.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "scene/point_masks.h"
#include "scene/scene.h"
#include "scene/splat_store.h"

// While this is null no build starts, so acquire_collide_grid returns null and box queries add
// nothing.
CollideGridBuildJob collide_grid_build_job = nullptr;
std::shared_ptr<const CollideGrid> collide_grid;
CollideGridFuture collide_grid_future;

namespace {

// splat_positions_generation when the running build took its copy, and when
// the grid in collide_grid did.
uint64_t building_positions = 0;
uint64_t grid_positions = 0;

// The address of the store's data tells one allocation from another. It cannot show points moved
// in place or a new store at the same address, which is why grid_is_current also compares the size
// and the positions generation.
uint64_t store_tag() { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(scene_splats.splats.data())); }

bool grid_is_current(const CollideGrid& grid) {
    return grid.tag == store_tag() && grid.points == scene_splats.splats.size() &&
           grid_positions == splat_positions_generation;
}

// Limits the lookups of one box query. A cube of 58 cells a side has 195112 and is searched; one
// of 59 has 205379 and is refused.
constexpr uint64_t kMaxBoxCells = 200000;

}  // namespace

// ---- The collision grid over the scene store --------------------------------

std::shared_ptr<const CollideGrid> acquire_collide_grid() {
    if (collide_grid_future.valid() &&
        collide_grid_future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        // The zero wait above only polls, so get is reached when the result is ready and does not
        // block.
        collide_grid = collide_grid_future.get();  // the future is empty from here on
        // Takes the generation noted when the copy was made, not the present one. If positions
        // changed during the build, the check below then rejects the grid and the same call starts
        // another build.
        grid_positions = building_positions;
    }
    if (collide_grid && grid_is_current(*collide_grid)) return collide_grid;
    // One build runs at a time; even one that is already out of date must finish before the next
    // starts.
    if (collide_grid_future.valid() || scene_splats.splats.empty() || !collide_grid_build_job) return nullptr;

    const std::vector<SplatRecord>& splats = scene_splats.splats;
    std::vector<glm::vec3> positions(splats.size());
    // The job gets its own copy of the positions, so the store may change while it runs.
    for (size_t i = 0; i < splats.size(); ++i) positions[i] = splats[i].position;
    // Half a metre in scene units: at 0.01 metres per unit the edge is 50 units. The lower limit
    // keeps a zero scale from dividing by zero.
    const float cell = 0.5f / std::max(1e-6f, metres_per_unit);
    building_positions = splat_positions_generation;
    collide_grid_future = collide_grid_build_job(std::move(positions), store_tag(), cell);
    return nullptr;
}

void points_in_box(const glm::vec3& lo, const glm::vec3& hi, std::vector<uint32_t>& out, uint64_t max_count) {
    const std::shared_ptr<const CollideGrid> grid = acquire_collide_grid();
    // Results are appended, and max_count limits the whole length of out, including what the
    // caller already had in it. Without a grid out stays as it was.
    if (!grid || out.size() >= max_count) return;
    // NaN has to be asked for by name, since lo > hi is false when either is NaN.
    for (int a = 0; a < 3; ++a)
        if (std::isnan(lo[a]) || std::isnan(hi[a]) || lo[a] > hi[a]) return;
    const PointMask& mask = active_point_mask();

    // Indices are clamped to +-2^61, so each range length fits; checking every
    // length before multiplying keeps the product from overflowing.
    const glm::i64vec3 first = grid_cell_of(lo, grid->cell), last = grid_cell_of(hi, grid->cell);
    uint64_t cells = 1;
    for (int a = 0; a < 3; ++a) {
        if (last[a] < first[a]) return;
        const uint64_t length = static_cast<uint64_t>(last[a] - first[a]) + 1;
        if (length > kMaxBoxCells) return;
        cells *= length;
        if (cells > kMaxBoxCells) return;
    }

    const std::vector<SplatRecord>& splats = scene_splats.splats;
    for (int64_t x = first.x; x <= last.x; ++x)
        for (int64_t y = first.y; y <= last.y; ++y)
            for (int64_t z = first.z; z <= last.z; ++z) {
                const auto it = grid->cells.find(voxel_key(x, y, z));
                if (it == grid->cells.end()) continue;
                for (uint32_t i : it->second) {
                    // The grid is built from every splat, hidden and removed ones included, so the
                    // mask is applied here, and a change of the mask needs no new grid.
                    if (i >= splats.size() || mask.test(i)) continue;
                    const glm::vec3& p = splats[i].position;
                    // The cells reach past the faces of the box, so each point is tested itself. A
                    // point exactly on a face counts as inside.
                    if (p.x < lo.x || p.x > hi.x || p.y < lo.y || p.y > hi.y || p.z < lo.z || p.z > hi.z) continue;
                    out.push_back(i);
                    if (out.size() >= max_count) return;
                }
            }
}

// ---- Spatial hash -----------------------------------------------------------------

void build_spatial_hash(PointHash& hash, const std::vector<glm::vec3>* points, float cell) {
    hash.points = points;
    // Written so that a NaN edge fails the comparison and becomes 1e-6 as well.
    hash.cell = cell >= 1e-6f ? cell : 1e-6f;
    hash.cells.clear();
    if (!points || points->empty()) return;
    hash.cells.reserve(points->size() / 4 + 16);
    for (size_t i = 0; i < points->size(); ++i)
        hash.cells[point_hash_key_of((*points)[i], hash.cell)].push_back(static_cast<uint32_t>(i));
}

// ---- Column grid -------------------------------------------------------------------

uint64_t column_key(int64_t x, int64_t y) { return (uint64_t(x) * 73856093u) ^ (uint64_t(y) * 19349663u); }

namespace {

// Height order with every NaN after every number, so that sorting and
// bisection see one consistent order.
bool height_below(float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

// Height is left out, so points above one another share a column.
uint64_t column_key_of(const glm::vec3& p, float cell) {
    return column_key(grid_cell_index(p.x, cell), grid_cell_index(p.y, cell));
}

}  // namespace

// The result is one flat list, order, with the points of a column side by side from low to high,
// and columns giving each key its [first, end) in that list. If points 0 and 1 share a column at
// heights 3 and 1 and point 2 has one with a larger key, order is 1, 0, 2 and the ranges are [0,
// 2) and [2, 3).
void build_column_grid(ColumnGrid& grid, const std::vector<glm::vec3>* points, float cell) {
    grid.points = nullptr;
    grid.columns.clear();
    grid.order.clear();
    grid.points = points;
    grid.cell = std::max(1e-6f, cell);  // a NaN edge gives 1e-6 too
    if (!points || points->empty()) return;

    const std::vector<glm::vec3>& pts = *points;
    const size_t n = pts.size();
    struct Entry {
        uint64_t key;
        float z;
        uint32_t index;
    };
    // The order is total (key, then height, then index), so sorting on the
    // worker threads gives the same grid as sorting on one.
    std::vector<Entry> entries(n);
    // Each index writes only its own entry, so the chunks need no lock.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1 << 14), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i)
            entries[i] = {column_key_of(pts[i], grid.cell), pts[i].z, static_cast<uint32_t>(i)};
    });
    tbb::parallel_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.key != b.key) return a.key < b.key;
        if (height_below(a.z, b.z)) return true;
        if (height_below(b.z, a.z)) return false;
        return a.index < b.index;  // equal heights keep index order
    });
    grid.order.resize(n);
    for (size_t i = 0; i < n; ++i) grid.order[i] = entries[i].index;

    grid.columns.reserve(n / 8 + 16);
    size_t begin = 0;
    // Runs one past the end to close the last column's range; i == n is tested first, so
    // entries[n] is never read.
    for (size_t i = 1; i <= n; ++i)
        if (i == n || entries[i].key != entries[begin].key) {
            grid.columns[entries[begin].key] = {static_cast<uint32_t>(begin), static_cast<uint32_t>(i)};
            begin = i;
        }
}

namespace {

// The columns visited grow with the square of the reach: at 4096 to each side there are 8193 x
// 8193, about 67 million. The limit also keeps the reach within what converts to an integer.
constexpr int64_t kMaxColumnReach = 4096;

// Calls visit(p) for each point of the columns within reach k of (ix, iy),
// dy outer and dx inner, whose height lies in [z_lo, z_hi] and whose
// horizontal distance from q is at most sqrt(r2).
template <class Visit>
void for_points_near(const ColumnGrid& grid, const glm::vec3& q, int64_t ix, int64_t iy, int64_t k, float r2,
                     float z_lo, float z_hi, Visit&& visit) {
    const std::vector<glm::vec3>& pts = *grid.points;
    // An index past the end of the points reads as NaN, which height_below places after every
    // number.
    const auto height_of = [&](uint32_t i) { return i < pts.size() ? pts[i].z : std::numeric_limits<float>::quiet_NaN(); };
    for (int64_t dy = -k; dy <= k; ++dy)
        for (int64_t dx = -k; dx <= k; ++dx) {
            const auto it = grid.columns.find(column_key(ix + dx, iy + dy));
            if (it == grid.columns.end()) continue;
            const auto first = grid.order.begin() + it->second.first;
            const auto last = grid.order.begin() + it->second.second;
            // Each column is sorted by height, so bisection finds the first point at or above z_lo
            // and the walk ends at the first one above z_hi. A tall column costs only the points
            // in the slab.
            auto at = std::lower_bound(first, last, z_lo,
                                       [&](uint32_t i, float value) { return height_below(height_of(i), value); });
            for (; at != last; ++at) {
                const uint32_t i = *at;
                if (i >= pts.size()) break;
                const glm::vec3& p = pts[i];
                // Negated so that a NaN height stops the walk too; NaNs are sorted last, so
                // nothing usable follows.
                if (!(p.z <= z_hi)) break;
                const float ex = p.x - q.x, ey = p.y - q.y;
                // The visited columns form a square, so its corners are cut off here. The same
                // test drops far points whose column happens to share the key.
                if (ex * ex + ey * ey <= r2) visit(p);
            }
        }
}

// Determinant of the matrix with rows (a, b, c), (d, e, f) and (g, h, i), expanded along the first
// row.
double det3(double a, double b, double c, double d, double e, double f, double g, double h, double i) {
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

}  // namespace

// Gives in dz how far q is above the surface, negative when it is below, and leaves dz alone when
// it returns false. A first pass finds the point nearest in height within h; a second fits a plane
// around that height. When the plane is poorly fixed or too far off, the nearest point's offset is
// the answer.
bool surface_height_offset(const ColumnGrid& grid, const glm::vec3& q, float r, float h, float& dz) {
    if (!grid.points || grid.points->empty() || grid.order.empty()) return false;
    if (!std::isfinite(r) || !std::isfinite(h) || r < 0.0f || h < 0.0f) return false;
    // Rounded up so the columns cover the radius wherever q sits in its own: r = 1 with an edge of
    // 0.3 gives 3.33, so 4 columns to each side.
    const float reach = std::ceil(r * (1.0f / grid.cell));
    // An infinite reach also ends here, before the conversion to an integer, which would be
    // undefined for it.
    if (!(reach <= float(kMaxColumnReach))) return false;
    const int64_t k = static_cast<int64_t>(reach);
    const int64_t ix = grid_cell_index(q.x, grid.cell), iy = grid_cell_index(q.y, grid.cell);
    const float r2 = r * r;

    // The point nearest in height.
    float best = 3.4028235e38f;
    bool found = false;
    for_points_near(grid, q, ix, iy, k, r2, q.z - h, q.z + h, [&](const glm::vec3& p) {
        const float d = q.z - p.z;
        // Strict, so of two points equally far above and below q the first one visited stays.
        if (std::fabs(d) < std::fabs(best)) {
            best = d;
            found = true;
        }
    });
    if (!found) return false;

    // A plane through the points about that height.
    const float z0 = q.z - best;
    // The second slab is centred on the nearest point's height, not on q, so that a floor or
    // ceiling farther off does not tilt the plane. With r = 0.3 it takes heights within 0.6 of
    // that point.
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0, sz = 0, szx = 0, szy = 0;
    for_points_near(grid, q, ix, iy, k, r2, z0 - 2.0f * r, z0 + 2.0f * r, [&](const glm::vec3& p) {
        // Horizontal offsets are taken from q, which makes the plane's constant term its height
        // right at q and keeps the sums small far from the origin.
        const double dx = double(p.x - q.x), dy = double(p.y - q.y), z = double(p.z);
        n += 1;
        sx += dx;
        sy += dy;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
        sz += z;
        szx += z * dx;
        szy += z * dy;
    });
    // Set before the checks below, so each early return keeps the nearest point's offset.
    dz = best;
    // Three points fit a plane exactly, errors included, so at least four are asked for.
    if (n < 4) return true;

    // Points along a line or in a spot fix no plane.
    const double mx = sx / n, my = sy / n;
    const double cxx = sxx / n - mx * mx, cyy = syy / n - my * my, cxy = sxy / n - mx * my;
    // The smaller eigenvalue of the 2 x 2 covariance matrix, which is the variance along the
    // narrowest direction; for points on a line it is 0 apart from rounding.
    const double smaller = ((cxx + cyy) - std::sqrt((cxx - cyy) * (cxx - cyy) + 4.0 * cxy * cxy)) / 2.0;
    // The spread in that direction must be at least a quarter of the radius, 0.1 for r = 0.4.
    // Points filling the whole disc evenly have r / 2.
    const double spread = 0.25 * double(r);
    if (smaller < spread * spread) return true;

    // Least squares z = a + b dx + c dy; a is the plane's height above or below q.
    const double product = sxx * syy;
    if (product <= 0.0) return true;
    const double d = det3(n, sx, sy, sx, sxx, sxy, sy, sxy, syy);
    // A determinant tiny beside n * sxx * syy, its value when the cross sums are zero, means a
    // nearly singular system. Comparing with the product makes the test independent of scale.
    if (n * 1e-6 * product > std::fabs(d)) return true;
    // Cramer's rule: the right-hand side replaces the first column, which yields a alone. Slopes b
    // and c are not needed.
    const double a = det3(sz, sx, sy, szx, sxx, sxy, szy, sxy, syy) / d;
    const float e = static_cast<float>(double(q.z) - a);
    // With q.z = 2 and a = 1.7 the offset is 0.3, taken when h is at least that. Otherwise dz
    // keeps the nearest point's offset, which came from within h.
    if (std::fabs(e) <= h) dz = e;
    return true;
}

// ---- Spacing -------------------------------------------------------------------------

float estimate_point_spacing(const std::vector<glm::vec3>& points, int32_t samples) {
    const size_t n = points.size();
    if (n < 2) return 0.0f;
    glm::vec3 lo(points[0]), hi(points[0]);
    for (const glm::vec3& p : points) {
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    const float diagonal = glm::length(hi - lo);
    // Samples are spread evenly through the list: 10000 points and 500 samples give every 20th
    // point. The division rounds down, so more than samples may be visited: 999 points give a
    // stride of 1. A count below 1 acts as 1.
    const size_t stride = std::max<size_t>(1, n / static_cast<size_t>(std::max(1, samples)));
    // For points spread over a surface, diagonal / sqrt(n) is about their spacing, and the cell is
    // four times that: diagonal 10 with 10000 points gives 0.1 and a cell of 0.4.
    const float cell = std::max(1e-4f, diagonal / std::sqrt(float(n)) * 4.0f);

    PointHash hash;
    build_spatial_hash(hash, &points, cell);
    std::vector<float> distances;
    distances.reserve(n / stride + 1);
    for (size_t i = 0; i < n; i += stride) {
        float squared = 0.0f;
        if (spatial_hash_nearest(hash, points[i], &squared, static_cast<uint32_t>(i)) != kNoPoint)
            distances.push_back(std::sqrt(squared));
    }
    // No sample found a neighbour, so the cell edge stands in as the estimate.
    if (distances.empty()) return cell;
    // The median keeps a few isolated points from pulling the result up. For an even count it is
    // the upper of the two middle values, index 2 of 4, and nth_element finds it without a full
    // sort.
    const auto middle = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2);
    std::nth_element(distances.begin(), middle, distances.end());
    return *middle;
}
