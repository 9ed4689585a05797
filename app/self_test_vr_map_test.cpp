// The self-test of the VR mapping on small box models: the synthetic hands,
// each check handed right and wrong values, whole runs with and without a
// model, and what a run leaves behind.

#include "app/self_test_vr_map.h"

#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "app/batch_exports.h"
#include "app/command_line.h"
#include "app/scene_wiring.h"
#include "app/self_test.h"
#include "edit/joints_test_scene.h"
#include "present/present.h"
#include "present/walk.h"
#include "scene/picking.h"
#include "scene/selection.h"
#include "vr/vr.h"
#include "vr/vr_hands.h"

namespace {

// Radians in one degree (pi / 180), for the glm calls and turned_hand, which take radians: 90.0f *
// kDegree is about 1.5708.
constexpr float kDegree = 0.017453292f;

// Twelve 1 m boxes on the floor in four columns 2 m apart (x -3 to 3) and
// rows at y -2, -0.5 and 2, so that the model's centre (0, 0) lies in a gap
// and no row sits on the centre line. With a plate the floor under the
// centre is a part 0.2 m thick (x -4 to 4, y -2 to 2.4); without it nothing
// lies under the centre.
std::vector<BoxNode> yard_nodes(bool plate) {
    // The boxes span x -3.5 to 3.5 and y -2.5 to 2.5, so the bounds centre on (0, 0). The columns
    // nearest to it end at x -0.5 and start at x 0.5, which leaves a 1 m gap there. Moving a row
    // or column shifts the centre, and the touch check could then meet a box top instead of the
    // plate or the void.
    std::vector<BoxNode> nodes;
    const float rows[3] = {-2.0f, -0.5f, 2.0f};
    for (float y : rows)
        for (int column = 0; column < 4; ++column) {
            // With z 0.5 as the middle, the half metre taken off and added below puts each box
            // from z 0 to z 1, standing on the floor.
            const glm::vec3 c(-3.0f + 2.0f * float(column), y, 0.5f);
            nodes.push_back({-1, false, c - 0.5f, c + 0.5f});
        }
    // The plate is wider than the boxes by the same 0.5 m on both sides in x and stays inside
    // their y range, so adding it leaves the centre at (0, 0). It is the thirteenth part, which
    // the counts expected of a whole run rely on.
    if (plate) nodes.push_back({-1, false, {-4.0f, -2.0f, -0.2f}, {4.0f, 2.4f, 0.0f}});
    return nodes;
}

// Fixture for the whole runs, which read and write program-wide state. That state is put to its
// defaults both before and after each test, so a run neither sees what an earlier test left nor
// passes anything on.
struct VrMapTest : JointTest {
    // Copied when the fixture object is built, so before SetUp wires the scene hooks; TearDown
    // needs this earlier copy to undo the wiring.
    PickServices saved_picks = pick_services;
    void SetUp() override {
        // The base sets up first and is torn down last, so the resets here work inside a scene the
        // base has prepared.
        JointTest::SetUp();
        launch = LaunchOptions{};
        vr_state = VrState{};
        possess = PossessState{};
        collision_voxels = CollisionVoxels{};
        wire_scene_hooks();  // picks cast against the models as in the program
    }
    void TearDown() override {
        pick_services = saved_picks;
        launch = LaunchOptions{};
        vr_state = VrState{};
        possess = PossessState{};
        collision_voxels = CollisionVoxels{};
        JointTest::TearDown();
    }
    static void add_yard(bool plate) { scene_models.push_back(box_tree_model("yard", yard_nodes(plate))); }
    // A second model: ground 0.5 m below the yard reaching 30 m out, for
    // the arcs thrown from above the yard to land on. Its centre lies far
    // to the left of the frames' view.
    static void add_ground() {
        // The top lies at z -0.5, below the plate's underside at -0.2, so the two models do not
        // overlap. Its centre is at (0, 20). It has to be added after the yard, because the run
        // tests the first CAD model.
        scene_models.push_back(box_tree_model("ground", {{-1, false, {-30.0f, -20.0f, -0.6f}, {30.0f, 60.0f, -0.5f}}}));
    }
};

// The scale is multiplied on the right, so it acts on tracking space before the rig does. The
// rig's own translation stays, while a head away from the tracking origin is also shifted a
// little: at 2 m and a factor of 1.0001, by 0.2 mm.
glm::mat4 scaled(const glm::mat4& rig, float s) { return rig * glm::scale(glm::mat4(1.0f), glm::vec3(s)); }

// vr_rig_for_pose with 1 m of tracking space made 1.0001 m of scene.
glm::mat4 stretched_rig(const glm::mat4& head, const glm::vec3& eye, const glm::vec3& direction) {
    // Has the signature of RigForPose, so it can be handed to a whole run in place of
    // vr_rig_for_pose.
    return scaled(vr_rig_for_pose(head, eye, direction), 1.0001f);
}

// The two spaces and lower case belong to a check's verdict word; the closing "[vr] mapping OK"
// does not match.
bool ends_ok(const std::string& line) { return line.ends_with("  ok"); }

}  // namespace

