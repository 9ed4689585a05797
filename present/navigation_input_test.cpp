/*
 * Exercises navigation without a window or UI context, by calling the event handlers and the
 * flight step directly and checking the state they change. Event and speed tests work on the
 * shared globals, which the fixture resets before and after each test. Flight tests step a local
 * camera with fixed frame times, so their expected speeds follow from the easing formula.
 */
#include "present/navigation_input.h"

#include <cmath>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "present/camera_glide.h"
#include "render/camera.h"
#include "scene/bounds.h"
#include "scene/scene.h"

namespace {

class NavigationTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        scene_clouds.clear();
        scene_models.clear();
        scene_bounds_cache = BoundsBox{};
        fly_speed_factor = 1.0f;
        fly_velocity = glm::vec3(0.0f);
        main_camera = ViewportCamera{};
        camera_flight = CameraFlight{};
    }
    // One default cloud is enough, because navigation_speed only asks whether the list is empty
    // and then reads the cache. The cached box is replaced, not widened, by a second call.
    static void cloud_box(const glm::vec3& lo, const glm::vec3& hi) {
        scene_clouds.emplace_back();
        scene_bounds_cache.min = lo;
        scene_bounds_cache.max = hi;
    }
    static void model_box(const glm::vec3& lo, const glm::vec3& hi, bool visible = true) {
        SceneMesh m;
        m.boundsMin = lo;
        m.boundsMax = hi;
        m.boundsValid = true;
        m.visible = visible;
        scene_models.push_back(m);
    }
};

// A camera in fly-look, levelled, looking along +Y.
ViewportCamera flying_camera() {
    ViewportCamera c;
    c.direction = {0, 1, 0};
    c.up = {0, 0, 1};
    // Places the eye so that target equals eye plus distance times direction, the relation the key
    // test checks again after moving.
    c.eye = c.target - c.distance * c.direction;
    c.fly_looking = true;
    return c;
}

float steady_speed(FlyKeys keys, float speed) {
    ViewportCamera c = flying_camera();
    glm::vec3 v(0.0f);
    // 200 steps of 0.05 s make 10 s, or 80 time constants, so what is left of the easing is far
    // below the tolerances used.
    for (int i = 0; i < 200; ++i) fly_camera_step(c, v, keys, speed, 0.05f);
    return glm::length(v);
}

}  // namespace

TEST_F(NavigationTest, SpeedFromTheSceneDiagonal) {
    EXPECT_FLOAT_EQ(navigation_speed(), 1.0f);  // empty scene
    fly_speed_factor = 2.0f;
    EXPECT_FLOAT_EQ(navigation_speed(), 2.0f);
    fly_speed_factor = 1.0f;

    // The rows cover both limits: a diagonal of 2 gives 0.2, raised to 0.5, and 1e6 gives 100000,
    // cut to 500.
    struct Case {
        float diagonal, speed;
    } cases[] = {{2.0f, 0.5f}, {0.0f, 0.5f}, {50.0f, 5.0f}, {1000.0f, 100.0f}, {5000.0f, 500.0f}, {1e6f, 500.0f}};
    for (const Case& k : cases) {
        reset();
        cloud_box(glm::vec3(0.0f), glm::vec3(k.diagonal, 0.0f, 0.0f));
        EXPECT_NEAR(navigation_speed(), k.speed, k.speed * 1e-5f) << k.diagonal;
    }
}

TEST_F(NavigationTest, ModelsWidenTheBoxVisibleOrNot) {
    model_box({0, 0, 0}, {30, 0, 0}, false);
    EXPECT_NEAR(navigation_speed(), 3.0f, 1e-4f);
    cloud_box({-20, 0, 0}, {0, 0, 0});
    // The cloud spans -20 to 0 and the model 0 to 30, so the joint diagonal is 50 and the speed 5.
    EXPECT_NEAR(navigation_speed(), 5.0f, 1e-4f);
    // Without clouds the cache is not read, whatever it holds.
    scene_clouds.clear();
    EXPECT_NEAR(navigation_speed(), 3.0f, 1e-4f);
}

TEST_F(NavigationTest, DiagonalsAreNoFasterAndShiftIsFourTimes) {
    FlyKeys w;
    w.forward = true;
    FlyKeys wd = w;
    wd.right = true;
    FlyKeys wde = wd;
    wde.up = true;
    FlyKeys fast = w;
    fast.fast = true;
    EXPECT_NEAR(steady_speed(w, 3.0f), 3.0f, 1e-4f);
    EXPECT_NEAR(steady_speed(wd, 3.0f), 3.0f, 1e-4f);
    EXPECT_NEAR(steady_speed(wde, 3.0f), 3.0f, 1e-4f);
    EXPECT_NEAR(steady_speed(fast, 3.0f), 12.0f, 1e-3f);
    FlyKeys opposite = w;
    opposite.back = true;
    // W and S cancel to a zero input, so the velocity never leaves its zero start.
    EXPECT_NEAR(steady_speed(opposite, 3.0f), 0.0f, 1e-6f);
}

