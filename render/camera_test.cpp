/*
 * Checks the viewport camera's arithmetic without drawing anything. A typical test builds a
 * ViewportCamera by value, applies one or more operations and compares the result with a glm
 * matrix, a number worked out by hand or a rule that must survive the operation. The rule shared
 * by many tests is the orbit relation, in which the eye sits at target minus distance times
 * direction, with direction and up a perpendicular unit pair. Cameras are local, so order between
 * tests does not matter; the one test that writes the global main_camera puts a default camera
 * back at its end.
 */
#include "render/camera.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

namespace {

constexpr float kPi = 3.14159265f;
float degrees(float radians) { return radians * 180.0f / kPi; }

// Rejects NaN as well as infinity, so a single bad component, such as one from normalising a zero
// vector, is enough to fail.
bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void expect_near(const glm::vec3& a, const glm::vec3& b, float tolerance, const std::string& what = "") {
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

void expect_orbit_invariant(const ViewportCamera& c, const std::string& what) {
    // The tolerance grows with distance, because rounding grows with the size of the coordinates:
    // at distance 12 it is 0.0012, and below distance 1 it stays 0.0001.
    expect_near(c.eye, c.target - c.distance * c.direction, 1e-4f * std::max(1.0f, c.distance), what);
    EXPECT_NEAR(glm::length(c.direction), 1.0f, 1e-5f) << what;
    EXPECT_NEAR(glm::length(c.up), 1.0f, 1e-5f) << what;
    EXPECT_NEAR(glm::dot(c.up, c.direction), 0.0f, 1e-4f) << what;
}

// A camera looking at a scene from an oblique angle, on a wide surface.
ViewportCamera oblique_camera() {
    ViewportCamera c;
    c.target = {3.0f, -2.0f, 1.0f};
    c.distance = 12.0f;
    c.direction = glm::normalize(glm::vec3(0.4f, 0.8f, -0.45f));
    // The view direction is not vertical, so its cross product with world +Z has a length to
    // normalise. Taking up from right and direction then makes it perpendicular to both.
    glm::vec3 right = glm::normalize(glm::cross(c.direction, glm::vec3(0, 0, 1)));
    c.up = glm::normalize(glm::cross(right, c.direction));
    // Derived after target, distance and direction are set, so the camera meets the orbit relation
    // before a test touches it.
    c.eye = c.target - c.distance * c.direction;
    c.near = 0.05f;
    c.far = 500.0f;
    return c;
}

}  // namespace

// Up to 16:9 the vertical angle stays at 60 degrees; wider surfaces narrow it. At 32:9 the
// half-angle tangent is 0.57735 * (16/9) / (32/9) = 0.28868, which is 16.102 degrees, so the full
// angle is 32.204.
TEST(ViewportCamera, FieldOfViewByAspect) {
    struct Case {
        float aspect;
        float degrees;
    } cases[] = {
        {1.0f, 60.0f}, {4.0f / 3.0f, 60.0f}, {16.0f / 9.0f, 60.0f}, {32.0f / 9.0f, 32.2042f}, {21.0f / 9.0f, 47.4880f},
    };
    ViewportCamera c;
    for (const Case& k : cases) EXPECT_NEAR(degrees(camera_fov_y(c, k.aspect)), k.degrees, 0.01f) << k.aspect;
}

TEST(ViewportCamera, WideWindowsKeepTheHorizontalExtentOf16By9) {
    ViewportCamera c;
    // Tangent of the half angle times aspect is half the visible width at unit depth, about 1.0264
    // here. For aspect 8 the tangent must therefore drop to about 0.1283.
    float wide = std::tan(camera_fov_y(c, 16.0f / 9.0f) * 0.5f) * 16.0f / 9.0f;
    for (float aspect : {2.0f, 2.5f, 3.5f, 8.0f})
        EXPECT_NEAR(std::tan(camera_fov_y(c, aspect) * 0.5f) * aspect, wide, 1e-5f) << aspect;
}

TEST(ViewportCamera, ExplicitModeReportsTheExplicitMatrices) {
    ViewportCamera c;
    c.explicit_matrices = true;
    c.explicit_projection = glm::perspective(0.8f, 1.5f, 0.1f, 50.0f);
    c.explicit_view = glm::lookAt(glm::vec3(1, 2, 3), glm::vec3(0), glm::vec3(0, 0, 1));
    // The projection was built for aspect 1.5 but is asked for at 3.0, so recovering 0.8 shows
    // that the angle comes from the matrix and the aspect argument has no influence.
    EXPECT_NEAR(camera_fov_y(c, 3.0f), 0.8f, 1e-5f);
    EXPECT_EQ(camera_projection(c, 3.0f), c.explicit_projection);
    EXPECT_EQ(camera_view(c), c.explicit_view);
}

TEST(ViewportCamera, ViewAndProjectionMatchTheStandardMatrices) {
    ViewportCamera c = oblique_camera();
    glm::mat4 view = glm::lookAt(c.eye, c.target, c.up);
    // Aspect 1.5 is below 16:9, where the vertical angle is not narrowed, so fov_y can go straight
    // into the reference matrix. A wider aspect here would need the narrowed angle.
    glm::mat4 projection = glm::perspective(c.fov_y, 1.5f, c.near, c.far);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            EXPECT_NEAR(camera_view(c)[i][j], view[i][j], 1e-5f);
            EXPECT_NEAR(camera_projection(c, 1.5f)[i][j], projection[i][j], 1e-5f);
        }
}

