// The selection's gizmo in a real korvan window under Xvfb, driven with the
// real pointer (xdotool): a click selects the model's part, the handles are
// drawn where the scene's x axis projects, the name strip names the part
// under the pointer and the selected one, dragging the x arrow moves the
// part along x by the distance the pointer went along the arrow, and the
// saved scene holds the move. A screenshot of gizmo and panel stays beside
// the test binary.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/desktop_run.h"
#include "tests/support/korvan_window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/cube_parts_gltf.h"
#include "tests/support/x11_windows.h"
#include "tests/support/xdotool.h"
#include "tests/support/xwindow.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string korvan = KORVAN_EXE;

bool have_display() { return std::getenv("DISPLAY") != nullptr; }
bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// A glTF model of one unit cube, the part "SHAFT" at the origin.
std::string write_cube_gltf(const fs::path& dir) { return write_cube_parts_gltf(dir.string(), "cube", {{"SHAFT"}}); }

bool near_colour(uint32_t p, int r, int g, int b, int tolerance) {
    return std::abs(int((p >> 16) & 255) - r) + std::abs(int((p >> 8) & 255) - g) + std::abs(int(p & 255) - b) <=
           tolerance;
}

// The x arrow's red pixels (the manipulator's x colour) left of the panel.
std::vector<glm::vec2> red_pixels(const XWindowImage& image) {
    std::vector<glm::vec2> out;
    for (int y = 40; y < image.height - 40; ++y)
        for (int x = 60; x < image.width - 330; ++x)
            if (near_colour(image.pixel(x, y), 225, 60, 60, 50)) out.push_back(glm::vec2(float(x), float(y)));
    return out;
}

// Writes a 24-bit binary PPM of the capture.
void write_ppm(const XWindowImage& image, const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    for (uint32_t p : image.pixels) {
        const char rgb[3] = {char((p >> 16) & 255), char((p >> 8) & 255), char(p & 255)};
        out.write(rgb, 3);
    }
}

glm::vec3 vec3_of(const json& j) { return glm::vec3(j[0].get<float>(), j[1].get<float>(), j[2].get<float>()); }

class KorvanGizmo : public testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no display";
        if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(x_.ok());
    }
    unsigned long window_of(const DesktopRun& run) {
        unsigned long w = 0;
        bool drawing = wait_until([&] {
            if (!w) w = x_.window_of(run.pid());
            return w != 0 && contains(window_title(w), "FPS") && capture_window(w).width > 0;
        }, 30);
        return drawing ? w : 0;
    }
    void move(unsigned long w, glm::vec2 p) {
        xdo({"mousemove", "--window", std::to_string(w), std::to_string(int(std::lround(p.x))),
             std::to_string(int(std::lround(p.y)))});
    }
    XDisplay x_;
    TempDir data_;
};

}  // namespace

