/*
 * Runs the clash check on small scenes of boxes and compares what it leaves behind: hits, scan
 * rows, status text and CSV reports. The options and results are globals, so a case sets them,
 * builds models with boxes(), calls run_clash_check and then reads them back. The fixture resets
 * this state around each case. Time comes from fake_now through clash_clock, which lets the rerun
 * case step it by hand.
 */
#include "analysis/clash_run.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "analysis/cad_test_scene.h"
#include "analysis/deviation.h"

namespace {

namespace fs = std::filesystem;

// A test assigns the time directly, so the rerun delay is tested without waiting.
double fake_now = 0.0;

void reset_clash() {
    clash_mode = 0;
    clash_scope = 0;
    clash_live_rerun = true;
    clash_list_touching = false;
    clash_clearance_m = 0.01f;
    clash_tolerance_m = 0.001f;
    clash_ignore_fasteners = false;
    clash_ignored_pairs.clear();
    clash_scope_list.clear();
    clash_status.clear();
    clash_tool_active = false;
    clash_scan_colours_applied = false;
    clear_clash_results();
    clash_last_mode = 0;
    clash_last_run_time = 0.0;
    fake_now = 0.0;
    // The lambda reads fake_now at the moment of the call, so a later assignment takes effect at
    // once.
    clash_clock = [] { return fake_now; };
}

struct ClashRun : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        reset_clash();
    }
    // Mirrors SetUp: the clash state is cleared while the scene fixture is still in place.
    void TearDown() override {
        reset_clash();
        SceneTest::TearDown();
    }
    // One model of unit boxes centred at the given points.
    static void boxes(const std::vector<glm::vec3>& centres, const std::string& name = "frame") {
        std::vector<MeshPrimitive> p;
        for (const glm::vec3& c : centres) p.push_back(box_at(c));
        scene_models.push_back(cad_model(p, name));
    }
    // Both numbers index straight into the vectors without a check, so the model and the node must
    // exist.
    static void rename(int32_t model, int32_t node, const std::string& name) {
        scene_models[size_t(model)].hierarchy[size_t(node)].name = name;
    }
    // The part field is -1, so the selection stands for the model as a whole.
    static void select_model(int32_t model) { selection = ItemRef{ItemKind::model, model, -1, item_stamp}; }
    static int32_t hard_count() {
        int32_t n = 0;
        for (const ClashHit& h : clash_hits) n += h.hard;
        return n;
    }
    // Only builds the path and notes it for removal. The running test's name is part of it, so two
    // cases using the same short name do not write over each other's file.
    fs::path file(const std::string& name) {
        const fs::path p = fs::temp_directory_path() /
                           ("korvan_clash_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                            "_" + name);
        written.push_back(p);
        return p;
    }
    // The error_code overload keeps remove from throwing out of a destructor, and a path that was
    // never written counts as no error.
    ~ClashRun() override {
        std::error_code ec;
        for (const fs::path& p : written) fs::remove(p, ec);
    }
    std::vector<fs::path> written;
};

// Binary mode leaves the line ends as they were written, so the comparisons below see the exact
// bytes.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The word may sit inside another one: "spindle" contains "pin" and "peanut" contains "nut".
// "B0LT" has a zero in place of the letter and does not match.
TEST(ClashNames, FastenerWordsAnywhereInAnyCase) {
    const struct {
        const char* name;
        bool fastener;
    } cases[] = {{"Bolt M8", true},   {"HEX_SCREW", true}, {"locknut", true},  {"Washer 10", true},
                 {"stud-2", true},    {"rivet", true},     {"DowelPin", true}, {"Circlip", true},
                 {"spindle", true},   {"peanut", true},    {"Frame", false},   {"", false},
                 {"B0LT", false},     {"flange", false}};
    for (const auto& c : cases) EXPECT_EQ(is_fastener_name(c.name), c.fastener) << c.name;
}