// The rows follow extent * 0.0001 held to 0.00001..0.05 for the minimum, and extent * 20 but at
// least 500 for the maximum. Extent 10 gives 0.001 and, as 200 is under the floor, 500; extent 100
// gives 0.01 and 2000. Zero and negative extents land on both floors.
TEST(ViewportCamera, ZoomLimitsFromTheSceneDiagonal) {
    struct Case {
        float extent, min_distance, max_distance;
    } cases[] = {
        {10.0f, 0.001f, 500.0f}, {100.0f, 0.01f, 2000.0f}, {500.0f, 0.05f, 10000.0f},
        {1e6f, 0.05f, 2e7f},     {0.0f, 0.00001f, 500.0f}, {-3.0f, 0.00001f, 500.0f},
    };
    for (const Case& k : cases) {
        ViewportCamera c;
        set_camera_zoom_limits(c, k.extent);
        // The tolerance is relative, since the expected minimum runs from 0.00001 to 0.05 and a
        // fixed one would be too loose for the small rows.
        EXPECT_NEAR(c.min_distance, k.min_distance, k.min_distance * 1e-4f) << k.extent;
        EXPECT_NEAR(c.max_distance, k.max_distance, k.max_distance * 1e-6f) << k.extent;
    }
}

TEST(ViewportCamera, OneWheelNotchAndTheZoomLimits) {
    ViewportCamera c;
    zoom_camera(c, 1.0f, 0.15f);
    // One notch at speed 0.15 multiplies the distance by exp(-0.15) = 0.860708, so 5 becomes about
    // 4.3035.
    EXPECT_NEAR(c.distance, 5.0f * 0.860708f, 1e-4f);
    expect_orbit_invariant(c, "one notch");

    // Unlimited, 200 notches would scale the distance by exp(-30), roughly 1e-13, so the minimum
    // must be what stops it.
    for (int i = 0; i < 200; ++i) zoom_camera(c, 1.0f, 0.15f);
    EXPECT_FLOAT_EQ(c.distance, c.min_distance);
    EXPECT_FLOAT_EQ(c.near, 0.001f);  // never below the floor
    // Far is 100 times the distance even at the minimum, where near has already stopped at its
    // floor.
    EXPECT_FLOAT_EQ(c.far, c.min_distance * 100.0f);

    for (int i = 0; i < 200; ++i) zoom_camera(c, -1.0f, 0.15f);
    EXPECT_FLOAT_EQ(c.distance, c.max_distance);
    // Well above the floor, near is a thousandth of the distance, which keeps far / near at
    // 100000.
    EXPECT_FLOAT_EQ(c.near, c.max_distance * 0.001f);
    EXPECT_FLOAT_EQ(c.far, c.max_distance * 100.0f);
    expect_orbit_invariant(c, "zoomed out");
}

