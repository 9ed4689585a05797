#include "import/splats_from_points.h"

#include <algorithm>
#include <cmath>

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

}  // namespace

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
    const bool grey_from_intensity = !colours && points.intensities.size() == n;
    float i_lo = 0.0f, i_hi = 1.0f;
    if (grey_from_intensity) {
        const size_t step = std::max<size_t>(n / 100000, 1);
        std::vector<float> sample;
        for (size_t i = 0; i < points.intensities.size(); i += step) sample.push_back(points.intensities[i]);
        std::sort(sample.begin(), sample.end());
        const size_t m = sample.size();
        i_lo = sample[m / 100];
        i_hi = std::max(i_lo + 1e-6f, sample[99 * m / 100]);
    }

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