TEST_F(NavigationTest, TheKeysMoveTheEyeAlongTheirAxes) {
    struct Case {
        FlyKeys keys;
        glm::vec3 way;
        const char* what;
    } cases[] = {
        {{.forward = true}, {0, 1, 0}, "W along the view"},
        {{.back = true}, {0, -1, 0}, "S back"},
        {{.left = true}, {-1, 0, 0}, "A left"},
        {{.right = true}, {1, 0, 0}, "D right"},
        {{.down = true}, {0, 0, -1}, "Q down"},
        {{.up = true}, {0, 0, 1}, "E up"},
    };
    for (const Case& k : cases) {
        ViewportCamera c = flying_camera();
        glm::vec3 eye = c.eye, v(0.0f);
        for (int i = 0; i < 10; ++i) fly_camera_step(c, v, k.keys, 2.0f, 0.05f);
        glm::vec3 moved = c.eye - eye;
        // The dot product of two unit vectors is 1 only when they point the same way, so the
        // distance covered does not matter here.
        EXPECT_NEAR(glm::dot(glm::normalize(moved), k.way), 1.0f, 1e-5f) << k.what;
        // The target has to travel with the eye, or the view would turn as the camera moves.
        EXPECT_NEAR(glm::length(c.target - (c.eye + c.distance * c.direction)), 0.0f, 1e-5f) << k.what;
    }
}

TEST_F(NavigationTest, ReleasedKeysCoastToAStop) {
    ViewportCamera c = flying_camera();
    glm::vec3 v(0.0f);
    FlyKeys w;
    w.forward = true;
    for (int i = 0; i < 100; ++i) fly_camera_step(c, v, w, 2.0f, 0.02f);
    float before = glm::length(v);
    fly_camera_step(c, v, FlyKeys{}, 2.0f, 0.02f);
    // With no keys held, a 0.02 s frame multiplies the velocity by e^-0.16, about 0.85.
    EXPECT_NEAR(glm::length(v), before * std::exp(-8.0f * 0.02f), 1e-5f);

    // Falling from 2 to the cutoff of 0.00002 takes about 72 such frames, so 2000 are ample.
    for (int i = 0; i < 2000; ++i) fly_camera_step(c, v, FlyKeys{}, 2.0f, 0.02f);
    EXPECT_LE(glm::length(v), 2.0f * 0.00001f);
    glm::vec3 resting = c.eye;
    fly_camera_step(c, v, FlyKeys{}, 2.0f, 0.02f);
    EXPECT_EQ(c.eye, resting);  // below the threshold nothing moves

    // Out of fly-look the velocity is dropped.
    c.fly_looking = false;
    // A nonzero start with W still held shows that the mode, not the lack of keys, clears the
    // velocity.
    v = glm::vec3(1.0f);
    fly_camera_step(c, v, w, 2.0f, 0.02f);
    EXPECT_EQ(v, glm::vec3(0.0f));
}

TEST_F(NavigationTest, ALongFrameMovesLikeATenthOfASecond) {
    FlyKeys w;
    w.forward = true;
    ViewportCamera a = flying_camera(), b = flying_camera();
    glm::vec3 va(0.0f), vb(0.0f);
    fly_camera_step(a, va, w, 2.0f, 0.5f);
    fly_camera_step(b, vb, w, 2.0f, 0.1f);
    // Exact equality holds because 0.5 is clamped to the same 0.1 before any arithmetic.
    EXPECT_EQ(a.eye, b.eye);
    EXPECT_EQ(va, vb);
}

TEST_F(NavigationTest, TheWheelChangesFlySpeedOrZoomsAndStopsAGlide) {
    main_camera.fly_looking = true;
    camera_flight.active = true;
    navigation_scroll(5.0f, false);
    EXPECT_FALSE(camera_flight.active);
    // Five notches give 1.25^5 = 3.0518, which the hint text below rounds to 3.05.
    EXPECT_NEAR(fly_speed_factor, std::pow(1.25f, 5.0f), 1e-4f);
    EXPECT_EQ(main_camera.distance, 5.0f);
    EXPECT_EQ(fly_hint_text(), "FLY  speed x3.05   WASD move  Q/E down/up  Shift fast  scroll speed");
    // The UI flag is true here to show that fly-look ignores it. From 3.05 the limit of 50 is
    // reached on the 13th notch.
    for (int i = 0; i < 40; ++i) navigation_scroll(1.0f, true);
    EXPECT_FLOAT_EQ(fly_speed_factor, 50.0f);
    for (int i = 0; i < 80; ++i) navigation_scroll(-1.0f, false);
    EXPECT_FLOAT_EQ(fly_speed_factor, 0.02f);

    main_camera.fly_looking = false;
    navigation_scroll(1.0f, true);  // over a panel: no zoom
    EXPECT_EQ(main_camera.distance, 5.0f);
    navigation_scroll(1.0f, false);
    // One notch over the view shortens the distance from 5 to about 4.30.
    EXPECT_NEAR(main_camera.distance, 5.0f * std::exp(-0.15f), 1e-5f);
}