// ---- The hand builder ------------------------------------------------------------

TEST(VrMapHands, TheBuilderLaysOutTheJointsOfTheTable) {
    // One expected joint: the three choices given to the builder, the joint's index and its place.
    // After the palm, the wrist and four thumb joints, each finger takes five indices from 6 on,
    // so the ring finger starts at 16 and its distal joint is 19.
    struct Case {
        bool index, others, thumb_out;
        int joint;
        glm::vec3 at;
    };
    // Several rows set the index finger and the other fingers to opposite choices, such as joint
    // 10 extended beside curled fingers and joint 25 extended beside a curled index. A builder
    // that mixed up the two choices would fail there.
    const Case cases[] = {
        {true, true, true, 0, {0.0f, 0.0f, -0.05f}},          // palm
        {true, true, true, 1, {0.0f, 0.0f, 0.0f}},            // wrist
        {true, true, true, 3, {0.05f, 0.0f, -0.04f}},         // thumb proximal
        {true, true, true, 5, {0.085f, 0.0f, -0.075f}},       // thumb tip, out
        {true, true, false, 4, {0.035f, -0.01f, -0.08f}},     // thumb distal, tucked
        {true, true, false, 5, {0.025f, -0.015f, -0.1f}},     // thumb tip, tucked
        {true, false, true, 6, {0.02f, 0.0f, -0.03f}},        // index metacarpal
        {true, false, true, 10, {0.02f, 0.0f, -0.175f}},      // index tip, extended
        {false, true, true, 8, {0.02f, -0.03f, -0.11f}},      // index intermediate, curled
        {true, true, true, 12, {0.0f, 0.0f, -0.09f}},         // middle proximal
        {true, false, true, 15, {0.0f, -0.035f, -0.065f}},    // middle tip, curled
        {true, true, true, 19, {-0.02f, 0.0f, -0.155f}},      // ring distal, extended
        {true, false, true, 24, {-0.04f, -0.045f, -0.085f}},  // little distal, curled
        {false, true, true, 25, {-0.04f, 0.0f, -0.175f}},     // little tip, extended
    };
    for (const Case& c : cases) {
        const VrHandJoints h = synthetic_hand(c.index, c.others, c.thumb_out);
        // An exact comparison without tolerance: a builder that added up segment lengths and ended
        // one rounding step away from these literals would fail.
        EXPECT_EQ(h.joint_pos[c.joint], c.at) << "joint " << c.joint;
    }
    const VrHandJoints h = synthetic_hand(true, false, true);
    EXPECT_TRUE(h.valid);
    for (float r : h.joint_radius) EXPECT_EQ(r, 0.008f);
    // The palm matrix carries the same place as joint 0 and no rotation.
    EXPECT_EQ(h.palm, glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -0.05f)));
}

