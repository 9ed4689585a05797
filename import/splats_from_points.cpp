#include "import/splats_from_points.h"

#include <algorithm>
#include <cmath>

#include "scene/transforms.h"

namespace {

size_t slot_of(uint64_t k, size_t slots) {
    uint64_t h = (k ^ (k >> 33)) * 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return size_t(h & (slots - 1));
}

void insert_count(VoxelCountTable& t, uint64_t key, uint32_t add) {
    const size_t mask = t.keys.size() - 1;
    size_t s = slot_of(key, t.keys.size());
    while (t.keys[s] != kEmptyVoxel && t.keys[s] != key) s = (s + 1) & mask;
    if (t.keys[s] == kEmptyVoxel) {
        t.keys[s] = key;
        ++t.occupied;
    }
    t.counts[s] += add;
}

// The slot of voxel `key`, or the slot count when it is absent.
size_t voxel_slot(const VoxelCountTable& t, uint64_t key) {
    const size_t mask = t.keys.size() - 1;
    size_t s = slot_of(key, t.keys.size());
    for (size_t probes = 0; probes < t.keys.size(); ++probes, s = (s + 1) & mask) {
        if (t.keys[s] == key) return s;
        if (t.keys[s] == kEmptyVoxel) break;
    }
    return t.keys.size();
}

// The unit eigenvector of the smallest eigenvalue of a symmetric 3 x 3
// matrix (xx, xy, xz, yy, yz, zz): the normal of the plane that points
// spread along.
glm::dvec3 least_axis(const double m6[6]) {
    const float a[9] = {float(m6[0]), float(m6[1]), float(m6[2]), float(m6[1]), float(m6[3]),
                        float(m6[4]), float(m6[2]), float(m6[4]), float(m6[5])};
    float values[3], vectors[9];
    eigen_decompose_3x3(a, values, vectors);  // ascending: the first is the least
    return glm::dvec3(vectors[0], vectors[3], vectors[6]);
}

}  // namespace

glm::vec3 shading_light_direction() { return glm::normalize(glm::vec3(-0.35f, -0.55f, 0.75f)); }

