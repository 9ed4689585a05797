// Frame (F) and Home in a real korvan window under Xvfb, read back from the
// screen: Home shows the whole scene from above and outside, upright, and F
// fits the selected item in the view, on a real survey tile a kilometre
// wide, a CAD cube and a splat ball whose top half is red and bottom half
// blue (so that a view from below shows blue).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "import/splat_writers.h"
#include "tests/support/cube_parts_gltf.h"
#include "tests/support/desktop_run.h"
#include "tests/support/korvan_window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_pixels.h"
#include "tests/support/x11_windows.h"
#include "tests/support/xdotool.h"
#include "tests/support/xwindow.h"

namespace {

const std::string korvan = KORVAN_EXE;

// Where the scene is drawn, against the background at the view's bottom
// right corner (the toolbar, the logo and the panels lie elsewhere).
struct Coverage {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    int pixels = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

Coverage scene_coverage(const XWindowImage& image) {
    const uint32_t bg = image.pixel(image.width - 300, image.height - 40);
    Coverage c;
    for (int y = 40; y < image.height - 40; ++y)
        for (int x = 60; x < image.width - 20; ++x) {
            const uint32_t p = image.pixel(x, y);
            if (std::abs(red(p) - red(bg)) + std::abs(green(p) - green(bg)) + std::abs(blue(p) - blue(bg)) < 60) continue;
            ++c.pixels;
            c.x0 = std::min(c.x0, x);
            c.y0 = std::min(c.y0, y);
            c.x1 = std::max(c.x1, x);
            c.y1 = std::max(c.y1, y);
        }
    return c;
}

bool reddish(uint32_t p) { return red(p) > 90 && red(p) > blue(p) + 50; }
bool bluish(uint32_t p) { return blue(p) > 90 && blue(p) > red(p) + 50; }

// Waits until the view shows what holds, for a drawn frame or two after a key.
bool wait_for_view(unsigned long w, const std::function<bool(const XWindowImage&)>& holds, XWindowImage& image) {
    return wait_until([&] {
        image = capture_window(w);
        return image.width > 0 && holds(image);
    }, 20);
}

// A view where the scene fills a good part of the window and all of it is
// in the picture: its box spans more than a third of the view either way,
// and it keeps off at least one pair of opposite edges.
bool fills_view(const XWindowImage& image) {
    const Coverage c = scene_coverage(image);
    if (c.pixels < 2000) return false;
    const bool wide = c.width() > image.width / 3 || c.height() > image.height / 3;
    const bool whole = (c.x0 > 62 && c.x1 < image.width - 22) || (c.y0 > 42 && c.y1 < image.height - 42);
    return wide && whole;
}

struct FramingRun {
    TempDir data;
    XDisplay x;
    std::unique_ptr<DesktopRun> run;
    unsigned long w = 0;
    void start(const std::string& file, const std::string& title_text) {
        run = std::make_unique<DesktopRun>(
            std::vector<std::string>{korvan, file},
            EnvChanges{{"LOCALAPPDATA", data.path.string()}, {"SDL_AUDIODRIVER", std::string("dummy")}});
        w = wait_for_titled_window(x, run->pid(), title_text, 90);
        if (w) wait_for_still_window(w, 60);  // the camera has framed the file
    }
    // A turn and a zoom that lose the scene: the camera looks elsewhere.
    void lose_the_scene() {
        move_pointer(w, 900, 400);
        for (int i = 0; i < 12; ++i) xdo({"click", "5"});  // wheel down: zoom out
        xdo({"mousedown", "3"});
        move_pointer(w, 1200, 150);
        xdo({"mouseup", "3"});
        pause_frames(w);
    }
};

}  // namespace

TEST(KorvanFraming, HomeAndFrameShowTheWholeSurveyTileFromAbove) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    FramingRun k;
    ASSERT_TRUE(k.x.ok());
    // A real survey tile about a kilometre wide, in a projected system.
    std::error_code ec;
    const std::string tile = std::filesystem::weakly_canonical(std::string(KORVAN_TESTDATA) + "/las/1815.las", ec).string();
    if (!std::filesystem::exists(tile)) GTEST_SKIP() << "no " << tile;
    k.start(tile, " splats");
    ASSERT_NE(k.w, 0u);
    k.lose_the_scene();
    xdo({"key", "Home"});
    XWindowImage home;
    ASSERT_TRUE(wait_for_view(k.w, fills_view, home)) << "Home lost the tile: " << scene_coverage(home).pixels;
    // Select the tile with a click on it and frame it.
    const Coverage c = scene_coverage(home);
    click_at(k.w, (c.x0 + c.x1) / 2, (c.y0 + c.y1) / 2);
    k.lose_the_scene();
    move_pointer(k.w, 700, 790);
    xdo({"key", "f"});
    pause_frames(k.w);
    xdo({"key", "Escape"});  // deselects: the Inspector makes room, the camera stays
    XWindowImage framed;
    EXPECT_TRUE(wait_for_view(k.w, fills_view, framed)) << "F lost the tile: " << scene_coverage(framed).pixels;
}

TEST(KorvanFraming, HomeShowsTheCadModelLargeAndTheSplatBallFromAbove) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    {
        FramingRun k;
        ASSERT_TRUE(k.x.ok());
        k.start(write_cube_parts_gltf(k.data.path.string(), "cube", {{"SHAFT"}}), "1 mesh");
        ASSERT_NE(k.w, 0u);
        k.lose_the_scene();
        xdo({"key", "Home"});
        XWindowImage home;
        EXPECT_TRUE(wait_for_view(k.w, fills_view, home)) << "Home shows the model as a dot: "
                                                          << scene_coverage(home).pixels;
    }
    {
        // A ball of splats 2 m across: red above its equator, blue below.
        FramingRun k;
        ASSERT_TRUE(k.x.ok());
        SplatSet ball;
        for (int i = 0; i < 3000; ++i) {
            const float z = 1.0f - 2.0f * (float(i) + 0.5f) / 3000.0f;
            const float r = std::sqrt(1.0f - z * z), a = 2.39996f * float(i);
            SplatRecord s;
            s.position = glm::vec3(r * std::cos(a), r * std::sin(a), z);
            s.scale = glm::vec3(0.06f);
            s.opacity = 0.95f;
            s.color = z > 0.0f ? glm::vec3(1.7f, -1.5f, -1.5f) : glm::vec3(-1.5f, -1.5f, 1.7f);
            ball.splats.push_back(s);
        }
        const std::string path = k.data.file("ball.ply");
        ASSERT_EQ(save_ply(path, ball, PointMask{}, glm::dvec3(0.0)), 3000);
        k.start(path, "3000 splats");
        ASSERT_NE(k.w, 0u);
        k.lose_the_scene();
        xdo({"key", "Home"});
        XWindowImage home;
        const auto from_above = [](const XWindowImage& image) {
            return fills_view(image) && count_pixels(image, whole(image), reddish) >
                                            2 * count_pixels(image, whole(image), bluish);
        };
        EXPECT_TRUE(wait_for_view(k.w, from_above, home))
            << "red " << count_pixels(home, whole(home), reddish) << ", blue " << count_pixels(home, whole(home), bluish)
            << ", drawn " << scene_coverage(home).pixels;
    }
}
