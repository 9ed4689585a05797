// The overlay segment builders, and the overlays drawn by a frame.

#include <set>

#include "render/overlay_lines.h"
#include "render/scene_test_fixture.h"

namespace {

TEST(OverlayGeometry, ABoxHasTwelveEdgesOfItsOwnLengths) {
    // Three different side lengths show which axis each corner bit controls, and a wrongly paired
    // edge would come out as a diagonal of some other length.
    const auto corners = box_corners({0, 0, 0}, {1, 2, 3});
    EXPECT_EQ(corners[0], glm::vec3(0, 0, 0));
    EXPECT_EQ(corners[1], glm::vec3(1, 0, 0));
    EXPECT_EQ(corners[2], glm::vec3(0, 2, 0));
    EXPECT_EQ(corners[4], glm::vec3(0, 0, 3));
    const std::vector<glm::vec3> s = box_edge_segments(corners);
    ASSERT_EQ(s.size(), 24u);
    std::multiset<float> lengths;
    for (size_t i = 0; i < s.size(); i += 2) lengths.insert(glm::length(s[i + 1] - s[i]));
    EXPECT_EQ(lengths.count(1.0f), 4u);
    EXPECT_EQ(lengths.count(2.0f), 4u);
    EXPECT_EQ(lengths.count(3.0f), 4u);
}

TEST(OverlayGeometry, PlaneGridLiesInThePlaneWithItsHalfSize) {
    const glm::vec3 p{1, 2, 3};
    // The normals cover both helper axes: only +Y reaches the 0.99 threshold, while the diagonal
    // one has a y of about 0.58.
    for (glm::vec3 n : {glm::vec3(0, 0, 1), glm::vec3(0, 1, 0), glm::normalize(glm::vec3(1, 1, 1))}) {
        const std::vector<glm::vec3> s = plane_grid_segments(p, n, 2.0f, 0.99f);
        ASSERT_EQ(s.size(), 44u);
        for (const glm::vec3& q : s) EXPECT_NEAR(glm::dot(q - p, n), 0.0f, 1e-5f);
        // Lines of both directions run from -e to +e, so a half-size of 2 gives a length of 4.
        for (size_t i = 0; i < s.size(); i += 2) EXPECT_NEAR(glm::length(s[i + 1] - s[i]), 4.0f, 1e-5f);
    }
    glm::vec3 u, v;
    plane_axes({0, 1, 0}, 0.99f, u, v);
    EXPECT_NEAR(std::abs(u.z), 1.0f, 1e-6f) << "a +Y normal uses the +X helper axis";
    EXPECT_NEAR(glm::dot(u, v), 0.0f, 1e-6f);
}

TEST(OverlayGeometry, CylinderRingsAndSidesAndAZeroAxis) {
    const std::vector<glm::vec3> s = cylinder_segments({0, 0, 0}, {0, 0, 0}, 2.0f, 4.0f);
    ASSERT_EQ(s.size(), 144u);
    // The ends of the side lines lie on the rings too, so all 144 points must pass the same two
    // checks.
    for (const glm::vec3& q : s) {
        EXPECT_NEAR(std::abs(q.y), 2.0f, 1e-5f) << "a zero axis becomes +Y; rings at +-h/2";
        EXPECT_NEAR(glm::length(glm::vec2(q.x, q.z)), 2.0f, 1e-5f);
    }
}

TEST(OverlayGeometry, NoSceneMeansNoExtent) {
    // The bounds cache is a global, so it is set to its default first and again at the end, which
    // keeps the 1 x 5 x 2 box out of later tests.
    scene_bounds_cache = BoundsBox{};
    EXPECT_EQ(scene_largest_extent(), 0.0f);
    scene_bounds_cache.min = {0, 0, 0};
    scene_bounds_cache.max = {1, 5, 2};
    EXPECT_EQ(scene_largest_extent(), 5.0f);
    scene_bounds_cache = BoundsBox{};
}

using OverlayFrame = SceneFrameTest;

TEST_F(OverlayFrame, TheCropBoxIsDrawnOnTopOnlyInEditMode) {
    add_model(make_cube_model());  // the box sits inside the cube: on top means visible anyway
    clip_state_mirror = ClipState{};
    clip_state_mirror.crop_on = true;
    // The corners land 0.3 from the centre, inside the cube's half size of 0.5.
    clip_state_mirror.crop_size = glm::vec3(0.6f);
    auto orange_pixels = [&] {
        int n = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const Rgba p = at(x, y);
                // A band around the crop colour, about (255, 140, 0) in 8 bits. A grey pixel with
                // equal channels cannot pass, since red must exceed 200 while blue stays below 60.
                if (p.r > 200 && p.g > 100 && p.g < 180 && p.b < 60) ++n;
            }
        return n;
    };
    scene_pass_inputs.point_edit_mode = false;
    draw_frame();
    EXPECT_EQ(orange_pixels(), 0);
    scene_pass_inputs.point_edit_mode = true;
    draw_frame();
    EXPECT_GT(orange_pixels(), 20);
    mesh_pass_inputs.hide_overlays = 1;
    draw_frame();
    EXPECT_EQ(orange_pixels(), 0) << "stills and videos leave the tool shapes out";
    mesh_pass_inputs.hide_overlays = 0;
    scene_pass_inputs.point_edit_mode = false;
    clip_state_mirror = ClipState{};
}