TEST(VrMapHands, ATurnedHandPointsUp) {
    // A positive turn about +X takes -Z to +Y, so the index tip goes from (0.02, 0, -0.175) to
    // about (0.02, 0.175, 0), and the palm's z of -0.05 becomes a y of 0.05.
    const VrHandJoints up = turned_hand(synthetic_hand(true, false, true), 90.0f * kDegree);
    // From the proximal joint to the tip of the extended index finger. Starting at the wrist would
    // mix in the finger's 0.02 m sideways offset, and the direction would not be straight up.
    const glm::vec3 along = glm::normalize(up.joint_pos[10] - up.joint_pos[7]);
    EXPECT_NEAR(along.y, 1.0f, 1e-5f);
    EXPECT_NEAR(glm::length(up.joint_pos[10]), 0.17616f, 1e-4f);  // lengths stay
    EXPECT_NEAR(up.palm[3].y, 0.05f, 1e-6f);
}

// ---- The checks handed right and wrong values ---------------------------------------

TEST(VrMapChecks, HeadLandsWithTheRigOfThePoseAndNoOtherRig) {
    // These tests run without the fixture, so they set the global scale themselves. At 1 metre per
    // unit k is 1, and scene distances can be read as metres.
    metres_per_unit = 1.0f;
    const glm::mat4 head = vr_check_head_pose();
    const glm::vec3 eye = vr_check_eye(), dir = vr_check_direction();
    const glm::mat4 rig = vr_rig_for_pose(head, eye, dir);
    const VrCheck good = vr_head_check(head, eye, dir, rig);
    EXPECT_TRUE(good.pass) << good.line;
    EXPECT_TRUE(good.line.starts_with("[vr] head lands ")) << good.line;
    EXPECT_NE(good.line.find(" deg, up is +Z 1, 1 m = 1 m in the scene; right turn: head moved "), std::string::npos)
        << good.line;
    EXPECT_TRUE(good.line.ends_with(", heading -30 deg (clockwise < 0)")) << good.line;  // no verdict word

    struct Case {
        const char* what;
        glm::mat4 rig;
    };
    // Multiplied on the left, so the shift happens in scene space after the rig: the head lands 1
    // mm beside the eye while scale, heading and up stay right.
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(0.001f, 0.0f, 0.0f)) * rig;
    const glm::mat4 turned = glm::rotate(glm::mat4(1.0f), 0.1f * kDegree, glm::vec3(0, 0, 1));
    // On its own the turn would go about the scene origin and carry the head away. Moving the eye
    // to the origin and back keeps the head in place, so the heading is the one thing wrong.
    const glm::mat4 about_head = glm::translate(glm::mat4(1.0f), eye) * turned * glm::translate(glm::mat4(1.0f), -eye);
    // Also turned about the eye, so the head stays put. Tracking up then has a z part of cos 10
    // degrees, about 0.985, instead of 1.
    const glm::mat4 tilted = glm::translate(glm::mat4(1.0f), eye) *
                             glm::rotate(glm::mat4(1.0f), 10.0f * kDegree, glm::vec3(1, 0, 0)) *
                             glm::translate(glm::mat4(1.0f), -eye) * rig;
    // A mirror that keeps the head: turns come out anticlockwise.
    const glm::mat4 mirrored = rig * glm::translate(glm::mat4(1.0f), glm::vec3(head[3])) *
                               glm::scale(glm::mat4(1.0f), glm::vec3(-1, 1, 1)) *
                               glm::translate(glm::mat4(1.0f), -glm::vec3(head[3]));
    const Case bad[] = {
        {"1 m is 1.0001 m", scaled(rig, 1.0001f)},
        {"the head 1 mm off", moved},
        {"heading off by 0.1 deg", about_head * rig},
        {"tracking up is not +Z", tilted},
        {"a mirrored turn", mirrored},
    };
    for (const Case& c : bad) EXPECT_FALSE(vr_head_check(head, eye, dir, c.rig).pass) << c.what;
    // The printed ratio must keep at least four decimals; rounded further, a failing rig would
    // read "1 m = 1 m".
    EXPECT_NE(vr_head_check(head, eye, dir, scaled(rig, 1.0001f)).line.find(", 1 m = 1.0001 m in the scene"),
              std::string::npos);
}

