// The point-cloud Edit tool's shapes, counts and removals: what is removed,
// what never is, and the stroke history.

#include "analysis/point_edit.h"

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/section.h"
#include "scene/test_support.h"

namespace {

// The tool state is global, so it is reset before each test, to start from known shapes, and after
// it, to leave nothing switched on for other tests.
struct PointEditTest : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        reset_tools();
    }
    void TearDown() override {
        reset_tools();
        SceneTest::TearDown();
    }
    // Default shapes around the origin: the box reaches from -1 to 1 on each axis, the plane is y
    // = 0 with its negative side removed, and the cylinder has radius 0.5 and reaches from y =
    // -0.5 to 0.5. The deleted mask is not touched here.
    static void reset_tools() {
        point_edit_mode = point_brush_on = crop_box_on = crop_plane_on = crop_cyl_on = false;
        edit_scope = EditScope::All;
        crop_box_center = glm::vec3(0.0f);
        crop_box_size = glm::vec3(2.0f);
        crop_box_euler = glm::vec3(0.0f);
        crop_plane_normal = glm::vec3(0.0f, 1.0f, 0.0f);
        crop_plane_offset = 0.0f;
        crop_plane_flip = false;
        crop_cyl_center = glm::vec3(0.0f);
        crop_cyl_axis = glm::vec3(0.0f, 1.0f, 0.0f);
        crop_cyl_radius = 0.5f;
        crop_cyl_height = 1.0f;
        brush_strokes.clear();
        current_brush_stroke.clear();
        brush_stroke_active = false;
    }
    // The store as these points, one layer per entry of counts.
    static void put_points(const std::vector<glm::vec3>& points) {
        SplatSet s;
        for (const glm::vec3& p : points) s.splats.push_back(SplatRecord{p});
        // A single layer takes in the whole store, so a point's index in the list is also its
        // index in the store and in the mask.
        SceneCloud c;
        c.name = "scan";
        c.splatCount = uint32_t(points.size());
        scene_clouds.push_back(c);
        replace_scene_splats(std::move(s));
        deleted_point_mask.resize(points.size());
    }
    // The indices come out in ascending order, so the tests can compare them with a sorted list
    // whatever the order of removal.
    static std::vector<size_t> removed() {
        std::vector<size_t> out;
        for (size_t i = 0; i < deleted_point_mask.size(); ++i)
            if (deleted_point_mask.test(i)) out.push_back(i);
        return out;
    }
};

using Indices = std::vector<size_t>;

TEST_F(PointEditTest, PointsOnTheCropPlaneAreNeverRemovedWhicheverSideGoes) {
    // The signed distances are -1, 0, 0 and 1. The test is strict, so the unflipped plane takes
    // point 0, the flipped one takes point 3, and the two zeros go with neither.
    put_points({{0, -1, 0}, {0, 0, 0}, {5, 0, 5}, {0, 1, 0}});
    crop_plane_on = true;
    EXPECT_EQ(crop_plane_removed_count(), 1);
    crop_plane_flip = true;
    EXPECT_EQ(crop_plane_removed_count(), 1);
    remove_crop_plane_side();
    EXPECT_EQ(removed(), (Indices{3}));
    // The mask keeps point 3 from the first removal, and the other side adds point 0 to it.
    crop_plane_flip = false;
    remove_crop_plane_side();
    EXPECT_EQ(removed(), (Indices{0, 3})) << "the two points on y = 0 stay";
}

TEST_F(PointEditTest, AZeroPlaneNormalActsAsY) {
    put_points({{0, -1, 0}, {-3, 1, -3}, {0, 2, 0}});
    crop_plane_on = true;
    crop_plane_normal = glm::vec3(0.0f);
    // With the normal taken as y, the heights -1, 1 and 2 less 1.5 give -2.5, -0.5 and 0.5, so two
    // points are on the negative side.
    crop_plane_offset = 1.5f;
    EXPECT_EQ(crop_plane_removed_count(), 2);
    remove_crop_plane_side();
    EXPECT_EQ(removed(), (Indices{0, 1}));
}

