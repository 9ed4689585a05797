// Grabbing in the headset: a part taken with the grip follows the
// controller and leaves one undo step, joints turn under the hand, a pinned
// part stays, a spring-back takes back only the grab's own undo step, the
// other hand takes the held part over, a part another participant holds is
// refused and a held one claims its lock, and both hands scale and turn the
// world.

#include <gtest/gtest.h>

#include "scene/undo.h"
#include "vr/vr_grab.h"
#include "vr/vr_test_scene.h"

namespace {

constexpr glm::vec3 kUp{0.0f, 0.0f, 1.0f};

struct VrGrab : VrTest {
    // Model 0: a base with an arm on a hinge about +Z through the origin, a
    // free crate, and a plate welded by a fixed joint. Model 1: a lone box.
    // The rig: life size, the head 1.6 m up looking along world +Y.
    int32_t hinge = -1;
    void SetUp() override {
        VrTest::SetUp();
        scene_models.push_back(box_tree_model("machine", {{-1, false, {-1, -1, -1}, {1, 1, 0}},
                                                          {0, false, {0, -0.1f, 0}, {2, 0.1f, 0.2f}},
                                                          {-1, false, {3, 3, 0}, {4, 4, 1}},
                                                          {-1, false, {5, 0, 0}, {6, 1, 1}}}));
        scene_models.push_back(box_tree_model("other", {{-1, false, {-5, 5, 0}, {-4, 6, 1}}}));
        hinge = add_joint(0, 1, kJointHinge, {0, 0, 0}, kUp);
        joints[size_t(hinge)].limited = false;
        add_joint(0, 3, kJointFixed, {5, 0, 0}, kUp);
        undo_stack.clear();
        vr_state.head_pose = at({0.0f, 1.6f, 0.0f});
        vr_state.rig = vr_rig_for_pose(vr_state.head_pose, {0.0f, 0.0f, 1.6f}, {0, 1, 0});
    }
    static glm::mat4 about_z(float degrees) { return glm::rotate(glm::mat4(1.0f), glm::radians(degrees), kUp); }
    static int32_t mesh_node(int32_t model, int32_t part) { return scene_models[size_t(model)].hierarchy[size_t(part)].instance; }
    static void touch(int hand, int32_t model, int32_t part) {
        vr_state.touch_model[hand] = model;
        vr_state.touch_node[hand] = mesh_node(model, part);
    }
    // The controller of a hand held at a world point with the grip closed.
    static void hold_at(int hand, const glm::vec3& world, const glm::mat4& turn = glm::mat4(1.0f)) {
        const glm::mat4 inv = glm::inverse(vr_state.rig);
        VrHandInput in = controller_at(inv * turn * at(world));
        in.squeeze = 1.0f;
        in.squeeze_pressed = true;
        fake_hands.input[hand] = in;
    }
    // The same, the controller turned about world +Z at its own place.
    static void hold_turned(int hand, const glm::vec3& world, float degrees) {
        hold_at(hand, world);
        fake_hands.input[hand].grip = fake_hands.input[hand].aim = glm::inverse(vr_state.rig) * at(world) * about_z(degrees);
    }
    static void let_go(int hand) {
        fake_hands.input[hand].squeeze = 0.0f;
        fake_hands.input[hand].squeeze_pressed = false;
    }
    static glm::vec3 where(int32_t model, int32_t part) {
        glm::vec3 p(0.0f);
        EXPECT_TRUE(node_world_position(model, part, p));
        return p;
    }
    static void hold_step() { vr_grab_hold_step(fake_hands.input); }
    static float hinge_value(int32_t j) { return joint_value(joints[size_t(j)]); }
};

TEST_F(VrGrab, GrippingAPartAndMovingHalfAMetreMovesItWithOneUndoStep) {
    const glm::vec3 start = where(0, 2);
    hold_at(1, {3.5f, 3.5f, 1.0f});
    touch(1, 0, 2);
    ASSERT_TRUE(vr_hand_grab(1, false));
    EXPECT_EQ(vr_state.grab_mode, 1);
    EXPECT_EQ(vr_state.grab_hand, 1);
    EXPECT_TRUE(same_item(selection, ItemRef{ItemKind::part, 0, 2, item_stamp}));
    EXPECT_TRUE(vr_state.joint_pieces.empty());
    ASSERT_FALSE(fake_hands.pulses.empty());
    EXPECT_EQ(fake_hands.pulses.back().amplitude, 0.6f);

    hold_at(1, {4.0f, 3.5f, 1.0f});
    hold_step();
    EXPECT_NEAR(glm::distance(where(0, 2), start + glm::vec3(0.5f, 0, 0)), 0.0f, 1e-4f);
    let_go(1);
    hold_step();
    EXPECT_EQ(vr_state.grab_mode, 0);
    EXPECT_EQ(undo_stack.size(), 1u);
    undo();
    EXPECT_NEAR(glm::distance(where(0, 2), start), 0.0f, 1e-4f);
}

TEST_F(VrGrab, AHingeFollowsAQuarterTurnAndAGrabOnItsAxisTurnsNothing) {
    struct Case {
        const char* name;
        glm::vec3 grab;
        float turn, value;
    };
    const Case cases[] = {
        {"at the arm's tip", {2.0f, 0.0f, 0.1f}, 90.0f, 90.0f},
        {"halfway, turned back", {1.0f, 0.0f, 0.1f}, -45.0f, -45.0f},
        {"on the axis", {0.0f, 0.0f, 0.1f}, 90.0f, 0.0f},
    };
    for (const Case& c : cases) {
        set_joint_value(joints[size_t(hinge)], 0.0f, true);
        undo_stack.clear();
        hold_at(1, c.grab);
        touch(1, 0, 1);
        ASSERT_TRUE(vr_hand_grab(1, false)) << c.name;
        ASSERT_EQ(vr_state.joint_pieces, std::vector<int32_t>{hinge}) << c.name;
        // The joints' own step replaced the move.
        ASSERT_EQ(undo_stack.size(), 1u) << c.name;
        EXPECT_TRUE(undo_stack.back().tree) << c.name;
        hold_at(1, c.grab, about_z(c.turn));
        hold_step();
        EXPECT_NEAR(hinge_value(hinge), c.value, 1e-2f) << c.name;
        let_go(1);
        hold_step();
        EXPECT_EQ(undo_stack.size(), 1u) << c.name;
    }
}

TEST_F(VrGrab, ASpringBackTakesBackOnlyTheGrabsOwnUndoStep) {
    spring_back = true;
    // Nothing else pushed: the drag leaves no undo step.
    hold_at(1, {2.0f, 0.0f, 0.1f});
    touch(1, 0, 1);
    ASSERT_TRUE(vr_hand_grab(1, false));
    hold_at(1, {2.0f, 0.0f, 0.1f}, about_z(60.0f));
    hold_step();
    EXPECT_NEAR(hinge_value(hinge), 60.0f, 1e-2f);
    let_go(1);
    hold_step();
    EXPECT_TRUE(undo_stack.empty());
    EXPECT_TRUE(joint_animation.running);
    ASSERT_EQ(joint_animation.entries.size(), 1u);
    EXPECT_EQ(joint_animation.entries[0].target, 0.0f);

    // A measurement taken while the arm is held keeps its undo step.
    joint_animation = JointAnimation{};
    set_joint_value(joints[size_t(hinge)], 0.0f, true);
    hold_at(1, {2.0f, 0.0f, 0.1f});
    ASSERT_TRUE(vr_hand_grab(1, false));
    push_undo_measurements();
    hold_at(1, {2.0f, 0.0f, 0.1f}, about_z(60.0f));
    hold_step();
    let_go(1);
    hold_step();
    ASSERT_FALSE(undo_stack.empty());
    EXPECT_TRUE(undo_stack.back().measurements) << "the measurement's step was lost";
    EXPECT_EQ(undo_stack.size(), 2u);
}

TEST_F(VrGrab, APartOnAFixedJointIsHeldInPlaceWithItsTreeStep) {
    const glm::vec3 start = where(0, 3);
    hold_at(0, {5.5f, 0.5f, 0.5f});
    touch(0, 0, 3);
    ASSERT_TRUE(vr_hand_grab(0, false));
    EXPECT_EQ(vr_state.joint_pieces, std::vector<int32_t>{-1});
    hold_at(0, {6.5f, 1.5f, 0.5f}, about_z(30.0f));
    hold_step();
    EXPECT_EQ(where(0, 3), start);
    let_go(0);
    hold_step();
    EXPECT_EQ(vr_state.grab_mode, 0);
    ASSERT_EQ(undo_stack.size(), 1u);
    EXPECT_TRUE(undo_stack.back().tree);
}

TEST_F(VrGrab, TouchingAPieceOfASelectedAssemblyTakesTheAssembly) {
    joints_drive_dragging = false;  // the arm moves with its base, not on its hinge
    select_only(ItemKind::part, 0, 0);
    hold_at(1, {1.0f, 0.0f, 0.1f});
    touch(1, 0, 1);
    ASSERT_TRUE(vr_hand_grab(1, false));
    EXPECT_TRUE(same_item(vr_state.grab_item, ItemRef{ItemKind::part, 0, 0, 0}));
    let_go(1);
    hold_step();

    // A part of another model is selected and taken alone.
    hold_at(1, {-4.5f, 5.5f, 0.5f});
    touch(1, 1, 0);
    ASSERT_TRUE(vr_hand_grab(1, false));
    EXPECT_TRUE(same_item(vr_state.grab_item, ItemRef{ItemKind::part, 1, 0, 0}));
    EXPECT_TRUE(same_item(selection, vr_state.grab_item));
    EXPECT_TRUE(multi_selection.empty());
    EXPECT_TRUE(reveal_selection);
}

TEST_F(VrGrab, NoGrabWhilePossessingOrOfALockedPart) {
    hold_at(1, {3.5f, 3.5f, 1.0f});
    touch(1, 0, 2);
    possess.active = true;
    EXPECT_FALSE(vr_hand_grab(1, false));
    possess.active = false;
    scene_models[0].nodeLocked[2] = 1;
    EXPECT_FALSE(vr_hand_grab(1, false));
    EXPECT_EQ(vr_state.grab_mode, 0);
    EXPECT_TRUE(undo_stack.empty());
    vr_state.touch_model[1] = -1;
    EXPECT_FALSE(vr_hand_grab(1, false));
}

TEST_F(VrGrab, TheOtherHandTakesTheHeldPartOverWhereItIs) {
    hold_at(1, {3.5f, 3.5f, 1.0f});
    touch(1, 0, 2);
    ASSERT_TRUE(vr_hand_grab(1, false));
    hold_at(1, {3.6f, 3.5f, 1.0f});
    hold_step();
    const glm::vec3 held = where(0, 2);

    // The left hand touching another part takes nothing.
    hold_at(0, {0.0f, 0.0f, -0.5f});
    touch(0, 0, 0);
    EXPECT_FALSE(vr_hand_grab(0, false));
    EXPECT_EQ(vr_state.grab_hand, 1);
    // Touching the held part takes it to the left hand, which feels the
    // full pulse; the right one the weaker.
    hold_turned(0, {3.2f, 3.8f, 0.4f}, 25.0f);
    touch(0, 0, 2);
    fake_hands.pulses.clear();
    ASSERT_TRUE(vr_hand_grab(0, false));
    EXPECT_EQ(vr_state.grab_hand, 0);
    EXPECT_EQ(vr_state.grab_mode, 1);
    ASSERT_EQ(fake_hands.pulses.size(), 2u);
    EXPECT_EQ(fake_hands.pulses[0].hand, 0);
    EXPECT_EQ(fake_hands.pulses[0].amplitude, 0.6f);
    EXPECT_EQ(fake_hands.pulses[1].hand, 1);
    EXPECT_EQ(fake_hands.pulses[1].amplitude, 0.3f);
    // The right hand lets go; the part stays where it was.
    let_go(1);
    hold_step();
    EXPECT_EQ(vr_state.grab_mode, 1);
    EXPECT_NEAR(glm::distance(where(0, 2), held), 0.0f, 1e-4f);
    // And now follows the left hand.
    hold_turned(0, {3.2f, 4.3f, 0.4f}, 25.0f);
    hold_step();
    EXPECT_NEAR(glm::distance(where(0, 2), held + glm::vec3(0, 0.5f, 0)), 0.0f, 1e-4f);
}

TEST_F(VrGrab, APartAnotherParticipantHoldsIsRefusedAndAHeldOneClaimsItsLock) {
    session_role.role = 1;  // hosting
    session_locks.own_id = 1;
    session_locks.table["n:0:2"] = 5;
    hold_at(1, {3.5f, 3.5f, 1.0f});
    touch(1, 0, 2);
    EXPECT_FALSE(vr_hand_grab(1, false));
    EXPECT_FALSE(item_ref_is_valid(selection)) << "a refused grab selects nothing";
    EXPECT_TRUE(undo_stack.empty());
    // The pointer grab refuses it as well.
    select_only(ItemKind::part, 0, 2);
    vr_pointer_grab_step(fake_hands.input, false, false, glm::vec3(0.0f));
    EXPECT_EQ(vr_state.grab_mode, 0);
    EXPECT_TRUE(undo_stack.empty());

    // Free again: the grab claims the item until it lets go.
    session_locks.table.clear();
    ASSERT_TRUE(vr_hand_grab(1, false));
    EXPECT_EQ(session_locks.headset_key, "n:0:2");
    let_go(1);
    hold_step();
    EXPECT_EQ(session_locks.headset_key, "");

    // Another participant wins it in the frame both started: the session
    // takes the move back and drops the claim; the grab ends with no step.
    hold_at(1, {3.5f, 3.5f, 1.0f});
    ASSERT_TRUE(vr_hand_grab(1, false));
    const size_t steps = undo_stack.size();
    session_locks.headset_key.clear();
    hold_step();
    EXPECT_EQ(vr_state.grab_mode, 0);
    EXPECT_EQ(undo_stack.size(), steps);

    // Outside a session nothing is claimed.
    session_role.role = 0;
    ASSERT_TRUE(vr_hand_grab(1, false));
    EXPECT_EQ(session_locks.headset_key, "");
}

TEST_F(VrGrab, ThePointerGrabTakesTheSelection) {
    const glm::vec3 start = where(0, 2);
    hold_at(1, {0.0f, 1.0f, 1.0f});
    // Nothing selected: nothing happens.
    vr_pointer_grab_step(fake_hands.input, false, false, glm::vec3(0.0f));
    EXPECT_EQ(vr_state.grab_mode, 0);
    select_only(ItemKind::part, 0, 2);
    // Not while the left grip is closed, or when the right hand just took a part.
    fake_hands.input[0].squeeze = 0.7f;
    vr_pointer_grab_step(fake_hands.input, false, false, glm::vec3(0.0f));
    EXPECT_EQ(vr_state.grab_mode, 0);
    fake_hands.input[0].squeeze = 0.0f;
    vr_pointer_grab_step(fake_hands.input, true, false, glm::vec3(0.0f));
    EXPECT_EQ(vr_state.grab_mode, 0);
    vr_pointer_grab_step(fake_hands.input, false, true, {3.5f, 3.0f, 0.5f});
    ASSERT_EQ(vr_state.grab_mode, 1);
    EXPECT_EQ(vr_state.grab_hand, 1);
    EXPECT_EQ(undo_stack.size(), 1u);
    hold_at(1, {0.0f, 1.0f, 2.0f});
    hold_step();
    EXPECT_NEAR(glm::distance(where(0, 2), start + glm::vec3(0, 0, 1.0f)), 0.0f, 1e-4f);
}

TEST_F(VrGrab, TwoHandsScaleAndTurnTheWorldAboutTheirMidpoint) {
    const glm::mat4 rig = vr_state.rig;
    const glm::vec3 l0(-0.2f, 1.1f, -0.4f), r0(0.2f, 1.1f, -0.4f), m0 = (l0 + r0) * 0.5f;
    struct Case {
        const char* name;
        float spread, degrees, scale;
    };
    const Case cases[] = {
        {"twice as far apart", 2.0f, 0.0f, 0.5f},
        {"twice as far, turned 20 degrees", 2.0f, 20.0f, 0.5f},
        {"20 times", 20.0f, 0.0f, 0.05f},
        {"40 times: clamped at 20x from life size", 40.0f, 0.0f, 0.05f},
        {"together: at most 1000 units per metre", 0.001f, 0.0f, 20.0f},
    };
    for (const Case& c : cases) {
        const glm::vec3 m1(0.1f, 1.3f, -0.5f);
        const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::radians(c.degrees), glm::vec3(0, 1, 0));
        const glm::vec3 l1 = m1 + glm::vec3(turn * glm::vec4(c.spread * (l0 - m0), 0.0f));
        const glm::vec3 r1 = m1 + glm::vec3(turn * glm::vec4(c.spread * (r0 - m0), 0.0f));
        const glm::mat4 out = vr_two_hand_scale(rig, m0, 0.4f, 0.0f, l1, r1);
        EXPECT_NEAR(glm::length(glm::vec3(out[0])) / glm::length(glm::vec3(rig[0])), c.scale, 1e-4f) << c.name;
        EXPECT_NEAR(glm::distance(apply_point(out, m1), apply_point(rig, m0)), 0.0f, 1e-4f) << c.name;
        if (c.spread == 2.0f) {
            // The world point under the right hand at the start is under it again.
            EXPECT_NEAR(glm::distance(apply_point(out, r1), apply_point(rig, r0)), 0.0f, 1e-4f) << c.name;
        }
    }
}

