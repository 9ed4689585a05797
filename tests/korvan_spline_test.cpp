// The Spline tool in a real korvan window under Xvfb, driven with the real
// pointer and keyboard (xdotool), in one run: the toolbar's Spline button
// opens the tool, "Draw new" and three clicks on the cube's top face draw a
// smooth spline whose path (in the highlight colour) and control-point
// crosses are drawn over the model, "+ Pipe" adds the generated pipe as a
// second model (the title counts it, its bluish grey shows on the cube),
// and the Video tool's still shows the pipe but nothing of the path, which
// the live view still draws.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <glm/glm.hpp>
#include <gtest/gtest.h>

#include "tests/support/cube_parts_gltf.h"
#include "tests/support/desktop_run.h"
#include "tests/support/korvan_window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_pixels.h"
#include "tests/support/x11_windows.h"
#include "tests/support/xdotool.h"
#include "tests/support/xwindow.h"

namespace fs = std::filesystem;

namespace {

const std::string korvan = KORVAN_EXE;

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

bool near_colour(uint32_t p, int r, int g, int b, int tolerance) {
    return std::abs(red(p) - r) + std::abs(green(p) - g) + std::abs(blue(p) - b) <= tolerance;
}

// The edited spline's path: the highlight colour.
bool edited_path_colour(uint32_t p) { return near_colour(p, 95, 179, 196, 40); }
// Any other visible spline's path (the tool closed): light cyan.
bool path_colour(uint32_t p) { return near_colour(p, 87, 215, 250, 40); }
// The pipe's default colour, shaded: a grey with more blue than red, where
// the cube's grey is neutral.
bool pipe_colour(uint32_t p) { return red(p) > 110 && blue(p) - red(p) >= 9 && blue(p) - red(p) <= 25; }

bool near_white(uint32_t p) { return std::min({red(p), green(p), blue(p)}) >= 235; }

// Near-white pixels within the radius (a square) of a point: a control
// point's cross.
int white_pixels_near(const XWindowImage& image, glm::vec2 at, float radius) {
    const int r = int(radius);
    return count_pixels(image, PixelBox{int(at.x) - r, int(at.y) - r, int(at.x) + r + 1, int(at.y) + r + 1},
                        near_white);
}

}  // namespace

TEST(KorvanSpline, ThreeClicksDrawAPathWhosePipeIsAModelAndTheStillShowsNoPath) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    XDisplay x;
    ASSERT_TRUE(x.ok());
    TempDir data;
    const std::string model = write_cube_parts_gltf(data.path.string(), "cube", {{"SHAFT"}});
    const fs::path still = data.path / "still.png";
    DesktopRun run({korvan, model}, {{"LOCALAPPDATA", data.path.string()}, {"KORVAN_DIALOG_ANSWERS", still.string()},
                                     {"SDL_AUDIODRIVER", "dummy"}});
    const unsigned long w = wait_for_titled_window(x, run.pid(), "1 mesh", 60);
    ASSERT_NE(w, 0u) << "no window showing the model";
    ASSERT_TRUE(wait_for_still_window(w, 60)) << "the camera never came to rest";  // framed the model
    const auto click = [&](glm::vec2 p) { click_at(w, int(p.x), int(p.y)); };
    // Off the panels and the model, so that no tooltip or hover outline shows.
    const auto rest = [&] { move_pointer(w, 1200, 700); };

    const XWindowImage before = capture_window(w);
    ASSERT_GT(before.width, 800);
    ASSERT_GT(before.height, 600);
    const float width = float(before.width), height = float(before.height);
    // Three points on the cube's top face, which the import frames large
    // at the top of the view.
    const glm::vec2 points[3] = {{0.39f * width, 0.31f * height}, {0.51f * width, 0.40f * height},
                                 {0.625f * width, 0.31f * height}};
    for (const glm::vec2& p : points)
        ASSERT_GT(green(before.pixel(int(p.x), int(p.y))), 100) << "no model under " << p.x << ", " << p.y;
    const PixelBox path_box = {int(points[0].x) - 20, int(points[0].y) - 20, int(points[2].x) + 20, int(points[1].y) + 40};
    EXPECT_LT(count_pixels(before, path_box, edited_path_colour), 5);
    EXPECT_LT(count_pixels(before, path_box, pipe_colour), 20);

    // The toolbar's Spline button (its eighth, under the Open button, at
    // the ui scale of the test display), then "Draw new" in its panel.
    click({29.0f, 239.0f});
    click({215.0f, 48.0f});
    for (const glm::vec2& p : points) click(p);
    rest();
    xdo({"key", "Return"});  // ends the drawing
    XWindowImage drawn;
    EXPECT_TRUE(wait_for_pixels(w, path_box, edited_path_colour, 150, drawn))
        << "no path drawn: " << count_pixels(drawn, path_box, edited_path_colour);
    for (const glm::vec2& p : points) {
        EXPECT_GT(white_pixels_near(drawn, p, 8.0f), 6) << "no control point's cross at " << p.x << ", " << p.y;
        EXPECT_LT(white_pixels_near(before, p, 8.0f), 2);
    }

    // "+ Pipe", the last row of the panel below the new spline's editor.
    click({216.0f, 344.0f});
    rest();
    EXPECT_TRUE(wait_until([&] { return contains(window_title(w), "2 meshes"); }, 20)) << window_title(w);
    XWindowImage piped;
    EXPECT_TRUE(wait_for_pixels(w, path_box, pipe_colour, 1500, piped))
        << "no pipe drawn: " << count_pixels(piped, path_box, pipe_colour);

    // The Advanced button opens its last tab (closing the Spline tool); its
    // Video tab; "2x supersample" off to keep the still small; "Save still".
    click({29.0f, 389.0f});
    click({339.0f, 31.0f});
    rest();
    XWindowImage live;
    // With the tool closed the path is still drawn in the view, over the pipe.
    EXPECT_TRUE(wait_for_pixels(w, path_box, path_colour, 150, live))
        << "no path in the live view: " << count_pixels(live, path_box, path_colour);
    click({173.0f, 281.0f});
    click({118.0f, 379.0f});
    rest();
    ASSERT_TRUE(wait_until([&] { return fs::exists(still) && fs::file_size(still) > 0; }, 60)) << "no still written";
    pause_ms(500);  // the writer has closed the file

    const XWindowImage picture = read_png_image(still.string());
    ASSERT_GT(picture.width, 0) << "the still is no PNG";
    const int pipe = count_pixels(picture, whole(picture), pipe_colour);
    const int path = count_pixels(picture, whole(picture), path_colour);
    const int edited = count_pixels(picture, whole(picture), edited_path_colour);
    EXPECT_GT(pipe, 3000) << "the pipe is real CAD: the still shows it";
    EXPECT_LE(path, 2) << "the still shows the spline's path";
    EXPECT_LE(edited, 2) << "the still shows the spline's path";
}