TEST_F(NavigationTest, ButtonsStartAndEndDrags) {
    navigation_mouse_button(1 /* right */, true, 10, 20, true);  // the UI has the mouse
    EXPECT_FALSE(main_camera.orbiting);
    navigation_mouse_button(1, true, 10, 20, false);
    EXPECT_TRUE(main_camera.orbiting);
    EXPECT_EQ(main_camera.anchor_x, 10.0f);
    navigation_mouse_button(2 /* middle */, true, 10, 20, false);
    EXPECT_TRUE(main_camera.panning);
    glm::vec3 direction = main_camera.direction;
    navigation_cursor_move(30, 40, false, false);  // pitch: yaw alone leaves a vertical view as it is
    EXPECT_NE(main_camera.direction, direction);
    // Taken afresh, since the move above has already turned the view.
    direction = main_camera.direction;
    navigation_cursor_move(60, 80, false, true);  // a tool takes the move
    EXPECT_EQ(main_camera.direction, direction);
    navigation_mouse_button(1, false, 60, 20, false);
    // Releasing the right button ends the pan as well, though the middle button was never
    // released.
    EXPECT_FALSE(main_camera.orbiting || main_camera.panning || main_camera.fly_looking);
}

TEST_F(NavigationTest, CursorWrapAtTheWindowEdges) {
    // In 800 by 600 the far zones start at 797 and 597. The row at (3, 596) sits just inside all
    // of them and is itself a landing spot, so it must stay put.
    struct Case {
        glm::vec2 at, size, to;
    } cases[] = {
        {{2, 100}, {800, 600}, {796, 100}},   {{797, 100}, {800, 600}, {3, 100}}, {{0, 0}, {800, 600}, {796, 596}},
        {{400, 598}, {800, 600}, {400, 3}},  {{400, 300}, {800, 600}, {400, 300}}, {{3, 596}, {800, 600}, {3, 596}},
        {{2, 2}, {8, 600}, {2, 2}},           {{2, 2}, {600, 8}, {2, 2}},
    };
    for (const Case& k : cases) {
        glm::vec2 to = wrapped_cursor_position(k.at.x, k.at.y, k.size.x, k.size.y);
        EXPECT_EQ(to, k.to) << k.at.x << "," << k.at.y << " in " << k.size.x << "x" << k.size.y;
    }
}

TEST_F(NavigationTest, HomeFramesTheVisibleSceneFromAboveUpright) {
    // A survey a kilometre wide far from the origin, and a model beside it;
    // a hidden model elsewhere takes no part.
    main_camera.viewport_width = 1280.0f;
    main_camera.viewport_height = 800.0f;
    model_box({636000.0f, 851000.0f, 100.0f}, {637000.0f, 852000.0f, 130.0f});
    model_box({637000.0f, 851500.0f, 100.0f}, {637010.0f, 851510.0f, 110.0f});
    model_box({0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, false);
    // Starts out looking up, so the downward view checked below cannot be left over from before.
    main_camera.direction = glm::vec3(0.0f, 0.0f, 1.0f);  // from below
    ASSERT_TRUE(navigation_key(nullptr, GLFW_KEY_HOME, true));
    // The union of the two visible boxes; the hidden one would have pulled the low corner to the
    // origin.
    const glm::vec3 lo(636000.0f, 851000.0f, 100.0f), hi(637010.0f, 852000.0f, 130.0f);
    // Floats near 850000 are 0.0625 apart, so the centre cannot be held to a tight tolerance.
    EXPECT_NEAR(glm::distance(main_camera.target, 0.5f * (lo + hi)), 0.0f, 1.0f);
    EXPECT_LT(main_camera.direction.z, -0.5f) << "looks down";
    EXPECT_GT(main_camera.up.z, 0.5f) << "upright";
    EXPECT_GT(main_camera.eye.z, hi.z);
    // 1.6 is the viewport's 1280 / 800.
    const glm::mat4 m = camera_projection(main_camera, 1.6f) * camera_view(main_camera);
    for (int i = 0; i < 8; ++i) {
        // The bits of i pick the corner: 5 is binary 101, giving hi.x, lo.y and hi.z.
        const glm::vec3 p(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
        const glm::vec4 q = m * glm::vec4(p, 1.0f);
        // Checked before dividing, because a point behind the camera has negative w and could
        // still land within the limits.
        ASSERT_GT(q.w, 0.0f);
        EXPECT_LT(std::abs(q.x / q.w), 1.0f) << "corner " << i;
        EXPECT_LT(std::abs(q.y / q.w), 1.0f) << "corner " << i;
    }
}

TEST_F(NavigationTest, HomeOnAnEmptySceneIsTheDefaultCamera) {
    // Moves the target off its default so that the reset shows.
    main_camera.target = glm::vec3(5.0f);
    ASSERT_TRUE(navigation_key(nullptr, GLFW_KEY_HOME, true));
    EXPECT_EQ(main_camera.target, glm::vec3(0.0f));
    EXPECT_FLOAT_EQ(main_camera.distance, 5.0f);
}
