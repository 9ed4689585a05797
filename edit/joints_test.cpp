// Joints: values read back from the node's pose, limits, chains, inert
// joints; the joint drag through the manipulator in a headless UI context
// and the chain reach; the glide with a given clock; the sweep with the real
// clash check; and the edits and viewport picks of the Joint section.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

#include "analysis/analysis.h"
#include "edit/joints_test_scene.h"
#include "import/triangle_tree.h"
#include "scene/undo.h"
#include "tests/support/headless_ui.h"

namespace {

// An arm on a base: node 0 the base, node 1 the upper arm (x 0..2) under it,
// node 2 the forearm (x 2..4) under that, node 3 a hand (x 4..4.4) under
// the forearm.
SceneMesh arm_model() {
    // An entry holds the parent's index, a flag, and the low and high corners of the box. The
    // boxes are laid end to end along x with the same y and z ranges, so the arm starts straight
    // and a tip position follows from the joint angles by plain trigonometry.
    return box_tree_model("arm", {{-1, false, {-0.3f, -0.3f, -1.0f}, {0.3f, 0.3f, -0.5f}},
                                  {0, false, {0.0f, -0.1f, 0.0f}, {2.0f, 0.1f, 0.2f}},
                                  {1, false, {2.0f, -0.1f, 0.0f}, {4.0f, 0.1f, 0.2f}},
                                  {2, false, {4.0f, -0.1f, 0.0f}, {4.4f, 0.1f, 0.2f}}});
}

constexpr glm::vec3 kUp{0.0f, 0.0f, 1.0f};

// Base fixture for the joint tests. The two indices stay -1 until add_arm_with_hinges has run, and
// value and set use an index unchecked, so a test must build its scene first.
struct Joints : JointTest {
    // The arm with a hinge about +Z at the shoulder (x 0) and at the elbow (x 2).
    int32_t shoulder = -1, elbow = -1;
    // Expects an empty scene, because both joints are put on model 0. The limited flag is written
    // here for both joints, so a test does not depend on what add_joint leaves in it.
    void add_arm_with_hinges(bool limited = false) {
        scene_models.push_back(arm_model());
        shoulder = add_joint(0, 1, kJointHinge, {0, 0, 0}, kUp);
        elbow = add_joint(0, 2, kJointHinge, {2, 0, 0}, kUp);
        joints[size_t(shoulder)].limited = joints[size_t(elbow)].limited = limited;
    }
    // Reads the value out of the node's pose, so a set followed by a value is a round trip through
    // matrices or angles. That is why most comparisons after a set use a tolerance.
    static float value(int32_t j) { return joint_value(joints[size_t(j)]); }
    static void set(int32_t j, float v) { set_joint_value(joints[size_t(j)], v, true); }
};

// ---- Model and kinematics -------------------------------------------------------

TEST_F(Joints, HingeValuesWrapAndLimitsClampEitherWayRound) {
    // The hinges are unlimited here, so 200 degrees is accepted in full and no clamp hides the
    // wrap.
    add_arm_with_hinges();
    set(shoulder, 200.0f);
    // Values are reported within half a turn either way: 200 - 360 = -160.
    EXPECT_NEAR(value(shoulder), -160.0f, 1e-3f);
    // The forearm's tip turned with it: 200 degrees about the shoulder.
    const glm::vec3 tip = world_of(0, 2, {4, 0, 0});
    // The forearm has no turn of its own, so its tip stays 4 units from the shoulder: about
    // (-3.76, -1.37) at 200 degrees.
    EXPECT_NEAR(tip.x, 4.0f * std::cos(glm::radians(200.0f)), 1e-4f);
    EXPECT_NEAR(tip.y, 4.0f * std::sin(glm::radians(200.0f)), 1e-4f);

    // The limits are given in reverse, lo 30 above hi -30. The allowed range is still -30..30, so
    // a request for 50 stops at 30 and one for -50 at -30.
    Joint& j = joints[size_t(elbow)];
    j.limited = true;
    j.lo = 30.0f;
    j.hi = -30.0f;
    set(elbow, 50.0f);
    EXPECT_NEAR(value(elbow), 30.0f, 1e-3f);
    set(elbow, -50.0f);
    EXPECT_NEAR(value(elbow), -30.0f, 1e-3f);
}

TEST_F(Joints, AFixedJointReadsZeroAndStoresItsRestPose) {
    scene_models.push_back(arm_model());
    // The node is posed before the joint is created, so the rest pose the joint stores differs
    // from the identity and a reset to the identity would fail the test.
    NodeEdit& e = model(0).nodeEdits[1];
    e.pos = {0.5f, 0.25f, 0.0f};
    e.euler = {0.0f, 0.0f, 30.0f};
    update_model_nodes(model(0));
    const int32_t j = create_joint(0, 1, kJointFixed);
    // A copy of the rest pose, kept to compare with after the node has been moved away from it.
    const glm::mat4 rest = joints[size_t(j)].rest;
    e.pos = {3.0f, 0.0f, 0.0f};
    e.euler = {10.0f, 0.0f, 0.0f};
    EXPECT_EQ(joint_value(joints[size_t(j)]), 0.0f);
    // For a fixed joint the requested number is ignored and the call puts the node back to its
    // rest pose, undoing the move to x 3 and the 10 degree tilt above.
    set_joint_value(joints[size_t(j)], 45.0f, true);
    const glm::mat4 now = node_local_matrix(model(0), 1);
    // glm matrices are indexed column first, so a failure message prints the column and then the
    // row.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(now[c][r], rest[c][r], 1e-5f) << c << r;
    EXPECT_EQ(joint_value(joints[size_t(j)]), 0.0f);
}

TEST_F(Joints, ASliderMovesMetresInSceneUnits) {
    metres_per_unit = 0.001f;  // a model in millimetres
    scene_models.push_back(arm_model());
    const int32_t j = add_joint(0, 1, kJointSlider, {0, 0, 0}, {1, 0, 0});
    const glm::vec3 before = world_of(0, 1, {1, 0, 0});
    // Cleared after the setup, so the flag checked at the end can come only from set_joint_value.
    scene_modified = false;
    set_joint_value(joints[size_t(j)], 0.25f, true);
    // 0.25 m at 0.001 m per unit is 0.25 / 0.001 = 250 scene units along x.
    expect_vec_near(world_of(0, 1, {1, 0, 0}) - before, {250.0f, 0.0f, 0.0f}, 1e-3f);
    EXPECT_NEAR(joint_value(joints[size_t(j)]), 0.25f, 1e-6f);
    EXPECT_TRUE(scene_modified);
}

TEST_F(Joints, ChainsStopAtAFixedJointAndReachUpThroughTheTree) {
    scene_models.push_back(arm_model());
    const int32_t upper = add_joint(0, 1, kJointHinge, {0, 0, 0}, kUp);
    // The hand and the forearm have no joint yet, so the walk up the tree passes both and finds
    // the hinge of the upper arm.
    EXPECT_EQ(joint_chain_of_node(0, 3), std::vector<int32_t>{upper}) << "no joint, under a hinged ancestor";
    const int32_t fixed = add_joint(0, 2, kJointFixed, {2, 0, 0}, kUp);
    EXPECT_TRUE(joint_chain_of_node(0, 2).empty()) << "its own joint is fixed";
    EXPECT_TRUE(joint_chain_of_node(0, 3).empty()) << "the fixed joint above ends the chain";
    // The type is changed directly in the list, with no rebuild afterwards: the chain is worked
    // out from the current joints at the call.
    joints[size_t(fixed)].type = kJointHinge;
    // The order runs from the node towards the root, so the joint nearest the hand comes first.
    // The reach test passes its chain in the same order.
    EXPECT_EQ(joint_chain_of_node(0, 3), (std::vector<int32_t>{fixed, upper}));
    EXPECT_EQ(find_joint_of_node(0, 2), fixed);
    EXPECT_EQ(find_joint_of_node(0, 0), -1);
    // A model index outside the scene gives -1 just as a node without a joint does, so callers
    // need no range check of their own. The negative node below likewise gives an empty chain.
    EXPECT_EQ(find_joint_of_node(5, 1), -1);
    EXPECT_TRUE(joint_chain_of_node(0, -1).empty());
}

TEST_F(Joints, ANewJointStartsVerticalThroughThePivotOrAtTheOrigin) {
    scene_models.push_back(arm_model());
    const size_t undo_before = undo_stack.size();
    scene_modified = false;
    const int32_t j = create_joint(0, 2, kJointSlider);
    // A reference into the joint list. It is read only before the next create_joint, which can
    // grow the list and leave the reference dangling.
    const Joint& made = joints[size_t(j)];
    EXPECT_EQ(made.name, "part 2 slider");
    EXPECT_EQ(made.model, "arm");
    EXPECT_EQ(made.nodeName, "part 2");
    EXPECT_NE(made.uid, 0);
    // A new slider gets the range 0..1, in metres, while the hinge made further down starts at -90
    // degrees.
    EXPECT_EQ(made.lo, 0.0f);
    EXPECT_EQ(made.hi, 1.0f);
    EXPECT_TRUE(made.limited);
    expect_vec_near(made.axis, kUp, 1e-6f);
    // The pivot takes in what the node carries: x runs from 2 to 4.4, middle 3.2, and z from 0 to
    // 0.2, middle 0.1. The forearm alone would give x 3.
    expect_vec_near(made.origin, {3.2f, 0.0f, 0.1f}, 1e-5f);  // the middle of the forearm and its hand
    EXPECT_EQ(undo_stack.size(), undo_before + 1);
    EXPECT_TRUE(scene_modified);

    // A part whose edit records are not there yet has no gizmo frame.
    model(0).nodeEdits.resize(2);
    // The resize keeps records for nodes 0 and 1 only, so node 3 has none. The joint is still
    // created, with its axis straight up through the world origin.
    const int32_t k = create_joint(0, 3, kJointHinge);
    EXPECT_EQ(joints[size_t(k)].name, "part 3 hinge");
    EXPECT_EQ(joints[size_t(k)].lo, -90.0f);
    expect_vec_near(joints[size_t(k)].axis, kUp, 0.0f);
    expect_vec_near(joints[size_t(k)].origin, glm::vec3(0.0f), 0.0f);
}

TEST_F(Joints, RenamingTheModelMakesItsJointsInertUntilTheNameComesBack) {
    add_arm_with_hinges();
    set(shoulder, 40.0f);
    // A joint finds its model by the stored name, so a new name on the model cuts the link without
    // touching the joint or the pose.
    model(0).name = "arm 2";
    EXPECT_EQ(joint_model_index(joints[size_t(shoulder)]), -1);
    // An inert joint reads 0 although the arm is still turned by 40 degrees, so 0 here does not
    // mean the part is at its zero pose.
    EXPECT_EQ(value(shoulder), 0.0f);
    const glm::vec3 tip = world_of(0, 2, {4, 0, 0});
    set(shoulder, 80.0f);
    // The zero tolerance is meant: setting an inert joint must write nothing at all, not even the
    // same pose again.
    expect_vec_near(world_of(0, 2, {4, 0, 0}), tip, 0.0f);
    EXPECT_TRUE(joint_chain_of_node(0, 2).empty());
    glm::mat4 frame = joint_parent_frame(joints[size_t(shoulder)]);
    EXPECT_EQ(frame, glm::mat4(1.0f));
    model(0).name = "arm";
    // Reads 40 and not 80, since the value comes from the untouched pose and the set made while
    // the joint was inert was dropped.
    EXPECT_NEAR(value(shoulder), 40.0f, 1e-3f);
}

// ---- Drag through the manipulator and reach --------------------------------------------

struct JointDragTest : Joints {
    // The base setup runs first and the UI context follows. The display has the size of the edit
    // view, so the pixel positions computed by the tests can be used as mouse positions.
    void SetUp() override {
        Joints::SetUp();
        create_headless_ui_context(float(kEditViewWidth), float(kEditViewHeight), 1.0f / 60.0f);
    }
    void TearDown() override {
        // A failed assertion can leave a test with the button held. The drag is ended by one more
        // frame while the context still exists, because frame needs it and the manipulator's state
        // would otherwise reach the next test.
        if (gizmo::IsUsing()) frame(mouse_, false);
        ImGui::DestroyContext();
        Joints::TearDown();
    }
    bool ctrl = false;
    glm::vec2 mouse_{0.0f};
    // Vertices in the background draw list after the latest frame. Zero means that no manipulator
    // was drawn there.
    size_t background_vertices = 0;

