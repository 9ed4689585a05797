/*
 * Turns a spline's control points into a sampled path with arc lengths and unit tangents, and
 * answers position, frame and nearest-point queries on it. spline_path is the cached way in: it
 * compares a hash of the inputs, samples by spline type when that changed, and for draped splines
 * lowers a coarser sampling onto the scene. The samplers yield bare positions; finish_path_samples
 * must follow them, and any later change of position, because the queries rely on ascending arc
 * lengths. A closed path repeats its first point as its last sample.
 */
#include "edit/spline_path.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "scene/bounds.h"
#include "scene/picking.h"
#include "scene/scene.h"

namespace {

constexpr float kPi = 3.14159265358979f;
// The standard 64-bit FNV start value and prime, used in the FNV-1a order: xor the byte in, then
// multiply.
constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

uint64_t fnv_bytes(uint64_t h, const void* data, size_t size) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= b[i];
        h *= kFnvPrime;
    }
    return h;
}

// Hashes the raw bytes of the value, so it suits only types without padding; the flags are
// converted to one byte first.
template <class T>
uint64_t fnv_value(uint64_t h, const T& v) {
    return fnv_bytes(h, &v, sizeof v);
}

// Metres to scene units: at 0.1 metres per unit, 10 m become 100 units. The floor prevents a
// division by zero.
float metres(float m) { return m / std::max(1e-6f, metres_per_unit); }

// A lone point stays a point; normalising a zero vector gives this fallback.
glm::vec3 normalize_or(const glm::vec3& v, const glm::vec3& fallback) {
    const float len = glm::length(v);
    return len > 1e-9f ? v / len : fallback;
}

// Tangent and arc length are placeholders until finish_path_samples fills them in.
void append_points(SplinePath& path, const std::vector<glm::vec3>& points) {
    path.samples.reserve(points.size());
    for (const glm::vec3& p : points) path.samples.push_back(PathSample{p, {1.0f, 0.0f, 0.0f}, 0.0f});
}

// Drape: each sample of the path is cast straight down from above the
// scene and takes the height of what it meets, plus the offset.
void drape_path(SceneSpline& spline, SplinePath& path, float first_z) {
    // The spline's own pipes and repeats must not catch its rays.
    std::vector<std::pair<size_t, bool>> hidden;
    for (size_t i = 0; i < scene_models.size(); ++i) {
        const int32_t use = scene_models[i].splineUseId;
        if (use == 0) continue;
        for (const SplineUse& u : spline.uses)
            if (u.id == use) {
                // The old visibility is remembered because a model may already have been hidden;
                // the loop at the end puts it back, so nothing may return in between.
                hidden.emplace_back(i, scene_models[i].visible);
                scene_models[i].visible = false;
                break;
            }
    }
    // Rays must start above everything they could hit: 100 m over the cached bounds or the path's
    // first sample, raised below to 10 m over any taller model.
    float top = std::max(scene_bounds_cache.max.z, first_z) + metres(100.0f);
    for (const SceneMesh& m : scene_models) {
        glm::vec3 lo, hi;
        model_world_bounds(m, lo, hi);
        if (hi.x >= lo.x) top = std::max(top, hi.z + metres(10.0f));
    }
    for (PathSample& s : path.samples) {
        glm::vec3 hit;
        // A sample with nothing beneath it keeps the height of its undraped path.
        if (pick_ray_point({s.pos.x, s.pos.y, top}, {0.0f, 0.0f, -1.0f}, hit)) s.pos.z = hit.z + spline.drapeOffset;
    }
    for (const auto& [index, was_visible] : hidden) scene_models[index].visible = was_visible;
}

}  // namespace

