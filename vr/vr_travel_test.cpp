// Travel in the headset: where the teleport arc lands (the floor, a CAD
// surface or a scan cell below it, nothing from below the floor, nothing in
// its first 0.35 m), the slingshot's speeds, the jump keeping the table
// scale, and riding a possessed item with the sticks driving it.

#include <cmath>

#include <gtest/gtest.h>

#include "analysis/cad_test_scene.h"
#include "platform/status_message.h"
#include "present/possess.h"
#include "vr/vr_ride.h"
#include "vr/vr_teleport.h"
#include "vr/vr_test_scene.h"

namespace {

struct VrTravel : VrTest {
    double (*saved_clock)() = possess_clock;
    // Life size, the head 1.6 m up at the tracking origin, looking along
    // world +Y from (0, 0, 1.6): the tracking floor is the world plane z = 0,
    // tracking (x, y, z) is world (x, -z, y).
    void SetUp() override {
        VrTest::SetUp();
        possess_clock = [] { return 100.0; };
        vr_state.head_pose = at({0.0f, 1.6f, 0.0f});
        vr_state.rig = vr_rig_for_pose(vr_state.head_pose, {0.0f, 0.0f, 1.6f}, {0, 1, 0});
    }
    void TearDown() override {
        possess_clock = saved_clock;
        VrTest::TearDown();
    }
    // A hand at p (tracking) aimed degrees above the horizontal, along -Z.
    static glm::mat4 aimed(const glm::vec3& p, float degrees) {
        return glm::rotate(at(p), glm::radians(degrees), glm::vec3(1, 0, 0));
    }
    static glm::vec3 landing_world() { return apply_point(vr_state.rig, vr_state.landing_point); }
    static void add_box(const glm::vec3& lo, const glm::vec3& hi) {
        scene_models.push_back(box_tree_model("box " + std::to_string(scene_models.size()), {{-1, false, lo, hi}}));
    }
};

TEST_F(VrTravel, AnArcOverEmptySpaceLandsWhereItFirstCrossesTheFloor) {
    vr_teleport_arc(aimed({0.5f, 1.2f, -0.6f}, 30.0f), 7.0f);
    ASSERT_TRUE(vr_state.landing_valid);
    EXPECT_NEAR(vr_state.landing_point.y, 0.0f, 1e-5f);
    EXPECT_EQ(vr_state.arc_points.back(), vr_state.landing_point);
    EXPECT_EQ(vr_state.arc_points.front(), glm::vec3(0.5f, 1.2f, -0.6f));
    for (const glm::vec3& p : vr_state.arc_points) EXPECT_GE(p.y, -1e-5f) << "the arc is cut at the floor";
    // About 6 m ahead: 0.97 s of flight at 6.06 m/s.
    const float ahead = glm::length(glm::vec2(vr_state.landing_point.x - 0.5f, vr_state.landing_point.z + 0.6f));
    EXPECT_NEAR(ahead, 5.86f, 0.15f);
    // The points before the landing are the steps, 22 ms apart.
    EXPECT_NEAR(float(vr_state.arc_points.size()), 0.967f / 0.022f + 2.0f, 2.0f);
}

TEST_F(VrTravel, ASurfaceBelowTheFloorWinsOverTheFloorCrossing) {
    // A CAD slab with its top 1 m below the floor, under the whole arc.
    add_box({-5.0f, 2.0f, -3.0f}, {5.0f, 30.0f, -1.0f});
    vr_teleport_arc(aimed({0.0f, 1.2f, -0.6f}, 30.0f), 7.0f);
    ASSERT_TRUE(vr_state.landing_valid);
    EXPECT_NEAR(landing_world().z, -1.0f, 1e-3f);
    EXPECT_GT(landing_world().y, 6.0f);

    // The same with scanned points instead: a layer of points at z = -1.
    scene_models.clear();
    std::vector<glm::vec3> points;
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 200; ++j) points.push_back({-1.0f + 0.05f * float(i), 4.0f + 0.05f * float(j), -1.0f});
    put_points(points);
    vr_teleport_arc(aimed({0.0f, 1.2f, -0.6f}, 30.0f), 7.0f);
    ASSERT_TRUE(vr_state.landing_valid);
    EXPECT_NEAR(landing_world().z, -1.0f, 0.06f);
}

