/*
 * Checks the screenshot step piece by piece: the pass count, the choice of parts, the panel
 * set-ups and the PNG output. The counting tests feed next_frame back into ui_shot_step, so the
 * whole sequence runs as plain arithmetic on one integer. The selection and panel tests put small
 * models into the global scene_models and then read the global selection and window flags that the
 * set-up changed. Those globals outlive a call, so the order of calls within a test matters.
 */
#include "app/ui_shot.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "app/ui/help_window.h"
#include "app/ui/start_page.h"
#include "edit/explode_test_scene.h"
#include "scene/test_support.h"
#include "scene/ui/hierarchy_panel.h"

namespace {

// Only builds the path and creates nothing. The process id in the name keeps test runs going on at
// the same time from overwriting each other's files.
std::string temp_path(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("korvan_ui_shot_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

// Counts passes as the main loop does and returns the passes (1-based) on
// which the set-up and the capture happened.
std::pair<int, int> passes_until_capture(const std::string& panel, int hold_passes) {
    int32_t frame = 0;
    int set_up = -1;
    // The limit ends the loop when a count gets stuck short of the capture; the result then has -1
    // as its second number.
    for (int pass = 1; pass < 200; ++pass) {
        // hold_passes is decremented only when frame is 24, because && skips its right side
        // otherwise. It therefore counts held passes, not the passes leading up to them.
        UiShotStep step = ui_shot_step(frame, panel, frame == 24 && hold_passes-- > 0);
        if (step.set_up) set_up = pass;
        frame = step.next_frame;
        if (step.capture) return {set_up, pass};
    }
    return {set_up, -1};
}

}  // namespace

TEST(UiShotCount, SetUpOnTheThirdQualifyingPassCaptureOnTheTwentyFifth) {
    EXPECT_EQ(passes_until_capture("help", 0), std::make_pair(3, 25));
    EXPECT_EQ(passes_until_capture("", 0), std::make_pair(3, 25));
}

TEST(UiShotCount, TheStartPanelHoldsAtTwentyFourUntilTheBackdropSettles) {
    // Passes 1 to 24 bring the count to 24, passes 25 to 34 are held there, and pass 35 captures.
    EXPECT_EQ(passes_until_capture("start", 10), std::make_pair(3, 35));
    // Only the start panel waits for the backdrop.
    EXPECT_EQ(passes_until_capture("help", 10), std::make_pair(3, 25));
}

TEST(UiShotCount, TheVrPreviewIsDrawnOnThePassBeforeTheCapture) {
    // One step at a count of 24 asks for both the preview and the capture. A count of 23 is too
    // early for the preview, and "help" gets none even at 24.
    UiShotStep at24 = ui_shot_step(24, "vrfx", false);
    EXPECT_TRUE(at24.vr_preview);
    EXPECT_TRUE(at24.capture);
    EXPECT_FALSE(ui_shot_step(23, "vrfx", false).vr_preview);
    EXPECT_FALSE(ui_shot_step(24, "help", false).vr_preview);
}

TEST(UiShotCount, OnlySettledPassesWithAWindowCount) {
    struct Case {
        std::string path;
        bool settled;
        int width;
        bool counts;
    };
    // The last three rows differ from the first in one condition each, so any one of them failing
    // is enough to stop the count.
    const std::vector<Case> cases = {
        {"o.png", true, 1280, true},
        {"o.png", false, 1280, false},  // an import is still running
        {"o.png", true, 0, false},      // minimised
        {"", true, 1280, false},        // no shot asked for
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui_shot_pass_qualifies(c.path, c.settled, c.width), c.counts) << c.path << " " << c.settled;
}

TEST(UiShotParts, NamesAreSplitAtCommas) {
    // An empty list gives no names, not one empty name. The fourth row drops two empty pieces, one
    // between the commas and one after the last comma.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"", {}},
        {"PUMP", {"PUMP"}},
        {"PUMP,SHAFT", {"PUMP", "SHAFT"}},
        {"PUMP BASE,,SHAFT,", {"PUMP BASE", "SHAFT"}},
        {" a ,b", {" a ", "b"}},  // names are compared exactly, spaces included
    };
    for (const auto& [list, names] : cases) EXPECT_EQ(split_part_names(list), names) << list;
}

class UiShotSelect : public SceneTest {
protected:
    // The tests address the models as 0 and 1, which needs scene_models to be empty once the base
    // set-up has run.
    void SetUp() override {
        SceneTest::SetUp();
        // Model 0: a group "ASSEMBLY" over "PUMP" and "SHAFT"; model 1: "BASE" and a second "PUMP".
        add_model({-1, 0, 0}, {false, true, true}, {"ASSEMBLY", "PUMP", "SHAFT"});
        add_model({-1, -1}, {true, true}, {"BASE", "PUMP"});
    }
    // The vectors run in parallel, one entry per node, with parent -1 for a root. The loop goes by
    // the length of names, so geometry must be at least as long.
    void add_model(const std::vector<int32_t>& parents, const std::vector<bool>& geometry,
                   const std::vector<std::string>& names) {
        SceneMesh m = make_model(parents, geometry);
        for (size_t i = 0; i < names.size(); ++i) {
            m.hierarchy[i].name = names[i];
            m.nodeHasGeometry[i] = geometry[i] ? 1 : 0;
        }
        scene_models.push_back(m);
    }
};

TEST_F(UiShotSelect, KnownNamesAreSelectedAndAnUnknownOneIsReported) {
    std::vector<std::string> lines = select_parts_by_name("SHAFT,GEARBOX,BASE");
    // An unknown name in the middle does not stop the ones after it. The available names come in
    // model order, then node order: ASSEMBLY is left out as it has no geometry, and PUMP appears
    // twice because both models have one.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[select-parts] not found: \"GEARBOX\"",
                         "[select-parts] available: \"PUMP\" \"SHAFT\" \"BASE\" \"PUMP\""}));
    EXPECT_TRUE(is_item_selected(ItemKind::part, 0, 2));
    EXPECT_TRUE(is_item_selected(ItemKind::part, 1, 0));  // later names add to the selection
    EXPECT_EQ(selected_items().size(), 2u);

    select_parts_by_name("PUMP");  // the first name found replaces what was selected
    EXPECT_EQ(selected_items().size(), 1u);
    EXPECT_TRUE(is_item_selected(ItemKind::part, 0, 1));
    EXPECT_TRUE(reveal_selection);
}