TEST(ViewportCamera, WorldToScreenOfTheTargetBehindAndBeside) {
    ViewportCamera c = oblique_camera();
    glm::vec2 centre = world_to_screen(c, c.target, 1280, 720);
    EXPECT_NEAR(centre.x, 640.0f, 1e-2f);
    EXPECT_NEAR(centre.y, 360.0f, 1e-2f);

    glm::vec3 right = glm::normalize(glm::cross(c.direction, c.up));
    struct Case {
        glm::vec3 point;
        const char* what;
    } off[] = {
        {c.eye - c.direction * 2.0f, "behind the eye"},
        {c.eye - c.direction * 0.001f + c.up * 5.0f, "just behind, off axis"},
    };
    for (const Case& k : off) {
        glm::vec2 s = world_to_screen(c, k.point, 1280, 720);
        // The pair (-9999, -9999) is the marker for "not on screen", so it is compared exactly.
        // For the point just behind the eye but 5 units aside, dividing by its tiny negative depth
        // would give huge mirrored coordinates instead.
        EXPECT_EQ(s, glm::vec2(-9999.0f, -9999.0f)) << k.what;
    }

    ViewportCamera axis_aligned;  // eye (0, 0, -5) looking along +Z: its plane is z = -5 exactly
    // The point lies in the eye's own plane, where the depth is exactly zero and a perspective
    // divide would be a division by zero.
    EXPECT_EQ(world_to_screen(axis_aligned, {3.0f, 1.0f, -5.0f}, 640, 480), glm::vec2(-9999.0f, -9999.0f));

    // Up on screen is smaller y.
    EXPECT_LT(world_to_screen(c, c.target + c.up, 1280, 720).y, 360.0f);
    EXPECT_GT(world_to_screen(c, c.target + right, 1280, 720).x, 640.0f);
}

TEST(ViewportCamera, ScreenRayAndWorldToScreenAreInverse) {
    struct Surface {
        // 3440 x 1440 is wider than 16:9 and 300 x 900 is taller than wide, so the round trip runs
        // with the narrowed field of view as well as the plain one.
        int width, height;
    } surfaces[] = {{1280, 720}, {800, 800}, {3440, 1440}, {300, 900}};
    ViewportCamera c = oblique_camera();
    glm::vec3 points[] = {c.target, {0.0f, 0.0f, 0.0f}, {5.0f, 3.0f, -1.0f}, {2.5f, -1.0f, 4.0f}, {7.0f, 8.0f, 0.5f}};
    for (const Surface& s : surfaces)
        for (const glm::vec3& p : points) {
            glm::vec2 pixel = world_to_screen(c, p, s.width, s.height);
            // Stops the test if a point got the off-screen marker, as a ray built from -9999 would
            // say nothing about the inverse.
            ASSERT_GT(pixel.x, -9000.0f);
            ScreenRay ray = screen_ray(c, pixel.x, pixel.y, s.width, s.height);
            EXPECT_EQ(ray.origin, c.eye);
            EXPECT_NEAR(glm::length(ray.direction), 1.0f, 1e-5f);
            glm::vec3 to_point = p - ray.origin;
            float along = glm::dot(to_point, ray.direction);
            EXPECT_GT(along, 0.0f);
            // Removing the part of to_point that runs along the ray leaves its perpendicular miss
            // distance, judged relative to how far away the point is.
            float off_ray = glm::length(to_point - along * ray.direction);
            EXPECT_LT(off_ray, 1e-4f * glm::length(to_point)) << s.width << "x" << s.height;

            // And back: a point along the ray lands on the same pixel.
            glm::vec2 again = world_to_screen(c, ray.origin + ray.direction * 3.0f, s.width, s.height);
            EXPECT_NEAR(again.x, pixel.x, 0.02f);
            EXPECT_NEAR(again.y, pixel.y, 0.02f);
        }
}

