/*
 * Runs glides on local flight records and cameras with chosen clock values, so neither main_camera
 * nor the window's clock takes part. Most cases start a flight, tick it at times before or after
 * its duration and compare the camera with values worked out by hand. The easing and the
 * quaternion blend are also tested directly.
 */
#include "present/camera_glide.h"

#include <cmath>

#include <gtest/gtest.h>

#include "render/camera.h"

namespace {

// Builds the rotation with look_rotation, as start_camera_flight does for its end pose.
ViewportCamera camera_at(const glm::vec3& target, const glm::vec3& direction, const glm::vec3& up, float distance) {
    ViewportCamera c;
    set_camera_pose(c, target, look_rotation(direction, up), distance);
    return c;
}

}  // namespace

TEST(CameraGlide, EasingIsSmoothstepOfTheClampedTime) {
    // At 0.25 the easing is (3 - 0.5) * 0.0625 = 0.15625; the first and last rows lie outside [0,
    // 1] and test the clamp.
    struct Case {
        float t, s;
    } cases[] = {{-1.0f, 0.0f}, {0.0f, 0.0f}, {0.25f, 0.15625f}, {0.5f, 0.5f}, {0.75f, 0.84375f}, {1.0f, 1.0f}, {2.0f, 1.0f}};
    for (const Case& k : cases) EXPECT_FLOAT_EQ(glide_ease(k.t), k.s) << k.t;
}

