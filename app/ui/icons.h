#pragma once
// The icons the UI draws, and the one table that maps each to its glyph in
// the shipped icon font (Material Icons, from Debian's
// fonts-material-design-icons-iconfont). Panels name an icon, never a code
// point, so changing the icon font means changing this table only.

#include <cstdint>

#include <imgui.h>

enum class Icon : int {
    OpenFolder,  // start page "Open a file", drop overlay for openable files
    Blocked,     // drop overlay for files that cannot be opened
    OpenFile,    // toolbar Open button
    Scene,       // scene tabs; recent-file card of a .korvan scene
    Inspector,
    Measure,
    Review,
    Section,
    Explode,
    Spline,
    Walk,
    Possess,
    Session,
    Lighting,
    Advanced,
    PointCloud,  // point-cloud mode; sample tile; recent-file card of a scan
    Help,
    File,        // recent-file card of any other file
    Count
};

struct IconGlyph {
    Icon icon;
    const char* name;  // the icon font's name for the glyph
    uint32_t code;     // its code point
};
extern const IconGlyph icon_table[static_cast<int>(Icon::Count)];

uint32_t icon_code(Icon icon);
// The UTF-8 text of the icon's glyph, to draw with icon_font.
const char* icon_text(Icon icon);
// Glyph ranges for the icon font: exactly the glyphs of the table.
const ImWchar* icon_glyph_ranges();

// Draws one icon glyph centred on a point at a size in pixels, on whole
// pixels; nothing without an icon font.
void draw_icon_glyph(ImDrawList* draw_list, const char* text, ImVec2 center, float size, ImU32 color);