TEST(VrMapChecks, TwoHandsNeedTheScaleHalvedAndTheGrabbedPointKept) {
    metres_per_unit = 1.0f;
    const glm::mat4 rig = vr_rig_for_pose(vr_check_head_pose(), vr_check_eye(), vr_check_direction());
    const VrCheck good = vr_two_hand_check(rig, vr_two_hand_rig(rig));
    EXPECT_TRUE(good.pass) << good.line;
    EXPECT_TRUE(good.line.starts_with("[vr] two hands: grabbed point drift ")) << good.line;
    EXPECT_NE(good.line.find(" m, world scale x2, turned point drift "), std::string::npos) << good.line;
    EXPECT_TRUE(ends_ok(good.line)) << good.line;
    // The same rig before and after stands for a grab that did nothing: no scale change and no
    // turn.
    const VrCheck unchanged = vr_two_hand_check(rig, rig);
    EXPECT_FALSE(unchanged.pass);
    EXPECT_TRUE(unchanged.line.ends_with("  BAD")) << unchanged.line;
}

TEST(VrMapChecks, PosesFailOnAnyWrongReading) {
    // The open hand and the fist keep the default readings, which have to mean "no gun" for the
    // good line to come out. The thumb-down hand is still a gun but has no L, as its thumb lies
    // close.
    HandPose open, fist, gun, down;
    gun.gun = gun.l_shape = true;
    gun.thumb_spread = 0.74f;
    down.gun = true;
    down.thumb_spread = 0.2f;
    down.direction = glm::vec3(0.0f, 0.0f, -1.0f);
    const VrCheck good = vr_poses_check(open, fist, gun, down);
    EXPECT_TRUE(good.pass);
    EXPECT_EQ(good.line, "[vr] poses: open hand gun 0, fist gun 0, finger gun 1 (L 1, thumb 0.74), thumb down 0.2  ok");

    struct Case {
        const char* what;
        void (*spoil)(HandPose& open, HandPose& fist, HandPose& gun, HandPose& down);
    };
    // Each case spoils one field of one hand, so a pass names the condition that is not judged.
    // The thumb values bracket the limits: 0.74 is accepted for the gun and 0.45 is not, 0.2 is
    // accepted for the tucked thumb and 0.36 is not. The last direction is about 11.3 degrees off
    // straight ahead.
    const Case cases[] = {
        {"open hand read as a gun", [](HandPose& o, HandPose&, HandPose&, HandPose&) { o.gun = true; }},
        {"fist read as a gun", [](HandPose&, HandPose& f, HandPose&, HandPose&) { f.gun = true; }},
        {"finger gun without its L", [](HandPose&, HandPose&, HandPose& g, HandPose&) { g.l_shape = false; }},
        {"finger gun thumb too close", [](HandPose&, HandPose&, HandPose& g, HandPose&) { g.thumb_spread = 0.45f; }},
        {"thumb-down hand with an L", [](HandPose&, HandPose&, HandPose&, HandPose& d) { d.l_shape = true; }},
        {"thumb-down thumb too far", [](HandPose&, HandPose&, HandPose&, HandPose& d) { d.thumb_spread = 0.36f; }},
        {"thumb-down pointing aside",
         [](HandPose&, HandPose&, HandPose&, HandPose& d) { d.direction = glm::normalize(glm::vec3(0.2f, 0, -1)); }},
    };
    for (const Case& c : cases) {
        // Fresh copies for every case, so one case's spoiled value does not make the next one
        // fail.
        HandPose o = open, f = fist, g = gun, d = down;
        c.spoil(o, f, g, d);
        const VrCheck bad = vr_poses_check(o, f, g, d);
        EXPECT_FALSE(bad.pass) << c.what;
        EXPECT_TRUE(bad.line.ends_with("  BAD")) << c.what;
    }
}

