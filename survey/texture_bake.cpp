#include "survey/texture_bake.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include <stb/stb_image_write.h>

#include "render/thumbnail_block.h"
#include "survey/parallel_for.h"
#include "survey/uv_atlas.h"

namespace {

struct ColourSample {
    glm::vec3 p;
    uint8_t rgb[3];
};

int64_t cell_of(float x, float cs) { return int64_t(std::floor(x / cs)); }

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

}  // namespace

std::vector<uint8_t> encode_texture_png(const std::vector<uint8_t>& rgb, int32_t res) {
    std::vector<uint8_t> png;
    if (res <= 0 || rgb.size() != size_t(res) * size_t(res) * 3) return png;
    const size_t row = size_t(res) * 3;
    std::vector<uint8_t> flipped(rgb.size());
    for (size_t y = 0; y < size_t(res); ++y)
        std::memcpy(&flipped[(size_t(res) - 1 - y) * row], &rgb[y * row], row);
    if (!stbi_write_png_to_func(append_to_byte_vector, &png, res, res, 3, flipped.data(), int(row))) png.clear();
    return png;
}

bool bake_mesh_texture(SurfaceMesh mesh, const std::vector<SplatRecord>& splats, const PointMask& mask,
                       const SplatCropBox* crop, float scale, float voxel, int32_t size, const std::string& png_path,
                       TexturedMesh& out, std::string* error, std::atomic<float>* progress, ReplacingFile* staged,
                       unsigned workers) {
    out = TexturedMesh{};
    if (mesh.positions.empty() || mesh.indices.empty()) return fail(error, "empty mesh");
    if (!(scale > 0.0f)) scale = 1.0f;
    const int32_t res = std::max<int32_t>(64, size);

    UvAtlas atlas;
    std::string atlas_error;
    if (!build_uv_atlas(mesh.positions, mesh.normals, mesh.indices, res, atlas, atlas_error)) {
        if (error) *error = atlas_error;
        return false;
    }
    set_progress(progress, 0.4f);
    // The source mesh goes array by array as the atlas copies are made, so
    // the two meshes are never both held whole.
    std::vector<uint32_t>().swap(mesh.indices);
    std::vector<int32_t>().swap(atlas.chart_of_triangle);
    out.indices = std::move(atlas.indices);
    out.uvs = std::move(atlas.uvs);
    out.positions.resize(atlas.source.size());
    for (size_t v = 0; v < atlas.source.size(); ++v) out.positions[v] = mesh.positions[atlas.source[v]];
    std::vector<glm::vec3>().swap(mesh.positions);
    out.normals.resize(atlas.source.size());
    for (size_t v = 0; v < atlas.source.size(); ++v) {
        const uint32_t src = atlas.source[v];
        out.normals[v] = src < mesh.normals.size() ? mesh.normals[src] : glm::vec3(0, 0, 1);
    }
    std::vector<glm::vec3>().swap(mesh.normals);
    std::vector<uint32_t>().swap(atlas.source);

    // Colour samples of the kept splats, in splat order.
    std::vector<ColourSample> samples;
    for_each_mesh_splat(splats, mask, crop, [&](const SplatRecord& s) {
        ColourSample c;
        c.p = s.position * scale;
        for (int k = 0; k < 3; ++k)
            c.rgb[k] = uint8_t(std::clamp(0.5f + 0.2820948f * s.color[k], 0.0f, 1.0f) * 255.0f + 0.5f);
        samples.push_back(c);
    });
    if (samples.empty()) return fail(error, "no splats for colour sampling");

    const float cs = std::max(1e-4f, 3.0f * voxel);
    std::unordered_map<uint64_t, std::vector<int32_t>> grid;
    grid.reserve(samples.size() / 4 + 16);
    for (size_t i = 0; i < samples.size(); ++i)
        grid[cell_key(cell_of(samples[i].p.x, cs), cell_of(samples[i].p.y, cs), cell_of(samples[i].p.z, cs))]
            .push_back(int32_t(i));
    set_progress(progress, 0.5f);

    // Texel bake: each texel centre inside a triangle takes the colour of the
    // nearest sample around its surface point. Texels on a shared edge may
    // be written by either triangle; the stores are atomic bytes, so the
    // texel ends with one of the two colours.
    std::vector<uint8_t> colour(size_t(res) * size_t(res) * 3, 0);
    std::vector<uint8_t> coverage(size_t(res) * size_t(res), 0);
    const size_t tris = out.indices.size() / 3;
    const float fres = float(res);
    parallel_for(
        tris, 64,
        [&](size_t first, size_t end) {
            for (size_t t = first; t < end; ++t) {
                const uint32_t ia = out.indices[3 * t], ib = out.indices[3 * t + 1], ic = out.indices[3 * t + 2];
                const glm::vec2 a = out.uvs[ia] * fres, b = out.uvs[ib] * fres, c = out.uvs[ic] * fres;
                const int32_t x0 = std::max(int32_t(std::floor(std::min({a.x, b.x, c.x}))), 0);
                const int32_t x1 = std::min(int32_t(std::ceil(std::max({a.x, b.x, c.x}))), res - 1);
                const int32_t y0 = std::max(int32_t(std::floor(std::min({a.y, b.y, c.y}))), 0);
                const int32_t y1 = std::min(int32_t(std::ceil(std::max({a.y, b.y, c.y}))), res - 1);
                const float d = (c.y - a.y) * (b.x - a.x) - (c.x - a.x) * (b.y - a.y);
                if (std::fabs(d) < 1e-9f) continue;
                const glm::vec3 &pa = out.positions[ia], &pb = out.positions[ib], &pc = out.positions[ic];
                for (int32_t y = y0; y <= y1; ++y)
                    for (int32_t x = x0; x <= x1; ++x) {
                        const float px = float(x) + 0.5f - a.x, py = float(y) + 0.5f - a.y;
                        const float wb = ((c.y - a.y) * px - (c.x - a.x) * py) / d;
                        const float wc = ((b.x - a.x) * py - (b.y - a.y) * px) / d;
                        if (wb < -0.001f || wc < -0.001f || wb + wc > 1.001f) continue;
                        const glm::vec3 p = (1.0f - wb - wc) * pa + wb * pb + wc * pc;
                        const int64_t ix = cell_of(p.x, cs), iy = cell_of(p.y, cs), iz = cell_of(p.z, cs);
                        int32_t best = -1;
                        float best_d2 = 0.0f;
                        for (int64_t dz = -1; dz <= 1; ++dz)
                            for (int64_t dy = -1; dy <= 1; ++dy)
                                for (int64_t dx = -1; dx <= 1; ++dx) {
                                    auto found = grid.find(cell_key(ix + dx, iy + dy, iz + dz));
                                    if (found == grid.end()) continue;
                                    for (int32_t s : found->second) {
                                        const glm::vec3 diff = samples[size_t(s)].p - p;
                                        const float d2 = glm::dot(diff, diff);
                                        if (best < 0 || d2 < best_d2) best = s, best_d2 = d2;
                                    }
                                }
                        if (best < 0) continue;
                        const size_t texel = size_t(y) * size_t(res) + size_t(x);
                        for (int k = 0; k < 3; ++k)
                            std::atomic_ref<uint8_t>(colour[texel * 3 + size_t(k)])
                                .store(samples[size_t(best)].rgb[k], std::memory_order_relaxed);
                        std::atomic_ref<uint8_t>(coverage[texel]).store(1, std::memory_order_relaxed);
                    }
            }
        },
        workers);
    set_progress(progress, 0.85f);

    // Dilation: empty texels next to covered ones take their mean colour.
    std::vector<uint8_t> next;
    for (int pass = 0; pass < 6; ++pass) {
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

    const std::vector<uint8_t> png = encode_texture_png(colour, res);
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
