/*
 * Turns the font settings into one built atlas. build_fonts passes the settings to choose_fonts,
 * which finds the files and works out pixel sizes without touching the atlas; build_font_atlas
 * then loads them and sets the global font handles. A file that is missing or refused costs only
 * its own font, and the UI font falls back to the built-in one. The handles point into the atlas,
 * so each rebuild replaces them; it must happen between frames, and a font texture already on the
 * GPU has to be made again afterwards.
 */
#include "app/ui/fonts.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <backends/imgui_impl_opengl3.h>

#include "app/ui/icons.h"
#include "app/ui/shell_settings.h"
#include "app/ui/theme.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

// Entries are addressed by index, and index 0 has no file, so lookups must turn it away before
// using the name. Keep kUiFontCount equal to the number of rows: a missing row would leave a null
// name for ui_font_index_of to compare.
const UiFontEntry ui_font_table[kUiFontCount] = {
    {"Classic (built in)", nullptr, false},
    {"Segoe UI", "segoeui.ttf", false},
    {"Segoe UI Semilight", "segoeuisl.ttf", false},
    {"Segoe UI Variable", "SegUIVar.ttf", false},
    {"Bahnschrift", "bahnschrift.ttf", false},
    {"Calibri", "calibri.ttf", false},
    {"Arial", "arial.ttf", false},
    {"Tahoma", "tahoma.ttf", false},
    {"Verdana", "verdana.ttf", false},
    {"Consolas", "consola.ttf", false},
    {"Inter", "Inter-Regular.ttf", true},
};

// Owned by the atlas and valid until its next Clear; fetch them anew after a rebuild instead of
// keeping copies.
ImFont* icon_font = nullptr;
ImFont* heading_font = nullptr;
ImFont* mono_font = nullptr;
bool fonts_dirty = false;

namespace {

const char* const kIconFontFile = "MaterialIcons-Regular.ttf";
const char* const kHeadingFontFile = "Inter-SemiBold.ttf";
const char* const kMonoFontFile = "JetBrainsMono-Regular.ttf";

// Where Debian's packages put the fonts we ship, under our shipped names.
struct PackageFont { const char* shipped; const char* installed; };
// Matched by exact shipped name. The Inter files are OpenType although asked for as .ttf, which
// works because loading goes by content, not by suffix.
const PackageFont kPackageFonts[] = {
    {"Inter-Regular.ttf", "/usr/share/fonts/opentype/inter/Inter-Regular.otf"},
    {"Inter-SemiBold.ttf", "/usr/share/fonts/opentype/inter/Inter-SemiBold.otf"},
    {"JetBrainsMono-Regular.ttf", "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf"},
    {"MaterialIcons-Regular.ttf",
     "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"},
};

// The error_code form makes a missing or unreachable path a plain false instead of an exception.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// System font names differ in case between systems ("arial.ttf", "Arial.ttf").
std::string find_in_tree(const std::string& dir, const std::string& file) {
    std::error_code ec;
    if (is_file(fs::path(dir) / file)) return (fs::path(dir) / file).string();
    // A missing folder sets ec at once and the loop does not run; an error on the way ends the
    // search with nothing found. Among several matches the first one met wins, in no fixed order.
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (strcasecmp(it->path().filename().c_str(), file.c_str()) == 0 && is_file(it->path()))
            return it->path().string();
    }
    return {};
}

// Glyphs of the UI fonts: Latin-1 and the common punctuation (dashes,
// quotes, bullet, ellipsis).
const ImWchar kUiRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0x2030, 0x203A, 0};

