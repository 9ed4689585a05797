// Possess mode on scenes built here: a CAD floor with its top at z = 0,
// walls and kerbs as boxes, and a box vehicle as a model of its own, all
// picked through the part triangle trees as the program picks them.
// Metres are scene units (metres_per_unit 1); steps of 1/30 s.

#include "present/possess.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "import/import_handover.h"
#include "import/triangle_tree.h"
#include "present/camera_glide.h"
#include "present/walk.h"
#include "render/camera.h"
#include "render/mesh_test_models.h"
#include "scene/bounds.h"
#include "scene/scene.h"
#include "scene/selection.h"
#include "scene/test_support.h"
#include "scene/transforms.h"
#include "scene/undo.h"

namespace {

constexpr float kDt = 1.0f / 30.0f;
constexpr float kDeg = 0.017453292f;

struct Box {
    glm::vec3 lo, hi;
};

// One CAD model of axis-aligned boxes (world = model frame); returns its index.
int32_t add_boxes(const std::string& name, const std::vector<Box>& boxes) {
    auto m = std::make_shared<MeshModel>();
    m->primitives.resize(1);
    // add_box is given centre and half size: the floor from z = -1 to 0 becomes centre -0.5 and
    // half height 0.5. All boxes go into one primitive and so form a single part.
    for (const Box& b : boxes) add_box(m->primitives[0], (b.lo + b.hi) * 0.5f, (b.hi - b.lo) * 0.5f);
    finish_single_node_model(*m, TestMeshOptions{});
    // The probes pick through this tree, so it is built before the model enters the scene.
    build_part_triangle_tree(*m, 0);
    SceneMesh entry;
    entry.name = name;
    entry.model = m;
    init_model_node_records(entry);
    update_model_bounds(entry, false);
    update_model_nodes(entry);
    scene_models.push_back(entry);
    return int32_t(scene_models.size()) - 1;
}

// The clock stands still, so crash_time equals this value exactly when a step has stamped a crash.
double test_now = 100.0;

struct Possess : SceneTest {
    // These members copy the globals when the fixture is constructed, before SetUp replaces them,
    // and TearDown writes them back.
    PickServices saved_picks = pick_services;
    ViewportCamera saved_camera = main_camera;
    double (*saved_clock)() = possess_clock;
    int32_t vehicle = -1;

