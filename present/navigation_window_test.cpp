// The cursor capture against a real (hidden) window.

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <gtest/gtest.h>

#include "present/navigation_input.h"
#include "present/present.h"
#include "render/camera.h"
#include "tests/support/gl_window.h"

TEST(NavigationWindow, FlyLookAndWalkCaptureTheCursor) {
    GlTestWindow window(64, 64, true);
    if (!window.ok()) GTEST_SKIP() << "no window";
    GLFWwindow* w = window.window();
    main_camera = ViewportCamera{};
    cursor_captured = false;
    walk.running = false;

    // Walk mode captures although no fly-look runs, and hides the mouse from the UI.
    walk.running = true;
    handle_navigation_input(w, 0.016f);
    EXPECT_TRUE(cursor_captured);
    EXPECT_EQ(glfwGetInputMode(w, GLFW_CURSOR), GLFW_CURSOR_DISABLED);
    EXPECT_TRUE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouse);

    // Leaving it releases the cursor at the next frame.
    walk.running = false;
    handle_navigation_input(w, 0.016f);
    EXPECT_FALSE(cursor_captured);
    EXPECT_EQ(glfwGetInputMode(w, GLFW_CURSOR), GLFW_CURSOR_NORMAL);
    EXPECT_FALSE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouse);

    // Fly-look with the right button up (released over a panel, say) ends
    // in the same frame, and so nothing is captured.
    main_camera.fly_looking = true;
    main_camera.orbiting = false;
    handle_navigation_input(w, 0.016f);
    EXPECT_FALSE(main_camera.fly_looking);
    EXPECT_FALSE(cursor_captured);
    EXPECT_EQ(fly_velocity, glm::vec3(0.0f));

    // Without the right button held a fly key does not start fly-look.
    main_camera.orbiting = true;
    EXPECT_FALSE(navigation_key(w, GLFW_KEY_W, true));
    EXPECT_FALSE(main_camera.fly_looking);
    main_camera.orbiting = false;

    // Home resets the camera.
    orbit_camera(main_camera, 0.5f, 0.2f);
    EXPECT_TRUE(navigation_key(w, GLFW_KEY_HOME, true));
    EXPECT_EQ(main_camera.direction, glm::vec3(0, 0, 1));
}