// A TrueType or OpenType file whose table directory lies inside the data.
// The font parser trusts its input, so a cut-off file must not reach it.
bool looks_like_font(const std::vector<char>& data) {
    // Font files are big-endian. The step through unsigned char keeps bytes from 0x80 up from
    // turning negative where char is signed.
    auto u8 = [&](size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(data[at])); };
    auto u16 = [&](size_t at) { return (u8(at) << 8) | u8(at + 1); };
    auto u32 = [&](size_t at) { return (u16(at) << 16) | u16(at + 2); };
    if (data.size() < 12) return false;
    // Compared by length because the first signature contains zero bytes.
    if (std::memcmp(data.data(), "\x00\x01\x00\x00", 4) != 0 && std::memcmp(data.data(), "OTTO", 4) != 0 &&
        std::memcmp(data.data(), "true", 4) != 0)
        return false;
    size_t tables = u16(4);
    // The header takes 12 bytes and each table record 16, so 10 tables need at least 172 bytes.
    // This also keeps the reads in the loop inside the data.
    if (tables == 0 || 12 + 16 * tables > data.size()) return false;
    for (size_t i = 0; i < tables; ++i) {
        // Held in 64 bits so that the sum cannot wrap: 0xFFFFFFF0 + 0x20 would be 0x10 in 32 bits
        // and pass the check.
        uint64_t offset = u32(12 + 16 * i + 8), length = u32(12 + 16 * i + 12);
        if (offset + length > data.size()) return false;
    }
    return true;
}

ImFont* add_font_file(ImFontAtlas& atlas, const std::string& path, float pixels, int oversample,
                      const ImWchar* ranges) {
    if (path.empty()) return nullptr;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that did not open sets the fail bit but not the end bit. Its empty data then fails
    // the header check, so it is logged and left out like a broken one.
    if (!in.good() && !in.eof()) data.clear();
    if (!looks_like_font(data)) {
        log_line("[fonts] not a font file: " + path);
        return nullptr;
    }
    // The atlas owns and frees the copy.
    void* owned = IM_ALLOC(data.size());
    std::memcpy(owned, data.data(), data.size());
    ImFontConfig cfg;
    cfg.OversampleH = oversample;
    cfg.OversampleV = oversample;
    std::snprintf(cfg.Name, sizeof cfg.Name, "%s", fs::path(path).filename().c_str());
    // The atlas keeps the ranges pointer without copying the list, so ranges must outlive the
    // font; kUiRanges is static for that reason.
    return atlas.AddFontFromMemoryTTF(owned, static_cast<int>(data.size()), pixels, &cfg, ranges);
}

ImFont* add_builtin_font(ImFontAtlas& atlas, float pixels) {
    ImFontConfig cfg;
    cfg.SizePixels = pixels;
    return atlas.AddFontDefault(&cfg);
}

}  // namespace

// The match is exact, case included. The -1 for an unknown name can go straight to choose_fonts,
// which then takes the built-in font.
int32_t ui_font_index_of(const std::string& name) {
    for (int32_t i = 0; i < kUiFontCount; ++i)
        if (name == ui_font_table[i].name) return i;
    return -1;
}

FontPlaces default_font_places() {
    FontPlaces places;
    places.shipped_dir = (fs::path(program_dir()) / "media" / "fonts").string();
    // A Windows-style fonts folder first when one is named, then the usual
    // font folders of this system.
    if (!env_text("WINDIR").empty()) places.system_dirs.push_back((fs::path(env_text("WINDIR")) / "Fonts").string());
    std::string data_home = env_text("XDG_DATA_HOME");
    std::string home = env_text("HOME");
    // XDG_DATA_HOME replaces ~/.local/share and is not searched in addition to it. The order of
    // the list matters, as the first folder with a match wins.
    if (!data_home.empty()) places.system_dirs.push_back((fs::path(data_home) / "fonts").string());
    else if (!home.empty()) places.system_dirs.push_back((fs::path(home) / ".local/share/fonts").string());
    if (!home.empty()) places.system_dirs.push_back((fs::path(home) / ".fonts").string());
    places.system_dirs.push_back("/usr/local/share/fonts");
    places.system_dirs.push_back("/usr/share/fonts");
    return places;
}

