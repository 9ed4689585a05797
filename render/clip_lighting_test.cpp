// Draws one point through a program that includes the clip and lighting
// blocks and reads back what its pixel got.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include "render/clip_state.h"
#include "render/gl_functions.h"
#include "render/lighting_block.h"
#include "tests/support/gl_window.h"

namespace {

const char* kVertex = R"(#version 430
void main() {
    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
    gl_PointSize = 4.0;
}
)";

// u_case 0: the clip block on u_color at u_world; the opacity goes to blue
// because the window need not keep alpha. 1: spotlight 0 lighting u_world.
// 2: sun visibility at u_world. 3: fog over u_color at u_world.
const char* kFragmentBody = R"(
uniform int u_case;
uniform vec3 u_world;
uniform vec3 u_color;
out vec4 frag;
void main() {
    if (u_case == 0) {
        vec3 c = u_color;
        float a = 1.0;
        apply_edit(u_world, c, a);
        if (a <= 0.0) discard;
        frag = vec4(c.r, c.g, a, 1.0);
    } else if (u_case == 1) {
        vec3 l;
        frag = vec4(light_spot(0, u_world, vec3(0.0, 0.0, 1.0), l, 2), 1.0);
    } else if (u_case == 2) {
        frag = vec4(vec3(light_sun_vis(u_world, vec3(0.0, 0.0, 1.0), 4)), 1.0);
    } else {
        frag = vec4(light_fog(u_color, u_world), 1.0);
    }
}
)";

std::string fragment_source() {
    return std::string("#version 430\n") + kClipBlockGlsl + kLightingBlockGlsl + kFragmentBody;
}

struct Pixel {
    int r, g, b;
};
const Pixel kClear{51, 0, 204};

class ClipLightingDraw : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        window_ = std::make_unique<GlTestWindow>(32, 32);
        if (!window_->ok()) GTEST_SKIP() << "no OpenGL 4.3 window";
        program_ = link_lighting_program("test", kVertex, fragment_source());
        ASSERT_NE(program_, 0u);
        clip_ = get_clip_uniform_locations(program_);
        gl_functions.glGenVertexArrays(1, &vao_);
        gl_functions.glBindVertexArray(vao_);
        gl_functions.glEnable(GL_PROGRAM_POINT_SIZE);
        gl_functions.glViewport(0, 0, 32, 32);
    }

    void TearDown() override {
        if (!window_ || !window_->ok()) return;
        delete_lighting_program(program_);
        if (vao_) gl_functions.glDeleteVertexArrays(1, &vao_);
        release_lighting_block();
    }

    Pixel draw(GLuint program, int which, const glm::vec3& world, const glm::vec3& color) {
        gl_functions.glClearColor(kClear.r / 255.0f, kClear.g / 255.0f, kClear.b / 255.0f, 1.0f);
        gl_functions.glClear(GL_COLOR_BUFFER_BIT);
        gl_functions.glUseProgram(program);
        bind_lighting_uniforms(program, lighting_);
        apply_clip_uniforms(clip_state_, get_clip_uniform_locations(program));
        gl_functions.glUniform1i(gl_functions.glGetUniformLocation(program, "u_case"), which);
        gl_functions.glUniform3fv(gl_functions.glGetUniformLocation(program, "u_world"), 1, glm::value_ptr(world));
        gl_functions.glUniform3fv(gl_functions.glGetUniformLocation(program, "u_color"), 1, glm::value_ptr(color));
        gl_functions.glDrawArrays(GL_POINTS, 0, 1);
        std::vector<uint8_t> px = window_->read_pixels();
        size_t at = (16u * 32u + 16u) * 4u;
        EXPECT_EQ(gl_functions.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return {px[at], px[at + 1], px[at + 2]};
    }
    Pixel clip(const glm::vec3& world) { return draw(program_, 0, world, {1.0f, 0.5f, 0.25f}); }

    std::unique_ptr<GlTestWindow> window_;
    GLuint program_ = 0;
    GLuint vao_ = 0;
    ClipUniforms clip_;
    ClipState clip_state_;
    LightingState lighting_;
};

void expect_pixel(const Pixel& got, const Pixel& want, const std::string& what) {
    EXPECT_NEAR(got.r, want.r, 1) << what;
    EXPECT_NEAR(got.g, want.g, 1) << what;
    EXPECT_NEAR(got.b, want.b, 1) << what;
}

}  // namespace

TEST_F(ClipLightingDraw, TheProgramHasEveryClipUniform) {
    for (int32_t location : {clip_.edit_flags, clip_.crop_rt, clip_.crop_cen, clip_.crop_size, clip_.plane_n,
                             clip_.plane_d, clip_.plane_sign, clip_.plane_ghost, clip_.slice_n, clip_.slice_pt,
                             clip_.slice_eps, clip_.cyl_cen, clip_.cyl_ax, clip_.cyl_r2, clip_.cyl_hh})
        EXPECT_GE(location, 0);
}