// Covers what shapes the path and nothing else, so renaming a spline or editing its uses does not
// cause resampling.
uint64_t spline_path_key(const SceneSpline& spline) {
    uint64_t h = kFnvOffset;
    h = fnv_value(h, spline.type);
    h = fnv_value(h, uint8_t(spline.closed));
    h = fnv_value(h, spline.corner);
    h = fnv_value(h, spline.radius);
    h = fnv_value(h, spline.startDeg);
    h = fnv_value(h, spline.sweepDeg);
    h = fnv_value(h, uint8_t(spline.drape));
    h = fnv_value(h, spline.drapeOffset);
    h = fnv_value(h, uint64_t(spline.pts.size()));
    for (const glm::vec3& p : spline.pts) h = fnv_bytes(h, &p[0], sizeof(float) * 3);
    h = fnv_bytes(h, &spline.normal[0], sizeof(float) * 3);
    // A draped path also depends on the scene under it, so the scene's change counters join the
    // key and an edit elsewhere makes the path stale.
    if (spline.drape) h = uint64_t(edit_generation) + uint64_t(uint32_t(item_stamp * 7u)) + h * 31u;
    return h;
}

// Returns the spline's own cache, not a copy: the reference is good until the spline is resampled,
// moved or destroyed. An unusable path is tried again on each call, even with an unchanged key.
const SplinePath& spline_path(SceneSpline& spline) {
    const uint64_t key = spline_path_key(spline);
    if (key == spline.pathHash && path_is_usable(spline.path)) return spline.path;
    spline.pathHash = key;
    // A rough length, enough to choose the spacing: the full circumference for a circle, otherwise
    // the sum of the chords between points.
    float estimate = 0.0f;
    if (spline.type == 2)
        estimate = spline.radius * 6.3f;
    else
        for (size_t i = 1; i < spline.pts.size(); ++i) estimate += glm::distance(spline.pts[i - 1], spline.pts[i]);
    // At most about 3000 steps over the estimate, but none finer than 2 mm: a length of 10 m gives
    // 3.3 mm.
    spline.path = resample_spline_path(spline, std::max(metres(0.002f), estimate / 3000.0f));
    if (!spline.drape || !path_is_usable(spline.path)) return spline.path;
    // Draping casts a ray per sample, so it works on about 400 of them: a 10 m path is stepped at
    // 25 mm.
    SplinePath coarse = resample_spline_path(spline, std::max(metres(0.02f), spline.path.length / 400.0f));
    drape_path(spline, coarse, spline.path.samples.front().pos.z);
    // New heights change the distances and directions, so lengths and tangents are computed again.
    finish_path_samples(coarse);
    spline.path = std::move(coarse);
    return spline.path;
}

SplinePath resample_spline_path(const SceneSpline& spline, float spacing) {
    SplinePath path;
    // Two points cannot enclose anything, so a closed flag counts only from three; an arc closes
    // when its sweep is practically a full turn.
    path.closed = spline.type == 2 ? spline.sweepDeg >= 359.999f : (spline.closed && spline.pts.size() >= 3);
    spacing = std::max(1e-4f, spacing);
    if (spline.type == 2)
        append_points(path, sample_arc_path(spline, spacing));
    else if (spline.type == 1)
        append_points(path, sample_straight_path(spline, spacing));
    else
        append_points(path, sample_smooth_path(spline, spacing));
    finish_path_samples(path);
    return path;
}

// Centripetal Catmull-Rom: the curve between p1 and p2, with knots spaced by the square root of
// the point distances, which avoids loops and cusps within a span. Points 4 apart give knots 0, 2,
// 4, 6, and u = 0.5 evaluates at t = 3. The floors keep coincident points from dividing by zero.
glm::vec3 catmull_rom_point(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2, const glm::vec3& p3,
                            float u) {
    const float t0 = 0.0f;
    const float t1 = t0 + std::max(1e-4f, std::sqrt(glm::distance(p0, p1)));
    const float t2 = t1 + std::max(1e-4f, std::sqrt(glm::distance(p1, p2)));
    const float t3 = t2 + std::max(1e-4f, std::sqrt(glm::distance(p2, p3)));
    const float t = t1 + u * (t2 - t1);
    // Repeated linear blends, three, then two, then one. At u = 0 they collapse to p1 and at u = 1
    // to p2, so the curve passes through its control points.
    const glm::vec3 a1 = ((t1 - t) * p0 + (t - t0) * p1) / (t1 - t0);
    const glm::vec3 a2 = ((t2 - t) * p1 + (t - t1) * p2) / (t2 - t1);
    const glm::vec3 a3 = ((t3 - t) * p2 + (t - t2) * p3) / (t3 - t2);
    const glm::vec3 b1 = ((t2 - t) * a1 + (t - t0) * a2) / (t2 - t0);
    const glm::vec3 b2 = ((t3 - t) * a2 + (t - t1) * a3) / (t3 - t1);
    return ((t2 - t) * b1 + (t - t1) * b2) / (t2 - t1);
}

