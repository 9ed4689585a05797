// Geo Align's solve over the control-point table and the accuracy report.
#include "survey/accuracy_report.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

// Splits on CR LF and drops the terminators. Text that ends in CR LF gives no extra empty entry,
// because the position then equals the size. A tail without a terminator fails the expectation and
// stops the loop, since adding 2 to npos would wrap round to the start of the text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
        if (end == std::string::npos) break;
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// Three UTM points: model x -> GIS scale 2, a quarter turn, near (500000, 4000000).
CalibrationState three_utm_points() {
    // The default state already has three rows, all enabled with weight 1, so setting the points
    // is enough to make them count.
    CalibrationState cal;
    const glm::vec3 model[3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 1}};
    // The fractions .75, .5 and .25 are exact in binary, so the origin and translation checks are
    // not blurred by rounding of the inputs.
    const double base[3] = {500123.75, 4000456.5, 100.25};
    for (int i = 0; i < 3; ++i) {
        ControlPoint& cp = cal.control_points[size_t(i)];
        cp.model = model[i];
        cp.set = true;
        // Scale 2 with a quarter turn about Z sends (x, y, z) to (-2y, 2x, 2z): the second point
        // (10, 0, 0) moves to (0, 20, 0) and the third (0, 10, 1) to (-20, 0, 2).
        const glm::vec3 g(-2.0f * model[i].y, 2.0f * model[i].x, 2.0f * model[i].z);
        for (int c = 0; c < 3; ++c) cp.projected[c] = base[c] + g[c];
    }
    return cal;
}

}  // namespace

TEST(GeoAlignSolve, OriginFitAndResiduals) {
    CalibrationState cal = three_utm_points();
    const GeoAlignSolve s = solve_geo_align(cal, glm::dvec3(0.0), glm::vec3(0, 0, 1));
    // The floor of the first point, which is the first set and enabled slot longer than 10000.
    EXPECT_EQ(s.origin, glm::dvec3(500123.0, 4000456.0, 100.0));
    ASSERT_TRUE(s.fit.valid);
    EXPECT_EQ(s.n, 3);
    EXPECT_EQ(s.k, 3);
    EXPECT_NEAR(s.fit.scale, 2.0f, 1e-4f);
    // The first model point is the zero vector, so the translation is that point's reduced
    // position: 500123.75 - 500123 = 0.75.
    EXPECT_NEAR(s.fit.translation.x, 0.75f, 1e-3f);
    EXPECT_LT(s.rms_3d, 1e-3f);
    // A non-zero scene origin is kept; small site coordinates keep zero.
    EXPECT_EQ(solve_geo_align(cal, glm::dvec3(1, 2, 3), glm::vec3(0, 0, 1)).origin, glm::dvec3(1, 2, 3));
    CalibrationState site = cal;
    // Each slot becomes (1, 1, 1), about 1.73 long and far below the 10000 limit. The three
    // surveyed points now coincide, so nothing but the origin is checked on this state.
    for (ControlPoint& cp : site.control_points) cp.projected[0] = cp.projected[1] = cp.projected[2] = 1.0;
    EXPECT_EQ(solve_geo_align(site, glm::dvec3(0.0), glm::vec3(0, 0, 1)).origin, glm::dvec3(0.0));
    // One disabled: n = 2, no fit without the level solve; with it, the
    // disabled point keeps a residual but is not counted.
    cal.control_points[2].enabled = false;
    EXPECT_FALSE(solve_geo_align(cal, glm::dvec3(0.0), glm::vec3(0, 0, 1)).fit.valid);
    cal.level_solve = true;
    const GeoAlignSolve two = solve_geo_align(cal, glm::dvec3(0.0), glm::vec3(0, 0, 1));
    ASSERT_TRUE(two.fit.valid);
    EXPECT_EQ(two.n, 2);
    EXPECT_EQ(two.k, 2);
    EXPECT_TRUE(two.has_residual[2]);
}

