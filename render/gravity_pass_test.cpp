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

TEST(GravitySegments, ThePatchLiesUnderTheSceneInThePlaneAndIsSizedByIt) {
    struct Case {
        const char* what;
        GravityPassInputs in;
        glm::vec3 lo, hi;
        glm::vec3 centre;
        float half;
    };
    const BoundsBox none;
    const Case cases[] = {
        {"level plane below a scene", plane_at({0, 0, -1}, {0, 0, 1}), {0, 0, 0}, {10, 4, 2}, {5, 2, -1}, 6.0f},
        {"an unnormalised normal counts as its unit", plane_at({0, 0, -1}, {0, 0, 7}), {0, 0, 0}, {10, 4, 2},
         {5, 2, -1}, 6.0f},
        {"a wall facing +Y", plane_at({0, 3, 0}, {0, 1, 0}), {-1, -1, -1}, {1, 1, 1}, {0, 3, 0}, 1.2f},
        {"no scene: on the plane's point, half size 1", plane_at({4, 5, 6}, {0, 0, 1}), none.min, none.max,
         {4, 5, 6}, 1.0f},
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
        EXPECT_NEAR(glm::length(mean - c.centre), 0.0f, 1e-4f) << c.what;
        EXPECT_NEAR(max_distance_from(s.plane, c.centre), c.half, 1e-4f) << c.what;
        EXPECT_TRUE(s.path.empty() && s.ups.empty() && s.rights.empty()) << c.what;
    }
    GravityPassInputs zero = plane_at({0, 0, 0}, {0, 0, 0});
    EXPECT_TRUE(gravity_segments(zero, {0, 0, 0}, {1, 1, 1}).plane.empty()) << "a zero normal draws no patch";
    zero.plane_shown = false;
    zero.normal = {0, 0, 1};
    EXPECT_TRUE(gravity_segments(zero, {0, 0, 0}, {1, 1, 1}).plane.empty()) << "no plane loaded";
}

TEST(GravitySegments, PosesJoinTheCentresAndDrawTheirUpAndRightVectors) {
    GravityPassInputs in;
    in.poses_shown = true;
    in.camera_centres = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    in.camera_ups = {{0, 0, 2}, {0, 0, 0}};           // the second is zero, the third missing
    in.camera_rights = {{3, 0, 0}, {0, 1, 0}, {0, 0, -1}, {9, 9, 9}};  // one more than the centres
    const GravitySegments s = gravity_segments(in, {0, 0, 0}, {20, 1, 1});
    const std::vector<glm::vec3> path = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    EXPECT_EQ(s.path, path);
    EXPECT_TRUE(s.plane.empty());
    // The lines are 0.03 x the largest extent (20) long, as unit directions.
    ASSERT_EQ(s.ups.size(), 2u);
    EXPECT_EQ(s.ups[0], glm::vec3(0, 0, 0));
    EXPECT_NEAR(glm::length(s.ups[1] - glm::vec3(0, 0, 0.6f)), 0.0f, 1e-6f);
    ASSERT_EQ(s.rights.size(), 6u);
    EXPECT_NEAR(glm::length(s.rights[1] - glm::vec3(0.6f, 0, 0)), 0.0f, 1e-6f);
    EXPECT_NEAR(glm::length(s.rights[3] - glm::vec3(1, 0.6f, 0)), 0.0f, 1e-6f);
    EXPECT_NEAR(glm::length(s.rights[5] - glm::vec3(1, 1, -0.6f)), 0.0f, 1e-6f);
    // A small scene keeps the lines at 0.05.
    EXPECT_FLOAT_EQ(camera_pose_line_length({0, 0, 0}, {0.5f, 0.5f, 0.5f}), 0.05f);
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
    static bool plane_blue(const Rgba& p) { return p.b > 150 && p.b > p.r + 90 && p.g > 70 && p.g < p.b - 40; }
    static bool path_yellow(const Rgba& p) { return p.r > 200 && p.g > 160 && p.b < 90; }
};

TEST_F(GravityFrame, ThePlaneAndThePosesAreDrawnAndHiddenForStills) {
    add_model(make_cube_model());
    scene_bounds_cache.min = glm::vec3(-1.5f);  // a patch well beyond the cube
    scene_bounds_cache.max = glm::vec3(1.5f);
    draw_frame();
    EXPECT_EQ(count(plane_blue), 0) << "nothing loaded, nothing drawn";
    EXPECT_EQ(count(path_yellow), 0);

    // A level plane at the cube's bottom, poses along a line through the
    // cube: the poses are drawn over the cube.
    gravity_pass_inputs = plane_at({0, 0, -0.5f}, {0, 0, 1});
    gravity_pass_inputs.poses_shown = true;
    gravity_pass_inputs.camera_centres = {{-0.8f, 0, 0}, {0.8f, 0, 0}};
    draw_frame();
    EXPECT_GT(count(plane_blue), 40);
    EXPECT_GT(count(path_yellow), 10);
    int on_cube = 0;  // the path crosses the middle of the cube's face
    for (int y = kHeight / 2 - 2; y <= kHeight / 2 + 2; ++y) on_cube += path_yellow(at(kWidth / 2, y)) ? 1 : 0;
    EXPECT_GT(on_cube, 0) << "the path is drawn over the cube";

    mesh_pass_inputs.hide_overlays = 1;  // a still or video frame
    draw_frame();
    EXPECT_EQ(count(plane_blue), 0);
    EXPECT_EQ(count(path_yellow), 0);
}

}  // namespace