std::vector<glm::vec3> sample_smooth_path(const SceneSpline& spline, float spacing) {
    const std::vector<glm::vec3>& P = spline.pts;
    const int n = int(P.size());
    std::vector<glm::vec3> out;
    if (n < 2) return out;
    const bool closed = spline.closed && n >= 3;
    // Supplies the neighbours beyond the ends. A closed spline wraps, so -1 is the last point; an
    // open one mirrors, so points at 0 and 4 get a neighbour at -4.
    auto at = [&](int i) -> glm::vec3 {
        if (closed) return P[size_t(((i % n) + n) % n)];
        if (i < 0) return 2.0f * P[0] - P[1];
        if (i >= n) return 2.0f * P[size_t(n - 1)] - P[size_t(n - 2)];
        return P[size_t(i)];
    };
    const int spans = closed ? n : n - 1;
    for (int j = 0; j < spans; ++j) {
        const glm::vec3 a = at(j), b = at(j + 1);
        const int m = int(std::clamp(std::ceil(glm::distance(a, b) / spacing), 8.0f, 400.0f));
        // The span's end is left out because the next span begins there; the last one is added
        // after the loop.
        for (int q = 0; q < m; ++q) out.push_back(catmull_rom_point(at(j - 1), a, b, at(j + 2), float(q) / float(m)));
    }
    out.push_back(closed ? P[0] : P[size_t(n - 1)]);
    return out;
}

namespace {

// Where a straight run ends and a corner's arc begins and ends.
struct CornerFillet {
    bool hasArc = false;
    // Without an arc both stay on the control point, and the straight runs meet there.
    glm::vec3 pIn{0.0f};
    glm::vec3 pOut{0.0f};
    glm::vec3 centre{0.0f};
    float radius = 0.0f;
    float angle = 0.0f;
    glm::vec3 dirIn{0.0f};
    // Unit vector at right angles to dirIn, towards the side the path turns to; it points from pIn
    // to the centre.
    glm::vec3 dirPerp{0.0f};
};

}  // namespace

std::vector<glm::vec3> sample_straight_path(const SceneSpline& spline, float spacing) {
    const std::vector<glm::vec3>& P = spline.pts;
    const int n = int(P.size());
    std::vector<glm::vec3> out;
    if (n < 2) return out;
    const bool closed = spline.closed && n >= 3;
    std::vector<CornerFillet> f(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) f[size_t(i)].pIn = f[size_t(i)].pOut = P[size_t(i)];
    if (spline.corner > 0.0f) {
        // The ends of an open spline have only one neighbour and cannot be rounded.
        for (int i = closed ? 0 : 1; i < (closed ? n : n - 1); ++i) {
            const glm::vec3 prev = P[size_t((i - 1 + n) % n)], next = P[size_t((i + 1) % n)];
            const glm::vec3 a = P[size_t(i)] - prev, b = next - P[size_t(i)];
            const float la = glm::length(a), lb = glm::length(b);
            if (la < 1e-6f || lb < 1e-6f) continue;
            CornerFillet& c = f[size_t(i)];
            const glm::vec3 din = a / la, db = b / lb;
            const float cosine = std::clamp(glm::dot(din, db), -1.0f, 1.0f);
            const float theta = std::acos(cosine);
            // Nearly straight on or straight back: the half-angle tangent is close to zero or
            // enormous, so the corner stays sharp.
            if (theta < 0.001f || theta > 3.13f) continue;
            const float half_tan = std::tan(theta / 2.0f);
            // The distance cut from both legs. Half a leg is the limit, so arcs at its two ends
            // cannot overlap. A right angle with corner 1 cuts 1, but with legs of 1.2 it cuts 0.6
            // and the radius shrinks to 0.6.
            const float d = std::min({spline.corner * half_tan, la / 2.0f, lb / 2.0f});
            c.dirIn = din;
            c.radius = d / half_tan;
            c.angle = theta;
            c.dirPerp = glm::normalize(db - cosine * din);
            c.pIn = P[size_t(i)] - d * din;
            c.pOut = P[size_t(i)] + d * db;
            c.centre = c.pIn + c.radius * c.dirPerp;
            c.hasArc = true;
        }
    }
    const int spans = closed ? n : n - 1;
    for (int j = 0; j < spans; ++j) {
        const CornerFillet& a = f[size_t(j)];
        const CornerFillet& b = f[size_t((j + 1) % n)];
        // Each span draws the arc at its start and then the straight run, so a closed path with a
        // rounded first corner begins at that arc's pIn, before the first control point.
        if (a.hasArc) {
            const int m = int(std::clamp(std::ceil(a.angle * a.radius / spacing), 6.0f, 200.0f));
            for (int q = 0; q < m; ++q) {
                const float phi = float(q) * a.angle / float(m);
                // At phi = 0 this is pIn, and at the full angle it would be pOut, which the
                // straight run supplies.
                out.push_back(a.centre + a.radius * (std::sin(phi) * a.dirIn - std::cos(phi) * a.dirPerp));
            }
        }
        const int m = int(std::clamp(std::ceil(glm::distance(a.pOut, b.pIn) / spacing), 1.0f, 2000.0f));
        for (int q = 0; q < m; ++q) out.push_back(a.pOut + (float(q) / float(m)) * (b.pIn - a.pOut));
    }
    out.push_back(closed ? out.front() : P[size_t(n - 1)]);
    return out;
}

