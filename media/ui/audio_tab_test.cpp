// The sound and camera tools of the 3D view: no sound marker without the
// Audio tab, the circles of a marker, and the move handles of an attached
// source and camera, each drag one undo step that keeps the item on its
// part (a camera's aim alone moving in Rotate mode).

#include "media/ui/audio_tab.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <imgui.h>

#include "edit/edit.h"
#include "edit/manipulator.h"
#include "edit/selection_gizmo.h"
#include "media/media.h"
#include "media/scene_camera_pose.h"
#include "media/scene_cameras.h"
#include "media/ui/cameras_tab.h"
#include "render/camera.h"
#include "scene/references.h"
#include "scene/test_support.h"
#include "scene/undo.h"
#include "tests/support/headless_ui.h"

namespace {

TEST(SoundMarkers, CirclesAndNoMarkersWithoutTheAudioTab) {
    std::vector<glm::vec3> lines;
    append_circle_lines({1, 2, 3}, {1, 0, 0}, {0, 1, 0}, 2.0f, lines);
    ASSERT_EQ(lines.size(), 48u);
    // Angle zero puts the first point at x = 1 + 2 = 3. The last point is a full turn on, so
    // meeting it at the same place shows that the circle is closed.
    EXPECT_NEAR(glm::length(lines[0] - glm::vec3(3, 2, 3)), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::length(lines[47] - glm::vec3(3, 2, 3)), 0.0f, 1e-5f);
    for (const glm::vec3& p : lines) EXPECT_NEAR(glm::length(p - glm::vec3(1, 2, 3)), 2.0f, 1e-5f);

    scene_sounds = {SceneSound{}};
    // A position left from an earlier marker pass; if it survived, the pick at the same spot below
    // would hit it.
    sound_marker_screen_positions = {{100.0f, 100.0f}};
    media_panel_open = true;
    media_panel_tab = kMediaTabCameras;
    draw_sound_markers(800, 600);  // the Audio tab is not in front: nothing drawn
    EXPECT_TRUE(sound_marker_screen_positions.empty());
    EXPECT_EQ(pick_sound_marker(100.0f, 100.0f), -1);
    // This test has no fixture, so it puts the shared globals back itself.
    media_panel_open = false;
    media_panel_tab = kMediaTabSky;
    scene_sounds.clear();
}

// Runs the handles in a headless 800 by 600 window with a fixed camera and one model, so the drags
// go through mouse input and UI frames as in the program.
struct MoveHandles : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        scene_sounds.clear();
        scene_cameras.clear();
        undo_stack.clear();
        redo_stack.clear();
        create_headless_ui_context(800.0f, 600.0f, 1.0f / 60.0f);
        main_camera = ViewportCamera{};
        main_camera.target = glm::vec3(0.0f);
        // An oblique view, so the x arm is not seen end-on and has a length on the screen to grab.
        main_camera.direction = glm::normalize(glm::vec3(-0.6f, -0.8f, -0.5f));
        // The double cross product leaves the part of the z axis that is perpendicular to the
        // view, so up leans towards +z.
        main_camera.up =
            glm::normalize(glm::cross(glm::cross(main_camera.direction, glm::vec3(0, 0, 1)), main_camera.direction));
        main_camera.distance = 10.0f;
        main_camera.eye = main_camera.target - main_camera.direction * main_camera.distance;
        set_camera_viewport(main_camera, 800.0f, 600.0f);
        SceneMesh m = make_model({-1}, {true});
        // The part stands away from the origin, so an item's offset from it differs from its world
        // position and a mix-up of the two would show.
        m.baseXf = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -2));
        scene_models.push_back(m);
    }
    void TearDown() override {
        ImGui::DestroyContext();
        gizmo_operation = 0;
        scene_sounds.clear();
        scene_cameras.clear();
        undo_stack.clear();
        SceneTest::TearDown();
    }
    static void frame(void (*handle)(int, int), glm::vec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        // The mouse state is set before NewFrame, which is where ImGui takes its input in.
        io.MousePos = ImVec2(mouse.x, mouse.y);
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        gizmo::BeginFrame();
        handle(800, 600);
        ImGui::EndFrame();
    }
    // Drags the x arm of a handle standing at point by 48 pixels.
    static void drag_x(void (*handle)(int, int), const glm::vec3& point) {
        const glm::vec2 origin = world_to_screen(main_camera, point, 800, 600);
        // The arm's direction on the screen comes from two projected points, so the drag follows
        // it under any view that shows the arm.
        const glm::vec2 along =
            glm::normalize(world_to_screen(main_camera, point + glm::vec3(0.1f, 0, 0), 800, 600) - origin);
        // Sixty percent along the arm, clear of both its centre and its tip.
        const glm::vec2 grab = origin + along * (gizmo::kAxisLengthPixels * 0.6f);
        // Hovers for one frame first, so the button going down in the next is a fresh click on the
        // arm.
        frame(handle, grab, false);
        frame(handle, grab, true);
        // Eight steps of 6 pixels make 48; the release happens at the same spot and adds no
        // movement.
        for (int i = 1; i <= 8; ++i) frame(handle, grab + along * (6.0f * float(i)), true);
        frame(handle, grab + along * 48.0f, false);
    }
};

