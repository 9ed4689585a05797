// The screenshot's readback on a hidden window, as korvan's shot window is:
// the PNG must be the frame just drawn, at the framebuffer's size, top row
// first.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "app/ui_shot.h"
#include "render/gl_functions.h"
#include "tests/support/gl_window.h"

namespace {

// Every pixel tells its own place: red counts columns, green rows.
std::vector<uint8_t> known_frame(int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(x * 2);
            p[1] = static_cast<uint8_t>(y * 3);
            p[2] = 128;
            p[3] = 255;
        }
    return px;
}

// Puts the pixels (bottom row first) into the window's back buffer through a
// framebuffer blit, the way a finished frame lands there.
void draw_known_frame(const std::vector<uint8_t>& px, int w, int h) {
    GLuint texture = 0, fbo = 0;
    gl_functions.glGenTextures(1, &texture);
    gl_functions.glBindTexture(GL_TEXTURE_2D, texture);
    gl_functions.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_functions.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    gl_functions.glGenFramebuffers(1, &fbo);
    gl_functions.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl_functions.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl_functions.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    gl_functions.glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_functions.glFinish();
    gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_functions.glDeleteFramebuffers(1, &fbo);
    gl_functions.glDeleteTextures(1, &texture);
}

}  // namespace

TEST(UiShotWindow, ThePngIsTheDrawnFrameTopRowFirst) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    GlTestWindow window(96, 64);
    ASSERT_TRUE(window.ok());
    const int w = window.width(), h = window.height();
    const std::vector<uint8_t> frame = known_frame(w, h);
    draw_known_frame(frame, w, h);

    const std::string path =
        (std::filesystem::temp_directory_path() / ("korvan_ui_shot_window_" + std::to_string(::getpid()) + ".png"))
            .string();
    ASSERT_TRUE(capture_ui_shot(path, w, h));
    std::vector<uint8_t> readback = window.read_pixels();  // bottom row first

    int pw = 0, ph = 0, channels = 0;
    stbi_uc* png = stbi_load(path.c_str(), &pw, &ph, &channels, 0);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(pw, w);
    EXPECT_EQ(ph, h);
    EXPECT_EQ(channels, 4);
    std::vector<uint8_t> file(png, png + frame.size());
    stbi_image_free(png);
    // The file's first row is the frame's top row, and so on down.
    EXPECT_EQ(file, flip_rows(frame, w, h));
    EXPECT_EQ(readback, frame);
    std::filesystem::remove(path);
}
