// Offscreen renders of a few known splats under Xvfb: colour at the centre,
// crop-box cut-away, view-dependent colour, the pre-pass against the vertex
// path, the reduced-resolution resolve into the caller's framebuffer, the
// renderer's log lines and the state the flat drawing leaves behind.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/camera.h"
#include "render/gl_functions.h"
#include "scene/sh_rotation.h"
#include "render/splat_draw.h"
#include "render/splat_renderer.h"
#include "tests/support/gl_window.h"

namespace {

constexpr int kSize = 64;

// f_dc for a base colour channel value.
float dc_for(float c) { return (c - 0.5f) / 0.2820948f; }

SplatRecord splat(glm::vec3 p, glm::vec3 color, float scale = 0.3f, float opacity = 1.0f) {
    SplatRecord s;
    s.position = p;
    s.scale = glm::vec3(scale);
    s.opacity = opacity;
    s.color = {dc_for(color.r), dc_for(color.g), dc_for(color.b)};
    return s;
}

struct Rgb {
    int r, g, b;
};

class SplatDraw : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        window_ = std::make_unique<GlTestWindow>(kSize, kSize);
        if (!window_->ok()) GTEST_SKIP() << "no OpenGL 4.3 window";
        testing::internal::CaptureStdout();
        const bool ok = init_splat_renderer(r_);
        init_log_ = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << init_log_;
        r_.synchronous_sort = true;  // every draw shows its own order
        forget_logged_splat_draw_paths();  // each test reads the path its first draw logs
        camera_.eye = {0, 0, -5};
        camera_.target = {0, 0, 0};
        camera_.direction = {0, 0, 1};
        camera_.up = {0, 1, 0};
        camera_.distance = 5.0f;
    }

    void TearDown() override {
        if (!window_ || !window_->ok()) return;
        shutdown_splat_renderer(r_);
        release_lighting_block();
        if (fbo_) gl_functions.glDeleteFramebuffers(1, &fbo_);
        if (fbo_texture_) gl_functions.glDeleteTextures(1, &fbo_texture_);
        EXPECT_EQ(gl_functions.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    void load(std::vector<SplatRecord> splats, std::vector<SplatSH> sh = {}, int degree = 0) {
        SplatSet set;
        set.splats = std::move(splats);
        set.sh = std::move(sh);
        set.shDegree = degree;
        set_splats(r_, std::move(set));
    }

    std::vector<uint8_t> draw() {
        gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        draw_splats(r_, camera_, kSize, kSize);
        return window_->read_pixels();
    }

    static Rgb at(const std::vector<uint8_t>& px, int x, int y) {
        const size_t i = (size_t(y) * kSize + size_t(x)) * 4;
        return {px[i], px[i + 1], px[i + 2]};
    }

    void make_offscreen_target() {
        gl_functions.glGenTextures(1, &fbo_texture_);
        gl_functions.glBindTexture(GL_TEXTURE_2D, fbo_texture_);
        gl_functions.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl_functions.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl_functions.glBindTexture(GL_TEXTURE_2D, 0);
        gl_functions.glGenFramebuffers(1, &fbo_);
        gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        gl_functions.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, fbo_texture_, 0);
        ASSERT_EQ(gl_functions.glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    }

    std::vector<uint8_t> read_offscreen() {
        std::vector<uint8_t> px(size_t(kSize) * kSize * 4);
        gl_functions.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        gl_functions.glReadBuffer(GL_COLOR_ATTACHMENT0);
        gl_functions.glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl_functions.glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        gl_functions.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return px;
    }

    std::unique_ptr<GlTestWindow> window_;
    SplatRenderer r_;
    ViewportCamera camera_;
    std::string init_log_;
    GLuint fbo_ = 0, fbo_texture_ = 0;
};

void expect_rgb(Rgb got, Rgb want, int tol, const char* what) {
    EXPECT_NEAR(got.r, want.r, tol) << what;
    EXPECT_NEAR(got.g, want.g, tol) << what;
    EXPECT_NEAR(got.b, want.b, tol) << what;
}

}  // namespace

