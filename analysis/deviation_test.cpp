/*
 * Runs the scan-to-CAD comparison on small scenes of boxes and a few points, and checks the result
 * globals, the status message, the log line and the CSV report. A test fills scene_models and the
 * point store, changes settings, calls run_deviation_check and reads the globals; the report tests
 * then call write_deviation_report_csv, which works from those same globals. Settings and results
 * outlive a test, so the fixture resets them on both sides of it. Where a distance has to sit
 * exactly on a limit, the coordinates are binary fractions such as 0.375, which floats hold
 * without rounding.
 */
#include "analysis/deviation.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/cad_test_scene.h"

namespace {

namespace fs = std::filesystem;

struct DeviationRun : SceneTest {
    // The reset runs after the base SetUp and again before the base TearDown, so settings made by
    // one test do not reach the next, whichever fixture that one uses.
    void SetUp() override {
        SceneTest::SetUp();
        reset_settings();
    }
    void TearDown() override {
        reset_settings();
        SceneTest::TearDown();
    }
    // Puts back the defaults stated in the header. clear_deviation_colouring drops the three
    // per-point vectors and value_colouring_active, while the stats, the part rows and
    // value_colouring_from_deviation are reset here by hand.
    static void reset_settings() {
        deviation_range_m = 0.5f;
        deviation_tolerance_m = 0.005f;
        deviation_model_index = -1;
        deviation_unsigned = false;
        deviation_stats = DeviationStats{};
        deviation_part_rows.clear();
        clear_deviation_colouring();
        value_colouring_from_deviation = false;
    }
    // The unit box at the origin, and points straight above its centre and
    // inside it: 0.25 above (at the tolerance), 0.5 above (at the range),
    // 0.375 above, 0.25 inside and 0.375 inside.
    static void boundary_scene() {
        scene_models.push_back(cad_model({box_at(glm::vec3(0.0f))}, "model"));
        // The top face lies at z = 0.5, so the signed distance is z - 0.5: 0.75 gives 0.25 and
        // 0.125 gives -0.375. The inside points are still nearest to the top, since the sides are
        // 0.5 away and the bottom at least 0.625.
        put_points({{0.0f, 0.0f, 0.75f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.875f}, {0.0f, 0.0f, 0.25f},
                    {0.0f, 0.0f, 0.125f}});
        deviation_tolerance_m = 0.25f;
        deviation_range_m = 0.5f;
    }
    // Empty until temp_dir is called; the destructor removes a folder only when this is set.
    fs::path dir;
    // The folder name is made of the test seed and the test name, so a later run with the same
    // seed gets the same path. Old contents are therefore removed first, and a second call within
    // one test would empty the folder again.
    fs::path temp_dir() {
        dir = fs::temp_directory_path() / ("korvan_deviation_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                           "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        return dir;
    }
    ~DeviationRun() override {
        // The error_code overload reports a failed removal through ec; an exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

// Binary mode keeps line breaks as they were written, so the report can be compared byte for byte.
// A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(DeviationRun, AtTheToleranceIsWithinItAndAtTheRangeIsNotCompared) {
    boundary_scene();
    ASSERT_TRUE(run_deviation_check());
    ASSERT_EQ(deviation_distances.size(), 5u);
    const float expected[] = {0.25f, NAN, 0.375f, -0.25f, -0.375f};
    for (size_t i = 0; i < 5; ++i) {
        // NaN is unequal even to itself, so the out-of-range point needs its own branch. It must
        // also have no nearest model or part, although the box is exactly 0.5 away.
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(deviation_distances[i])) << i;
            EXPECT_EQ(deviation_point_model[i], -1) << i;
            EXPECT_EQ(deviation_point_part[i], -1) << i;
        } else {
            EXPECT_FLOAT_EQ(deviation_distances[i], expected[i]) << i;
            EXPECT_EQ(deviation_point_model[i], 0) << i;
            EXPECT_EQ(deviation_point_part[i], 0) << i;
        }
    }
    const DeviationStats& s = deviation_stats;
    EXPECT_EQ(s.points_total, 5);
    EXPECT_EQ(s.points_compared, 4);
    EXPECT_EQ(s.in_tolerance, 2);
    EXPECT_EQ(s.above, 1);
    EXPECT_EQ(s.below, 1);
    // 0.25 + 0.375 - 0.25 - 0.375 cancels exactly, so no tolerance is needed here.
    EXPECT_DOUBLE_EQ(s.mean_m, 0.0);
    // Squares of the four compared distances: two of 0.0625 and two of 0.140625 give 0.40625,
    // divided by 4 is 0.1015625, with root 0.318689. The divisor is the compared count, not the
    // total of 5.
    EXPECT_NEAR(s.rms_m, std::sqrt((2 * 0.0625 + 2 * 0.140625) / 4.0), 1e-9);
    EXPECT_FLOAT_EQ(s.min_m, -0.375f);
    EXPECT_FLOAT_EQ(s.max_m, 0.375f);
    ASSERT_EQ(deviation_part_rows.size(), 1u);
    const DeviationPartRow& row = deviation_part_rows[0];
    EXPECT_EQ(row.model, 0);
    EXPECT_EQ(row.part, 0);
    EXPECT_EQ(row.name, "part 0");
    EXPECT_EQ(row.points, 4);
    EXPECT_EQ(row.in_tolerance, 2);
    EXPECT_FLOAT_EQ(row.max_abs_m, 0.375f);
    EXPECT_TRUE(value_colouring_active);
    EXPECT_TRUE(value_colouring_from_deviation);
    EXPECT_EQ(toast_text, "Deviation computed");
}

TEST_F(DeviationRun, KeepsDistancesInSceneUnitsAndReportsMetres) {
    scene_models.push_back(cad_model({box_at(glm::vec3(0.0f))}, "model"));
    put_points({{0.0f, 0.0f, 0.625f}, {0.0f, 0.0f, 0.875f}});
    metres_per_unit = 2.0f;
    deviation_range_m = 0.5f;       // 0.25 units: the second point is out of range
    deviation_tolerance_m = 0.25f;  // 0.125 units: the first is exactly at it
    ASSERT_TRUE(run_deviation_check());
    // The per-point value stays in scene units, 0.625 - 0.5 = 0.125, while the statistics below
    // are scaled: 0.125 x 2 = 0.25 m. The tolerance comparison still has to come out as exactly
    // equal.
    EXPECT_FLOAT_EQ(deviation_distances[0], 0.125f);
    EXPECT_TRUE(std::isnan(deviation_distances[1]));
    EXPECT_EQ(deviation_stats.points_compared, 1);
    EXPECT_EQ(deviation_stats.in_tolerance, 1);
    EXPECT_FLOAT_EQ(deviation_stats.max_m, 0.25f);
    EXPECT_DOUBLE_EQ(deviation_stats.rms_m, 0.25);
}

TEST_F(DeviationRun, UnsignedDistancesAreNeverNegative) {
    boundary_scene();
    deviation_unsigned = true;
    ASSERT_TRUE(run_deviation_check());
    for (float d : deviation_distances) EXPECT_TRUE(std::isnan(d) || d >= 0.0f) << d;
    EXPECT_EQ(deviation_stats.below, 0);
    // Without signs the inside point at 0.375 counts as above, together with the outside one. The
    // smallest distance is then 0.25, where the signed run gives -0.375.
    EXPECT_EQ(deviation_stats.above, 2);
    EXPECT_FLOAT_EQ(deviation_stats.min_m, 0.25f);
}

TEST_F(DeviationRun, WithEveryPointHiddenItSucceedsAndComparesNothing) {
    scene_models.push_back(cad_model({box_at(glm::vec3(0.0f))}, "model"));
    // A hidden layer of two points on the box, and a visible one whose only
    // point is deleted.
    put_points({{0.0f, 0.0f, 0.5f}, {0.1f, 0.0f, 0.5f}, {0.2f, 0.0f, 0.5f}}, {2, 1});
    // The first layer holds store points 0 and 1, the second point 2. The mask below is indexed by
    // store position, so bit 2 deletes the only point of the visible layer.
    scene_clouds[0].visible = false;
    deleted_point_mask.set(2);
    testing::internal::CaptureStdout();
    // The result is kept and asserted only after the capture has ended: a failing ASSERT returns
    // from the test at once and would leave stdout captured.
    const bool ran = run_deviation_check();
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ran);
    for (float d : deviation_distances) EXPECT_TRUE(std::isnan(d));
    EXPECT_EQ(deviation_stats.points_compared, 0);
    EXPECT_EQ(deviation_stats.points_total, 3);
    // With nothing compared, mean and RMS must not become 0 / 0, and minimum and maximum must not
    // show the start values of a search. A NaN would fail these comparisons too.
    EXPECT_EQ(deviation_stats.mean_m, 0.0);
    EXPECT_EQ(deviation_stats.rms_m, 0.0);
    EXPECT_EQ(deviation_stats.min_m, 0.0f);
    EXPECT_EQ(deviation_stats.max_m, 0.0f);
    EXPECT_TRUE(deviation_part_rows.empty());
    const std::string start = "[deviation] 0 / 3 points within 0.5 m of CAD, 0 % in +-0.005 m, RMS 0 m, 0 parts, ";
    const std::string line = log.substr(0, log.find('\n'));
    // The run time differs from run to run, so only the fixed start and the closing " s" are
    // compared. The length check makes sure that something stands between them.
    EXPECT_EQ(line.rfind(start, 0), 0u) << log;
    EXPECT_TRUE(line.size() > start.size() + 2 && line.substr(line.size() - 2) == " s") << log;
}