TEST(ViewportCamera, TheCentreRayIsTheViewDirection) {
    // The screen_ray overload without a camera argument reads the global, so the test has to set
    // it.
    main_camera = oblique_camera();
    ScreenRay ray = screen_ray(400.0f, 300.0f, 800, 600);
    expect_near(ray.direction, main_camera.direction, 1e-5f);
    // Restores defaults rather than the earlier value; without it the oblique camera would leak
    // into later users of the global.
    main_camera = ViewportCamera{};
}

// Each side is corrected on its own: (-5, 600) becomes (1, 600), and a valid side is kept. Width
// over height thus never divides by zero.
TEST(ViewportCamera, ViewportSizesNotAboveZeroBecomeOne) {
    struct Case {
        float w, h, stored_w, stored_h;
    } cases[] = {{0, 0, 1, 1}, {-5, 600, 1, 600}, {800, -1, 800, 1}, {1920, 1080, 1920, 1080}};
    for (const Case& k : cases) {
        ViewportCamera c;
        set_camera_viewport(c, k.w, k.h);
        EXPECT_EQ(c.viewport_width, k.stored_w);
        EXPECT_EQ(c.viewport_height, k.stored_h);
    }
}

TEST(ViewportCamera, AimAtAPointTooCloseChangesNothing) {
    ViewportCamera c = oblique_camera();
    ViewportCamera before = c;
    // Half a thousandth of a unit from the eye is too short to take a direction from, so target,
    // direction and distance must stay exactly as they were.
    aim_camera_at(c, c.eye + glm::vec3(0.0005f, 0.0f, 0.0f));
    EXPECT_EQ(c.target, before.target);
    EXPECT_EQ(c.direction, before.direction);
    EXPECT_EQ(c.distance, before.distance);

    aim_camera_at(c, glm::vec3(10.0f, 10.0f, 2.0f));
    EXPECT_EQ(c.target, glm::vec3(10.0f, 10.0f, 2.0f));
    // Aiming turns the camera in place: the eye is fixed, and direction and distance follow from
    // the line to the new target.
    expect_near(c.eye, before.eye, 1e-4f, "the eye stays");
    expect_orbit_invariant(c, "aimed");

    // Aiming along the current up vector still leaves a usable frame.
    c = ViewportCamera{};
    // The new direction equals the old up vector, so keeping that up would leave a zero cross
    // product and a NaN frame.
    aim_camera_at(c, c.eye + c.up * 4.0f);
    EXPECT_TRUE(finite(c.up));
    expect_orbit_invariant(c, "aimed along up");
}

TEST(ViewportCamera, FlyLookFromStraightDownLevelsTo89Degrees) {
    ViewportCamera c;
    c.target = {0, 0, 0};
    c.direction = {0, 0, -1};
    c.up = {0, 1, 0};
    c.distance = 5.0f;
    c.eye = {0, 0, 5};
    // Set beforehand so that the check below proves starting a fly-look ends an orbit drag.
    c.orbiting = true;
    begin_camera_fly_look(c);
    EXPECT_TRUE(c.fly_looking);
    EXPECT_FALSE(c.orbiting);
    EXPECT_EQ(c.eye, glm::vec3(0, 0, 5));
    // Straight down is -90 degrees, where no heading exists. At -89 the direction keeps a
    // horizontal part of cos(89) = 0.0175, enough to define one.
    EXPECT_NEAR(degrees(std::asin(c.direction.z)), -89.0f, 1e-3f);
    EXPECT_GT(c.direction.y, 0.0f);  // looking down with up +Y: forward is +Y
    expect_near(c.target, c.eye + c.distance * c.direction, 1e-5f);
    expect_orbit_invariant(c, "fly-look");
}