TEST_F(ClipLightingDraw, ClippedPointsAreCutAwayOrGhosted) {
    const Pixel untouched{255, 128, 255};
    struct Case {
        const char* what;
        void (*set)(ClipState&);
        glm::vec3 world;
        bool discarded;
        Pixel want;
    } cases[] = {
        {"all off", [](ClipState&) {}, {50, 50, 50}, false, untouched},
        {"inside the crop box", [](ClipState& s) { s.crop_on = s.cut_away = true; }, {0.5f, -0.5f, 0.9f}, false,
         untouched},
        {"outside the crop box", [](ClipState& s) { s.crop_on = s.cut_away = true; }, {1.5f, 0, 0}, true, {}},
        // A thin box turned 45 degrees about z: (0.5, 0.5) lies on its long axis.
        {"inside a turned box",
         [](ClipState& s) {
             s.crop_on = s.cut_away = true;
             s.crop_size = {2.0f, 0.2f, 2.0f};
             s.crop_rotation = glm::mat3(glm::rotate(glm::mat4(1.0f), 0.785398f, glm::vec3(0, 0, 1)));
         },
         {0.5f, 0.5f, 0}, false, untouched},
        {"across a turned box",
         [](ClipState& s) {
             s.crop_on = s.cut_away = true;
             s.crop_size = {2.0f, 0.2f, 2.0f};
             s.crop_rotation = glm::mat3(glm::rotate(glm::mat4(1.0f), 0.785398f, glm::vec3(0, 0, 1)));
         },
         {0.5f, -0.5f, 0}, true, {}},
        // A plane of zero normal is sent as +Y: y > 0 stays, y < 0 goes.
        {"zero normal, kept side",
         [](ClipState& s) {
             s.plane_on = s.cut_away = true;
             s.plane_normal = glm::vec3(0.0f);
         },
         {-1, 1, 0}, false, untouched},
        {"zero normal, cut side",
         [](ClipState& s) {
             s.plane_on = s.cut_away = true;
             s.plane_normal = glm::vec3(0.0f);
         },
         {1, -1, 0}, true, {}},
        {"flipped plane",
         [](ClipState& s) {
             s.plane_on = s.cut_away = s.plane_flipped = true;
             s.plane_offset = 2.0f;
         },
         {0, 3, 0}, true, {}},
        // lum of (1, 0.5, 0.25) is 0.5875.
        {"beyond the slice",
         [](ClipState& s) {
             s.slice_on = true;
             s.slice_normal = {0, 0, 1};
         },
         {0, 0, 1}, false, {108, 108, 128}},
        {"beyond the plane, natural colour",
         [](ClipState& s) {
             s.plane_on = s.plane_natural_color = true;
         },
         {0, -1, 0}, false, {255, 128, 20}},
        {"beyond the plane", [](ClipState& s) { s.plane_on = true; }, {0, -1, 0}, false, {98, 98, 20}},
        {"outside the cylinder",
         [](ClipState& s) {
             s.cylinder_on = true;
             s.cylinder_axis = glm::vec3(0.0f);
         },
         {0.6f, 0, 0}, false, {98, 98, 46}},
        {"inside the cylinder",
         [](ClipState& s) {
             s.cylinder_on = s.cut_away = true;
             s.cylinder_axis = {0, 0, 5};
         },
         {0.3f, 0.3f, 0.45f}, false, untouched},
        {"past the cylinder's end",
         [](ClipState& s) {
             s.cylinder_on = s.cut_away = true;
             s.cylinder_axis = {0, 0, 5};
         },
         {0, 0, 0.55f}, true, {}},
    };
    for (const Case& k : cases) {
        clip_state_ = ClipState{};
        k.set(clip_state_);
        Pixel got = clip(k.world);
        expect_pixel(got, k.discarded ? kClear : k.want, k.what);
    }
}

TEST_F(ClipLightingDraw, InactivePartsKeepTheirUniforms) {
    // A plane that once cut y < 0 away, then switched off while the crop is
    // on: only the crop's uniforms change, and the plane's flag bit is off.
    clip_state_.plane_on = clip_state_.cut_away = true;
    expect_pixel(clip({0, -1, 0}), kClear, "plane on");
    clip_state_.plane_on = false;
    clip_state_.crop_on = true;
    clip_state_.crop_size = glm::vec3(10.0f);
    expect_pixel(clip({0, -1, 0}), {255, 128, 255}, "plane off");
}