    // Runs one UI frame with the given mouse state and returns what selection_gizmo_step reports.
    // The order matters: input is set before NewFrame reads it, the gizmo frame begins inside the
    // ImGui frame, and the step must come before Render closes it.
    bool frame(glm::vec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(mouse.x, mouse.y);
        io.MouseDown[0] = down;
        mouse_ = mouse;
        ImGui::NewFrame();
        gizmo::BeginFrame();
        SelectionGizmoInput in;
        in.view = camera_view(main_camera);
        in.projection = camera_projection(main_camera, float(kEditViewWidth) / float(kEditViewHeight));
        in.ctrl = ctrl;
        const bool using_it = selection_gizmo_step(in);
        ImGui::Render();
        // Has to be read before the next NewFrame, which empties the list.
        background_vertices = size_t(ImGui::GetBackgroundDrawList()->VtxBuffer.Size);
        return using_it;
    }
    // Around the ring of a hinge whose axis points at the camera, from its
    // zero (screen right) by the given degrees, counter-clockwise on screen.
    void drag_around_ring(const glm::vec3& centre, float degrees) {
        // The centre is projected once, before the drag, so the mouse path stays a fixed circle on
        // screen whatever the part does.
        const glm::vec2 c = pixel_of(centre);
        // Screen y grows downwards, hence the minus sign: 0 degrees lies to the right of the
        // centre and 90 degrees above it.
        auto on_ring = [&](float a) {
            const float r = glm::radians(a);
            return c + gizmo::kRingRadiusPixels * glm::vec2(std::cos(r), -std::sin(r));
        };
        // A frame with the button up comes first, so the manipulator sees the mouse over the ring
        // before the press arrives at the same spot.
        frame(on_ring(0.0f), false);
        frame(on_ring(0.0f), true);
        // Steps of at most 5 degrees: 37 degrees becomes 8 steps of 4.625. A single jump of 190
        // degrees would look the same as one of -170, so small steps are what let a drag pass half
        // a turn.
        const int steps = int(std::ceil(std::fabs(degrees) / 5.0f));
        for (int i = 1; i <= steps; ++i) frame(on_ring(degrees * float(i) / float(steps)), true);
    }
    // Same pattern as the ring drag: hover, press, then ten equal moves. The button is still down
    // on return, so state of the live drag can be checked before release is called.
    void drag_line(glm::vec2 from, glm::vec2 to) {
        frame(from, false);
        frame(from, true);
        for (int i = 1; i <= 10; ++i) frame(from + (to - from) * (float(i) / 10.0f), true);
    }
    // Lets go at the last mouse position, so the release itself adds no movement.
    void release() { frame(mouse_, false); }
};

TEST_F(JointDragTest, ADoorStopsAtItsLimitAndSpringsBackWithoutAnUndoStep) {
    add_arm_with_hinges();
    Joint& door = joints[size_t(shoulder)];
    door.limited = true;
    door.lo = 0.0f;
    door.hi = 110.0f;
    select_only(ItemKind::part, 0, 1);
    spring_back = true;
    // Taken after the setup, so the counts below cover the drag alone.
    const size_t depth = undo_stack.size();
    drag_around_ring({0, 0, 0}, 150.0f);
    EXPECT_TRUE(drag_in_progress);
    // The mouse went round to 150 degrees but the hinge stops at its limit of 110.
    EXPECT_NEAR(value(shoulder), 110.0f, 1e-3f);
    EXPECT_EQ(undo_stack.size(), depth + 1) << "one step for the whole drag";
    release();
    EXPECT_FALSE(drag_in_progress);
    // With spring back on, the part returns to its start, so the step pushed for the drag is taken
    // off again at the release.
    EXPECT_EQ(undo_stack.size(), depth);
    ASSERT_TRUE(joint_animation.running);
    // The glide is ticked with times counted from its own start, so the result does not depend on
    // how fast the test runs. At 0.2 s the door must still be visibly open.
    tick_joint_animation_at(joint_animation.startTime + 0.2);
    EXPECT_GT(value(shoulder), 1.0f);
    tick_joint_animation_at(joint_animation.startTime + kJointAnimationSeconds);
    EXPECT_NEAR(value(shoulder), 0.0f, 1e-3f);
    EXPECT_FALSE(joint_animation.running);
}

TEST_F(JointDragTest, AnUnlimitedHingeDraggedPastHalfATurnWrapsAndADragIsOneUndoStep) {
    add_arm_with_hinges();
    select_only(ItemKind::part, 0, 1);
    set(shoulder, 20.0f);
    // Counted after the hinge was set to 20, so the undo below has to return to 20 and not to the
    // untouched pose.
    const size_t depth = undo_stack.size();
    drag_around_ring({0, 0, 0}, 190.0f);
    release();
    // 20 + 190 = 210, which wraps to -150. The half degree of tolerance allows for a drag measured
    // in pixels.
    EXPECT_NEAR(value(shoulder), 20.0f - 170.0f, 0.5f);
    EXPECT_EQ(undo_stack.size(), depth + 1);
    undo();
    EXPECT_NEAR(value(shoulder), 20.0f, 1e-3f);
}

TEST_F(JointDragTest, SnappingGivesFiveDegreeAndOneCentimetreSteps) {
    add_arm_with_hinges();
    select_only(ItemKind::part, 0, 2);
    ctrl = true;
    // The camera moves above the elbow so that its ring faces the view, as drag_around_ring
    // requires.
    edit_look_from({2.0f, 0.0f, 10.0f}, {2.0f, 0.0f, 0.0f});  // straight down the elbow's axis
    drag_around_ring({2, 0, 0}, 37.0f);
    release();
    const float turned = value(elbow);
    // std::remainder gives the signed distance to the nearest multiple, so 34.9999 yields -0.0001,
    // where fmod would yield 4.9999 and fail.
    EXPECT_NEAR(std::remainder(turned, 5.0f), 0.0f, 1e-3f) << turned;
    EXPECT_NEAR(turned, 37.0f, 5.0f);

    // A slider in millimetres: 1 cm is 10 scene units.
    reset_scene_globals();
    // The second half needs an empty scene again, because its slider goes on model 0. The ctrl
    // flag belongs to the fixture and stays on, so snapping still applies.
    reset_edit_state();
    reset_joint_state();
    metres_per_unit = 0.001f;
    edit_look_from({0.0f, 0.0f, 1000.0f}, {0.0f, 0.0f, 0.0f});
    scene_models.push_back(arm_model());
    const int32_t slider = add_joint(0, 1, kJointSlider, {0, 0, 0}, {1, 0, 0});
    select_only(ItemKind::part, 0, 1);
    const glm::vec3 before = world_of(0, 1, {1, 0, 0});
    // A point 60 percent along the x arm of the manipulator, which points to screen right in this
    // view, well clear of the centre.
    const glm::vec2 arm = pixel_of({0, 0, 0}) + glm::vec2(0.6f * gizmo::kAxisLengthPixels, 0.0f);
    drag_line(arm, arm + glm::vec2(77.0f, 0.0f));
    release();
    const float metres = joint_value(joints[size_t(slider)]);
    // Zero is also a multiple of 1 cm, so without this check a drag that moved nothing would pass
    // the next one.
    EXPECT_GT(metres, 0.05f);
    EXPECT_NEAR(std::remainder(metres, 0.01f), 0.0f, 1e-4f) << metres;
    const float units = world_of(0, 1, {1, 0, 0}).x - before.x;
    EXPECT_NEAR(std::remainder(units, 10.0f), 0.0f, 1e-2f) << units;
}

TEST_F(JointDragTest, AHandWithoutAJointPullsTheChainAboveIt) {
    add_arm_with_hinges();
    set(elbow, 60.0f);  // bent, so a pull along x can be met
    // The hand has no joint of its own, so the drag is solved by the hinges of the forearm and the
    // upper arm.
    select_only(ItemKind::part, 0, 3);
    SelectionGizmoFrame f;
    ASSERT_TRUE(selection_gizmo_frame_of(selection, f));
    const glm::vec3 pivot(f.matrix[3]);
    // The grabbed point is stored in the hand's own coordinates before the drag. Turned back into
    // world space afterwards, it tells where the hinges have carried it.
    const glm::vec3 grab_local = glm::vec3(glm::inverse(node_world_matrix(0, 3)) * glm::vec4(pivot, 1.0f));
    const glm::vec2 arm = pixel_of(pivot) + glm::vec2(0.6f * gizmo::kAxisLengthPixels, 0.0f);
    drag_line(arm, arm + glm::vec2(-60.0f, 0.0f));
    // Where the manipulator was pulled to. It is read before the release, while the drag that owns
    // it is still going on.
    const glm::vec3 target(joint_drag.gizmo[3]);
    release();
    // Makes sure the pull was a real one of more than half a unit, since a target left at the
    // pivot would be met without any solving.
    EXPECT_LT(target.x, pivot.x - 0.5f);
    EXPECT_NEAR(target.y, pivot.y, 1e-4f);
    EXPECT_LT(glm::length(world_of(0, 3, grab_local) - target), 1e-4f);
}

TEST_F(JointDragTest, ABlockedPartShowsNoManipulator) {
    add_arm_with_hinges();
    model(0).nodeLocked[1] = 1;
    update_model_nodes(model(0));
    select_only(ItemKind::part, 0, 1);
    frame(pixel_of({0, 0, 0}), false);
    EXPECT_EQ(background_vertices, 0u);
    // The same gesture turns the hinge in the door test. Here it finds nothing to grab, and the
    // value below is exactly 0 because no pose was written.
    drag_around_ring({0, 0, 0}, 60.0f);
    release();
    EXPECT_EQ(value(shoulder), 0.0f);

    // Unlocked it has its ring.
    model(0).nodeLocked[1] = 0;
    update_model_nodes(model(0));
    frame(pixel_of({0, 0, 0}), false);
    EXPECT_GT(background_vertices, 0u);
}

TEST_F(Joints, TheReachMeetsAReachableTargetAndStretchesTowardsAFarOne) {
    add_arm_with_hinges();
    // Nearest joint first, the order that joint_chain_of_node returns.
    const std::vector<int32_t> chain{elbow, shoulder};
    // The end of the forearm in that node's own coordinates, 2 units from the elbow.
    const glm::vec3 grab(4.0f, 0.0f, 0.1f);
    set(elbow, 30.0f);
    // About 2.69 units from the shoulder, sqrt(1 + 6.25), and so within the 4 units that the two
    // links of 2 can span.
    const glm::vec3 target(1.0f, 2.5f, 0.1f);
    EXPECT_LT(solve_joint_chain_reach(0, chain, 2, grab, target, 16), 1e-4f);
    EXPECT_LT(glm::length(world_of(0, 2, grab) - target), 1e-4f);

    // The result is the distance still left. The arm spans 4 units and the target is 10 away, so
    // about 6 remain however well it stretches.
    const float far = solve_joint_chain_reach(0, chain, 2, grab, {10.0f, 0.0f, 0.1f}, 16);
    EXPECT_GT(far, 5.0f);
    EXPECT_NEAR(far, 6.0f, 0.05f);  // stretched almost straight towards it

    // A target on the hinge's axis leaves the hinge where it is.
    set(shoulder, 25.0f);
    // Turning about z does not change the distance to a point on the z axis, so no angle is better
    // than another and the solver must not drift.
    solve_joint_chain_reach(0, {shoulder}, 2, grab, {0.0f, 0.0f, 3.0f}, 16);
    EXPECT_NEAR(value(shoulder), 25.0f, 1e-4f);
    // With no iterations the call moves nothing and returns the present distance, hence the exact
    // comparison.
    EXPECT_EQ(solve_joint_chain_reach(0, chain, 2, grab, target, 0),
              glm::length(world_of(0, 2, grab) - target));
}

// ---- Animation ---------------------------------------------------------------------------

TEST_F(Joints, TheGlideEndsExactlyOnTimeAndADragStopsItWhereItIs) {
    add_arm_with_hinges();
    // Joints and targets are paired by position. The start time is passed in, so the clock can be
    // any number as long as the ticks use the same one.
    animate_joints_to_at({shoulder, elbow}, {60.0f, -30.0f}, 100.0);
    tick_joint_animation_at(100.0 + kJointAnimationSeconds);
    EXPECT_NEAR(value(shoulder), 60.0f, 1e-3f);
    EXPECT_NEAR(value(elbow), -30.0f, 1e-3f);
    EXPECT_FALSE(joint_animation.running);

    animate_joints_to_at({shoulder, elbow}, {0.0f, 0.0f}, 200.0);
    // Starts from 60 degrees and heads for 0. At half the time (1 - 0.5)^3 = 0.125 of the way is
    // left, which is 7.5 degrees.
    tick_joint_animation_at(200.0 + kJointAnimationSeconds / 2.0);
    const float halfway = value(shoulder);
    EXPECT_NEAR(halfway, 60.0f * 0.125f, 1e-3f);  // eased: 1 - (1 - 0.5)^3 of the way
    // The flag is raised by hand to imitate a drag. The next tick must stop the glide without
    // writing a pose, so the value stays exactly as it was.
    drag_in_progress = true;
    tick_joint_animation_at(200.0 + 0.3);
    EXPECT_FALSE(joint_animation.running);
    EXPECT_EQ(value(shoulder), halfway);
    drag_in_progress = false;
    // The stopped glide is over, not paused: a later tick without a drag does not carry on to the
    // target.
    tick_joint_animation_at(200.0 + 1.0);
    EXPECT_EQ(value(shoulder), halfway);

    animate_joints_to_at({shoulder}, {}, 300.0);
    EXPECT_FALSE(joint_animation.running) << "nothing to glide";
}

// ---- Sweep clearance -------------------------------------------------------------------------

// A rotor: node 0 a base well below, node 1 an arm (x 0.5..2.5) hinged about
// +Z at the origin; and a post standing at x -2 in a model of its own.
struct Sweep : Joints {
    int32_t rotor = -1;
    // The rotor must be pushed first, since its joint is made for model 0. Its base ends at z
    // -2.5, far below the arm, and the post stands inside the arm's reach of 2.5, so the two meet
    // around half a turn.
    void add_rotor_and_post() {
        scene_models.push_back(box_tree_model("rotor", {{-1, false, {-0.2f, -0.2f, -3.0f}, {0.2f, 0.2f, -2.5f}},
                                                        {0, false, {0.5f, -0.1f, 0.0f}, {2.5f, 0.1f, 0.2f}}}));
        scene_models.push_back(box_tree_model("post", {{-1, false, {-2.1f, -0.5f, -1.0f}, {-1.9f, 0.5f, 1.0f}}}));
        rotor = add_joint(0, 1, kJointHinge, {0, 0, 0}, kUp);
    }
    // The middle of the arm's box at step s of its sweep.
    static glm::vec3 arm_centre(size_t s) {
        // Tracks 0 and 7 follow opposite corners of the box, so their mean is its centre at any
        // pose. A sweep that recorded tracks must have run before.
        return 0.5f * (joint_sweep.tracks[0][s] + joint_sweep.tracks[7][s]);
    }
};

TEST_F(Sweep, StepsCoverTheRangeOfEachKindOfJoint) {
    struct Case {
        const char* name;
        int32_t type;
        bool limited;
        float lo, hi;
        // The expected value is worked out here independently of the sweep, from the step number
        // alone.
        std::function<float(int)> value;  // at step s of 36
    };
    // The unlimited hinge covers a full turn, 360 / 36 = 10 degrees a step, and the unlimited
    // slider covers 0 to 1 m. Limits given in reverse are swept in the order given, from 90 down
    // to 0.
    const std::vector<Case> cases = {
        {"unlimited hinge", kJointHinge, false, 0, 0, [](int s) { return -180.0f + 10.0f * float(s); }},
        {"hinge 0..90", kJointHinge, true, 0, 90, [](int s) { return 2.5f * float(s); }},
        {"hinge 90..0", kJointHinge, true, 90, 0, [](int s) { return 90.0f - 2.5f * float(s); }},
        {"slider", kJointSlider, false, 0, 0, [](int s) { return float(s) / 36.0f; }},
    };
    for (const Case& c : cases) {
        // The scene is rebuilt for every case, so the rotor is model 0 each time and nothing is
        // left of the previous sweep.
        reset_scene_globals();
        reset_joint_state();
        add_rotor_and_post();
        Joint& j = joints[size_t(rotor)];
        j.type = c.type;
        j.limited = c.limited;
        j.lo = c.lo;
        j.hi = c.hi;
        // The rotor was built with an upright axis. The slider case needs one along x, so that its
        // travel simply adds to the x of the arm's centre.
        if (c.type == kJointSlider) set_joint_axis_world(j, {0, 0, 0}, {1, 0, 0});
        sweep_joint_clearance(rotor, 36);
        // Both ends are included: 36 steps visit 37 positions.
        EXPECT_EQ(joint_sweep.positions, 37) << c.name;
        EXPECT_EQ(joint_sweep.uid, j.uid) << c.name;
        // Stops the test here if the count is off, because arm_centre indexes the tracks directly.
        ASSERT_EQ(joint_sweep.tracks.size(), 8u) << c.name;
        for (const auto& track : joint_sweep.tracks) ASSERT_EQ(track.size(), 37u) << c.name;
        for (int s = 0; s <= 36; ++s) {
            const float v = c.value(s);
            const glm::vec3 centre = arm_centre(size_t(s));
            // The arm's box is centred 1.5 units from the axis at z 0.1. For the hinge 0..90, step
            // 12 is 30 degrees, which gives (1.30, 0.75, 0.1). The slider at step 18 gives x 2.0.
            const glm::vec3 want = c.type == kJointSlider
                                       ? glm::vec3(1.5f + v, 0.0f, 0.1f)
                                       : glm::vec3(1.5f * std::cos(glm::radians(v)), 1.5f * std::sin(glm::radians(v)), 0.1f);
            EXPECT_NEAR(glm::length(centre - want), 0.0f, 1e-4f) << c.name << " step " << s;
        }
        EXPECT_NEAR(value(rotor), 0.0f, 1e-5f) << c.name << ": back where it was";
    }
}

TEST_F(Sweep, APartHitOnBothSidesOfTheSeamIsOneLine) {
    add_rotor_and_post();
    joints[size_t(rotor)].limited = false;
    sweep_joint_clearance(rotor, 36);
    // The arm touches the post shortly after -180 and again shortly before 180. These are the same
    // place on the circle, so they must be joined into one entry.
    ASSERT_EQ(joint_sweep.hits.size(), 1u);
    EXPECT_EQ(joint_sweep.hits[0].name, "part 0");
    EXPECT_FLOAT_EQ(joint_sweep.hits[0].from, -180.0f);
    EXPECT_FLOAT_EQ(joint_sweep.hits[0].to, 180.0f);

    // Limited short of the post, the arm is clear.
    joints[size_t(rotor)].limited = true;
    // Between -90 and 90 the arm never goes further left than half its width, x -0.1, while the
    // post ends at x -1.9.
    joints[size_t(rotor)].lo = -90.0f;
    joints[size_t(rotor)].hi = 90.0f;
    sweep_joint_clearance(rotor, 36);
    EXPECT_TRUE(joint_sweep.hits.empty());
    EXPECT_EQ(joint_sweep.positions, 37);
}

TEST_F(Sweep, ALidIgnoresItsBoxUnlessAskedAndATouchIsNotAHit) {
    // The box (node 0) and its lid (node 1) hinged along its back edge; a
    // positive turn dips the lid's front into the box.
    scene_models.push_back(box_tree_model("crate", {{-1, false, {-1, -1, -1}, {1, 0.9f, 0}},
                                                    {0, false, {-0.9f, -0.9f, 0}, {0.9f, 0.9f, 0.1f}}}));
    // The lid reaches 1.8 units from the hinge towards -y, so a turn of +10 degrees about +x
    // lowers its front by 1.8 * sin(10), about 0.31. Negative turns lift it.
    const int32_t lid = add_joint(0, 1, kJointHinge, {0, 0.9f, 0}, {1, 0, 0});
    joints[size_t(lid)].lo = -80.0f;
    joints[size_t(lid)].hi = 10.0f;
    sweep_joint_clearance(lid, 36);
    EXPECT_TRUE(joint_sweep.hits.empty()) << "ignore what it hangs on";
    EXPECT_TRUE(joint_sweep.ignoreParent);

    // Now the box counts as an obstacle too, although the lid hangs on it.
    joint_sweep.ignoreParent = false;
    sweep_joint_clearance(lid, 36);
    ASSERT_EQ(joint_sweep.hits.size(), 1u);
    EXPECT_EQ(joint_sweep.hits[0].name, "part 0");
    // At 0 the lid just rests on the box, and that must not count, so the hit has to begin at a
    // later step.
    EXPECT_GT(joint_sweep.hits[0].from, 0.0f);
    EXPECT_LE(joint_sweep.hits[0].from, joint_sweep.hits[0].to);
    EXPECT_FLOAT_EQ(joint_sweep.hits[0].to, 10.0f);
    EXPECT_FALSE(joint_sweep.ignoreParent) << "a new sweep keeps the switch";

    // Sunk 2 mm into the box, under the 5 mm tolerance, and opening only.
    reset_scene_globals();
    reset_joint_state();
    scene_models.push_back(box_tree_model("crate", {{-1, false, {-1, -1, -1}, {1, 0.9f, 0}},
                                                    {0, false, {-0.9f, -0.9f, -0.002f}, {0.9f, 0.9f, 0.098f}}}));
    const int32_t touching = add_joint(0, 1, kJointHinge, {0, 0.9f, 0}, {1, 0, 0});
    // The range ends at 0, so the lid never dips further than the 2 mm it starts with.
    joints[size_t(touching)].lo = -80.0f;
    joints[size_t(touching)].hi = 0.0f;
    // The box has to be tested again here, or the empty hit list would prove nothing about the
    // tolerance.
    joint_sweep.ignoreParent = false;
    live_clash_tolerance_m = 0.005f;
    sweep_joint_clearance(touching, 36);
    EXPECT_TRUE(joint_sweep.hits.empty());
    // Shows that the sweep did run, so the empty list is a result and not the cleared state.
    EXPECT_EQ(joint_sweep.positions, 37);
}

TEST_F(Sweep, ANodeWithoutInstancesIsClearAndFixedOrInertJointsDoNothing) {
    // The flag in the second entry makes a node without a box of its own.
    scene_models.push_back(box_tree_model("rig", {{-1, false, {-1, -1, -1}, {1, 1, 0}}, {0, true, {}, {}}}));
    const int32_t j = add_joint(0, 1, kJointHinge, {0, 0, 0}, kUp);
    sweep_joint_clearance(j, 36);
    // The sweep still counts its positions, but with no box there are no corners to follow and no
    // tracks.
    EXPECT_EQ(joint_sweep.positions, 37);
    EXPECT_TRUE(joint_sweep.hits.empty());
    EXPECT_TRUE(joint_sweep.tracks.empty());

    joints[size_t(j)].type = kJointFixed;
    // Removes the 37 positions of the sweep above, so the 0 below shows that a fixed joint starts
    // no sweep.
    clear_joint_sweep();
    sweep_joint_clearance(j, 36);
    EXPECT_EQ(joint_sweep.positions, 0);
    joints[size_t(j)].type = kJointHinge;
    joints[size_t(j)].model = "gone";
    sweep_joint_clearance(j, 36);
    EXPECT_EQ(joint_sweep.positions, 0);
    // An index past the end of the list is ignored in the same way.
    sweep_joint_clearance(7, 36);
    EXPECT_EQ(joint_sweep.positions, 0);
}

TEST_F(Sweep, APartPosedOutsideItsLimitsIsLeftWhereItWasAndUnmodified) {
    add_rotor_and_post();
    Joint& j = joints[size_t(rotor)];
    // The limits are switched off to reach 120 degrees and on again afterwards, which leaves the
    // part 30 degrees beyond its upper limit.
    j.limited = false;
    set_joint_value(j, 120.0f, true);
    j.limited = true;
    j.lo = 0.0f;
    j.hi = 90.0f;
    const NodeEdit before = model(0).nodeEdits[1];
    scene_modified = false;
    sweep_joint_clearance(rotor, 36);
    const NodeEdit after = model(0).nodeEdits[1];
    // Compared exactly. Going back by setting the old value would clamp 120 to 90, so the stored
    // pose itself has to come back unchanged.
    EXPECT_EQ(after.pos, before.pos);
    EXPECT_EQ(after.euler, before.euler);
    EXPECT_EQ(after.scale, before.scale);
    EXPECT_NEAR(value(rotor), 120.0f, 1e-3f);
    EXPECT_FALSE(scene_modified) << "a check is not an edit";
}

// ---- Joint section edits and picks ---------------------------------------------------------

// A splat pick that hits the plane z = 1 everywhere.
bool plane_at_one(const glm::vec3& o, const glm::vec3& d, glm::vec3& p, uint32_t& index) {
    // A ray parallel to the plane never meets it, and the division below would blow up.
    if (std::fabs(d.z) < 1e-6f) return false;
    // For a click from z 10 straight down the factor is (1 - 10) / -1 = 9, which lands on z 1.
    p = o + d * ((1.0f - o.z) / d.z);
    index = 0;
    return true;
}

// Casts the ray of a click straight down from z 10, so the x and y given are those of the point
// hit and no camera is involved.
void click_down_at(float x, float y) { joint_pick_click({x, y, 10.0f}, {0.0f, 0.0f, -1.0f}); }

TEST_F(Joints, SwitchingTypesResetsLimitsOnlyWhenTheyDoNotFit) {
    scene_models.push_back(arm_model());
    const int32_t j = create_joint(0, 1, kJointHinge);
    // The hinge's -90..90 does not suit a slider and is replaced by 0..1. In the same way 0..1 is
    // replaced on the way back.
    set_joint_type(j, kJointSlider);
    EXPECT_EQ(joints[size_t(j)].lo, 0.0f);
    EXPECT_EQ(joints[size_t(j)].hi, 1.0f);
    set_joint_type(j, kJointHinge);
    EXPECT_EQ(joints[size_t(j)].lo, -90.0f);
    EXPECT_EQ(joints[size_t(j)].hi, 90.0f);
    // A range of -10..10 is accepted for both types, so the switch must leave it alone.
    joints[size_t(j)].lo = -10.0f;
    joints[size_t(j)].hi = 10.0f;
    set_joint_type(j, kJointSlider);
    EXPECT_EQ(joints[size_t(j)].lo, -10.0f);
    EXPECT_EQ(joints[size_t(j)].hi, 10.0f);

    // The present pose becomes 0 of the new type.
    set_joint_type(j, kJointHinge);
    // 8 lies within the limits of 10 kept from above, so it is not clamped and the part really is
    // turned before the switch.
    set_joint_value(joints[size_t(j)], 8.0f, true);
    const glm::vec3 tip = world_of(0, 1, {2, 0, 0});
    set_joint_type(j, kJointSlider);
    EXPECT_NEAR(joint_value(joints[size_t(j)]), 0.0f, 1e-5f);
    expect_vec_near(world_of(0, 1, {2, 0, 0}), tip, 1e-5f);
}

TEST_F(Joints, RimPointsSetTheAxisByTheirTurnAndPointsOnALineKeepIt) {
    pick_services.splat = plane_at_one;
    scene_models.push_back(arm_model());
    const int32_t j = create_joint(0, 1, kJointHinge);
    // Clockwise seen from above, round (5, 5).
    start_joint_pick(1, j);
    // The points go from the right over the bottom to the left of a circle of radius 1. By the
    // right-hand rule this clockwise turn gives an axis along -z through the centre, at the height
    // of the plane.
    click_down_at(6, 5);
    click_down_at(5, 4);
    EXPECT_TRUE(joint_picking());
    // Two points are not enough for this kind of pick, so it stays active until the third click.
    EXPECT_EQ(joint_pick.points.size(), 2u);
    click_down_at(4, 5);
    EXPECT_FALSE(joint_picking());
    glm::vec3 o, a;
    joint_world_axis(joints[size_t(j)], o, a);
    expect_vec_near(a, {0, 0, -1}, 1e-5f);
    expect_vec_near(o, {5, 5, 1}, 1e-4f);

    start_joint_pick(1, j);
    // Three points on one line define no circle, so the axis keeps the -z direction from the pick
    // before.
    click_down_at(0, 0);
    click_down_at(1, 1);
    click_down_at(2, 2);
    joint_world_axis(joints[size_t(j)], o, a);
    expect_vec_near(a, {0, 0, -1}, 1e-5f);

    // Two points and one point.
    start_joint_pick(2, j);
    click_down_at(1, 0);
    click_down_at(3, 0);
    joint_world_axis(joints[size_t(j)], o, a);
    // The axis runs from the first point to the second, and the first becomes its origin.
    expect_vec_near(a, {1, 0, 0}, 1e-5f);
    expect_vec_near(o, {1, 0, 1}, 1e-5f);
    start_joint_pick(3, j);
    click_down_at(7, 8);
    joint_world_axis(joints[size_t(j)], o, a);
    expect_vec_near(a, {1, 0, 0}, 1e-5f);
    // One point moves the axis without turning it. The origin may lie anywhere along that line, so
    // the check takes the distance from the point to the line instead of comparing origins.
    EXPECT_NEAR(glm::length(glm::cross(glm::vec3(7, 8, 1) - o, a)), 0.0f, 1e-4f);

    // A miss keeps waiting; a pick whose joint is gone ends at the click.
    pick_services.splat = nullptr;
    start_joint_pick(3, j);
    click_down_at(100, 100);
    EXPECT_TRUE(joint_picking());
    joints.clear();
    click_down_at(0, 0);
    EXPECT_FALSE(joint_picking());
}

TEST_F(Joints, AttachingRefusesWhatItCarriesAndKeepsThePartAndItsAxisInPlace) {
    using MeshPick = bool (*)(const MeshModel&, const glm::vec3&, const glm::vec3&, float&, int32_t&,
                              const std::vector<glm::mat4>&, const std::vector<uint8_t>&);
    // The cast spells out the wanted signature, which also selects the right function if
    // pick_mesh_model has overloads.
    pick_services.mesh = static_cast<MeshPick>(pick_mesh_model);
    scene_models.push_back(arm_model());
    scene_models.push_back(box_tree_model("other", {{-1, false, {-1, 5, 0}, {1, 7, 1}}}));
    // The forearm hangs on the upper arm; move it under the base.
    const int32_t j = add_joint(0, 2, kJointHinge, {2, 0, 0}, {0, 1, 1});
    // A slanted axis, a turned joint and a turned upper arm make the old and new parent frames
    // differ, so a change of parent that forgot to convert the pose or the axis would show.
    set_joint_value(joints[size_t(j)], 20.0f, true);
    model(0).nodeEdits[1].euler = {0, 0, 15};  // the upper arm turned
    update_model_nodes(model(0));

    struct Case {
        const char* name;
        glm::vec3 at;
        const char* message;
    };
    // The aim points come from world_of, so they follow the turned parts. A part the joint's node
    // carries is refused because hanging on it would close a loop in the tree.
    const Case refused[] = {
        {"itself", world_of(0, 2, {3.0f, 0.0f, 0.1f}), "Pick another part of the same model (not one it carries)"},
        {"the hand it carries", world_of(0, 3, {4.2f, 0.0f, 0.1f}),
         "Pick another part of the same model (not one it carries)"},
        {"another model", {0.0f, 6.0f, 0.0f}, "Pick a part of the same model"},
        {"nothing", {20.0f, 20.0f, 0.0f}, "Pick a part of the same model"},
    };
    for (const Case& c : refused) {
        // A refused click also ends the pick, so it has to be started again for every case.
        start_joint_pick(4, j);
        toast_text.clear();
        click_down_at(c.at.x, c.at.y);
        EXPECT_EQ(toast_text, c.message) << c.name;
        EXPECT_FALSE(joint_picking()) << c.name;
        EXPECT_EQ(model(0).hierarchy[2].parent, 1) << c.name;
    }

    const glm::mat4 world_before = node_world_matrix(0, 2);
    glm::vec3 o0, a0;
    joint_world_axis(joints[size_t(j)], o0, a0);
    const float value_before = joint_value(joints[size_t(j)]);
    scene_modified = false;
    start_joint_pick(4, j);
    // The base reaches to 0.3 on either side, while the turned arm starts near x 0, so this ray
    // meets the base alone.
    click_down_at(-0.25f, -0.25f);  // the base, beside the arm
    EXPECT_EQ(model(0).hierarchy[2].parent, 0);
    EXPECT_EQ(toast_text, "Now moves with part 0");
    EXPECT_TRUE(scene_modified);
    const glm::mat4 world_after = node_world_matrix(0, 2);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(world_after[c][r], world_before[c][r], 1e-5f);
    glm::vec3 o1, a1;
    joint_world_axis(joints[size_t(j)], o1, a1);
    // Axis and value are checked in addition to the matrix, because the joint must be re-expressed
    // for its new parent while the part stands still.
    expect_vec_near(o1, o0, 1e-5f);
    expect_vec_near(a1, a0, 1e-5f);
    EXPECT_NEAR(joint_value(joints[size_t(j)]), value_before, 1e-3f);
}

TEST_F(Joints, ZeroHereKeepsThePoseAndEveryEditIsOneUndoStepThatMarksTheScene) {
    scene_models.push_back(arm_model());
    const int32_t j = add_joint(0, 1, kJointHinge, {0, 0, 0}, kUp);
    set_joint_value(joints[size_t(j)], 30.0f, true);
    const glm::vec3 tip = world_of(0, 1, {2, 0, 0});
    // The present pose becomes the new zero. The part stays where it is and only the reading
    // changes from 30 to 0.
    zero_joint_here(j);
    EXPECT_NEAR(joint_value(joints[size_t(j)]), 0.0f, 1e-4f);
    expect_vec_near(world_of(0, 1, {2, 0, 0}), tip, 1e-6f);
    EXPECT_EQ(joints[size_t(j)].lo, -90.0f) << "limits stay as numbers";

    struct Case {
        const char* name;
        std::function<void()> edit;
        std::function<bool()> done;
    };
    // The cases build on one another and must stay in this order: the limits and the home are
    // expected to be 0 because the joint already reads 0, and the removal has to come last. The
    // lambdas look the joint up by index when called, so they see the current list.
    const std::vector<Case> cases = {
        {"name", [j] { rename_joint(j, "Lid"); }, [j] { return joints[size_t(j)].name == "Lid"; }},
        {"type", [j] { set_joint_type(j, kJointSlider); }, [j] { return joints[size_t(j)].type == kJointSlider; }},
        {"type back", [j] { set_joint_type(j, kJointHinge); }, [j] { return joints[size_t(j)].type == kJointHinge; }},
        {"axis", [j] { set_joint_axis_direction(j, {1, 0, 0}); },
         [j] { return std::fabs(joints[size_t(j)].axis.x - 1.0f) < 1e-6f; }},
        {"min here", [j] { set_joint_limit_here(j, false); }, [j] { return joints[size_t(j)].lo == 0.0f; }},
        {"max here", [j] { set_joint_limit_here(j, true); }, [j] { return joints[size_t(j)].hi == 0.0f; }},
        {"zero here", [j] { zero_joint_here(j); }, [] { return true; }},
        {"set home", [j] { set_joint_home_here(j); }, [j] { return joints[size_t(j)].home == 0.0f; }},
        {"remove", [j] { remove_joint(j); }, [] { return joints.empty(); }},
    };
    for (const Case& c : cases) {
        // Flag and depth are taken afresh for every case, so an edit cannot pass on the effect of
        // the one before it.
        scene_modified = false;
        const size_t depth = undo_stack.size();
        c.edit();
        EXPECT_TRUE(c.done()) << c.name;
        EXPECT_TRUE(scene_modified) << c.name;
        EXPECT_EQ(undo_stack.size(), depth + 1) << c.name;
    }
    // Takes back the removal alone, so the joint returns with the name it was given in the first
    // case.
    undo();
    ASSERT_EQ(joints.size(), 1u);
    EXPECT_EQ(joints[0].name, "Lid");
}

TEST_F(Joints, HomeGoesBackAndClearSweepTurnsIgnoreParentBackOn) {
    scene_models.push_back(arm_model());
    const int32_t j = add_joint(0, 1, kJointHinge, {0, 0, 0}, kUp);
    joints[size_t(j)].home = 45.0f;
    const size_t depth = undo_stack.size();
    // Moves at once, without a glide: the value is right before any tick.
    move_joint_home(j);
    EXPECT_NEAR(joint_value(joints[size_t(j)]), 45.0f, 1e-3f);
    EXPECT_EQ(undo_stack.size(), depth + 1);

    joint_sweep.ignoreParent = false;
    sweep_joint_clearance(j, 4);
    EXPECT_EQ(joint_sweep.positions, 5);
    clear_joint_sweep();
    // Clearing turns the switch back on, unlike a new sweep, which leaves it as the user set it.
    EXPECT_TRUE(joint_sweep.ignoreParent);
    EXPECT_EQ(joint_sweep.positions, 0);
    EXPECT_TRUE(joint_sweep.tracks.empty());
}

}  // namespace
