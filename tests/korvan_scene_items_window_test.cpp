// Scene items in a real korvan window under Xvfb, looked at and clicked as a
// user does (xdotool, pixels read back): a reopened document shows its
// callout balloons.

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