    void SetUp() override {
        SceneTest::SetUp();
        pick_services = PickServices{};
        using MeshPick = bool (*)(const MeshModel&, const glm::vec3&, const glm::vec3&, float&, int32_t&,
                                  const std::vector<glm::mat4>&, const std::vector<uint8_t>&);
        // The cast names the exact signature wanted from pick_mesh_model.
        pick_services.mesh = static_cast<MeshPick>(pick_mesh_model);
        possess_clock = [] { return test_now; };
        reset();
        main_camera = ViewportCamera{};
    }
    void TearDown() override {
        reset();
        pick_services = saved_picks;
        main_camera = saved_camera;
        possess_clock = saved_clock;
        camera_flight = CameraFlight{};
        SceneTest::TearDown();
    }
    static void reset() {
        // This also puts the mode back to its default, so the aircraft tests set the mode after it
        // and before start_possess, which reads it.
        possess = PossessState{};
        nav_input = NavInput{};
        collision_voxels = CollisionVoxels{};
        collision_hit = CollisionHit{};
        undo_stack.clear();
        redo_stack.clear();
    }
    // The floor, then a 1 x 0.6 x 0.4 m box vehicle standing on it at x, y,
    // selected as a whole model.
    void floor_and_vehicle(float z = 0.0f, float x = 0.0f) {
        // The order fixes the indices: the floor is model 0, the vehicle 1 and a model added later
        // 2. Other tests rely on these numbers.
        add_boxes("floor", {{{-50, -50, -1}, {50, 50, 0}}});
        vehicle = add_boxes("vehicle", {{{x - 0.5f, -0.3f, z}, {x + 0.5f, 0.3f, z + 0.4f}}});
        // An aircraft start takes its lowest level from this cache when there is no ground below,
        // so it has to match the new models.
        update_scene_bounds_cache();
        select_only(ItemKind::model, vehicle, -1);
    }
    static void drive(int steps, float drive, float steer = 0.0f, bool brake = false) {
        for (int i = 0; i < steps; ++i) step_possess_drive(kDt, drive, steer, 0.0f, false, brake);
    }
    glm::vec3 vehicle_min() const {
        glm::vec3 lo, hi;
        model_world_bounds(scene_models[size_t(vehicle)], lo, hi);
        return lo;
    }
};

TEST_F(Possess, GroundSpeedFollowsTheDriveRates) {
    struct Case {
        const char* name;
        float start;  // m/s
        float drive;
        bool brake;
        int steps;
        float expected;
    };
    // Top speed 3 m/s: 1.2 x 3 per second accelerating, 0.8 x 3 coasting,
    // 4 x 3 braking; reversing at half the top speed.
    const Case cases[] = {
        {"W from rest, one step short of 1/1.2 s", 0.0f, 1.0f, false, 24, 3.0f * 24.0f / 25.0f},
        {"W from rest reaches top after 1/1.2 s", 0.0f, 1.0f, false, 25, 3.0f},
        {"W holds the top speed", 0.0f, 1.0f, false, 60, 3.0f},
        {"S reverses at most at 1.5 m/s", 3.0f, -1.0f, false, 120, -1.5f},
        {"releasing coasts 0.8 x top per second", 3.0f, 0.0f, false, 30, 0.6f},
        {"Space brakes 4 x top per second", 3.0f, 1.0f, true, 7, 3.0f - 7.0f * 12.0f / 30.0f},
        {"Space stops it", 3.0f, 1.0f, true, 9, 0.0f},
    };
    for (const Case& c : cases) {
        // A fresh scene for the case keeps the vehicle at index 1 and leaves no speed or undo
        // entry from the case before.
        reset_scene_globals();
        reset();
        floor_and_vehicle();
        start_possess();
        ASSERT_TRUE(possess.active) << c.name;
        // Set after the start, which zeroes the speed.
        possess.speed = c.start;
        // At 1/30 s one step changes the speed by 0.12 accelerating, 0.08 coasting and 0.4
        // braking. Thus 24 steps give 2.88, and 7 braking steps go from 3 to 0.2. The braking
        // cases hold W as well, which shows that the brake wins.
        drive(c.steps, c.drive, 0.0f, c.brake);
        EXPECT_NEAR(possess.speed, c.expected, 1e-4f) << c.name;
    }
}

TEST_F(Possess, AStationaryCarDoesNotTurnAndReversingTurnsTheOtherWay) {
    floor_and_vehicle();
    start_possess();
    // The speed stays 0, so its sign and the turn rate are 0 and the exact comparison holds.
    drive(30, 0.0f, 1.0f);
    EXPECT_EQ(possess.heading, 0.0f);
    possess.speed = 3.0f;
    // At 3 m/s the car turns at its full 55 degrees per second, about 18 degrees in these 10
    // steps.
    drive(10, 1.0f, 1.0f);
    const float forward_turn = possess.heading;
    EXPECT_GT(forward_turn, 0.0f);  // A turns left
    possess.heading = 0.0f;
    // This is the reverse top speed, so it holds during the steps. Clearing the heading first lets
    // the sign show the reversing turn alone.
    possess.speed = -1.5f;
    drive(10, -1.0f, 1.0f);
    EXPECT_LT(possess.heading, 0.0f);
}

TEST_F(Possess, AWallStopsTheCarAndAKerbDoesNot) {
    struct Case {
        const char* name;
        float height;
        bool stops;
    };
    // The heights lie on both sides of the 0.3 m at which the body test begins.
    const Case cases[] = {{"wall of 0.35 m", 0.35f, true}, {"wall of 1 m", 1.0f, true}, {"kerb of 0.25 m", 0.25f, false}};
    for (const Case& c : cases) {
        reset_scene_globals();
        reset();
        floor_and_vehicle();
        add_boxes("obstacle", {{{3.0f, -5.0f, 0.0f}, {20.0f, 5.0f, c.height}}});
        select_only(ItemKind::model, vehicle, -1);
        start_possess();
        bool blocked = false;
        // Unhindered, 25 steps of acceleration cover 1.3 m and the other 125 cover 0.1 m each,
        // about 13.8 m in all. The car thus ends on the kerb, which reaches to x = 20.
        for (int i = 0; i < 150; ++i) {
            step_possess_drive(kDt, 1.0f, 0.0f, 0.0f, false, false);
            // A step clears the flag before it tests, so a hit has to be collected over the whole
            // run.
            blocked = blocked || possess.blocked;
        }
        EXPECT_EQ(blocked, c.stops) << c.name;
        if (c.stops) {
            EXPECT_LT(possess.position.x + 0.5f, 3.0f) << c.name;  // the front stays before the wall
            EXPECT_GT(possess.position.x, 2.0f) << c.name;
            EXPECT_EQ(possess.hit_model, 2) << c.name;
        } else {
            EXPECT_GT(possess.position.x, 6.0f) << c.name;
            EXPECT_NEAR(vehicle_min().z, c.height, 0.02f) << c.name;  // up on the kerb
        }
    }
}

TEST_F(Possess, AWholeModelIgnoresItsOwnPartsAndEveryFlagComesBack) {
    floor_and_vehicle();
    SceneMesh& v = scene_models[size_t(vehicle)];
    // A copy, since the flags are changed and put back during the steps.
    const std::vector<uint8_t> hidden = v.nodeHidden;
    start_possess();
    for (int i = 0; i < 40; ++i) {
        // Some steering makes the vehicle turn as well, so the probe edge moves around its own
        // body.
        step_possess_drive(kDt, 1.0f, 0.3f, 0.0f, false, false);
        EXPECT_FALSE(possess.blocked) << i;  // its own geometry never stops it
        EXPECT_TRUE(scene_models[size_t(vehicle)].visible) << i;
        EXPECT_EQ(scene_models[size_t(vehicle)].nodeHidden, hidden) << i;
    }
    EXPECT_GT(glm::length(glm::vec2(possess.position)), 1.0f);
}

TEST_F(Possess, APartIsHiddenOnlyDuringTheProbes) {
    floor_and_vehicle();
    select_only(ItemKind::part, vehicle, 0);
    start_possess();
    ASSERT_TRUE(possess.active);
    {
        PossessProbeGuard guard;
        hide_possessed_for_probe(guard);
        EXPECT_EQ(scene_models[size_t(vehicle)].nodeHidden[0], 1);
        // The instance flags follow the node flags only after the model's nodes are updated, so
        // both are checked, here and after the guard is gone.
        EXPECT_EQ(scene_models[size_t(vehicle)].instanceHidden[0], 1);
    }
    EXPECT_EQ(scene_models[size_t(vehicle)].nodeHidden[0], 0);
    EXPECT_EQ(scene_models[size_t(vehicle)].instanceHidden[0], 0);
    // 20 steps from rest cover 0.84 m, so the limit below is passed clearly unless something
    // blocks.
    drive(20, 1.0f);
    EXPECT_FALSE(possess.blocked);
    EXPECT_EQ(scene_models[size_t(vehicle)].nodeHidden[0], 0);
    EXPECT_GT(possess.position.x, 0.3f);
}

TEST_F(Possess, SelectingAnotherObjectEndsItAndOneUndoPutsItBack) {
    floor_and_vehicle();
    const glm::vec3 before = vehicle_min();
    start_possess();
    drive(60, 1.0f, 0.5f);
    EXPECT_GT(glm::length(vehicle_min() - before), 1.0f);
    EXPECT_TRUE(scene_modified);
    // 60 steps were written but only the start pushed an entry, so a single undo covers the whole
    // drive.
    EXPECT_EQ(undo_stack.size(), 1u);
    select_only(ItemKind::model, 0, -1);
    // The changed selection is noticed at the next step, which ends the mode before it writes
    // anything, so the floor does not move.
    drive(1, 1.0f);
    EXPECT_FALSE(possess.active);
    undo();
    const glm::vec3 after = vehicle_min();
    EXPECT_NEAR(after.x, before.x, 1e-4f);
    EXPECT_NEAR(after.y, before.y, 1e-4f);
    EXPECT_NEAR(after.z, before.z, 1e-4f);
}

TEST_F(Possess, NothingSelectedStartsNothing) {
    floor_and_vehicle();
    clear_selection();
    start_possess();
    EXPECT_FALSE(possess.active);
    EXPECT_EQ(toast_text, "Possess: select a CAD part, group or model first");
    // The selection is checked before the undo push, so a refused start leaves the stack empty.
    EXPECT_TRUE(undo_stack.empty());
}

TEST_F(Possess, AnAircraftStartedInTheAirFliesAtThreeQuartersOfCruise) {
    floor_and_vehicle(20.0f);
    possess.mode = PossessMode::Aircraft;
    start_possess();
    EXPECT_FALSE(possess.on_ground);
    EXPECT_FLOAT_EQ(possess.throttle, 0.7f);
    EXPECT_FLOAT_EQ(possess.speed, 0.75f * possess.cruise_speed);
    EXPECT_FLOAT_EQ(possess.floor_z, 0.0f);
    // Full throttle, level: the speed settles at the cruise speed.
    for (int i = 0; i < 30 * 40; ++i) {
        // Pinning pitch, sinking and height leaves thrust and drag as the only forces. The flight
        // soon leaves the 50 m floor behind; the level then comes from floor_z.
        possess.pitch = 0.0f;
        possess.sink_speed = 0.0f;
        possess.position.z = 20.0f;
        step_possess_flight(kDt, 0.0f, 0.0f, 0.0f, 1.0f, false);
    }
    EXPECT_NEAR(possess.speed, possess.cruise_speed, 0.2f);
}

TEST_F(Possess, AnAircraftOnTheGroundStartsStillAndCannotRotateBelowStallSpeed) {
    floor_and_vehicle();
    possess.mode = PossessMode::Aircraft;
    start_possess();
    EXPECT_TRUE(possess.on_ground);
    EXPECT_EQ(possess.throttle, 0.0f);
    EXPECT_EQ(possess.speed, 0.0f);
    // Stall is 0.4 of the cruise speed. Throttle is 0 and the wheels roll with friction, so the
    // speed stays below it and the pitch remains exactly 0.
    possess.speed = 0.3f * possess.cruise_speed;  // below stall
    for (int i = 0; i < 10; ++i) step_possess_flight(kDt, 1.0f, 0.0f, 0.0f, 0.0f, false);
    EXPECT_EQ(possess.pitch, 0.0f);
    for (int i = 0; i < 120; ++i) {
        // Speed and ground contact are renewed before each step, or the raised nose would lift the
        // aircraft off and the rules of the air would apply. Four seconds at 15 degrees per second
        // would reach 60, so the clamp is what gives 15.
        possess.speed = 0.5f * possess.cruise_speed;
        possess.on_ground = true;
        step_possess_flight(kDt, 1.0f, 0.0f, 0.0f, 0.0f, false);
    }
    EXPECT_NEAR(possess.pitch, 15.0f * kDeg, 1e-5f);  // never above 15 degrees on the wheels
}

TEST_F(Possess, HardLandingsCrashAndAGentleOneDoesNot) {
    struct Case {
        const char* name;
        float pitch_deg, bank_deg, sink, speed;
        bool crash;
    };
    // Cruise 20 m/s: a descent faster than 2.4 m/s is hard.
    const Case cases[] = {
        {"gentle", 0.0f, 0.0f, -1.5f, 15.0f, false},
        {"nose 15 degrees down", -15.0f, 0.0f, 0.0f, 8.5f, true},
        {"banked 30 degrees", 0.0f, 30.0f, -1.5f, 15.0f, true},
        {"sinking at 4 m/s", 0.0f, 0.0f, -4.0f, 15.0f, true},
    };
    for (const Case& c : cases) {
        reset_scene_globals();
        reset();
        // A gap of 0.1 m is above the 0.062 m that still counts as standing for this vehicle, so
        // it starts airborne yet lands within a few steps.
        floor_and_vehicle(0.1f);
        possess.mode = PossessMode::Aircraft;
        start_possess();
        ASSERT_FALSE(possess.on_ground) << c.name;
        // The state is set after the start, which clears pitch, bank and sinking. The nose-down
        // case descends at only about 2.3 m/s, so the pitch limit of 12 degrees decides it.
        possess.pitch = c.pitch_deg * kDeg;
        possess.bank = c.bank_deg * kDeg;
        possess.sink_speed = c.sink;
        possess.speed = c.speed;
        // Ends at touchdown, so the checks see the state the landing itself left.
        for (int i = 0; i < 30 && !possess.on_ground; ++i) step_possess_flight(kDt, 0.0f, 0.0f, 0.0f, 0.0f, false);
        ASSERT_TRUE(possess.on_ground) << c.name;
        EXPECT_EQ(possess.crash_time == test_now, c.crash) << c.name;
        EXPECT_EQ(possess.speed == 0.0f, c.crash) << c.name;
        EXPECT_NEAR(vehicle_min().z, 0.0f, 1e-4f) << c.name;  // resting on the floor
    }
}

TEST_F(Possess, TheChaseCameraSettlesBehindAtTheZoomedDistance) {
    floor_and_vehicle();
    start_possess();
    // The same distance rule as the camera's, at one unit per metre: a radius of about 0.62 gives
    // about 1.85.
    const float base = std::max(1.5f, 3.0f * possess.radius);
    struct Case {
        float zoom;
    };
    for (const Case c : {Case{1.0f}, Case{std::pow(0.88f, 10.0f)}, Case{0.2f}}) {
        possess.chase_zoom = c.zoom;
        // 20 percent of the gap closes per step, so after 200 steps practically nothing of it is
        // left.
        for (int i = 0; i < 200; ++i) update_chase_camera(kDt, glm::vec3(1, 0, 0));
        EXPECT_NEAR(main_camera.distance, base * c.zoom, 1e-3f) << c.zoom;
        EXPECT_GT(main_camera.direction.x, 0.9f);  // behind, looking along the front
        EXPECT_LT(main_camera.direction.z, 0.0f);  // and down on it
    }
}

}  // namespace

