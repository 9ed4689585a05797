/*
 * Runs the live clash update on small scenes of boxes, with a simulated gizmo drag or possess
 * drive, and checks which parts light up. Times are passed in by hand, so the 0.1 s pause between
 * checks and the 0.6 s life of a drive hit are tested without waiting. The state is global, so the
 * fixture resets it before and after each test.
 */
#include "analysis/live_clash.h"

#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/cad_test_scene.h"
#include "edit/selection_work.h"
#include "scene/undo.h"

namespace {

struct LiveClash : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        reset();
    }
    void TearDown() override {
        reset();
        SceneTest::TearDown();
    }
    // The drive and the drag flag have to be off before the final update, which then takes the
    // branch for no moving parts and empties the results.
    static void reset() {
        live_clash_highlight = false;
        live_clash_tolerance_m = 0.005f;
        live_clash_ground_m = 0.08f;
        live_clash_last_time = 0.0;
        live_clash_drive = LiveClashDrive{};
        drag_in_progress = false;
        update_live_clash(0.0);  // nothing moves: the results empty
    }
    static int32_t add(const std::vector<MeshPrimitive>& parts, const std::string& name) {
        scene_models.push_back(cad_model(parts, name));
        return int32_t(scene_models.size()) - 1;
    }
    // The gizmo drags model m.
    static void drag(int32_t m) {
        live_clash_highlight = true;
        drag_in_progress = true;
        selection = ItemRef{ItemKind::model, m, -1, item_stamp};
    }
    // flash_hits keeps its default of true, without which the driven item would not count as
    // moving.
    static void drive(int32_t m, int32_t mode) {
        live_clash_drive.active = true;
        live_clash_drive.mode = mode;
        live_clash_drive.item = ItemRef{ItemKind::model, m, -1, item_stamp};
    }
    // Packs the key as part_code does, which is out of reach in the other file's unnamed
    // namespace.
    static bool pulses(int32_t model, int32_t node) {
        return live_clash_parts.count(uint64_t(uint32_t(model)) | (uint64_t(uint32_t(node)) << 32)) > 0;
    }
};

TEST_F(LiveClash, TwoCrossingMovingPartsNeverPulse) {
    const int32_t group = add({box_at({0, 0, 0}), box_at({0.5f, 0, 0})}, "group");
    // Too far away for its box to meet the moving one, so it drops out before the pair search.
    add({box_at({10, 0, 0})}, "far");
    drag(group);
    update_live_clash(1.0);
    EXPECT_TRUE(live_clash_active);
    EXPECT_TRUE(live_clash_parts.empty());
    EXPECT_EQ(live_clash_moving_parts().size(), 2u);
}

TEST_F(LiveClash, AStillPartItCrossesPulsesAndTheHintNamesIt) {
    const int32_t moving = add({box_at({0, 0, 0})}, "moving");
    const int32_t still = add({box_at({0.7f, 0.2f, 0.1f})}, "still");  // faces cross, no edges meet
    drag(moving);
    update_live_clash(1.0);
    EXPECT_TRUE(pulses(still, 0));
    EXPECT_EQ(move_hint(false).text.find("Collision: part 0") != std::string::npos, true) << move_hint(false).text;

    // Within 0.1 s the findings stay, even after the part moved away.
    scene_models[size_t(moving)].trsPos = glm::vec3(-5, 0, 0);
    // Only 0.05 s after the last check, so the update returns early; at 1.2 it searches again and
    // finds the part gone.
    update_live_clash(1.05);
    EXPECT_TRUE(pulses(still, 0));
    update_live_clash(1.2);
    EXPECT_TRUE(live_clash_parts.empty());

    // The drag ends: everything clears at once.
    scene_models[size_t(moving)].trsPos = glm::vec3(0.0f);
    update_live_clash(2.0);
    EXPECT_FALSE(live_clash_parts.empty());
    drag_in_progress = false;
    // Just 0.01 s later, yet everything clears, because an empty moving list is handled before the
    // time check.
    update_live_clash(2.01);
    EXPECT_TRUE(live_clash_parts.empty());
    EXPECT_FALSE(live_clash_active);
}

TEST_F(LiveClash, GroundContactCountsOnlyOffTheGround) {
    const int32_t car = add({box_at({0, 0, 0.5f})}, "car");  // z 0 .. 1
    const int32_t floor = add({box_primitive({-5, -5, -1}, {5, 5, 0.03f})}, "floor");
    drive(car, 0);
    // The cutoff is 0 + 0.08, above the floor's top at 0.03. Mode 1 has no cutoff, and 0.03 is
    // deeper than the 0.005 tolerance.
    update_live_clash(1.0);
    EXPECT_FALSE(pulses(floor, 0));  // crossing 0.03 above its lowest point: the ground
    drive(car, 1);
    update_live_clash(2.0);
    EXPECT_TRUE(pulses(floor, 0));

    // Shallower than the tolerance: touching, in any mode.
    live_clash_tolerance_m = 0.05f;
    update_live_clash(3.0);
    EXPECT_FALSE(pulses(floor, 0));
}

TEST_F(LiveClash, OnlyTouchingBoxesOrAPartInsideDoNotPulse) {
    const int32_t moving = add({box_at({0, 0, 0})}, "moving");
    // Turned 45 degrees: its box overlaps the moving box's corner, its faces
    // stay clear of it.
    const int32_t turned = add({box_at({1.15f, 1.15f, 0})}, "turned");
    scene_models[size_t(turned)].trsEuler = glm::vec3(0, 0, 45);
    // Lies wholly within the moving box: no surfaces cross, so containment alone is not reported.
    const int32_t inner = add({box_primitive(glm::vec3(-0.1f), glm::vec3(0.1f))}, "inner");
    drag(moving);
    update_live_clash(1.0);
    EXPECT_TRUE(live_clash_active);
    EXPECT_FALSE(pulses(turned, 0));
    EXPECT_FALSE(pulses(inner, 0));
}

TEST_F(LiveClash, RecentDriveHitWithAPartPulsesIt) {
    const int32_t car = add({box_at({0, 0, 0.5f})}, "car");
    // Out of reach of the car, so only the reported hit can light it.
    const int32_t wall = add({box_at({20, 0, 0})}, "wall");
    drive(car, 1);
    // At 1.0 the hit is 0.3 s old and still counts.
    live_clash_drive.hit_time = 0.7;
    live_clash_drive.hit_model = wall;
    live_clash_drive.hit_node = 0;
    update_live_clash(1.0);
    EXPECT_TRUE(pulses(wall, 0));
    update_live_clash(1.4);  // 0.7 s old: gone
    EXPECT_FALSE(pulses(wall, 0));
}

TEST(LiveClashThinning, FewerThanSixThousandMarks) {
    const struct {
        size_t inside, marked;
    } cases[] = {{0, 0}, {1, 1}, {2999, 2999}, {5999, 5999}, {6000, 3000}, {12000, 3000}, {12003, 3001}};
    for (const auto& c : cases) {
        std::vector<uint8_t> flags(c.inside * 2, 0);
        // Inside flags sit at odd positions, so a first mark of 1 shows that the result holds
        // positions in the flag array and not counts of inside points.
        for (size_t i = 0; i < c.inside; ++i) flags[2 * i + 1] = 1;
        const std::vector<uint32_t> marked = live_clash_thinned(flags);
        EXPECT_EQ(marked.size(), c.marked) << c.inside;
        if (!marked.empty()) {
            EXPECT_EQ(marked[0], 1u);
        }
    }
}

}  // namespace