TEST_F(VrGrab, BothGripsStartTheWorldGrabAndLettingGoEndsIt) {
    const glm::mat4 rig = vr_state.rig;
    VrHandInput l = controller_at(at({-0.2f, 1.1f, -0.4f})), r = controller_at(at({0.2f, 1.1f, -0.4f}));
    l.squeeze = r.squeeze = 0.9f;
    l.squeeze_pressed = true;
    VrHandInput in[2] = {l, r};
    VrHandJoints none[2];
    const bool grabbed[2] = {false, false};
    const bool right_grabbed[2] = {false, true};
    vr_two_hand_grab_step(in, none, right_grabbed);
    EXPECT_FALSE(vr_state.two_hand_active) << "a hand that took a part this frame";
    vr_state.brush_active = true;
    vr_two_hand_grab_step(in, none, grabbed);
    ASSERT_TRUE(vr_state.two_hand_active);
    EXPECT_FALSE(vr_state.two_hand_pinch);
    EXPECT_FALSE(vr_state.brush_active);
    EXPECT_NEAR(vr_state.two_hand_dist, 0.4f, 1e-6f);
    EXPECT_EQ(vr_state.rig, rig);
    // The hands close in to a tenth: the scene shrinks to a table.
    in[0] = controller_at(at({-0.02f, 1.1f, -0.4f}));
    in[1] = controller_at(at({0.02f, 1.1f, -0.4f}));
    in[0].squeeze = in[1].squeeze = 0.5f;
    vr_two_hand_grab_step(in, none, grabbed);
    EXPECT_NEAR(glm::length(glm::vec3(vr_state.rig[0])), 10.0f, 1e-3f);
    EXPECT_TRUE(vr_state.table_mode);
    in[1].squeeze = 0.3f;
    vr_two_hand_grab_step(in, none, grabbed);
    EXPECT_FALSE(vr_state.two_hand_active);
}

}  // namespace
