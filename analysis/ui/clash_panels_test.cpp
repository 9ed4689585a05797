// The Clash tab, its markers and the Compare tab with the deviation panel in
// a headless UI context: the texts each state shows (captured through the
// UI library's text log), the settings the panels correct, and the clicks
// that select parts.

#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "analysis/cad_test_scene.h"
#include "analysis/change_detection.h"
#include "analysis/clash_run.h"
#include "analysis/deviation.h"
#include "analysis/live_clash.h"
#include "analysis/ui/clash_panel.h"
#include "analysis/ui/deviation_panel.h"
#include "present/present.h"
#include "render/test_camera.h"
#include "tests/support/headless_ui.h"

namespace {

// Tall enough that no panel row falls outside the display.
constexpr int kW = 800, kH = 2400;

// Runs each test with a fresh UI context and known settings. The panels work on globals that
// outlive a test, so reset runs before and after each one. The helpers draw complete frames, and
// tests change the globals between them to move from one state to the next.
struct ClashPanels : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        create_headless_ui_context(float(kW), float(kH), 1.0f / 60.0f);
        // The camera stands 10 units from the origin and looks at it, so a box placed there
        // projects into the view and gets its marker.
        aim_main_camera(glm::vec3(0, -10, 0), glm::vec3(0), kW, kH);
        reset();
    }
    void TearDown() override {
        ImGui::DestroyContext();
        // Cleared again at the end, so that settings and results do not leak into tests that use
        // other fixtures.
        reset();
        SceneTest::TearDown();
    }
    // Puts the settings these tests touch back to fixed values. Ignored pairs and old results must
    // go too, since either would change the counts in the next test's summary.
    static void reset() {
        clash_tool_open = compare_tool_open = false;
        clash_mode = clash_scope = 0;
        clash_clearance_m = 0.01f;
        clash_tolerance_m = 0.001f;
        clash_ignore_fasteners = false;
        clash_ignored_pairs.clear();
        clash_status.clear();
        clear_clash_results();
        compare_reference_kind = 0;
        deviation_model_index = -1;
        deviation_tolerance_m = 0.005f;
        deviation_part_rows.clear();
        reference_points.clear();
        clear_deviation_colouring();
        value_colouring_from_deviation = false;
    }
    // The texts one frame of the open tabs drew.
    static std::string frame_text() {
        // A window fitted to its content draws nothing on its first frame.
        for (int warm_up = 0; warm_up < 2; ++warm_up) {
            ImGui::NewFrame();
            draw_clash_panel(kW, kH);
            draw_compare_panel(kW, kH);
            ImGui::Render();
        }
        // The UI library's text log hands what was drawn to the clipboard.
        static std::string captured;
        // The text is static because the clipboard hook is a plain function pointer: its lambda
        // cannot capture a local, but it can reach a static.
        captured.clear();
        ImGui::GetIO().SetClipboardTextFn = [](void*, const char* text) { captured = text; };
        ImGui::NewFrame();
        // Logging must start inside a frame and before the panels draw, as only text submitted
        // after this call is recorded. LogFinish then passes it to the hook above.
        ImGui::LogToClipboard();
        draw_clash_panel(kW, kH);
        draw_compare_panel(kW, kH);
        ImGui::LogFinish();
        ImGui::Render();
        const std::string text = captured;
        return text;
    }
    static int marker_vertices() {
        ImGui::NewFrame();
        draw_clash_markers(kW, kH);
        ImGui::Render();
        // Read after Render and before the next NewFrame, while the list still holds this frame's
        // vertices. No panel is drawn here, so the markers alone account for the count.
        return ImGui::GetBackgroundDrawList()->VtxBuffer.Size;
    }
    // All boxes become parts of a single model, numbered in the order of the centres. That is why
    // the tests name pairs as (0, 0) with (0, 1).
    static void boxes(const std::vector<glm::vec3>& centres) {
        std::vector<MeshPrimitive> p;
        for (const glm::vec3& c : centres) p.push_back(box_at(c));
        scene_models.push_back(cad_model(p, "frame"));
    }
};

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

