/*
 * Checks how fonts are found and sized, and what ends up in the atlas. The lookup tests point
 * FontPlaces at temporary folders, where files holding a single "x" will do because finding a font
 * does not read it. The atlas tests load real fonts into a UI context and count drawn pixels; they
 * and the size test use default_font_places, so they need the shipped fonts beside the program or
 * their packages installed. The last test ties the icon table to its UTF-8 text and glyph ranges.
 */
#include "app/ui/fonts.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/ui/icons.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Places where no font can be found, whatever the machine has installed; a test then adds just the
// folder it is about.
FontPlaces nowhere(const fs::path& dir) {
    FontPlaces p;
    p.shipped_dir = (dir / "missing").string();
    p.package_fallback = false;
    return p;
}

// The atlas pixels under a glyph's box that are not transparent.
int inked_pixels(const ImFontAtlas& atlas, const ImFontGlyph& g) {
    unsigned char* alpha = nullptr;
    int w = 0, h = 0;
    // The cast is needed because this call is not const: it builds the atlas if that has not
    // happened yet.
    const_cast<ImFontAtlas&>(atlas).GetTexDataAsAlpha8(&alpha, &w, &h);
    // Glyph corners are fractions of the texture size: 0.25 in an atlas 512 wide is column 128.
    int x0 = static_cast<int>(g.U0 * w), x1 = static_cast<int>(g.U1 * w);
    int y0 = static_cast<int>(g.V0 * h), y1 = static_cast<int>(g.V1 * h);
    int inked = 0;
    // Counts pixels above 64 of 255, about a quarter opaque, so faint edges alone do not make a
    // glyph visible.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) inked += alpha[y * w + x] > 64;
    return inked;
}

}  // namespace

TEST(Fonts, TableNamesAreTheSettingsValues) {
    EXPECT_EQ(ui_font_index_of("Classic (built in)"), 0);
    EXPECT_EQ(ui_font_index_of("Segoe UI"), 1);
    EXPECT_EQ(ui_font_index_of("Inter"), 10);
    EXPECT_EQ(ui_font_index_of("inter"), -1);
    EXPECT_EQ(ui_font_index_of(""), -1);
}

TEST(Fonts, SizesFollowTheScaleAndFallBackToTheBuiltInFont) {
    TempDir dir;
    // Index 10 is Inter, a shipped font. Without its file the requested size 15 is ignored and the
    // built-in font's size applies.
    FontChoice none = choose_fonts(10, 15.0f, 1.25f, nowhere(dir.path));
    EXPECT_EQ(none.ui_path, "");  // the shipped font folder is missing
    EXPECT_EQ(none.ui_pixels, 16.0f);  // round(16.25)
    EXPECT_EQ(none.icon_path, "");
    EXPECT_EQ(none.mono_path, "");

    FontChoice shipped = choose_fonts(10, 15.0f, 1.25f, default_font_places());
    ASSERT_NE(shipped.ui_path, "") << "Inter is neither in media/fonts nor where fonts-inter installs it";
    EXPECT_FLOAT_EQ(shipped.ui_pixels, 18.75f);  // not rounded
    // Filled in although a file was found, for the case that it fails to load.
    EXPECT_EQ(shipped.builtin_pixels, 16.0f);
    EXPECT_EQ(shipped.icon_pixels, 25.0f);
    EXPECT_EQ(shipped.mono_pixels, 16.0f);
    EXPECT_EQ(shipped.heading_pixels, 44.0f);  // headings do not scale
    EXPECT_EQ(choose_fonts(10, 40.0f, 1.0f, default_font_places()).ui_pixels, 28.0f);

    // The built-in font has no file, and the two indices after it lie just outside the table on
    // either side.
    EXPECT_EQ(font_file_path(0), "");
    EXPECT_EQ(font_file_path(-1), "");
    EXPECT_EQ(font_file_path(kUiFontCount), "");
}

TEST(Fonts, SystemFontsAreFoundInSubfoldersWhateverTheirCase) {
    TempDir dir;
    fs::create_directories(dir.path / "sys" / "truetype" / "msttcorefonts");
    std::ofstream(dir.path / "sys" / "truetype" / "msttcorefonts" / "Arial.TTF") << "x";
    FontPlaces places = nowhere(dir.path);
    // The first folder is never created, so the search has to get past a missing one.
    places.system_dirs = {(dir.path / "empty").string(), (dir.path / "sys").string()};
    // The path keeps the spelling on disk, not the table's "arial.ttf", which would not open where
    // case matters.
    EXPECT_EQ(font_file_path(6, places), (dir.path / "sys" / "truetype" / "msttcorefonts" / "Arial.TTF").string());
    EXPECT_EQ(font_file_path(7, places), "");  // no Tahoma
}

TEST(Fonts, ShippedFontsComeFromBesideTheProgramFirst) {
    TempDir dir;
    FontPlaces places = nowhere(dir.path);
    places.shipped_dir = dir.path.string();
    std::ofstream(dir.path / "Inter-Regular.ttf") << "x";
    EXPECT_EQ(font_file_path(10, places), (dir.path / "Inter-Regular.ttf").string());
    // For an empty name the path is the folder with its closing slash, so cutting off that length
    // leaves just the file name.
    EXPECT_EQ(shipped_font_path("Inter-Regular.ttf").substr(shipped_font_path("").size()), "Inter-Regular.ttf");
    EXPECT_NE(shipped_font_path("x.ttf").find("/media/fonts/"), std::string::npos);
}