std::string shipped_font_path(const std::string& file) {
    return (fs::path(program_dir()) / "media" / "fonts" / file).string();
}

std::string find_shipped_font(const std::string& file, const FontPlaces& places) {
    fs::path shipped = fs::path(places.shipped_dir) / file;
    if (is_file(shipped)) return shipped.string();
    if (places.package_fallback)
        for (const PackageFont& f : kPackageFonts)
            if (file == f.shipped && is_file(f.installed)) return f.installed;
    return {};
}

std::string font_file_path(int32_t index, const FontPlaces& places) {
    // Also turns away index 0, whose null file name must not reach the lookups below.
    if (index < 1 || index >= kUiFontCount) return {};
    const UiFontEntry& e = ui_font_table[index];
    if (e.shipped) return find_shipped_font(e.file, places);
    for (const std::string& dir : places.system_dirs) {
        std::string found = find_in_tree(dir, e.file);
        if (!found.empty()) return found;
    }
    return {};
}

// Reads the environment and may walk whole font folders on each call, so it is too slow to call
// every frame.
std::string font_file_path(int32_t index) { return font_file_path(index, default_font_places()); }

FontChoice choose_fonts(int32_t font_index, float font_size, float scale, const FontPlaces& places) {
    FontChoice c;
    c.ui_path = font_file_path(font_index, places);
    c.builtin_pixels = std::round(scale * 13.0f);
    // The size is limited before scaling and not rounded: 15 at scale 1.25 gives 18.75, and 40 at
    // scale 1 gives 28. The built-in font ignores font_size: 13 * 1.25 = 16.25 becomes 16.
    c.ui_pixels = c.ui_path.empty() ? c.builtin_pixels : scale * std::clamp(font_size, 10.0f, 28.0f);
    c.icon_path = find_shipped_font(kIconFontFile, places);
    c.icon_pixels = std::round(scale * 20.0f);
    c.heading_path = find_shipped_font(kHeadingFontFile, places);
    if (c.heading_path.empty()) c.heading_path = find_shipped_font("Inter-Regular.ttf", places);
    c.heading_pixels = 44.0f;
    c.mono_path = find_shipped_font(kMonoFontFile, places);
    c.mono_pixels = std::round(scale * 13.0f);
    return c;
}

void build_font_atlas(ImFontAtlas& atlas, const FontChoice& c) {
    atlas.Clear();
    // Clear has just freed the fonts these pointed to; reset here, a font that fails to load below
    // leaves null and not a stale pointer.
    icon_font = heading_font = mono_font = nullptr;
    // The first font added is the UI's default.
    ImFont* ui = add_font_file(atlas, c.ui_path, c.ui_pixels, 2, kUiRanges);
    // Must come before the icon font is added, or the icons would become the default font.
    if (!ui) add_builtin_font(atlas, c.builtin_pixels);
    icon_font = add_font_file(atlas, c.icon_path, c.icon_pixels, 1, icon_glyph_ranges());
    heading_font = add_font_file(atlas, c.heading_path, c.heading_pixels, 1, kUiRanges);
    mono_font = add_font_file(atlas, c.mono_path, c.mono_pixels, 2, kUiRanges);
    if (atlas.Build()) return;
    // A file that passed the header check but does not parse: the built-in font alone.
    log_line("[fonts] the font files could not be built; using the built-in font");
    // Build does not tell which file failed, so all of them are dropped.
    atlas.Clear();
    icon_font = heading_font = mono_font = nullptr;
    add_builtin_font(atlas, c.builtin_pixels);
    atlas.Build();
}

void build_fonts(bool recreate_texture) {
    FontChoice choice = choose_fonts(ui_font_index, ui_font_size, ui_scale, default_font_places());
    build_font_atlas(*ImGui::GetIO().Fonts, choice);
    // Comes after the build because the new texture is filled from the atlas pixels; it needs the
    // OpenGL context to be current.
    if (recreate_texture) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
}
