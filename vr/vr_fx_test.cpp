// The effect list drawn offscreen on the test display's GL.

#include "vr/vr_fx.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include "render/gl_functions.h"
#include "tests/support/gl_window.h"

namespace {

// A glow dot at the origin, seen from z = 1 through an identity view-projection.
VrFxList dot_list() {
    VrFxList list;
    list.eye = {0, 0, 1};
    vr_fx_add_quad(list, kFxGlowDot, {0, 0, 0}, {0.6f, 0, 0}, {0, 0.6f, 0}, {1, 1, 1, 1}, 0, 0);
    return list;
}

// Clears to black with depth `depth` in front (smaller = nearer), draws, reads the centre.
int centre_red(GlTestWindow& w, const VrFxList& list, float depth, float gain) {
    GlFunctionTable& gl = gl_functions;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glViewport(0, 0, w.width(), w.height());
    gl.glClearColor(0, 0, 0, 1);
    gl.glClearDepth(depth);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.glClearDepth(1.0);
    draw_vr_effects(list, glm::mat4(1.0f), 1.0f, 0, gain);
    const std::vector<uint8_t> px = w.read_pixels();
    const size_t i = (size_t(w.height() / 2) * size_t(w.width()) + size_t(w.width() / 2)) * 4;
    return px[i];
}

// Each test draws in a window and context of its own: the effect program,
// built once per context, is released before the context goes, and the
// shader source is put back.
struct VrFx : testing::Test {
    const char* saved_source = vr_fx_fragment_source;
    std::unique_ptr<GlTestWindow> window;
    GlTestWindow& open(int width, int height) {
        window = std::make_unique<GlTestWindow>(width, height);
        return *window;
    }
    void TearDown() override {
        if (window && window->ok()) release_vr_effects();
        window.reset();
        vr_fx_fragment_source = saved_source;
    }
};

}  // namespace

TEST_F(VrFx, HiddenEffectsShowOnlyWithSeeThroughGain) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    GlTestWindow& w = open(64, 64);
    ASSERT_TRUE(w.ok());
    const VrFxList list = dot_list();
    // Nothing in front: the dot shines fully.
    const int open = centre_red(w, list, 1.0f, 0.0f);
    EXPECT_GT(open, 200);
    // A depth quad in front (depth 0.2 < the dot's 0.5): gain 0 leaves it dark,
    // gain 0.8 lights it faintly.
    EXPECT_LT(centre_red(w, list, 0.2f, 0.0f), 3);
    EXPECT_EQ(vr_fx_draw_calls, 1);
    const int faint = centre_red(w, list, 0.2f, 0.8f);
    EXPECT_GT(faint, 20);
    EXPECT_EQ(vr_fx_draw_calls, 2);
}

TEST_F(VrFx, EmptyListChangesNoGlState) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    GlTestWindow& w = open(32, 32);
    ASSERT_TRUE(w.ok());
    GlFunctionTable& gl = gl_functions;
    gl.glEnable(GL_CULL_FACE);
    gl.glDepthFunc(GL_ALWAYS);
    GLint before_program = -1, before_func = 0;
    draw_vr_effects(VrFxList{}, glm::mat4(1.0f), 0.0f, 0, 0.8f);
    gl.glGetIntegerv(GL_CURRENT_PROGRAM, &before_program);
    gl.glGetIntegerv(GL_DEPTH_FUNC, &before_func);
    EXPECT_EQ(before_func, GL_ALWAYS);
    EXPECT_EQ(vr_fx_draw_calls, 0);
    GLint cull = 0;
    gl.glGetIntegerv(GL_CULL_FACE, &cull);
    EXPECT_EQ(cull, 1);
    gl.glDepthFunc(GL_LESS);
    gl.glDisable(GL_CULL_FACE);
}

TEST_F(VrFx, GeometryOfSpritesRibbonsAndBeams) {
    VrFxList list;
    list.eye = {0, 0, 5};
    vr_fx_add_sprite(list, kFxReticle, {0, 0, 5}, 1.0f, {1, 1, 1, 1}, 0, 0);  // at the eye: nothing
    EXPECT_TRUE(list.vertices.empty());
    vr_fx_add_sprite(list, kFxReticle, {0, 0, 0}, 0.5f, {1, 1, 1, 1}, 0.3f, 0);
    ASSERT_EQ(list.vertices.size(), 6u);
    for (const VrFxVertex& v : list.vertices) {
        EXPECT_NEAR(v.pos.z, 0.0f, 1e-6f);  // faces the eye on +z
        EXPECT_EQ(v.prm, glm::vec4(1, 0.3f, 0, 0));
    }
    EXPECT_EQ(list.vertices[0].uv, glm::vec2(-1, -1));
    EXPECT_EQ(list.vertices[2].uv, glm::vec2(1, 1));
    list.vertices.clear();
    vr_fx_add_ribbon(list, {{0, 0, 0}}, 0.1f, {1, 1, 1, 1}, 1, 0);
    EXPECT_TRUE(list.vertices.empty());
    vr_fx_add_ribbon(list, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 0.1f, {1, 1, 1, 1}, 1, 0);
    ASSERT_EQ(list.vertices.size(), 12u);
    EXPECT_NEAR(std::abs(list.vertices[0].pos.y), 0.05f, 1e-6f);
    EXPECT_FLOAT_EQ(list.vertices[0].prm.y, 1.0f);
    EXPECT_FLOAT_EQ(list.vertices[6].prm.y, 0.5f);
    EXPECT_FLOAT_EQ(list.vertices[7].prm.y, 0.0f);
    list.vertices.clear();
    // Two identical points: a zero side, degenerate triangles.
    vr_fx_add_beam(list, {1, 1, 1}, {1, 1, 1}, 0.2f, {1, 1, 1, 1});
    ASSERT_EQ(list.vertices.size(), 6u);
    for (const VrFxVertex& v : list.vertices) EXPECT_EQ(v.pos, glm::vec3(1, 1, 1));
    list.vertices.clear();
    vr_fx_add_box(list, kFxHalo, {0, 0, 0}, {0, 0, 1}, 0.5f, {1, 0, 0, 1}, 0);
    ASSERT_EQ(list.vertices.size(), 6u);
    EXPECT_FLOAT_EQ(list.vertices[0].prm.x, 7.0f);
}

TEST_F(VrFx, AProgramThatDoesNotBuildIsNeverDrawnWith) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    GlTestWindow& w = open(32, 32);
    ASSERT_TRUE(w.ok());
    vr_fx_fragment_source = "#version 430 core\nthis does not compile\n";
    const VrFxList list = dot_list();
    testing::internal::CaptureStderr();
    draw_vr_effects(list, glm::mat4(1.0f), 0.0f, 0, 0.8f);
    draw_vr_effects(list, glm::mat4(1.0f), 0.0f, 0, 0.8f);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vr_fx_draw_calls, 0);
    const size_t first = err.find("[vrfx] shader: ");
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("[vrfx] shader: ", first + 1), std::string::npos) << "reported twice: " << err;
}
