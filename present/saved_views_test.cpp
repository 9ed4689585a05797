// Saved views on a small scene of named layers and models: the summary,
// capture and apply by name, the Edit tool and the selection, stepping and
// naming, and the picture shared by copies.

#include "present/saved_views.h"

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/point_edit.h"
#include "present/camera_glide.h"
#include "present/present.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/test_support.h"

namespace {

SceneCloud cloud(const std::string& name) {
    SceneCloud c;
    c.name = name;
    return c;
}

// hierarchy and nodeHidden get the same length because apply_saved_view checks a selected part
// against the first and hidden nodes against the second.
SceneMesh model(const std::string& name, size_t nodes) {
    SceneMesh m;
    m.name = name;
    m.hierarchy.resize(nodes);
    m.nodeHidden.assign(nodes, 0);
    return m;
}

// Saved views, crop shapes, the section tool and the camera flight are globals, so each test
// starts by putting them back to a known state. The list is emptied again afterwards so that no
// view leaks into the next test.
struct SavedViews : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        clear_saved_views();
        view_restore = ViewRestore{};
        point_edit_mode = false;
        crop_box_on = crop_plane_on = crop_cyl_on = false;
        crop_box_center = glm::vec3(0.0f);
        section_state = SectionState{};
        camera_flight.active = false;
    }
    void TearDown() override {
        clear_saved_views();
        SceneTest::TearDown();
    }
};

}  // namespace

TEST_F(SavedViews, SummaryNamesHiddenItemsClippingAndSelection) {
    SavedView v;
    EXPECT_EQ(saved_view_summary(v), "camera");
    // One hidden layer plus two hidden nodes of a visible model make the 3 expected below.
    v.visibility = {{false, "a", false, 1.0f, {}}, {true, "m", true, 1.0f, {2, 5}}};
    v.edit_mode = v.crop_on = true;
    v.selection_kind = 2;
    EXPECT_EQ(saved_view_summary(v), "camera, 3 hidden, crop box, selection");

    struct Case {
        bool edit, crop, plane, cyl, section_on;
        int mode;
        const char* text;
    };
    // The third row has all shapes on but the Edit tool off, so only the section tool counts, and
    // mode 1 makes it a box. The last row has the tool open without a shape, which adds nothing.
    const Case cases[] = {
        {true, false, true, false, false, 0, "camera, section plane"},
        {true, false, false, true, false, 0, "camera, cylinder crop"},
        {false, true, true, true, true, 1, "camera, section box"},
        {false, false, false, false, true, 0, "camera, section"},
        {true, false, false, false, false, 0, "camera"},
    };
    for (const Case& c : cases) {
        SavedView w;
        w.edit_mode = c.edit;
        w.crop_on = c.crop;
        w.plane_on = c.plane;
        w.cylinder_on = c.cyl;
        w.section_tool.on = c.section_on;
        w.section_tool.mode = c.mode;
        EXPECT_EQ(saved_view_summary(w), c.text);
    }
}

TEST_F(SavedViews, LayersOfOneNameBothFollowAndTheSelectionPicksTheFirst) {
    scene_clouds = {cloud("scan"), cloud("scan"), cloud("other")};
    scene_models = {model("pump", 4)};
    scene_models[0].nodeHidden[1] = 1;
    // Selects the second "scan" on purpose: only the name is stored, so applying the view has to
    // land on the first.
    select_only(ItemKind::cloud, 1, -1);
    SavedView v;
    capture_saved_view(v);
    // Three layers come first, then the model, which puts "pump" at index 3.
    ASSERT_EQ(v.visibility.size(), 4u);
    EXPECT_EQ(v.visibility[3].hidden_nodes, std::vector<int32_t>{1});
    EXPECT_EQ(v.selection_kind, 1);
    EXPECT_EQ(v.selection_name, "scan");

    // With the second "scan" entry gone, the order is scan, other, pump, so index 2 below is the
    // model.
    v.visibility.erase(v.visibility.begin() + 1);
    v.visibility[0].visible = false;  // one "scan" entry hides both layers of that name
    // Of these only node 2 exists in a model of four nodes. Node 1, hidden at capture, is no
    // longer listed and has to become visible again.
    v.visibility[2].hidden_nodes = {2, 9, -1};
    view_restore.selection = true;
    clear_selection();
    apply_saved_view(v);
    EXPECT_FALSE(scene_clouds[0].visible);
    EXPECT_FALSE(scene_clouds[1].visible);
    EXPECT_TRUE(scene_clouds[2].visible);
    EXPECT_EQ(scene_models[0].nodeHidden, (std::vector<uint8_t>{0, 0, 1, 0}));
    EXPECT_EQ(selection.kind, ItemKind::cloud);
    EXPECT_EQ(selection.object, 0);  // the first layer of that name
    EXPECT_TRUE(item_ref_is_valid(selection));
}