// Swapping the two parts must give the same key, so that one stored entry covers both orders. The
// key holds names only, so different parts with the same two names share it.
TEST_F(ClashRun, PairKeyPutsTheNamesInByteOrder) {
    boxes({{0, 0, 0}, {3, 0, 0}, {6, 0, 0}});
    rename(0, 0, "abc");
    rename(0, 1, "ab");
    rename(0, 2, "B");
    using Key = std::pair<std::string, std::string>;
    EXPECT_EQ(clash_pair_key(0, 0, 0, 1), Key("ab", "abc"));  // the shorter first on a common start
    EXPECT_EQ(clash_pair_key(0, 1, 0, 0), Key("ab", "abc"));
    EXPECT_EQ(clash_pair_key(0, 0, 0, 2), Key("B", "abc"));   // byte order: upper case first
    EXPECT_EQ(clash_pair_key(0, 2, 0, 2), Key("B", "B"));
}

TEST_F(ClashRun, OptionsRoundTripThroughTheDocumentObject) {
    clash_clearance_m = 0.05f;
    clash_tolerance_m = 0.002f;
    clash_ignore_fasteners = true;
    clash_ignored_pairs = {{"a", "b"}, {"c", "d"}};
    const nlohmann::json saved = clash_options_to_json();
    // A float 0.05 widened to double would be printed as 0.05000000074505806, so this text also
    // fixes that the short decimal is stored.
    EXPECT_EQ(saved.dump(),
              R"({"clearance":0.05,"ignoreFasteners":true,"ignoredPairs":[["a","b"],["c","d"]],"tolerance":0.002})");
    // Puts other values into the options first, so what is read back can only come from the saved
    // object.
    reset_clash();
    clash_options_from_json(saved);
    EXPECT_FLOAT_EQ(clash_clearance_m, 0.05f);
    EXPECT_FLOAT_EQ(clash_tolerance_m, 0.002f);
    EXPECT_TRUE(clash_ignore_fasteners);
    EXPECT_EQ(clash_ignored_pairs, (std::set<std::pair<std::string, std::string>>{{"a", "b"}, {"c", "d"}}));

    // No object: the options stay. An empty one: the defaults. Elements that
    // are not two-value arrays are skipped; two values that are not texts
    // fail.
    clash_options_from_json(nlohmann::json());
    EXPECT_FLOAT_EQ(clash_clearance_m, 0.05f);
    // Only ["e", "f"] has two values. The object has no other keys, so 0.05, 0.002 and true give
    // way to the defaults checked below.
    clash_options_from_json(nlohmann::json::parse(R"({"ignoredPairs": [["x"], 3, ["p", "q", "r"], ["e", "f"]]})"));
    EXPECT_FLOAT_EQ(clash_clearance_m, 0.01f);
    EXPECT_FLOAT_EQ(clash_tolerance_m, 0.001f);
    EXPECT_FALSE(clash_ignore_fasteners);
    EXPECT_EQ(clash_ignored_pairs, (std::set<std::pair<std::string, std::string>>{{"e", "f"}}));
    EXPECT_THROW(clash_options_from_json(nlohmann::json::parse(R"({"ignoredPairs": [["a", 2]]})")),
                 std::runtime_error);
    EXPECT_EQ(clash_ignored_pairs.size(), 1u);  // a failed read changes nothing
}

TEST_F(ClashRun, GapIsReportedInMetres) {
    metres_per_unit = 0.001f;
    boxes({{0, 0, 0}, {6, 0, 0}});  // faces 5 units apart; the clearance is 10 units
    ASSERT_TRUE(run_clash_check(false));
    ASSERT_EQ(clash_hits.size(), 1u);
    EXPECT_FALSE(clash_hits[0].hard);
    // 5 units times 0.001 metres per unit; a gap left in scene units would read 5.
    EXPECT_NEAR(clash_hits[0].gap, 0.005f, 1e-6f);
    EXPECT_TRUE(clash_has_run);
}