TEST_F(DeviationRun, HiddenPartsAndHiddenModelsAreNeverNearest) {
    // Model 0 is hidden; model 1 has a hidden part 0 at the origin and
    // visible parts 1 (x = 3) and 2 (x = -3).
    scene_models.push_back(cad_model({box_at(glm::vec3(0.0f))}, "hidden model"));
    scene_models[0].visible = false;
    scene_models.push_back(cad_model({box_at(glm::vec3(0.0f)), box_at(glm::vec3(3.0f, 0.0f, 0.0f)),
                                      box_at(glm::vec3(-3.0f, 0.0f, 0.0f))},
                                     "plant"));
    scene_models[1].nodeHidden[0] = 1;
    update_model_nodes(scene_models[1]);
    // The first point lies on the top face of both hidden boxes and would get distance 0 if either
    // counted. Of the visible parts, part 1 begins at x = 2.5, which is 2.25 away, and part 2 ends
    // at x = -2.5, which is 2.75 away.
    put_points({{0.25f, 0.0f, 0.5f}, {3.0f, 0.0f, 0.625f}, {-3.0f, 0.0f, 0.875f}, {-3.0f, 0.0f, 1.0f}});
    deviation_range_m = 10.0f;
    ASSERT_TRUE(run_deviation_check());
    const int32_t parts[] = {1, 1, 2, 2};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(deviation_point_model[i], 1) << i;
        EXPECT_EQ(deviation_point_part[i], parts[i]) << i;
    }
    EXPECT_FLOAT_EQ(deviation_distances[0], 2.25f);
    // Worst RMS first: part 1, whose first point is 2.25 away.
    ASSERT_EQ(deviation_part_rows.size(), 2u);
    // Part 1 has distances 2.25 and 0.125, an RMS of about 1.59; part 2 has 0.375 and 0.5, about
    // 0.44.
    EXPECT_EQ(deviation_part_rows[0].part, 1);
    EXPECT_EQ(deviation_part_rows[0].name, "part 1");
    EXPECT_EQ(deviation_part_rows[0].points, 2);
    EXPECT_EQ(deviation_part_rows[1].part, 2);
    EXPECT_NEAR(deviation_row_mean_m(deviation_part_rows[1]), 0.4375, 1e-7);
    EXPECT_NEAR(deviation_row_rms_m(deviation_part_rows[1]), std::sqrt((0.375 * 0.375 + 0.25) / 2.0), 1e-7);

    // Only the hidden model chosen: nothing to compare with.
    deviation_model_index = 0;
    EXPECT_FALSE(run_deviation_check());
    deviation_model_index = 1;
    EXPECT_TRUE(run_deviation_check());
}

