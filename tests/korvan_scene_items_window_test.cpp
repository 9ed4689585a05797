// Scene items in a real korvan window under Xvfb, looked at and clicked as a
// user does (xdotool, pixels read back): a reopened document shows its
// callout balloons; an issue pinned on a scan leaves the scan unselected; a
// click on a sound's marker selects the sound while a camera monitor shows.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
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

bool near_colour(uint32_t p, int r, int g, int b, int tolerance) {
    return std::abs(red(p) - r) + std::abs(green(p) - g) + std::abs(blue(p) - b) <= tolerance;
}

// The dot at the foot of a callout's leader line.
bool callout_dot(uint32_t p) { return near_colour(p, 255, 150, 40, 12); }

// A flat square of 40 x 40 blue points 0.1 apart as a point PLY, which the
// import frames in the middle of the view from above at a slant.
std::string write_point_square(const fs::path& dir) {
    const fs::path path = dir / "scan.ply";
    std::ofstream out(path, std::ios::binary);
    out << "ply\nformat binary_little_endian 1.0\nelement vertex 1600\nproperty float x\nproperty float y\n"
           "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 40; ++y) {
            const float p[3] = {float(x) * 0.1f, float(y) * 0.1f, 0.0f};
            const unsigned char c[3] = {60, 160, 220};
            out.write(reinterpret_cast<const char*>(p), sizeof p);
            out.write(reinterpret_cast<const char*>(c), sizeof c);
        }
    return path.string();
}

// An issue pin's red head.
bool pin_red(uint32_t p) { return red(p) > 180 && green(p) < 100 && blue(p) < 100; }
// The move handle's green arrow, which a selected layer shows; the scan
// itself is blue.
bool handle_green(uint32_t p) { return green(p) > 140 && red(p) < 130 && blue(p) < 130; }

// The selected row of a list: the accent colour, teal in the dark theme.
bool selected_row(uint32_t p) { return blue(p) > 80 && blue(p) - red(p) > 35; }
// A grey cube face in a monitor's feed.
bool cube_grey(uint32_t p) {
    return red(p) > 90 && std::abs(red(p) - green(p)) < 8 && std::abs(red(p) - blue(p)) < 8;
}

EnvChanges quiet_env(const TempDir& data) {
    return {{"LOCALAPPDATA", data.path.string()}, {"SDL_AUDIODRIVER", "dummy"}};
}

}  // namespace

TEST(KorvanSceneItemsWindow, AReopenedDocumentShowsItsCalloutBalloons) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    XDisplay x;
    ASSERT_TRUE(x.ok());
    TempDir data;
    const std::string model = write_cube_parts_gltf(
        data.path.string(), "cube", {{"A"}, {"B", 2, 0, 0}, {"C", 4, 0, 0}, {"D", 0, 2, 0}, {"E", 2, 2, 0}, {"F", 4, 2, 0}});
    const std::string doc = (data.path / "balloons.korvan").string();
    // The dock set-up explodes the model and numbers five parts; the scene
    // is saved with those callouts and the program closes.
    const ChildResult made = run_child({korvan, model, "--ui-panel", "dock", "--save-scene", doc}, quiet_env(data), 120);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    const nlohmann::json saved = nlohmann::json::parse(std::ifstream(doc));
    ASSERT_EQ(saved.at("callouts").size(), 5u);

    // A new run opens the document, as from the desktop.
    DesktopRun run({korvan, doc}, quiet_env(data));
    const unsigned long w = wait_for_titled_window(x, run.pid(), "1 mesh", 60);
    ASSERT_NE(w, 0u) << "no window showing the document";
    move_pointer(w, 640, 790);
    XWindowImage shown;
    EXPECT_TRUE(wait_for_pixels(w, PixelBox{0, 0, 960, 800}, callout_dot, 40, shown, 20))
        << "no callout drawn: " << count_pixels(shown, PixelBox{0, 0, 960, 800}, callout_dot) << " dot pixels";
}

TEST(KorvanSceneItemsWindow, AnIssuePinnedOnTheScanLeavesTheScanUnselected) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    XDisplay x;
    ASSERT_TRUE(x.ok());
    TempDir data;
    DesktopRun run({korvan, write_point_square(data.path)}, quiet_env(data));
    const unsigned long w = wait_for_titled_window(x, run.pid(), "1600 splats", 60);
    ASSERT_NE(w, 0u) << "no window showing the scan";
    ASSERT_TRUE(wait_for_still_window(w, 60)) << "the camera never came to rest";  // framed the scan
    const auto rest = [&] { move_pointer(w, 800, 120); };
    const PixelBox around_click = {540, 330, 740, 480};
    rest();
    XWindowImage before = capture_window(w);
    ASSERT_GT(before.width, 960);
    ASSERT_GT(blue(before.pixel(640, 460)), 150) << "no scan under the click";
    EXPECT_EQ(count_pixels(before, around_click, pin_red), 0);

    // The toolbar's second button shows the tab window; its Review tab;
    // "+ Pin issue"; a click on the middle of the scan.
    click_at(w, 29, 59);
    click_at(w, 1121, 61);
    click_at(w, 1013, 486);
    click_at(w, 640, 460);
    rest();
    XWindowImage pinned;
    ASSERT_TRUE(wait_for_pixels(w, around_click, pin_red, 60, pinned, 20))
        << "no pin drawn: " << count_pixels(pinned, around_click, pin_red);
    pause_frames(w, 5);
    pinned = capture_window(w);
    EXPECT_LT(count_pixels(pinned, around_click, handle_green), 10)
        << "the scan was selected: its move handle shows at the pin";
}

TEST(KorvanSceneItemsWindow, ASoundMarkerIsPickedWhileACameraMonitorShows) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    XDisplay x;
    ASSERT_TRUE(x.ok());
    TempDir data;
    const std::string model = write_cube_parts_gltf(
        data.path.string(), "cube", {{"A"}, {"B", 2, 0, 0}, {"C", 4, 0, 0}, {"D", 0, 2, 0}, {"E", 2, 2, 0}, {"F", 4, 2, 0}});
    const std::string doc = (data.path / "sound.korvan").string();
    // The audio set-up places a sound where the camera looks; the scene is
    // saved with it and the view, and the program closes.
    const ChildResult made = run_child({korvan, model, "--ui-panel", "audio", "--save-scene", doc}, quiet_env(data), 120);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    nlohmann::json scene = nlohmann::json::parse(std::ifstream(doc));
    ASSERT_EQ(scene.at("sounds").size(), 1u);
    // A placed camera looking at the model, shown on the first monitor.
    scene["cameras"] = nlohmann::json::array({{{"uid", 77}, {"name", "Cam 1"}, {"pos", {2, -12, 6}},
                                               {"target", {2, 1, 0}}, {"up", {0, 0, 1}}, {"fovY", 50},
                                               {"showScan", true}}});
    scene["pip"] = nlohmann::json::array({{{"camUid", 77}, {"on", true}}});
    std::ofstream(doc) << scene.dump();

    DesktopRun run({korvan, doc}, quiet_env(data));
    const unsigned long w = wait_for_titled_window(x, run.pid(), "1 mesh", 60);
    ASSERT_NE(w, 0u) << "no window showing the document";
    pause_ms(2000);
    const auto rest = [&] { move_pointer(w, 1000, 700); };
    // The toolbar's Lighting, skies and textures button, then its Audio tab,
    // which shows the sound markers.
    click_at(w, 29, 359);
    click_at(w, 380, 31);
    rest();
    const PixelBox feed = {1100, 85, 1260, 175};
    const PixelBox sound_row = {90, 85, 325, 101};
    XWindowImage before;
    ASSERT_TRUE(wait_for_pixels(w, feed, cube_grey, 100, before, 20))
        << "the monitor shows no picture: " << count_pixels(before, feed, cube_grey);
    EXPECT_LT(count_pixels(before, sound_row, selected_row), 50) << "the sound is selected already";

    // The sound's marker stands in the middle of the view.
    click_at(w, 640, 400);
    rest();
    XWindowImage after;
    EXPECT_TRUE(wait_for_pixels(w, sound_row, selected_row, 1000, after, 20))
        << "the click did not select the sound: " << count_pixels(after, sound_row, selected_row);
}