TEST(VrMapChecks, PointingUpFistAndFrameJudgeTheirValues) {
    HandPose up, open;
    up.finger_gun = true;
    up.direction = glm::vec3(0.0f, 1.0f, 0.0f);
    EXPECT_EQ(vr_pointing_up_check(up, open).line, "[vr] pointing up: point 1, direction up 1, open hand point 0  ok");
    HandPose pointing_open = open;
    pointing_open.finger_gun = true;
    EXPECT_FALSE(vr_pointing_up_check(up, pointing_open).pass);
    HandPose flat = up;
    // After normalizing, y is about 0.697, a finger raised some 44 degrees; that must not count as
    // pointing up even though finger_gun is set.
    flat.direction = glm::normalize(glm::vec3(0.0f, 0.7f, -0.72f));
    EXPECT_FALSE(vr_pointing_up_check(flat, open).pass);

    EXPECT_EQ(vr_fist_check(0.0f, 1.0f).line, "[vr] fist: an L reads 0, a fist 1  ok");
    EXPECT_FALSE(vr_fist_check(0.3f, 1.0f).pass);
    EXPECT_FALSE(vr_fist_check(0.0f, 0.8f).pass);

    struct Case {
        FrameCounts n;
        bool pass;
    };
    // Each failing row breaks one rule: wide needs more than 10 parts, so 11 passes and 10 does
    // not; the right half must hold some parts, yet fewer than wide; the sky must hold none.
    const Case frames[] = {{{11, 5, 0}, true},  {{10, 5, 0}, false}, {{16, 0, 0}, false},
                           {{16, 16, 0}, false}, {{16, 8, 1}, false}};
    for (const Case& c : frames)
        EXPECT_EQ(vr_frame_select_check(c.n).pass, c.pass) << c.n.wide << " " << c.n.right_half << " " << c.n.sky;
    EXPECT_EQ(vr_frame_select_check({16, 7, 0}).line, "[vr] frame select: wide 16 parts, right half 7, sky 0  ok");
}

TEST(VrMapChecks, TheVerdictCountsEveryCheckThatRan) {
    // The fields are line, pass and ran. The last two both have an empty line and no pass; ran
    // alone decides whether that counts against the verdict.
    const VrCheck pass{"[vr] a  ok", true, true}, fail{"[vr] b  BAD", false, true}, silent{"", false, true},
        skipped{"", false, false};
    EXPECT_EQ(vr_map_verdict_lines({pass, skipped}), (std::vector<std::string>{"[vr] a  ok", "[vr] mapping OK"}));
    EXPECT_EQ(vr_map_verdict_lines({pass, fail}).back(), "[vr] mapping FAIL");
    // A failing check whose line is not printed still fails the verdict.
    EXPECT_EQ(vr_map_verdict_lines({silent, pass}), (std::vector<std::string>{"[vr] a  ok", "[vr] mapping FAIL"}));
}

// ---- The synthetic hands through the headset's own readers ------------------------

