#pragma once
// The user's choices for the shell, one global each, read from the settings
// file (platform/settings.h) once at start-up and written back one key at a
// time where the user changes them.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

extern int32_t ui_scale_percent;    // "uiScale": 0 automatic, else percent
extern int32_t ui_font_index;       // "uiFont", stored as the font's display name
extern float ui_font_size;          // "uiFontSize", pixels before scaling
extern int32_t graphics_setting;    // "graphics": -1 automatic, 0 Low, 1 Medium, 2 High
extern bool adaptive_quality;       // "adaptive"
extern int32_t highlight_style;     // "highlightStyle": 0 Tint, 1 Outline
extern bool show_inspector;         // "inspector"
extern glm::vec3 highlight_color;   // "highlightColor"
extern bool prepass_enabled;        // "prepass", unless the command line overrides it
extern int32_t aa_level;            // "antialiasing": 0 off, 1 standard, 2 high
extern std::vector<std::string> recent_files;  // "recent", most recent first
extern bool start_page_at_startup;  // "startPage"