TEST_F(ClashPanels, SummaryCountsHardClashes) {
    EXPECT_STREQ(clash_count_suffix(0), "es");
    EXPECT_STREQ(clash_count_suffix(1), "");
    EXPECT_STREQ(clash_count_suffix(2), "es");
    clash_tool_open = true;
    // Two overlapping pairs, parts 0 and 1 near x = 0 and parts 2 and 3 near x = 10, too far apart
    // to touch each other. That gives exactly two hard clashes.
    boxes({{0, 0, 0}, {0.5f, 0, 0}, {10, 0, 0}, {10.5f, 0, 0}});
    // The search is case sensitive, and tooltips are not drawn because nothing is hovered, so only
    // a result could bring in the lower-case word.
    EXPECT_FALSE(has(frame_text(), "clash"));  // no run yet: no summary
    ASSERT_TRUE(run_clash_check(false));
    std::string text = frame_text();
    EXPECT_TRUE(has(text, "2 clashes")) << text;
    EXPECT_TRUE(has(text, "0 clearance")) << text;

    // Ignoring the first pair leaves only parts 2 and 3, which takes the summary from two clashes
    // to one and shows the reset button.
    clash_ignored_pairs.insert(clash_pair_key(0, 0, 0, 1));
    ASSERT_TRUE(run_clash_check(false));
    text = frame_text();
    EXPECT_TRUE(has(text, "1 clash")) << text;
    // "1 clash" is also the beginning of "1 clashes", so the check above would pass with the wrong
    // ending; this one rules it out.
    EXPECT_FALSE(has(text, "1 clashes")) << text;
    EXPECT_TRUE(has(text, "1 ignored (fasteners / approved pairs)")) << text;
    EXPECT_TRUE(has(text, "Reset 1 ignored")) << text;

    clash_ignored_pairs.insert(clash_pair_key(0, 2, 0, 3));
    ASSERT_TRUE(run_clash_check(false));
    text = frame_text();
    EXPECT_TRUE(has(text, "0 clashes")) << text;
    EXPECT_TRUE(has(text, "No clashes")) << text;
}

TEST_F(ClashPanels, AFailedScanRunShowsItsStatusAndNoSummary) {
    clash_tool_open = true;
    boxes({{0, 0, 0}});
    // The point lies 0.2 above the centre of the box, well inside it, so the first run counts one
    // point.
    put_points({{0, 0, 0.2f}});
    clash_mode = 1;
    ASSERT_TRUE(run_clash_check(false));
    EXPECT_TRUE(has(frame_text(), "1 scan pts inside"));
    // Hiding the only model leaves nothing to check. The run fails, and the summary of the earlier
    // successful run must disappear with it.
    scene_models[0].visible = false;
    EXPECT_FALSE(run_clash_check(false));
    const std::string text = frame_text();
    EXPECT_TRUE(has(text, "No visible CAD in scope")) << text;
    EXPECT_FALSE(has(text, "scan pts inside")) << text;
    EXPECT_FALSE(has(text, "Clear: nothing in the way")) << text;
}

TEST_F(ClashPanels, AtMostFiftyScanRowsAreListed) {
    clash_tool_open = true;
    std::vector<glm::vec3> centres, points;
    for (int i = 0; i < 80; ++i) {
        // Each box gets one point inside it and stands 3 units from the next, so all 80 parts have
        // a row of their own.
        centres.push_back({3.0f * float(i), 0, 0});
        points.push_back({3.0f * float(i), 0, 0.2f});
    }
    boxes(centres);
    put_points(points);
    clash_mode = 1;
    ASSERT_TRUE(run_clash_check(false));
    ASSERT_EQ(clash_scan_rows.size(), 80u);
    const std::string text = frame_text();
    size_t rows = 0;
    // Each row's label contains " in / " once, so counting it counts the rows drawn.
    for (size_t at = text.find(" in / "); at != std::string::npos; at = text.find(" in / ", at + 1)) ++rows;
    EXPECT_EQ(rows, 50u) << text;
    EXPECT_TRUE(has(text, "part 0   1 in / 0 near")) << text;
}

