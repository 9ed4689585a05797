// The GL side of the thumbnails: the frame read back and the texture made
// from a picture, replaced when it is retaken; a step picture's texture and
// the freeing of retired ones.

#include "app/ui/view_thumbnails.h"

#include <gtest/gtest.h>

#include "media/procedures.h"
#include "render/camera.h"
#include "render/gl_functions.h"
#include "tests/support/gl_window.h"

namespace {

// The 320 x 180 window's frame cleared to (0.2, 0.4, 0.6), with no GL error
// left pending.
void clear_window_frame() {
    const GlFunctionTable& gl = gl_functions;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glViewport(0, 0, 320, 180);
    gl.glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glFinish();
    while (gl.glGetError() != GL_NO_ERROR) {}
}

}  // namespace

TEST(ViewThumbnailsGl, TheFrameIsReadBackAndThePictureGetsATexture) {
    GlTestWindow w(320, 180);
    if (!w.ok()) GTEST_SKIP() << "no display";
    const GlFunctionTable& gl = gl_functions;
    clear_window_frame();

    const std::vector<uint8_t> frame = read_frame_pixels(320, 180);
    ASSERT_EQ(frame.size(), 320u * 180u * 4u);
    EXPECT_NEAR(frame[0], 51, 1);
    EXPECT_NEAR(frame[size_t(179 * 320 + 319) * 4 + 2], 153, 1);

    ThumbnailBlock block;
    ASSERT_TRUE(make_view_thumbnail(block, frame, 320, 180, 160, 90));
    EXPECT_NE(block.texture, 0u);
    EXPECT_NEAR(block.pixels[1], 102, 1);
    EXPECT_EQ(block.pixels[3], 255);
    // Retaken: a texture again (the old one is deleted first, so the name
    // may come back), and nothing the GL objects to.
    ASSERT_TRUE(make_view_thumbnail(block, frame, 320, 180, 160, 90));
    EXPECT_NE(block.texture, 0u);
    release_thumbnail_texture(block);
    EXPECT_EQ(block.texture, 0u);
    EXPECT_EQ(gl.glGetError(), GLenum(GL_NO_ERROR));
}

// A procedure step's retaken picture gets a texture for the editor's list,
// and the textures of steps that are gone are freed on the next capture.
TEST(ViewThumbnailsGl, AStepPictureGetsATextureAndRetiredOnesAreFreed) {
    GlTestWindow w(320, 180);
    if (!w.ok()) GTEST_SKIP() << "no display";
    const GlFunctionTable& gl = gl_functions;
    clear_window_frame();

    ThumbnailBlock step;
    ThumbnailTargets targets;
    targets.steps = [&](uint32_t id) { return id == 7 ? std::vector<ThumbnailBlock*>{&step} : std::vector<ThumbnailBlock*>{}; };
    ThumbnailRequests r;
    r.step_id = 7;
    const std::vector<uint8_t> frame = read_frame_pixels(320, 180);
    ASSERT_EQ(serve_thumbnail_requests(r, frame, 320, 180, targets, ViewportCamera{}, true), 1);
    EXPECT_EQ(step.width, 128u);
    EXPECT_NE(step.texture, 0u);

    retired_step_textures.push_back(step.texture);
    step.texture = 0;
    release_retired_step_textures();
    EXPECT_TRUE(retired_step_textures.empty());
    EXPECT_EQ(gl.glGetError(), GLenum(GL_NO_ERROR));
}
