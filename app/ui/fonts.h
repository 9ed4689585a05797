#pragma once
// The UI's fonts: the chosen UI font, the icon font, the heading font and the
// monospace font, all in the UI library's one atlas.
//
// Shipped fonts live in "media/fonts" beside the executable (the build puts
// Debian's files there); when that folder lacks one, the file is taken from
// where its Debian package installs it.

#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

struct UiFontEntry {
    const char* name;  // display name, also the "uiFont" setting's value
    const char* file;  // file name; null for the built-in font
    bool shipped;      // in media/fonts, else a system font
};
inline constexpr int kUiFontCount = 11;
extern const UiFontEntry ui_font_table[kUiFontCount];

// The table index of a display name, -1 when there is none.
int32_t ui_font_index_of(const std::string& name);

extern ImFont* icon_font;     // null when not loaded
extern ImFont* heading_font;  // null when not loaded
extern ImFont* mono_font;     // null when not loaded
extern bool fonts_dirty;      // asks the main loop to rebuild the fonts between frames

// Where font files are looked for.
struct FontPlaces {
    std::string shipped_dir;               // media/fonts beside the executable
    bool package_fallback = true;          // also Debian's install paths of the shipped fonts
    std::vector<std::string> system_dirs;  // searched, with their subfolders, for system fonts
};
FontPlaces default_font_places();

// program folder / "media" / "fonts" / file.
std::string shipped_font_path(const std::string& file);
// An existing shipped font file, or empty.
std::string find_shipped_font(const std::string& file, const FontPlaces& places);
// The file of a table entry when it exists, else empty (also for index 0 and
// indices out of range).
std::string font_file_path(int32_t index, const FontPlaces& places);
std::string font_file_path(int32_t index);

// What build_fonts loads, worked out before touching the atlas.
struct FontChoice {
    std::string ui_path;    // empty: the built-in font
    float ui_pixels = 13.0f;
    float builtin_pixels = 13.0f;  // the built-in font's size, also when ui_path fails to load
    std::string icon_path;
    float icon_pixels = 20.0f;
    std::string heading_path;
    float heading_pixels = 44.0f;
    std::string mono_path;
    float mono_pixels = 13.0f;
};
FontChoice choose_fonts(int32_t font_index, float font_size, float scale, const FontPlaces& places);

// Fills the atlas with the chosen fonts and builds it. A font file that
// cannot be read or parsed is left out (the UI font then falls back to the
// built-in one). Returns the icon, heading and mono handles through the globals.
void build_font_atlas(ImFontAtlas& atlas, const FontChoice& choice);

// Rebuilds the atlas for ui_font_index, ui_font_size and ui_scale; with
// recreate_texture the GPU font texture is made anew.
void build_fonts(bool recreate_texture);