TEST(ViewportCamera, OrbitingContinuesOverTheTop) {
    ViewportCamera c;
    c.direction = {0, 1, 0};
    c.up = {0, 0, 1};
    c.eye = c.target - c.distance * c.direction;
    float total = 0.0f;
    for (int i = 0; i < 20; ++i) {
        orbit_camera(c, 0.0f, -0.1f);
        total += 0.1f;
        expect_orbit_invariant(c, "step " + std::to_string(i));
    }
    // Two radians of pitch: well past the vertical, with up turned alike.
    EXPECT_NEAR(glm::dot(c.direction, glm::vec3(0, 1, 0)), std::cos(total), 1e-4f);
    // Up must turn by the same angle, ending upside down; an up vector rebuilt from world +Z would
    // flip here.
    EXPECT_NEAR(glm::dot(c.up, glm::vec3(0, 0, 1)), std::cos(total), 1e-4f);
}

TEST(ViewportCamera, MovesAfterAResetStayFinite) {
    // After a reset the camera looks straight up the world axis, where the
    // horizontal right vector is undefined.
    struct Case {
        const char* what;
        std::function<void(ViewportCamera&)> move;
    } cases[] = {
        {"local move", [](ViewportCamera& c) { move_camera_local(c, {1.0f, 0.5f, 0.25f}); }},
        {"3D-mouse rotation", [](ViewportCamera& c) { spacemouse_rotate_camera(c, 0.1f, 0.05f); }},
        {"orbit", [](ViewportCamera& c) { orbit_camera(c, 0.2f, 0.3f); }},
        {"pan", [](ViewportCamera& c) { pan_camera(c, 1.0f, 1.0f); }},
        {"fly drag", [](ViewportCamera& c) {
             // begin_camera_fly_look takes no pointer position, so the orbit started first sets
             // the anchor at (10, 10) that the drag is measured from.
             begin_camera_orbit(c, 10, 10);
             begin_camera_fly_look(c);
             drag_camera(c, 30, 5);
         }},
        {"turn with up along the view", [](ViewportCamera& c) {
             // Makes up parallel to the view on purpose, so that their cross product is zero and
             // gives no right axis.
             c.up = c.direction;
             turn_camera(c, 0.3f, 0.2f);
         }},
    };
    for (const Case& k : cases) {
        ViewportCamera c;
        c.distance = 9.0f;
        reset_camera(c);
        k.move(c);
        EXPECT_TRUE(finite(c.eye) && finite(c.target) && finite(c.direction) && finite(c.up)) << k.what;
        EXPECT_NEAR(glm::length(c.direction), 1.0f, 1e-5f) << k.what;
        EXPECT_NEAR(glm::length(c.up), 1.0f, 1e-5f) << k.what;
    }

    // The sideways step goes along the view's right, as seen on screen.
    ViewportCamera c;
    reset_camera(c);
    glm::vec3 eye = c.eye;
    move_camera_local(c, {1.0f, 0.0f, 0.0f});
    glm::vec3 screen_right = glm::normalize(glm::cross(c.direction, c.up));
    // The eye must move by exactly one unit along the screen's right, which checks the step's
    // length and sign together.
    expect_near(c.eye - eye, screen_right, 1e-5f);
    expect_orbit_invariant(c, "moved");
}

