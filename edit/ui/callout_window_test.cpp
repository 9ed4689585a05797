// A numbered callout drawn for real in a hidden window: the balloon with its
// number, the leader line and the dot show in the pixels read back.

#include <cmath>
#include <filesystem>
#include <fstream>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <gtest/gtest.h>

#include "edit/callouts.h"
#include "edit/edit.h"
#include "render/gl_functions.h"
#include "render/test_camera.h"
#include "scene/test_support.h"
#include "tests/support/gl_window.h"

namespace {

struct Rgb {
    int r, g, b;
};

// The picture as a PPM, top row first, for a look.
void write_ppm(const std::vector<uint8_t>& pixels, int width, int height, const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x) out.write(reinterpret_cast<const char*>(&pixels[(size_t(y) * size_t(width) + size_t(x)) * 4]), 3);
}

Rgb pixel_at(const std::vector<uint8_t>& pixels, int width, int height, int x, int y) {
    const size_t i = (size_t(height - 1 - y) * size_t(width) + size_t(x)) * 4;  // bottom row first
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
}

TEST(CalloutWindow, ANumberedBalloonWithItsLeaderLineAndDot) {
    constexpr int kWidth = 320, kHeight = 240;
    GlTestWindow window(kWidth, kHeight, true);
    if (!window.ok()) GTEST_SKIP() << "no display";
    reset_scene_globals();
    scene_models.push_back(make_model({-1}, {true}));
    scene_models[0].name = "valve";
    aim_main_camera({0.0f, 0.0f, 10.0f}, glm::vec3(0.0f), kWidth, kHeight);
    Callout c;
    c.uid = 3;
    c.model = "valve";
    c.node = 0;
    c.number = 7;
    c.offset = {70.0f, -50.0f};
    callouts = {c};
    show_labels_and_parts_list = true;
    glm::vec2 anchor;
    ASSERT_TRUE(callout_anchor(c, kWidth, kHeight, anchor));

    std::vector<uint8_t> pixels;
    for (int i = 0; i < 3; ++i) {
        gl_functions.glViewport(0, 0, kWidth, kHeight);
        gl_functions.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        gl_functions.glClear(GL_COLOR_BUFFER_BIT);
        window.begin_ui_frame();
        draw_callouts(kWidth, kHeight);
        window.end_ui_frame();
    }
    pixels = window.read_pixels();
    write_ppm(pixels, kWidth, kHeight, std::filesystem::path(KORVAN_SHOT_DIR) / "callout_balloon.ppm");

    // The dot: orange at the part's point.
    const Rgb dot = pixel_at(pixels, kWidth, kHeight, int(anchor.x), int(anchor.y));
    EXPECT_GT(dot.r, 200);
    EXPECT_GT(dot.g, 100);
    EXPECT_LT(dot.b, 100);
    // The leader line: light pixels on the way from the dot to the label.
    const glm::vec2 label = anchor + c.offset;
    int light = 0;
    for (float t = 0.15f; t < 0.45f; t += 0.02f) {
        const glm::vec2 p = anchor + t * (label - anchor);
        for (int dy = -1; dy <= 1; ++dy) {
            const Rgb q = pixel_at(pixels, kWidth, kHeight, int(std::lround(p.x)), int(std::lround(p.y)) + dy);
            if (q.r > 120 && q.g > 120 && q.b > 120) {
                ++light;
                break;
            }
        }
    }
    EXPECT_GE(light, 10);
    // The balloon: a filled window round its centre, its number in the text colour.
    ImGuiWindow* w = ImGui::FindWindowByName("##co3");
    ASSERT_NE(w, nullptr);
    int filled = 0, text = 0;
    for (int y = int(w->Pos.y) + 1; y < int(w->Pos.y + w->Size.y) - 1; ++y)
        for (int x = int(w->Pos.x) + 1; x < int(w->Pos.x + w->Size.x) - 1; ++x) {
            const Rgb q = pixel_at(pixels, kWidth, kHeight, x, y);
            if (q.r + q.g + q.b > 0) ++filled;
            if (q.r > 180 && q.g > 180 && q.b > 180) ++text;
        }
    EXPECT_GT(filled, int(w->Size.x * w->Size.y * 0.5f));
    EXPECT_GT(text, 5);
    EXPECT_LT(w->Size.x, 40.0f);  // only the number shows

    callouts.clear();
    show_labels_and_parts_list = false;
    reset_scene_globals();
}

}  // namespace