TEST_F(ClashRun, FastenersAndIgnoredPairsAreDroppedAndCounted) {
    // Three crossing pairs, 0-1, 2-3 and 4-5, each overlapping by half a unit. They stand 10
    // apart, so no hit joins two pairs.
    boxes({{0, 0, 0}, {0.5f, 0, 0}, {10, 0, 0}, {10.5f, 0, 0}, {20, 0, 0}, {20.5f, 0, 0}});
    rename(0, 0, "Bolt M8");
    rename(0, 2, "plate");
    rename(0, 3, "beam");
    ASSERT_TRUE(run_clash_check(false));
    EXPECT_EQ(clash_hits.size(), 3u);
    EXPECT_EQ(clash_ignored_count, 0);

    // Pair 0-1 is dropped for its bolt and pair 2-3 for its stored names, which makes two ignored
    // and leaves 4-5.
    clash_ignore_fasteners = true;
    clash_ignored_pairs.insert(clash_pair_key(0, 2, 0, 3));
    ASSERT_TRUE(run_clash_check(false));
    ASSERT_EQ(clash_hits.size(), 1u);
    EXPECT_EQ(clash_ignored_count, 2);
    EXPECT_EQ(clash_hits[0].partA, 4);

    // Moving a part of the ignored pair does not bring it back.
    scene_models[0].trsPos = glm::vec3(0.1f, 0, 0);
    // The whole model shifts, so the same three pairs still cross. The ignored one is recognised
    // by its names, which the move does not change.
    ASSERT_TRUE(run_clash_check(true));
    EXPECT_EQ(clash_hits.size(), 1u);
    EXPECT_EQ(clash_ignored_count, 2);
}

TEST_F(ClashRun, SelectionScopeOfAWholeModelLeavesItsHiddenPartsOut) {
    boxes({{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}}, "assembly");  // three parts crossing one another
    // This box spans -0.25 to 0.75 on each axis and crosses all three parts. With nothing hidden
    // there would be six hits, three inside the first model and three with this one.
    boxes({{0.25f, 0.25f, 0.25f}}, "other");
    scene_models[0].instanceHidden[2] = 1;
    clash_scope = 1;
    select_model(0);
    ASSERT_TRUE(run_clash_check(false));
    EXPECT_EQ(clash_scope_list.size(), 3u);  // hidden or not, all in scope
    // The two crossing scope parts, and each shown scope part with the other
    // model; the hidden one never.
    ASSERT_EQ(clash_hits.size(), 3u);
    for (const ClashHit& h : clash_hits) {
        EXPECT_EQ(h.modelA, 0);  // the part in scope comes first
        EXPECT_NE(h.partA, 2);
        EXPECT_FALSE(h.modelB == 0 && h.partB == 2);
    }
}

TEST_F(ClashRun, SelectionScopeWithoutASelectionKeepsTheResults) {
    boxes({{0, 0, 0}, {0.5f, 0, 0}});
    ASSERT_TRUE(run_clash_check(false));
    clash_scope = 1;
    // The run refuses before it touches the earlier hits. A failed scan run behaves differently
    // and clears its results.
    EXPECT_FALSE(run_clash_check(false));
    EXPECT_EQ(clash_status, "Select a CAD part, group or model first");
    EXPECT_TRUE(clash_has_run);
    EXPECT_EQ(clash_hits.size(), 1u);
}

