#include "survey/uv_atlas.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kChartCosine = 0.7f;  // about 45 degrees from the chart's mean normal
constexpr float kFoldCosine = 0.2f;   // a face turned more than about 78 degrees from it stays out
constexpr int32_t kPadding = 4;       // texels between charts
constexpr size_t kMaxTileCells = size_t(1) << 20;

struct Chart {
    size_t first = 0, end = 0;  // its atlas vertices; their uvs hold the chart's plane, then its box
    float width = 0.0f, height = 0.0f;
    int32_t box_w = 0, box_h = 0;  // texels, at the current density
    int32_t x = 0, y = 0;          // texel origin of the box on the page
};

float cross2(const glm::vec2& a, const glm::vec2& b) { return a.x * b.y - a.y * b.x; }

// Two triangles' interiors overlap: no edge normal of either separates them
// by more than eps (touching along a shared edge or corner is not overlap).
bool triangles_overlap(const glm::vec2* a, const glm::vec2* b, float eps) {
    for (int pass = 0; pass < 2; ++pass) {
        const glm::vec2* t = pass == 0 ? a : b;
        for (int e = 0; e < 3; ++e) {
            const glm::vec2 d = t[(e + 1) % 3] - t[e];
            const glm::vec2 axis(-d.y, d.x);
            float amin = 1e30f, amax = -1e30f, bmin = 1e30f, bmax = -1e30f;
            for (int k = 0; k < 3; ++k) {
                const float pa = glm::dot(a[k], axis), pb = glm::dot(b[k], axis);
                amin = std::min(amin, pa), amax = std::max(amax, pa);
                bmin = std::min(bmin, pb), bmax = std::max(bmax, pb);
            }
            const float tol = eps * glm::length(axis);
            if (amax <= bmin + tol || bmax <= amin + tol) return false;
        }
    }
    return true;
}

// Turns the chart's corners to the smallest-area box of their convex hull,
// long side along x, and moves the box's corner to the origin.
void fit_smallest_box(Chart& chart, std::vector<glm::vec2>& uvs) {
    const auto flat = uvs.begin() + long(chart.first), flat_end = uvs.begin() + long(chart.end);
    std::vector<glm::vec2> pts(flat, flat_end);
    std::sort(pts.begin(), pts.end(), [](const glm::vec2& p, const glm::vec2& q) {
        return p.x < q.x || (p.x == q.x && p.y < q.y);
    });
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    std::vector<glm::vec2> hull;
    if (pts.size() >= 3) {
        hull.resize(2 * pts.size());
        size_t k = 0;
        for (size_t i = 0; i < pts.size(); ++i) {
            while (k >= 2 && cross2(hull[k - 1] - hull[k - 2], pts[i] - hull[k - 2]) <= 0.0f) --k;
            hull[k++] = pts[i];
        }
        for (size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
            while (k >= t && cross2(hull[k - 1] - hull[k - 2], pts[i - 1] - hull[k - 2]) <= 0.0f) --k;
            hull[k++] = pts[i - 1];
        }
        hull.resize(k - 1);
    } else {
        hull = pts;
    }
    glm::vec2 best_dir(1.0f, 0.0f);
    float best_area = 1e38f;
    for (size_t i = 0; i < hull.size(); ++i) {
        glm::vec2 d = hull[(i + 1) % hull.size()] - hull[i];
        const float len = glm::length(d);
        if (!(len > 0.0f)) continue;
        d /= len;
        float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
        for (const glm::vec2& p : hull) {
            const float u = glm::dot(p, d), w = cross2(d, p);
            x0 = std::min(x0, u), x1 = std::max(x1, u), y0 = std::min(y0, w), y1 = std::max(y1, w);
        }
        const float area = (x1 - x0) * (y1 - y0);
        if (area < best_area) best_area = area, best_dir = d;
    }
    float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
    for (auto p = flat; p != flat_end; ++p) {
        *p = glm::vec2(glm::dot(*p, best_dir), cross2(best_dir, *p));
        x0 = std::min(x0, p->x), x1 = std::max(x1, p->x), y0 = std::min(y0, p->y), y1 = std::max(y1, p->y);
    }
    const bool turn = (y1 - y0) > (x1 - x0);
    for (auto p = flat; p != flat_end; ++p) *p = turn ? glm::vec2(p->y - y0, p->x - x0) : glm::vec2(p->x - x0, p->y - y0);
    chart.width = turn ? y1 - y0 : x1 - x0;
    chart.height = turn ? x1 - x0 : y1 - y0;
}