TEST(ViewportCamera, FramingABox) {
    struct Case {
        glm::vec3 lo, hi;
        const char* what;
    } cases[] = {
        {{0, 0, 0}, {10, 0, 0}, "10-unit box"},
        {{-1, -2, -3}, {4, 5, 6}, "oblique box"},
        {{2, 2, 2}, {2, 2, 2}, "zero-size box"},
        {{1, 1, 1}, {1.0001f, 1, 1}, "tiny box"},
    };
    for (const Case& k : cases) {
        ViewportCamera c;
        // 1600 x 900 is 16:9, so the vertical field of view is not narrowed and the distance check
        // can use fov_y directly.
        set_camera_viewport(c, 1600, 900);
        frame_camera_on_box(c, k.lo, k.hi);
        float diag = glm::length(k.hi - k.lo);
        expect_near(c.target, (k.lo + k.hi) * 0.5f, 1e-5f, k.what);
        // Only a lower bound, because a box of no size needs distance 0 by this formula but is
        // held further away.
        EXPECT_GE(c.distance, diag / (2.0f * std::tan(c.fov_y * 0.5f)) - 1e-4f) << k.what;
        EXPECT_GT(c.distance, c.near) << k.what;  // the target is in front of the near plane
        EXPECT_EQ(c.direction, glm::vec3(0, 0, 1)) << k.what;
        expect_orbit_invariant(c, k.what);
        glm::vec2 centre = world_to_screen(c, c.target, 1600, 900);
        EXPECT_NEAR(centre.x, 800.0f, 0.1f) << k.what;
        EXPECT_NEAR(centre.y, 450.0f, 0.1f) << k.what;
    }

    ViewportCamera c;
    frame_camera_on_box(c, {0, 0, 0}, {10, 0, 0});
    // A 60 degree view of a 10-unit diagonal needs 10 / (2 * 0.57735) = 8.660 units.
    EXPECT_NEAR(c.distance, 10.0f / (2.0f * std::tan(kPi / 6.0f)), 1e-4f);
    EXPECT_NEAR(c.min_distance, 0.001f, 1e-7f);
    EXPECT_FLOAT_EQ(c.max_distance, 500.0f);
    EXPECT_NEAR(c.far, c.distance * 100.0f, 1e-3f);

    c = ViewportCamera{};
    frame_camera_on_box(c, {2, 2, 2}, {2, 2, 2});
    EXPECT_GE(c.distance, kMinFramingDistance);
    // Zooming multiplies the distance, so a camera framed at distance 0 could never leave it; the
    // framing floor prevents that.
    zoom_camera(c, -1.0f, 0.15f);  // still zooms out
    EXPECT_GT(c.distance, kMinFramingDistance);

    // An empty box's sentinel corners are refused, not framed from infinity.
    c = ViewportCamera{};
    // The low corner is above the high one, and squaring the 2e30 difference for the diagonal
    // overflows a float to infinity.
    frame_camera_on_box(c, glm::vec3(1e30f), glm::vec3(-1e30f));
    EXPECT_EQ(c.eye, ViewportCamera{}.eye);
    EXPECT_EQ(c.distance, 5.0f);
}

TEST(ViewportCamera, EveryOrbitOperationKeepsTheEyeBehindTheTarget) {
    struct Case {
        const char* what;
        std::function<void(ViewportCamera&)> op;
    } cases[] = {
        {"orbit drag", [](ViewportCamera& c) {
             begin_camera_orbit(c, 100, 100);
             drag_camera(c, 140, 80);
             drag_camera(c, 90, 150);
         }},
        {"orbit step", [](ViewportCamera& c) { orbit_camera(c, 0.7f, -0.4f); }},
        {"zoom", [](ViewportCamera& c) { zoom_camera(c, 3.0f, 0.15f); }},
        {"aim", [](ViewportCamera& c) { aim_camera_at(c, {1, 2, 3}); }},
        {"3D mouse", [](ViewportCamera& c) { spacemouse_rotate_camera(c, 0.3f, 0.2f); }},
        {"fly look", [](ViewportCamera& c) {
             begin_camera_fly_look(c);
             drag_camera(c, 50, 60);
         }},
        {"level", [](ViewportCamera& c) { level_camera(c); }},
        {"reset", [](ViewportCamera& c) { reset_camera(c); }},
        {"pose", [](ViewportCamera& c) { set_camera_pose(c, {1, 1, 1}, glm::quat(0.9f, 0.1f, 0.3f, 0.2f), 7.0f); }},
    };
    for (const Case& k : cases) {
        // A fresh camera for each row, so that one operation's error cannot carry over into the
        // next.
        ViewportCamera c = oblique_camera();
        k.op(c);
        // The pose row passes a quaternion of length about 0.975, so this also shows that a
        // rotation slightly off unit length still yields unit direction and up vectors.
        expect_orbit_invariant(c, k.what);
    }
}

