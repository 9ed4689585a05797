// The GL side of the thumbnails: the frame read back and the texture made
// from a picture, replaced when it is retaken.

#include "app/ui/view_thumbnails.h"

#include <gtest/gtest.h>

#include "render/gl_functions.h"
#include "tests/support/gl_window.h"

TEST(ViewThumbnailsGl, TheFrameIsReadBackAndThePictureGetsATexture) {
    GlTestWindow w(320, 180);
    if (!w.ok()) GTEST_SKIP() << "no display";
    const GlFunctionTable& gl = gl_functions;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glViewport(0, 0, 320, 180);
    gl.glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glFinish();
    while (gl.glGetError() != GL_NO_ERROR) {}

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
