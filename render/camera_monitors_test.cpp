// Camera monitors, drawn offscreen and read back by pixels: a slot shows what
// its camera sees, slots on one camera get textures of their own, a camera
// without the scan leaves splats out, targets go when their slots go off, a
// slot whose camera is gone switches off, the main camera is left as it was,
// the refresh limit follows the monitor clock, and the pose hook decides
// where a camera stands. (An attached camera riding on its part is tested
// with the media library's pose, "pip" in a saved document with the
// document.)

#include "render/camera_monitors.h"
#include "render/scene_pass.h"

#include <cmath>

#include "render/camera_monitor_test_fixture.h"

namespace {

// ---- Without a window -----------------------------------------------------------

TEST(MonitorMatrices, TheProjectionSpansTheCameraFieldOfViewAt16By9) {
    const float near = 0.05f, far = 100.0f;
    const glm::mat4 p = monitor_projection(60.0f, near, far);
    // A point on the upper edge of a 60 degree view lands on the top of the
    // picture; one on the right edge (16:9 wider) on its right side.
    const float z = -10.0f;
    const float top = std::tan(glm::radians(30.0f)) * 10.0f;
    glm::vec4 c = p * glm::vec4(0.0f, top, z, 1.0f);
    EXPECT_NEAR(c.y / c.w, 1.0f, 1e-5f);
    c = p * glm::vec4(top * 320.0f / 180.0f, 0.0f, z, 1.0f);
    EXPECT_NEAR(c.x / c.w, 1.0f, 1e-5f);
    // Depth runs -1 at near to +1 at far.
    c = p * glm::vec4(0.0f, 0.0f, -near, 1.0f);
    EXPECT_NEAR(c.z / c.w, -1.0f, 1e-4f);
    c = p * glm::vec4(0.0f, 0.0f, -far, 1.0f);
    EXPECT_NEAR(c.z / c.w, 1.0f, 1e-4f);
}

TEST(MonitorMatrices, DegenerateFieldsOfViewAndAimsGiveFiniteMatrices) {
    for (float fov : {0.0f, -5.0f, 180.0f, 400.0f, NAN}) {
        const glm::mat4 p = monitor_projection(fov, 0.05f, 100.0f);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) EXPECT_TRUE(std::isfinite(p[i][j])) << "fovY " << fov;
    }
    glm::mat4 v(2.0f);
    EXPECT_FALSE(monitor_view({1, 2, 3}, {1, 2, 3}, {0, 0, 1}, v)) << "aim point on the eye";
    // Up along the view: a fallback roll, and the view still maps the aim
    // point onto the view axis in front of the eye.
    ASSERT_TRUE(monitor_view({0, 0, 0}, {0, 0, 5}, {0, 0, 1}, v));
    const glm::vec4 aim = v * glm::vec4(0, 0, 5, 1);
    EXPECT_NEAR(aim.x, 0.0f, 1e-5f);
    EXPECT_NEAR(aim.y, 0.0f, 1e-5f);
    EXPECT_NEAR(aim.z, -5.0f, 1e-5f);
}

TEST(MonitorCameras, CamerasAreFoundByUid) {
    reset_monitor_state();
    scene_cameras.resize(3);
    scene_cameras[0].uid = 4;
    scene_cameras[1].uid = 9;
    scene_cameras[2].uid = 9;
    EXPECT_EQ(find_scene_camera_by_uid(4), 0);
    EXPECT_EQ(find_scene_camera_by_uid(9), 1) << "the first with that uid";
    EXPECT_EQ(find_scene_camera_by_uid(5), -1);
    scene_cameras.clear();
}

// ---- Offscreen renders ------------------------------------------------------------

TEST_F(CameraMonitors, ASlotShowsWhatItsCameraSees) {
    add_coloured_cubes();
    add_camera(11, {4.0f, 0.0f, 0.5f});
    monitor_slots[0] = {1, 11};
    update_camera_monitors();
    const MonitorTarget& t = monitor_targets[0];
    ASSERT_NE(t.framebuffer, 0u);
    EXPECT_NE(t.color, 0u);
    EXPECT_NE(t.depth_stencil, 0u);
    EXPECT_EQ(t.width, 320);
    EXPECT_EQ(t.height, 180);
    const std::vector<uint8_t> px = read_monitor(0);
    EXPECT_TRUE(reddish(monitor_pixel(px, 160, 90))) << "the red cube fills the middle";
    // A 40 degree view of a unit cube 2 units away leaves the upper corners
    // to the background: the grey clear of a scene with models (the ground
    // catcher darkens the lower ones).
    expect_rgb(monitor_pixel(px, 2, monitor_height - 3), {26, 26, 26, 255}, 2, "upper corner");
    for (int k = 1; k < 4; ++k) EXPECT_EQ(monitor_targets[k].framebuffer, 0u) << "slot " << k << " is off";
}