TEST_F(ClipLightingDraw, SpotlightSunAndFog) {
    // A spot 5 above the point, aimed down, range 10: full cone, (1 - 0.25)^2.
    lighting_.spot_count = 1;
    lighting_.spot_position[0] = {0, 0, 5};
    lighting_.spot_direction[0] = {0, 0, -1};
    lighting_.spot_color[0] = {0.8f, 0.4f, 0.2f};
    lighting_.spot_parameters[0] = {0.5f, 0.9f, 10.0f, -1.0f};
    expect_pixel(draw(program_, 1, {0, 0, 0}, {}), {115, 57, 29}, "lit by the spot");
    expect_pixel(draw(program_, 1, {20, 0, 0}, {}), {0, 0, 0}, "outside the cone");
    lighting_.spot_count = 9;  // out of range: clamped to the four entries that exist
    expect_pixel(draw(program_, 1, {0, 0, 0}, {}), {115, 57, 29}, "clamped count");
    lighting_.spot_count = 1;

    // No sun map: the fallback is bound and nothing is shadowed.
    expect_pixel(draw(program_, 2, {0, 0, 0}, {}), {255, 255, 255}, "no sun map");

    // A real map whose depth 0 occludes everything, and one of depth 1.
    for (float depth : {0.0f, 1.0f}) {
        GLuint map = 0;
        gl_functions.glGenTextures(1, &map);
        gl_functions.glBindTexture(GL_TEXTURE_2D, map);
        std::vector<float> texels(16, depth);
        gl_functions.glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, 4, 4, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                                  texels.data());
        gl_functions.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl_functions.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl_functions.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        gl_functions.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        lighting_.sun_map = map;
        int want = depth == 0.0f ? 0 : 255;
        expect_pixel(draw(program_, 2, {0, 0, 0}, {}), {want, want, want}, "sun map of depth " + std::to_string(depth));
        lighting_.sun_map = 0;
        gl_functions.glDeleteTextures(1, &map);
    }

    // Fog of density 0.5 two units from the eye: exp(-1) of the colour remains.
    lighting_.fog_density = 0.5f;
    lighting_.camera = {0, 0, 0};
    lighting_.fog_color = {0, 0, 0};
    expect_pixel(draw(program_, 3, {0, 2, 0}, {1, 1, 1}), {94, 94, 94}, "fog");
}

TEST_F(ClipLightingDraw, ARecycledProgramIdGetsItsOwnLocations) {
    // A first program that uses other uniforms of the block, bound (so its
    // locations are cached) and deleted.
    const char* other_body = R"(
uniform float u_first_only[7];
out vec4 frag;
void main() { frag = vec4(light_fog(vec3(u_first_only[3]), vec3(u_lwet)), 1.0); }
)";
    GLuint first = link_lighting_program("first", kVertex, std::string("#version 430\n") + kLightingBlockGlsl + other_body);
    ASSERT_NE(first, 0u);
    gl_functions.glUseProgram(first);
    bind_lighting_uniforms(first, lighting_);
    GLuint first_id = first;
    EXPECT_TRUE(lighting_uniforms_cached(first_id));
    delete_lighting_program(first);
    EXPECT_EQ(first, 0u);
    EXPECT_FALSE(lighting_uniforms_cached(first_id));

    // Drivers may hand the id to the next program (Mesa usually does not, so
    // the dropped entry above is what this test pins); it must light correctly.
    GLuint second = link_lighting_program("second", kVertex, fragment_source());
    ASSERT_NE(second, 0u);
    lighting_.spot_count = 1;
    lighting_.spot_position[0] = {0, 0, 5};
    lighting_.spot_direction[0] = {0, 0, -1};
    lighting_.spot_color[0] = {0.8f, 0.4f, 0.2f};
    lighting_.spot_parameters[0] = {0.5f, 0.9f, 10.0f, -1.0f};
    expect_pixel(draw(second, 1, {0, 0, 0}, {}), {115, 57, 29}, "second program");
    delete_lighting_program(second);
}

TEST_F(ClipLightingDraw, BrokenSourcesAreReportedAndGiveNoProgram) {
    testing::internal::CaptureStdout();
    GLuint broken = link_lighting_program("ground", kVertex, "#version 430\nvoid main() { this is not glsl }\n");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(broken, 0u);
    EXPECT_NE(out.find("[lighting] ground shader: "), std::string::npos) << out;

    // Both stages compile but the interface does not link.
    testing::internal::CaptureStdout();
    GLuint unlinked = link_lighting_program(
        "ssao", "#version 430\nout vec3 v_a;\nvoid main() { v_a = vec3(1.0); gl_Position = vec4(0.0); }\n",
        "#version 430\nin vec4 v_a;\nout vec4 frag;\nvoid main() { frag = v_a; }\n");
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(unlinked, 0u);
    EXPECT_NE(out.find("[lighting] ssao link: "), std::string::npos) << out;
}
