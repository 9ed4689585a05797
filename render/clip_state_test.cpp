#include "render/clip_state.h"

#include <gtest/gtest.h>

TEST(ClipState, FlagBitsFollowTheSwitches) {
    struct Case {
        void (*set)(ClipState&);
        int32_t flags;
    } cases[] = {
        {[](ClipState&) {}, 0},
        {[](ClipState& s) { s.crop_on = true; }, 1},
        {[](ClipState& s) { s.plane_on = true; }, 2},
        {[](ClipState& s) { s.slice_on = true; }, 4},
        {[](ClipState& s) { s.cylinder_on = true; }, 8},
        {[](ClipState& s) { s.plane_natural_color = true; }, 16},
        {[](ClipState& s) { s.cut_away = true; }, 32},
        {[](ClipState& s) { s.crop_on = s.slice_on = s.cut_away = true; }, 37},
    };
    for (const Case& k : cases) {
        ClipState s;
        k.set(s);
        EXPECT_EQ(clip_edit_flags(s), k.flags);
        EXPECT_EQ(clip_uniform_values(s).flags, k.flags);
    }
}

TEST(ClipState, DirectionsOfZeroLengthAreSentAsPlusY) {
    ClipState s;
    s.plane_normal = s.slice_normal = s.cylinder_axis = glm::vec3(0.0f);
    ClipUniformValues v = clip_uniform_values(s);
    EXPECT_EQ(v.plane_n, glm::vec3(0, 1, 0));
    EXPECT_EQ(v.slice_n, glm::vec3(0, 1, 0));
    EXPECT_EQ(v.cyl_ax, glm::vec3(0, 1, 0));

    s.plane_normal = {0.0f, 0.0f, 4.0f};
    s.slice_normal = {3.0f, 4.0f, 0.0f};
    s.cylinder_axis = {1e-7f, 0.0f, 0.0f};  // still below the threshold
    v = clip_uniform_values(s);
    EXPECT_EQ(v.plane_n, glm::vec3(0, 0, 1));
    EXPECT_NEAR(v.slice_n.x, 0.6f, 1e-6f);
    EXPECT_NEAR(v.slice_n.y, 0.8f, 1e-6f);
    EXPECT_EQ(v.cyl_ax, glm::vec3(0, 1, 0));
}

TEST(ClipState, SizesAndShapesAsTheShaderWantsThem) {
    ClipState s;
    s.crop_size = {0.0f, -1.0f, 3.0f};
    s.crop_rotation = glm::mat3(glm::vec3(0, 1, 0), glm::vec3(-1, 0, 0), glm::vec3(0, 0, 1));
    s.slice_half_thickness = 0.0f;
    s.cylinder_radius = 2.0f;
    s.cylinder_height = 3.0f;
    s.plane_flipped = true;
    ClipUniformValues v = clip_uniform_values(s);
    EXPECT_EQ(v.crop_size, glm::vec3(1e-6f, 1e-6f, 3.0f));
    EXPECT_EQ(v.crop_rt, glm::transpose(s.crop_rotation));
    EXPECT_EQ(v.slice_eps, 1e-6f);
    EXPECT_EQ(v.cyl_r2, 4.0f);
    EXPECT_EQ(v.cyl_hh, 1.5f);
    EXPECT_EQ(v.plane_sign, -1.0f);
}