// The scan points a moving part runs into show as red-orange crosses over
// the model, also in stills and videos, and go with the list.
TEST_F(OverlayFrame, LiveClashPointsAreMarkedOnTop) {
    add_model(make_cube_model());
    auto clash_pixels = [&] {
        int n = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const Rgba p = at(x, y);
                // The pulse moves green between about 38 and 89, so this range accepts the crosses
                // at whatever moment the frame is drawn.
                if (p.r > 200 && p.g > 20 && p.g < 110 && p.b < 60) ++n;
            }
        return n;
    };
    draw_frame();
    EXPECT_EQ(clash_pixels(), 0);
    // A grid of points on the cube's face towards the camera and inside it.
    for (float x = -0.3f; x <= 0.31f; x += 0.15f)
        for (float y = -0.3f; y <= 0.31f; y += 0.15f) scene_pass_inputs.live_clash_points.push_back({x, y, 0.0f});
    // The loops queued 5 x 5 points; their bound of 0.31 leaves room for rounding in the repeated
    // additions. All have z = 0, the middle of the cube, so they show only if drawn over it.
    draw_frame();
    const int marked = clash_pixels();
    EXPECT_GT(marked, 10);
    mesh_pass_inputs.hide_overlays = 1;
    draw_frame();
    // The colour follows the clock, so two frames need not match pixel for pixel; half the first
    // count is the floor.
    EXPECT_GT(clash_pixels(), marked / 2) << "stills and videos show them too";
    mesh_pass_inputs.hide_overlays = 0;
    scene_pass_inputs.live_clash_points.clear();
    draw_frame();
    EXPECT_EQ(clash_pixels(), 0);
}

TEST(OverlayGeometry, AClashCrossKeepsItsSizeOnScreen) {
    const glm::vec3 eye(0.0f);
    const std::vector<glm::vec3> c = clash_point_crosses({{0, 0, 10}, {0, 0, 100}}, eye);
    ASSERT_EQ(c.size(), 12u);
    const glm::vec3 along[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int k = 0; k < 3; ++k) {
        // At distance 10 the half-size is 0.004 x 10 = 0.04. Each axis stores its minus end first,
        // then its plus end.
        EXPECT_LT(glm::length(c[size_t(2 * k)] - (glm::vec3(0, 0, 10) - 0.04f * along[k])), 1e-5f) << k;
        EXPECT_LT(glm::length(c[size_t(2 * k + 1)] - (glm::vec3(0, 0, 10) + 0.04f * along[k])), 1e-5f) << k;
    }
    // Points 6 and 7 are the x arm of the second cross: 0.4 to each side at distance 100.
    EXPECT_NEAR(glm::length(c[7] - c[6]), 0.8f, 1e-5f) << "ten times as far, ten times as long";
}

}  // namespace