TEST_F(SavedViews, DefaultRestoreFlagsLeaveTheSelectionAlone) {
    scene_clouds = {cloud("a"), cloud("b")};
    SavedView v;
    v.selection_kind = 1;
    v.selection_name = "a";
    // The view names "a" while "b" is selected. Selection is the one restore flag that is off by
    // default, so "b" has to stay.
    select_only(ItemKind::cloud, 1, -1);
    apply_saved_view(v);
    EXPECT_EQ(selection.object, 1);
    EXPECT_TRUE(camera_flight.active);  // the camera glides
}

TEST_F(SavedViews, OnlyTheCropOpensTheEditToolAndEditModeOffSwitchesShapesOff) {
    SavedView v;
    v.edit_mode = v.crop_on = true;
    v.crop_center = {1, 2, 3};
    // Another tool is open beforehand, so applying the view has to close it as well as open the
    // Edit tool.
    set_tool_mode(ToolMode::Clash);
    apply_saved_view(v);
    EXPECT_TRUE(point_edit_mode);
    EXPECT_FALSE(clash_tool_open);
    EXPECT_TRUE(crop_box_on);
    EXPECT_EQ(crop_box_center, glm::vec3(1, 2, 3));

    // This view was captured with the Edit tool closed. The section tool is restored all the same,
    // because it does not depend on the branch that handles the crop shapes.
    SavedView off;
    off.section_tool.on = true;
    crop_plane_on = true;
    apply_saved_view(off);
    EXPECT_TRUE(point_edit_mode);  // stays open
    EXPECT_FALSE(crop_box_on);
    EXPECT_FALSE(crop_plane_on);
    EXPECT_TRUE(section_state.on);
}

TEST_F(SavedViews, StepWrapsAndStartsFromTheEndBackwards) {
    step_saved_view(-1);  // nothing to step to
    EXPECT_EQ(current_view_index, -1);
    for (int i = 0; i < 3; ++i) add_saved_view();
    // Adding left view 2 current, so this restores the "no current view" state, from which a step
    // back goes to the last view. The next steps wrap 2 to 0 and 0 to 2.
    current_view_index = -1;
    step_saved_view(-1);
    EXPECT_EQ(current_view_index, 2);
    step_saved_view(+1);
    EXPECT_EQ(current_view_index, 0);
    step_saved_view(-1);
    EXPECT_EQ(current_view_index, 2);
}

TEST_F(SavedViews, NamesCountFromTheListAndUidsAreFresh) {
    add_saved_view();
    EXPECT_EQ(saved_views[0].name, "View 1");
    EXPECT_NE(saved_views[0].uid, 0u);
    EXPECT_EQ(pending_view_thumbnail, 0);
    EXPECT_TRUE(scene_modified);
    // Deleting empties the list, so the count starts over and the name "View 1" is given again.
    delete_saved_view(0);
    add_saved_view();
    EXPECT_EQ(saved_views[0].name, "View 1");
}

TEST_F(SavedViews, ACopyKeepsThePictureItSharedWhenTheViewTakesANewOne) {
    add_saved_view();
    // The new view has no picture yet, so this call creates its block.
    ThumbnailBlock* first = saved_view_thumbnail(0);
    ASSERT_NE(first, nullptr);
    first->pixels.assign(16, 7);
    first->width = first->height = 2;
    // From here the block has two owners, which is what makes the next saved_view_thumbnail call
    // give the view a fresh one.
    SavedView copy = saved_views[0];
    EXPECT_EQ(copy.thumbnail.get(), first);
    // Retaking the view's picture must leave the copy's block (and texture) alone.
    ThumbnailBlock* retaken = saved_view_thumbnail(0);
    EXPECT_NE(retaken, first);
    EXPECT_EQ(copy.thumbnail->pixels.size(), 16u);
    delete_saved_view(0);
    // The list's view had already moved to its own block, so the copy is the sole owner of the
    // first one.
    EXPECT_EQ(copy.thumbnail.use_count(), 1);
    // The list is empty now, so index 0 names no view.
    EXPECT_EQ(saved_view_thumbnail(0), nullptr);
}
