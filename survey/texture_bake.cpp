/*
 * Turns a surface mesh and the splats it came from into an unwrapped mesh plus a colour texture on
 * disk. The bake first builds the atlas and copies the mesh along its seams, then sorts the kept
 * splats into a hash grid, colours the texels from that grid in parallel, grows the colours over
 * the chart borders and writes the PNG. The grid is filled before the parallel part starts and
 * only read there, so the workers share it without locks. Large arrays are released as soon as the
 * last step that reads them is over.
 */
#include "survey/texture_bake.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <malloc.h>

#include <stb/stb_image_write.h>

#include "render/thumbnail_block.h"
#include "survey/parallel_for.h"
#include "survey/uv_atlas.h"

namespace {

struct ColourSample {
    glm::vec3 p;
    uint8_t rgb[3];
};

// The colour samples in runs of one cell key each; first[c] .. first[c + 1]
// is cell c's run. The keys sit in an open-addressed table (linear probing,
// at most half full) that gives a key's cell number.
struct SampleGrid {
    // Marks an empty slot in the table and is also what find returns for a key that is not there.
    static constexpr uint32_t kNone = UINT32_MAX;
    std::vector<ColourSample> samples;
    std::vector<uint32_t> first;
    std::vector<uint64_t> slot_keys;
    std::vector<uint32_t> slot_cells;  // kNone: empty slot
    uint64_t slot_mask = 0;

    // keys: distinct; their cells are numbered in this order.
    void index_keys(const std::vector<uint64_t>& keys) {
        // The slot count is a power of two so that a mask can replace the modulo. 8 keys fit in 16
        // slots, 9 keys need 32, giving the mask 31.
        size_t slots = 16;
        while (slots < 2 * keys.size()) slots *= 2;
        slot_mask = slots - 1;
        slot_keys.assign(slots, 0);
        slot_cells.assign(slots, kNone);
        for (size_t c = 0; c < keys.size(); ++c) {
            uint64_t s = spread(keys[c]) & slot_mask;
            while (slot_cells[s] != kNone) s = (s + 1) & slot_mask;
            slot_keys[s] = keys[c];
            slot_cells[s] = uint32_t(c);
        }
        // One entry more than there are cells, so that the last cell also has an end. The caller
        // turns these zeros into counts and then into run starts.
        first.assign(keys.size() + 1, 0);
    }
    // Probing ends at the key or at the first empty slot. As at least half of the slots stay
    // empty, a missing key also ends the loop. index_keys must have run before, or there is no
    // slot to read.
    uint32_t find(uint64_t key) const {
        for (uint64_t s = spread(key) & slot_mask;; s = (s + 1) & slot_mask) {
            if (slot_cells[s] == kNone) return kNone;
            if (slot_keys[s] == key) return slot_cells[s];
        }
    }
    // The product wraps, and its low bits depend only on the key's low bits. The shift brings
    // better mixed bits down to where the mask takes them.
    static uint64_t spread(uint64_t key) { return (key * 0x9E3779B97F4A7C15ull) >> 20; }
};

// Floor, not a cast alone: a cast would put -0.1 and 0.1 both into cell 0 and make that cell twice
// as wide as the others.
int64_t cell_of(float x, float cs) { return int64_t(std::floor(x / cs)); }

// Different cells can give the same key, and their samples then share one run. The bake compares
// real distances, so a sample from a far cell loses to any nearer one. Negative cell numbers wrap
// as unsigned values.
uint64_t cell_key(int64_t ix, int64_t iy, int64_t iz) {
    return (uint64_t(ix) * 73856093u) ^ (uint64_t(iy) * 19349663u) ^ (uint64_t(iz) * 83492791u);
}

bool fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

void set_progress(std::atomic<float>* progress, float v) {
    if (progress) progress->exchange(v);
}

// The PNG of a res x res RGB buffer whose rows are turned over in place
// first (row 0, v = 0, becomes the image's last row). Empty when encoding
// fails.
std::vector<uint8_t> encode_flipped_png(std::vector<uint8_t>& rgb, int32_t res) {
    std::vector<uint8_t> png;
    if (res <= 0 || rgb.size() != size_t(res) * size_t(res) * 3) return png;
    const size_t row = size_t(res) * 3;
    // Swaps rows pairwise from the outside in. With 5 rows, 0 and 4 change places, then 1 and 3,
    // and row 2 stays.
    for (size_t y = 0; y < size_t(res) / 2; ++y)
        std::swap_ranges(rgb.begin() + long(y * row), rgb.begin() + long((y + 1) * row),
                         rgb.begin() + long((size_t(res) - 1 - y) * row));
    // Bytes collected before a failure are dropped, so an empty result is the one sign of failure.
    if (!stbi_write_png_to_func(append_to_byte_vector, &png, res, res, 3, rgb.data(), int(row))) png.clear();
    return png;
}

}  // namespace