TEST_F(KorvanGizmo, DraggingTheXArrowMovesThePartAlongXByThePointersWay) {
    const std::string model = write_cube_gltf(data_.path);
    const fs::path saved = data_.path / "moved.korvan";
    EnvChanges env = {{"LOCALAPPDATA", data_.path.string()}, {"KORVAN_DIALOG_ANSWERS", saved.string()}};
    DesktopRun run({korvan, model}, env);
    const unsigned long w = window_of(run);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(wait_until([&] { return contains(window_title(w), "1 mesh"); }, 60)) << window_title(w);
    ASSERT_TRUE(wait_for_still_window(w, 60)) << "the camera never came to rest";  // framed the model

    // The import frames the cube at the view's centre: a click there selects its part.
    XWindowImage before = capture_window(w);
    ASSERT_GT(before.width, 400);
    const glm::vec2 centre(float(before.width) * 0.5f, float(before.height) * 0.5f);
    move(w, centre);
    xdo({"click", "1"});
    std::vector<glm::vec2> red;
    XWindowImage shot;
    ASSERT_TRUE(wait_until([&] {
        shot = capture_window(w);
        red = red_pixels(shot);
        return red.size() > 30;
    }, 10)) << "no x arrow was drawn";
    write_ppm(shot, fs::path(KORVAN_SHOT_DIR) / "gizmo_and_panel.ppm");
    // The name strip at the bottom: the part under the pointer left of the
    // centre, the selected part right of it.
    const auto strip_text = [&](bool right) {
        int n = 0;
        const int x0 = right ? shot.width / 2 + 25 : shot.width / 2 - 260, x1 = right ? x0 + 235 : shot.width / 2 - 20;
        for (int y = shot.height - 34; y < shot.height - 4; ++y)
            for (int x = x0; x < x1; ++x)
                if (std::min({(shot.pixel(x, y) >> 16) & 255u, (shot.pixel(x, y) >> 8) & 255u, shot.pixel(x, y) & 255u}) > 170u) ++n;
        return n;
    };
    EXPECT_GT(strip_text(false), 15) << "no hovered name";
    EXPECT_GT(strip_text(true), 15) << "no selected name";

    // The arrow runs from the gizmo's origin (the red pixel nearest the
    // part's centre on screen) to its head (the farthest one).
    glm::vec2 from = red.front(), to = red.front();
    for (const glm::vec2& p : red) {
        if (glm::length(p - centre) < glm::length(from - centre)) from = p;
        if (glm::length(p - centre) > glm::length(to - centre)) to = p;
    }
    const float arm = glm::length(to - from);
    EXPECT_GT(arm, 60.0f);
    EXPECT_LT(glm::length(from - centre), 30.0f) << "the gizmo sits at the part";
    const glm::vec2 along = (to - from) / arm;

    // Drag from the shaft of the arrow 80 pixels further along it.
    const glm::vec2 grab = from + along * (0.75f * arm);
    const float way = 80.0f;
    move(w, grab);
    pause_ms(200);
    xdo({"mousedown", "1"});
    for (int i = 1; i <= 8; ++i) {
        pause_ms(60);
        move(w, grab + along * (way * float(i) / 8.0f));
    }
    pause_ms(300);
    xdo({"mouseup", "1"});
    pause_ms(300);
    // On screen the arrow followed the pointer: its origin end moved the
    // pointer's way along it. The handle slides on a plane through the axis
    // that faces the camera, so in perspective the part runs a little ahead
    // of (or behind) the pointer; a tenth of the way is allowed for that.
    const auto origin_end = [&](const std::vector<glm::vec2>& pixels) {
        float lowest = 1e9f;
        for (const glm::vec2& p : pixels) lowest = std::min(lowest, glm::dot(p - from, along));
        return lowest;
    };
    move(w, glm::vec2(200.0f, 150.0f));  // off the handles: the arrow is drawn in its own colour again
    std::vector<glm::vec2> red_after;
    ASSERT_TRUE(wait_until([&] { return (red_after = red_pixels(capture_window(w))).size() > 30; }, 10));
    EXPECT_NEAR(origin_end(red_after) - origin_end(red), way, 0.1f * way);
    xdo({"key", "ctrl+s"});
    ASSERT_TRUE(wait_until([&] { return fs::exists(saved) && fs::file_size(saved) > 0; }, 20)) << "nothing saved";
    pause_ms(300);

    std::ifstream in(saved);
    const json doc = json::parse(in);
    const json& node = doc["meshes"][0]["nodes"][0];
    const glm::vec3 pos = vec3_of(node["pos"]);
    EXPECT_GT(pos.x, 0.05f);
    EXPECT_NEAR(pos.y, 0.0f, 1e-4f);
    EXPECT_NEAR(pos.z, 0.0f, 1e-4f);

    // Where the camera looked from: the part's centre moved by pos.x must
    // project 80 pixels further along the arrow.
    const json& cam = doc["camera"];
    const glm::vec3 target = vec3_of(cam["target"]), dir = glm::normalize(vec3_of(cam["dir"]));
    const glm::vec3 up = vec3_of(cam["up"]);
    const float dist = cam["dist"].get<float>();
    const glm::mat4 view = glm::lookAt(target - dir * dist, target, up);
    const float aspect = float(shot.width) / float(shot.height);
    const glm::mat4 proj = glm::perspective(glm::radians(60.0f), aspect, 0.01f, 1000.0f);
    const auto pixel = [&](const glm::vec3& p) {
        const glm::vec4 c = proj * view * glm::vec4(p, 1.0f);
        return glm::vec2((c.x / c.w * 0.5f + 0.5f) * float(shot.width), (0.5f - c.y / c.w * 0.5f) * float(shot.height));
    };
    // The arrow lies along the projected x axis.
    const glm::vec2 x_axis = glm::normalize(pixel({1, 0, 0}) - pixel({0, 0, 0}));
    EXPECT_GT(glm::dot(x_axis, along), 0.98f) << "the arrow is not where the x axis projects";
    const float moved_pixels = glm::dot(pixel({pos.x, 0, 0}) - pixel({0, 0, 0}), along);
    EXPECT_NEAR(moved_pixels, origin_end(red_after) - origin_end(red), 3.0f) << "part moved " << pos.x << ", arrow at " << glm::dot(x_axis, along);
}
