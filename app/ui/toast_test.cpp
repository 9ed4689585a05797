#include "app/ui/toast.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "render/gl_functions.h"
#include "tests/support/gl_window.h"

TEST(Toast, SlidesInThenFadesOut) {
    struct Case { double age; bool visible; float alpha; float y; };
    // Window 800 x 600, UI scale 1, no dock: rest position y = 550.
    const Case cases[] = {
        {0.0, true, 0.0f, 568.0f},
        {0.1, true, 0.784f, 550.0f + 18.0f * 0.216f},
        {0.25, true, 1.0f, 550.0f},
        {2.5, true, 1.0f, 550.0f},
        {2.75, true, 0.5f, 550.0f},
        {3.0, false, 0.0f, 0.0f},
        {9.0, false, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        ToastLayout l = toast_layout(c.age, 800, 600, 1.0f, 0.0f);
        EXPECT_EQ(l.visible, c.visible) << c.age;
        if (!c.visible) continue;
        EXPECT_NEAR(l.alpha, c.alpha, 1e-3) << c.age;
        EXPECT_NEAR(l.center_y, c.y, 1e-3) << c.age;
        EXPECT_FLOAT_EQ(l.center_x, 400.0f);
    }
    // The explode dock lifts it; the UI scale lengthens the slide.
    EXPECT_NEAR(toast_layout(1.0, 800, 600, 1.0f, 112.0f).center_y, 438.0f, 1e-3);
    EXPECT_NEAR(toast_layout(0.0, 800, 600, 2.0f, 0.0f).center_y, 586.0f, 1e-3);
}

namespace {
// Counts pixels near the bottom centre that differ from the clear colour.
int lit_pixels_near_toast(const GlTestWindow& w) {
    std::vector<uint8_t> px = w.read_pixels();
    int lit = 0;
    // Rows are bottom first: the toast centre sits 50 px above the bottom edge.
    for (int y = 30; y < 70; ++y)
        for (int x = w.width() / 2 - 60; x < w.width() / 2 + 60; ++x) {
            const uint8_t* p = &px[(static_cast<size_t>(y) * w.width() + x) * 4];
            if (p[0] > 40 || p[1] > 40 || p[2] > 40) ++lit;
        }
    return lit;
}

int draw_frames(GlTestWindow& w, int frames) {
    for (int i = 0; i < frames; ++i) {
        w.begin_ui_frame();
        draw_toast(w.width(), w.height());
        gl_functions.glViewport(0, 0, w.width(), w.height());
        gl_functions.glClearColor(0, 0, 0, 1);
        gl_functions.glClear(GL_COLOR_BUFFER_BIT);
        w.end_ui_frame();
    }
    return lit_pixels_near_toast(w);
}
}  // namespace

TEST(Toast, DrawsTheMessageAndClearsItWhenOld) {
    GlTestWindow w(400, 300, true);
    if (!w.ok()) GTEST_SKIP() << "no display";

    toast_text.clear();
    EXPECT_EQ(draw_frames(w, 3), 0);

    toast_text = "Scene saved: 100% done";
    toast_time = glfwGetTime() - 1.0;  // settled: fully opaque, at rest
    EXPECT_GT(draw_frames(w, 3), 50);
    EXPECT_EQ(toast_text, "Scene saved: 100% done");

    toast_time = glfwGetTime() - 3.0;
    EXPECT_EQ(draw_frames(w, 2), 0);
    EXPECT_TRUE(toast_text.empty());
}

TEST(Toast, ALongMessageWrapsInTheMiddleAndShowsOverAPanel) {
    GlTestWindow w(800, 600, true);
    if (!w.ok()) GTEST_SKIP() << "no display";
    // An import error as long as the real ones, and a panel along the right
    // edge drawn after the toast, as the scene tabs are.
    toast_text = "Import failed: bad-crc: E57 file '/work/data/site/scans/bad-crc.e57': page 0 fails its CRC-32C "
                 "check (stored 1392e413, computed 360e223d); the file is damaged";
    toast_time = glfwGetTime() - 1.0;
    for (int i = 0; i < 3; ++i) {
        w.begin_ui_frame();
        draw_toast(w.width(), w.height());
        ImGui::SetNextWindowPos(ImVec2(500.0f, 40.0f));
        ImGui::SetNextWindowSize(ImVec2(300.0f, 560.0f));
        ImGui::Begin("##rightPanel", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::End();
        gl_functions.glViewport(0, 0, w.width(), w.height());
        gl_functions.glClearColor(0, 0, 0, 1);
        gl_functions.glClear(GL_COLOR_BUFFER_BIT);
        w.end_ui_frame();
    }
    ImGuiWindow* toast = ImGui::FindWindowByName("##toast");
    ASSERT_NE(toast, nullptr);
    EXPECT_LE(toast->Size.x, toast_wrap_width(800, 1.0f) + 40.0f) << "the message runs under the side panels";
    EXPECT_GE(toast->Pos.x, 0.0f);
    EXPECT_GT(toast->Size.y, 2.0f * ImGui::GetTextLineHeight()) << "the message is wrapped";
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const auto at = [&](ImGuiWindow* win) {
        for (int i = 0; i < g.Windows.Size; ++i)
            if (g.Windows[i] == win) return i;
        return -1;
    };
    EXPECT_GT(at(toast), at(ImGui::FindWindowByName("##rightPanel"))) << "the panel covers the message";
    toast_text.clear();
}