TEST_F(SplatDraw, RedSplatShowsRedAtTheCentre) {
    EXPECT_NE(init_log_.find("[renderer] splat pre-pass: on\n"), std::string::npos) << init_log_;
    load({splat({0, 0, 0}, {1, 0, 0})});
    testing::internal::CaptureStdout();
    const std::vector<uint8_t> px = draw();
    const std::string log = testing::internal::GetCapturedStdout();
    // Opacity is capped at 0.99 per fragment, over the black clear.
    expect_rgb(at(px, kSize / 2, kSize / 2), {252, 0, 0}, 3, "centre");
    expect_rgb(at(px, 1, 1), {0, 0, 0}, 0, "corner");
    EXPECT_NE(log.find("[renderer] drawing splats via the vertex shader path\n"), std::string::npos) << log;
}

TEST_F(SplatDraw, SplatOutsideTheCropBoxIsNotDrawn) {
    load({splat({0, 0, 0}, {1, 0, 0}), splat({1.5f, 0, 0}, {0, 1, 0})});
    ClipState clip;
    clip.crop_on = true;
    clip.crop_centre = {1.5f, 0, 0};
    clip.crop_size = {1, 1, 1};
    clip.cut_away = true;
    set_clip_state(r_, clip);
    const std::vector<uint8_t> px = draw();
    expect_rgb(at(px, kSize / 2, kSize / 2), {0, 0, 0}, 0, "the cropped red splat");
    const glm::vec2 green = world_to_screen(camera_, {1.5f, 0, 0}, kSize, kSize);
    const Rgb g = at(px, int(green.x), kSize - 1 - int(green.y));
    EXPECT_GT(g.g, 200);
    EXPECT_LT(g.r, 10);
}

TEST_F(SplatDraw, ViewDependentColourFollowsTheCoefficients) {
    // Grey base; band-1 coefficient 1 (the z term) lifts red when seen along +z.
    SplatSH block;
    float_to_sh_half(block, 1, 0, 0.5f);
    load({splat({0, 0, 0}, {0.5f, 0.5f, 0.5f})}, {block}, 1);
    const float lifted = 0.5f + 0.4886025f * 0.5f;
    expect_rgb(at(draw(), kSize / 2, kSize / 2), {int(lifted * 0.99f * 255.0f), 126, 126}, 3, "with SH");
    EXPECT_TRUE(r_.sh_uploaded);
    set_view_dependent_color(r_, false);
    EXPECT_FALSE(r_.sh_uploaded);
    camera_.eye.z -= 0.001f;  // a new view, so the frame is drawn afresh
    expect_rgb(at(draw(), kSize / 2, kSize / 2), {126, 126, 126}, 3, "without SH");
}

TEST_F(SplatDraw, PrePassAndVertexPathGiveTheSameImage) {
    ASSERT_NE(r_.prepass_program, 0u) << "this driver has compute shaders";
    std::vector<SplatRecord> s = {splat({0, 0, 1}, {1, 0, 0}, 0.6f, 0.8f), splat({0.3f, 0.2f, 0}, {0, 1, 0}, 0.4f, 0.6f),
                                  splat({-0.4f, -0.1f, -1}, {0, 0, 1}, 0.3f, 0.9f),
                                  splat({0.1f, -0.5f, 0.5f}, {1, 1, 0}, 0.5f, 0.5f)};
    s[1].rotation = {0.3f, 0.1f, 0.5f, 0.8f};
    load(s);
    const std::vector<uint8_t> vertex_path = draw();
    r_.prepass = true;
    testing::internal::CaptureStdout();
    const std::vector<uint8_t> prepass = draw();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[renderer] drawing splats via the pre-pass\n"), std::string::npos) << log;
    int worst = 0, lit = 0;
    for (size_t i = 0; i < vertex_path.size(); ++i) {
        worst = std::max(worst, std::abs(int(vertex_path[i]) - int(prepass[i])));
        if (i % 4 != 3 && vertex_path[i] > 20) ++lit;
    }
    EXPECT_LE(worst, 2);
    EXPECT_GT(lit, 200);  // the splats cover a good part of the frame
}