TEST_F(UiShotSelect, ANameMatchesTheFirstModelsPartWithGeometryOnly) {
    select_parts_by_name("PUMP,ASSEMBLY");  // ASSEMBLY is a group: not a part with geometry
    EXPECT_TRUE(same_item(selection, ItemRef{ItemKind::part, 0, 1, 0}));
    EXPECT_EQ(selected_items().size(), 1u);
}

TEST_F(UiShotSelect, WithoutANameTheFirstPartOfModelZeroIsSelected) {
    set_up_ui_shot("", "");
    // Node 0 is the group without geometry, so the first part is node 1.
    EXPECT_TRUE(same_item(selection, ItemRef{ItemKind::part, 0, 1, 0}));
    EXPECT_TRUE(show_scene_tabs);
}

// The three set-ups run on the same globals, so "issues" has to turn the scene tabs back on and
// select a part again after "help" has undone both.
TEST_F(UiShotSelect, PanelSetUpsSetTheirFlags) {
    set_up_ui_shot("help", "");
    EXPECT_TRUE(show_help);
    EXPECT_EQ(help_tab, 0);
    EXPECT_FALSE(show_scene_tabs);  // hidden again by the help set-up
    EXPECT_FALSE(item_ref_is_valid(selection));
    show_help = false;

    set_up_ui_shot("issues", "");
    EXPECT_TRUE(show_scene_tabs);
    EXPECT_EQ(scene_tab, 2);
    EXPECT_FALSE(reveal_selection);
    EXPECT_TRUE(item_ref_is_valid(selection));  // the issues tab keeps the selection

    set_up_ui_shot("start", "");
    EXPECT_TRUE(show_start_page);
    EXPECT_FALSE(show_scene_tabs);
    show_start_page = false;
}

