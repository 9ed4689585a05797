/*
 * Checks that a use finds its object by name at the moment of asking, through renames, index
 * shifts and node limits, and that new uses get their kind's defaults. The scene tests edit
 * scene_models directly between calls, so an index remembered from an earlier call would show up
 * as a failure.
 */
#include "edit/spline_use.h"

#include <gtest/gtest.h>

#include "edit/edit.h"
#include "edit/spline_test_support.h"
#include "scene/test_support.h"

namespace {

struct SplineUseTest : SceneTest {};

TEST_F(SplineUseTest, ObjectIsResolvedByNameEveryTime) {
    scene_models.push_back(make_model({-1, 0, 0}, {false, true, true}));
    scene_models[0].name = "Crane";
    item_stamp = 9;
    SplineUse use = new_spline_use(0);
    EXPECT_NE(use.id, 0);
    EXPECT_TRUE(use.sit);
    use.object = "Crane";
    struct Case {
        int32_t node;
        bool found;
        ItemKind kind;
    };
    // The model has three nodes, so 2 is the last valid part and 3 is the first one refused; -1
    // stands for the whole model.
    for (const Case c : {Case{-1, true, ItemKind::model}, Case{2, true, ItemKind::part}, Case{3, false, ItemKind::none},
                         Case{0, true, ItemKind::part}}) {
        use.node = c.node;
        ItemRef ref;
        ASSERT_EQ(spline_attached_selection(use, ref), c.found) << c.node;
        if (!c.found) continue;
        EXPECT_EQ(ref.kind, c.kind);
        EXPECT_EQ(ref.object, 0);
        EXPECT_EQ(ref.node, c.node);
        EXPECT_EQ(ref.stamp, 9u);
    }
    use.node = -1;
    ItemRef ref;
    scene_models[0].name = "Crane 2";
    EXPECT_FALSE(spline_attached_selection(use, ref));
    EXPECT_EQ(ref.kind, ItemKind::none) << "the reference is left as it was";
    // The copy goes in front, so the model that gets the name back now sits at index 1.
    scene_models.insert(scene_models.begin(), scene_models[0]);
    scene_models[1].name = "Crane";
    ASSERT_TRUE(spline_attached_selection(use, ref)) << "valid again once a model has the name";
    EXPECT_EQ(ref.object, 1);
}

TEST_F(SplineUseTest, AGeneratedModelIsNeverFoundByName) {
    scene_models.push_back(entry_from_model(build_primitive_model("box", {1, 1, 1}, 0, "Pipe - a"), "Pipe - a"));
    // A nonzero id marks the model as generated, which hides it from the lookup although the name
    // matches.
    scene_models[0].splineUseId = 4;
    SplineUse use;
    use.object = "Pipe - a";
    ItemRef ref;
    EXPECT_FALSE(spline_attached_selection(use, ref));
}

TEST(SplineUseRecord, NewUsesTakeTheirKindsDefaults) {
    const SplineUse pipe = new_spline_use(2);
    // Expects 0.05 units, which is 0.05 m when one unit is one metre.
    EXPECT_NEAR(pipe.radius, 0.05f, 1e-7f);
    EXPECT_FALSE(pipe.sit);
    EXPECT_EQ(pipe.sides, 16);
    EXPECT_NE(new_spline_use(3).id, new_spline_use(3).id);
    const SplineUse plain;
    EXPECT_EQ(plain.radius, 0.1f);
    EXPECT_EQ(plain.node, -1);
    EXPECT_EQ(plain.lastRide, -1.0f);
}

}  // namespace
