// Ambient occlusion through whole frames: the target size per quality
// level, no occlusion where there is no geometry, a darker crease where a
// box stands on a floor, and strength 0 darkening nothing.

#include <glm/gtc/matrix_transform.hpp>

#include "render/scene_test_fixture.h"
#include "render/ssao.h"

namespace {

// Works only through whole frames: a test poses the scene, draws it, then reads the occlusion
// bytes back at chosen world points.
class SsaoFrame : public SceneFrameTest {
protected:
    void SetUp() override {
        SceneFrameTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so without this check
        // the code below would still run.
        if (IsSkipped()) return;
        lighting_inputs.sun = false;  // headlight: no shadow maps, only occlusion
        lighting_inputs.ao = true;
    }
    void TearDown() override {
        // Tests here raise this level to 2, so it is put back to 1 for whatever runs next in the
        // process.
        graphics_level = 1;
        SceneFrameTest::TearDown();
    }

    // A box standing on a wide floor, seen from the front and above.
    void box_on_floor() {
        add_model(make_floor_model(), glm::scale(glm::mat4(1.0f), glm::vec3(3.0f)));
        add_model(make_cube_model(), glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 0.5f)));
        look_from({0.0f, -3.0f, 2.5f}, {0.0f, 0.0f, 0.3f});
    }

    // Occlusion at a world point (1 = open).
    float occlusion_at(const std::vector<uint8_t>& ao, glm::vec3 p) const {
        const glm::vec2 s = world_to_screen(main_camera, p, kWidth, kHeight);
        const int x = int(s.x / float(kWidth) * float(ssao_width()));
        // Screen y runs down from the top, while the occlusion rows start at the bottom, so y is
        // flipped: a point a quarter of the way down the window lands three quarters of the way up
        // the rows. Scaling by the targets' own size keeps this right when they are smaller than
        // the window.
        const int y = int((float(kHeight) - s.y) / float(kHeight) * float(ssao_height()));
        if (x < 0 || y < 0 || x >= ssao_width() || y >= ssao_height()) {
            ADD_FAILURE() << "point off screen";
            // ADD_FAILURE does not stop the test, so a value is still returned; -1 lies outside
            // the 0 to 1 range of real readings.
            return -1.0f;
        }
        return float(ao[size_t(y) * size_t(ssao_width()) + size_t(x)]) / 255.0f;
    }
};

TEST_F(SsaoFrame, MediumOnAnOddWindowUsesHalfSizeAndHighFullSize) {
    box_on_floor();
    graphics_level = 1;
    gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    draw_scene(97, 71, false);
    // Halving drops the remainder: 97 / 2 gives 48 and 71 / 2 gives 35.
    EXPECT_EQ(ssao_width(), 48);
    EXPECT_EQ(ssao_height(), 35);
    EXPECT_NE(frame_lighting.ambient_occlusion, 0u);
    // The scale turns a pixel position in the 97-wide frame into 0 to 1, so it divides by the
    // frame's width and not by the 48 texels.
    EXPECT_FLOAT_EQ(frame_lighting.occlusion_scale.x, 1.0f / 97.0f) << "scaled to the full frame";
    graphics_level = 2;
    draw_scene(97, 71, false);
    EXPECT_EQ(ssao_width(), 97);
    EXPECT_EQ(ssao_height(), 71);
}

TEST_F(SsaoFrame, TheCreaseIsDarkerThanTheOpenFloorAndTheSkyIsOpen) {
    box_on_floor();
    graphics_level = 2;
    lighting_inputs.aoStrength = 2.0f;
    lighting_inputs.aoSize = 3.0f;
    draw_frame();
    const std::vector<uint8_t> ao = read_ssao_occlusion();
    ASSERT_EQ(ao.size(), size_t(kWidth) * kHeight);
    const float crease = occlusion_at(ao, {0.0f, -0.55f, 0.02f});
    const float open = occlusion_at(ao, {-2.0f, 1.5f, 0.0f});
    // The margin of 0.1 is about 25 of the 255 byte steps.
    EXPECT_LT(crease, open - 0.1f) << "where the box meets the floor";
    EXPECT_GT(open, 0.9f);
    // The last row is the top of the picture, because rows are stored bottom first.
    EXPECT_EQ(ao[size_t(kHeight - 1) * kWidth + 1], 255) << "no geometry at the top corner";

    lighting_inputs.aoStrength = 0.0f;
    draw_frame();
    const std::vector<uint8_t> none = read_ssao_occlusion();
    // The lowest byte that passes is 253, as 253 / 255 is 0.992 and 252 / 255 is 0.988.
    EXPECT_GE(occlusion_at(none, {0.0f, -0.55f, 0.02f}), 0.99f) << "strength 0 darkens nothing";
}

TEST_F(SsaoFrame, NoOcclusionWithOnlyTranslucentModelsOrInExplicitMatrixMode) {
    box_on_floor();
    for (SceneMesh& m : scene_models) m.opacity = 0.5f;
    draw_frame();
    EXPECT_EQ(frame_lighting.ambient_occlusion, 0u);
    // Opacity goes back to 1 first, so that the explicit matrices are the only reason left for
    // having no occlusion.
    for (SceneMesh& m : scene_models) m.opacity = 1.0f;
    main_camera.explicit_matrices = true;
    main_camera.explicit_view = camera_view(main_camera);
    main_camera.explicit_projection = glm::perspective(1.0f, float(kWidth) / kHeight, 0.05f, 100.0f);
    draw_frame();
    EXPECT_EQ(frame_lighting.ambient_occlusion, 0u);
}

}  // namespace