TEST(ViewportCamera, DragsTurnAndSlideAtTheirRates) {
    ViewportCamera c = oblique_camera();
    ViewportCamera expected = c;
    begin_camera_orbit(c, 200, 200);
    drag_camera(c, 220, 190);
    // The pointer went 20 right and 10 up (y falls from 200 to 190). At 0.005 radians a pixel,
    // with both signs turned round, that is -0.1 of yaw and 0.05 of pitch.
    orbit_camera(expected, -20 * 0.005f, 10 * 0.005f);
    expect_near(c.direction, expected.direction, 1e-5f, "orbit drag");
    expect_near(c.eye, expected.eye, 1e-4f, "orbit drag");
    // The anchor follows the pointer, so the next drag counts only new movement and not the whole
    // path again.
    EXPECT_EQ(c.anchor_x, 220.0f);
    end_camera_drag(c);
    EXPECT_FALSE(c.orbiting || c.panning || c.fly_looking);

    c = oblique_camera();
    glm::vec3 direction = c.direction;
    glm::vec3 eye = c.eye, target = c.target;
    begin_camera_pan(c, 0, 0);
    drag_camera(c, 10, 0);
    glm::vec3 right = glm::normalize(glm::cross(c.direction, c.up));
    // The camera slides against the pointer, so the scene appears to follow it: 10 pixels *
    // distance 12 * 0.002 = 0.24 units to the left.
    expect_near(c.eye - eye, -right * (10 * c.distance * 0.002f), 1e-5f, "pan");
    expect_near(c.target - target, c.eye - eye, 1e-5f, "pan");
    EXPECT_EQ(c.direction, direction);
}

TEST(ViewportCamera, PoseRoundTrip) {
    ViewportCamera c = oblique_camera();
    CameraPose pose = current_camera_pose(c);
    EXPECT_NEAR(glm::length(pose.rotation), 1.0f, 1e-5f);
    ViewportCamera d;
    set_camera_pose(d, pose.target, pose.rotation, pose.distance);
    expect_near(d.direction, c.direction, 1e-5f);
    expect_near(d.up, c.up, 1e-5f);
    expect_near(d.eye, c.eye, 1e-4f);
    // The pose carries no clip planes; they are derived from distance 12, near as 12 * 0.001 and
    // far as 12 * 100.
    EXPECT_FLOAT_EQ(d.near, 0.012f);
    EXPECT_FLOAT_EQ(d.far, 1200.0f);

    // Distances of 0 or garbage still leave far above near.
    for (float bad : {0.0f, -4.0f, NAN}) {
        // NaN compares false with everything, so a plain "less than the minimum" test would let it
        // through; it must end at 0.001 like 0 and -4.
        set_camera_pose(d, {0, 0, 0}, pose.rotation, bad);
        EXPECT_FLOAT_EQ(d.distance, 0.001f);
        EXPECT_GT(d.far, d.near);
    }
    // A direction along up still gives a unit rotation.
    EXPECT_NEAR(glm::length(look_rotation({0, 0, 1}, {0, 0, 1})), 1.0f, 1e-5f);
}

