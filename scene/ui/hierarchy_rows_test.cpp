#include "scene/ui/hierarchy_rows.h"

#include <functional>
#include <random>

#include "scene/ui/hierarchy_test_support.h"
#include "scene/hierarchy.h"
#include "scene/ui/part_tree_actions.h"

namespace {

using RowsTest = HierarchyTest;

bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

TEST(HierarchyText, SplatCountsSwitchToMillionsAtOneMillion) {
    struct Case { uint64_t count; const char* text; };
    for (const Case& c : {Case{0, "0"}, Case{6, "6"}, Case{999, "999"}, Case{1000, "1k"}, Case{12345, "12k"},
                          Case{999999, "1000k"}, Case{1000000, "1.0M"}, Case{2340000, "2.3M"}})
        EXPECT_EQ(format_splat_count(c.count), c.text) << c.count;
}

TEST(HierarchyText, FilterIsAnAsciiCaseInsensitiveSubstring) {
    struct Case { const char* name; const char* filter; bool match; };
    for (const Case& c : {Case{"Spot 1", "spot 1", true}, Case{"Spot 12", "SPOT", true}, Case{"Spot 2", "spot 1", false},
                          Case{"Pump", "", true}, Case{"", "x", false}, Case{"Ärger", "ä", false}})
        EXPECT_EQ(name_matches_filter(c.name, c.filter), c.match) << c.name << " / " << c.filter;
}

TEST(HierarchyText, RenameBufferCutsLongNamesToWholeLetters) {
    struct Case { const char* letter; size_t bytes; };
    // 127 bytes hold 63 two-byte, 42 three-byte or 31 four-byte letters.
    for (const Case& c : {Case{"\xC3\xA9", 126}, Case{"\xE2\x82\xAC", 126}, Case{"\xF0\x9F\x98\x80", 124}, Case{"a", 127}}) {
        std::string name;
        while (name.size() < 300) name += c.letter;
        copy_name_to_rename_buffer(name);
        const std::string got(rename_buffer);
        EXPECT_EQ(got.size(), c.bytes) << c.letter;
        EXPECT_TRUE(valid_utf8(got)) << c.letter;
        EXPECT_EQ(name.compare(0, got.size(), got), 0);
    }
    EXPECT_EQ(cut_utf8("short", 127), "short");
}

TEST_F(RowsTest, BeginNodeRenameTakesTheCutName) {
    scene_models.push_back(make_model({-1}, {true}));
    std::string name;
    for (int i = 0; i < 100; ++i) name += "\xC3\xA9";  // 200 bytes
    scene_models[0].hierarchy[0].name = name;
    begin_node_rename(0, 0);
    EXPECT_EQ(node_rename_model, 0);
    EXPECT_EQ(node_rename_node, 0);
    EXPECT_TRUE(rename_focus);
    EXPECT_EQ(std::string(rename_buffer), name.substr(0, 126));
}

TEST_F(RowsTest, DisplayNameFallsBackFromTreeNameToMeshNameToModelName) {
    SceneMesh m = make_model({-1, 0}, {true, true});
    m.name = "Pump";
    m.hierarchy[0].name = "Casing";
    m.hierarchy[1].name = "";
    m.model->nodes[1].name = "mesh of shaft";
    scene_models.push_back(m);
    SceneMesh bare = make_model({-1}, {true});
    bare.name = "Bare";
    bare.hierarchy[0].name = "";
    scene_models.push_back(bare);
    struct Case { int32_t model, mesh_node; const char* name; };
    for (const Case& c : {Case{0, 0, "Casing"}, Case{0, 1, "mesh of shaft"}, Case{1, 0, "Bare"}, Case{0, 7, "Pump"},
                          Case{0, -1, "Pump"}, Case{5, 0, "?"}, Case{-1, 0, "?"}})
        EXPECT_EQ(node_display_name(c.model, c.mesh_node), c.name) << c.model << " " << c.mesh_node;
}

// The recursive definition, against the one-walk table, on random trees.
TEST_F(RowsTest, FilterTableMatchesTheRecursiveRule) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<int32_t> parents(40);
        for (size_t i = 0; i < parents.size(); ++i)
            parents[i] = i == 0 || rng() % 5 == 0 ? -1 : int32_t(rng() % i);
        SceneMesh m = make_model(parents, std::vector<bool>(parents.size(), true));
        for (size_t i = 0; i < m.hierarchy.size(); ++i) m.hierarchy[i].name = rng() % 7 == 0 ? "Valve" : "bolt";
        const std::vector<uint8_t> table = node_filter_matches(m, "valve");
        std::function<bool(int32_t)> rule = [&](int32_t n) {
            if (name_matches_filter(m.hierarchy[size_t(n)].name, "valve")) return true;
            for (int32_t c : m.hierarchy[size_t(n)].children)
                if (rule(c)) return true;
            return false;
        };
        for (size_t i = 0; i < m.hierarchy.size(); ++i) EXPECT_EQ(table[i] != 0, rule(int32_t(i))) << trial << " " << i;
    }
}

