// Placed cameras: the JSON form's golden text and lenient vectors, fresh
// uids for cameras read without one, attaching with a world pose, and the
// list edits of the Cameras tab with the monitor slots.

#include "media/scene_cameras.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "media/pip_wall.h"
#include "media/scene_camera_pose.h"
#include "render/camera.h"
#include "render/camera_monitors.h"
#include "scene/test_support.h"
#include "scene/undo.h"

using nlohmann::json;

namespace {

// The tolerance leaves room for the rounding of a pose that goes through a matrix inverse and
// back.
void expect_vec(const glm::vec3& got, const glm::vec3& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
}

TEST(SceneCameraJson, DefaultCameraAndReading) {
    // Both sides are parsed JSON, so key order and spacing do not matter, and whole numbers in the
    // text equal the doubles written because nlohmann compares numbers by value.
    EXPECT_EQ(scene_cameras_to_json({SceneCamera{}}),
              json::parse(R"([{"aimDist": 1, "attachMesh": -1, "attachNode": -1, "fovY": 60,
                  "localFwd": [0, 1, 0], "localPos": [0, 0, 0], "localUp": [0, 0, 1], "name": "Camera",
                  "pos": [0, 0, 0], "showScan": true, "target": [0, 1, 0], "uid": 0, "up": [0, 0, 1]}])"));
    // The first element has one vector too short and one too long: neither is padded or cut, both
    // keep their defaults. The last is empty and must still give a camera.
    const std::vector<SceneCamera> read = scene_cameras_from_json(json::parse(R"([
        {"pos": [1, 2], "target": [4, 5, 6, 7], "uid": 0},
        {"uid": 7, "name": "Gate", "pos": [1, 2, 3], "showScan": false, "fovY": 40},
        {}])"));
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].pos, glm::vec3(0.0f));
    EXPECT_EQ(read[0].target, glm::vec3(0, 1, 0));
    EXPECT_NE(read[0].uid, 0u);
    EXPECT_NE(read[2].uid, 0u);
    EXPECT_NE(read[0].uid, read[2].uid);
    EXPECT_EQ(read[1].uid, 7u);
    EXPECT_FALSE(read[1].showScan);
    EXPECT_EQ(read[1].fovY, 40.0f);
    EXPECT_TRUE(scene_cameras_from_json(json("x")).empty());
}

// Starts each test with no cameras, no undo steps, dark monitor slots and a known main camera,
// since these are globals that would otherwise carry over between tests. The base set-up runs
// first and the base tear-down last.
struct CameraEdits : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        scene_cameras.clear();
        undo_stack.clear();
        for (MonitorSlot& s : monitor_slots) s = MonitorSlot{};
        main_camera = ViewportCamera{};
        // Eye, aim, direction and distance are set to agree: the aim lies 5 along +Y from the eye.
        // The expected poses below are worked out from these values.
        main_camera.eye = {0, -5, 1};
        main_camera.target = {0, 0, 1};
        main_camera.direction = {0, 1, 0};
        main_camera.up = {0, 0, 1};
        main_camera.distance = 5.0f;
    }
    void TearDown() override {
        scene_cameras.clear();
        undo_stack.clear();
        for (MonitorSlot& s : monitor_slots) s = MonitorSlot{};
        SceneTest::TearDown();
    }
    void add_model(const glm::mat4& base) {
        SceneMesh m = make_model({-1}, {true});
        m.baseXf = base;
        scene_models.push_back(m);
    }
};

TEST_F(CameraEdits, AddRemoveAndMonitorSlots) {
    add_scene_camera(-1, -1);
    add_scene_camera(-1, -1);
    const int32_t third = add_scene_camera(-1, -1);
    EXPECT_EQ(scene_cameras[size_t(third)].name, "Camera 3");
    expect_vec(scene_cameras[0].pos, {0, -5, 1}, "eye");
    expect_vec(scene_cameras[0].target, {0, 0, 1}, "aim");
    EXPECT_EQ(selected_camera, 2);
    // The uids are copied now because the removal below shifts the indices.
    const uint32_t first = scene_cameras[0].uid, second = scene_cameras[1].uid;
    toggle_monitor_slot(0, first);
    toggle_monitor_slot(1, second);
    toggle_monitor_slot(1, first);  // replaces what slot 2 showed
    toggle_monitor_slot(3, first);
    EXPECT_TRUE(monitor_slot_shows(1, first) && monitor_slot_shows(3, first));
    toggle_monitor_slot(3, first);  // a lit button turns its slot off
    EXPECT_FALSE(monitor_slots[3].on);
    // At this point the first camera is in slots 0 and 1, so one removal has to clear more than
    // one slot.
    remove_scene_camera(0);
    for (const MonitorSlot& s : monitor_slots) EXPECT_FALSE(s.on);
    // The selection was 2 and an earlier camera went, so the index drops while the camera stays
    // the same.
    EXPECT_EQ(selected_camera, 1);  // still the third camera
    EXPECT_EQ(scene_cameras[1].name, "Camera 3");
}