TEST(VrMapHands, TheReadersClassifyTheFourHands) {
    const HandPose open = vr_hand_pose(synthetic_hand(true, true, true));
    const HandPose fist = vr_hand_pose(synthetic_hand(false, false, false));
    const VrHandJoints gun_hand = synthetic_hand(true, false, true);
    const HandPose gun = vr_hand_pose(gun_hand);
    const HandPose down = vr_hand_pose(synthetic_hand(true, false, false));
    EXPECT_TRUE(vr_poses_check(open, fist, gun, down).pass) << vr_poses_check(open, fist, gun, down).line;
    const HandPose up = vr_hand_pose(turned_hand(gun_hand, 90.0f * kDegree));
    EXPECT_TRUE(vr_pointing_up_check(up, open).pass) << vr_pointing_up_check(up, open).line;
    // The first hand has three curled fingers but an extended index and a thumb held out. It must
    // read as no grip at all, or aiming with an L would also grab.
    const VrCheck fist_check =
        vr_fist_check(hand_grab_strength(gun_hand), hand_grab_strength(synthetic_hand(false, false, false)));
    EXPECT_TRUE(fist_check.pass) << fist_check.line;
}

// ---- Whole runs ---------------------------------------------------------------------

TEST_F(VrMapTest, AnEmptySceneRunsTheFirstThreeChecks) {
    const std::vector<std::string> lines = vr_map_test_lines();
    // Three check lines and the verdict; without a model checks 4 to 12 add nothing.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].starts_with("[vr] head lands ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("[vr] teleport arc: ")) << lines[1];
    EXPECT_TRUE(ends_ok(lines[1])) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("[vr] two hands: ")) << lines[2];
    EXPECT_TRUE(ends_ok(lines[2])) << lines[2];
    EXPECT_EQ(lines[3], "[vr] mapping OK");
}

TEST_F(VrMapTest, AStretchedRigFailsTheRun) {
    // Checks 5 and 12 also use the builder but need a model, so here the stretch shows in the line
    // of check 1. That line has no verdict word, so the last line is what reports the failure.
    const std::vector<std::string> lines = vr_map_test_lines(stretched_rig);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(", 1 m = 1.0001 m in the scene"), std::string::npos) << lines[0];
    EXPECT_EQ(lines.back(), "[vr] mapping FAIL");
}

TEST_F(VrMapTest, EveryCheckPassesOnAModelAndTheSceneIsLeftAsItWas) {
    add_yard(true);
    add_ground();
    // Taken after both models are added, since a further push_back could move the elements and
    // leave the reference dangling.
    SceneMesh& m = scene_models[0];
    // Off the origin and turned, so a check that mixed up model and scene coordinates would not
    // pass by luck.
    m.trsPos = glm::vec3(1.0f, 2.0f, 0.5f);
    m.trsEuler = glm::vec3(0.0f, 0.0f, 15.0f);
    // The bounds have to follow the new placement before the run, which works from the model's
    // centre and top.
    update_model_bounds(m, false);
    const glm::mat4 world0 = model_world_matrix(m);
    const size_t undo0 = undo_stack.size();
    // A setting that must survive: the run has to switch possess off without resetting the whole
    // state.
    possess.forward_axis = 2;

    const std::vector<std::string> lines = vr_map_test_lines();
    ASSERT_EQ(lines.size(), 12u + 1u);
    // One prefix for each check in run order, so index i belongs to check i + 1. The 13 of 13 are
    // the twelve boxes and the plate, fewer than the cap of 20 samples; the ground is another
    // model and is not counted.
    const char* starts[] = {"[vr] head lands ",   "[vr] teleport arc: ",          "[vr] two hands: ",
                            "[vr] riding: rider off by ", "[vr] arc from 3 m above the model: lands ",
                            "[vr] hand inside a part: 13 of 13 found", "[vr] touch: 5 mm above a surface touches, 2 m above the model touches nothing",
                            "[vr] hand-over: touching another part does nothing, touching the held part takes it to the left hand yes",
                            "[vr] poses: open hand gun 0, fist gun 0, finger gun 1 (L 1, thumb ",
                            "[vr] pointing up: point 1, direction up ", "[vr] fist: an L reads 0, a fist 1",
                            "[vr] frame select: wide 13 parts, right half "};
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_TRUE(lines[i].starts_with(starts[i])) << lines[i];
        // The head line has no verdict word, so it is matched by its prefix alone.
        if (i > 0) {
            EXPECT_TRUE(ends_ok(lines[i])) << lines[i];
        }
    }
    EXPECT_EQ(lines.back(), "[vr] mapping OK");

    // The model is back, nothing possessed or selected, the VR state fresh.
    EXPECT_LT(absolute_matrix_difference(model_world_matrix(scene_models[0]), world0), 1e-5f);
    EXPECT_FALSE(possess.active);
    EXPECT_EQ(possess.forward_axis, 2);
    EXPECT_FALSE(item_ref_is_valid(selection));
    EXPECT_TRUE(multi_selection.empty());
    // The riding check moves the model and puts it back; neither step may leave an entry for the
    // user to undo.
    EXPECT_EQ(undo_stack.size(), undo0);
    EXPECT_EQ(vr_state.rig, glm::mat4(1.0f));
    EXPECT_EQ(vr_state.head_pose, glm::mat4(1.0f));
    EXPECT_EQ(vr_state.grab_mode, 0);
    EXPECT_FALSE(vr_state.riding);
    EXPECT_FALSE(vr_state.landing_valid);
    EXPECT_TRUE(vr_state.arc_points.empty());
    EXPECT_EQ(vr_state.flash, 0.0f);
    EXPECT_EQ(vr_state.touch_model[0], -1);
}

