#pragma once
// The user's choices, one global each, read from "settings.json" once at
// start-up and written back one key at a time where the user changes them.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <nlohmann/json.hpp>

// The file holds one JSON object, keys in byte order, indented by 2 blanks,
// and one line end. Every access reads the whole file, so two copies of the
// program that save different keys keep each other's keys.

// The value stored under key; null when the file, valid JSON or the key is
// missing. Never writes; a file that is there but not a JSON object is
// logged with the key that could not be read.
nlohmann::json load_setting(const std::string& key);

// Stores the value under key, keeping every other key (a file that is not a
// JSON object is replaced by one holding only this key). The new file is
// written beside the old one and renamed over it, so a crash or a full disk
// mid-write leaves the old file whole. Failures only log.
void save_setting(const std::string& key, const nlohmann::json& value);

// Both of the above on a file of the caller's choosing (tests, tools).
nlohmann::json load_setting_from(const std::string& path, const std::string& key);
bool save_setting_to(const std::string& path, const std::string& key, const nlohmann::json& value);

// Typed reads: a value of another type is ignored with a log line and the
// default stays. "Integer" means a JSON integer; a stored 1.0 is not one.
int32_t setting_int(const std::string& key, int32_t fallback, int32_t lo, int32_t hi);
float setting_float(const std::string& key, float fallback, float lo, float hi);
bool setting_bool(const std::string& key, bool fallback);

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