namespace {

// The largest |x| or |y| of the box's corners in normalised device
// coordinates; below 1 when the whole box is in view. Infinite when a corner
// lies behind the eye.
float box_extent_on_screen(const ViewportCamera& c, const glm::vec3& lo, const glm::vec3& hi, float aspect) {
    const glm::mat4 m = camera_projection(c, aspect) * camera_view(c);
    float most = 0.0f;
    for (int i = 0; i < 8; ++i) {
        // The three bits of i pick the low or high side per axis: i = 5, binary 101, gives hi.x,
        // lo.y, hi.z.
        const glm::vec3 p(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
        const glm::vec4 q = m * glm::vec4(p, 1.0f);
        // Dividing by a negative w would mirror the corner and could make it look in view, so
        // infinity is returned to fail the caller's upper bound.
        if (q.w <= 0.0f) return INFINITY;
        most = std::max({most, std::abs(q.x / q.w), std::abs(q.y / q.w)});
    }
    return most;
}

}  // namespace

TEST(ViewportCamera, FittingABoxPutsAllOfItInViewAlongAnyDirection) {
    struct Case {
        const char* what;
        glm::vec3 lo, hi;
        glm::vec3 direction;
        float aspect;
    };
    const Case cases[] = {
        {"a survey 1 km wide, seen obliquely", {-493.0f, -495.0f, -16.0f}, {493.0f, 495.0f, 16.0f},
         oblique_view_direction(), 1.6f},
        {"the same far from the origin, in a tall window", {636000.0f, 851000.0f, 100.0f},
         {637000.0f, 852000.0f, 160.0f}, oblique_view_direction(), 0.6f},
        {"a CAD part of 4 cm, side on", {0.1f, 0.2f, 0.3f}, {0.14f, 0.21f, 0.32f}, {1.0f, 0.0f, 0.0f}, 1.6f},
        {"a splat ball seen from below", {-2.0f, -2.0f, -2.0f}, {2.0f, 2.0f, 2.0f}, {0.0f, 0.0f, 1.0f}, 2.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ViewportCamera cam;
        cam.direction = glm::normalize(c.direction);
        cam.up = std::abs(cam.direction.z) > 0.9f ? glm::vec3(0.0f, 1.0f, 0.0f) : glm::vec3(0.0f, 0.0f, 1.0f);
        // Removes the part of up that lies along the view, as the orbit check requires the two to
        // be perpendicular.
        cam.up = glm::normalize(cam.up - glm::dot(cam.up, cam.direction) * cam.direction);
        fit_camera_to_box(cam, c.lo, c.hi, c.aspect);
        expect_orbit_invariant(cam, c.what);
        // Scaled by the box diagonal: about 1.4 units for the kilometre survey, whose large
        // coordinates round coarsely in a float, but under 0.00005 for the 4 cm part.
        expect_near(cam.target, 0.5f * (c.lo + c.hi), 1e-3f * glm::length(c.hi - c.lo));
        const float extent = box_extent_on_screen(cam, c.lo, c.hi, c.aspect);
        EXPECT_LT(extent, 1.0f) << "a corner of the box is out of view";
        EXPECT_GT(extent, 0.4f) << "the box is lost small in the view";
        // The zoom limit has to grow with the box, or the next zoom could pull the camera back
        // inside the fitted distance.
        EXPECT_GE(cam.max_distance, cam.distance);
        // Half the diagonal beyond the target covers the farthest possible corner, so the far
        // plane cuts nothing off.
        EXPECT_GT(cam.far, cam.distance + 0.5f * glm::length(c.hi - c.lo));
    }
}

TEST(ViewportCamera, FramingFromAboveLooksDownUprightAtTheWholeBox) {
    ViewportCamera cam;
    // The size gives aspect 1.6, the value passed to box_extent_on_screen below; the two must be
    // changed together.
    cam.viewport_width = 1280.0f;
    cam.viewport_height = 800.0f;
    const glm::vec3 lo(636000.0f, 851000.0f, 100.0f), hi(637100.0f, 851900.0f, 140.0f);
    frame_camera_from_above(cam, lo, hi);
    expect_orbit_invariant(cam, "from above");
    EXPECT_LT(cam.direction.z, -0.5f) << "looks down";
    // Up is perpendicular to the view, so this and the check above allow only a slanted look,
    // between 30 and 60 degrees below the horizon; straight down would make up.z zero.
    EXPECT_GT(cam.up.z, 0.5f) << "upright";
    EXPECT_GT(cam.eye.z, hi.z) << "the eye is above the scene";
    EXPECT_LT(box_extent_on_screen(cam, lo, hi, 1.6f), 1.0f);
}