TEST_F(VrTravel, AnArcFromBelowTheFloorHasNoLandingAndReleasingDoesNothing) {
    const glm::mat4 rig = vr_state.rig;
    VrHandInput in[2] = {controller_at(aimed({0.0f, -1.0f, -0.3f}, 0.0f)), VrHandInput{}};
    VrHandJoints joints[2];
    const bool grabbed[2] = {false, false};
    in[0].trigger = 1.0f;
    in[0].trigger_pressed = true;
    vr_teleport_step(in, joints, grabbed);
    EXPECT_TRUE(vr_state.teleport_aiming);
    EXPECT_FALSE(vr_state.landing_valid);
    EXPECT_GT(vr_state.arc_points.size(), 3u);
    in[0].trigger = 0.0f;
    in[0].trigger_pressed = false;
    vr_teleport_step(in, joints, grabbed);
    EXPECT_FALSE(vr_state.teleport_aiming);
    EXPECT_TRUE(vr_state.arc_points.empty());
    EXPECT_EQ(vr_state.rig, rig);
}

TEST_F(VrTravel, ASurfaceWithinTheFirst35CentimetresIsIgnored) {
    struct Case {
        const char* name;
        float wall;  // world y of the thin wall's near face; the hand is at y 0.6
        bool on_wall;
    };
    const Case cases[] = {{"0.15 m ahead", 0.75f, false}, {"1 m ahead", 1.6f, true}};
    for (const Case& c : cases) {
        scene_models.clear();
        add_box({-2.0f, c.wall, 0.0f}, {2.0f, c.wall + 0.05f, 4.0f});
        vr_teleport_arc(aimed({0.0f, 1.2f, -0.6f}, 30.0f), 7.0f);
        ASSERT_TRUE(vr_state.landing_valid) << c.name;
        const glm::vec3 last_hit = apply_point(vr_state.rig, vr_state.arc_points[vr_state.arc_points.size() - 2]);
        if (c.on_wall) {
            EXPECT_NEAR(last_hit.y, c.wall, 1e-3f) << c.name;
            // Backed off 15 cm and dropped to the floor.
            EXPECT_NEAR(landing_world().y, c.wall - 0.15f * std::cos(std::atan2(1.0f, 2.0f)), 0.1f) << c.name;
        } else {
            EXPECT_GT(landing_world().y, 5.0f) << c.name;
        }
    }
}

TEST_F(VrTravel, TheSlingshotThrowsFasterTheFurtherItIsDrawn) {
    struct Case {
        float pull, speed;
    };
    for (const Case c : {Case{0.08f, 4.0f}, Case{0.23f, 8.5f}, Case{0.38f, 13.0f}, Case{0.6f, 13.0f}})
        EXPECT_NEAR(vr_slingshot_speed(c.pull), c.speed, 1e-5f) << c.pull;

    // Tracked hands: the right pinch starts at the left palm, then draws back.
    const glm::mat4 rig = vr_state.rig;
    VrHandJoints joints[2] = {synthetic_hand(true, true, true), synthetic_hand(false, false, false)};
    joints[0].palm = at({0.0f, 1.2f, -0.5f});
    VrHandInput in[2];
    for (VrHandInput& h : in) {
        h.aim_valid = true;
        h.from_hand = true;
    }
    const bool grabbed[2] = {false, false};
    auto pinch_at = [&](const glm::vec3& p) {
        const glm::vec3 now = vr_pinch_point(joints[1]);
        for (glm::vec3& j : joints[1].joint_pos) j += p - now;
    };
    pinch_at({0.0f, 1.2f, -0.45f});
    in[1].trigger = 1.0f;
    in[1].trigger_pressed = true;
    vr_teleport_step(in, joints, grabbed);
    EXPECT_TRUE(vr_state.slingshot_active);
    in[1].trigger_pressed = false;
    // Drawn back just under 0.08 m: no arc.
    pinch_at({0.0f, 1.2f, -0.421f});
    vr_teleport_step(in, joints, grabbed);
    EXPECT_TRUE(vr_state.slingshot_active);
    EXPECT_FALSE(vr_state.teleport_aiming);
    EXPECT_TRUE(vr_state.arc_points.empty());
    // Drawn back 0.2 m, towards the user and down: the arc goes forwards and up.
    pinch_at({0.0f, 1.1f, -0.3f + 0.0268f});
    vr_teleport_step(in, joints, grabbed);
    EXPECT_TRUE(vr_state.teleport_aiming);
    ASSERT_TRUE(vr_state.landing_valid);
    const glm::vec3 landing = landing_world();
    // Let go: the user's feet land there.
    in[1].trigger = 0.0f;
    vr_teleport_step(in, joints, grabbed);
    EXPECT_FALSE(vr_state.slingshot_active);
    EXPECT_NE(vr_state.rig, rig);
    EXPECT_NEAR(glm::distance(apply_point(vr_state.rig, {0.0f, 0.0f, 0.0f}), landing), 0.0f, 1e-4f);
}