TEST_F(VrMapTest, NoSurfaceUnderTheCentreFailsTheTouchLine) {
    add_yard(false);  // and no ground: the ray down from above the centre meets nothing
    const std::vector<std::string> lines = vr_map_test_lines();
    std::vector<std::string> touch;
    for (const std::string& l : lines)
        if (l.starts_with("[vr] touch: ")) touch.push_back(l);
    // The check must report the missing surface in exactly one line rather than drop out silently
    // as the hand-over does.
    ASSERT_EQ(touch.size(), 1u);
    EXPECT_EQ(touch[0], "[vr] touch: no surface under the model's centre");
    EXPECT_EQ(lines.back(), "[vr] mapping FAIL");
}

TEST_F(VrMapTest, ASinglePartSkipsTheHandOverSilently) {
    scene_models.push_back(box_tree_model("block", {{-1, false, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}}}));
    const std::vector<std::string> lines = vr_map_test_lines();
    for (const std::string& l : lines) EXPECT_FALSE(l.starts_with("[vr] hand-over")) << l;
    // Eleven check lines and the verdict; one part cannot fill the wide frame.
    EXPECT_EQ(lines.size(), 12u);
    // The skipped hand-over does not count here; the frame check alone is enough to fail the run,
    // as it needs more than 10 parts.
    EXPECT_EQ(lines.back(), "[vr] mapping FAIL");
}

TEST_F(VrMapTest, TheStepDisarmsAndLogsInItsPlace) {
    // The mapping test is named first on the command line, yet the lighting line is expected
    // first: the order comes from the self-test sequence, not from the arguments.
    launch = parse_option_chain({"korvan", "--vr-map-test", "--light-test"}).options;
    testing::internal::CaptureStdout();
    run_self_tests();
    // The second call must print nothing, since the first one disarmed both options; the search
    // for a second "[vr] mapping" below checks this.
    run_self_tests();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(self_test_armed("--vr-map-test"));
    // The lighting check comes first in the order and cannot run without a CAD model.
    EXPECT_TRUE(out.starts_with("[selftest] --light-test cannot run: the scene has no CAD model\n[vr] head lands "))
        << out;
    EXPECT_TRUE(out.ends_with("[vr] mapping OK\n")) << out;
    EXPECT_EQ(out.find("[vr] mapping", out.find("[vr] mapping") + 1), std::string::npos) << "ran twice: " << out;
    EXPECT_FALSE(self_test_armed("--light-test"));
    // The batch failure state is not among the globals TearDown resets above, so it is cleared
    // here for the tests that follow.
    reset_batch_failure();
}
