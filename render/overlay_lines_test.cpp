// The overlay segment builders, and the overlays drawn by a frame.

#include <set>

#include "render/overlay_lines.h"
#include "render/scene_test_fixture.h"

namespace {

TEST(OverlayGeometry, ABoxHasTwelveEdgesOfItsOwnLengths) {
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
    for (glm::vec3 n : {glm::vec3(0, 0, 1), glm::vec3(0, 1, 0), glm::normalize(glm::vec3(1, 1, 1))}) {
        const std::vector<glm::vec3> s = plane_grid_segments(p, n, 2.0f, 0.99f);
        ASSERT_EQ(s.size(), 44u);
        for (const glm::vec3& q : s) EXPECT_NEAR(glm::dot(q - p, n), 0.0f, 1e-5f);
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
    for (const glm::vec3& q : s) {
        EXPECT_NEAR(std::abs(q.y), 2.0f, 1e-5f) << "a zero axis becomes +Y; rings at +-h/2";
        EXPECT_NEAR(glm::length(glm::vec2(q.x, q.z)), 2.0f, 1e-5f);
    }
}

TEST(OverlayGeometry, NoSceneMeansNoExtent) {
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
    clip_state_mirror.crop_size = glm::vec3(0.6f);
    auto orange_pixels = [&] {
        int n = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const Rgba p = at(x, y);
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

}  // namespace