TEST_F(CameraMonitors, TheMainCameraAndTheCallersStateAreLeftAsTheyWere) {
    add_coloured_cubes();
    add_camera(11, {4.0f, 0.0f, 0.5f});
    monitor_slots[0] = {1, 11};
    const ViewportCamera before = main_camera;
    main_splat_renderer.synchronous_sort = false;
    gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_functions.glViewport(3, 4, 50, 40);
    update_camera_monitors();
    EXPECT_EQ(main_camera.eye, before.eye);
    EXPECT_EQ(main_camera.target, before.target);
    EXPECT_EQ(main_camera.direction, before.direction);
    EXPECT_EQ(main_camera.up, before.up);
    EXPECT_EQ(main_camera.distance, before.distance);
    EXPECT_EQ(main_camera.near, before.near);
    EXPECT_EQ(main_camera.far, before.far);
    EXPECT_FALSE(main_camera.explicit_matrices);
    EXPECT_EQ(main_camera.explicit_view, before.explicit_view);
    EXPECT_EQ(main_camera.explicit_projection, before.explicit_projection);
    EXPECT_FALSE(main_splat_renderer.synchronous_sort) << "the sort flag is put back as found";
    GLint viewport[4] = {0, 0, 0, 0}, framebuffer = -1;
    gl_functions.glGetIntegerv(GL_VIEWPORT, viewport);
    gl_functions.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(viewport[0], 3);
    EXPECT_EQ(viewport[2], 50);
    EXPECT_EQ(viewport[3], 40);
    EXPECT_EQ(framebuffer, 0);
    EXPECT_TRUE(reddish(monitor_centre(0)));
}

int marker_step_calls = 0;
void count_marker_step(int, int) { ++marker_step_calls; }

// The markers are placed and picked in the main view: a monitor's render
// neither draws them into its feed nor moves their screen positions.
TEST_F(CameraMonitors, AFeedRunsNoMarkerSteps) {
    add_coloured_cubes();
    add_camera(11, {4.0f, 0.0f, 0.5f});
    const auto saved_steps = scene_marker_steps;
    scene_marker_steps = {count_marker_step};
    marker_step_calls = 0;
    monitor_slots[0] = {1, 11};
    monitor_slots[1] = {1, 11};
    update_camera_monitors();
    EXPECT_NE(monitor_targets[1].framebuffer, 0u) << "both feeds were drawn";
    EXPECT_EQ(marker_step_calls, 0);
    scene_marker_steps = saved_steps;
}

TEST_F(CameraMonitors, EachSlotHasItsOwnTextureAlsoForTheSameCamera) {
    add_coloured_cubes();
    add_camera(11, {4.0f, 0.0f, 0.5f});
    add_camera(12, {-4.0f, 0.0f, 0.5f});
    monitor_slots[0] = {1, 11};
    monitor_slots[1] = {1, 12};
    monitor_slots[2] = {1, 11};
    update_camera_monitors();
    EXPECT_NE(monitor_targets[0].color, 0u);
    EXPECT_NE(monitor_targets[2].color, 0u);
    EXPECT_NE(monitor_targets[0].color, monitor_targets[2].color);
    EXPECT_NE(monitor_targets[0].framebuffer, monitor_targets[2].framebuffer);
    EXPECT_TRUE(reddish(monitor_centre(0)));
    EXPECT_TRUE(bluish(monitor_centre(1)));
    EXPECT_TRUE(reddish(monitor_centre(2)));
    EXPECT_EQ(monitor_targets[3].framebuffer, 0u);
}

TEST_F(CameraMonitors, ACameraWithoutTheScanShowsModelsButNoSplats) {
    add_coloured_cubes();
    // A green splat between the camera and the red cube (small enough on the
    // monitor not to fall under the splat renderer's size cull).
    set_scene_splats({splat({4.0f, -0.8f, 0.5f}, {0, 1, 0}, 0.1f)});
    add_camera(11, {4.0f, 0.0f, 0.5f}, true);
    add_camera(12, {4.0f, 0.0f, 0.5f}, false);
    monitor_slots[0] = {1, 11};
    monitor_slots[1] = {1, 12};
    update_camera_monitors();
    EXPECT_TRUE(greenish(monitor_centre(0))) << "the scan in front";
    EXPECT_TRUE(reddish(monitor_centre(1))) << "the cube behind the left-out scan";
}

TEST_F(CameraMonitors, LeavingTheScanOutOfASplatOnlySceneShowsNoStalePicture) {
    // Only splats: the frame is cleared by the splat renderer alone, which a
    // camera without the scan never runs.
    set_scene_splats({splat({4.0f, 0.0f, 0.5f}, {0, 1, 0}, 0.12f)});
    add_camera(11, {4.0f, 0.0f, 0.5f}, true);
    monitor_slots[0] = {1, 11};
    update_camera_monitors();
    ASSERT_TRUE(greenish(monitor_centre(0)));
    scene_cameras[0].showScan = false;
    fake_now += 1.0;
    update_camera_monitors();
    expect_rgb(monitor_centre(0), {0, 0, 0, 255}, 1, "the scan background, not the last picture");
}

