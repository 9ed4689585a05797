/*
 * Turns one stored measurement into point lists: measure_to_page copies the label and points, then
 * adds a circle, a cylinder or angle tags as the mode asks. Two entries of lines make a segment
 * and three of fill a triangle, so whatever is appended must come in whole pairs and triples. The
 * two shape builders only append, and both take their frame from plane_axes. Metres are converted
 * in measure_to_page alone; the builders expect scene units.
 */
#include "web/page_measures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "scene/scene.h"

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

std::array<float, 3> arr(const glm::vec3& v) { return {v.x, v.y, v.z}; }

// A zero vector comes back unchanged, as dividing by its length would give NaN.
glm::vec3 unit(const glm::vec3& v) {
    const float len = glm::length(v);
    return len > 0.0f ? v / len : v;
}

// The axes u, w of the plane at right angles to n (n as given).
void plane_axes(const glm::vec3& n, glm::vec3& u, glm::vec3& w) {
    // A reference nearly parallel to n would make the cross product vanish, so X replaces Y once n
    // leans close to Y. The 0.9 limit presumes a unit n. For n = (0, 0, 1) the reference is Y, u
    // is (-1, 0, 0) and w is (0, -1, 0).
    const glm::vec3 reference = std::fabs(n.y) < 0.9f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
    u = unit(glm::cross(n, reference));
    w = glm::cross(n, u);
}

// Both vectors must have unit length. Rounding can push their dot product just past 1, where acos
// gives NaN, hence the clamp.
float angle_degrees(const glm::vec3& a, const glm::vec3& b) {
    return std::acos(std::clamp(glm::dot(a, b), -1.0f, 1.0f)) * 57.29578f;
}

// The angle between a and b seen in a plane (drop sets one axis to zero);
// 0 when either projection is shorter than 1e-6.
float projected_angle(glm::vec3 a, glm::vec3 b, int drop) {
    a[drop] = 0.0f;
    b[drop] = 0.0f;
    // An arm along the dropped axis has no direction left, and normalising it would give NaN.
    if (glm::length(a) < 1e-6f || glm::length(b) < 1e-6f) return 0.0f;
    return angle_degrees(glm::normalize(a), glm::normalize(b));
}

}  // namespace

void add_measure_circle(WebPageMeasure& out, const glm::vec3& centre, float radius, const glm::vec3& normal,
                        int segments, bool fill) {
    glm::vec3 u, w;
    plane_axes(unit(normal), u, w);
    auto at = [&](int k) {
        const float theta = kTwoPi * static_cast<float>(k) / static_cast<float>(segments);
        return centre + radius * (std::cos(theta) * u + std::sin(theta) * w);
    };
    for (int k = 0; k < segments; ++k) {
        // Each end point is computed by the same formula as the next segment's start, so
        // neighbouring segments meet exactly.
        const glm::vec3 p0 = at(k), p1 = at(k + 1);
        out.lines.push_back(arr(p0));
        out.lines.push_back(arr(p1));
        if (fill) {
            out.fill.push_back(arr(centre));
            out.fill.push_back(arr(p0));
            out.fill.push_back(arr(p1));
        }
    }
}

void add_measure_cylinder(WebPageMeasure& out, const glm::vec3& centre, const glm::vec3& axis, float radius,
                          float length) {
    // The axis must be of unit length, or the cylinder would be stretched along it.
    const glm::vec3 top = centre + axis * (length / 2.0f), bottom = centre - axis * (length / 2.0f);
    glm::vec3 u, w;
    plane_axes(axis, u, w);
    constexpr int kSegments = 32;
    for (int k = 0; k < kSegments; ++k) {
        const float t0 = kTwoPi * static_cast<float>(k) / kSegments, t1 = kTwoPi * static_cast<float>(k + 1) / kSegments;
        const glm::vec3 o0 = radius * (std::cos(t0) * u + std::sin(t0) * w);
        const glm::vec3 o1 = radius * (std::cos(t1) * u + std::sin(t1) * w);
        const glm::vec3 T0 = top + o0, T1 = top + o1, B0 = bottom + o0, B1 = bottom + o1;
        for (const glm::vec3& p : {T0, T1, B0, B1}) out.lines.push_back(arr(p));
        // Four triangles per segment: two for the side, then one for the top cap and one for the
        // bottom cap.
        for (const glm::vec3& p : {T0, T1, B1, T0, B1, B0, top, T0, T1, bottom, B0, B1}) out.fill.push_back(arr(p));
    }
}

std::string measure_label_with_unit(const MeasResult& m) {
    if (m.label.empty()) return m.label;
    switch (m.mode) {
        case kMeasureDistance:
        case kMeasureGap:
        case kMeasureBox:
        case kMeasureCircle:
        case kMeasureCylinder: return m.label + " m";
        case kMeasureArea: {
            // The sign is two bytes in UTF-8. It is cut off and put back behind the unit, so
            // "4.000²" becomes "4.000 m²"; a label without it gains one.
            const std::string squared = "\xc2\xb2";
            const bool has_sign = m.label.ends_with(squared);
            return (has_sign ? m.label.substr(0, m.label.size() - squared.size()) : m.label) + " m" + squared;
        }
        default: return m.label;
    }
}

WebPageMeasure measure_to_page(const MeasResult& m) {
    WebPageMeasure out;
    out.label = measure_label_with_unit(m);
    for (const glm::vec3& p : m.pts) out.pts.push_back(arr(p));
    out.closed = m.mode == kMeasureArea;
    // At 0.5 metres per unit a metre is 2 units. The lower bound keeps a scale of 0 from dividing
    // by zero.
    const float units_per_metre = 1.0f / std::max(1e-6f, metres_per_unit);

    if ((m.mode == kMeasureCircle || m.mode == kMeasureCylinder || m.mode == kMeasurePlane) && m.radius > 0.0f) {
        // For a cylinder this circle is the ring halfway along the axis, as it lies at the centre
        // and at right angles to the axis.
        const glm::vec3 normal = m.mode == kMeasureCylinder ? m.axis : m.normal;
        add_measure_circle(out, m.center, m.radius * units_per_metre, normal, 48, true);
        if (m.mode == kMeasureCylinder)
            add_measure_cylinder(out, m.center, unit(m.axis), m.radius * units_per_metre, m.value2 * units_per_metre);
    }

    const size_t n = m.pts.size();
    if ((m.mode == kMeasureDistance || m.mode == kMeasureAngle) && n >= 3) {
        // The end points have only one neighbour and so no angle. A straight run through a point
        // gives 180 degrees.
        for (size_t i = 1; i + 1 < n; ++i) {
            const glm::vec3 a = unit(m.pts[i - 1] - m.pts[i]), b = unit(m.pts[i + 1] - m.pts[i]);
            char text[96];
            // The plane angles are asked for by the axis they leave out: 1 (y) for xz, 2 (z) for
            // xy and 0 (x) for yz.
            if (m.mode == kMeasureDistance)
                std::snprintf(text, sizeof text, "%.1f\xc2\xb0", angle_degrees(a, b));
            else
                std::snprintf(text, sizeof text, "%.1f\xc2\xb0 [xz:%.0f xy:%.0f yz:%.0f]", angle_degrees(a, b),
                              projected_angle(a, b, 1), projected_angle(a, b, 2), projected_angle(a, b, 0));
            out.tags.push_back({text, arr(m.pts[i])});
        }
    }
    return out;
}
