// Measurement overlays of the web page.

#include "web/page_measures.h"

#include <gtest/gtest.h>

#include "scene/scene.h"

namespace {

// Radius, normal and axis keep their defaults, so a test that needs a fitted shape must set them
// itself.
MeasResult measure(uint32_t mode, std::vector<glm::vec3> pts) {
    MeasResult m;
    m.mode = mode;
    m.pts = std::move(pts);
    m.label = "L";
    return m;
}

}  // namespace

TEST(PageMeasures, OverlayTable) {
    struct Case {
        const char* name;
        MeasResult m;
        float metres_per_unit;
        // These count points and not shapes: two per line segment, three per triangle.
        size_t lines, fill, tags;
        bool closed;
    };
    MeasResult circle0 = measure(kMeasureCircle, {{0, 0, 0}});
    MeasResult cylinder = measure(kMeasureCylinder, {});
    cylinder.radius = 0.5f;
    cylinder.value2 = 2.0f;
    cylinder.axis = {0, 0, 3};  // normalised before the cylinder is built
    MeasResult plane = measure(kMeasurePlane, {{0, 0, 0}});
    plane.radius = 1.0f;
    plane.normal = {0, 1, 0};
    // The cylinder's sums come from 48 circle segments plus 32 for each of two rims, and 48 circle
    // triangles plus 4 for each of 32 side segments: 224 line points and 528 fill points.
    const std::vector<Case> cases = {
        {"circle of radius 0: label and points only", circle0, 1, 0, 0, 0, false},
        {"cylinder: 48-segment circle plus 64 rim segments and 128 triangles", cylinder, 1, (48 + 64) * 2,
         (48 + 128) * 3, 0, false},
        {"plane: the circle about its normal", plane, 1, 48 * 2, 48 * 3, 0, false},
        {"distance of 4 points: two tags", measure(kMeasureDistance, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}}), 1, 0,
         0, 2, false},
        {"distance of 2 points: nothing more", measure(kMeasureDistance, {{0, 0, 0}, {1, 0, 0}}), 1, 0, 0, 0, false},
        {"area: closed", measure(kMeasureArea, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}), 1, 0, 0, 0, true},
        {"box: label and points", measure(kMeasureBox, {{0, 0, 0}, {1, 1, 1}}), 1, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        metres_per_unit = c.metres_per_unit;
        const WebPageMeasure w = measure_to_page(c.m);
        EXPECT_EQ(w.pts.size(), c.m.pts.size());
        EXPECT_EQ(w.lines.size(), c.lines);
        EXPECT_EQ(w.fill.size(), c.fill);
        EXPECT_EQ(w.tags.size(), c.tags);
        EXPECT_EQ(w.closed, c.closed);
        // measure_to_page sets no colour, so this holds the default of WebPageMeasure in place.
        EXPECT_EQ(w.colour, (std::array<float, 3>{80.0f / 255.0f, 210.0f / 255.0f, 1.0f}));
    }
    // The scale is a global, so it is put back for the tests that follow.
    metres_per_unit = 1.0f;
}

// The labels as the measuring code writes them, numbers only, reach the page
// with their unit.
TEST(PageMeasures, LabelsNameTheirUnit) {
    struct Case {
        uint32_t mode;
        const char* label;
        const char* page;
    } cases[] = {
        {kMeasureDistance, "2.345", "2.345 m"},
        {kMeasureGap, "0.012", "0.012 m"},
        {kMeasureBox, "2.000 x 3.000", "2.000 x 3.000 m"},
        {kMeasureCircle, "r=1.000  d=2.000", "r=1.000  d=2.000 m"},
        {kMeasureCylinder, "r=0.500  h=2.000", "r=0.500  h=2.000 m"},
        {kMeasureArea, "4.000\xc2\xb2", "4.000 m\xc2\xb2"},
        {kMeasureAngle, "90.00\xc2\xb0", "90.00\xc2\xb0"},
        {kMeasurePlane, "", ""},
        {kMeasureDistance, "", ""},
    };
    for (const Case& c : cases) {
        // Two points stay below the three that angle tags need, so only the label differs from
        // case to case.
        MeasResult m = measure(c.mode, {{0, 0, 0}, {1, 0, 0}});
        m.label = c.label;
        EXPECT_EQ(measure_to_page(m).label, c.page) << c.mode << " " << c.label;
    }
}

