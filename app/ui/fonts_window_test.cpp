// The themes, fonts and icons drawn in a real window: text and every icon of
// the table must show as ink at 100 % and 150 %, in the Light and the Dark theme.

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "app/ui/fonts.h"
#include "app/ui/icons.h"
#include "app/ui/shell_settings.h"
#include "app/ui/theme.h"
#include "render/gl_functions.h"
#include "tests/support/gl_window.h"

namespace {

// Channels run 0..255 and are held as int, so a difference between two of them can go negative
// without wrapping.
struct Rgb { int r, g, b; };

// Each channel must lie within the tolerance by itself; alpha, the fourth byte of a pixel, is
// ignored.
bool near(const uint8_t* p, Rgb c, int tolerance) {
    return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance && std::abs(p[2] - c.b) <= tolerance;
}

// Pixels of a colour inside a box given in window coordinates (top row 0).
int count_near(const std::vector<uint8_t>& px, int width, int height, int x0, int y0, int x1, int y1, Rgb c,
               int tolerance) {
    int n = 0;
    // The box is half open and clipped to the frame, so a box partly or wholly outside it counts
    // fewer pixels instead of reading past the buffer. The buffer's first row is the bottom of the
    // window, hence the flip in the index: in a 360 pixel high frame, y = 10 reads row 349.
    for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, width); ++x)
            n += near(&px[(static_cast<size_t>(height - 1 - y) * width + x) * 4], c, tolerance);
    return n;
}

// Saves the frame when KORVAN_TEST_SHOTS names a folder, for a person to look at.
void keep_shot(const std::vector<uint8_t>& px, int width, int height, const std::string& name) {
    const char* dir = std::getenv("KORVAN_TEST_SHOTS");
    if (!dir) return;
    // The rows in px run from the bottom up while a PNG starts at the top; without the flip the
    // saved picture would be upside down.
    stbi_flip_vertically_on_write(1);
    stbi_write_png((std::string(dir) + "/" + name + ".png").c_str(), width, height, 4, px.data(), width * 4);
}

}  // namespace

// One window serves all four theme and scale pairs, and the fonts are rebuilt for each. Text and
// icons are then judged by counting pixels near the colour they were drawn in.
TEST(FontsWindow, TextAndIconsAreDrawnInBothThemesAndScales) {
    GlTestWindow w(640, 360, true);
    if (!w.ok()) GTEST_SKIP() << "no display";
    const Rgb icon_colour{255, 0, 0};
    for (int theme : {0, 1}) {
        for (float scale : {1.0f, 1.5f}) {
            // The settings are process-wide globals, so they are assigned before the theme, the
            // scale and the fonts are set up again.
            ui_theme = theme;
            ui_scale = scale;
            ui_font_index = 10;
            ui_font_size = 15.0f;
            forget_ui_scale_base();
            apply_theme();
            apply_ui_scale();
            build_fonts(true);
            // The drawing below reads icon_font->FontSize, so a missing icon font has to end the
            // test here.
            ASSERT_NE(icon_font, nullptr);

            // Grid cell of the icons: 34 pixels at 100 %, 51 at 150 %. With twelve columns the
            // last centre at 150 % is x = 30 + 51 * 11 = 591, still inside the 640 pixel window.
            const float step = 34.0f * scale;
            ImVec2 text_size;
            // Only the pixels left after the third frame are read back.
            for (int frame = 0; frame < 3; ++frame) {
                w.begin_ui_frame();
                ImGui::SetNextWindowPos(ImVec2(10, 10));
                ImGui::SetNextWindowSize(ImVec2(620, 340));
                ImGui::Begin("##sample", nullptr, ImGuiWindowFlags_NoDecoration);
                ui_text_colored(palette(kPalText), "KORVAN didn't close properly last time.");
                text_size = ImGui::CalcTextSize("KORVAN didn't close properly last time.");
                mono_text_colored(palette(kPalText), "0123456789 lines");
                ImGui::End();
                // The foreground list is drawn over all windows, so the sample window, which spans
                // the same area, can't cover the icons.
                ImDrawList* dl = ImGui::GetForegroundDrawList();
                for (int i = 0; i < static_cast<int>(Icon::Count); ++i) {
                    // Column and row come from the remainder and quotient by 12: icon 13 at 100 %
                    // sits in column 1, row 1, centred on (64, 184).
                    ImVec2 c(30.0f + step * (i % 12), 150.0f + step * (i / 12));
                    draw_icon_glyph(dl, icon_text(static_cast<Icon>(i)), c, icon_font->FontSize, IM_COL32(255, 0, 0, 255));
                }
                gl_functions.glViewport(0, 0, w.width(), w.height());
                gl_functions.glClearColor(0, 0, 0, 1);
                gl_functions.glClear(GL_COLOR_BUFFER_BIT);
                w.end_ui_frame();
            }
            std::vector<uint8_t> px = w.read_pixels();
            std::string name = std::string(theme == 0 ? "light" : "dark") + (scale > 1.0f ? "_150" : "_100");
            keep_shot(px, w.width(), w.height(), name);

            // The text is drawn in the theme's text colour.
            ImVec4 t = palette(kPalText);
            // Adding 0.5 before the cut to int rounds to the nearest byte value.
            Rgb text{int(t.x * 255 + 0.5f), int(t.y * 255 + 0.5f), int(t.z * 255 + 0.5f)};
            // The box starts at the window's corner and leaves slack for its padding: 20 pixels
            // beyond the measured width, and three line heights plus 10 downwards.
            int text_ink = count_near(px, w.width(), w.height(), 10, 10, 10 + int(text_size.x) + 20,
                                      10 + int(3 * text_size.y) + 10, text, 24);
            EXPECT_GT(text_ink, 60) << name << ": no text drawn";
            // Every icon leaves ink of its colour around its centre.
            for (int i = 0; i < static_cast<int>(Icon::Count); ++i) {
                // Must stay the same grid formula as in the drawing loop above, or the boxes would
                // miss the icons.
                int cx = int(30.0f + step * (i % 12)), cy = int(150.0f + step * (i / 12));
                int half = int(step / 2);
                int ink = count_near(px, w.width(), w.height(), cx - half, cy - half, cx + half, cy + half,
                                     icon_colour, 40);
                // The least ink grows with the area, as scale squared: more than 8 pixels at 100
                // %, more than 18 at 150 %.
                EXPECT_GT(ink, 8 * scale * scale) << name << ": icon " << icon_table[i].name << " is blank";
            }
        }
    }
    // Later tests in the same process read these globals.
    ui_theme = 1;
    ui_scale = 1.0f;
}

// Only the ratio of the two widths is checked, so the test doesn't depend on the font size in
// force.
TEST(FontsWindow, TextGrowsWithTheScale) {
    GlTestWindow w(320, 200, true);
    if (!w.ok()) GTEST_SKIP() << "no display";
    float widths[2];
    for (int i = 0; i < 2; ++i) {
        ui_scale = i == 0 ? 1.0f : 1.5f;
        ui_font_index = 10;
        // The scale has to be set first, since the width below is measured with the fonts built
        // here.
        build_fonts(true);
        w.begin_ui_frame();
        widths[i] = ImGui::CalcTextSize("There is an autosave of your work").x;
        w.end_ui_frame();
    }
    // Rounding of glyph sizes may shift the ratio a little; 1.45 to 1.55 passes.
    EXPECT_NEAR(widths[1] / widths[0], 1.5f, 0.05f);
    ui_scale = 1.0f;
}