// Works on a copy, because the encoder turns the rows over in the buffer it is given.
std::vector<uint8_t> encode_texture_png(const std::vector<uint8_t>& rgb, int32_t res) {
    std::vector<uint8_t> flipped = rgb;
    return encode_flipped_png(flipped, res);
}

bool bake_mesh_texture(SurfaceMesh mesh, const std::vector<SplatRecord>& splats, const PointMask& mask,
                       const SplatCropBox* crop, float scale, float voxel, int32_t size, const std::string& png_path,
                       TexturedMesh& out, std::string* error, std::atomic<float>* progress, ReplacingFile* staged,
                       unsigned workers) {
    // Cleared first, so an early failure never leaves the result of an earlier bake in it.
    out = TexturedMesh{};
    if (mesh.positions.empty() || mesh.indices.empty()) return fail(error, "empty mesh");
    // Written as a negated comparison so that NaN also becomes 1.
    if (!(scale > 0.0f)) scale = 1.0f;
    UvAtlas atlas;
    std::string atlas_error;
    if (!build_uv_atlas(mesh.positions, mesh.normals, std::move(mesh.indices), std::max<int32_t>(64, size), atlas,
                        atlas_error, kAtlasTileTriangles, workers)) {
        if (error) *error = atlas_error;
        return false;
    }
    // The atlas may have grown the page to hold every chart.
    const int32_t res = atlas.size;
    out.texture_size = atlas.size;
    out.chart_count = atlas.chart_count;
    out.padding = atlas.padding;
    malloc_trim(0);  // the atlas's freed working lists' heap pages go back to the system
    set_progress(progress, 0.4f);
    // The source mesh goes array by array as the atlas copies are made, so
    // the two meshes are never both held whole.
    out.indices = std::move(atlas.indices);
    out.uvs = std::move(atlas.uvs);
    out.positions.resize(atlas.source.size());
    // source[v] is the mesh vertex that atlas vertex v was copied from; a source of {0, 1, 2, 1}
    // gives vertex 1 two copies.
    for (size_t v = 0; v < atlas.source.size(); ++v) out.positions[v] = mesh.positions[atlas.source[v]];
    // Swapping with an empty vector frees the memory, which clear() would not promise.
    std::vector<glm::vec3>().swap(mesh.positions);
    out.normals.resize(atlas.source.size());
    for (size_t v = 0; v < atlas.source.size(); ++v) {
        const uint32_t src = atlas.source[v];
        // A vertex without a normal gets one pointing along +Z.
        out.normals[v] = src < mesh.normals.size() ? mesh.normals[src] : glm::vec3(0, 0, 1);
    }
    std::vector<glm::vec3>().swap(mesh.normals);
    std::vector<uint32_t>().swap(atlas.source);
    malloc_trim(0);

    // Colour samples of the kept splats, grouped by cell key and in splat
    // order within a key: each key's samples are one run of the array, found
    // through an open-addressed table of the keys (no list per cell).
    const float cs = std::max(1e-4f, 3.0f * voxel);
    // Cells are 3 voxels wide, 0.24 for a voxel of 0.08. The lower bound on cs keeps the division
    // valid for a voxel of 0.
    auto key_of = [&](const glm::vec3& p) { return cell_key(cell_of(p.x, cs), cell_of(p.y, cs), cell_of(p.z, cs)); };
    SampleGrid grid;
    {
        std::vector<uint64_t> keys;
        // The three passes over the splats must see the same splats and scale the positions alike:
        // the later two use the result of find unchecked, relying on each key having been
        // collected here.
        for_each_mesh_splat(splats, mask, crop, [&](const SplatRecord& s) { keys.push_back(key_of(s.position * scale)); });
        if (keys.empty()) return fail(error, "no splats for colour sampling");
        // index_keys needs distinct keys, and std::unique removes only neighbouring duplicates,
        // hence the sort.
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        grid.index_keys(keys);
    }
    for_each_mesh_splat(splats, mask, crop,
                        [&](const SplatRecord& s) { ++grid.first[grid.find(key_of(s.position * scale)) + 1]; });
    // Counts were stored one place to the right, so a running sum gives the run starts: counts 2,
    // 1, 3 stand as 0, 2, 1, 3 and become 0, 2, 3, 6.
    for (size_t c = 1; c < grid.first.size(); ++c) grid.first[c] += grid.first[c - 1];
    {
        // The next free place in each run. It is a separate copy because first must keep the run
        // starts for the lookups.
        std::vector<uint32_t> fill(grid.first.begin(), grid.first.end() - 1);
        grid.samples.resize(grid.first.back());
        for_each_mesh_splat(splats, mask, crop, [&](const SplatRecord& s) {
            ColourSample c;
            c.p = s.position * scale;
            // Adding 0.5 before the cast rounds to the nearest byte. A value of 0 gives 128, while
            // 1.8 lands just above 1, is clamped and gives 255.
            for (int k = 0; k < 3; ++k)
                c.rgb[k] = uint8_t(std::clamp(0.5f + 0.2820948f * s.color[k], 0.0f, 1.0f) * 255.0f + 0.5f);
            grid.samples[fill[grid.find(key_of(c.p))]++] = c;
        });
    }
    set_progress(progress, 0.5f);

    // Texel bake: each texel centre inside a triangle takes the colour of the
    // nearest sample around its surface point. Texels on a shared edge may
    // be written by either triangle; the stores are atomic bytes, so the
    // texel ends with one of the two colours.
    std::vector<uint8_t> colour(size_t(res) * size_t(res) * 3, 0);
    // Tells painted texels from empty ones, which the colour cannot do since black is a valid
    // colour.
    std::vector<uint8_t> coverage(size_t(res) * size_t(res), 0);
    const size_t tris = out.indices.size() / 3;
    const float fres = float(res);
    parallel_for(
        tris, 64,
        [&](size_t first, size_t end) {
            for (size_t t = first; t < end; ++t) {
                const uint32_t ia = out.indices[3 * t], ib = out.indices[3 * t + 1], ic = out.indices[3 * t + 2];
                // In texel units, texel x spans x to x + 1 and its centre lies at x + 0.5.
                const glm::vec2 a = out.uvs[ia] * fres, b = out.uvs[ib] * fres, c = out.uvs[ic] * fres;
                const int32_t x0 = std::max(int32_t(std::floor(std::min({a.x, b.x, c.x}))), 0);
                const int32_t x1 = std::min(int32_t(std::ceil(std::max({a.x, b.x, c.x}))), res - 1);
                const int32_t y0 = std::max(int32_t(std::floor(std::min({a.y, b.y, c.y}))), 0);
                const int32_t y1 = std::min(int32_t(std::ceil(std::max({a.y, b.y, c.y}))), res - 1);
                // Twice the signed area. Its sign follows the winding and cancels out in wb and
                // wc, so both windings work; triangles with almost no area are skipped before the
                // division.
                const float d = (c.y - a.y) * (b.x - a.x) - (c.x - a.x) * (b.y - a.y);
                if (std::fabs(d) < 1e-9f) continue;
                const glm::vec3 &pa = out.positions[ia], &pb = out.positions[ib], &pc = out.positions[ic];
                for (int32_t y = y0; y <= y1; ++y)
                    for (int32_t x = x0; x <= x1; ++x) {
                        const float px = float(x) + 0.5f - a.x, py = float(y) + 0.5f - a.y;
                        // Barycentric weights of the texel centre. For a = (0, 0), b = (4, 0), c =
                        // (0, 4), d is 16 and texel (0, 0) gets wb = wc = 0.125, leaving 0.75 for
                        // a.
                        const float wb = ((c.y - a.y) * px - (c.x - a.x) * py) / d;
                        const float wc = ((b.x - a.x) * py - (b.y - a.y) * px) / d;
                        // The small tolerance keeps rounding from dropping a centre on a shared
                        // edge from both triangles.
                        if (wb < -0.001f || wc < -0.001f || wb + wc > 1.001f) continue;
                        const glm::vec3 p = (1.0f - wb - wc) * pa + wb * pb + wc * pc;
                        const int64_t ix = cell_of(p.x, cs), iy = cell_of(p.y, cs), iz = cell_of(p.z, cs);
                        int64_t best = -1;
                        float best_d2 = 0.0f;
                        for (int64_t dz = -1; dz <= 1; ++dz)
                            for (int64_t dy = -1; dy <= 1; ++dy)
                                for (int64_t dx = -1; dx <= 1; ++dx) {
                                    // A sample closer than one cell width can only lie in these 27
                                    // cells, so the nearest one within that distance is found.
                                    const uint32_t found = grid.find(cell_key(ix + dx, iy + dy, iz + dz));
                                    if (found == SampleGrid::kNone) continue;
                                    for (uint32_t s = grid.first[found]; s < grid.first[found + 1]; ++s) {
                                        const glm::vec3 diff = grid.samples[s].p - p;
                                        const float d2 = glm::dot(diff, diff);
                                        // The first sample is taken whatever its distance; on a
                                        // tie the earlier one stays.
                                        if (best < 0 || d2 < best_d2) best = int64_t(s), best_d2 = d2;
                                    }
                                }
                        // With no sample around, the texel stays uncovered and is left to the
                        // dilation.
                        if (best < 0) continue;
                        const size_t texel = size_t(y) * size_t(res) + size_t(x);
                        for (int k = 0; k < 3; ++k)
                            std::atomic_ref<uint8_t>(colour[texel * 3 + size_t(k)])
                                .store(grid.samples[size_t(best)].rgb[k], std::memory_order_relaxed);
                        // Relaxed order is enough, as coverage and colour are first read after the
                        // parallel loop.
                        std::atomic_ref<uint8_t>(coverage[texel]).store(1, std::memory_order_relaxed);
                    }
            }
        },
        workers);
    set_progress(progress, 0.85f);
    grid = SampleGrid{};

    // Dilation: empty texels next to covered ones take their mean colour.
    std::vector<uint8_t> next;
    // Each pass adds a ring one texel wide, so that filtering at a chart's edge blends in similar
    // colours instead of the black background.
    for (int pass = 0; pass < 6; ++pass) {
        // New texels are marked in a copy, so they do not count as neighbours within the same
        // pass; otherwise colours would run along the scan direction.
        next = coverage;
        bool filled = false;
        for (int32_t y = 0; y < res; ++y)
            for (int32_t x = 0; x < res; ++x) {
                const size_t texel = size_t(y) * size_t(res) + size_t(x);
                if (coverage[texel]) continue;
                int sum[3] = {0, 0, 0}, count = 0;
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx) {
                        const int32_t nx = x + dx, ny = y + dy;
                        if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= res || ny >= res) continue;
                        const size_t n = size_t(ny) * size_t(res) + size_t(nx);
                        if (!coverage[n]) continue;
                        for (int k = 0; k < 3; ++k) sum[k] += colour[n * 3 + size_t(k)];
                        ++count;
                    }
                if (count == 0) continue;
                for (int k = 0; k < 3; ++k) colour[texel * 3 + size_t(k)] = uint8_t(sum[k] / count);
                next[texel] = 1;
                filled = true;
            }
        coverage.swap(next);
        if (!filled) break;
    }

    std::vector<uint8_t>().swap(next);
    std::vector<uint8_t>().swap(coverage);
    // The rows may be flipped in place here, since colour is dropped right after.
    const std::vector<uint8_t> png = encode_flipped_png(colour, res);
    std::vector<uint8_t>().swap(colour);
    if (png.empty()) return fail(error, "could not write texture PNG");
    ReplacingFile own;
    ReplacingFile& file = staged ? *staged : own;
    std::string write_error;
    if (!open_replacing_file(file, png_path, write_error) || !write_replacing_file(file, png.data(), png.size()))
        return fail(error, "could not write texture PNG");
    const bool written = staged ? finish_replacing_file(file, write_error) : commit_replacing_file(file, write_error);
    if (!written) return fail(error, "could not write texture PNG");
    set_progress(progress, 1.0f);
    return true;
}
