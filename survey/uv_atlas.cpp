#include "survey/uv_atlas.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "survey/own_pages_allocator.h"
#include "survey/parallel_for.h"

namespace {

constexpr float kChartCosine = 0.7f;  // about 45 degrees from the chart's mean normal
constexpr float kFoldCosine = 0.2f;   // a face turned more than about 78 degrees from it stays out
constexpr size_t kSmallChart = 16;    // triangles; see TileUnwrapper::unwrap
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
void fit_smallest_box(Chart& chart, glm::vec2* uvs) {
    glm::vec2* const flat = uvs + chart.first;
    glm::vec2* const flat_end = uvs + chart.end;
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
int32_t pack_charts(std::vector<Chart>& charts, const std::vector<size_t>& order, float tpu, int32_t size,
                    int32_t padding) {
    for (Chart& c : charts) {
        c.box_w = int32_t(std::ceil(c.width * tpu)) + 1;
        c.box_h = int32_t(std::ceil(c.height * tpu)) + 1;
    }
    int32_t pages = 1, x = 0, y = 0, shelf = 0;
    for (size_t i : order) {
        Chart& c = charts[i];
        const int32_t w = c.box_w + padding, h = c.box_h + padding;
        if (w > size || h > size) return std::max(pages, 2) + 1;
        if (x + w > size) x = 0, y += shelf, shelf = 0;
        if (y + h > size) ++pages, x = 0, y = 0, shelf = 0;
        c.x = x + padding / 2;
        c.y = y + padding / 2;
        x += w;
        shelf = std::max(shelf, h);
    }
    return pages;
}

// The mesh as the unwrapping reads it. idx holds a triangle's input
// vertices until its tile places it, then that tile's own atlas vertices
// until the tile is merged, then the atlas's.
struct AtlasInput {
    const std::vector<glm::vec3>& positions;
    const std::vector<glm::vec3>& normals;
    std::vector<uint32_t>& idx;
    bool smooth = false;
    float tiny_area = 0.0f;    // a triangle of at most this doubled area is degenerate
    float texel_slack = 0.0f;  // half a texel in surface units

    glm::vec3 area_normal(uint32_t t) const {
        const glm::vec3& a = positions[idx[3 * size_t(t)]];
        return glm::cross(positions[idx[3 * size_t(t) + 1]] - a, positions[idx[3 * size_t(t) + 2]] - a);
    }
    bool degenerate(uint32_t t) const { return glm::length(area_normal(t)) <= tiny_area; }
    // The direction a triangle faces, for growing charts: the mean of its
    // vertex normals when there are any (the faces of a surface taken from a
    // grid tilt by up to about 60 degrees against the surface they follow),
    // else its own normal; weighted by its area.
    glm::vec3 facing(uint32_t t) const {
        const glm::vec3 n = area_normal(t);
        const float area = glm::length(n);
        if (smooth) {
            const size_t c = 3 * size_t(t);
            const glm::vec3 m = normals[idx[c]] + normals[idx[c + 1]] + normals[idx[c + 2]];
            const float len = glm::length(m);
            if (len > 1e-12f) return m * (area / len);
        }
        return n;
    }
};

// The triangles dealt into tiles: tile k's are triangles[first[k] ..
// first[k + 1]), in the input's order.
struct Tiles {
    std::vector<uint32_t> first;
    std::vector<uint32_t> triangles;
};

// Tiles are cubes of a grid over the mesh, sized so that a tile of surface
// holds about tile_triangles triangles, numbered in the grid's order with
// the empty ones left out; a triangle goes to the tile of its centre. A mesh
// of at most tile_triangles is one tile.
Tiles assign_tiles(const std::vector<glm::vec3>& positions, const std::vector<uint32_t>& indices,
                   double surface_area, size_t tile_triangles) {
    const size_t nt = indices.size() / 3;
    Tiles tiles;
    auto centre = [&](size_t t) {
        return (positions[indices[3 * t]] + positions[indices[3 * t + 1]] + positions[indices[3 * t + 2]]) / 3.0f;
    };
    double edge = std::sqrt(surface_area * double(std::max<size_t>(tile_triangles, 1)) / double(nt));
    if (nt <= tile_triangles || !(edge > 0.0) || !std::isfinite(edge)) {
        tiles.first = {0, uint32_t(nt)};
        tiles.triangles.resize(nt);
        for (size_t t = 0; t < nt; ++t) tiles.triangles[t] = uint32_t(t);
        return tiles;
    }
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (size_t t = 0; t < nt; ++t) {
        lo = glm::min(lo, centre(t));
        hi = glm::max(hi, centre(t));
    }
    int64_t cells[3] = {1, 1, 1};
    auto count_cells = [&] {
        for (int a = 0; a < 3; ++a) cells[a] = int64_t(double(hi[a] - lo[a]) / edge) + 1;
        return double(cells[0]) * double(cells[1]) * double(cells[2]);
    };
    while (count_cells() > double(kMaxTileCells)) edge *= 1.25;
    auto cell_of = [&](size_t t) {
        const glm::vec3 c = centre(t);
        int64_t at[3];
        for (int a = 0; a < 3; ++a) at[a] = std::clamp<int64_t>(int64_t(double(c[a] - lo[a]) / edge), 0, cells[a] - 1);
        return size_t((at[2] * cells[1] + at[1]) * cells[0] + at[0]);
    };
    // Triangles per cell, then the cells' starts in the list of tiles.
    std::vector<uint32_t> cell_start(size_t(cells[0] * cells[1] * cells[2]) + 1, 0);
    for (size_t t = 0; t < nt; ++t) ++cell_start[cell_of(t) + 1];
    tiles.first.push_back(0);
    for (size_t c = 1; c < cell_start.size(); ++c) {
        if (cell_start[c] > 0) tiles.first.push_back(tiles.first.back() + cell_start[c]);
        cell_start[c] += cell_start[c - 1];
    }
    tiles.triangles.resize(nt);
    for (size_t t = 0; t < nt; ++t) tiles.triangles[cell_start[cell_of(t)]++] = uint32_t(t);
    return tiles;
}

// The charts of one tile, unwrapped on their own: its atlas vertices are
// numbered from 0, and each chart's first and end count in them.
struct TileAtlas {
    WorkerVector<uint32_t> source;
    WorkerVector<glm::vec2> uvs;
    WorkerVector<Chart> charts;
};

// One worker's lists, kept from tile to tile. Triangles are named by their
// place in the tile's list, vertices by the order they first appear in it.
class TileUnwrapper {
public:
    explicit TileUnwrapper(AtlasInput& in) : in_(in) {}

    // Grows, flattens and splits the charts of the tile's triangles (in the
    // input's order), renames their corners in in_.idx to the tile's atlas
    // vertices and turns each chart to its smallest box.
    void unwrap(const uint32_t* tris, size_t count, TileAtlas& out) {
        tris_ = tris;
        count_ = count;
        out = TileAtlas{};
        number_vertices();
        // The triangles around each vertex, for the neighbours across each edge.
        first_tri_.assign(vertices_ + 1, 0);
        for (size_t c = 0; c < 3 * count_; ++c) ++first_tri_[corner_[c] + 1];
        for (size_t v = 0; v < vertices_; ++v) first_tri_[v + 1] += first_tri_[v];
        vertex_tris_.resize(3 * count_);
        {
            WorkerVector<uint32_t> fill(first_tri_.begin(), first_tri_.end() - 1);
            for (size_t c = 0; c < 3 * count_; ++c) vertex_tris_[fill[corner_[c]]++] = uint32_t(c / 3);
        }
        chart_of_.assign(count_, -1);
        vertex_copy_.assign(vertices_, UINT32_MAX);
        grown_.reserve(count_);
        out.source.reserve(vertices_ + vertices_ / 8 + 16);
        out.uvs.reserve(vertices_ + vertices_ / 8 + 16);

        // The first round keeps to charts whose faces stay close. A chart it
        // grows of fewer than kSmallChart triangles is let go again: its
        // triangles, marked -2, seed nothing in this round but are free for
        // the charts after it to take in. On a rough surface, such as the
        // vegetation of an aerial scan, that round would leave specks and
        // ribbons of a few triangles, each costing its padding on the page.
        // The later rounds take what is left within the fold limit alone,
        // and a triangle split off a chart starts one of its own in a round
        // after that.
        for (uint32_t seed = 0; seed < count_; ++seed) {
            if (chart_of_[seed] != -1) continue;
            grow_chart(seed, int32_t(out.charts.size()), kChartCosine);
            if (grown_.size() < kSmallChart) {
                for (uint32_t t : grown_) chart_of_[t] = -2;
                continue;
            }
            place_chart(seed, out);
        }
        bool pending = true;
        while (pending) {
            pending = false;
            for (uint32_t seed = 0; seed < count_; ++seed) {
                if (chart_of_[seed] >= 0) continue;
                grow_chart(seed, int32_t(out.charts.size()), kFoldCosine);
                pending = place_chart(seed, out) || pending;
            }
        }
    }

private:
    uint32_t global(uint32_t t) const { return tris_[t]; }

    // corner_[3 t + k]: the tile's number of t's corner k, through a table
    // of the vertices met that is let go once they are numbered.
    void number_vertices() {
        size_t slots = 16;
        while (slots < count_) slots *= 2;  // a surface has about half as many vertices as triangles
        slot_vertex_.assign(slots, UINT32_MAX);
        slot_local_.resize(slots);
        corner_.resize(3 * count_);
        vertices_ = 0;
        for (size_t c = 0; c < 3 * count_; ++c) {
            if (4 * vertices_ >= 3 * slots) {  // more vertices than expected: a larger table
                slots *= 2;
                slot_vertex_.assign(slots, UINT32_MAX);
                slot_local_.resize(slots);
                for (size_t d = 0; d < c; ++d) insert(in_.idx[3 * size_t(global(uint32_t(d / 3))) + d % 3], corner_[d]);
            }
            const uint32_t v = in_.idx[3 * size_t(global(uint32_t(c / 3))) + c % 3];
            corner_[c] = insert(v, uint32_t(vertices_));
            if (corner_[c] == vertices_) ++vertices_;
        }
        WorkerVector<uint32_t>().swap(slot_vertex_);
        WorkerVector<uint32_t>().swap(slot_local_);
    }
    // The local number of v, given `fresh` when v is new.
    uint32_t insert(uint32_t v, uint32_t fresh) {
        const size_t mask = slot_vertex_.size() - 1;
        for (size_t s = (uint64_t(v) * 0x9E3779B97F4A7C15ull >> 32) & mask;; s = (s + 1) & mask) {
            if (slot_vertex_[s] == v) return slot_local_[s];
            if (slot_vertex_[s] == UINT32_MAX) {
                slot_vertex_[s] = v;
                slot_local_[s] = fresh;
                return fresh;
            }
        }
    }

    bool has_corner(uint32_t t, uint32_t v) const {
        return corner_[3 * size_t(t)] == v || corner_[3 * size_t(t) + 1] == v || corner_[3 * size_t(t) + 2] == v;
    }

    // Grows chart id from the seed over shared edges while the facings stay
    // within chart_cosine (and every face within the fold limit); grown_ ends with its triangles in the input's order.
    void grow_chart(uint32_t seed, int32_t id, float chart_cosine) {
        grown_.assign(1, seed);
        chart_of_[seed] = id;
        sum_ = in_.facing(global(seed));
        for (size_t q = 0; q < grown_.size(); ++q) {
            const uint32_t t = grown_[q];
            for (int e = 0; e < 3; ++e) {
                const uint32_t a = corner_[3 * size_t(t) + size_t(e)], b = corner_[3 * size_t(t) + size_t(e + 1) % 3];
                for (uint32_t k = first_tri_[a]; k < first_tri_[a + 1]; ++k) {
                    const uint32_t u = vertex_tris_[k];
                    if (chart_of_[u] >= 0 || !has_corner(u, b)) continue;
                    // Close in facing or in its own normal, and not turned so far
                    // that it would fold over when flattened.
                    const glm::vec3 f = in_.facing(global(u)), an = in_.area_normal(global(u));
                    const float len = glm::length(sum_), flen = glm::length(f), alen = glm::length(an);
                    bool close = alen <= in_.tiny_area;
                    if (!close && len > 0.0f && flen > 0.0f) {
                        const float face = glm::dot(an / alen, sum_ / len);
                        close = face >= kFoldCosine &&
                                (glm::dot(f / flen, sum_ / len) >= chart_cosine || face >= chart_cosine);
                    }
                    if (!close) continue;
                    chart_of_[u] = id;
                    grown_.push_back(u);
                    sum_ += f;
                }
            }
        }
        // The triangles are placed in the input's order, not the order they
        // were grown in: a mesh's neighbouring triangles sit near each other
        // in its list, so the placed ones each test looks at stay in cache.
        std::sort(grown_.begin(), grown_.end());
    }

    // Flattens the grown chart onto its mean plane and places its triangles;
    // one that would fold or overlap a placed one is split off (true when
    // any was).
    bool place_chart(uint32_t seed, TileAtlas& out) {
        const int32_t id = chart_of_[seed];
        glm::vec3 n = glm::length(sum_) > 0.0f ? glm::normalize(sum_) : glm::vec3(0, 0, 1);
        // A chart of its seed alone lies in the seed's own plane.
        if (grown_.size() == 1 && !in_.degenerate(global(seed))) n = glm::normalize(in_.area_normal(global(seed)));
        const glm::vec3 helper = std::fabs(n.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
        const glm::vec3 ax = glm::normalize(glm::cross(helper, n));
        const glm::vec3 ay = glm::cross(n, ax);
        auto flatten = [&](uint32_t t, glm::vec2 f[3], glm::vec2& lo, glm::vec2& hi) {
            lo = glm::vec2(1e30f), hi = glm::vec2(-1e30f);
            for (int k = 0; k < 3; ++k) {
                const glm::vec3& p = in_.positions[in_.idx[3 * size_t(global(t)) + size_t(k)]];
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
        for (uint32_t t : grown_) {
            glm::vec2 f[3], lo, hi;
            flatten(t, f, lo, hi);
            chart_lo = glm::min(chart_lo, lo);
            chart_hi = glm::max(chart_hi, hi);
            if (in_.degenerate(global(t))) continue;
            extent_sum += double(std::max(hi.x - lo.x, hi.y - lo.y));
            ++solid;
        }
        float cell = std::max(float(2.0 * extent_sum / double(std::max<size_t>(solid, 1))), 1e-12f);
        const glm::vec2 span = chart_hi - chart_lo;
        // About four triangles a cell: the candidates each test looks at
        // stay few, and the cell starts take a quarter of a start per
        // triangle (the grid only narrows the search, so its size does not
        // change which triangles overlap).
        const double max_cells = double(grown_.size()) / 4.0 + 16.0;
        while ((double(span.x) / cell + 1.0) * (double(span.y) / cell + 1.0) > max_cells) cell *= 1.5f;
        const int64_t gx = int64_t(span.x / cell) + 1, gy = int64_t(span.y / cell) + 1;
        auto cell_at = [&](float v, float origin, int64_t count) {
            return std::clamp<int64_t>(int64_t((v - origin) / cell), 0, count - 1);
        };
        cell_first_.assign(size_t(gx * gy + 1), 0);
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) {
                for (size_t c = 0; c + 1 < cell_first_.size(); ++c) cell_first_[c + 1] += cell_first_[c];
                cell_tris_.resize(cell_first_.back());
            }
            for (uint32_t t : grown_) {
                if (in_.degenerate(global(t))) continue;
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
                            ++cell_first_[c + 1];
                        else
                            cell_tris_[cell_first_[c]++] = t;
                    }
            }
        }
        // The fill moved every start to the next cell's; move them back.
        for (size_t c = cell_first_.size() - 1; c > 0; --c) cell_first_[c] = cell_first_[c - 1];
        cell_first_[0] = 0;

        Chart chart;
        chart.first = out.source.size();
        bool split = false;
        for (const uint32_t t : grown_) {
            glm::vec2 f[3], lo, hi;
            flatten(t, f, lo, hi);
            bool fits = true;
            if (!in_.degenerate(global(t))) {
                const float size_2d = std::max(hi.x - lo.x, hi.y - lo.y);
                const float area = cross2(f[1] - f[0], f[2] - f[0]);
                // A fold or an overlap thinner than half a texel is let be: the
                // pleats of a surface taken from a grid are far finer than the
                // texels and would otherwise each start a chart.
                fits = area > 1e-6f * size_2d * size_2d || -area <= in_.texel_slack * size_2d;
                const float eps = std::max(1e-5f * size_2d, in_.texel_slack);
                // A placed triangle of this chart: its corners are already
                // the tile's atlas vertices whose uvs hold the flattened
                // positions.
                auto overlaps = [&](uint32_t other) {
                    // Every listed one is of this chart; the placed ones come before
                    // t in its order and were not split off.
                    if (other >= t || chart_of_[other] != id) return false;
                    glm::vec2 g[3];
                    for (int k = 0; k < 3; ++k) g[k] = out.uvs[in_.idx[3 * size_t(global(other)) + size_t(k)]];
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
                        for (uint32_t k = cell_first_[c]; fits && k < cell_first_[c + 1]; ++k)
                            fits = !overlaps(cell_tris_[k]);
                    }
            }
            if (!fits && t != seed) {
                chart_of_[t] = -1;  // starts a chart of its own later
                split = true;
                continue;
            }
            for (int corner = 0; corner < 3; ++corner) {
                const size_t c = 3 * size_t(t) + size_t(corner);
                uint32_t& copy = vertex_copy_[corner_[c]];
                if (copy == UINT32_MAX || copy < chart.first) {
                    copy = uint32_t(out.source.size());
                    out.source.push_back(in_.idx[3 * size_t(global(t)) + size_t(corner)]);
                    out.uvs.push_back(f[corner]);
                }
                in_.idx[3 * size_t(global(t)) + size_t(corner)] = copy;
            }
        }
        chart.end = out.source.size();
        fit_smallest_box(chart, out.uvs.data());
        out.charts.push_back(chart);
        return split;
    }

    AtlasInput& in_;
    const uint32_t* tris_ = nullptr;
    size_t count_ = 0, vertices_ = 0;
    WorkerVector<uint32_t> slot_vertex_, slot_local_, corner_;
    WorkerVector<uint32_t> first_tri_, vertex_tris_, vertex_copy_, grown_;
    WorkerVector<int32_t> chart_of_;
    WorkerVector<uint32_t> cell_first_, cell_tris_;
    glm::vec3 sum_{0.0f};
};

}  // namespace

bool build_uv_atlas(const std::vector<glm::vec3>& positions, const std::vector<glm::vec3>& normals,
                    std::vector<uint32_t> source_indices, int32_t size, UvAtlas& out, std::string& error,
                    size_t tile_triangles, unsigned workers, int32_t max_size) {
    out = UvAtlas{};
    // The index list becomes the atlas's: a triangle's corners are renamed to
    // atlas vertices when it is placed, and until then still name the input's.
    out.indices = std::move(source_indices);
    const std::vector<uint32_t>& indices = out.indices;
    const size_t nt = indices.size() / 3, nv = positions.size();
    bool valid = nt > 0 && size > 0 && nv < size_t(UINT32_MAX) && nt < size_t(UINT32_MAX) / 3;
    for (uint32_t i : indices) valid = valid && i < nv;
    for (const glm::vec3& p : positions) valid = valid && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    if (!valid) {
        out = UvAtlas{};
        error = "UV atlas failed";
        return false;
    }

    AtlasInput in{positions, normals, out.indices};
    in.smooth = normals.size() == nv;
    float mean_edge = 0.0f;
    for (size_t t = 0; t < nt; ++t) mean_edge += glm::length(positions[indices[3 * t + 1]] - positions[indices[3 * t]]);
    mean_edge /= float(nt);
    in.tiny_area = 1e-10f * std::max(mean_edge * mean_edge, 1e-20f);
    // Half a texel in surface units at the density that fills about 85 % of
    // the page with the whole surface.
    double surface_area = 0.0;
    for (size_t t = 0; t < nt; ++t) surface_area += 0.5 * double(glm::length(in.area_normal(uint32_t(t))));
    in.texel_slack = surface_area > 0.0 ? float(0.5 / (double(size) * std::sqrt(0.85 / surface_area))) : 0.0f;

    // The tiles are unwrapped at once, each by one worker, and merged in
    // their order: the atlas is the same whatever the worker count. A worker
    // takes the next tile in order, so few finished tiles wait for their
    // turn to merge.
    Tiles tiles = assign_tiles(positions, indices, surface_area, tile_triangles);
    const size_t tile_count = tiles.first.size() - 1;
    std::vector<Chart> charts;
    out.source.reserve(nv + nv / 8 + 16);  // seams rarely add more than an eighth
    out.uvs.reserve(nv + nv / 8 + 16);
    std::vector<TileAtlas> finished(tile_count);
    std::vector<char> ready(tile_count, 0);
    size_t next_merge = 0;
    std::mutex merge_mutex;
    auto merge = [&](size_t tile) {
        TileAtlas& part = finished[tile];
        const uint32_t base = uint32_t(out.source.size());
        out.source.insert(out.source.end(), part.source.begin(), part.source.end());
        out.uvs.insert(out.uvs.end(), part.uvs.begin(), part.uvs.end());
        for (Chart chart : part.charts) {
            chart.first += base;
            chart.end += base;
            charts.push_back(chart);
        }
        for (uint32_t k = tiles.first[tile]; k < tiles.first[tile + 1]; ++k)
            for (size_t c = 0; c < 3; ++c) out.indices[3 * size_t(tiles.triangles[k]) + c] += base;
        part = TileAtlas{};
    };
    std::atomic<size_t> next_tile{0};
    const unsigned worker_count = std::max(1u, workers == 0 ? default_worker_count() : workers);
    parallel_for(
        std::min<size_t>(worker_count, tile_count), 1,
        [&](size_t, size_t) {
            TileUnwrapper unwrapper(in);
            for (size_t tile = next_tile.fetch_add(1); tile < tile_count; tile = next_tile.fetch_add(1)) {
                unwrapper.unwrap(tiles.triangles.data() + tiles.first[tile], tiles.first[tile + 1] - tiles.first[tile],
                                 finished[tile]);
                std::lock_guard<std::mutex> lock(merge_mutex);
                ready[tile] = 1;
                for (; next_merge < tile_count && ready[next_merge]; ++next_merge) merge(next_merge);
            }
        },
        workers);
    std::vector<uint32_t>().swap(tiles.first);
    std::vector<uint32_t>().swap(tiles.triangles);

    // The layouts tried in turn, each at up to three densities: the page
    // asked for with 4 texels between charts, then with 2 and 1 (when the
    // charts are so many that their padding alone fills much of the page),
    // then pages twice and four times as large, up to max_size. The first
    // that holds every chart on one page is the atlas.
    std::vector<size_t> order(charts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t p, size_t q) { return charts[p].height > charts[q].height; });
    struct Layout {
        int32_t size, padding;
    };
    std::vector<Layout> layouts = {{size, 4}, {size, 2}, {size, 1}};
    for (int32_t grown = size * 2; grown <= max_size && grown <= size * 4; grown *= 2)
        layouts.push_back({grown, 2}), layouts.push_back({grown, 1});
    bool packed = false;
    double tpu = 0.0;
    int32_t page = size, padding = 4;
    for (const Layout& layout : layouts) {
        // The density that fills about 85 % of the page, counting the
        // padding and the rounding texel of every box.
        double a = 0.0, b = 0.0, c = 0.0;
        for (const Chart& ch : charts) {
            a += double(ch.width) * ch.height;
            b += (double(ch.width) + ch.height) * (1 + layout.padding);
            c += double(1 + layout.padding) * (1 + layout.padding);
        }
        const double target = 0.85 * double(layout.size) * double(layout.size) - c;
        if (!(target > 0.0)) continue;
        tpu = a > 0.0 ? (-b + std::sqrt(b * b + 4.0 * a * target)) / (2.0 * a) : 1.0;
        for (int attempt = 0; attempt < 3 && tpu > 0.0; ++attempt) {
            const int32_t pages = pack_charts(charts, order, float(tpu), layout.size, layout.padding);
            if (pages == 1) {
                packed = true;
                break;
            }
            tpu /= std::sqrt(1.3 * pages);
        }
        if (packed) {
            page = layout.size;
            padding = layout.padding;
            break;
        }
    }
    if (!packed) {
        out = UvAtlas{};
        error = "UV atlas packing failed";
        return false;
    }

    out.size = page;
    out.padding = padding;
    out.texels_per_unit = float(tpu);
    out.chart_count = int32_t(charts.size());
    out.chart_first_vertex.reserve(charts.size());
    for (const Chart& ch : charts) {
        out.chart_first_vertex.push_back(uint32_t(ch.first));
        for (size_t v = ch.first; v < ch.end; ++v) {
            const glm::vec2 f = out.uvs[v];
            out.uvs[v] = glm::vec2((float(ch.x) + 0.5f + f.x * float(tpu)) / float(page),
                                   (float(ch.y) + 0.5f + f.y * float(tpu)) / float(page));
        }
    }
    return true;
}