TEST_F(ClashRun, ScanRowsInsideFirstAndMaskedPointsNeverCount) {
    boxes({{0, 0, 0}, {5, 0, 0}});
    clash_mode = 1;
    clash_clearance_m = 0.2f;
    // Part 0: one point inside and one near; part 1: three points near.
    // Then a deleted point and a point of a hidden layer, both inside part 1.
    put_points({{0, 0, 0.2f}, {0, 0, 0.6f}, {5, 0, 0.55f}, {5, 0, 0.6f}, {5, 0, -0.6f}, {5, 0, 0}, {5, 0, 0.1f}},
               {6, 1});
    // Index 5 is the last point of the first layer and index 6 the only one of the second. If
    // masked points counted, three would be inside instead of one.
    deleted_point_mask.set(5);
    scene_clouds[1].visible = false;
    // The visibility was changed by plain assignment, so the mask has to be marked stale by hand.
    point_masks_dirty = true;
    ASSERT_TRUE(run_clash_check(false));
    EXPECT_EQ(clash_scan_inside, 1);
    // The point at z = 0.6 above part 0 is 0.1 away; those at part 1 are 0.05, 0.1 and 0.1 away,
    // all under the clearance of 0.2.
    EXPECT_EQ(clash_scan_near, 4);
    ASSERT_EQ(clash_scan_rows.size(), 2u);
    // Part 1 has more near points, but the one inside point puts part 0 first.
    EXPECT_EQ(clash_scan_rows[0].part, 0);
    EXPECT_EQ(clash_scan_rows[0].inside, 1);
    EXPECT_EQ(clash_scan_rows[1].near, 3);
    // An inside distance is negative: z = 0.2 lies 0.3 below the face at z = 0.5.
    EXPECT_NEAR(clash_scan_min_gap, -0.3f, 1e-5f);
    ASSERT_EQ(clash_scan_distances.size(), 7u);
    EXPECT_TRUE(std::isnan(clash_scan_distances[5]));
    EXPECT_TRUE(std::isnan(clash_scan_distances[6]));
    EXPECT_TRUE(clash_scan_colours_applied);
    EXPECT_FALSE(value_colouring_active);
}

// Each failure follows a good run, because without earlier results a stale one could not be told
// from a cleared one.
TEST_F(ClashRun, AFailedScanRunAfterAGoodOneShowsNoResult) {
    boxes({{0, 0, 0}});
    clash_mode = 1;
    put_points({{0, 0, 0.2f}});
    ASSERT_TRUE(run_clash_check(false));
    ASSERT_TRUE(clash_has_run);
    scene_models[0].visible = false;
    EXPECT_FALSE(run_clash_check(false));
    EXPECT_EQ(clash_status, "No visible CAD in scope");
    EXPECT_FALSE(clash_has_run);
    EXPECT_TRUE(clash_scan_rows.empty());

    scene_models[0].visible = true;
    ASSERT_TRUE(run_clash_check(false));
    replace_scene_splats(SplatSet{});
    EXPECT_FALSE(run_clash_check(false));
    EXPECT_EQ(clash_status, "No scan loaded");
    EXPECT_FALSE(clash_has_run);
}

TEST_F(ClashRun, AutomaticRerunOnlyWhenAScopePartMovedAndNotTooSoon) {
    boxes({{0, 0, 0}}, "moving");
    boxes({{3, 0, 0}}, "still");
    clash_scope = 1;
    // The scope is the first model's part alone. Its box ends at x = 0.5 and the other starts at
    // 2.5, so nothing crosses before the move.
    selection = ItemRef{ItemKind::part, 0, scene_models[0].model->nodes[0].treeNode, item_stamp};
    clash_tool_active = true;
    fake_now = 10.0;
    ASSERT_TRUE(run_clash_check(false));
    EXPECT_EQ(clash_last_run_time, 10.0);

    fake_now = 11.0;
    EXPECT_FALSE(update_clash_rerun());  // nothing moved
    scene_models[0].trsPos = glm::vec3(2.5f, 0, 0);  // now it crosses the still box
    // The clock is set back from 11.0 because the delay counts from the last run at 10.0: 0.1
    // later is refused, 0.2 later is accepted.
    fake_now = 10.1;
    EXPECT_FALSE(update_clash_rerun());  // too soon after the last run
    fake_now = 10.2;
    EXPECT_TRUE(update_clash_rerun());
    EXPECT_EQ(clash_last_run_time, 10.2);
    EXPECT_EQ(hard_count(), 1);
    fake_now = 11.0;
    EXPECT_FALSE(update_clash_rerun());  // the new place is the last run's

    // The part has moved again and the clock stands 0.8 after the last run, so only the
    // switched-off option, and then the inactive tool, can explain the two refusals.
    scene_models[0].trsPos = glm::vec3(0.0f);
    clash_live_rerun = false;
    EXPECT_FALSE(update_clash_rerun());
    clash_live_rerun = true;
    clash_tool_active = false;
    EXPECT_FALSE(update_clash_rerun());
}