TEST(PageMeasures, DistanceTagsSitAtTheInteriorPointsWithTheirAngle) {
    // At (1, 0, 0) the arms run along -X and +Y, whose dot product is 0, hence 90.0. Four points
    // have two interior ones, so two tags.
    const WebPageMeasure w = measure_to_page(measure(kMeasureDistance, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}}));
    ASSERT_EQ(w.tags.size(), 2u);
    EXPECT_EQ(w.tags[0].text, "90.0\xc2\xb0");
    EXPECT_EQ(w.tags[0].pos, (std::array<float, 3>{1, 0, 0}));
    EXPECT_EQ(w.tags[1].pos, (std::array<float, 3>{1, 1, 0}));
}

TEST(PageMeasures, AngleTagsGiveThePlaneAnglesAndZeroForAVanishedProjection) {
    struct Case {
        std::vector<glm::vec3> pts;
        std::string text;
    };
    // A plane angle of 0 has two causes. In the first case the Y arm vanishes in xz and the X arm
    // in yz. In the last case xy is a true 0, because both arms project onto +X, while yz is 0
    // because the second arm vanishes.
    const std::vector<Case> cases = {
        {{{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}, "90.0\xc2\xb0 [xz:0 xy:90 yz:0]"},
        // Both arms along Z: their XY projections vanish.
        {{{0, 0, 1}, {0, 0, 0}, {0, 0, -1}}, "180.0\xc2\xb0 [xz:180 xy:0 yz:180]"},
        {{{1, 0, 1}, {0, 0, 0}, {1, 0, 0}}, "45.0\xc2\xb0 [xz:45 xy:0 yz:0]"},
    };
    for (const Case& c : cases) {
        const WebPageMeasure w = measure_to_page(measure(kMeasureAngle, c.pts));
        ASSERT_EQ(w.tags.size(), 1u);
        EXPECT_EQ(w.tags[0].text, c.text);
    }
}

TEST(PageMeasures, RadiiInMetresBecomeSceneUnitsAndCirclesLieInTheirPlane) {
    metres_per_unit = 0.5f;  // a metre is two units
    MeasResult m = measure(kMeasureCircle, {{1, 1, 1}});
    m.center = {1, 1, 1};
    m.radius = 1.0f;
    // Not of unit length on purpose: the factor 5 must not reach the radius.
    m.normal = {0, 0, 5};
    const WebPageMeasure w = measure_to_page(m);
    // Put back before the first ASSERT, which would leave the test at once and pass the changed
    // scale on to the next one.
    metres_per_unit = 1.0f;
    ASSERT_EQ(w.lines.size(), 96u);
    // With the normal along Z every point keeps the centre's z of 1, and a radius of 1 metre at
    // half a metre per unit is 2 units.
    for (const auto& p : w.lines) {
        EXPECT_NEAR(p[2], 1.0f, 1e-5f);
        EXPECT_NEAR(std::hypot(p[0] - 1.0f, p[1] - 1.0f), 2.0f, 1e-5f);
    }
    // Entry 1 ends the first segment and entry 2 starts the second. They must be equal to the bit,
    // not just close.
    EXPECT_EQ(w.lines[1], w.lines[2]) << "segments join end to start";
}

TEST(PageMeasures, CylinderRimsSitAtBothEnds) {
    WebPageMeasure w;
    // Called directly, so the sizes are scene units and no scale applies. A length of 4 puts the
    // rims at z = 2 and z = -2.
    add_measure_cylinder(w, {0, 0, 0}, {0, 0, 1}, 1.0f, 4.0f);
    ASSERT_EQ(w.lines.size(), 128u);
    // Each step writes the top rim's pair first and then the bottom rim's, so entry 0 is on top
    // and entry 2 at the bottom.
    EXPECT_NEAR(w.lines[0][2], 2.0f, 1e-6f);
    EXPECT_NEAR(w.lines[2][2], -2.0f, 1e-6f);
    ASSERT_EQ(w.fill.size(), 32u * 12u);
    // The two side triangles take entries 0 to 5, so the top cap's centre is entry 6.
    EXPECT_EQ(w.fill[6], (std::array<float, 3>{0, 0, 2})) << "top cap fans from the top centre";
}