TEST(CameraGlide, DistanceIsGeometricAtTheMidpoint) {
    // The middle is the square root of from * to, for example sqrt(50 * 2) = 10, so the third row
    // also covers zooming in.
    struct Case {
        float from, to, middle;
    } cases[] = {{1.0f, 100.0f, 10.0f}, {10.0f, 1000.0f, 100.0f}, {50.0f, 2.0f, 10.0f}, {3.0f, 3.0f, 3.0f}};
    for (const Case& k : cases) {
        ViewportCamera c = camera_at({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, k.from);
        CameraFlight f;
        start_camera_flight(f, c, {4, 0, 0}, {1, 0, 0}, {0, 0, 1}, k.to, 100.0, false);
        EXPECT_FLOAT_EQ(f.duration, 0.6f);
        tick_camera_glide(f, c, 100.3);  // t = 0.5, s = 0.5
        // The tolerance grows with the distance because the power and the time fraction are
        // rounded.
        EXPECT_NEAR(c.distance, k.middle, k.middle * 1e-4f) << k.from << " to " << k.to;
        EXPECT_NEAR(c.target.x, 2.0f, 1e-5f);
        EXPECT_TRUE(f.active);
        // Half way between looking along +Y and along +X.
        glm::vec3 half = glm::normalize(glm::vec3(1, 1, 0));
        EXPECT_NEAR(glm::dot(c.direction, half), 1.0f, 1e-5f);
        // The clip planes must follow the distance at each step: near is a thousandth of it but at
        // least 0.001, far a hundred times it.
        EXPECT_NEAR(c.near, std::max(0.001f, c.distance * 0.001f), 1e-6f);
        EXPECT_NEAR(c.far, c.distance * 100.0f, c.distance * 1e-4f);
    }
}

TEST(CameraGlide, LandsExactlyOnTheEndPoseAndStops) {
    ViewportCamera c = camera_at({1, 2, 3}, {0, 1, 0}, {0, 0, 1}, 8.0f);
    CameraFlight f;
    // A distance of 0 tests the lower bound, and the last argument picks the longer presentation
    // duration.
    start_camera_flight(f, c, {-5, 0, 2}, {0, 0, -1}, {0, 1, 0}, 0.0f, 10.0, true);
    EXPECT_FLOAT_EQ(f.duration, 1.4f);
    EXPECT_FLOAT_EQ(f.end_distance, 0.001f);
    // 0.7 s of 1.4 s is half way; the next tick, 2 s after the start, is past the end.
    tick_camera_glide(f, c, 10.7);
    EXPECT_TRUE(f.active);
    tick_camera_glide(f, c, 12.0);
    EXPECT_FALSE(f.active);
    // Exact equality holds because landing writes the stored end target, not a blend.
    EXPECT_EQ(c.target, glm::vec3(-5, 0, 2));
    EXPECT_FLOAT_EQ(c.distance, 0.001f);
    EXPECT_FLOAT_EQ(c.near, 0.001f);
    EXPECT_NEAR(c.far, 0.1f, 1e-7f);
    EXPECT_NEAR(c.direction.z, -1.0f, 1e-6f);
    EXPECT_NEAR(c.up.y, 1.0f, 1e-6f);

    // An idle glide leaves the camera alone.
    ViewportCamera before = c;
    tick_camera_glide(f, c, 13.0);
    EXPECT_EQ(c.eye, before.eye);
}

TEST(CameraGlide, ADragTakesTheCameraOverWhereItIs) {
    // One pass for each of the three flags that stop a glide.
    for (int which = 0; which < 3; ++which) {
        ViewportCamera c = camera_at({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, 5.0f);
        CameraFlight f;
        start_camera_flight(f, c, {10, 0, 0}, {1, 0, 0}, {0, 0, 1}, 20.0f, 0.0, false);
        tick_camera_glide(f, c, 0.2);
        ViewportCamera mid = c;
        (which == 0 ? c.orbiting : which == 1 ? c.panning : c.fly_looking) = true;
        // 0.4 s is still inside the 0.6 s flight, so only the drag can have stopped it.
        tick_camera_glide(f, c, 0.4);
        EXPECT_FALSE(f.active) << which;
        EXPECT_EQ(c.eye, mid.eye) << which;
        EXPECT_EQ(c.target, mid.target) << which;
    }
}

TEST(CameraGlide, TheNegativeQuaternionDoesNotSpinTheCamera) {
    // Start and end look the same way: every step of the glide must too.
    ViewportCamera c = camera_at({0, 0, 0}, {0.3f, 0.9f, -0.2f}, {0, 0, 1}, 5.0f);
    // Read back from the camera because the vector given above is not of unit length, which the
    // dot product check needs.
    glm::vec3 direction = c.direction;
    CameraFlight f;
    start_camera_flight(f, c, {0, 0, 0}, direction, c.up, 5.0f, 0.0, false);
    EXPECT_GE(glm::dot(f.start_rotation, f.end_rotation), 0.0f);
    // Undoes the sign chosen at the start, leaving the short way round to glide_slerp.
    f.end_rotation = -f.end_rotation;  // as a caller might hand it
    // Each time is below 0.6 s, so the blend is tested and not the landing.
    for (double now : {0.1, 0.2, 0.3, 0.4, 0.5}) {
        tick_camera_glide(f, c, now);
        EXPECT_NEAR(glm::dot(c.direction, direction), 1.0f, 1e-5f) << now;
    }
}

TEST(CameraGlide, SlerpKeepsUnitLengthAndEnds) {
    glm::quat a = look_rotation({0, 1, 0}, {0, 0, 1});
    glm::quat b = look_rotation({1, 0, 0}, {0, 0, 1});
    for (float s : {0.0f, 0.3f, 0.5f, 1.0f}) EXPECT_NEAR(glm::length(glide_slerp(a, b, s)), 1.0f, 1e-6f);
    // The absolute value accepts q and -q, which are the same rotation.
    EXPECT_NEAR(std::abs(glm::dot(glide_slerp(a, b, 0.0f), a)), 1.0f, 1e-6f);
    EXPECT_NEAR(std::abs(glm::dot(glide_slerp(a, b, 1.0f), b)), 1.0f, 1e-6f);
    // Nearly equal rotations blend linearly; opposite zero quaternions give the identity.
    EXPECT_NEAR(glm::length(glide_slerp(a, a, 0.5f)), 1.0f, 1e-6f);
    // Their dot product is 0, so this takes the sine branch and reaches the identity through the
    // length check.
    glm::quat zero(0.0f, 0.0f, 0.0f, 0.0f);
    glm::quat q = glide_slerp(zero, zero, 0.5f);
    EXPECT_EQ(q, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
}