std::vector<float> shade_by_local_plane(const PointSet& points, const VoxelCountTable& table, const glm::vec3& lo,
                                        double c) {
    const size_t n = points.positions.size();
    std::vector<float> shade(n, 0.75f);
    // The spread of each voxel's points: sums and sums of products, relative
    // to the box corner so they stay small.
    const size_t slots = table.keys.size();
    std::vector<double> moments(slots * 9, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const size_t s = voxel_slot(table, voxel_key(points.positions[i], lo, c));
        if (s == slots) continue;
        const glm::dvec3 p = glm::dvec3(points.positions[i]) - glm::dvec3(lo);
        double* m = &moments[s * 9];
        m[0] += p.x, m[1] += p.y, m[2] += p.z;
        m[3] += p.x * p.x, m[4] += p.x * p.y, m[5] += p.x * p.z;
        m[6] += p.y * p.y, m[7] += p.y * p.z, m[8] += p.z * p.z;
    }
    constexpr uint64_t kCell = 0x1FFFFFu;
    auto key_of = [](int64_t x, int64_t y, int64_t z) {
        return (uint64_t(x) & kCell) | (uint64_t(y) & kCell) << 21 | (uint64_t(z) & kCell) << 42;
    };
    // One grey per voxel, from the plane through its points and its
    // neighbours': Lambert's law for the plane's normal, either side lit,
    // over an ambient floor. Too few points for a plane: no grey (-1).
    const glm::dvec3 light(shading_light_direction());
    std::vector<float> grey(slots, -1.0f);
    for (size_t s = 0; s < slots; ++s) {
        if (table.keys[s] == kEmptyVoxel) continue;
        const uint64_t key = table.keys[s];
        const int64_t q[3] = {int64_t(key & kCell), int64_t((key >> 21) & kCell), int64_t((key >> 42) & kCell)};
        double m[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        double k = 0.0;
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (q[0] + dx < 0 || q[1] + dy < 0 || q[2] + dz < 0) continue;
                    const size_t o = voxel_slot(table, key_of(q[0] + dx, q[1] + dy, q[2] + dz));
                    if (o == slots) continue;
                    k += double(table.counts[o]);
                    for (int j = 0; j < 9; ++j) m[j] += moments[o * 9 + j];
                }
        if (k < 3.0) continue;
        const glm::dvec3 mean(m[0] / k, m[1] / k, m[2] / k);
        const double cov[6] = {m[3] / k - mean.x * mean.x, m[4] / k - mean.x * mean.y, m[5] / k - mean.x * mean.z,
                               m[6] / k - mean.y * mean.y, m[7] / k - mean.y * mean.z, m[8] / k - mean.z * mean.z};
        const double lit = std::abs(glm::dot(least_axis(cov), light));
        if (std::isfinite(lit)) grey[s] = float(0.3 + 0.65 * lit);
    }
    // Each point blends the greys of the eight voxel centres around it, so
    // the shading runs smoothly across voxel borders.
    for (size_t i = 0; i < n; ++i) {
        const glm::dvec3 u = (glm::dvec3(points.positions[i]) - glm::dvec3(lo)) / c - 0.5;
        const glm::dvec3 base = glm::floor(u), f = u - base;
        double sum = 0.0, weight = 0.0;
        for (int corner = 0; corner < 8; ++corner) {
            const int bx = corner & 1, by = (corner >> 1) & 1, bz = corner >> 2;
            const double x = base.x + bx, y = base.y + by, z = base.z + bz;
            if (!(x >= 0.0 && y >= 0.0 && z >= 0.0 && x <= double(kCell) && y <= double(kCell) && z <= double(kCell)))
                continue;
            const size_t o = voxel_slot(table, key_of(int64_t(x), int64_t(y), int64_t(z)));
            if (o == slots || grey[o] < 0.0f) continue;
            const double w = (bx ? f.x : 1.0 - f.x) * (by ? f.y : 1.0 - f.y) * (bz ? f.z : 1.0 - f.z);
            sum += w * grey[o];
            weight += w;
        }
        if (weight > 1e-9) shade[i] = float(sum / weight);
    }
    return shade;
}

VoxelCountTable make_voxel_table(size_t slots) {
    VoxelCountTable t;
    t.keys.assign(slots, kEmptyVoxel);
    t.counts.assign(slots, 0);
    return t;
}

void grow_voxel_table(VoxelCountTable& table) {
    size_t slots = 1024;
    while (slots < table.keys.size() * 2) slots *= 2;
    VoxelCountTable bigger = make_voxel_table(slots);
    for (size_t i = 0; i < table.keys.size(); ++i)
        if (table.keys[i] != kEmptyVoxel) insert_count(bigger, table.keys[i], table.counts[i]);
    bigger.occupied = table.occupied;
    table = std::move(bigger);
}

void count_voxel(VoxelCountTable& table, uint64_t key) {
    if (table.occupied * 10 > table.keys.size() * 7) grow_voxel_table(table);
    insert_count(table, key, 1);
}

uint32_t voxel_count(const VoxelCountTable& table, uint64_t key) {
    const size_t mask = table.keys.size() - 1;
    size_t s = slot_of(key, table.keys.size());
    for (size_t probes = 0; probes < table.keys.size(); ++probes, s = (s + 1) & mask) {
        if (table.keys[s] == key) return table.counts[s];
        if (table.keys[s] == kEmptyVoxel) return 0;
    }
    return 0;
}

uint64_t voxel_key(const glm::vec3& p, const glm::vec3& lo, double c) {
    uint64_t key = 0;
    for (int a = 0; a < 3; ++a) {
        double q = (double(p[a]) - double(lo[a])) / c;
        // A point outside the box (or not a number) would make the integer
        // conversion undefined; it lands in cell 0 of that axis instead.
        if (!(q >= 0.0) || !(q < 9.0e18)) q = 0.0;
        key |= (uint64_t(q) & 0x1FFFFFu) << (21 * a);
    }
    return key;
}