TEST_F(DeviationRun, ARefusedRunLeavesTheEarlierResults) {
    struct Case {
        const char* what;
        bool model, visible, points;
        // Goes into deviation_model_index; 3 is past the single model of its case.
        int32_t only;
        const char* status;
    };
    const Case cases[] = {
        {"no model", false, true, true, -1, "No visible CAD model to compare with"},
        {"hidden model", true, false, true, -1, "No visible CAD model to compare with"},
        {"chosen model out of range", true, true, true, 3, "No visible CAD model to compare with"},
        {"no points", true, true, false, -1, "No scan loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once per test and not per case, so the loop clears the scene and the settings
        // itself.
        reset_scene_globals();
        reset_settings();
        if (c.model) scene_models.push_back(cad_model({box_at(glm::vec3(0.0f))}, "model"));
        if (c.model) scene_models[0].visible = c.visible;
        if (c.points) put_points({{0.0f, 0.0f, 0.6f}});
        deviation_model_index = c.only;
        // Invented results that a run on this scene could not produce: 42 compared points and
        // three rows for at most one point. Clearing or rewriting these values in a refused run
        // would show.
        deviation_distances = {1.0f};
        deviation_stats.points_compared = 42;
        deviation_part_rows.resize(3);
        value_colouring_active = true;
        EXPECT_FALSE(run_deviation_check());
        EXPECT_EQ(toast_text, c.status);
        EXPECT_EQ(deviation_distances, std::vector<float>{1.0f});
        EXPECT_EQ(deviation_stats.points_compared, 42);
        EXPECT_EQ(deviation_part_rows.size(), 3u);
        EXPECT_TRUE(value_colouring_active);
    }
}

TEST_F(DeviationRun, ClearingTheColouringDropsThePerPointResults) {
    boundary_scene();
    // The run comes first so that there is something to drop; on empty vectors the checks below
    // would prove nothing.
    ASSERT_TRUE(run_deviation_check());
    clear_deviation_colouring();
    EXPECT_FALSE(value_colouring_active);
    EXPECT_TRUE(deviation_distances.empty());
    EXPECT_TRUE(deviation_point_model.empty());
    EXPECT_TRUE(deviation_point_part.empty());
}

TEST_F(DeviationRun, TheReportStatesTheRunsSettingsAndItsRows) {
    boundary_scene();
    scan_name = "site/scan.e57";
    ASSERT_TRUE(run_deviation_check());
    // Settings changed after the run do not change what it found.
    deviation_tolerance_m = 0.1f;
    deviation_range_m = 2.0f;
    deviation_unsigned = true;
    const fs::path path = temp_dir() / "deviation.csv";
    ASSERT_TRUE(write_deviation_report_csv(path.string()));
    // The whole text is compared, so a change in line order, number format or quoting fails here.
    // Percentages are shares of the 4 compared points, not of all 5: 2 in tolerance is 50, 1 above
    // is 25.
    EXPECT_EQ(read_text(path),
              "# KORVAN scan-vs-CAD deviation\n"
              "# scan,\"site/scan.e57\"\n"
              "# tolerance_m,0.25\n"
              "# range_m,0.5\n"
              "# signed,yes (+ = scan proud of CAD surface)\n"
              "# points_compared,4,5\n"
              "# in_tolerance_pct,50\n"
              "# above_pct,25\n"
              "# below_pct,25\n"
              "# mean_m,0\n"
              "# rms_m,0.318689\n"
              "# min_m,-0.375\n"
              "# max_m,0.375\n"
              "model,part,points,mean_m,rms_m,max_abs_m,in_tolerance_pct\n"
              "\"model\",\"part 0\",4,0,0.318689,0.375,50\n");
    // Nothing but the report is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(DeviationRun, AnUnsignedRunSaysSoAndARemovedModelHasAnEmptyName) {
    boundary_scene();
    deviation_unsigned = true;
    ASSERT_TRUE(run_deviation_check());
    // A row carries its part name as text but its model only as an index. With the models gone,
    // index 0 leads nowhere: the model name is written empty and the part name survives.
    scene_models.clear();
    const fs::path path = temp_dir() / "deviation.csv";
    ASSERT_TRUE(write_deviation_report_csv(path.string()));
    const std::string text = read_text(path);
    EXPECT_NE(text.find("\n# signed,no\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\"\",\"part 0\",4,"), std::string::npos) << text;
}

// What python3's csv module makes of the report: the number of fields of the
// scan line, then of each row after the header.
std::string python_csv_shape(const fs::path& csv, const fs::path& dir) {
    const fs::path script = dir / "shape.py";
    // The temporary stream is destroyed at the end of this statement, so the script is flushed and
    // closed before python3 opens it. It prints the number of scan lines, the fields of the first
    // one, the name as repr shows it, and the field count of each part row.
    std::ofstream(script) << "import csv, sys\n"
                             "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
                             "scan = [r for r in rows if r and r[0] == '# scan']\n"
                             "head = rows.index(['model', 'part', 'points', 'mean_m', 'rms_m', 'max_abs_m', "
                             "'in_tolerance_pct'])\n"
                             "print(len(scan), len(scan[0]), repr(scan[0][1]), *[len(r) for r in rows[head + 1:]])\n";
    const std::string command = "python3 '" + script.string() + "' '" + csv.string() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "cannot start python3";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe)) out += buffer;
    // pclose waits for python3 and gives its exit status. The output is read to its end before
    // this, and a failure becomes part of the returned text, so the comparison in the test shows
    // it.
    const int status = pclose(pipe);
    return status == 0 ? out : "python3 failed: " + out;
}