// Two clouds, then a model with parts 0 and 1 (1 under 0) and a root 2.
void shift_scene() {
    make_layers({10, 20});
    scene_models.push_back(make_model({-1, 0, -1}, {true, true, true}));
}

TEST_F(RowsTest, ShiftClickSelectsTheDrawnRangeAndFallsBackWhenThePrimaryWasNotDrawn) {
    shift_scene();
    HeadlessUi ui;
    // Open the model so its parts are drawn.
    select_only(ItemKind::part, 0, 1);
    reveal_selection = true;
    ui.frame();
    ui.frame();
    ui.click_row(ItemKind::cloud, 0);
    ui.click_row(ItemKind::part, 0, 2, false, true);
    EXPECT_EQ(selection.kind, ItemKind::part);
    EXPECT_EQ(selection.node, 2);
    // Cloud 0, cloud 1, the model and parts 0, 1 between them, plus the clicked part.
    EXPECT_EQ(selected_items().size(), 6u);
    EXPECT_TRUE(is_item_selected(ItemKind::cloud, 0, -1));
    EXPECT_TRUE(is_item_selected(ItemKind::model, 0, -1));
    EXPECT_TRUE(is_item_selected(ItemKind::part, 0, 1));

    // A primary that was hidden by the filter: the Shift-click is a plain click.
    select_only(ItemKind::cloud, 0, -1);
    std::strcpy(hierarchy_filter, "layer 1");
    ui.frame();
    ui.click_row(ItemKind::cloud, 1, -1, false, true);
    EXPECT_EQ(selected_items().size(), 1u);
    EXPECT_EQ(selection.object, 1);
}

TEST_F(RowsTest, CtrlClickOnAFolderWhoseItemsAreAllSelectedChangesNothing) {
    make_layers({5, 5, 5});
    scene_folders.push_back({"F", -1});
    scene_clouds[0].folder = scene_clouds[1].folder = 0;
    HeadlessUi ui;
    ui.click_row(kRowFolder, 0);  // a plain click selects both
    ASSERT_EQ(selected_items().size(), 2u);
    const ItemRef primary = selection;
    ui.click_row(kRowFolder, 0, -1, true);
    EXPECT_EQ(selected_items().size(), 2u);
    EXPECT_TRUE(same_item(selection, primary));
    // With cloud 2 selected as well, Ctrl adds nothing and removes nothing.
    toggle_item_selection(ItemKind::cloud, 2, -1);
    ui.click_row(kRowFolder, 0, -1, true);
    EXPECT_EQ(selected_items().size(), 3u);
}

TEST_F(RowsTest, HidingAFolderHidesTheItemsOfItsSubfoldersAndShowingShowsAll) {
    make_layers({5, 5});
    scene_models.push_back(make_model({-1}, {true}));
    scene_folders = {{"Outer", -1}, {"Inner", 0}};
    scene_clouds[0].folder = 0;
    scene_clouds[1].folder = 1;
    scene_models[0].folder = 1;
    scene_models[0].visible = false;  // hidden before: shown again with the folder
    HeadlessUi ui;
    ui.frame();
    auto eye = [&] {
        const DrawnRow r = *ui.row(kRowFolder, 0);
        return ImVec2(r.max_x - 11.0f, 0.5f * (r.min_y + r.max_y));
    };
    ASSERT_TRUE(ui.row(kRowFolder, 0));
    ui.click(eye());
    EXPECT_FALSE(scene_clouds[0].visible);
    EXPECT_FALSE(scene_clouds[1].visible);
    EXPECT_FALSE(scene_models[0].visible);
    EXPECT_TRUE(point_masks_dirty);
    ui.click(eye());
    EXPECT_TRUE(scene_clouds[0].visible && scene_clouds[1].visible && scene_models[0].visible);
}

TEST_F(RowsTest, RenamingAPartToItsNameRecordsNothingAndAnEmptyNameShowsTheNumber) {
    scene_models.push_back(make_model({-1, -1}, {true, true}));
    rename_node(0, 1, "part 1");
    EXPECT_TRUE(undo_stack.empty());
    rename_node(0, 1, "");
    EXPECT_EQ(undo_stack.size(), 1u);
    EXPECT_EQ(node_row_label(scene_models[0], 1), "node 2");
}