SplatSet splats_from_points(const PointSet& points, float* typical_size) {
    SplatSet out;
    const size_t n = points.positions.size();
    if (n == 0) return out;

    glm::vec3 lo(INFINITY), hi(-INFINITY);
    for (const glm::vec3& p : points.positions) lo = glm::min(lo, p), hi = glm::max(hi, p);
    const double d = glm::length(glm::dvec3(hi) - glm::dvec3(lo));
    const double big_d = std::isfinite(d) ? std::max(0.001, d) : 0.001;
    double c = big_d / 256.0;
    const double c_min = big_d / 16384.0, c_max = big_d / 4.0;
    const size_t s = std::max<size_t>(n / 200000, 1);

    for (int pass = 0; pass < 3; ++pass) {
        VoxelCountTable table = make_voxel_table(4096);
        size_t visited = 0;
        for (size_t i = 0; i < n; i += s, ++visited) count_voxel(table, voxel_key(points.positions[i], lo, c));
        const double ratio = double(visited * s) / double(std::max<uint64_t>(table.occupied, 1));
        c = std::clamp(c * std::sqrt(32.0 / std::max(0.001, ratio)), c_min, c_max);
    }

    size_t slots = 1024;
    while (slots < n / 16 + 1024) slots *= 2;
    VoxelCountTable table = make_voxel_table(slots);
    for (const glm::vec3& p : points.positions) count_voxel(table, voxel_key(p, lo, c));

    const bool colours = points.colors.size() == n;
    bool grey_from_intensity = !colours && points.intensities.size() == n;
    float i_lo = 0.0f, i_hi = 1.0f;
    if (grey_from_intensity) {
        const size_t step = std::max<size_t>(n / 100000, 1);
        std::vector<float> sample;
        for (size_t i = 0; i < points.intensities.size(); i += step) sample.push_back(points.intensities[i]);
        std::sort(sample.begin(), sample.end());
        const size_t m = sample.size();
        i_lo = sample[m / 100];
        i_hi = std::max(i_lo + 1e-6f, sample[99 * m / 100]);
        // Intensities that are all the same (many files store 0 throughout)
        // say nothing and would make every point black: the shape is shaded
        // instead, as for a cloud without intensities.
        if (!(sample.back() > sample.front())) grey_from_intensity = false;
    }
    // Neither colour nor intensity: a flat grey would hide the shape, so the
    // points are shaded by the plane they lie in, as a lit surface would be.
    const std::vector<float> shade =
        colours || grey_from_intensity ? std::vector<float>{} : shade_by_local_plane(points, table, lo, c);

    out.splats.resize(n);
    std::vector<float> sampled;
    const size_t sample_step = std::max<size_t>(n / 10000, 1);
    const float cf = float(c);
    for (size_t i = 0; i < n; ++i) {
        SplatRecord& r = out.splats[i];
        r.position = points.positions[i];
        r.rotation = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        uint32_t k = voxel_count(table, voxel_key(r.position, lo, c));
        if (k == 0) k = 1;
        const float size = std::clamp(float(c / std::sqrt(double(k))), cf / 64.0f, cf);
        r.scale = glm::vec3(size * 0.5f);
        r.opacity = 0.95f;
        glm::vec3 colour(0.75f);
        if (colours) {
            const uint32_t w = points.colors[i];
            colour = glm::vec3(float(w & 255u), float((w >> 8) & 255u), float((w >> 16) & 255u)) / 255.0f;
        } else if (grey_from_intensity) {
            colour = glm::vec3(std::clamp((points.intensities[i] - i_lo) / (i_hi - i_lo), 0.0f, 1.0f));
        } else {
            colour = glm::vec3(shade[i]);
        }
        r.color = (colour - 0.5f) / 0.2820948f;
        if (i % sample_step == 0) sampled.push_back(size);
    }
    if (typical_size) {
        const size_t mid = sampled.size() / 2;
        std::nth_element(sampled.begin(), sampled.begin() + long(mid), sampled.end());
        *typical_size = sampled[mid];
    }
    return out;
}
