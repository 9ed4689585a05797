/*
 * Runs change detection on small synthetic clouds whose differences are known beforehand. A test
 * puts points into the scene store, hands over a reference with take_compare_reference, calls
 * compute_change_detection and then reads deviation_distances, the status text or the written
 * report. Inputs and results are globals, so the fixture resets the ones it uses before and after
 * a test. The mode and range have to be set before the computation, which reads them when it runs.
 */
#include "analysis/change_detection.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/cad_test_scene.h"
#include "analysis/deviation.h"

namespace {

namespace fs = std::filesystem;

struct ChangeDetection : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        reset();
    }
    void TearDown() override {
        reset();
        SceneTest::TearDown();
    }
    // Runs both before and after a test, so that no test depends on what another fixture left in
    // the globals or passes its own values on. It selects Height mode, so a test of 3D mode has to
    // set change_delta_mode itself.
    static void reset() {
        compare_reference_kind = 0;
        change_delta_mode = 1;
        reference_points.clear();
        reference_origin = glm::dvec3(0.0);
        reference_source_points = 0;
        reference_name.clear();
        reference_point_spacing = 0.0f;
        compare_auto_requested = compare_auto_pending = false;
        deviation_range_m = 0.5f;
        clear_deviation_colouring();
        value_colouring_from_deviation = false;
    }
    // A sloped surface z = 0.3 x, points 0.1 apart, shifted by lift.
    static std::vector<glm::vec3> slope(float lift = 0.0f) {
        std::vector<glm::vec3> p;
        // The x step is the outer loop, so point (i, j) lies at index 30 * i + j. Index 465 is
        // thus i = 15, j = 15, at x = 1.5, y = 1.5, z = 0.45 + lift.
        for (int i = 0; i < 30; ++i)
            for (int j = 0; j < 30; ++j) p.push_back({0.1f * i, 0.1f * j, 0.03f * i + lift});
        return p;
    }
    // The test's own name is part of the file name, so tests running side by side do not share a
    // file. A leftover of an earlier run is removed first; otherwise the checks that no file was
    // created could fail wrongly. Only the latest path is remembered for the clean-up.
    fs::path file(const std::string& name) {
        path = fs::temp_directory_path() /
               ("korvan_change_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                name);
        fs::remove(path);
        return path;
    }
    ~ChangeDetection() override {
        // With an error code the removal reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        if (!path.empty()) fs::remove(path, ec);
    }
    fs::path path;
};

std::string read_text(const fs::path& p) {
    // Binary mode keeps the line ends as written, since the expected texts contain them.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(ChangeDetection, TakingAReferenceKeepsItsFrameAndAsksForTheComparison) {
    take_compare_reference(slope(), glm::dvec3(5.0, 0.0, 0.0), 2000, "/data/scans/before.ply");
    EXPECT_EQ(reference_points.size(), 900u);
    EXPECT_EQ(reference_name, "before.ply");
    EXPECT_EQ(reference_source_points, 2000u);
    // The neighbour up the slope is sqrt(0.1^2 + 0.03^2) = 0.1044 away and the one along y 0.1;
    // the tolerance admits either as the median.
    EXPECT_NEAR(reference_point_spacing, 0.1044f, 0.01f);
    EXPECT_EQ(toast_text, "Reference loaded: before.ply");
    EXPECT_FALSE(compare_auto_pending);
    compare_auto_requested = true;
    take_compare_reference(slope(), glm::dvec3(0.0), 900, "before.ply");
    EXPECT_TRUE(compare_auto_pending);
    EXPECT_FALSE(compute_change_detection());  // no scene points yet
    EXPECT_FALSE(compare_auto_pending);
}

TEST_F(ChangeDetection, HeightModeReadsZeroOnTheSameSlopedScan) {
    put_points(slope());
    take_compare_reference(slope(), glm::dvec3(0.0), 900, "same.ply");
    ASSERT_TRUE(compute_change_detection());
    ASSERT_EQ(deviation_distances.size(), 900u);
    for (size_t i = 0; i < 900; ++i) {
        ASSERT_FALSE(std::isnan(deviation_distances[i])) << i;
        // One step along x changes the height by 0.03, so a match with the wrong part of the slope
        // would miss this bound by far.
        EXPECT_NEAR(deviation_distances[i], 0.0f, 1e-4f) << i;
    }
    EXPECT_TRUE(value_colouring_active);
    EXPECT_FALSE(value_colouring_from_deviation);
    EXPECT_EQ(toast_text, "Heatmap computed");
}