TEST_F(PointEditTest, HiddenLayersAreNeverCountedNorRemoved) {
    make_layers({3, 3});  // layer 0 along y = 0, layer 1 along y = 1, x = 0, 1, 2
    scene_clouds[1].visible = false;
    // Changing visible by hand does not refresh the mask in effect; the dirty flag asks for that.
    point_masks_dirty = true;
    crop_box_on = true;
    crop_box_center = glm::vec3(0.0f);
    crop_box_size = glm::vec3(0.5f);  // holds only point 0
    // Points 1 and 2 lie beyond the half edge of 0.25. The three points of layer 1 are outside as
    // well, so without the mask the count would be 5.
    EXPECT_EQ(crop_box_outside_count(), 2);
    remove_crop_box_points(true);
    EXPECT_EQ(removed(), (Indices{1, 2}));
    // The inside removal takes the one visible point the box holds and leaves the earlier removals
    // in place.
    remove_crop_box_points(false);
    EXPECT_EQ(removed(), (Indices{0, 1, 2}));
}

TEST_F(PointEditTest, ACylinderWithoutAnAxisCountsNothingAndRemovesNothing) {
    put_points({{0, 0, 0}, {0.2f, 0, 0}, {10, 0, 0}, {0, 10, 0}});
    crop_cyl_on = true;
    // Shorter than the 1e-6 an axis needs, yet not exactly zero, so this checks the threshold
    // rather than a comparison with zero.
    crop_cyl_axis = glm::vec3(0.0f, 5e-7f, 0.0f);
    EXPECT_FALSE(crop_cylinder_axis_usable());
    EXPECT_EQ(crop_cyl_outside_count(), 0);
    const uint32_t before = edit_generation;
    remove_crop_cylinder_points(true);
    remove_crop_cylinder_points(false);
    EXPECT_TRUE(removed().empty()) << "a zero axis would test a sphere";
    EXPECT_NE(edit_generation, before);

    crop_cyl_axis = glm::vec3(0.0f, 2.0f, 0.0f);  // unit after normalising; height 1 along y
    // Point 2 is 10 from the axis, beyond the radius of 0.5, and point 3 is 10 along it, beyond
    // the half height of 0.5. Points 0 and 1 are inside both limits.
    EXPECT_EQ(crop_cyl_outside_count(), 2);
    remove_crop_cylinder_points(true);
    EXPECT_EQ(removed(), (Indices{2, 3}));
}

TEST_F(PointEditTest, ATurnedCropBoxTestsAlongItsOwnAxes) {
    // A box 4 long in x and 0.5 in y, turned 90 degrees about z: now long in y.
    put_points({{0, 1.5f, 0}, {1.5f, 0, 0}, {0, 0, 0}});
    crop_box_on = true;
    crop_box_size = glm::vec3(4.0f, 0.5f, 0.5f);
    crop_box_euler = glm::vec3(0.0f, 0.0f, 90.0f);
    // Point 0 lies 1.5 along the box's long axis, and 1.5 / 4 = 0.375 is inside. Point 1 lies 1.5
    // along a short one, and 1.5 / 0.5 = 3 is outside. Without the turn the two would change
    // places.
    EXPECT_EQ(crop_box_outside_count(), 1);
    remove_crop_box_points(true);
    EXPECT_EQ(removed(), (Indices{1}));
}

TEST_F(PointEditTest, EveryRemoveMovesTheGenerationAlsoWhenNothingChanged) {
    put_points({{0, 0, 0}});
    // inside the box, on the plane, inside the cylinder: nothing goes, yet
    // every press tells the mask users to look again.
    for (void (*press)() : {+[] { remove_crop_box_points(true); }, +[] { remove_crop_plane_side(); },
                            +[] { remove_crop_cylinder_points(true); }}) {
        // Read anew for each press, so that one removal moving the generation cannot hide another
        // that does not.
        const uint32_t before = edit_generation;
        press();
        EXPECT_NE(edit_generation, before);
    }
    EXPECT_TRUE(removed().empty());
}