namespace {

TEST_F(Possess, AGroupHidesItsSubtreeAndLeavesTheUsersHiddenPartHidden) {
    // Node 0 is a group without a mesh; nodes 1 and 2 are its children and carry one each.
    scene_models.push_back(make_model({-1, 0, 0}, {false, true, true}));
    SceneMesh& m = scene_models[0];
    m.nodeHidden[2] = 1;  // hidden by the user
    update_model_nodes(m);
    select_only(ItemKind::part, 0, 0);
    start_possess();
    ASSERT_TRUE(possess.active);
    {
        PossessProbeGuard guard;
        hide_possessed_for_probe(guard);
        // The guard sets nodes 0 and 1 and finds node 2 already set, so it records only the first
        // two.
        EXPECT_EQ(scene_models[0].nodeHidden, (std::vector<uint8_t>{1, 1, 1}));
    }
    EXPECT_EQ(scene_models[0].nodeHidden, (std::vector<uint8_t>{0, 0, 1}));
    // Mesh instances 0 and 1 belong to tree nodes 1 and 2.
    EXPECT_EQ(scene_models[0].instanceHidden, (std::vector<uint8_t>{0, 1}));
    // The steps make guards of their own, and these too must leave the user's flag alone.
    for (int i = 0; i < 5; ++i) step_possess_drive(kDt, 1.0f, 0.0f, 0.0f, false, false);
    EXPECT_EQ(scene_models[0].nodeHidden, (std::vector<uint8_t>{0, 0, 1}));
    EXPECT_TRUE(scene_models[0].visible);
}

}  // namespace