TEST_F(ClashPanels, MarkersOnlyForCadResultsWithTheToolOpen) {
    // Overlapping boxes give one hard clash, and therefore one marker to compare against.
    boxes({{0, 0, 0}, {0.5f, 0, 0}});
    ASSERT_TRUE(run_clash_check(false));
    EXPECT_EQ(marker_vertices(), 0);  // tool closed
    clash_tool_open = true;
    const int one = marker_vertices();
    EXPECT_GT(one, 0);
    select_clash_hit(0, false);
    EXPECT_GT(marker_vertices(), one);  // the selected one is bigger and labelled
    EXPECT_EQ(selection.kind, ItemKind::part);
    EXPECT_EQ(clash_partner_model, 0);
    EXPECT_EQ(clash_partner_node, clash_hits[0].partB);
    // Only the mode changes and the hits stay in place, so the empty result comes from the mode
    // test and not from an empty list.
    clash_last_mode = 1;
    EXPECT_EQ(marker_vertices(), 0);
}

TEST_F(ClashPanels, DeviationPanelCorrectsItsSettings) {
    compare_tool_open = true;
    compare_reference_kind = 1;
    boxes({{0, 0, 0}});
    // With one model in the scene, 3 is out of range. Drawing the panel is enough to turn it into
    // -1, which reads as all visible CAD, and to raise the zero tolerance to 0.0001.
    deviation_model_index = 3;
    deviation_tolerance_m = 0.0f;
    const std::string text = frame_text();
    EXPECT_EQ(deviation_model_index, -1);
    EXPECT_TRUE(has(text, "All visible CAD")) << text;
    EXPECT_FLOAT_EQ(deviation_tolerance_m, 0.0001f);
}

TEST_F(ClashPanels, DeviationResultsHideAfterChangeDetection) {
    compare_tool_open = true;
    compare_reference_kind = 1;
    boxes({{0, 0, 0}});
    put_points({{0, 0, 0.6f}});
    ASSERT_TRUE(run_deviation_check());
    EXPECT_TRUE(has(frame_text(), "By part (worst RMS first)"));
    // The reference holds the same point as the scan. What matters is that change detection is now
    // the latest run, so the table by part must go although the panel is still on the deviation
    // side.
    take_compare_reference({{0, 0, 0.6f}}, glm::dvec3(0.0), 1, "ref.ply");
    ASSERT_TRUE(compute_change_detection());
    std::string text = frame_text();
    EXPECT_FALSE(has(text, "By part (worst RMS first)")) << text;
    // Switching to the other side shows the report export, which belongs to the change detection
    // just made.
    compare_reference_kind = 0;
    text = frame_text();
    EXPECT_TRUE(has(text, "Export Delta Report...")) << text;

    // After a deviation run the Cloud side keeps its legend but offers no
    // change report of the deviation values.
    ASSERT_TRUE(run_deviation_check());
    text = frame_text();
    EXPECT_TRUE(has(text, "below")) << text;
    EXPECT_FALSE(has(text, "Export Delta Report...")) << text;
}

TEST_F(ClashPanels, ADeviationRowOfARemovedModelSelectsNothing) {
    boxes({{0, 0, 0}, {3, 0, 0}});
    DeviationPartRow row;
    row.model = 0;
    row.part = 1;
    ASSERT_TRUE(select_deviation_row(row));
    EXPECT_EQ(selection.kind, ItemKind::part);
    EXPECT_EQ(selection.node, scene_models[0].model->nodes[1].treeNode);
    EXPECT_EQ(active_model_index, 0);
    const ItemRef before = selection;
    // The scene has one model, so index 1 names none, just as after a removal.
    row.model = 1;  // removed since the run
    EXPECT_FALSE(select_deviation_row(row));
    row.model = 0;
    // The model exists but has only parts 0 and 1. Both refusals must leave the earlier selection
    // untouched, which the last line checks.
    row.part = 5;
    EXPECT_FALSE(select_deviation_row(row));
    EXPECT_TRUE(same_item(selection, before));
}

}  // namespace