TEST_F(CameraEdits, AttachedCameraRidesAndItsAimMovesAlone) {
    add_model(glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0)));
    const int32_t i = add_scene_camera(0, 0);
    // The reference stays valid because nothing is added to or erased from scene_cameras in the
    // rest of this test.
    SceneCamera& c = scene_cameras[size_t(i)];
    EXPECT_EQ(c.attachMesh, 0);
    // World eye (0, -5, 1) less the part's shift of 10 along x.
    expect_vec(c.localPos, {-10, -5, 1}, "local eye");
    EXPECT_NEAR(c.aimDist, 5.0f, 1e-5f);
    move_scene_camera(c, {2, 0, 1}, true);  // aim mode: the eye stays
    glm::vec3 eye, target, up;
    scene_camera_world_pose(c, eye, target, up);
    expect_vec(eye, {0, -5, 1}, "eye after aiming");
    expect_vec(target, {2, 0, 1}, "aim after aiming");
    // The eye moves by (0, 1, 0), so the aim goes from (2, 0, 1) to (2, 1, 1).
    move_scene_camera(c, {0, -4, 1}, false);  // eye mode: the aim follows
    scene_camera_world_pose(c, eye, target, up);
    expect_vec(eye, {0, -4, 1}, "moved eye");
    expect_vec(target, {2, 1, 1}, "aim moved along");
    // Only the part moves here, from x 10 to 11; the camera is not touched, yet its world eye must
    // go from x 0 to 1.
    scene_models[0].baseXf = glm::translate(glm::mat4(1.0f), glm::vec3(11, 0, 0));
    scene_camera_world_pose(c, eye, target, up);
    expect_vec(eye, {1, -4, 1}, "ridden eye");
    // A camera too close to its aim keeps a tiny aim distance.
    set_camera_attachment(c, 0, 0, {1, 1, 1}, {1, 1, 1}, {0, 0, 1});
    // Eye and aim are the same point, so the measured length is 0 and the lower bound takes over.
    EXPECT_NEAR(c.aimDist, 0.0001f, 1e-9f);
    // Indices that name no part: free-standing at the pose.
    set_camera_attachment(c, 3, 0, {1, 2, 3}, {1, 3, 3}, {0, 0, 1});
    // Only one model is loaded, so index 3 fails the check; the index is reset but the given pose
    // is still taken.
    EXPECT_EQ(c.attachMesh, -1);
    EXPECT_EQ(c.pos, glm::vec3(1, 2, 3));
}

// The slots are filled in the order 2, then 0, while the feeds must come back as 0, then 2. Slot 1
// holds a uid that matches no camera and must yield no feed, hence two feeds from three slots.
TEST_F(CameraEdits, WallFeedsInSlotOrderAndTheirFlights) {
    add_scene_camera(-1, -1);
    add_scene_camera(-1, -1);
    scene_cameras[1].pos = {0, 0, 0};
    scene_cameras[1].target = {0, 0.05f, 0};
    toggle_monitor_slot(2, scene_cameras[1].uid);
    toggle_monitor_slot(0, scene_cameras[0].uid);
    monitor_slots[1] = {1, 12345};  // names no camera
    const std::vector<PipFeed> feeds = pip_wall_feeds();
    ASSERT_EQ(feeds.size(), 2u);
    EXPECT_EQ(feeds[0].slot, 0);
    EXPECT_EQ(feeds[0].camera, 0);
    EXPECT_EQ(feeds[1].slot, 2);
    EXPECT_EQ(feeds[1].camera, 1);
    const CameraFlightGoal near = scene_camera_flight_goal(1);
    // Eye and aim are 0.05 apart here, yet the goal's distance is expected to be 0.1; the camera
    // at 5 below keeps its real distance.
    EXPECT_FLOAT_EQ(near.distance, 0.1f);
    expect_vec(near.target, {0, 0.05f, 0}, "target");
    const CameraFlightGoal far = scene_camera_flight_goal(0);
    EXPECT_NEAR(far.distance, 5.0f, 1e-5f);
    // The direction is expected as aim minus eye at full length, not as a unit vector: (0, 0, 1)
    // less (0, -5, 1).
    expect_vec(far.direction, {0, 5, 0}, "direction");
}

}  // namespace