TEST_F(PointEditTest, UndoStrokeBringsBackOnlyTheLastStroke) {
    put_points({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {9, 0, 0}});
    // The half edge of 2.5 holds the points at x = 0, 1 and 2, so only the one at x = 9 goes, and
    // it belongs to no stroke.
    crop_box_size = glm::vec3(5.0f);
    remove_crop_box_points(true);  // point 3
    for (uint32_t i : {0u, 1u}) deleted_point_mask.set(i);
    // Bits and strokes are set by hand to the state that finished presses leave: each stroke lists
    // indices whose bits are set.
    brush_strokes = {{0}, {1}};
    deleted_point_mask.set(2);
    brush_strokes.push_back({2});
    const uint32_t before = edit_generation;
    undo_last_brush_stroke();
    EXPECT_EQ(removed(), (Indices{0, 1, 3}));
    EXPECT_EQ(brush_strokes.size(), 2u);
    EXPECT_NE(edit_generation, before);
    // These two undos bring back point 1 and then point 0, newest stroke first.
    undo_last_brush_stroke();
    undo_last_brush_stroke();
    EXPECT_EQ(removed(), (Indices{3})) << "the crop removal stays";
    undo_last_brush_stroke();  // nothing left
    EXPECT_EQ(removed(), (Indices{3}));
}

TEST_F(PointEditTest, AnEarlierActiveCloudScopeStillLimitsTheRemovals) {
    make_layers({3, 3});
    edit_scope = EditScope::ActiveCloud;
    active_cloud_index = 1;
    crop_plane_on = true;
    crop_plane_offset = 5.0f;  // every point lies below y = 5
    // All six points are below the plane, so a count over the whole store would be 6; the active
    // layer holds only 3 to 5.
    EXPECT_EQ(crop_plane_removed_count(), 3);
    remove_crop_plane_side();
    EXPECT_EQ(removed(), (Indices{3, 4, 5}));
}

TEST_F(PointEditTest, CountsAreZeroWhileTheirToolIsOffOrTheStoreEmpty) {
    EXPECT_EQ(crop_box_outside_count(), 0);
    put_points({{9, 9, 9}});
    // The point is outside the default box, so it is the switch alone that keeps this count at 0;
    // turning it on below gives 1.
    EXPECT_EQ(crop_box_outside_count(), 0);
    EXPECT_EQ(crop_plane_removed_count(), 0);
    EXPECT_EQ(crop_cyl_outside_count(), 0);
    crop_box_on = true;
    EXPECT_EQ(crop_box_outside_count(), 1);
}

TEST_F(PointEditTest, TheToolRowSwitchesOneToolAtATime) {
    toggle_edit_tool(EditTool::Brush);
    EXPECT_TRUE(point_brush_on);
    toggle_edit_tool(EditTool::CropBox);
    EXPECT_FALSE(point_brush_on);
    EXPECT_TRUE(crop_box_on);
    // Choosing the tool that is already on turns it off, which leaves no tool chosen.
    toggle_edit_tool(EditTool::CropBox);
    EXPECT_FALSE(point_brush_on || crop_box_on || crop_plane_on || crop_cyl_on);
}

TEST_F(PointEditTest, ResetsFitTheShapesToTheSceneBounds) {
    // The bounds are written straight into the cache, so no points are needed. The centre is ((-1
    // + 3) / 2, (-2 + 4) / 2, (-3 + 1) / 2) = (1, 1, -1) and the extents are 4, 6 and 4, which
    // makes the cylinder's radius 4 / 2 = 2 and its height 6.
    scene_bounds_cache.min = glm::vec3(-1, -2, -3);
    scene_bounds_cache.max = glm::vec3(3, 4, 1);
    // A turned box would not line up with the bounds, so the reset has to clear the rotation too.
    crop_box_euler = glm::vec3(10.0f);
    reset_crop_box();
    EXPECT_EQ(crop_box_center, glm::vec3(1, 1, -1));
    EXPECT_EQ(crop_box_size, glm::vec3(4, 6, 4));
    EXPECT_EQ(crop_box_euler, glm::vec3(0.0f));
    crop_cyl_axis = glm::vec3(1, 0, 0);
    reset_crop_cylinder();
    EXPECT_EQ(crop_cyl_center, glm::vec3(1, 1, -1));
    EXPECT_EQ(crop_cyl_axis, glm::vec3(0, 1, 0));
    EXPECT_FLOAT_EQ(crop_cyl_radius, 2.0f);
    EXPECT_FLOAT_EQ(crop_cyl_height, 6.0f);
}

}  // namespace