TEST_F(DeviationRun, ACsvReaderTakesTheScanNameAndEveryRowWhole) {
    scene_models.push_back(cad_model({box_at(glm::vec3(0.0f)), box_at(glm::vec3(3.0f, 0.0f, 0.0f))},
                                     "Pump \"A\", left"));
    // Renamed before the run, because the rows take their part names then. The comma and the line
    // break would split the row if the field were not quoted.
    scene_models[0].hierarchy[1].name = "flange, top\nside";
    put_points({{0.0f, 0.0f, 0.6f}, {3.0f, 0.0f, 0.7f}});
    scan_name = "a, b";
    ASSERT_TRUE(run_deviation_check());
    const fs::path path = temp_dir() / "deviation.csv";
    ASSERT_TRUE(write_deviation_report_csv(path.string()));
    EXPECT_EQ(python_csv_shape(path, dir), "1 2 'a, b' 7 7\n");

    // A line break in the scan name becomes a space: the name stays on its line.
    scan_name = "north\r\nwing\nscan";
    // Written again without a new run: the scan name is read at the time of writing, and the
    // existing report is replaced.
    ASSERT_TRUE(write_deviation_report_csv(path.string()));
    EXPECT_EQ(python_csv_shape(path, dir), "1 2 'north wing scan' 7 7\n");
    // Double quotes in the model name come out as single ones. The line break in the part name is
    // kept inside its quoted field, unlike the one in the scan name.
    EXPECT_NE(read_text(path).find("\"Pump 'A', left\",\"flange, top\nside\",1,"), std::string::npos);
}

TEST_F(DeviationRun, AReportThatCannotBeWrittenLeavesTheOldFile) {
    boundary_scene();
    ASSERT_TRUE(run_deviation_check());
    const fs::path folder = temp_dir();
    EXPECT_FALSE(write_deviation_report_csv((folder / "missing" / "deviation.csv").string()));
    EXPECT_FALSE(fs::exists(folder / "missing"));
    // A folder where the file should go: the rename fails, the folder stays.
    fs::create_directories(folder / "taken");
    std::ofstream(folder / "taken" / "keep.txt") << "kept";
    EXPECT_FALSE(write_deviation_report_csv((folder / "taken").string()));
    EXPECT_EQ(read_text(folder / "taken" / "keep.txt"), "kept");
    // Only "taken" may remain: neither failed write leaves a partly written file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace
