// The Calibrate tool in a real korvan window under Xvfb, driven with the
// real pointer and keyboard (xdotool), in one run on a flat square scan seen
// from above: two clicks on the scan make a known-distance pair whose line,
// end markers and "D1: ... u -> ... m" label are drawn over the view; Delete
// takes point B back and a new click sets it again; the panel's "Clear All"
// removes the pair. The Gravity Plane tool's "Browse JSON..." loads a plane
// (scripted dialog answers) that the view draws as a grid larger than the
// scan, "Show Camera Poses" adds the cameras' path and their up and right
// ticks, a broken file given to "Replace JSON..." says "Failed to parse
// JSON" and keeps the plane drawn, and the Video tool's still shows the
// plane and the poses over the scan, as the live view does.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <glm/glm.hpp>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "import/splat_writers.h"
#include "tests/support/desktop_run.h"
#include "tests/support/korvan_window.h"
#include "tests/support/splat_grid.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_pixels.h"
#include "tests/support/x11_windows.h"
#include "tests/support/xdotool.h"
#include "tests/support/xwindow.h"

namespace fs = std::filesystem;

namespace {

const std::string korvan = KORVAN_EXE;

// The markers' and labels' green (60, 255, 60).
bool marker_green(uint32_t p) { return green(p) > 200 && red(p) < 130 && blue(p) < 130; }
// The label's black backing over the grey scan.
bool label_black(uint32_t p) { return std::max({red(p), green(p), blue(p)}) < 45; }
// The rings round the picked points: white.
bool ring_white(uint32_t p) { return std::min({red(p), green(p), blue(p)}) >= 170; }
// The gravity plane's grid: a green (0.2, 0.9, 0.3) at 45 %, over the black
// background or the grey scan; its up ticks are of the same green.
bool plane_green(uint32_t p) { return green(p) > 80 && green(p) > red(p) + 50 && green(p) > blue(p) + 45; }
// The cameras' path (1.0, 0.8, 0.2) at 60 % and their right ticks
// (1.0, 0.3, 0.3) at 50 %.
bool path_yellow(uint32_t p) {
    return red(p) > 140 && green(p) > 110 && red(p) > blue(p) + 80 && green(p) > blue(p) + 50;
}
bool right_red(uint32_t p) {
    return red(p) > 110 && red(p) > green(p) + 60 && red(p) > blue(p) + 60 && std::abs(green(p) - blue(p)) < 25;
}
// "Failed to parse JSON": (1.0, 0.4, 0.4) text.
bool failure_red(uint32_t p) { return red(p) > 200 && green(p) > 60 && green(p) < 150 && std::abs(green(p) - blue(p)) < 30; }

PixelBox around(glm::vec2 p, int r) {
    return PixelBox{int(p.x) - r, int(p.y) - r, int(p.x) + r + 1, int(p.y) + r + 1};
}

// The window's picture into the build's test output folder, for a person.
void write_shot(const XWindowImage& image, const std::string& name) {
    const fs::path file = fs::path(KORVAN_TEST_OUTPUT_DIR) / name;
    fs::create_directories(file.parent_path());
    std::vector<uint8_t> rgb;
    rgb.reserve(image.pixels.size() * 3);
    for (uint32_t p : image.pixels) {
        rgb.push_back(uint8_t(red(p)));
        rgb.push_back(uint8_t(green(p)));
        rgb.push_back(uint8_t(blue(p)));
    }
    stbi_write_png(file.c_str(), image.width, image.height, 3, rgb.data(), image.width * 3);
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace

TEST(KorvanGeoref, CalibrateLabelsPanelClicksAndTheGravityPlaneWithItsPoses) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    XDisplay x;
    ASSERT_TRUE(x.ok());
    TempDir data;
    // 20 x 20 grey splats 0.1 apart in z = 0 round the origin, the camera
    // framing them from above.
    const fs::path scan = data.path / "scan.ply";
    SplatSet grid = splat_grid(20, 0.1f, glm::vec3(-0.5f));
    for (SplatRecord& r : grid.splats) r.position -= glm::vec3(0.95f, 0.95f, 0.0f);
    ASSERT_EQ(save_ply(scan.string(), grid, PointMask{}, glm::dvec3(0.0)), 400);
    // A level plane through the origin (a camera-pose file's plane point) and
    // three cameras 0.3 above it, looking down with +Y up and +X right.
    const fs::path plane = data.path / "orientation.json";
    write_text(plane, R"({"tilt_pose": {"seabed_normal": [0, 0, 1], "num_cameras_used": 3},
      "camera_poses": {"camera_centers": [[-0.75, -0.75, 0.3], [0.05, 0.65, 0.3], [0.85, -0.75, 0.3]],
        "up_vectors": [[0, 1, 0], [0, 1, 0], [0, 1, 0]], "right_vectors": [[1, 0, 0], [1, 0, 0], [1, 0, 0]]}})");
    // Broken after the normal: an up vector of two numbers.
    const fs::path broken = data.path / "broken.json";
    write_text(broken, R"({"tilt_pose": {"seabed_normal": [1, 0, 0]},
      "camera_poses": {"camera_centers": [[0, 0, 0]], "up_vectors": [[0, 1]]}})");
    const fs::path still = data.path / "still.png";
    DesktopRun run({korvan, scan.string()},
                   {{"LOCALAPPDATA", data.path.string()},
                    {"KORVAN_DIALOG_ANSWERS", plane.string() + "\n" + broken.string() + "\n" + still.string()},
                    {"SDL_AUDIODRIVER", "dummy"}});
    const unsigned long w = wait_for_titled_window(x, run.pid(), "400 splats", 60);
    ASSERT_NE(w, 0u) << "no window showing the scan";
    ASSERT_TRUE(wait_for_still_window(w, 60)) << "the camera never came to rest";  // framed the scan
    const auto click = [&](glm::vec2 p) { click_at(w, int(p.x), int(p.y)); };
    const auto rest = [&] { move_pointer(w, 1200, 740); };

    const XWindowImage before = capture_window(w);
    ASSERT_GT(before.width, 800);
    ASSERT_GT(before.height, 600);
    const float width = float(before.width), height = float(before.height);
    const PixelBox view = {int(0.36f * width), 0, before.width, before.height};  // right of the panels
    // Two points on the scan, which the import frames in the middle.
    const glm::vec2 a{0.545f * width, 0.625f * height}, b{0.39f * width, 0.375f * height};
    const glm::vec2 mid = (a + b) * 0.5f;
    for (const glm::vec2& p : {a, b, mid})
        ASSERT_GT(green(before.pixel(int(p.x), int(p.y))), 50) << "no scan under " << p.x << ", " << p.y;
    // The label sits with its bottom left corner at the line's midpoint.
    const PixelBox label = {int(mid.x) - 2, int(mid.y) - 20, int(mid.x) + 140, int(mid.y) + 2};
    EXPECT_LT(count_pixels(before, label, label_black), 20);
    EXPECT_EQ(count_pixels(before, view, marker_green), 0);
    EXPECT_EQ(count_pixels(before, view, plane_green), 0);

    // The toolbar's Advanced button, its Calibrate tab: Known Distance.
    click({29.0f, 389.0f});
    click({326.0f, 60.0f});
    rest();
    click(a);
    click(b);
    rest();
    XWindowImage paired;
    EXPECT_TRUE(wait_until([&] {
        paired = capture_window(w);
        return count_pixels(paired, label, marker_green) > 40 && count_pixels(paired, label, label_black) > 400;
    }, 10)) << "no pair label: " << count_pixels(paired, label, marker_green) << " green, "
            << count_pixels(paired, label, label_black) << " black";
    write_shot(paired, "georef_known_distance.png");
    for (const glm::vec2& p : {a, b}) {
        EXPECT_GT(count_pixels(paired, around(p, 16), marker_green), 40) << "no end marker near " << p.x;
        EXPECT_GT(count_pixels(paired, around(p, 16), ring_white), 20) << "no ring near " << p.x;
    }
    // The line from A to B: green pixels a quarter of the way along.
    EXPECT_GT(count_pixels(paired, around(a + (b - a) * 0.25f, 6), marker_green), 3);

    // Delete takes back point B: no line, no label, no B; A stays.
    xdo({"key", "Delete"});
    pause_frames(w);
    XWindowImage undone;
    EXPECT_TRUE(wait_until([&] {
        undone = capture_window(w);
        return count_pixels(undone, label, label_black) < 100 && count_pixels(undone, around(b, 16), marker_green) < 5;
    }, 10)) << "B is still drawn";
    EXPECT_GT(count_pixels(undone, around(a, 16), marker_green), 40) << "A went with B";
    EXPECT_LT(count_pixels(undone, around(a + (b - a) * 0.25f, 6), marker_green), 2);
    click(b);
    rest();
    EXPECT_TRUE(wait_until([&] { return count_pixels(capture_window(w), label, marker_green) > 40; }, 10))
        << "B set again shows no label";
    // "Clear All" under the pair table removes the pair.
    click({177.0f, 271.0f});
    rest();
    XWindowImage cleared;
    EXPECT_TRUE(wait_until([&] {
        cleared = capture_window(w);
        return count_pixels(cleared, view, marker_green) < 5;
    }, 10)) << "the pair is still drawn: " << count_pixels(cleared, view, marker_green);

    // The Gravity Plane tool; "Browse JSON..." reads the first answer.
    click({390.0f, 95.0f});
    click({112.0f, 166.0f});
    rest();
    XWindowImage loaded;
    EXPECT_TRUE(wait_for_pixels(w, view, plane_green, 400, loaded))
        << "no plane drawn: " << count_pixels(loaded, view, plane_green);
    // The patch reaches beyond the scan on every side: its border shows on
    // the black background left, right, above and below the square.
    const PixelBox left = {int(0.28f * width), int(0.2f * height), int(0.335f * width), int(0.8f * height)};
    const PixelBox right = {int(0.665f * width), int(0.2f * height), int(0.72f * width), int(0.8f * height)};
    const PixelBox top = {int(0.35f * width), int(0.15f * height), int(0.65f * width), int(0.235f * height)};
    const PixelBox bottom = {int(0.35f * width), int(0.765f * height), int(0.65f * width), int(0.85f * height)};
    for (const PixelBox& side : {left, right, top, bottom})
        EXPECT_GT(count_pixels(loaded, side, plane_green), 100) << "no patch border at " << side.x0 << ", " << side.y0;
    EXPECT_LT(count_pixels(loaded, view, path_yellow), 5) << "the poses are drawn before they are asked for";

    // "Show Camera Poses".
    click({74.0f, 370.0f});
    rest();
    XWindowImage posed;
    EXPECT_TRUE(wait_for_pixels(w, view, path_yellow, 150, posed))
        << "no camera path: " << count_pixels(posed, view, path_yellow);
    // The up ticks: green where the plane alone drew none.
    int up_ticks = 0;
    for (int y = view.y0; y < view.y1; ++y)
        for (int x = view.x0; x < view.x1; ++x)
            up_ticks += plane_green(posed.pixel(x, y)) && !plane_green(loaded.pixel(x, y)) ? 1 : 0;
    EXPECT_GT(up_ticks, 10) << "no up ticks";
    EXPECT_GT(count_pixels(posed, view, right_red), 10) << "no right ticks";
    write_shot(posed, "georef_gravity_plane.png");

    // "Replace JSON..." with the broken file: the message, and the plane and
    // its poses as they were.
    const PixelBox message = {60, 405, 300, 440};
    EXPECT_LT(count_pixels(posed, message, failure_red), 5);
    click({115.0f, 399.0f});
    rest();
    XWindowImage failed;
    EXPECT_TRUE(wait_for_pixels(w, message, failure_red, 30, failed))
        << "no failure message: " << count_pixels(failed, message, failure_red);
    EXPECT_GT(count_pixels(failed, view, plane_green), 400) << "the failed replace dropped the plane";
    EXPECT_GT(count_pixels(failed, view, path_yellow), 150) << "the failed replace dropped the poses";
    for (const PixelBox& side : {left, right, top, bottom})
        EXPECT_GT(count_pixels(failed, side, plane_green), 100) << "the normal changed: the patch turned";

    // The Video tab leaves the Calibrate tool; the view keeps the plane.
    // "2x supersample" off to keep the still small, then "Save still".
    click({383.0f, 31.0f});
    rest();
    EXPECT_TRUE(wait_until([&] { return count_pixels(capture_window(w), view, plane_green) > 400; }, 10))
        << "the plane went with the tool";
    click({173.0f, 281.0f});
    click({118.0f, 379.0f});
    rest();
    // The still is written under another name and moved into place whole.
    ASSERT_TRUE(wait_until([&] { return fs::exists(still) && fs::file_size(still) > 0; }, 60)) << "no still written";

    const XWindowImage picture = read_png_image(still.string());
    ASSERT_GT(picture.width, 0) << "the still is no PNG";
    const int scan_grey = count_pixels(picture, whole(picture), [](uint32_t p) {
        return std::min({red(p), green(p), blue(p)}) > 50 && std::max({red(p), green(p), blue(p)}) < 140;
    });
    const int plane_pixels = count_pixels(picture, whole(picture), plane_green);
    const int path_pixels = count_pixels(picture, whole(picture), path_yellow);
    EXPECT_GT(scan_grey, 20000) << "the still shows no scan";
    EXPECT_GT(plane_pixels, 200) << "the still leaves the gravity plane out";
    EXPECT_GT(path_pixels, 50) << "the still leaves the camera poses out";
}
