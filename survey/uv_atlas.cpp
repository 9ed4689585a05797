#include "survey/uv_atlas.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

constexpr float kChartCosine = 0.7f;  // about 45 degrees from the chart's mean normal
constexpr int32_t kPadding = 4;       // texels between charts

struct Chart {
    std::vector<uint32_t> tris;
    std::vector<glm::vec2> flat;  // per triangle corner, in the chart's plane, then its box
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
void fit_smallest_box(Chart& chart) {
    std::vector<glm::vec2> pts = chart.flat;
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
    for (glm::vec2& p : chart.flat) {
        p = glm::vec2(glm::dot(p, best_dir), cross2(best_dir, p));
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    const bool turn = (y1 - y0) > (x1 - x0);
    for (glm::vec2& p : chart.flat) p = turn ? glm::vec2(p.y - y0, p.x - x0) : glm::vec2(p.x - x0, p.y - y0);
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

}  // namespace

bool build_uv_atlas(const std::vector<glm::vec3>& positions, const std::vector<uint32_t>& indices, int32_t size,
                    UvAtlas& out, std::string& error) {
    out = UvAtlas{};
    const size_t nt = indices.size() / 3;
    bool valid = nt > 0 && size > 0;
    for (uint32_t i : indices) valid = valid && i < positions.size();
    for (const glm::vec3& p : positions) valid = valid && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    if (!valid) {
        error = "UV atlas failed";
        return false;
    }

    // Triangle normals (area-weighted) and the neighbours across each edge.
    std::vector<glm::vec3> area_normal(nt);
    std::vector<uint8_t> degenerate(nt);
    float mean_edge = 0.0f;
    for (size_t t = 0; t < nt; ++t) {
        const glm::vec3& a = positions[indices[3 * t]];
        const glm::vec3 n = glm::cross(positions[indices[3 * t + 1]] - a, positions[indices[3 * t + 2]] - a);
        area_normal[t] = n;
        mean_edge += glm::length(positions[indices[3 * t + 1]] - a);
    }
    mean_edge /= float(nt);
    const float tiny_area = 1e-10f * std::max(mean_edge * mean_edge, 1e-20f);
    for (size_t t = 0; t < nt; ++t) degenerate[t] = glm::length(area_normal[t]) <= tiny_area;
    std::unordered_map<uint64_t, std::vector<uint32_t>> edge_tris;
    edge_tris.reserve(nt * 2);
    auto edge_key = [](uint32_t a, uint32_t b) { return a < b ? (uint64_t(a) << 32) | b : (uint64_t(b) << 32) | a; };
    for (size_t t = 0; t < nt; ++t)
        for (int e = 0; e < 3; ++e)
            edge_tris[edge_key(indices[3 * t + e], indices[3 * t + (e + 1) % 3])].push_back(uint32_t(t));

    std::vector<int32_t> chart_of(nt, -1);
    std::vector<uint32_t> slot(nt, 0);  // a placed triangle's position in its chart
    std::vector<Chart> charts;
    std::vector<uint32_t> queue;
    std::unordered_map<int64_t, std::vector<uint32_t>> cells;
    bool pending = true;
    while (pending) {
        pending = false;
        for (size_t seed = 0; seed < nt; ++seed) {
            if (chart_of[seed] >= 0) continue;
            const int32_t id = int32_t(charts.size());
            // Grow over shared edges while the normals stay close.
            std::vector<uint32_t> grown{uint32_t(seed)};
            chart_of[seed] = id;
            glm::vec3 sum = area_normal[seed];
            queue.assign(1, uint32_t(seed));
            for (size_t q = 0; q < queue.size(); ++q) {
                const uint32_t t = queue[q];
                for (int e = 0; e < 3; ++e) {
                    for (uint32_t u : edge_tris[edge_key(indices[3 * t + e], indices[3 * t + (e + 1) % 3])]) {
                        if (chart_of[u] >= 0) continue;
                        const float len = glm::length(sum);
                        const bool close =
                            degenerate[u] || (len > 0.0f && glm::dot(glm::normalize(area_normal[u]), sum / len) >= kChartCosine);
                        if (!close) continue;
                        chart_of[u] = id;
                        grown.push_back(u);
                        queue.push_back(u);
                        sum += area_normal[u];
                    }
                }
            }
            // Flatten onto the mean plane; split off what would fold or overlap.
            glm::vec3 n = glm::length(sum) > 0.0f ? glm::normalize(sum) : glm::vec3(0, 0, 1);
            if (!degenerate[seed] && glm::dot(glm::normalize(area_normal[seed]), n) < 0.1f)
                n = glm::normalize(area_normal[seed]);
            const glm::vec3 helper = std::fabs(n.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
            const glm::vec3 ax = glm::normalize(glm::cross(helper, n));
            const glm::vec3 ay = glm::cross(n, ax);
            Chart chart;
            cells.clear();
            float extent = 0.0f;
            for (uint32_t t : grown) extent += glm::length(positions[indices[3 * t + 1]] - positions[indices[3 * t]]);
            const float cell = std::max(2.0f * extent / float(grown.size()), 1e-12f);
            for (uint32_t t : grown) {
                glm::vec2 f[3];
                glm::vec2 lo(1e30f), hi(-1e30f);
                for (int k = 0; k < 3; ++k) {
                    const glm::vec3& p = positions[indices[3 * t + k]];
                    f[k] = glm::vec2(glm::dot(p, ax), glm::dot(p, ay));
                    lo = glm::min(lo, f[k]);
                    hi = glm::max(hi, f[k]);
                }
                bool fits = true;
                if (!degenerate[t]) {
                    const float size_2d = std::max(hi.x - lo.x, hi.y - lo.y);
                    const float area = cross2(f[1] - f[0], f[2] - f[0]);
                    fits = area > 1e-6f * size_2d * size_2d;
                    const int64_t cx0 = int64_t(std::floor(lo.x / cell)), cx1 = int64_t(std::floor(hi.x / cell));
                    const int64_t cy0 = int64_t(std::floor(lo.y / cell)), cy1 = int64_t(std::floor(hi.y / cell));
                    for (int64_t cy = cy0; fits && cy <= cy1; ++cy)
                        for (int64_t cx = cx0; fits && cx <= cx1; ++cx) {
                            auto found = cells.find(cy * 0x100000007LL + cx);
                            if (found == cells.end()) continue;
                            for (uint32_t other : found->second) {
                                const size_t base = size_t(slot[other]) * 3;
                                if (triangles_overlap(f, &chart.flat[base], 1e-5f * size_2d)) {
                                    fits = false;
                                    break;
                                }
                            }
                        }
                    if (fits)
                        for (int64_t cy = cy0; cy <= cy1; ++cy)
                            for (int64_t cx = cx0; cx <= cx1; ++cx) cells[cy * 0x100000007LL + cx].push_back(t);
                }
                if (!fits && t != seed) {
                    chart_of[t] = -1;  // starts a chart of its own later
                    pending = true;
                    continue;
                }
                slot[t] = uint32_t(chart.tris.size());
                chart.tris.push_back(t);
                chart.flat.insert(chart.flat.end(), f, f + 3);
            }
            fit_smallest_box(chart);
            charts.push_back(std::move(chart));
        }
    }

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
        error = "UV atlas packing failed";
        return false;
    }

    out.size = size;
    out.texels_per_unit = float(tpu);
    out.chart_count = int32_t(charts.size());
    out.indices.assign(indices.size(), 0);
    out.chart_of_triangle.assign(nt, -1);
    std::unordered_map<uint32_t, uint32_t> local;
    for (size_t ci = 0; ci < charts.size(); ++ci) {
        const Chart& ch = charts[ci];
        local.clear();
        for (size_t k = 0; k < ch.tris.size(); ++k) {
            const uint32_t t = ch.tris[k];
            out.chart_of_triangle[t] = int32_t(ci);
            for (int corner = 0; corner < 3; ++corner) {
                const uint32_t src = indices[3 * t + corner];
                auto [it, fresh] = local.emplace(src, uint32_t(out.source.size()));
                if (fresh) {
                    const glm::vec2 f = ch.flat[3 * k + corner];
                    out.source.push_back(src);
                    out.uvs.push_back(glm::vec2((float(ch.x) + 0.5f + f.x * float(tpu)) / float(size),
                                                (float(ch.y) + 0.5f + f.y * float(tpu)) / float(size)));
                }
                out.indices[3 * t + corner] = it->second;
            }
        }
    }
    return true;
}
