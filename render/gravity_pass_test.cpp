// The gravity plane's patch and camera poses: their segments, and what a
// frame draws of them.

#include "render/gravity_pass.h"
#include "render/scene_test_fixture.h"

namespace {

GravityPassInputs plane_at(glm::vec3 point, glm::vec3 normal) {
    GravityPassInputs in;
    in.plane_shown = true;
    in.point = point;
    in.normal = normal;
    return in;
}

float max_distance_from(const std::vector<glm::vec3>& points, glm::vec3 centre) {
    float d = 0.0f;
    for (const glm::vec3& p : points) d = std::max(d, std::max({std::abs(p.x - centre.x), std::abs(p.y - centre.y),
                                                                std::abs(p.z - centre.z)}));
    return d;
}

TEST(GravitySegments, TheGridLiesInThePlaneAroundItsPointAndIsSizedByTheScene) {
    struct Case {
        const char* what;
        GravityPassInputs in;
        glm::vec3 lo, hi;
        float half;
    };
    const BoundsBox none;
    const Case cases[] = {
        {"level plane below a scene", plane_at({0, 0, -1}, {0, 0, 1}), {0, 0, 0}, {10, 4, 2}, 6.0f},
        {"an unnormalised normal counts as its unit", plane_at({0, 0, -1}, {0, 0, 7}), {0, 0, 0}, {10, 4, 2}, 6.0f},
        {"a small scene: half size 1", plane_at({0, 3, 0}, {0, 1, 0}), {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f},
         1.0f},
        {"no scene: half size 1", plane_at({4, 5, 6}, {0, 0, 1}), none.min, none.max, 1.0f},
    };
    for (const Case& c : cases) {
        const GravitySegments s = gravity_segments(c.in, c.lo, c.hi);
        ASSERT_EQ(s.plane.size(), 44u) << c.what;
        const glm::vec3 n = glm::normalize(c.in.normal);
        glm::vec3 mean(0.0f);
        for (const glm::vec3& p : s.plane) {
            EXPECT_NEAR(glm::dot(p - c.in.point, n), 0.0f, 1e-4f) << c.what;
            mean += p / float(s.plane.size());
        }
        EXPECT_NEAR(glm::length(mean - c.in.point), 0.0f, 1e-4f) << c.what;
        EXPECT_NEAR(max_distance_from(s.plane, c.in.point), c.half, 1e-4f) << c.what;
        ASSERT_EQ(s.arrow.size(), 2u) << c.what;
        EXPECT_EQ(s.arrow[0], c.in.point) << c.what;
        EXPECT_NEAR(glm::length(s.arrow[1] - (c.in.point + 0.25f * c.half * n)), 0.0f, 1e-4f) << c.what;
        EXPECT_TRUE(s.path.empty() && s.ups.empty() && s.rights.empty()) << c.what;
    }
    GravityPassInputs zero = plane_at({0, 0, 0}, {0, 0, 0});
    EXPECT_TRUE(gravity_segments(zero, {0, 0, 0}, {1, 1, 1}).plane.empty()) << "a zero normal draws no plane";
    zero.plane_shown = false;
    zero.normal = {0, 0, 1};
    const GravitySegments off = gravity_segments(zero, {0, 0, 0}, {1, 1, 1});
    EXPECT_TRUE(off.plane.empty() && off.arrow.empty()) << "no plane loaded";
}

TEST(GravitySegments, PosesJoinTheCentresAndTickTheirUpAndRightVectors) {
    GravityPassInputs in;
    in.poses_shown = true;
    in.camera_centres = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    in.camera_ups = {{0, 0, 1}, {0, 0, 2}};                              // the third missing
    in.camera_rights = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {9, 9, 9}};  // one more than the centres
    const GravitySegments s = gravity_segments(in, {0, 0, 0}, {20, 1, 1});
    const std::vector<glm::vec3> path = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    EXPECT_EQ(s.path, path);
    EXPECT_TRUE(s.plane.empty());
    // The ticks are 0.01 x the largest extent (20) times the vector given.
    ASSERT_EQ(s.ups.size(), 4u);
    EXPECT_NEAR(glm::length(s.ups[1] - glm::vec3(0, 0, 0.2f)), 0.0f, 1e-6f);
    EXPECT_NEAR(glm::length(s.ups[3] - glm::vec3(1, 0, 0.4f)), 0.0f, 1e-6f);
    ASSERT_EQ(s.rights.size(), 6u);
    EXPECT_NEAR(glm::length(s.rights[1] - glm::vec3(0.2f, 0, 0)), 0.0f, 1e-6f);
    EXPECT_NEAR(glm::length(s.rights[5] - glm::vec3(1, 1, -0.2f)), 0.0f, 1e-6f);
    // A small scene, or none, keeps the ticks at 0.05.
    EXPECT_FLOAT_EQ(camera_pose_line_length({0, 0, 0}, {2, 2, 2}), 0.05f);
    EXPECT_FLOAT_EQ(camera_pose_line_length(BoundsBox{}.min, BoundsBox{}.max), 0.05f);
    in.poses_shown = false;
    const GravitySegments off = gravity_segments(in, {0, 0, 0}, {20, 1, 1});
    EXPECT_TRUE(off.path.empty() && off.ups.empty() && off.rights.empty());
}

class GravityFrame : public SceneFrameTest {
protected:
    void TearDown() override {
        gravity_pass_inputs = GravityPassInputs{};
        scene_bounds_cache = BoundsBox{};
        SceneFrameTest::TearDown();
    }
    int count(bool (*is)(const Rgba&)) const {
        int n = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) n += is(at(x, y)) ? 1 : 0;
        return n;
    }
    // The grid's green (0.2, 0.9, 0.3) at 45 % and the path's yellow
    // (1.0, 0.8, 0.2) at 60 %, over the black background or the grey cube.
    static bool plane_green(const Rgba& p) { return p.g > 80 && p.g > p.r + 50 && p.g > p.b + 45; }
    static bool path_yellow(const Rgba& p) { return p.r > 140 && p.g > 110 && p.r > p.b + 90 && p.g > p.b + 60; }
};

// On top of the scene, and in a still or video frame as well.
TEST_F(GravityFrame, ThePlaneAndThePosesAreDrawnOverTheSceneAndInStills) {
    add_model(make_cube_model());
    scene_bounds_cache.min = glm::vec3(-1.5f);  // a grid well beyond the cube
    scene_bounds_cache.max = glm::vec3(1.5f);
    draw_frame();
    EXPECT_EQ(count(plane_green), 0) << "nothing loaded, nothing drawn";
    EXPECT_EQ(count(path_yellow), 0);

    // A level plane through the cube's middle, poses along a line through
    // it: both are drawn over the cube's face.
    gravity_pass_inputs = plane_at({0, 0, 0}, {0, 0, 1});
    gravity_pass_inputs.poses_shown = true;
    gravity_pass_inputs.camera_centres = {{-0.8f, 0, 0.1f}, {0.8f, 0, 0.1f}};
    for (const int still : {0, 1}) {
        mesh_pass_inputs.hide_overlays = still;
        draw_frame();
        EXPECT_GT(count(plane_green), 40) << "still " << still;
        EXPECT_GT(count(path_yellow), 10) << "still " << still;
        int on_cube = 0;  // the path crosses the middle of the cube's face
        for (int y = kHeight / 2 - 3; y <= kHeight / 2 + 3; ++y) on_cube += path_yellow(at(kWidth / 2, y)) ? 1 : 0;
        EXPECT_GT(on_cube, 0) << "the path is not drawn over the cube, still " << still;
    }
}

}  // namespace