TEST(AccuracyReport, LinesOfThreeUtmPoints) {
    CalibrationState cal = three_utm_points();
    // The points fit exactly, so uneven weights change the printed columns but leave the scale at
    // 2 and the residuals near zero.
    cal.control_points[1].weight = 2.5f;
    cal.height_weight = 0.5f;
    const GeoAlignSolve s = solve_geo_align(cal, glm::dvec3(0.0), glm::vec3(0, 0, 1));
    const std::string text = accuracy_report_text(cal, s, "2026-12-27 08:30:00", "site.ply", 32633);
    const std::vector<std::string> l = lines_of(text);
    // Five heading lines, a blank, the table title and column heads, three rows, a blank, two
    // residual lines, a blank, the transform title, the scale, three rotation rows and the
    // translation make 21.
    ASSERT_EQ(l.size(), 21u);
    EXPECT_EQ(l[0], "KORVAN Georeferencing Accuracy Report");
    EXPECT_EQ(l[1], "Generated: 2026-12-27 08:30:00");
    EXPECT_EQ(l[2], "Source:    site.ply");
    EXPECT_EQ(l[3], "CRS:       EPSG:32633");
    EXPECT_EQ(l[4], "Height weight: 0.5");
    EXPECT_EQ(l[5], "");
    EXPECT_EQ(l[6], "Control points:");
    EXPECT_EQ(l[7], "  #  use  wgt   model X/Y/Z                GIS E/N/H                       dE       dN       dH"
                    "       3D (m)");
    const std::string first = "  1  yes  1.0  (    0.000,    0.000,    0.000)  (  500123.750, 4000456.500,  100.250)";
    EXPECT_EQ(l[8].substr(0, first.size()), first);
    // The prefix stops inside the padding of the model x column, where 10.000 is right-aligned to
    // nine characters.
    EXPECT_EQ(l[9].substr(0, 19), "  2  yes  2.5  (   ");
    EXPECT_EQ(l[11], "");
    EXPECT_EQ(l[12], "Residuals over 3 enabled points:");
    EXPECT_EQ(l[13].substr(0, 18), "  RMS 3D: 0.0000 m");
    EXPECT_EQ(l[15], "Similarity transform (GIS = scale * R * model + t):");
    EXPECT_EQ(l[16], "  scale: 2.000000");
    EXPECT_EQ(l[17].substr(0, 9), "  R[0]:  ");
    // t is relative to the floored origin (500123, 4000456, 100).
    EXPECT_EQ(l[19].substr(0, 9), "  R[2]:  ");
    // The turn is about Z, so the last row of the rotation ends in 1.
    EXPECT_EQ(l[19].substr(l[19].size() - 9), "+1.000000");
    EXPECT_EQ(l[20], "  t:           +0.750       +0.500       +0.250");

    cal.control_points[2].enabled = false;
    cal.level_solve = true;
    const std::string no = accuracy_report_text(cal, solve_geo_align(cal, glm::dvec3(0.0), glm::vec3(0, 0, 1)),
                                                "x", "", 0);
    EXPECT_NE(no.find("CRS:       local / not set\r\n"), std::string::npos);
    // "no" is padded to three characters, hence three spaces before the weight. The disabled row
    // is still listed although the RMS line counts two points.
    EXPECT_NE(no.find("  3  no   1.0"), std::string::npos);
    EXPECT_NE(no.find("Residuals over 2 enabled points:"), std::string::npos);
}

// Covers a normal write, a path whose directory does not exist and a device that is always full.
// The 100 bytes for the full device can fit in the stream's buffer, so the error may appear only
// at the flush, which is why the writer checks more than fwrite.
TEST(AccuracyReport, WritesAreChecked) {
    const TempDir dir;
    const std::string path = (dir.path / "report.txt").string();
    ASSERT_TRUE(write_accuracy_report(path, "a\r\nb\r\n"));
    // Read in binary so that the CR LF pairs are compared byte for byte.
    std::ifstream in(path, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "a\r\nb\r\n");
    EXPECT_FALSE(write_accuracy_report((dir.path / "no/such/dir/report.txt").string(), "x"));
    // Opens but cannot be written: the failure must be seen.
    EXPECT_FALSE(write_accuracy_report("/dev/full", std::string(100, 'x')));
    // Ten characters of date, a space and eight of time.
    EXPECT_EQ(report_local_time().size(), 19u);
}