TEST_F(VrTravel, TeleportingKeepsTheTableScale) {
    vr_state.head_pose = at({0.3f, 1.5f, -0.2f});
    vr_state.rig = glm::scale(vr_state.rig, glm::vec3(10.0f));
    const glm::mat4 before = vr_state.rig;
    vr_state.landing_point = {2.0f, 0.1f, -3.0f};
    const glm::vec3 target = apply_point(before, vr_state.landing_point);
    apply_vr_teleport();
    for (int c = 0; c < 3; ++c) EXPECT_EQ(glm::vec3(vr_state.rig[c]), glm::vec3(before[c]));
    EXPECT_NEAR(glm::distance(apply_point(vr_state.rig, {0.3f, 0.0f, -0.2f}), target), 0.0f, 1e-3f);
    EXPECT_EQ(vr_state.flash, 1.0f);
    ASSERT_EQ(fake_hands.pulses.size(), 1u);
    EXPECT_EQ(fake_hands.pulses[0].hand, 0);
    EXPECT_EQ(fake_hands.pulses[0].seconds, 0.06f);
}

struct VrRide : VrTravel {
    // A car 4 m long (along its +X) and 2 m wide, 1.5 m high, on the floor.
    void SetUp() override {
        VrTravel::SetUp();
        add_box({-2.0f, -1.0f, 0.0f}, {2.0f, 1.0f, 1.5f});
        vr_state.head_pose = at({0.3f, 1.7f, -0.2f});
    }
    static glm::vec3 gizmo_position() {
        glm::mat4 g(1.0f), parent(1.0f);
        glm::vec3 pivot(0.0f);
        EXPECT_TRUE(item_gizmo_frame(selection, g, parent, pivot));
        return glm::vec3(g[3]);
    }
    static glm::vec3 feet() {
        const glm::vec3 h(vr_state.head_pose[3]);
        return apply_point(vr_state.rig, {h.x, 0.0f, h.z});
    }
};

TEST_F(VrRide, PossessingACarPutsTheEyeBehindIt) {
    select_only(ItemKind::model, 0, -1);
    toggle_vr_possess();
    ASSERT_TRUE(possess.active);
    ASSERT_TRUE(vr_state.riding);
    const glm::vec3 anchor = gizmo_position();
    EXPECT_EQ(vr_state.ride_anchor, anchor);
    EXPECT_NEAR(vr_state.ride_heading, 0.0f, 1e-6f);
    const glm::vec3 eye = apply_point(vr_state.rig, glm::vec3(vr_state.head_pose[3]));
    EXPECT_NEAR(glm::distance(eye, anchor + glm::vec3(-4.5f, 0.0f, 1.7f)), 0.0f, 1e-4f);
    // Looking along the car's heading.
    const glm::vec3 look(vr_state.rig * glm::vec4(0, 0, -1, 0));
    EXPECT_NEAR(look.x, 1.0f, 1e-4f);
    // Chosen again: possess ends and the ride with it.
    toggle_vr_possess();
    EXPECT_FALSE(possess.active);
    EXPECT_FALSE(vr_state.riding);
}