TEST_F(SplatDraw, ReducedResolutionResolvesIntoTheCallersFramebuffer) {
    load({splat({0, 0, 0}, {1, 0, 0}, 0.5f)});
    r_.motion_scale = 0.5f;
    // The window's own framebuffer holds blue that must survive.
    gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_functions.glClearColor(0, 0, 1, 1);
    gl_functions.glClear(GL_COLOR_BUFFER_BIT);
    make_offscreen_target();
    draw_splats(r_, camera_, kSize, kSize);  // first draw after set_splats: moving, reduced
    EXPECT_EQ(r_.reduced_width, kSize / 2);
    GLint bound = -1;
    gl_functions.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), fbo_);
    const std::vector<uint8_t> off = read_offscreen();
    const Rgb c = at(off, kSize / 2, kSize / 2);
    EXPECT_GT(c.r, 200);
    EXPECT_LT(c.b, 10);
    gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    expect_rgb(at(window_->read_pixels(), kSize / 2, kSize / 2), {0, 0, 255}, 0, "window untouched");
}

TEST_F(SplatDraw, PointModeDrawsDiscs) {
    load({splat({0, 0, 0}, {0, 1, 0})});
    r_.point_mode = true;
    r_.point_size = 9.0f;
    const std::vector<uint8_t> px = draw();
    EXPECT_GT(at(px, kSize / 2, kSize / 2).g, 240);
    EXPECT_EQ(at(px, kSize / 2 + 6, kSize / 2).g, 0);
}

TEST_F(SplatDraw, FlatDrawingLeavesDepthLessAndNoBlending) {
    load({splat({0, 0, 0}, {1, 0, 0})});
    gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_functions.glClearColor(0, 0, 0, 1);
    gl_functions.glClearDepth(1.0);
    gl_functions.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl_functions.glEnable(GL_BLEND);
    gl_functions.glDepthFunc(GL_ALWAYS);
    draw_flat_triangles(r_, {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}, {5, 5, 5}}, {0, 0, 1, 1}, camera_, kSize, kSize);
    GLint func = 0, blend = 1;
    gl_functions.glGetIntegerv(GL_DEPTH_FUNC, &func);
    gl_functions.glGetIntegerv(GL_BLEND, &blend);
    EXPECT_EQ(func, GL_LESS);
    EXPECT_EQ(blend, 0);
    expect_rgb(at(window_->read_pixels(), kSize / 2, kSize / 2), {0, 0, 255}, 0, "triangle");

    draw_lines(r_, {{-2, 0, -1}, {2, 0, -1}, {9, 9, 9}}, {1, 1, 1, 1}, camera_, kSize, kSize, false);
    gl_functions.glGetIntegerv(GL_BLEND, &blend);
    EXPECT_EQ(blend, 0);
    const std::vector<uint8_t> px = window_->read_pixels();
    int white = 0;
    for (int x = 0; x < kSize; ++x)
        for (int y = kSize / 2 - 1; y <= kSize / 2; ++y) white += at(px, x, y).r > 200 ? 1 : 0;
    EXPECT_GT(white, kSize / 2);
}

// Storage made ahead of a list is taken over by set_splats and by the SH
// upload of the first draw, and the picture is the one the renderer draws
// without it. Storage for a list much longer than the one that comes is
// freed instead, and the picture is the same again.
TEST_F(SplatDraw, StorageMadeAheadIsTakenOverAndDrawsTheSame) {
    std::vector<SplatRecord> s;
    std::vector<SplatSH> sh;
    for (int i = 0; i < 8; ++i) {
        s.push_back(splat({-0.6f + 0.17f * float(i), 0.3f * float(i % 3) - 0.3f, 0.1f * float(i)},
                          {0.2f + 0.1f * float(i), 0.8f - 0.05f * float(i), 0.5f}, 0.35f, 0.7f));
        SplatSH block;
        float_to_sh_half(block, 1, i % 3, 0.2f + 0.05f * float(i));
        sh.push_back(block);
    }
    load(s, sh, 1);
    const std::vector<uint8_t> plain = draw();
    load({});

    reserve_splat_upload(r_, s.size(), true);
    const SplatUploadReserve reserve = r_.reserve;
    ASSERT_NE(reserve.geometry, 0u);
    ASSERT_NE(reserve.sh, 0u);
    load(s, sh, 1);
    EXPECT_EQ(r_.geometry_buffer, reserve.geometry);
    EXPECT_EQ(r_.color_buffer, reserve.colors);
    EXPECT_EQ(r_.reserve.count, 0u);
    EXPECT_EQ(draw(), plain);
    EXPECT_TRUE(r_.sh_uploaded);
    EXPECT_EQ(r_.sh_buffer, reserve.sh);
    load({});

    reserve_splat_upload(r_, 100, true);
    const uint32_t unused = r_.reserve.geometry;
    load(s, sh, 1);
    EXPECT_NE(r_.geometry_buffer, unused);
    EXPECT_EQ(r_.reserve.geometry, 0u);
    EXPECT_EQ(r_.sh_spare, 0u);
    EXPECT_EQ(draw(), plain);

    // A reserve no list takes is freed on request.
    reserve_splat_upload(r_, 50, false);
    EXPECT_NE(r_.reserve.geometry, 0u);
    EXPECT_EQ(r_.reserve.sh, 0u);
    release_splat_upload_reserve(r_);
    EXPECT_EQ(r_.reserve.geometry, 0u);
    EXPECT_EQ(r_.reserve.count, 0u);
}