TEST_F(CameraMonitors, SlotsSwitchedOffLoseTheirTargetsAtTheNextStep) {
    add_coloured_cubes();
    add_camera(11, {4.0f, 0.0f, 0.5f});
    for (MonitorSlot& s : monitor_slots) s = {1, 11};
    update_camera_monitors();
    for (int k = 0; k < 4; ++k) ASSERT_NE(monitor_targets[k].framebuffer, 0u) << k;

    monitor_slots[1].on = 0;
    fake_now += 0.01;  // not due: only the release happens
    update_camera_monitors();
    EXPECT_EQ(monitor_targets[1].framebuffer, 0u);
    EXPECT_EQ(monitor_targets[1].color, 0u);
    EXPECT_NE(monitor_targets[0].framebuffer, 0u);

    for (MonitorSlot& s : monitor_slots) s.on = 0;
    update_camera_monitors();
    for (int k = 0; k < 4; ++k) {
        const MonitorTarget& t = monitor_targets[k];
        EXPECT_EQ(t.framebuffer, 0u) << k;
        EXPECT_EQ(t.color, 0u) << k;
        EXPECT_EQ(t.depth_stencil, 0u) << k;
        EXPECT_EQ(t.width, 0) << k;
        EXPECT_EQ(t.height, 0) << k;
    }
}

TEST_F(CameraMonitors, ASlotWhoseCameraIsGoneSwitchesItselfOff) {
    add_coloured_cubes();
    add_camera(11, {4.0f, 0.0f, 0.5f});
    add_camera(12, {-4.0f, 0.0f, 0.5f});
    monitor_slots[0] = {1, 11};
    monitor_slots[1] = {1, 12};
    monitor_slots[2] = {1, 40};  // never existed
    update_camera_monitors();
    EXPECT_EQ(monitor_slots[2].on, 0);
    EXPECT_EQ(monitor_targets[2].framebuffer, 0u);
    ASSERT_NE(monitor_targets[0].framebuffer, 0u);

    scene_cameras.erase(scene_cameras.begin());  // camera 11 deleted (an undo, say)
    fake_now += 0.2;
    update_camera_monitors();
    EXPECT_EQ(monitor_slots[0].on, 0);
    EXPECT_EQ(monitor_slots[1].on, 1) << "the other camera still shows";
    fake_now += 0.2;
    update_camera_monitors();
    EXPECT_EQ(monitor_targets[0].framebuffer, 0u) << "its target goes at the next step";
    EXPECT_TRUE(bluish(monitor_centre(1)));
}

TEST_F(CameraMonitors, EachSlotRendersAtMostTenTimesASecond) {
    add_coloured_cubes();
    add_camera(11, {4.0f, 0.0f, 0.5f});
    monitor_slots[0] = {1, 11};
    fake_now = 2.0;
    update_camera_monitors();
    EXPECT_EQ(monitor_last_render[0], 2.0);
    ASSERT_TRUE(reddish(monitor_centre(0)));

    // The camera turns to the blue cube; the picture follows only when due.
    scene_cameras[0].pos = {-4.0f, -2.5f, 0.5f};
    scene_cameras[0].target = {-4.0f, 0.0f, 0.5f};
    fake_now = 2.0625;
    update_camera_monitors();
    EXPECT_EQ(monitor_last_render[0], 2.0);
    EXPECT_TRUE(reddish(monitor_centre(0))) << "not due yet";
    fake_now = 2.125;
    update_camera_monitors();
    EXPECT_EQ(monitor_last_render[0], 2.125);
    EXPECT_TRUE(bluish(monitor_centre(0)));

    // render_camera_monitor itself draws at once, whatever the clock says.
    scene_cameras[0].pos = {4.0f, -2.5f, 0.5f};
    scene_cameras[0].target = {4.0f, 0.0f, 0.5f};
    render_camera_monitor(0);
    EXPECT_TRUE(reddish(monitor_centre(0)));
}

// A pose hook that turns every camera to the blue cube at (-4, 0, 0.5).
void look_at_the_blue_cube(const SceneCamera&, glm::vec3& eye, glm::vec3& target, glm::vec3& up) {
    eye = {-4.0f, -2.5f, 0.5f};
    target = {-4.0f, 0.0f, 0.5f};
    up = {0.0f, 0.0f, 1.0f};
}

TEST_F(CameraMonitors, TheCameraStandsWhereThePoseHookSaysElseAtItsStoredPose) {
    add_coloured_cubes();
    add_camera(11, {4.0f, 0.0f, 0.5f});  // stored looking at the red cube
    monitor_slots[0] = {1, 11};
    auto* const saved_pose = monitor_camera_pose;
    monitor_camera_pose = nullptr;
    render_camera_monitor(0);
    EXPECT_TRUE(reddish(monitor_centre(0))) << "no hook: the stored pose";
    monitor_camera_pose = look_at_the_blue_cube;
    render_camera_monitor(0);
    EXPECT_TRUE(bluish(monitor_centre(0))) << "the hook's pose";
    monitor_camera_pose = saved_pose;
}

}  // namespace