std::vector<glm::vec3> sample_arc_path(const SceneSpline& spline, float spacing) {
    std::vector<glm::vec3> out;
    // Written as a negation so that a NaN radius is rejected too.
    if (spline.pts.empty() || !(spline.radius > 0.0f)) return out;
    const glm::vec3 c = spline.pts[0];
    const glm::vec3 n = normalize_or(spline.normal, {0.0f, 0.0f, 1.0f});
    // The cross product vanishes for an upright normal, so near vertical the x axis is used and
    // then made perpendicular. For a normal of +z, angles run from +x towards +y.
    glm::vec3 u = std::fabs(n.z) < 0.9f ? glm::normalize(glm::cross(glm::vec3(0, 0, 1), n)) : glm::vec3(1, 0, 0);
    u = glm::normalize(u - glm::dot(u, n) * n);
    const glm::vec3 v = glm::cross(n, u);
    const float sweep = std::clamp(spline.sweepDeg, 1.0f, 360.0f) * kPi / 180.0f;
    const float start = spline.startDeg * kPi / 180.0f;
    const int count = int(std::clamp(std::ceil(spline.radius * sweep / spacing), 24.0f, 2000.0f));
    // Both ends are included, so a full turn repeats its first point as a closed path requires.
    for (int i = 0; i <= count; ++i) {
        const float t = start + float(i) * sweep / float(count);
        out.push_back(c + spline.radius * (u * std::cos(t) + v * std::sin(t)));
    }
    return out;
}

void finish_path_samples(SplinePath& path) {
    std::vector<PathSample>& s = path.samples;
    if (!s.empty()) {
        // Compacts in place, comparing with the last sample kept rather than the previous one, so
        // a run of tiny steps cannot slip through whole.
        size_t kept = 1;
        for (size_t i = 1; i < s.size(); ++i)
            if (glm::distance(s[i].pos, s[kept - 1].pos) > 1e-6f) s[kept++] = s[i];
        s.resize(kept);
    }
    path.length = 0.0f;
    if (s.size() < 2) return;
    s[0].s = 0.0f;
    for (size_t i = 1; i < s.size(); ++i) s[i].s = s[i - 1].s + glm::distance(s[i].pos, s[i - 1].pos);
    path.length = s.back().s;
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        // Tangents come from the neighbours on both sides. On a closed path the last sample equals
        // the first, so the neighbour across the seam is the second last or the second; open ends
        // use themselves.
        const glm::vec3 prev = i > 0 ? s[i - 1].pos : (path.closed ? s[n - 2].pos : s[0].pos);
        const glm::vec3 next = i + 1 < n ? s[i + 1].pos : (path.closed ? s[1].pos : s[i].pos);
        const glm::vec3 d = next - prev;
        const float len = glm::length(d);
        if (len > 1e-9f)
            s[i].tangent = d / len;
        else
            s[i].tangent = i > 0 ? s[i - 1].tangent : glm::vec3(1.0f, 0.0f, 0.0f);
    }
}