// Shelf packing of the chart boxes at density tpu; returns the number of
// pages they take (a box wider or taller than a page counts as two pages).
int32_t pack_charts(std::vector<Chart>& charts, const std::vector<size_t>& order, float tpu, int32_t size) {
    for (Chart& c : charts) {
        c.box_w = int32_t(std::ceil(c.width * tpu)) + 1;
        c.box_h = int32_t(std::ceil(c.height * tpu)) + 1;
    }
    int32_t pages = 1, x = 0, y = 0, shelf = 0;
    for (size_t i : order) {
        Chart& c = charts[i];
        const int32_t w = c.box_w + kPadding, h = c.box_h + kPadding;
        if (w > size || h > size) return std::max(pages, 2) + 1;
        if (x + w > size) x = 0, y += shelf, shelf = 0;
        if (y + h > size) ++pages, x = 0, y = 0, shelf = 0;
        c.x = x + kPadding / 2;
        c.y = y + kPadding / 2;
        x += w;
        shelf = std::max(shelf, h);
    }
    return pages;
}

// The triangles of one tile lie between first and end in the input's order.
struct TileRange {
    uint32_t first = UINT32_MAX, end = 0;
};

// Deals the triangles into tiles: cubes of a grid over the mesh, sized so
// that a tile of surface holds about tile_triangles of them, numbered in the
// grid's order with the empty ones left out. chart_of[t] becomes -1 - the
// tile of t's centre. A mesh of at most tile_triangles is one tile.
std::vector<TileRange> assign_tiles(const std::vector<glm::vec3>& positions, const std::vector<uint32_t>& indices,
                                    double surface_area, size_t tile_triangles, std::vector<int32_t>& chart_of) {
    const size_t nt = indices.size() / 3;
    auto centre = [&](size_t t) {
        return (positions[indices[3 * t]] + positions[indices[3 * t + 1]] + positions[indices[3 * t + 2]]) / 3.0f;
    };
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (size_t t = 0; t < nt; ++t) {
        lo = glm::min(lo, centre(t));
        hi = glm::max(hi, centre(t));
    }
    double edge = std::sqrt(surface_area * double(std::max<size_t>(tile_triangles, 1)) / double(nt));
    int64_t cells[3] = {1, 1, 1};
    auto count_cells = [&] {
        for (int a = 0; a < 3; ++a) cells[a] = int64_t(double(hi[a] - lo[a]) / edge) + 1;
        return double(cells[0]) * double(cells[1]) * double(cells[2]);
    };
    if (nt <= tile_triangles || !(edge > 0.0) || !std::isfinite(edge)) {
        std::fill(chart_of.begin(), chart_of.end(), -1);
        return {TileRange{0, uint32_t(nt)}};
    }
    while (count_cells() > double(kMaxTileCells)) edge *= 1.25;
    auto cell_of = [&](size_t t) {
        const glm::vec3 c = centre(t);
        int64_t at[3];
        for (int a = 0; a < 3; ++a) at[a] = std::clamp<int64_t>(int64_t(double(c[a] - lo[a]) / edge), 0, cells[a] - 1);
        return size_t((at[2] * cells[1] + at[1]) * cells[0] + at[0]);
    };
    std::vector<int32_t> tile_of_cell(size_t(cells[0] * cells[1] * cells[2]), -1);
    for (size_t t = 0; t < nt; ++t) tile_of_cell[cell_of(t)] = 0;
    int32_t tiles = 0;
    for (int32_t& tile : tile_of_cell)
        if (tile == 0) tile = tiles++;
    std::vector<TileRange> ranges(static_cast<size_t>(tiles));
    for (size_t t = 0; t < nt; ++t) {
        const int32_t tile = tile_of_cell[cell_of(t)];
        chart_of[t] = -1 - tile;
        TileRange& r = ranges[size_t(tile)];
        r.first = std::min(r.first, uint32_t(t));
        r.end = uint32_t(t) + 1;
    }
    return ranges;
}

}  // namespace

