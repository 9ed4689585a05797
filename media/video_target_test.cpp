/*
 * Checks the video target against a real GL context: which framebuffers exist for factors 1 and 2,
 * that their storage reaches the far corner, that bad sizes are refused and that freeing deletes
 * the GL names. Each test runs in a fixture that owns a small window and frees the shared target
 * afterwards, so no test inherits a target from the one before.
 */
#include "media/video_target.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "render/gl_functions.h"
#include "tests/support/gl_window.h"

namespace {

struct VideoTargetTest : ::testing::Test {
    GlTestWindow window{64, 48};
    void SetUp() override {
        if (!window.ok()) GTEST_SKIP() << "no display";
    }
    // Also runs after a skipped SetUp; the names are all 0 then, so no GL delete is called. The
    // window is a member and outlives this call.
    void TearDown() override { free_video_target(); }

    static GLint bound_framebuffer() {
        GLint fb = -1;
        gl_functions.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
        return fb;
    }
    // Clears the bound framebuffer to a colour and reads one pixel back.
    static std::vector<uint8_t> clear_and_read(uint32_t framebuffer, int x, int y) {
        GlFunctionTable& gl = gl_functions;
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        std::vector<uint8_t> px(4);
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return px;
    }
};

}  // namespace

TEST_F(VideoTargetTest, PlainTargetHasDepthAndNoResolve) {
    ASSERT_TRUE(create_video_target(1920, 1080, 1));
    EXPECT_EQ(bound_framebuffer(), 0);
    EXPECT_NE(video_target_framebuffer(), 0u);
    EXPECT_NE(video_target.main.depth_stencil, 0u);
    EXPECT_EQ(video_target.main.width, 1920);
    EXPECT_EQ(video_target.main.height, 1080);
    EXPECT_EQ(video_target.resolve.framebuffer, 0u);
    // The far corner exists: the whole 1920 x 1080 was allocated.
    std::vector<uint8_t> px = clear_and_read(video_target_framebuffer(), 1919, 1079);
    // The clear colour's 0.5 green is stored in 8 bits: 0.5 x 255 = 127.5, expected as 128.
    EXPECT_EQ(px, (std::vector<uint8_t>{255, 128, 0, 255}));
    EXPECT_EQ(gl_functions.glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(VideoTargetTest, SupersampledTargetAddsAColourOnlyResolve) {
    ASSERT_TRUE(create_video_target(100, 60, 2));
    EXPECT_EQ(video_target.main.width, 200);
    EXPECT_EQ(video_target.main.height, 120);
    EXPECT_NE(video_target.resolve.framebuffer, 0u);
    EXPECT_EQ(video_target.resolve.depth_stencil, 0u);
    EXPECT_EQ(video_target.resolve.width, 100);
    EXPECT_EQ(video_target.factor, 2);
    EXPECT_EQ(clear_and_read(video_target.resolve.framebuffer, 99, 59), (std::vector<uint8_t>{255, 128, 0, 255}));
}

TEST_F(VideoTargetTest, RefusedSizesLeaveNoTarget) {
    GLint limit = 0;
    gl_functions.glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &limit);
    ASSERT_GT(limit, 0);
    struct Case { int32_t w, h, factor; };
    // The last three pass the limit in different ways: by one pixel, only after doubling, and only
    // if the product is kept in 64 bits, where 0x40000000 x 4 is 2^32 but would be 0 in 32 bits.
    const Case cases[] = {{0, 10, 1},         {10, -1, 1},        {10, 10, 0},
                          {limit + 1, 10, 1}, {limit, 10, 2},     {0x40000000, 0x40000000, 4}};
    for (const Case& c : cases) {
        // A valid target is made each time round, so the checks below show that a refusal also
        // frees it.
        ASSERT_TRUE(create_video_target(16, 16, 1));
        EXPECT_FALSE(create_video_target(c.w, c.h, c.factor)) << c.w << " x " << c.h << " x " << c.factor;
        EXPECT_EQ(video_target_framebuffer(), 0u);  // the earlier target went too
        EXPECT_EQ(video_target.factor, 0);
    }
    // Asking GL for storage beyond its limit would raise an error, so none here means the sizes
    // were refused beforehand.
    EXPECT_EQ(gl_functions.glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(VideoTargetTest, FreeDeletesTheNames) {
    ASSERT_TRUE(create_video_target(32, 32, 2));
    // Copied first, because freeing resets the stored name to 0.
    const uint32_t fb = video_target_framebuffer();
    free_video_target();
    EXPECT_EQ(video_target_framebuffer(), 0u);
    EXPECT_EQ(video_target.resolve.framebuffer, 0u);
    // A core context refuses to bind a name that no longer exists.
    while (gl_functions.glGetError() != GL_NO_ERROR) {}
    // Earlier errors are drained above so that the next one read can only come from this bind.
    gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, fb);
    EXPECT_EQ(gl_functions.glGetError(), GLenum(GL_INVALID_OPERATION));
    gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    free_video_target();  // twice is harmless
}
