#pragma once
// Stored measurements as the web page draws them: the picked points, the
// wireframe and faint fill of fitted circles and cylinders, and angle tags.
// Radii and lengths of a measurement are metres; the page is in scene units,
// so they are divided by max(1e-6, metres_per_unit).

#include <cstdint>
#include <string>

#include <glm/glm.hpp>

#include "scene/items.h"
#include "web/web_page.h"

// Measurement modes as stored.
enum : uint32_t {
    kMeasureDistance = 0, kMeasureAngle = 1, kMeasureArea = 2, kMeasureCircle = 3,
    kMeasureBox = 4, kMeasureCylinder = 5, kMeasureGap = 6, kMeasurePlane = 7
};

// One measurement's overlay, scaled by the scene's metres_per_unit; its
// label with the unit (measure_label_with_unit).
WebPageMeasure measure_to_page(const MeasResult& m);

// The stored label carries numbers only; the page names the unit: " m"
// after lengths (distance, gap, box, circle, cylinder), "2.000²" becomes
// "2.000 m²"; angles keep their degree signs, an empty label stays empty.
std::string measure_label_with_unit(const MeasResult& m);

// Appends the circle's segments to the lines and, with fill, one triangle
// per segment (centre, P0, P1). The normal need not be unit length.
void add_measure_circle(WebPageMeasure& out, const glm::vec3& centre, float radius, const glm::vec3& normal,
                        int segments, bool fill);

// Appends a 32-segment cylinder: rim segments at both ends, side and cap
// triangles. The axis is used as given.
void add_measure_cylinder(WebPageMeasure& out, const glm::vec3& centre, const glm::vec3& axis, float radius,
                          float length);