TEST_F(MoveHandles, ADraggedAttachedSourceKeepsRidingAtItsNewOffset) {
    SceneSound s;
    attach_sound_to_node(s, 0, 0, {0, 0, 0});
    scene_sounds = {s};
    selected_sound = 0;
    drag_x(sound_gizmo, {0, 0, 0});
    EXPECT_EQ(undo_stack.size(), 1u) << "one drag, one undo entry";
    const SceneSound& moved = scene_sounds[0];
    EXPECT_EQ(moved.attachMesh, 0);
    const float dx = sound_world_position(moved).x;
    EXPECT_GT(dx, 0.05f);
    scene_models[0].baseXf = glm::translate(glm::mat4(1.0f), glm::vec3(0, 5, -2));  // the part moves on
    // The part went up by five in y only, so the source must follow to (dx, 5, 0), keeping the x
    // it was dragged to.
    EXPECT_NEAR(glm::length(sound_world_position(moved) - glm::vec3(dx, 5, 0)), 0.0f, 1e-4f);
    EXPECT_FALSE(sound_gizmo_in_use);
    // There is one sound, so index 3 names none and the handle must drop the selection.
    selected_sound = 3;
    frame(sound_gizmo, {0, 0}, false);
    EXPECT_EQ(selected_sound, -1);
}

TEST_F(MoveHandles, RotateModeDragsOnlyTheAimOfAnAttachedCamera) {
    SceneCamera c;
    set_camera_attachment(c, 0, 0, {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    scene_cameras = {c};
    selected_camera = 0;
    gizmo_operation = 1;
    // The handle stands at the aim point in this mode, one unit from the eye, so that is where the
    // drag starts.
    drag_x(camera_gizmo, {0, 0, -1});
    EXPECT_EQ(undo_stack.size(), 1u);
    glm::vec3 eye, target, up;
    scene_camera_world_pose(scene_cameras[0], eye, target, up);
    EXPECT_NEAR(glm::length(eye), 0.0f, 1e-4f) << "the eye stays on the part";
    EXPECT_GT(target.x, 0.05f);
    EXPECT_EQ(scene_cameras[0].attachMesh, 0);
    gizmo_operation = 0;  // Move: the eye goes, the aim follows
    // Taken after the first drag, so the move is checked against the changed aim and not the one
    // set up at the start.
    const glm::vec3 offset = target - eye;
    drag_x(camera_gizmo, eye);
    glm::vec3 eye2, target2, up2;
    scene_camera_world_pose(scene_cameras[0], eye2, target2, up2);
    EXPECT_GT(eye2.x, 0.05f);
    EXPECT_NEAR(glm::length((target2 - eye2) - offset), 0.0f, 1e-3f);
    EXPECT_EQ(undo_stack.size(), 2u);
}

}  // namespace
