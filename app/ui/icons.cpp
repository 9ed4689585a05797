/*
 * Maps icons to code points of the icon font and supplies them in the three forms the UI needs:
 * the number, a UTF-8 string and the glyph ranges for loading the font. All of them derive from
 * one table, so a new icon is entered once. Strings and ranges are built on first use and kept
 * until the program ends, so callers may hold the pointers. Drawing takes such a string and
 * centres the glyph's visible box on a point.
 */
#include "app/ui/icons.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <imgui_internal.h>

#include "app/ui/fonts.h"

// The lookups index by the enum's value and don't search the first field, so the rows must stand
// in the order of Icon.
const IconGlyph icon_table[static_cast<int>(Icon::Count)] = {
    {Icon::OpenFolder, "folder_open", 0xE2C8},
    {Icon::Blocked, "block", 0xE14B},
    {Icon::OpenFile, "file_open", 0xEAF3},
    {Icon::Scene, "layers", 0xE53B},
    {Icon::Inspector, "info", 0xE88E},
    {Icon::Measure, "straighten", 0xE41C},
    {Icon::Review, "push_pin", 0xF10D},
    {Icon::Section, "content_cut", 0xE14E},
    {Icon::Explode, "view_in_ar", 0xE9FE},
    {Icon::Spline, "gesture", 0xE155},
    {Icon::Walk, "directions_walk", 0xE536},
    {Icon::Possess, "drive_eta", 0xE613},
    {Icon::Session, "groups", 0xF233},
    {Icon::Lighting, "wb_sunny", 0xE430},
    {Icon::Advanced, "tune", 0xE429},
    {Icon::PointCloud, "grain", 0xE3EA},
    {Icon::Help, "help_outline", 0xE8FD},
    {Icon::File, "insert_drive_file", 0xE24D},
};

namespace {

constexpr int kIconCount = static_cast<int>(Icon::Count);


struct Utf8Texts {
    std::array<std::array<char, 5>, kIconCount> text{};
    Utf8Texts() {
        for (int i = 0; i < kIconCount; ++i) {
            uint32_t c = icon_table[i].code;  // all in the basic plane: three bytes
            // Splits the code into 4, 6 and 6 bits: 0xE2C8 becomes EE 8B 88. The zeros after it
            // end the string. A code of 0x10000 or more would need four bytes and come out wrong.
            text[i] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (c & 0x3F)), 0, 0};
        }
    }
};

}  // namespace

uint32_t icon_code(Icon icon) {
    return icon_table[static_cast<int>(icon)].code;
}

const char* icon_text(Icon icon) {
    static const Utf8Texts texts;
    return texts.text[static_cast<int>(icon)].data();
}

const ImWchar* icon_glyph_ranges() {
    // ImGui keeps the pointer to the ranges instead of copying them, so they have to outlive the
    // font; hence the static.
    static const std::vector<ImWchar> ranges = [] {
        std::vector<uint32_t> codes;
        for (const IconGlyph& g : icon_table) codes.push_back(g.code);
        std::sort(codes.begin(), codes.end());
        // unique drops only neighbouring duplicates, so the sort has to come first.
        codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
        std::vector<ImWchar> r;
        for (uint32_t c : codes) {
            // ImGui reads pairs of first and last code; pushing the same code twice makes a range
            // of one glyph. The 0 after the loop ends the list.
            r.push_back(static_cast<ImWchar>(c));
            r.push_back(static_cast<ImWchar>(c));
        }
        r.push_back(0);
        return r;
    }();
    return ranges.data();
}

void draw_icon_glyph(ImDrawList* draw_list, const char* text, ImVec2 center, float size, ImU32 color) {
    if (!icon_font || !text || !*text) return;
    unsigned int code = 0;
    ImTextCharFromUtf8(&code, text, nullptr);
    // Returns null for a glyph the font lacks. The text then starts at center itself, without
    // being centred.
    const ImFontGlyph* glyph = icon_font->FindGlyphNoFallback(static_cast<ImWchar>(code));
    ImVec2 corner = center;
    if (glyph) {
        float scale = size / icon_font->FontSize;
        // Centres the ink rather than the advance width, and rounds to whole pixels. With X0 = 2,
        // X1 = 14, scale 1 and a centre at 30, the corner lands on 22.
        corner.x = std::floor(center.x - (glyph->X0 + glyph->X1) * 0.5f * scale + 0.5f);
        corner.y = std::floor(center.y - (glyph->Y0 + glyph->Y1) * 0.5f * scale + 0.5f);
    }
    draw_list->AddText(icon_font, size, corner, color, text);
}
