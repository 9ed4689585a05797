// A scene camera attached to a CAD part, seen through a camera monitor: the
// monitor takes the camera's pose from the media library's
// scene_camera_world_pose, as the shell wires it at start-up, so the picture
// follows the part.

#include "media/scene_camera_pose.h"
#include "render/camera_monitor_test_fixture.h"

namespace {

// Puts the monitors' pose hook back as found when the test ends.
struct PoseHookAsAtStartUp {
    decltype(monitor_camera_pose) saved = monitor_camera_pose;
    PoseHookAsAtStartUp() { monitor_camera_pose = scene_camera_world_pose; }
    ~PoseHookAsAtStartUp() { monitor_camera_pose = saved; }
};

TEST_F(CameraMonitors, AnAttachedCameraFollowsItsPartAtTheNextRefresh) {
    const PoseHookAsAtStartUp wiring;
    add_coloured_cubes();
    SceneCamera c;
    c.uid = 21;
    c.attachMesh = 0;  // rides on the red cube's only part
    c.attachNode = 0;
    c.localPos = {0.0f, -2.5f, 0.0f};
    c.localFwd = {0.0f, 1.0f, 0.0f};
    c.localUp = {0.0f, 0.0f, 1.0f};
    c.aimDist = 2.5f;
    scene_cameras.push_back(c);
    monitor_slots[0] = {1, 21};
    update_camera_monitors();
    ASSERT_TRUE(reddish(monitor_centre(0)));
    // The red cube moves away sideways; the blue one takes its old place. A
    // camera left behind would now see blue.
    scene_models[0].baseXf = glm::translate(glm::mat4(1.0f), glm::vec3(8.0f, 0.0f, 0.5f));
    scene_models[1].baseXf = glm::translate(glm::mat4(1.0f), glm::vec3(4.0f, 0.0f, 0.5f));
    update_model_nodes(scene_models[0]);
    update_model_nodes(scene_models[1]);
    fake_now += 0.1;
    update_camera_monitors();
    EXPECT_TRUE(reddish(monitor_centre(0)));
}

}  // namespace