TEST_F(RowsTest, ResetAllPartEditsIsOneUndoStep) {
    scene_models.push_back(make_model({-1, 0}, {true, true}));
    scene_models[0].nodeEdits[0].pos = glm::vec3(1, 2, 3);
    scene_models[0].nodeEdits[1].scale = glm::vec3(2.0f);
    reset_all_part_edits(0);
    EXPECT_FALSE(node_edit_is_set(scene_models[0].nodeEdits[0]));
    EXPECT_FALSE(node_edit_is_set(scene_models[0].nodeEdits[1]));
    undo();
    EXPECT_EQ(scene_models[0].nodeEdits[0].pos, glm::vec3(1, 2, 3));
    EXPECT_EQ(scene_models[0].nodeEdits[1].scale, glm::vec3(2.0f));
}

}  // namespace

namespace {

TEST_F(RowsTest, TheRenameFieldCommitsWhenItLosesFocus) {
    scene_models.push_back(make_model({-1, -1}, {true, true}));
    HeadlessUi ui;
    select_only(ItemKind::part, 0, 1);
    reveal_selection = true;
    ui.frame();
    begin_node_rename(0, 1);
    ui.frame();  // the field asks for focus
    ui.frame();  // and has it, the whole text selected
    for (const char* c = "Flange"; *c; ++c) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*c));
    ui.frame();
    EXPECT_EQ(scene_models[0].hierarchy[1].name, "part 1");  // nothing changes while typing
    const DrawnRow empty = *ui.row(kRowEmpty, -1);
    ui.click(ImVec2(empty.min_x + 20.0f, empty.min_y + 10.0f));
    EXPECT_EQ(scene_models[0].hierarchy[1].name, "Flange");
    EXPECT_EQ(node_rename_node, -1);
    EXPECT_EQ(undo_stack.size(), 1u);
    undo();
    EXPECT_EQ(scene_models[0].hierarchy[1].name, "part 1");
}

TEST_F(RowsTest, ListingRulesOfPartRowsAndTheFilter) {
    // 0 has geometry; 1 is an imported transform node with nothing below it;
    // 2 is a group made in the editor; 3 matches the filter under 0.
    SceneMesh m = make_model({-1, -1, 0}, {true, false, true});
    m.name = "Skid";
    m.hierarchy[2].name = "Needle valve";
    insert_group_node(m, -1, -1, "Group 1");
    scene_models.push_back(m);
    HeadlessUi ui;
    std::strcpy(hierarchy_filter, "needle");
    ui.frame();
    EXPECT_TRUE(ui.row(ItemKind::model, 0));     // listed for its part
    EXPECT_TRUE(ui.row(ItemKind::part, 0, 0));   // the branch leading to it, opened
    EXPECT_TRUE(ui.row(ItemKind::part, 0, 2));
    EXPECT_FALSE(ui.row(ItemKind::part, 0, 3));  // the group does not match
    hierarchy_filter[0] = '\0';
    ui.frame();
    EXPECT_FALSE(ui.row(ItemKind::part, 0, 1));  // no geometry below it
    EXPECT_TRUE(ui.row(ItemKind::part, 0, 3));   // an empty editor group is listed
    std::strcpy(hierarchy_filter, "pump");
    ui.frame();
    EXPECT_FALSE(ui.row(ItemKind::model, 0));
}

// A click on a row's eye toggles what the row shows; the row under the eye
// does not take the click as well.
TEST_F(RowsTest, AClickOnARowsEyeTogglesItAndLeavesTheSelectionAlone) {
    make_layers({5});
    scene_models.push_back(make_model({-1}, {true}));
    scene_folders.push_back({"F", -1});
    scene_models[0].folder = 0;
    HeadlessUi ui;
    ui.frame();
    struct Case {
        uint32_t row;
        std::function<bool()> visible;
    };
    const Case cases[] = {
        {static_cast<uint32_t>(ItemKind::cloud), [] { return scene_clouds[0].visible; }},
        {static_cast<uint32_t>(ItemKind::model), [] { return scene_models[0].visible; }},
        {kRowFolder, [] { return scene_models[0].visible; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        ui.frame();
        const std::optional<DrawnRow> r = ui.row(c.row, 0);
        ASSERT_TRUE(r.has_value());
        ui.click(ImVec2(r->max_x - 11.0f, 0.5f * (r->min_y + r->max_y)));
        EXPECT_FALSE(c.visible()) << "the eye did not take the click";
        EXPECT_FALSE(item_ref_is_valid(selection)) << "the row under the eye took the click as well";
        ui.click(ImVec2(r->max_x - 11.0f, 0.5f * (r->min_y + r->max_y)));
        EXPECT_TRUE(c.visible());
        // The row's own label still selects it.
        ui.click(HeadlessUi::label_point(*r));
        EXPECT_TRUE(item_ref_is_valid(selection));
        clear_selection();
    }
}

}  // namespace