bool build_uv_atlas(const std::vector<glm::vec3>& positions, const std::vector<glm::vec3>& normals,
                    std::vector<uint32_t> source_indices, int32_t size, UvAtlas& out, std::string& error,
                    size_t tile_triangles) {
    out = UvAtlas{};
    // The index list becomes the atlas's: a triangle's corners are renamed to
    // atlas vertices when it is placed, and until then still name the input's.
    out.indices = std::move(source_indices);
    std::vector<uint32_t>& idx = out.indices;
    const std::vector<uint32_t>& indices = idx;
    const size_t nt = indices.size() / 3, nv = positions.size();
    bool valid = nt > 0 && size > 0 && nv < size_t(UINT32_MAX);
    for (uint32_t i : indices) valid = valid && i < nv;
    for (const glm::vec3& p : positions) valid = valid && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    if (!valid) {
        out = UvAtlas{};
        error = "UV atlas failed";
        return false;
    }
    const bool smooth = normals.size() == nv;

    auto area_normal = [&](size_t t) {
        const glm::vec3& a = positions[indices[3 * t]];
        return glm::cross(positions[indices[3 * t + 1]] - a, positions[indices[3 * t + 2]] - a);
    };
    float mean_edge = 0.0f;
    for (size_t t = 0; t < nt; ++t) mean_edge += glm::length(positions[indices[3 * t + 1]] - positions[indices[3 * t]]);
    mean_edge /= float(nt);
    const float tiny_area = 1e-10f * std::max(mean_edge * mean_edge, 1e-20f);
    auto degenerate = [&](size_t t) { return glm::length(area_normal(t)) <= tiny_area; };
    // Half a texel in surface units at the density that fills about 85 % of
    // the page with the whole surface.
    double surface_area = 0.0;
    for (size_t t = 0; t < nt; ++t) surface_area += 0.5 * double(glm::length(area_normal(t)));
    const float texel_slack =
        surface_area > 0.0 ? float(0.5 / (double(size) * std::sqrt(0.85 / surface_area))) : 0.0f;
    // The direction a triangle faces, for growing charts: the mean of its
    // vertex normals when there are any (the faces of a surface taken from a
    // grid tilt by up to about 60 degrees against the surface they follow),
    // else its own normal; weighted by its area.
    auto facing = [&](size_t t) {
        const glm::vec3 n = area_normal(t);
        const float area = glm::length(n);
        if (smooth) {
            const glm::vec3 m = normals[indices[3 * t]] + normals[indices[3 * t + 1]] + normals[indices[3 * t + 2]];
            const float len = glm::length(m);
            if (len > 1e-12f) return m * (area / len);
        }
        return n;
    };

    // A chart id per triangle once it is placed; until then -1 - its tile.
    std::vector<int32_t> chart_of(nt);
    std::vector<TileRange> tiles = assign_tiles(positions, indices, surface_area, tile_triangles, chart_of);

    auto has_vertex = [&](uint32_t t, uint32_t v) {
        return indices[3 * t] == v || indices[3 * t + 1] == v || indices[3 * t + 2] == v;
    };
    // The current tile: its triangles in the input's order, its vertices
    // numbered in the order they first appear (local_of gives a vertex's
    // number, UINT32_MAX outside the tile), and the triangles around each of
    // them, for the neighbours across each edge.
    std::vector<uint32_t> tile_tris, tile_vertices, first_tri, vertex_tris;
    std::vector<uint32_t> local_of(nv, UINT32_MAX);
    // A tile vertex's copy in the last chart that took it. The atlas vertices
    // are numbered chart by chart, so a copy numbered from the current
    // chart's first vertex on is the current chart's.
    std::vector<uint32_t> vertex_copy;
    std::vector<Chart> charts;
    std::vector<uint32_t> grown;
    out.source.reserve(nv + nv / 8 + 16);  // seams rarely add more than an eighth
    out.uvs.reserve(nv + nv / 8 + 16);
    std::vector<uint32_t> cell_first, cell_tris;
    for (size_t tile = 0; tile < tiles.size(); ++tile) {
        const int32_t free_mark = -1 - int32_t(tile);
        tile_tris.clear();
        for (uint32_t t = tiles[tile].first; t < tiles[tile].end; ++t)
            if (chart_of[t] == free_mark) tile_tris.push_back(t);
        tile_vertices.clear();
        for (uint32_t t : tile_tris)
            for (int k = 0; k < 3; ++k) {
                const uint32_t v = indices[3 * size_t(t) + size_t(k)];
                if (local_of[v] == UINT32_MAX) {
                    local_of[v] = uint32_t(tile_vertices.size());
                    tile_vertices.push_back(v);
                }
            }
        first_tri.assign(tile_vertices.size() + 1, 0);
        for (uint32_t t : tile_tris)
            for (int k = 0; k < 3; ++k) ++first_tri[local_of[indices[3 * size_t(t) + size_t(k)]] + 1];
        for (size_t v = 0; v < tile_vertices.size(); ++v) first_tri[v + 1] += first_tri[v];
        vertex_tris.resize(3 * tile_tris.size());
        {
            std::vector<uint32_t> fill(first_tri.begin(), first_tri.end() - 1);
            for (uint32_t t : tile_tris)
                for (int k = 0; k < 3; ++k) vertex_tris[fill[local_of[indices[3 * size_t(t) + size_t(k)]]]++] = t;
        }
        vertex_copy.assign(tile_vertices.size(), UINT32_MAX);
        grown.reserve(tile_tris.size());

        bool pending = true;
        while (pending) {
            pending = false;
            for (const uint32_t seed : tile_tris) {
                if (chart_of[seed] >= 0) continue;
                const int32_t id = int32_t(charts.size());
                // Grow over shared edges while the facings stay close.
                grown.assign(1, uint32_t(seed));
                chart_of[seed] = id;
                glm::vec3 sum = facing(seed);
                for (size_t q = 0; q < grown.size(); ++q) {
                    const uint32_t t = grown[q];
                    for (int e = 0; e < 3; ++e) {
                        const uint32_t a = local_of[indices[3 * t + size_t(e)]], b = indices[3 * t + size_t(e + 1) % 3];
                        for (uint32_t k = first_tri[a]; k < first_tri[a + 1]; ++k) {
                            const uint32_t u = vertex_tris[k];
                            if (chart_of[u] >= 0 || !has_vertex(u, b)) continue;
                            // Close in facing or in its own normal, and not turned so far
                            // that it would fold over when flattened.
                            const glm::vec3 f = facing(u), an = area_normal(u);
                            const float len = glm::length(sum), flen = glm::length(f), alen = glm::length(an);
                            bool close = degenerate(u);
                            if (!close && len > 0.0f && flen > 0.0f) {
                                const float face = glm::dot(an / alen, sum / len);
                                close = face >= kFoldCosine &&
                                        (glm::dot(f / flen, sum / len) >= kChartCosine || face >= kChartCosine);
                            }
                            if (!close) continue;
                            chart_of[u] = id;
                            grown.push_back(u);
                            sum += f;
                        }
                    }
                }
                // Flatten onto the mean plane; split off what would fold or overlap.
                // The triangles are placed in the input's order, not the order they
                // were grown in: a mesh's neighbouring triangles sit near each other
                // in its list, so the placed ones each test looks at stay in cache.
                std::sort(grown.begin(), grown.end());
                glm::vec3 n = glm::length(sum) > 0.0f ? glm::normalize(sum) : glm::vec3(0, 0, 1);
                // A chart of its seed alone lies in the seed's own plane.
                if (grown.size() == 1 && !degenerate(seed)) n = glm::normalize(area_normal(seed));
                const glm::vec3 helper = std::fabs(n.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
                const glm::vec3 ax = glm::normalize(glm::cross(helper, n));
                const glm::vec3 ay = glm::cross(n, ax);
                auto flatten = [&](uint32_t t, glm::vec2 f[3], glm::vec2& lo, glm::vec2& hi) {
                    lo = glm::vec2(1e30f), hi = glm::vec2(-1e30f);
                    for (int k = 0; k < 3; ++k) {
                        const glm::vec3& p = positions[indices[3 * t + size_t(k)]];
                        f[k] = glm::vec2(glm::dot(p, ax), glm::dot(p, ay));
                        lo = glm::min(lo, f[k]);
                        hi = glm::max(hi, f[k]);
                    }
                };
                // A grid of cells over the flattened chart for the overlap tests.
                // A triangle whose box fits in a cell is listed once, in the cell
                // of its box's centre, so another one's box can meet it only when
                // that centre lies within half a cell of the other box; a larger
                // triangle is listed in every cell its box meets.
                glm::vec2 chart_lo(1e30f), chart_hi(-1e30f);
                double extent_sum = 0.0;
                size_t solid = 0;
                for (uint32_t t : grown) {
                    glm::vec2 f[3], lo, hi;
                    flatten(t, f, lo, hi);
                    chart_lo = glm::min(chart_lo, lo);
                    chart_hi = glm::max(chart_hi, hi);
                    if (degenerate(t)) continue;
                    extent_sum += double(std::max(hi.x - lo.x, hi.y - lo.y));
                    ++solid;
                }
                float cell = std::max(float(2.0 * extent_sum / double(std::max<size_t>(solid, 1))), 1e-12f);
                const glm::vec2 span = chart_hi - chart_lo;
                // About four triangles a cell: the candidates each test looks at
                // stay few, and the cell starts take a quarter of a start per
                // triangle (the grid only narrows the search, so its size does not
                // change which triangles overlap).
                const double max_cells = double(grown.size()) / 4.0 + 16.0;
                while ((double(span.x) / cell + 1.0) * (double(span.y) / cell + 1.0) > max_cells) cell *= 1.5f;
                const int64_t gx = int64_t(span.x / cell) + 1, gy = int64_t(span.y / cell) + 1;
                auto cell_at = [&](float v, float origin, int64_t n) {
                    return std::clamp<int64_t>(int64_t((v - origin) / cell), 0, n - 1);
                };
                cell_first.assign(size_t(gx * gy + 1), 0);
                for (int pass = 0; pass < 2; ++pass) {
                    if (pass == 1) {
                        for (size_t c = 0; c + 1 < cell_first.size(); ++c) cell_first[c + 1] += cell_first[c];
                        cell_tris.resize(cell_first.back());
                    }
                    for (uint32_t t : grown) {
                        if (degenerate(t)) continue;
                        glm::vec2 f[3], lo, hi;
                        flatten(t, f, lo, hi);
                        const bool small = hi.x - lo.x <= cell && hi.y - lo.y <= cell;
                        const glm::vec2 mid = 0.5f * (lo + hi);
                        const int64_t cx0 = cell_at(small ? mid.x : lo.x, chart_lo.x, gx);
                        const int64_t cx1 = small ? cx0 : cell_at(hi.x, chart_lo.x, gx);
                        const int64_t cy0 = cell_at(small ? mid.y : lo.y, chart_lo.y, gy);
                        const int64_t cy1 = small ? cy0 : cell_at(hi.y, chart_lo.y, gy);
                        for (int64_t cy = cy0; cy <= cy1; ++cy)
                            for (int64_t cx = cx0; cx <= cx1; ++cx) {
                                const size_t c = size_t(cy * gx + cx);
                                if (pass == 0)
                                    ++cell_first[c + 1];
                                else
                                    cell_tris[cell_first[c]++] = t;
                            }
                    }
                }
                // The fill moved every start to the next cell's; move them back.
                for (size_t c = cell_first.size() - 1; c > 0; --c) cell_first[c] = cell_first[c - 1];
                cell_first[0] = 0;

                Chart chart;
                chart.first = out.source.size();
                for (const uint32_t t : grown) {
                    glm::vec2 f[3], lo, hi;
                    flatten(t, f, lo, hi);
                    bool fits = true;
                    if (!degenerate(t)) {
                        const float size_2d = std::max(hi.x - lo.x, hi.y - lo.y);
                        const float area = cross2(f[1] - f[0], f[2] - f[0]);
                        // A fold or an overlap thinner than half a texel is let be: the
                        // pleats of a surface taken from a grid are far finer than the
                        // texels and would otherwise each start a chart.
                        fits = area > 1e-6f * size_2d * size_2d || -area <= texel_slack * size_2d;
                        const float eps = std::max(1e-5f * size_2d, texel_slack);
                        // A placed triangle of this chart: its corners are already
                        // atlas vertices whose uvs hold the flattened positions.
                        auto overlaps = [&](uint32_t other) {
                            // Every listed one is of this chart; the placed ones come before
                            // t in its order and were not split off.
                            if (other >= t || chart_of[other] != id) return false;
                            glm::vec2 g[3];
                            for (int k = 0; k < 3; ++k) g[k] = out.uvs[idx[3 * other + size_t(k)]];
                            const glm::vec2 glo = glm::min(g[0], glm::min(g[1], g[2]));
                            const glm::vec2 ghi = glm::max(g[0], glm::max(g[1], g[2]));
                            // Boxes apart or touching: no edge of either can show an overlap.
                            if (ghi.x <= lo.x || ghi.y <= lo.y || hi.x <= glo.x || hi.y <= glo.y) return false;
                            return triangles_overlap(f, g, eps);
                        };
                        const float reach = 0.5f * cell;
                        const int64_t cx0 = cell_at(lo.x - reach, chart_lo.x, gx), cx1 = cell_at(hi.x + reach, chart_lo.x, gx);
                        const int64_t cy0 = cell_at(lo.y - reach, chart_lo.y, gy), cy1 = cell_at(hi.y + reach, chart_lo.y, gy);
                        for (int64_t cy = cy0; fits && cy <= cy1; ++cy)
                            for (int64_t cx = cx0; fits && cx <= cx1; ++cx) {
                                const size_t c = size_t(cy * gx + cx);
                                for (uint32_t k = cell_first[c]; fits && k < cell_first[c + 1]; ++k)
                                    fits = !overlaps(cell_tris[k]);
                            }
                    }
                    if (!fits && t != seed) {
                        chart_of[t] = free_mark;  // starts a chart of its own later
                        pending = true;
                        continue;
                    }
                    for (int corner = 0; corner < 3; ++corner) {
                        const uint32_t src = indices[3 * t + size_t(corner)];
                        uint32_t& copy = vertex_copy[local_of[src]];
                        if (copy == UINT32_MAX || copy < chart.first) {
                            copy = uint32_t(out.source.size());
                            out.source.push_back(src);
                            out.uvs.push_back(f[corner]);
                        }
                        idx[3 * t + size_t(corner)] = copy;
                    }
                }
                chart.end = out.source.size();
                fit_smallest_box(chart, out.uvs);
                charts.push_back(chart);
            }
        }
        for (uint32_t v : tile_vertices) local_of[v] = UINT32_MAX;
    }
    std::vector<uint32_t>().swap(local_of);
    std::vector<uint32_t>().swap(tile_tris);
    std::vector<uint32_t>().swap(tile_vertices);
    std::vector<uint32_t>().swap(cell_first);
    std::vector<uint32_t>().swap(cell_tris);
    std::vector<uint32_t>().swap(grown);
    std::vector<uint32_t>().swap(first_tri);
    std::vector<uint32_t>().swap(vertex_tris);
    std::vector<uint32_t>().swap(vertex_copy);

    // Pack at the density that fills about 85 % of the page, counting the
    // padding and the rounding texel of every box.
    double a = 0.0, b = 0.0, c = 0.0;
    for (const Chart& ch : charts) {
        a += double(ch.width) * ch.height;
        b += (double(ch.width) + ch.height) * (1 + kPadding);
        c += double(1 + kPadding) * (1 + kPadding);
    }
    const double target = 0.85 * double(size) * double(size) - c;
    double tpu = 0.0;
    if (target > 0.0) tpu = a > 0.0 ? (-b + std::sqrt(b * b + 4.0 * a * target)) / (2.0 * a) : 1.0;
    std::vector<size_t> order(charts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t p, size_t q) { return charts[p].height > charts[q].height; });
    bool packed = false;
    for (int attempt = 0; attempt < 3 && tpu > 0.0; ++attempt) {
        const int32_t pages = pack_charts(charts, order, float(tpu), size);
        if (pages == 1) {
            packed = true;
            break;
        }
        tpu /= std::sqrt(1.3 * pages);
    }
    if (!packed) {
        out = UvAtlas{};
        error = "UV atlas packing failed";
        return false;
    }

    out.size = size;
    out.texels_per_unit = float(tpu);
    out.chart_count = int32_t(charts.size());
    out.chart_of_triangle = std::move(chart_of);
    for (const Chart& ch : charts)
        for (size_t v = ch.first; v < ch.end; ++v) {
            const glm::vec2 f = out.uvs[v];
            out.uvs[v] = glm::vec2((float(ch.x) + 0.5f + f.x * float(tpu)) / float(size),
                                   (float(ch.y) + 0.5f + f.y * float(tpu)) / float(size));
        }
    return true;
}