TEST(UiShotPng, RowsAreTurnedSoTheTopRowComesFirst) {
    // 1 x 3 pixels, bottom row first: rows 0, 1, 2.
    std::vector<uint8_t> bottom_first = {0, 0, 0, 255, 1, 1, 1, 255, 2, 2, 2, 255};
    EXPECT_EQ(flip_rows(bottom_first, 1, 3), (std::vector<uint8_t>{2, 2, 2, 255, 1, 1, 1, 255, 0, 0, 0, 255}));
    EXPECT_EQ(flip_rows(flip_rows(bottom_first, 1, 3), 1, 3), bottom_first);
}

TEST(UiShotPng, WriteRoundTripsAndAMissingFolderFails) {
    const int w = 3, h = 2;
    std::vector<uint8_t> px(w * h * 4);
    // The 24 bytes run from 0 to 161 without a repeat, so swapped channels, columns or rows would
    // show, and so would a lost alpha.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7);
    const std::string path = temp_path("round.png");
    ASSERT_TRUE(write_rgba_png(path, px, w, h));
    int rw = 0, rh = 0, channels = 0;
    // The final 0 asks for the file's own channel count, so the bytes are compared without a
    // conversion.
    stbi_uc* back = stbi_load(path.c_str(), &rw, &rh, &channels, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    EXPECT_EQ(channels, 4);
    EXPECT_EQ(std::vector<uint8_t>(back, back + px.size()), px);
    stbi_image_free(back);
    std::filesystem::remove(path);

    EXPECT_FALSE(write_rgba_png(temp_path("no_such_folder") + "/o.png", px, w, h));
    // Four bytes are one pixel, while 3 x 2 pixels need 24, so the write must be refused.
    EXPECT_FALSE(write_rgba_png(temp_path("short.png"), std::vector<uint8_t>(4), w, h));
}

// "dock": model 0 exploded at 1.5 with its first five moved parts numbered
// in part order, labels and parts list on, the first label highlighted.
TEST(UiShotDock, ExplodesModelZeroAndNumbersFiveParts) {
    reset_scene_globals();
    ExplodeTest::reset_explode_state();
    static const glm::vec3 p[] = {{2, 0, 0}, {-2, 0, 0}, {0, 2, 0}, {0, -2, 0}, {0, 0, 3}, {0, 0, -3}};
    // Node 0 is the root without a position, so p[i] belongs to node i + 1. All six children get
    // an offset, but node 6 gets no number.
    scene_models.push_back(placed_model("plant", {-1, 0, 0, 0, 0, 0, 0}, {nullptr, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]}));
    set_up_ui_shot("dock", "");
    ASSERT_EQ(explodes.size(), 1u);
    EXPECT_EQ(explodes[0].name, "Explode 1");
    EXPECT_EQ(explodes[0].spread, 1.5f);
    EXPECT_EQ(explodes[0].applied, 1.0f);
    EXPECT_EQ(explodes[0].offsets.size(), 6u);
    ASSERT_EQ(callouts.size(), 5u);
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(callouts[size_t(i)].node, i + 1);
        EXPECT_EQ(callouts[size_t(i)].number, i + 1);
    }
    EXPECT_FLOAT_EQ(callouts[1].offset.y, -70.0f);
    EXPECT_TRUE(show_labels_and_parts_list);
    EXPECT_FALSE(show_scene_tabs);
    EXPECT_FALSE(item_ref_is_valid(selection));
    EXPECT_EQ(highlighted_callout, callouts[0].uid);
    // Nothing is selected here, so following the selection must leave the highlighted label as it
    // is.
    follow_selection_with_highlight(false);
    EXPECT_EQ(highlighted_callout, callouts[0].uid);
    ExplodeTest::reset_explode_state();
    reset_scene_globals();
}
