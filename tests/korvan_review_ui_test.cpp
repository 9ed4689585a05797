// The Review tab's pin in a real window under Xvfb, with the real keyboard
// and pointer (xdotool): "I" arms pinning, a click on the cube makes
// "Issue 1", its pin head is drawn in the Open colour above the clicked
// point, and the saved scene holds the issue.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <glm/glm.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/cube_parts_gltf.h"
#include "tests/support/desktop_run.h"
#include "tests/support/korvan_window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_windows.h"
#include "tests/support/xdotool.h"
#include "tests/support/xwindow.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string korvan = KORVAN_EXE;

bool near_colour(uint32_t p, int r, int g, int b, int tolerance) {
    return std::abs(int((p >> 16) & 255) - r) + std::abs(int((p >> 8) & 255) - g) + std::abs(int(p & 255) - b) <=
           tolerance;
}

// Pixels of the Open colour within the radius around the centre.
int open_colour_pixels(const XWindowImage& image, glm::vec2 centre, float radius) {
    int n = 0;
    for (int y = int(centre.y - radius); y <= int(centre.y + radius); ++y)
        for (int x = int(centre.x - radius); x <= int(centre.x + radius); ++x)
            if (x >= 0 && y >= 0 && x < image.width && y < image.height &&
                glm::length(glm::vec2(float(x), float(y)) - centre) <= radius &&
                near_colour(image.pixel(x, y), 230, 75, 55, 40))
                ++n;
    return n;
}

}  // namespace

TEST(KorvanReviewUi, PinningByAClickMakesAnIssueWithAPinAboveThePoint) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
    XDisplay x;
    ASSERT_TRUE(x.ok());
    TempDir data;
    const std::string model = write_cube_parts_gltf(data.path.string(), "cube", {{"SHAFT"}});
    const fs::path saved = data.path / "pinned.korvan";
    DesktopRun run({korvan, model}, {{"LOCALAPPDATA", data.path.string()}, {"KORVAN_DIALOG_ANSWERS", saved.string()},
                                     {"USERNAME", "ann"}});
    const unsigned long w = wait_for_titled_window(x, run.pid(), "1 mesh", 60);
    ASSERT_NE(w, 0u) << "no window showing the model";
    ASSERT_TRUE(wait_for_still_window(w, 60)) << "the camera never came to rest";  // framed the model

    const XWindowImage before = capture_window(w);
    ASSERT_GT(before.width, 400);
    const glm::vec2 point(float(before.width) * 0.5f, float(before.height) * 0.5f);
    // The head of the current issue: radius 12, its centre 18 pixels above
    // the point. Nothing of the Open colour is there before the pin.
    const glm::vec2 head(point.x, point.y - 18.0f);
    EXPECT_LT(open_colour_pixels(before, head, 11.0f), 5);

    xdo({"mousemove", "--window", std::to_string(w), std::to_string(int(point.x)), std::to_string(int(point.y))});
    pause_ms(200);
    xdo({"key", "i"});
    pause_ms(300);
    xdo({"click", "1"});
    XWindowImage shot;
    // The head is drawn: most of its disc (less the white number) is Open red.
    EXPECT_TRUE(wait_until([&] {
        shot = capture_window(w);
        return open_colour_pixels(shot, head, 11.0f) > 150;
    }, 10)) << "no pin head above the point: " << open_colour_pixels(shot, head, 11.0f);
    // No head stands 16 pixels up at the radius of a head that is not current.
    EXPECT_LT(open_colour_pixels(shot, glm::vec2(point.x, point.y - 34.0f), 4.0f), 3);

    xdo({"key", "ctrl+s"});
    ASSERT_TRUE(wait_until([&] { return fs::exists(saved) && fs::file_size(saved) > 0; }, 20)) << "nothing saved";
    pause_ms(300);
    std::ifstream in(saved);
    const json doc = json::parse(in);
    ASSERT_EQ(doc["issues"].size(), 1u) << doc.dump().substr(0, 2000);
    EXPECT_EQ(doc["issues"][0]["title"], "Issue 1");
    EXPECT_EQ(doc["issues"][0]["author"], "ann");
}