TEST_F(VrRide, TheRiderIsCarriedAndTurnedWithTheCar) {
    select_only(ItemKind::model, 0, -1);
    toggle_vr_possess();
    ASSERT_TRUE(vr_state.riding);
    const glm::vec3 g = gizmo_position(), f = feet();
    scene_models[0].trsPos += glm::vec3(5.0f, 0.0f, 0.0f);
    scene_models[0].trsEuler.z += 30.0f;
    vr_follow_possessed();
    const glm::vec3 g1 = gizmo_position();
    EXPECT_NEAR(glm::distance(g1, g + glm::vec3(5, 0, 0)), 0.0f, 1e-4f);
    const glm::vec3 expected =
        g1 + glm::vec3(glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::vec3(0, 0, 1)) * glm::vec4(f - g, 0.0f));
    EXPECT_NEAR(glm::distance(feet(), expected), 0.0f, 1e-3f);
    EXPECT_NEAR(vr_state.ride_heading, glm::radians(30.0f), 1e-5f);
    // Still upright: tracking up is world up.
    EXPECT_NEAR(glm::normalize(glm::vec3(vr_state.rig[1])).z, 1.0f, 1e-5f);
    // Possess ended elsewhere: the next frame ends the ride.
    possess.active = false;
    vr_follow_possessed();
    EXPECT_FALSE(vr_state.riding);
}

TEST_F(VrRide, PossessWithNothingSelectedShowsItsNotice) {
    const glm::mat4 rig = vr_state.rig;
    toggle_vr_possess();
    EXPECT_EQ(toast_text, "Possess: select a CAD part or model first (pinch / trigger on it)");
    EXPECT_FALSE(possess.active);
    EXPECT_FALSE(vr_state.riding);
    EXPECT_EQ(vr_state.rig, rig);
}

TEST_F(VrRide, TheSticksDrivePossessAsTheGamepadDoes) {
    VrHandInput in[2];
    in[0].stick = {0.3f, 0.8f};
    in[1].stick = {-0.5f, 0.4f};
    in[0].squeeze = 0.7f;
    in[0].trigger = 0.9f;
    // Possess off: nothing.
    write_vr_possess_input(in);
    EXPECT_EQ(vr_nav_input.drive, 0.0f);
    EXPECT_EQ(vr_nav_input.brake, 0);
    possess.active = true;
    struct Case {
        PossessMode mode;
        bool invert;
        float drive, turn, lift, pitch, roll, throttle;
        uint8_t boost;
    };
    const Case cases[] = {
        {PossessMode::Ground, false, 0.8f, -0.3f, 0.4f, 0, 0, 0, 1},
        {PossessMode::Aerial, false, 0.8f, -0.3f, 0.4f, 0, 0, 0, 1},
        {PossessMode::Aircraft, false, 0, 0.5f, 0, -0.8f, 0.3f, 0.4f, 0},
        {PossessMode::Aircraft, true, 0, 0.5f, 0, 0.8f, 0.3f, 0.4f, 0},
    };
    for (const Case& c : cases) {
        possess.mode = c.mode;
        possess.w_pulls_up = c.invert;
        write_vr_possess_input(in);
        const NavInput& n = vr_nav_input;
        EXPECT_FLOAT_EQ(n.drive, c.drive);
        EXPECT_FLOAT_EQ(n.turn, c.turn);
        EXPECT_FLOAT_EQ(n.lift, c.lift);
        EXPECT_FLOAT_EQ(n.pitch, c.pitch);
        EXPECT_FLOAT_EQ(n.roll, c.roll);
        EXPECT_FLOAT_EQ(n.throttle, c.throttle);
        EXPECT_EQ(n.boost, c.boost);
        EXPECT_EQ(n.brake, 1);
    }
    // Within the dead zone a stick reads 0.
    possess.mode = PossessMode::Ground;
    in[0].stick = {0.12f, -0.1f};
    in[0].trigger = 0.5f;
    write_vr_possess_input(in);
    EXPECT_EQ(vr_nav_input.drive, 0.0f);
    EXPECT_EQ(vr_nav_input.turn, 0.0f);
    EXPECT_EQ(vr_nav_input.brake, 0);
}

}  // namespace
