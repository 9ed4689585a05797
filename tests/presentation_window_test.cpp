// Presentation mode on a real window under the X server: the keys as the
// window's key callback receives them, the borderless window over the
// screen (and a window too large for it left alone), and the cursor that
// hides while the mouse rests. Time comes from a fake clock.

#include <chrono>
#include <thread>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "app/keyboard.h"
#include "platform/main_window.h"
#include "present/camera_glide.h"
#include "present/presentation.h"
#include "present/saved_views.h"
#include "scene/test_support.h"
#include "tests/support/gl_window.h"

namespace {

double fake_now = 0.0;
double fake_clock() { return fake_now; }

struct PresentationWindow : SceneTest {
    void SetUp() override {
        SceneTest::SetUp();
        clear_saved_views();
        presentation = PresentationState{};
        presentation_clock = fake_clock;
        fake_now = 50.0;
        camera_flight.active = false;
    }
    void TearDown() override {
        exit_presentation_mode();
        clear_saved_views();
        presentation = PresentationState{};
        main_window = nullptr;
        SceneTest::TearDown();
    }
    static void press(GLFWwindow* w, int key) {
        on_key(w, key, 0, GLFW_PRESS, 0);
        on_key(w, key, 0, GLFW_RELEASE, 0);
    }
    static void add_views(int n) {
        for (int i = 0; i < n; ++i) add_saved_view();
        pending_view_thumbnail = -1;
        current_view_index = -1;
    }
    // The window's size as the X server has it.
    static std::pair<int, int> size_of(GLFWwindow* w) {
        int x = 0, y = 0;
        glfwGetWindowSize(w, &x, &y);
        return {x, y};
    }
};

}  // namespace

TEST_F(PresentationWindow, DigitKeysJumpToTheirViewAndDoNothingWithoutViews) {
    GlTestWindow w(320, 240);
    if (!w.ok()) GTEST_SKIP() << "no display";
    main_window = w.window();
    presentation.fullscreen = false;
    add_views(3);

    press(w.window(), GLFW_KEY_F5);
    ASSERT_TRUE(presentation.on);
    EXPECT_EQ(current_view_index, 0);
    press(w.window(), GLFW_KEY_7);  // beyond the list: the last view
    EXPECT_EQ(current_view_index, 2);
    press(w.window(), GLFW_KEY_2);
    EXPECT_EQ(current_view_index, 1);
    press(w.window(), GLFW_KEY_END);
    EXPECT_EQ(current_view_index, 2);
    press(w.window(), GLFW_KEY_SPACE);  // wraps
    EXPECT_EQ(current_view_index, 0);
    press(w.window(), GLFW_KEY_ESCAPE);
    EXPECT_FALSE(presentation.on);
    EXPECT_FALSE(glfwWindowShouldClose(w.window()));  // Esc left presentation, not the program

    clear_saved_views();
    press(w.window(), GLFW_KEY_F5);
    ASSERT_TRUE(presentation.on);
    press(w.window(), GLFW_KEY_1);
    EXPECT_EQ(current_view_index, -1);
    EXPECT_TRUE(presentation.on);
    press(w.window(), GLFW_KEY_F5);
    EXPECT_FALSE(presentation.on);
}

TEST_F(PresentationWindow, AWindowThatFitsCoversTheScreenAndComesBack) {
    GlTestWindow w(320, 240);
    if (!w.ok()) GTEST_SKIP() << "no display";
    main_window = w.window();
    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    ASSERT_NE(mode, nullptr);
    add_views(2);

    press(w.window(), GLFW_KEY_F5);
    ASSERT_TRUE(presentation.on);
    EXPECT_TRUE(presentation.window_changed);
    EXPECT_EQ(glfwGetWindowAttrib(w.window(), GLFW_DECORATED), GLFW_FALSE);
    EXPECT_EQ(size_of(w.window()), std::make_pair(mode->width, mode->height));

    press(w.window(), GLFW_KEY_ESCAPE);
    EXPECT_FALSE(presentation.on);
    EXPECT_EQ(glfwGetWindowAttrib(w.window(), GLFW_DECORATED), GLFW_TRUE);
    EXPECT_EQ(size_of(w.window()), std::make_pair(320, 240));
}

TEST_F(PresentationWindow, AWindowLargerThanTheScreenIsLeftAloneAndKeepsItsSize) {
    // The X server may refuse new connections for a while when many tests
    // start at once: the screen's size is asked again for up to 30 s.
    const GLFWvidmode* mode = nullptr;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(glfwInit() && (mode = glfwGetVideoMode(glfwGetPrimaryMonitor()))) &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!mode) GTEST_SKIP() << "no display";
    const int width = mode->width + 120, height = mode->height + 100;
    GlTestWindow w(width, height);
    if (!w.ok()) GTEST_SKIP() << "no display";
    main_window = w.window();
    ASSERT_EQ(size_of(w.window()), std::make_pair(width, height));
    add_views(2);

    press(w.window(), GLFW_KEY_F5);
    ASSERT_TRUE(presentation.on);
    EXPECT_FALSE(presentation.window_changed);
    EXPECT_EQ(glfwGetWindowAttrib(w.window(), GLFW_DECORATED), GLFW_TRUE);
    EXPECT_EQ(size_of(w.window()), std::make_pair(width, height));
    press(w.window(), GLFW_KEY_ESCAPE);
    EXPECT_FALSE(presentation.on);
    EXPECT_EQ(size_of(w.window()), std::make_pair(width, height));
}

TEST_F(PresentationWindow, TheCursorHidesWhenTheMouseRestsAndComesBackOnAMove) {
    GlTestWindow w(320, 240);
    if (!w.ok()) GTEST_SKIP() << "no display";
    main_window = w.window();
    presentation.fullscreen = false;
    glfwShowWindow(w.window());
    glfwSetCursorPos(w.window(), 100.0, 100.0);
    add_views(2);
    press(w.window(), GLFW_KEY_F5);
    tick_presentation_auto_advance();  // takes the cursor's place as it is
    EXPECT_EQ(glfwGetInputMode(w.window(), GLFW_CURSOR), GLFW_CURSOR_NORMAL);

    fake_now += 1.9;
    tick_presentation_auto_advance();
    EXPECT_FALSE(presentation.cursor_hidden);
    EXPECT_EQ(glfwGetInputMode(w.window(), GLFW_CURSOR), GLFW_CURSOR_NORMAL);

    fake_now += 0.2;  // 2.1 s without a move
    tick_presentation_auto_advance();
    EXPECT_TRUE(presentation.cursor_hidden);
    EXPECT_EQ(glfwGetInputMode(w.window(), GLFW_CURSOR), GLFW_CURSOR_HIDDEN);

    glfwSetCursorPos(w.window(), 140.0, 120.0);
    fake_now += 0.1;
    tick_presentation_auto_advance();
    EXPECT_FALSE(presentation.cursor_hidden);
    EXPECT_EQ(glfwGetInputMode(w.window(), GLFW_CURSOR), GLFW_CURSOR_NORMAL);

    // Leaving while hidden brings the cursor back too.
    fake_now += 3.0;
    tick_presentation_auto_advance();
    ASSERT_EQ(glfwGetInputMode(w.window(), GLFW_CURSOR), GLFW_CURSOR_HIDDEN);
    press(w.window(), GLFW_KEY_ESCAPE);
    EXPECT_EQ(glfwGetInputMode(w.window(), GLFW_CURSOR), GLFW_CURSOR_NORMAL);
    EXPECT_FALSE(presentation.cursor_hidden);
}
