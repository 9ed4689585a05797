// Committing and cancelling point edits: the store, the layers' ranges, the
// active layer and the references that follow the layers.

#include "analysis/point_edit_commit.h"

#include <gtest/gtest.h>

#include "analysis/point_edit.h"
#include "scene/test_support.h"

namespace {

// The strokes are globals that outlive a test, so they are emptied here before the base fixture
// takes the scene down.
struct CommitTest : SceneTest {
    void TearDown() override {
        brush_strokes.clear();
        current_brush_stroke.clear();
        SceneTest::TearDown();
    }
    // Marks a whole layer as removed by setting its bits directly, without moving edit_generation,
    // so a later change of the generation comes from the call under test.
    static void remove_cloud_points(size_t cloud) {
        const SceneCloud& c = scene_clouds[cloud];
        deleted_point_mask.set_range(c.firstSplat, c.splatCount);
    }
    // One point with one anchor that names the layer by its index, the value that has to follow
    // when an earlier layer is erased.
    static MeasResult measurement_on_cloud(int32_t cloud) {
        MeasResult m;
        m.pts = {glm::vec3(0.0f)};
        m.anchors = {MeasAnchor{uint32_t(ItemKind::cloud), cloud, -1, glm::vec3(0.0f)}};
        return m;
    }
};

// The layers start as 0 to 1, 2 to 4 and 5 to 8. Removing points 0 and 2 to 4 keeps 1, 5, 6, 7 and
// 8, so the counts are 1, 0 and 4 and the five kept splats split as one and four.
TEST_F(CommitTest, AnEmptiedLayerGoesAndALaterActiveLayerStaysActiveUnderItsNewIndex) {
    make_layers({2, 3, 4});
    active_cloud_index = 2;
    remove_cloud_points(1);
    deleted_point_mask.set(0);
    // Cleared beforehand, so that the check below shows whether the commit set it.
    scene_clouds[2].splatsTransformed = false;
    const uint32_t stamp = item_stamp, generation = edit_generation;
    commit_point_edits();

    ASSERT_EQ(scene_clouds.size(), 2u);
    EXPECT_EQ(scene_clouds[0].name, "layer 0");
    EXPECT_EQ(scene_clouds[1].name, "layer 2");
    EXPECT_EQ(active_cloud_index, 1);
    EXPECT_EQ(scene_clouds[0].firstSplat, 0u);
    EXPECT_EQ(scene_clouds[0].splatCount, 1u);
    EXPECT_EQ(scene_clouds[1].firstSplat, 1u);
    EXPECT_EQ(scene_clouds[1].splatCount, 4u);
    EXPECT_TRUE(scene_clouds[0].splatsTransformed) << "its count changed";
    EXPECT_FALSE(scene_clouds[1].splatsTransformed) << "an unchanged layer keeps its flag";
    ASSERT_EQ(scene_splats.splats.size(), 5u);
    // Old point 1, the second of layer 0, moves to the front; old point 5, the first of layer 2,
    // comes right after it.
    EXPECT_EQ(scene_splats.splats[0].position, glm::vec3(1, 0, 0));
    EXPECT_EQ(scene_splats.splats[1].position, glm::vec3(0, 2, 0));
    EXPECT_EQ(deleted_point_mask.size(), 5u);
    EXPECT_FALSE(deleted_point_mask.any());
    EXPECT_TRUE(scene_modified);
    EXPECT_NE(item_stamp, stamp);
    EXPECT_NE(edit_generation, generation);
}

// Index 2 is not above the erased index 2, so it is not lowered in the erasing loop; the limit to
// the last layer then turns 2 into 1.
TEST_F(CommitTest, AnEmptiedLastActiveLayerMakesTheNewLastOneActive) {
    make_layers({2, 2, 2});
    active_cloud_index = 2;
    remove_cloud_points(2);
    commit_point_edits();
    ASSERT_EQ(scene_clouds.size(), 2u);
    EXPECT_EQ(active_cloud_index, 1);
}

TEST_F(CommitTest, AMeasurementOnTheLayerAfterTheRemovedOneStaysOnIt) {
    make_layers({2, 2, 2});
    measurements = {measurement_on_cloud(0), measurement_on_cloud(1), measurement_on_cloud(2)};
    remove_cloud_points(1);
    commit_point_edits();
    ASSERT_EQ(scene_clouds.size(), 2u);
    EXPECT_EQ(measurements[0].anchors[0].object, 0);
    EXPECT_EQ(measurements[1].anchors[0].kind, 0u) << "the anchor on the removed layer is cleared";
    EXPECT_EQ(measurements[2].anchors[0].object, 1) << "follows layer 2 to its new index";
    EXPECT_EQ(scene_clouds[1].name, "layer 2");
}

TEST_F(CommitTest, FilteringKeepsTheColourBlocksOfTheKeptSplatsOrNone) {
    make_layers({3});
    SplatSet with_sh = scene_splats;
    with_sh.shDegree = 1;
    with_sh.sh.resize(3);
    for (size_t i = 0; i < 3; ++i) with_sh.sh[i].half[0] = uint16_t(100 + i);
    PointMask mask;
    mask.resize(3);
    // Removing the middle splat tells a block that moved with its splat (100, 102) from one that
    // stayed at its old index (100, 101).
    mask.set(1);

    CloudCounter counter;
    counter.counts.assign(1, 0);
    const SplatSet kept = filter_kept_splats(with_sh, mask, counter);
    ASSERT_EQ(kept.sh.size(), 2u);
    EXPECT_EQ(kept.sh[0].half[0], 100);
    EXPECT_EQ(kept.sh[1].half[0], 102);
    EXPECT_EQ(kept.shDegree, 1);
    EXPECT_EQ(counter.counts[0], 2u);

    // A fresh counter is needed for each pass: counts add up over calls and the cursor never goes
    // back to the first layer.
    CloudCounter plain;
    plain.counts.assign(1, 0);
    const SplatSet no_sh = filter_kept_splats(scene_splats, mask, plain);
    EXPECT_EQ(no_sh.splats.size(), 2u);
    EXPECT_TRUE(no_sh.sh.empty());
    EXPECT_EQ(no_sh.shDegree, 0);
}

TEST_F(CommitTest, CancelBringsEveryPointBackAndLeavesTheModifiedFlag) {
    make_layers({4});
    deleted_point_mask.set(1);
    deleted_point_mask.set(3);
    // Point 1 belongs to a stroke and point 3 to none, so cancelling has to bring back points
    // whichever way they were removed.
    brush_strokes = {{1}};
    const uint32_t generation = edit_generation;
    cancel_point_edits();
    EXPECT_FALSE(deleted_point_mask.any());
    EXPECT_EQ(deleted_point_mask.size(), 4u);
    EXPECT_TRUE(brush_strokes.empty());
    EXPECT_FALSE(scene_modified);
    EXPECT_NE(edit_generation, generation);
}

// The commit leaves three splats and a clear mask of that size, so the cancel finds no bit that
// still stands for the dropped splat.
TEST_F(CommitTest, CancelAfterCommitRestoresNothing) {
    make_layers({4});
    deleted_point_mask.set(0);
    commit_point_edits();
    cancel_point_edits();
    EXPECT_EQ(scene_splats.splats.size(), 3u);
    EXPECT_EQ(scene_clouds[0].splatCount, 3u);
}

}  // namespace
