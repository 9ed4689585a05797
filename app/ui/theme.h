#pragma once
// Look of the UI: the Light and Dark themes with their palettes, the UI
// scale, themed widgets and text, the logo and the relative-time text.
//
// Start-up runs apply_theme -> apply_ui_scale -> build_fonts in that order,
// so the first apply_ui_scale keeps the theme's unscaled sizes as the base
// every later scaling starts from.

#include <cstdint>
#include <ctime>
#include <string>

#include <glm/glm.hpp>
#include <imgui.h>

extern int32_t ui_theme;      // 0 Light, 1 Dark
extern float ui_scale;        // factor for every UI size and pixel constant
extern float display_scale;   // the window's content scale, clamped to [1, 3]

// Colour roles of the palettes that panels draw their own widgets with.
enum PaletteRole : int {
    kPalFrame, kPalFrameHovered, kPalFrameActive, kPalButton, kPalButtonHovered, kPalButtonActive,
    kPalPopupBg, kPalBorder, kPalHeader, kPalHeaderHovered, kPalHeaderActive, kPalText, kPalTextDimmed,
    kPalTab, kPalTabHovered, kPalTabText, kPalAccent, kPalTextOnAccent, kPalSeparator, kPalFaintHover,
    kPalFaintActive, kPaletteSize
};
extern const ImVec4 theme_palette[2][kPaletteSize];  // [ui_theme][role]
// The colour of a role in the theme in effect.
const ImVec4& palette(int role);

// Sets the UI library's colours and the theme's unscaled sizes for ui_theme.
void apply_theme();
// Scales the sizes kept by the first call by ui_scale, keeping the colours.
void apply_ui_scale();
// Makes the next apply_ui_scale take its base anew (a new UI context).
void forget_ui_scale_base();
// The automatic scale: the percentage when one is chosen, else the display scale.
float ui_scale_for(int32_t scale_percent, float display);
// The window moved to a display with another scale (content-scale callback).
void on_display_scale_changed(float content_scale);

// The selection highlight colour that suits the theme.
glm::vec3 default_highlight_color();

// Draws one line of text in the colour adapted to the theme: the Light theme
// turns near-white into its dark grey and darkens every other colour.
void ui_text_colored(const ImVec4& color, const char* fmt, ...) IM_FMTARGS(2);
// The same in the monospace font (the current font when it is missing).
void mono_text_colored(const ImVec4& color, const char* fmt, ...) IM_FMTARGS(2);
// The colour ui_text_colored draws for the given colour in the current theme.
ImVec4 themed_text_color(const ImVec4& color);

// A 0..1 value that eases in over 0.12 s while hovered and out otherwise,
// kept per id in the current window.
float hover_fade(ImGuiID id, bool hovered);

// A combo in the theme's colours. When it returns true the caller draws its
// items, then pops 3 colours and 1 style value and calls ImGui::EndCombo().
bool begin_styled_combo(const char* label, const char* preview, ImGuiComboFlags flags = 0);
// A whole combo over count texts; true when the user picked another item.
bool styled_combo(const char* label, int32_t* current, const char* const items[], int32_t count);

// How long ago a file was last written: "just now", "5 min ago", "3 h ago",
// "yesterday", else the local date as "5 Mar 2025". Empty when the file
// cannot be read.
std::string relative_time_text(const std::string& path);
std::string relative_time_text(std::time_t written, std::time_t now);

struct LogoTexture {
    uint32_t id = 0;  // 0: none
    int32_t width = 0;
    int32_t height = 0;
};
extern LogoTexture logo_texture;

// Decodes the embedded logo and uploads it; false (and a line on standard
// error) when it does not decode.
bool load_logo(LogoTexture& logo);
void release_logo(LogoTexture& logo);