TEST_F(ChangeDetection, OriginsAreMatchedByTheirDifference) {
    // The scene's frame sits 100 m east of the reference's: the same ground
    // raised by 0.2 reads +0.2 in Height mode.
    scene_origin = glm::dvec3(100.0, 0.0, 0.0);
    std::vector<glm::vec3> scene = slope(0.2f);
    // The offset is reference_origin - scene_origin = -100, and subtracting it adds 100 again:
    // scene x = -98.5 is looked up at reference x = 1.5.
    for (glm::vec3& p : scene) p.x -= 100.0f;
    put_points(scene);
    take_compare_reference(slope(), glm::dvec3(0.0), 900, "before.ply");
    ASSERT_TRUE(compute_change_detection());
    // The point in the middle of the slope, with reference points on all sides of it.
    EXPECT_NEAR(deviation_distances[465], 0.2f, 1e-3f);
}

TEST_F(ChangeDetection, ThreeDModeIsTheNearestDistanceSignedByHeight) {
    std::vector<glm::vec3> reference{{0, 0, 0}, {1, 0, 0}};
    // The first point is 0.05 above its neighbour and the second 0.03 below, so the distances are
    // equal to the height offsets and only the sign differs. The third is far from both reference
    // points.
    put_points({{0, 0, 0.05f}, {1, 0, -0.03f}, {9, 9, 9}});
    take_compare_reference(reference, glm::dvec3(0.0), 2, "two.ply");
    change_delta_mode = 0;
    ASSERT_TRUE(compute_change_detection());
    EXPECT_NEAR(deviation_distances[0], 0.05f, 1e-6f);
    EXPECT_NEAR(deviation_distances[1], -0.03f, 1e-6f);
    EXPECT_TRUE(std::isnan(deviation_distances[2]));  // nothing in its 27 cells
}

TEST_F(ChangeDetection, ReportSumsUpTheChangeValues) {
    put_points(slope(0.1f));
    take_compare_reference(slope(), glm::dvec3(0.0), 900, "before.ply");
    ASSERT_TRUE(compute_change_detection());
    const fs::path p = file("delta.txt");
    ASSERT_TRUE(write_delta_report(p.string()));
    EXPECT_EQ(toast_text, "Delta report saved");
    const std::string text = read_text(p);
    // Searching backwards from position 0 can match only at the very start. The text stops before
    // the time, which changes from run to run.
    EXPECT_EQ(text.rfind("KORVAN Change Detection Report\nGenerated:  ", 0), 0u);
    EXPECT_NE(text.find("Reference:  before.ply\n"), std::string::npos);
    EXPECT_NE(text.find("Scene origin:     0.000, 0.000, 0.000\n"), std::string::npos);
    EXPECT_NE(text.find("Delta mode: height (vertical column)\nRange:      +/- 0.5 m\n\n"), std::string::npos);
    // The expected text ends within the number, so further digits of the mean may follow.
    EXPECT_NE(text.find("Points compared:   900 / 900\nNo-neighbour pts:  0\nMean delta:        0.1"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Beyond +/- range:  0  (0 %)\nCalibration scale: 1\n"), std::string::npos) << text;
}

TEST_F(ChangeDetection, NoReportOfDeviationValuesOrOfNoValueAtAll) {
    put_points(slope());
    take_compare_reference(slope(), glm::dvec3(0.0), 900, "before.ply");
    ASSERT_TRUE(compute_change_detection());
    value_colouring_from_deviation = true;  // a deviation run coloured the scan since
    EXPECT_FALSE(delta_report_available());
    const fs::path p = file("none.txt");
    EXPECT_FALSE(write_delta_report(p.string()));
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(toast_text, "Error: could not write delta report");

    value_colouring_from_deviation = false;
    // The colours count as change detection again here, so this refusal comes from the values
    // alone: all are NaN and there is nothing to sum up.
    deviation_distances.assign(deviation_distances.size(), NAN);
    EXPECT_FALSE(write_delta_report(p.string()));
    EXPECT_FALSE(fs::exists(p));
}

}  // namespace
