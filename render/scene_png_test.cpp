// A small scene written as a PNG into the build's test output folder, for a
// person to look at: a ball of coloured splats beside a selected cube on
// the ground, lit by the sun with its shadow on the catcher, under the
// studio sky. The pixel checks here only guard that the picture has its
// parts; the picture itself is meant to be looked at.

#include <chrono>
#include <filesystem>
#include <thread>

#include <glm/gtc/matrix_transform.hpp>
#include <stb_image_write.h>

#define FRAME_TEST_WIDTH 480
#define FRAME_TEST_HEIGHT 300
#include "render/scene_test_fixture.h"
#include "render/section_pass.h"

namespace {

class ScenePicture : public SceneFrameTest {
protected:
    void TearDown() override {
        scene_pass_inputs.sky_name.clear();
        section_pass_inputs = SectionPassInputs{};
        SceneFrameTest::TearDown();
    }
    // The last frame as <test output>/<name>, opaque; the frame is read
    // bottom row first, PNG rows go top first.
    void write_frame_png(const std::string& name) {
        const std::filesystem::path file = std::filesystem::path(KORVAN_TEST_OUTPUT_DIR) / name;
        std::filesystem::create_directories(file.parent_path());
        const int stride = kWidth * 4;
        std::vector<uint8_t> rows(pixels_.size());
        for (int y = 0; y < kHeight; ++y)
            std::copy_n(pixels_.data() + size_t(kHeight - 1 - y) * size_t(stride), size_t(stride),
                        rows.data() + size_t(y) * size_t(stride));
        for (size_t i = 3; i < rows.size(); i += 4) rows[i] = 255;
        ASSERT_NE(stbi_write_png(file.c_str(), kWidth, kHeight, 4, rows.data(), stride), 0) << file;
        EXPECT_GT(std::filesystem::file_size(file), 1000u);
    }
};

// Splats on a sphere shell and inside it, coloured by direction.
std::vector<SplatRecord> splat_ball(glm::vec3 centre, float radius) {
    std::vector<SplatRecord> out;
    const int rings = 14, per_ring = 28;
    for (int i = 0; i <= rings; ++i) {
        const float theta = 3.14159265f * float(i) / float(rings);
        for (int j = 0; j < per_ring; ++j) {
            const float phi = 6.2831853f * float(j) / float(per_ring);
            const glm::vec3 n(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
            SplatRecord s;
            s.position = centre + n * radius;
            s.scale = glm::vec3(radius * 0.12f);
            s.opacity = 0.95f;
            const glm::vec3 colour = 0.5f + 0.45f * n;
            s.color = (colour - 0.5f) / 0.2820948f;
            out.push_back(s);
        }
    }
    return out;
}

TEST_F(ScenePicture, WritesASmallLitSceneAsPng) {
    graphics_level = 0;
    scene_pass_inputs.sky_name = "proc:studio";
    lighting_inputs.elevation = 35.0f;
    lighting_inputs.azimuth = 120.0f;
    lighting_inputs.groundStrength = 0.7f;
    set_scene_splats(splat_ball({1.4f, 0.3f, 0.45f}, 0.45f));
    add_model(make_cube_model({.color = {0.75f, 0.78f, 0.82f, 1.0f}}),
              glm::translate(glm::mat4(1.0f), glm::vec3(-0.4f, 0.0f, 0.5f)));
    add_model(make_floor_model({.color = {0.55f, 0.5f, 0.45f, 1.0f}}),
              glm::translate(glm::mat4(1.0f), glm::vec3(0.3f, 0.0f, 0.0f)) *
                  glm::scale(glm::mat4(1.0f), glm::vec3(2.2f, 1.6f, 1.0f)));
    selection = ItemRef{ItemKind::model, 0, -1, item_stamp};
    scene_highlight = {1, {1.0f, 0.55f, 0.12f}};
    look_from({0.9f, -4.2f, 2.6f}, {0.4f, 0.0f, 0.3f});
    draw_frame();
    draw_frame();  // the second frame shows the finished splat sort

    write_frame_png("scene_frame.png");

    EXPECT_TRUE(scene_pass_stats.outline_drawn);
    EXPECT_NE(frame_lighting.sun_map, 0u);
    EXPECT_EQ(lighting_frame.ground_on, 1);
    const glm::vec2 ball = world_to_screen(main_camera, {1.4f, 0.3f, 0.45f}, kWidth, kHeight);
    const Rgba b = at(int(ball.x), kHeight - 1 - int(ball.y));
    EXPECT_FALSE(std::abs(b.r - b.g) < 6 && std::abs(b.g - b.b) < 6) << "the splat ball is coloured";
    graphics_level = 1;
}

}  // namespace

#include <future>

#include "import/splat_ply.h"
#include "import/splat_scan_frame.h"

namespace {

TEST_F(ScenePicture, WritesTheBackdropWithTheShippedSampleAsPng) {
    backdrop_inputs.wanted = true;
    backdrop_inputs.sample_folder = KORVAN_SAMPLE_FOLDER;
    double now = 10.0;
    backdrop_inputs.clock = [&] { return now; };
    backdrop_inputs.start_sample_load = [](const std::string& path) {
        return std::async(std::launch::async, [path] {
            // Stored +Y up as splat scans are; the backdrop orbits Z up.
            SplatSet sample = load_splat_ply(path);
            turn_splat_scan_to_z_up(sample);
            SplatSet mirrored = sample;
            for (SplatRecord& r : mirrored.splats) {
                r.position.z = -r.position.z;
                r.rotation.x = -r.rotation.x;
                r.rotation.y = -r.rotation.y;
            }
            return std::pair{std::move(sample), std::move(mirrored)};
        });
    };
    for (int i = 0; i < 200 && !backdrop_splat_renderers[0]; ++i) {
        now += 0.05;
        draw_frame();
        if (!backdrop_splat_renderers[0]) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(backdrop_splat_renderers[0], nullptr) << "the shipped sample loads";
    backdrop_splat_renderers[0]->synchronous_sort = true;
    backdrop_splat_renderers[1]->synchronous_sort = true;
    for (int i = 0; i < 30; ++i) {
        now += 0.1;
        draw_frame();
    }
    EXPECT_TRUE(backdrop_settled());

    write_frame_png("backdrop.png");
}

// The section caps: a grey cube cut by the section shows the cap colour
// where the view looks into it through the cut, and nothing where it does
// not. The planes and caps are what the section tool hands over.
const Rgba kCap{217, 77, 56, 255};  // (0.85, 0.30, 0.22)

glm::vec2 pixel_of(const glm::vec3& p, int w, int h) {
    const glm::vec2 s = world_to_screen(main_camera, p, w, h);
    return {s.x, float(h - 1) - s.y};  // rows from the bottom
}

std::vector<glm::vec3> quad(const glm::vec3& c, const glm::vec3& a, const glm::vec3& b) {
    return {c - a - b, c + a - b, c + a + b, c - a - b, c + a + b, c - a + b};
}

TEST_F(ScenePicture, APlaneSectionCapsTheCutCubeInTheCapColour) {
    add_model(make_cube_model({.color = {0.6f, 0.6f, 0.6f, 1.0f}}));
    look_from({0.6f, -4.0f, 1.0f}, {0.0f, 0.0f, 0.0f});
    // Keeps y >= 0: the camera looks at the cut face y = 0.
    SectionClipInputs& section = scene_pass_inputs.clip_tools.section;
    section.on = true;
    section.normal = glm::vec3(0, 1, 0);
    section.d = 0.0f;
    section_pass_inputs.caps = true;
    section_pass_inputs.planes = {glm::vec4(0, 1, 0, 0)};
    section_pass_inputs.cap_triangles = quad(glm::vec3(0.0f), glm::vec3(4, 0, 0), glm::vec3(0, 0, 4));
    sync_clip_state(kWidth, kHeight);
    draw_frame();
    write_frame_png("section_plane_caps.png");
    EXPECT_EQ(section_pass_stats.caps_drawn, 1u);
    const glm::vec2 centre = pixel_of(glm::vec3(0.0f), kWidth, kHeight);
    expect_rgb(at(int(centre.x), int(centre.y)), kCap, 3, "the middle of the cut face");
    const glm::vec2 beside = pixel_of(glm::vec3(1.5f, 0.0f, 0.0f), kWidth, kHeight);
    const Rgba b = at(int(beside.x), int(beside.y));
    EXPECT_FALSE(std::abs(b.r - kCap.r) < 20 && std::abs(b.g - kCap.g) < 20) << "no cap beside the cube";

    // Caps off: the inside of the cube is open to view, not capped.
    section_pass_inputs.caps = false;
    draw_frame();
    const Rgba open = at(int(centre.x), int(centre.y));
    EXPECT_FALSE(std::abs(open.r - kCap.r) < 20 && std::abs(open.g - kCap.g) < 20);
}

TEST_F(ScenePicture, ABoxSectionCapsEachCutFace) {
    add_model(make_cube_model({.color = {0.6f, 0.6f, 0.6f, 1.0f}}));
    look_from({-2.4f, -3.2f, 2.6f}, {0.0f, 0.0f, 0.0f});
    // The box [-0.3, 0.3]^3 keeps the inside of the cube; its three faces
    // towards the camera (x = -0.3, y = -0.3, z = 0.3) are cut faces.
    SectionClipInputs& section = scene_pass_inputs.clip_tools.section;
    section.on = true;
    section.mode = 1;
    section.box_centre = glm::vec3(0.0f);
    section.box_size = glm::vec3(0.6f);
    const float h = 0.3f;
    for (int i = 0; i < 3; ++i) {
        glm::vec3 a(0.0f), u(0.0f), v(0.0f);
        a[i] = 1.0f;
        u[(i + 1) % 3] = h;
        v[(i + 2) % 3] = h;
        section_pass_inputs.planes.push_back(glm::vec4(-a, -h));  // the face at +h
        section_pass_inputs.planes.push_back(glm::vec4(a, -h));   // the face at -h
        for (float s : {1.0f, -1.0f}) {
            const std::vector<glm::vec3> q = quad(s * h * a, u, v);
            section_pass_inputs.cap_triangles.insert(section_pass_inputs.cap_triangles.end(), q.begin(), q.end());
        }
    }
    section_pass_inputs.caps = true;
    sync_clip_state(kWidth, kHeight);
    draw_frame();
    write_frame_png("section_box_caps.png");
    EXPECT_EQ(section_pass_stats.caps_drawn, 6u);
    for (const glm::vec3& face : {glm::vec3(-h, 0, 0), glm::vec3(0, -h, 0), glm::vec3(0, 0, h)}) {
        const glm::vec2 p = pixel_of(face, kWidth, kHeight);
        expect_rgb(at(int(p.x), int(p.y)), kCap, 3, "a cut face of the box");
    }
}

}  // namespace
