// Skies and textures from the media library in whole frames drawn in a
// hidden window: the images go through the library's loader and upload, and
// the frame is read back.

#include <chrono>
#include <filesystem>
#include <thread>

#include <stb_image_write.h>

#include "media/media_library.h"
#include "media/model_textures.h"
#include "media/sky.h"
#include "render/scene_test_fixture.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

void write_rgb_png(const fs::path& path, int w, int h, const std::function<glm::ivec3(int, int)>& colour) {
    fs::create_directories(path.parent_path());
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const glm::ivec3 c = colour(x, y);
            uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
            p[0] = uint8_t(c.r);
            p[1] = uint8_t(c.g);
            p[2] = uint8_t(c.b);
        }
    ASSERT_TRUE(stbi_write_png(path.string().c_str(), w, h, 3, px.data(), w * 3));
}

class MediaFrame : public SceneFrameTest {
protected:
    TempDir folder{"korvan-media-frame-"};
    void SetUp() override {
        SceneFrameTest::SetUp();
        if (IsSkipped()) return;
        // Texture: pure green. Panorama: a green band around the centre
        // column, red elsewhere, blue top and bottom rows (the image repeats
        // vertically, so the zenith blends the two).
        write_rgb_png(folder.path / "builtin/textures/green.png", 16, 16, [](int, int) { return glm::ivec3(0, 255, 0); });
        write_rgb_png(folder.path / "builtin/skies/bands.png", 64, 32, [](int x, int y) {
            if (y < 2 || y >= 30) return glm::ivec3(0, 0, 255);
            return x >= 24 && x < 40 ? glm::ivec3(0, 255, 0) : glm::ivec3(255, 0, 0);
        });
        folder.write("builtin/media.json", R"({"skies": [{"file": "skies/bands.png"}],
                                               "textures": [{"file": "textures/green.png", "tile": 0.5}]})");
        scan_media_library(media_library, (folder.path / "builtin").string(), (folder.path / "user").string());
        sky_name.clear();
        sky_rotation = 0.0f;
        sky_brightness = 1.0f;
        lighting_inputs.sun = false;  // headlight shading: an untextured cube is plain grey
    }
    void TearDown() override {
        shutdown_media_library(media_library);
        {
            // The program's library is shut down once per run; these tests
            // start it afresh.
            std::lock_guard<std::mutex> guard(media_library.lock);
            media_library.stop = false;
            media_library.queue.clear();
            media_library.done.clear();
            media_library.finished_count = 0;
        }
        media_library.skies.clear();
        media_library.textures.clear();
        sky_name.clear();
        SceneFrameTest::TearDown();
    }
    // One frame as the frame loop feeds it: the sky inputs and the texture hook.
    void frame() {
        fill_sky_inputs(scene_pass_inputs);
        mesh_pass_inputs.build_model_texture_set = build_model_texture_set;
        draw_frame();
    }
    // Frames until the loader has decoded everything asked for and the
    // uploads are in (at most 20 s on a loaded machine).
    void frame_until_loaded(uint32_t images) {
        frame();
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard<std::mutex> guard(media_library.lock);
                if (media_library.finished_count >= images) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        upload_loaded_textures();
        frame();
    }
};

}  // namespace

TEST_F(MediaFrame, TheDefaultSkyWithCadOnlyIsDarkGreyAndWhiteIsWhite) {
    add_model(make_cube_model());
    frame();
    expect_rgb(at(0, 0), {26, 26, 26, 255}, 1, "Default with CAD only");
    expect_rgb(at(kWidth - 1, kHeight - 1), {26, 26, 26, 255}, 1, "Default with CAD only");
    set_sky_name("proc:white");
    frame();
    expect_rgb(at(0, 0), {255, 255, 255, 255}, 0, "White");
    expect_rgb(at(kWidth - 1, kHeight - 1), {255, 255, 255, 255}, 0, "White");
}

TEST_F(MediaFrame, ATexturedCubeFaceShowsTheTextureNotThePartsColour) {
    look_from({0.0f, -4.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
    add_model(make_cube_model());
    frame();
    const Rgba plain = at(kWidth / 2, kHeight / 2);
    EXPECT_NEAR(plain.r, plain.g, 6) << "the cube's own grey";
    ASSERT_GT(plain.r, 60);

    assign_texture(0, -2, media_library.textures[0]);
    frame();
    const Rgba loading = at(kWidth / 2, kHeight / 2);
    EXPECT_NEAR(loading.g, plain.g, 3) << "untextured while the image loads";
    frame_until_loaded(1);
    const Rgba textured = at(kWidth / 2, kHeight / 2);
    EXPECT_GT(textured.g, 100);
    EXPECT_LT(textured.r, 20);
    EXPECT_LT(textured.b, 20);
    expect_rgb(at(0, 0), {26, 26, 26, 255}, 1, "the background is untouched");
}

TEST_F(MediaFrame, APanoramaSeenAlongPlusYShowsTheImagesCentreColumn) {
    look_from({0.0f, -4.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
    sky_name = media_library.skies[0].id;
    frame();
    expect_rgb(at(kWidth / 2, kHeight / 2), {26, 26, 26, 255}, 1, "the plain background while it loads");
    frame_until_loaded(1);
    expect_rgb(at(kWidth / 2, kHeight / 2), {0, 255, 0, 255}, 8, "centre column ahead along +Y");
    // Turned half a turn, the red outside of the band faces +Y.
    sky_rotation = 180.0f;
    frame();
    expect_rgb(at(kWidth / 2, kHeight / 2), {255, 0, 0, 255}, 8, "rotated by 180 degrees");
    // Straight up: the top row.
    sky_rotation = 0.0f;
    main_camera.eye = {0, 0, 0};
    main_camera.target = {0, 0, 4};
    main_camera.direction = {0, 0, 1};
    main_camera.up = {0, 1, 0};
    frame();
    const Rgba up = at(kWidth / 2, kHeight / 2);
    EXPECT_GT(up.b, 200) << "zenith";
    EXPECT_LT(up.r, 60);
}