TEST_F(ClashRun, ReportStatesTheRunsOptionsAndQuotesNames) {
    boxes({{0, 0, 0}, {0.5f, 0, 0}}, "rig \"A\"");
    // Spreadsheets read a leading "=" as a formula, so the report puts an apostrophe before it.
    // Double quotes inside a name become single ones, and a comma stays within the quoted field.
    rename(0, 0, "=cmd");
    rename(0, 1, "say \"hi\", twice");
    // The origin is added to the reported x. At the six digits of a default stream it would read
    // 1e+06, which the expected row rules out.
    scene_origin = glm::dvec3(1000000.0, 0.0, 0.0);
    clash_clearance_m = 0.02f;
    ASSERT_TRUE(run_clash_check(false));
    clash_clearance_m = 0.5f;  // changed after the run: not what the report states
    const fs::path path = file("hits.csv");
    ASSERT_TRUE(write_clash_report_csv(path.string()));
    const std::string text = read_text(path);
    const std::string head =
        "# KORVAN clash report\n# clearance_m,0.02\n# tolerance_m,0.001\ntype,model_a,part_a,model_b,part_b,gap_m,x,y,z\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    const std::string row = text.substr(head.size());
    // rfind at position 0 tests how the row starts. The expected text stops within x because the
    // exact crossing point is not fixed here.
    EXPECT_EQ(row.rfind("hard,\"rig 'A'\",\"'=cmd\",\"rig 'A'\",\"say 'hi', twice\",0,100000", 0), 0u) << row;
}

TEST_F(ClashRun, ReportOfARunWithoutResultsHoldsTheHeadOnly) {
    boxes({{0, 0, 0}, {5, 0, 0}});
    ASSERT_TRUE(run_clash_check(false));
    ASSERT_TRUE(clash_hits.empty());
    const fs::path path = file("none.csv");
    ASSERT_TRUE(write_clash_report_csv(path.string()));
    EXPECT_EQ(read_text(path),
              "# KORVAN clash report\n# clearance_m,0.01\n# tolerance_m,0.001\n"
              "type,model_a,part_a,model_b,part_b,gap_m,x,y,z\n");
    EXPECT_FALSE(write_clash_report_csv((fs::temp_directory_path() / "no such folder" / "x.csv").string()));
}

TEST_F(ClashRun, ScanReportListsItsRows) {
    boxes({{0, 0, 0}});
    clash_mode = 1;
    // The first point is 0.3 inside. The second is 0.005 outside the face at 0.5, within the
    // clearance of 0.01, so each column counts one.
    put_points({{0, 0, 0.2f}, {0, 0, 0.505f}});
    ASSERT_TRUE(run_clash_check(false));
    const fs::path path = file("scan.csv");
    ASSERT_TRUE(write_clash_report_csv(path.string()));
    EXPECT_EQ(read_text(path),
              "# KORVAN clash report\n# clearance_m,0.01\n# tolerance_m,0.001\n# scan_points_inside,1\n"
              "# scan_points_within_clearance,1\nmodel,part,points_inside,points_within_clearance,min_gap_m\n"
              "\"frame\",\"part 0\",1,1,-0.3\n");
}

}  // namespace