// Where the driver takes host memory of ours as storage, the storage made
// ahead is ours: texels written into it in place draw what set_splats draws
// without it, and the memory goes back with the buffers, whether a later
// list without storage made ahead replaces them or the reserve is dropped.
TEST_F(SplatDraw, StorageMadeAheadInHostMemoryDrawsTheSameAndIsGivenBack) {
    std::vector<SplatRecord> s;
    std::vector<SplatSH> sh;
    for (int i = 0; i < 6; ++i) {
        s.push_back(splat({-0.5f + 0.2f * float(i), 0.25f * float(i % 2), 0.1f * float(i)},
                          {0.9f - 0.1f * float(i), 0.3f, 0.2f + 0.1f * float(i)}, 0.3f, 0.8f));
        SplatSH block;
        float_to_sh_half(block, 2, i % 3, 0.3f - 0.04f * float(i));
        sh.push_back(block);
    }
    load(s, sh, 1);
    const std::vector<uint8_t> plain = draw();
    load({});
    ASSERT_EQ(splat_host_storage_bytes(), 0u);

    reserve_splat_upload(r_, s.size(), true);
    if (splat_host_storage_bytes() == 0) GTEST_SKIP() << "this driver takes no host memory as storage";
    EXPECT_GE(splat_host_storage_bytes(), (48 + 4 + sizeof(SplatSH)) * s.size());
    SplatSet set;
    set.splats = s;
    set.sh = sh;
    set.shDegree = 1;
    const std::shared_ptr<SplatUploadMapping> mapping = map_splat_upload_reserve(r_);
    ASSERT_NE(mapping, nullptr);
    write_splat_texels(set, 0, s.size(), *mapping);
    mapping->close();
    mark_splat_upload_filled(r_, set);
    set_splats(r_, std::move(set));
    EXPECT_TRUE(r_.sh_spare_filled);
    EXPECT_EQ(draw(), plain);

    load(s, sh, 1);  // no storage made ahead: the driver's
    EXPECT_EQ(splat_host_storage_bytes(), 0u);
    EXPECT_EQ(draw(), plain);

    reserve_splat_upload(r_, 40, true);
    EXPECT_GT(splat_host_storage_bytes(), 0u);
    release_splat_upload_reserve(r_);
    EXPECT_EQ(splat_host_storage_bytes(), 0u);
}

// Shut down and started again with an empty list (as a test program's next
// window, or the shell after the scene was closed, has it), the renderer holds
// nothing uploaded: it draws nothing and raises no GL error until its next
// upload, never the records of the buffers it deleted.
TEST_F(SplatDraw, ARendererStartedAgainDrawsOnlyItsNextUpload) {
    load({splat({-0.5f, 0, 0}, {1, 0, 0}), splat({0, 0, 0}, {1, 0, 0}), splat({0.5f, 0, 0}, {1, 0, 0})});
    expect_rgb(at(draw(), kSize / 2, kSize / 2), {252, 0, 0}, 3, "before the shutdown");
    shutdown_splat_renderer(r_);
    r_.store = SplatSet{};
    EXPECT_EQ(r_.splat_count, 0);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(init_splat_renderer(r_));
    testing::internal::GetCapturedStdout();
    gl_functions.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_functions.glClearColor(0, 0, 0, 1);
    gl_functions.glClear(GL_COLOR_BUFFER_BIT);
    expect_rgb(at(draw(), kSize / 2, kSize / 2), {0, 0, 0}, 0, "started again, nothing uploaded");
    EXPECT_EQ(gl_functions.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    load({splat({0, 0, 0}, {0, 1, 0})});
    expect_rgb(at(draw(), kSize / 2, kSize / 2), {0, 252, 0}, 3, "the next upload");
}