void point_at_path_distance(const SplinePath& path, float d, glm::vec3& pos, glm::vec3& tangent) {
    const std::vector<PathSample>& s = path.samples;
    if (s.empty()) {
        pos = glm::vec3(0.0f);
        tangent = glm::vec3(1.0f, 0.0f, 0.0f);
        return;
    }
    if (s.size() == 1 || !(path.length > 0.0f)) {
        pos = s[0].pos;
        tangent = s[0].tangent;
        return;
    }
    if (path.closed) {
        // fmod keeps the sign, hence the correction: on a length of 10, 12 becomes 2 and -1
        // becomes 9.
        d = std::fmod(d, path.length);
        if (d < 0.0f) d += path.length;
    } else {
        d = std::clamp(d, 0.0f, path.length);
    }
    const auto it = std::lower_bound(s.begin(), s.end(), d, [](const PathSample& a, float v) { return a.s < v; });
    // Distance 0 finds sample 0, which has no predecessor; the clamp makes it the start of the
    // first segment.
    const size_t k = std::clamp<size_t>(size_t(it - s.begin()), 1, s.size() - 1);
    const float span = s[k].s - s[k - 1].s;
    const float u = span > 0.0f ? (d - s[k - 1].s) / span : 0.0f;
    pos = glm::mix(s[k - 1].pos, s[k].pos, u);
    tangent = normalize_or(glm::mix(s[k - 1].tangent, s[k].tangent, u), s[k].tangent);
}

// Columns are the tangent, a level side vector to its left, and their cross product, which points
// up on a level path.
glm::mat3 path_frame_at(const SplinePath& path, float s) {
    glm::vec3 pos, t;
    point_at_path_distance(path, s, pos, t);
    auto side_of = [](const glm::vec3& tangent) { return glm::vec3(-tangent.y, tangent.x, 0.0f); };
    glm::vec3 side = side_of(t);
    if (glm::length(side) < 0.001f) {
        side = glm::vec3(0.0f, 1.0f, 0.0f);
        const float reach = std::max(0.001f, path.length);
        // A vertical tangent has no level side, so one is borrowed from 5% and then 20% of the
        // length ahead or behind, which keeps the frame in line with the nearby path.
        for (const float f : {0.05f, -0.05f, 0.2f, -0.2f}) {
            glm::vec3 p, probe;
            point_at_path_distance(path, s + reach * f, p, probe);
            if (glm::length(side_of(probe)) >= 0.001f) {
                side = side_of(probe);
                break;
            }
        }
    }
    side -= glm::dot(side, t) * t;
    side = normalize_or(side, {0.0f, 1.0f, 0.0f});
    return glm::mat3(t, side, glm::cross(t, side));
}

float nearest_path_distance(const SplinePath& path, const glm::vec3& p, float* distance) {
    const std::vector<PathSample>& s = path.samples;
    if (s.size() < 2) {
        if (distance) *distance = 1e30f;
        return 0.0f;
    }
    float best = 1e30f, best_s = 0.0f;
    for (size_t i = 1; i < s.size(); ++i) {
        const glm::vec3 a = s[i - 1].pos, ab = s[i].pos - a;
        const float len2 = glm::dot(ab, ab);
        // Clamped to the segment, so a point beyond its end measures to the end itself.
        const float w = len2 > 0.0f ? std::clamp(glm::dot(p - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
        const float dist = glm::distance(a + w * ab, p);
        // On a tie the earlier segment wins, so the seam of a closed path reports 0 and not the
        // full length.
        if (dist < best) {
            best = dist;
            best_s = s[i - 1].s + w * (s[i].s - s[i - 1].s);
        }
    }
    if (distance) *distance = best;
    return best_s;
}