class FontAtlas : public testing::Test {
protected:
    // The context brings its own atlas, so each test starts with an empty one, and the font
    // handles are good only until TearDown.
    void SetUp() override { ImGui::CreateContext(); }
    void TearDown() override { ImGui::DestroyContext(); }
};

TEST_F(FontAtlas, EveryIconOfTheTableHasAnInkedGlyphAtBothScales) {
    // The second round rebuilds the same atlas, so it also covers clearing the first fonts and
    // replacing their handles.
    for (float scale : {1.0f, 1.5f}) {
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        build_font_atlas(atlas, choose_fonts(10, 15.0f, scale, default_font_places()));
        ASSERT_NE(icon_font, nullptr) << "no icon font";
        EXPECT_FLOAT_EQ(icon_font->FontSize, std::round(20.0f * scale));
        for (const IconGlyph& icon : icon_table) {
            // The plain lookup would return a substitute glyph for a missing icon and hide the
            // gap.
            const ImFontGlyph* g = icon_font->FindGlyphNoFallback(static_cast<ImWchar>(icon.code));
            ASSERT_NE(g, nullptr) << icon.name;
            // At 20 pixels an icon must be wider than 6. The ink count below catches a glyph that
            // has a box but draws nothing.
            EXPECT_GT(g->X1 - g->X0, 0.3f * icon_font->FontSize) << icon.name;
            EXPECT_GT(inked_pixels(atlas, *g), 10) << icon.name << " is blank in the atlas";
        }
        ImFont* ui = atlas.Fonts[0];
        EXPECT_FLOAT_EQ(ui->FontSize, 15.0f * scale);
        const ImFontGlyph* a = ui->FindGlyphNoFallback('A');
        ASSERT_NE(a, nullptr);
        EXPECT_GT(inked_pixels(atlas, *a), 5);
        // U+2014 lies outside Latin-1, so this checks the punctuation range.
        EXPECT_NE(ui->FindGlyphNoFallback(0x2014), nullptr);  // em dash
        ASSERT_NE(mono_font, nullptr);
        ASSERT_NE(heading_font, nullptr);
        EXPECT_GT(inked_pixels(atlas, *mono_font->FindGlyphNoFallback('0')), 5);
    }
}

TEST_F(FontAtlas, ABrokenFontFileFallsBackToTheBuiltInFont) {
    TempDir dir;
    std::ofstream(dir.path / "Inter-Regular.ttf") << "this is not a font at all";
    std::ofstream(dir.path / "MaterialIcons-Regular.ttf") << "\x00\x01\x00\x00 truncated";
    FontPlaces places = nowhere(dir.path);
    places.shipped_dir = dir.path.string();
    // The refusal is reported on standard output, so capturing has to start before the build.
    testing::internal::CaptureStdout();
    build_font_atlas(*ImGui::GetIO().Fonts, choose_fonts(10, 15.0f, 1.0f, places));
    std::string log = testing::internal::GetCapturedStdout();
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    ASSERT_TRUE(atlas.IsBuilt());
    // Just the built-in font: the heading finds no SemiBold and falls back to the same broken
    // Inter file, and there is no monospace file.
    ASSERT_EQ(atlas.Fonts.Size, 1);
    EXPECT_EQ(atlas.Fonts[0]->FontSize, 13.0f);  // the built-in font
    EXPECT_EQ(icon_font, nullptr);
    EXPECT_NE(log.find("[fonts] not a font file: " + (dir.path / "Inter-Regular.ttf").string()), std::string::npos);
}

TEST(Icons, TextIsTheUtf8OfTheTableCode) {
    for (int i = 0; i < static_cast<int>(Icon::Count); ++i) {
        Icon icon = static_cast<Icon>(i);
        EXPECT_EQ(static_cast<int>(icon_table[i].icon), i) << "icon_table is out of order at " << i;
        const char* t = icon_text(icon);
        // Three bytes are the UTF-8 length from U+0800 to U+FFFF. Stopping here on another length
        // keeps the reads below inside the text.
        ASSERT_EQ(std::strlen(t), 3u);
        // Joins 4 + 6 + 6 payload bits: E2 80 94 gives 0x2000 + 0 + 0x14 = 0x2014. The masks also
        // drop the sign bits of a signed char.
        uint32_t c = ((t[0] & 0x0Fu) << 12) | ((t[1] & 0x3Fu) << 6) | (t[2] & 0x3Fu);
        EXPECT_EQ(c, icon_code(icon));
    }
    // The ranges hold each code once, as [c, c] pairs.
    int pairs = 0;
    // A zero ends the list, so the step of two relies on complete pairs.
    for (const ImWchar* r = icon_glyph_ranges(); *r; r += 2, ++pairs) EXPECT_EQ(r[0], r[1]);
    EXPECT_EQ(pairs, static_cast<int>(Icon::Count));
}
