#pragma once
// Look of the UI: theme, scale, themed text and the logo.

#include <cstdint>

#include <imgui.h>

extern int32_t ui_theme;  // 0 Light, 1 Dark
extern float ui_scale;    // factor for every UI size and pixel constant

// Draws one line of text in the colour adapted to the theme: the Light theme
// turns near-white into its dark grey and darkens every other colour.
void ui_text_colored(const ImVec4& color, const char* fmt, ...) IM_FMTARGS(2);

// The colour ui_text_colored draws for the given colour in the current theme.
ImVec4 themed_text_color(const ImVec4& color);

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
